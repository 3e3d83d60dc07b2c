"""The guess against the tool's --guess table, with and without what the
caller knows."""

import subprocess

import pytest

import volkra

from conftest import IMAGES, photo


def tool_table(zembrix, *arguments, cwd):
    done = subprocess.run([zembrix, *arguments], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    rows = [line.split() for line in done.stdout.splitlines()[1:]]
    return [(r[1], int(r[2]), int(r[3]), r[4], int(r[5]), r[6], len(r) > 7) for r in rows]


def rows_of(guesses):
    return [(g.form, g.width, g.height, f"{g.score:.3f}", g.bytes_left, g.name, g.named)
            for g in guesses]


TEXTURE = photo(64, 32)
CI4, CI4_PALETTE = volkra.encode(TEXTURE, "rgba", 16, 16)

CASES = [
    # (file name, data, tool options, guess keywords)
    ("tex.bin", volkra.encode(TEXTURE, "ia", 8), [], {}),
    ("tex.bin", volkra.encode(TEXTURE, "rgba", 16) + b"\0\0\0", [], {}),  # prefixes only
    ("tex.bin", volkra.encode(TEXTURE, "rgba", 16), ["-e", "rgba", "-w", "64"],
     dict(fmt="rgba", width=64)),
    ("tex.bin", CI4, ["-g", "tex.pal"], dict(palette=CI4_PALETTE)),
    ("t_fmt.i_bpp.8_w.32_h.64.bin", volkra.encode(TEXTURE, "i", 8), ["-a"],
     dict(name="t_fmt.i_bpp.8_w.32_h.64.bin")),
    ("t_fmt.i.bin", volkra.encode(IMAGES["noise_9x3"], "i", 8), ["-a"], dict(name="t_fmt.i.bin")),
]


@pytest.mark.parametrize("name,data,options,keywords", CASES)
def test_guess_as_the_tool_ranks(zembrix, name, data, options, keywords, tmp_path):
    (tmp_path / name).write_bytes(data)
    (tmp_path / "tex.pal").write_bytes(CI4_PALETTE)
    expected = tool_table(zembrix, "--guess=5", "-i", name, *options, cwd=tmp_path)
    assert expected and rows_of(volkra.guess(data, 5, **keywords)) == expected


def test_guess_refusals():
    assert volkra.guess(b"", 3) == []
    with pytest.raises(ValueError, match="palette bytes"):
        volkra.guess(CI4, pal=16)
    with pytest.raises(volkra.VolkraError) as caught:
        volkra.guess(CI4, palette=b"\0")
    assert caught.value.explanation == "the palette holds no entry"
