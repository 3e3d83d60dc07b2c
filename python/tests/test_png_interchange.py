"""Every PNG in, and colour-indexed images through indexed PNGs both ways:
the package against the tool's --any-png and --indexed-png."""

import errno
import warnings

import pytest

import volkra

from conftest import IMAGES
from test_tool_identity import PNGSUITE, run_tool

SUITE = sorted(PNGSUITE.glob("*.png")) if PNGSUITE.is_dir() else []


def suite_files(valid):
    if not SUITE:
        pytest.skip(f"the PngSuite is not in {PNGSUITE}")
    return [p for p in SUITE if p.name.startswith("x") != valid]


def test_every_valid_pngsuite_file_as_the_tool_reads_it(zembrix, tmp_path):
    for path in suite_files(valid=True):
        run_tool(zembrix, "-c", "--any-png", "-i", str(path), "-o", "out.raw", "-f", "rgba",
                 "-b", "32", cwd=tmp_path)
        rgba = volkra.read_png(path, any_png=True)
        assert rgba.tobytes() == (tmp_path / "out.raw").read_bytes(), path.name


def test_broken_pngsuite_files_are_refused():
    for path in suite_files(valid=False):
        with pytest.raises(volkra.VolkraError) as caught:
            volkra.read_png(path, any_png=True)
        assert caught.value.errno == errno.EINVAL, path.name
        assert caught.value.explanation, path.name


def indexed(rgba, pal):
    height, width = rgba.shape[:2]
    data, palette = volkra.encode(rgba, "rgba", 16, pal)
    return dict(data=data, width=width, height=height, palette=palette, pal=pal)


@pytest.mark.parametrize("pal", [16, 256])
def test_indexed_png_both_ways(zembrix, image, pal, tmp_path):
    _, rgba = image
    ci = indexed(rgba, pal)
    (tmp_path / "in.raw").write_bytes(ci["data"])
    (tmp_path / "in.pal").write_bytes(ci["palette"])
    run_tool(zembrix, "-c", "--indexed-png", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q",
             str(pal), "-g", "in.pal", "-w", str(ci["width"]), "-h", str(ci["height"]),
             "-o", "tool.png", cwd=tmp_path)
    volkra.write_indexed_png(tmp_path / "package.png", **ci)
    assert (tmp_path / "package.png").read_bytes() == (tmp_path / "tool.png").read_bytes()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # kept: no fallback
        assert volkra.read_indexed_png(tmp_path / "tool.png", pal) == (ci["data"], ci["palette"])


@pytest.mark.parametrize("case,note", [
    ("rgba", "is not an indexed PNG, so --indexed-png kept no indices"),
    ("ci8 of 27 colours", "holds 27 palette entries, more than the output's 16"),
])
def test_indexed_import_falls_back_as_the_tool_does(zembrix, case, note, tmp_path):
    noise = IMAGES["noise_9x3"]
    if case == "rgba":
        volkra.write_png(tmp_path / "in.png", noise)
    else:
        volkra.write_indexed_png(tmp_path / "in.png", **indexed(noise, 256))
    run_tool(zembrix, "-c", "--indexed-png", "-i", "in.png", "-o", "out.raw", "-f", "rgba",
             "-b", "16", "-p", "16", "-l", "out.pal", cwd=tmp_path)
    with pytest.warns(volkra.VolkraWarning, match=note):
        result = volkra.read_indexed_png(tmp_path / "in.png", 16)
    assert result == ((tmp_path / "out.raw").read_bytes(), (tmp_path / "out.pal").read_bytes())


def test_a_long_palette_whose_used_entries_fit_is_kept_as_the_tool_keeps_it(zembrix, tmp_path):
    # 20 entries, of which the pixels use four: 19, 3, 0, 7.
    palette = b"".join(bytes([(k * 8) << 3 & 0xFF, 1 + (k << 1)]) for k in range(20))
    volkra.write_indexed_png(tmp_path / "in.png", data=bytes([19, 3, 0, 7]), width=4, height=1,
                             palette=palette, pal=256)
    run_tool(zembrix, "-c", "--indexed-png", "-i", "in.png", "-o", "out.raw", "-f", "rgba",
             "-b", "16", "-p", "16", "-l", "out.pal", cwd=tmp_path)
    with pytest.warns(volkra.VolkraWarning, match="but its pixels use only 4: the unused ones"):
        data, kept = volkra.read_indexed_png(tmp_path / "in.png", 16)
    assert (data, kept) == ((tmp_path / "out.raw").read_bytes(), (tmp_path / "out.pal").read_bytes())
    assert data == bytes([0x31, 0x02])  # kept in order 0, 3, 7, 19
    assert kept == palette[0:2] + palette[6:8] + palette[14:16] + palette[38:40]


def test_indexed_png_refusals(tmp_path):
    beyond = dict(data=b"\x05\x10", width=4, height=1, palette=b"\x01\x00\x3e\xf8", pal=16)
    cases = [
        (lambda: volkra.write_indexed_png(tmp_path / "x.png", **beyond), "raw_to_png_indexed",
         "pixel 1 (x 1, y 0) holds index 5, but the palette holds 2 colours"),
        (lambda: volkra.read_indexed_png(tmp_path / "x.png", 16), "png_to_raw_indexed_compact", None),
    ]
    for call, function, explanation in cases:
        with pytest.raises(volkra.VolkraError) as caught:
            call()
        assert caught.value.function == function
        assert caught.value.explanation == explanation or explanation is None
    assert not (tmp_path / "x.png").exists()
