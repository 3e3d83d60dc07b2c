"""The package gives the tool's bytes: every conversion between the nine
forms, raw to PNG and PNG to raw, done by the tool on files and by the
package on bytes, over a few images (one large enough for the tool to
convert it strip by strip)."""

import itertools
import subprocess

import pytest

import volkra

from conftest import SOURCE

FORMS = list(volkra.FORMATS)
PNGSUITE = SOURCE.parent / "shared" / "testdata" / "pngsuite"


def run_tool(zembrix, *arguments, cwd):
    done = subprocess.run([zembrix, *arguments], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, f"zembrix {' '.join(arguments)}: {done.stderr}"
    return done


def input_options(form, width, height):
    fmt, bpp, pal = volkra.FORMATS[form]
    options = ["-e", fmt, "-d", str(bpp), "-w", str(width), "-h", str(height)]
    return options + (["-q", str(pal), "-g", "in.pal"] if pal else [])


def output_options(form):
    fmt, bpp, pal = volkra.FORMATS[form]
    return ["-f", fmt, "-b", str(bpp)] + (["-p", str(pal), "-l", "out.pal"] if pal else [])


def write_raw(folder, form, rgba):
    """Writes the image in the form as in.raw (and in.pal): the decode call's
    arguments for the same bytes."""
    fmt, bpp, pal = volkra.FORMATS[form]
    encoded = volkra.encode(rgba, fmt, bpp, pal)
    data, palette = encoded if pal else (encoded, None)
    (folder / "in.raw").write_bytes(data)
    if pal:
        (folder / "in.pal").write_bytes(palette)
    height, width = rgba.shape[:2]
    return dict(data=data, fmt=fmt, bpp=bpp, width=width, height=height, palette=palette,
                pal=pal or None)


def tool_output(folder, form):
    data = (folder / "out.raw").read_bytes()
    return (data, (folder / "out.pal").read_bytes()) if volkra.FORMATS[form][2] else data


@pytest.mark.parametrize("source,target", itertools.product(FORMS, FORMS))
def test_translate(zembrix, any_image, source, target, tmp_path):
    _, rgba = any_image
    raw = write_raw(tmp_path, source, rgba)
    run_tool(zembrix, "-t", "-i", "in.raw", *input_options(source, raw["width"], raw["height"]),
             "-o", "out.raw", *output_options(target), cwd=tmp_path)
    fmt, bpp, pal = volkra.FORMATS[target]
    assert volkra.encode(volkra.decode(**raw), fmt, bpp, pal) == tool_output(tmp_path, target)


@pytest.mark.parametrize("source", FORMS)
def test_raw_to_png(zembrix, any_image, source, tmp_path):
    _, rgba = any_image
    raw = write_raw(tmp_path, source, rgba)
    run_tool(zembrix, "-c", "-i", "in.raw", *input_options(source, raw["width"], raw["height"]),
             "-o", "tool.png", cwd=tmp_path)
    volkra.write_png(tmp_path / "package.png", volkra.decode(**raw))
    assert (tmp_path / "package.png").read_bytes() == (tmp_path / "tool.png").read_bytes()


@pytest.mark.parametrize("target", FORMS)
def test_png_to_raw(zembrix, any_image, target, tmp_path):
    _, rgba = any_image
    volkra.write_png(tmp_path / "in.png", rgba)
    run_tool(zembrix, "-c", "-i", "in.png", "-o", "out.raw", *output_options(target),
             cwd=tmp_path)
    fmt, bpp, pal = volkra.FORMATS[target]
    decoded = volkra.read_png(tmp_path / "in.png")
    assert (decoded == rgba).all()
    assert volkra.encode(decoded, fmt, bpp, pal) == tool_output(tmp_path, target)


# Real files that the plain import reads: 8- and 16-bit RGB and RGBA.
@pytest.mark.parametrize("name", ["basn2c08.png", "basn2c16.png", "basn6a08.png", "basn6a16.png"])
def test_pngsuite_import(zembrix, name, tmp_path):
    path = PNGSUITE / name
    if not path.exists():
        pytest.skip(f"the PngSuite is not in {PNGSUITE}")
    run_tool(zembrix, "-c", "-i", str(path), "-o", "out.raw", "-f", "rgba", "-b", "32",
             cwd=tmp_path)
    assert volkra.read_png(path).tobytes() == (tmp_path / "out.raw").read_bytes()
