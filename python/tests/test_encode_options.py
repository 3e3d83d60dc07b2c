"""Encoding with options against the tool's --round, --use-palette,
--best-palette, --dither and --report, and their refusals."""

import errno
import math

import numpy as np
import pytest

import volkra

from conftest import IMAGES
from test_tool_identity import output_options, run_tool, tool_output

INDEXED = ["ci4", "ci8"]

# (tool options, encode keywords, forms)
OPTIONS = [
    (["--round"], dict(rounding=True), list(volkra.FORMATS)),
    (["--best-palette"], dict(best_palette=True), INDEXED),
    (["--dither"], dict(dither=True), INDEXED),
    (["--best-palette", "--dither", "--round"],
     dict(best_palette=True, dither=True, rounding=True), INDEXED),
    (["--use-palette", "given.pal"], dict(palette="given"), INDEXED),
    (["--use-palette", "given.pal", "--dither"], dict(palette="given", dither=True), INDEXED),
]
CASES = [(tool, keywords, form) for tool, keywords, forms in OPTIONS for form in forms]


def given_palette(pal):
    """A palette from another picture, with an entry of each alpha bit."""
    return volkra.encode(IMAGES["noise_9x3"], "rgba", 16, pal, best_palette=True)[1]


@pytest.mark.parametrize("tool,keywords,form", CASES)
def test_options_as_the_tool(zembrix, image, tool, keywords, form, tmp_path):
    _, rgba = image
    fmt, bpp, pal = volkra.FORMATS[form]
    if keywords.get("palette") == "given":
        keywords = dict(keywords, palette=given_palette(pal))
        (tmp_path / "given.pal").write_bytes(keywords["palette"])
    (tmp_path / "in.raw").write_bytes(rgba.tobytes())
    height, width = rgba.shape[:2]
    run_tool(zembrix, "-t", *tool, "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", str(width),
             "-h", str(height), "-o", "out.raw", *output_options(form), cwd=tmp_path)
    assert volkra.encode(rgba, fmt, bpp, pal, **keywords) == tool_output(tmp_path, form)


def test_quality_as_the_tool_reports_it(zembrix, tmp_path):
    rgba = IMAGES["photo_24x16"].copy()
    rgba[:, :6] = (255, 0, 0, 0)  # a clear red strip, which ia8 makes grey
    (tmp_path / "in.raw").write_bytes(rgba.tobytes())
    done = run_tool(zembrix, "-t", "--report", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w",
                    "24", "-h", "16", "-o", "out.raw", "-f", "ia", "-b", "8", cwd=tmp_path)
    figures = volkra.quality(rgba, volkra.decode(volkra.encode(rgba, "ia", 8), "ia", 8, 24, 16))
    assert (f"note: quality: PSNR {figures['psnr_rgb_visible']:.2f} dB visible colour (red, "
            f"green, blue weighted by alpha), {figures['psnr_alpha']:.2f} dB alpha; largest "
            f"visible channel error {figures['max_error_visible']}") in done.stderr
    assert figures["psnr_rgb_visible"] > figures["psnr_rgb"]
    same = volkra.quality(rgba, rgba)
    assert same["seen"] == pytest.approx(rgba[..., 3].sum() / 255)
    assert dict(same, seen=None) == dict(psnr_rgb=math.inf, psnr_alpha=math.inf, max_error=0,
                                         psnr_rgb_visible=math.inf, max_error_visible=0,
                                         seen=None)


@pytest.mark.parametrize("form,keywords,explanation", [
    ("ci8", dict(palette=b"\0\0", best_palette=True), "palette and best_palette both choose"),
    ("rgba16", dict(dither=True), "dither needs a colour-indexed output (pal=16 or pal=256)"),
    ("ci4", dict(palette=b""), "the palette is empty"),
    ("ci4", dict(palette=bytes(34)), "the palette holds more than 16 entries"),
    ("ci8", dict(palette=bytes(3)), "the palette has an odd length (3 bytes)"),
])
def test_refused_options(form, keywords, explanation):
    with pytest.raises(volkra.VolkraError) as caught:
        volkra.encode(IMAGES["tiles_7x5"], *volkra.FORMATS[form], **keywords)
    assert caught.value.errno == errno.EINVAL
    assert caught.value.explanation.startswith(explanation)


def test_quality_refuses_images_of_different_sizes():
    with pytest.raises(volkra.VolkraError) as caught:
        volkra.quality(np.zeros((2, 2, 4), np.uint8), np.zeros((2, 3, 4), np.uint8))
    assert (caught.value.errno, caught.value.function) == (errno.EINVAL, "rgba32_quality")


def test_a_palette_without_a_transparent_entry_warns_how_many_pixels_changed():
    rgba = np.zeros((2, 3, 4), np.uint8)
    rgba[0, :, 3] = 255  # three opaque pixels, three clear ones
    with pytest.warns(volkra.VolkraWarning) as caught:
        volkra.encode(rgba, "rgba", 16, 16, palette=b"\x01\x00\xff\xff")
    assert [str(w.message) for w in caught] == [
        "3 transparent pixels became opaque: the palette has no transparent entry"]


@pytest.mark.parametrize("pal", [16, 256])
def test_make_palette_as_the_tool_makes_it(zembrix, pal, tmp_path):
    images = [IMAGES["photo_24x16"], IMAGES["noise_9x3"], IMAGES["tiles_7x5"]]
    names = []
    for k, rgba in enumerate(images):
        height, width = rgba.shape[:2]
        names.append(f"t{k}_fmt.rgba_bpp.32_w.{width}_h.{height}.raw")
        (tmp_path / names[-1]).write_bytes(rgba.tobytes())
    run_tool(zembrix, "--make-palette", "-a", "-p", str(pal), "-l", "level.pal", *names,
             cwd=tmp_path)
    palette = volkra.make_palette(images, pal)
    assert palette == (tmp_path / "level.pal").read_bytes()
    for rgba in images:  # each maps to it, and keeps it
        assert volkra.encode(rgba, "rgba", 16, pal, palette=palette)[1] == palette
    with pytest.raises(ValueError):
        volkra.make_palette(images, 17)
