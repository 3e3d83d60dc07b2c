"""The package's calls: what they accept, the errors they raise (errno and
the tool's explanation), and the file-name parameters."""

import errno
import struct
import warnings
import zlib

import numpy as np
import pytest

import volkra

from conftest import IMAGES


def png_file(path, width, height, depth, colour_type, rows, interlace=0):
    """A minimal PNG file with the given header and (unfiltered) rows."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    data = b"".join(b"\0" + row for row in rows)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))
    return path


def refusal(call):
    with pytest.raises(volkra.VolkraError) as caught:
        call()
    return caught.value


# ---- Refusals: errno, the function, the tool's explanation -------------------

CI4_TWO_COLOURS = dict(fmt="rgba", bpp=16, pal=16, palette=b"\x01\x00\x3e\xf8")

DECODE_REFUSALS = [
    # (arguments, errno, function, start of the explanation)
    (dict(data=b"12", fmt="rgba", bpp=16, width=4, height=4), errno.EINVAL, "decode",
     "the data holds 2 bytes, but a 4 x 4 rgba16 image needs 32 (30 more)"),
    (dict(data=b"", fmt="i", bpp=16, width=4, height=4), errno.EINVAL, "raw_valid_combo",
     "given: fmt i (1), bpp 16, pal 0; the forms are"),
    (dict(data=b"", fmt="ia", bpp=16, pal=256, width=4, height=4, palette=b"\0\0"),
     errno.EINVAL, "raw_valid_combo", "given: fmt ia (2), bpp 16, pal 256"),
    (dict(data=b"\x05\x10", width=4, height=1, **CI4_TWO_COLOURS), errno.EINVAL,
     "raw_to_rgba32", "pixel 1 (x 1, y 0) holds index 5, but the palette holds 2 colours"),
    (dict(data=b"\x00\x00", fmt="rgba", bpp=16, pal=16, palette=b"", width=4, height=1),
     errno.EINVAL, "decode", "the palette holds no bytes"),
    (dict(data=b"", fmt="rgba", bpp=32, width=65536, height=65536), errno.ENOMEM,
     "raw_alloc_structures", "65536 x 65536 pixels of rgba32 are beyond the largest image"),
]


@pytest.mark.parametrize("call,message", [
    (lambda: volkra.decode(b"", "rgba", 16, -4, 4), "the width -4 is negative"),
    (lambda: volkra.decode(b"", "i", 8, 4, -1), "the height -1 is negative"),
    (lambda: volkra.decode(b"", "i", 8, -4, -4), "the width -4 is negative"),
    (lambda: volkra.guess(b"\0" * 16, height=-2), "the height -2 is negative"),
    (lambda: volkra.name_from_params("i", 8, -3, 3), "the width -3 is negative"),
])
def test_negative_sides_are_refused_by_name(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("arguments,code,function,explanation", DECODE_REFUSALS)
def test_decode_refusals(arguments, code, function, explanation):
    error = refusal(lambda: volkra.decode(**arguments))
    assert isinstance(error, OSError)
    assert (error.errno, error.function) == (code, function)
    assert error.explanation.startswith(explanation)
    assert explanation in str(error)


def test_png_refusals(tmp_path):
    text = tmp_path / "notes.png"
    text.write_text("not a picture\n")
    grey = png_file(tmp_path / "grey.png", 2, 1, 8, 0, [b"\x10\x20"])
    interlaced = png_file(tmp_path / "adam7.png", 1, 1, 8, 6, [b"\1\2\3\4"], interlace=1)
    cases = [
        (lambda: volkra.read_png(tmp_path / "missing.png"), errno.ENOENT, "png_to_raw", None),
        (lambda: volkra.read_png(text), errno.EINVAL, "png_to_raw",
         f"'{text}' is not a PNG file: it does not begin with the PNG signature"),
        (lambda: volkra.read_png(grey), errno.EINVAL, "png_to_raw",
         f"'{grey}' is a grey PNG at 8 bits; only 8- and 16-bit RGB and RGBA PNGs are read"),
        (lambda: volkra.read_png(interlaced), errno.EINVAL, "png_to_raw",
         f"'{interlaced}' is interlaced"),
        (lambda: volkra.write_png(tmp_path / "no" / "x.png", IMAGES["tiles_7x5"]), errno.ENOENT,
         "raw_to_png", None),
    ]
    for call, code, function, explanation in cases:
        error = refusal(call)
        assert (error.errno, error.function) == (code, function)
        if explanation is None:
            assert error.explanation is None
        else:
            assert error.explanation.startswith(explanation)
    assert not (tmp_path / "empty.png").exists()


# Errors as Python's own: a missing file is a FileNotFoundError naming it,
# a value of the wrong type a TypeError, one out of range a ValueError that
# says which.
@pytest.mark.parametrize("call,kind,message", [
    (lambda p: volkra.read_png(p / "missing.png"), FileNotFoundError, "missing.png"),
    (lambda p: volkra.read_png(p / "missing.png", any_png=True), FileNotFoundError,
     "missing.png"),
    (lambda p: volkra.write_png(p / "no" / "x.png", IMAGES["tiles_7x5"]), FileNotFoundError,
     "x.png"),
    (lambda p: volkra.read_png(p, any_png=True), IsADirectoryError, "png_to_raw_flags"),
    (lambda p: volkra.decode(b"\0" * 16, "rgba", 16, "4", 2), TypeError, "the width is an integer"),
    (lambda p: volkra.decode(b"\0" * 16, "rgba", 16, 4, 4.7), TypeError, "the height is an integer"),
    (lambda p: volkra.decode(b"\0" * 16, "rgba", "16", 4, 2), TypeError, "bpp is an integer"),
    (lambda p: volkra.decode(b"", "rgba", 32, 0, 4), ValueError, "the width is 0"),
    (lambda p: volkra.encode(np.zeros((0, 3, 4), np.uint8), "rgba", 16), ValueError,
     "the height is 0"),
    (lambda p: volkra.write_png(p / "empty.png", np.zeros((2, 0, 4), np.uint8)), ValueError,
     "the width is 0"),
    (lambda p: volkra.guess(b"\0" * 16, count=-1), ValueError, "1 or more, not -1"),
    (lambda p: volkra.guess(b"\0" * 16, count=2.5), TypeError, "count is an integer"),
    (lambda p: volkra.name_from_params("rgba", 12, 4, 4), volkra.VolkraError,
     "given: fmt rgba (3), bpp 12, pal 0"),
    (lambda p: volkra.name_from_params("i", 8, 0, 4), ValueError, "the width is 0"),
    (lambda p: volkra.quality(np.zeros((4, 6, 4), np.uint8), np.zeros((6, 4, 4), np.uint8)),
     volkra.VolkraError, "the reference is 4 x 6, the test 6 x 4"),
])
def test_errors_as_python_gives_them(tmp_path, call, kind, message):
    with pytest.raises(kind) as caught:
        call(tmp_path)
    assert message in str(caught.value)
    if isinstance(caught.value, OSError) and caught.value.errno == errno.ENOENT:
        assert caught.value.filename is not None


def test_guess_takes_a_large_count_as_all_it_ranks():
    assert volkra.guess(bytes(range(64)), count=10**9) == volkra.guess(bytes(range(64)), count=1000)


@pytest.mark.parametrize("call,message", [
    (lambda: volkra.encode(np.zeros((2, 2, 4), np.uint16), "rgba", 16), "uint8"),
    (lambda: volkra.encode(np.zeros((2, 2, 3), np.uint8), "rgba", 16), "x 4"),
    (lambda: volkra.write_png("x.png", np.zeros((8, 4), np.uint8)), "x 4"),
    (lambda: volkra.decode(b"\0\0", "rgba", 16, 2, 2, palette=b"\0\0"), "pal=16 or pal=256"),
    (lambda: volkra.decode(b"\0\0", "rgba", 16, 2, 2, pal=16), "palette bytes"),
    (lambda: volkra.encode(np.zeros((2, 2, 4), np.uint8), "rgb", 16), "i, ia or rgba"),
    (lambda: volkra.decode(b"", "rgba", 16, 2**32 + 4, 4), "outside the signed 32-bit range"),
    (lambda: volkra.encode(np.zeros((2, 2, 4), np.uint8), "rgba", 16, 32), "0, 16 or 256"),
    (lambda: volkra.read_indexed_png("x.png", 0), "pal=16 or pal=256"),
    (lambda: volkra.encode(np.zeros((2, 2, 4), np.uint8), "rgba", 2**32 + 16), "32-bit"),
])
def test_usage_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()


# ---- What the calls accept -----------------------------------------------------

def test_decode_takes_the_tools_share_of_longer_data():
    rgba = IMAGES["tiles_7x5"]
    data, palette = volkra.encode(rgba, "rgba", 16, 16)
    exact = volkra.decode(data, "rgba", 16, 7, 5, palette=palette, pal=16)
    with pytest.warns(volkra.VolkraWarning, match="the data holds 19 bytes, 1 more than"):
        longer = volkra.decode(data + b"\xff", "rgba", 16, 7, 5,
                               palette=palette + b"\xff" * 40, pal=16)
    assert (longer == exact).all()
    # A 4-bit image with an odd pixel count: its 35th pixel takes the 18th
    # byte alone, as in the tool's files.
    assert len(data) == 18


@pytest.mark.parametrize("fmt,bpp,pal", [("i", 4, 0), ("ia", 4, 0), ("rgba", 16, 16)])
@pytest.mark.parametrize("width,height", [(1, 1), (3, 3), (33, 17)])
def test_odd_four_bit_images_keep_their_last_pixel(fmt, bpp, pal, width, height):
    rgba = np.zeros((height, width, 4), np.uint8)
    rgba[..., :3] = (np.arange(width * height) % 7 * 32).reshape(height, width, 1)
    rgba[..., 3] = 255
    rgba[-1, -1] = (255, 255, 255, 255)  # the last pixel, never 0 in any form
    encoded = volkra.encode(rgba, fmt, bpp, pal)
    data, palette = encoded if pal else (encoded, None)
    assert len(data) == (width * height + 1) // 2
    decoded = volkra.decode(data, fmt, bpp, width, height, palette=palette, pal=pal or None)
    assert tuple(decoded[-1, -1]) == (255, 255, 255, 255)
    again = volkra.encode(decoded, fmt, bpp, pal)
    assert (again[0] if pal else again) == data
    # The truncated length of earlier files still decodes, the last pixel 0.
    with pytest.warns(volkra.VolkraWarning, match="the half byte of its last pixel is missing"):
        short = volkra.decode(data[:-1], fmt, bpp, width, height, palette=palette, pal=pal or None)
    assert (short.reshape(-1, 4)[:-1] == decoded.reshape(-1, 4)[:-1]).all()


def test_buffers_of_any_kind_and_layout():
    rgba = IMAGES["photo_24x16"]
    flipped = rgba[:, ::-1]  # a view with negative strides
    assert volkra.encode(flipped, "rgba", 32) == np.ascontiguousarray(flipped).tobytes()
    data = volkra.encode(rgba, "ia", 16)
    expected = volkra.decode(data, "ia", 16, 24, 16)
    for given in (bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
        assert (volkra.decode(given, "ia", 16, 24, 16) == expected).all()
    assert (volkra.decode(data, 2, 16, 24, 16) == expected).all()  # format codes too
    assert (volkra.decode(data, "ia", np.int64(16), np.int32(24), 16) == expected).all()


def test_indexed_results():
    tiles = IMAGES["tiles_7x5"]  # a few colours: both palettes hold them exactly
    as_rgba16 = volkra.decode(volkra.encode(tiles, "rgba", 16), "rgba", 16, 7, 5)
    colours = len(np.unique(as_rgba16.reshape(-1, 4), axis=0))
    for pal, index_bytes in ((16, 18), (256, 35)):
        data, palette = volkra.encode(tiles, "rgba", 16, pal)
        assert (len(data), len(palette)) == (index_bytes, 2 * colours)
        decoded = volkra.decode(data, "rgba", 16, 7, 5, palette=palette, pal=pal).reshape(-1, 4)
        assert (decoded == as_rgba16.reshape(-1, 4)).all()
    noise = IMAGES["noise_9x3"]  # 27 colours: sixteen after merging
    data, palette = volkra.encode(noise, "rgba", 16, 16)
    assert len(palette) == 32
    assert isinstance(volkra.encode(noise, "rgba", 16), bytes)


# ---- File-name parameters ------------------------------------------------------

@pytest.mark.parametrize("name,params", [
    ("texture_0x06001000_fmt.rgba_bpp.16_w.32_h.32.bin",
     dict(fmt="rgba", bpp=16, width=32, height=32)),
    ("wall_fmt.ia_bpp.8_pal.none_w.64_h.16.raw", dict(fmt="ia", bpp=8, pal=0, width=64, height=16)),
    ("tex_fmt.rgba_bpp.16_pal.256_h.16.raw", dict(fmt="rgba", bpp=16, pal=256, height=16)),
    ("fmt.intensity_bpp.+8", dict(fmt="i", bpp=8)),
    ("plain.raw", {}),
    ("dir/fmt.i_w.3", dict(width=3)),  # the directory's piece is no property
])
def test_params_from_name(name, params):
    assert volkra.params_from_name(name) == params


@pytest.mark.parametrize("name,code,explanation", [
    ("a_w.0_h.3", errno.EINVAL,
     "the piece 'w.0' of the name is refused: w. takes a whole number from 1 to 2147483647"),
    ("fmt.rgb", errno.EINVAL, "the piece 'fmt.rgb' of the name is refused: fmt. takes rgba, ia or i"),
    ("x_h.99999999999", errno.ERANGE, "the piece 'h.99999999999' of the name is out of range"),
])
def test_params_from_name_refusals(name, code, explanation):
    error = refusal(lambda: volkra.params_from_name(name))
    assert (error.errno, error.function) == (code, "name_gen_raw")
    assert error.explanation.startswith(explanation)


def test_names_both_ways():
    assert volkra.name_from_params("rgba", 16, 32, 32, pal=256) == "fmt.rgba_bpp.16_pal.256_w.32_h.32_"
    assert volkra.name_from_params("i", 4, 16, 16) == "fmt.i_bpp.4_w.16_h.16_"
    for fmt, bpp, pal in volkra.FORMATS.values():
        name = volkra.name_from_params(fmt, bpp, 12, 34, pal)
        expected = dict(fmt=fmt, bpp=bpp, width=12, height=34, **({"pal": pal} if pal else {}))
        assert volkra.params_from_name(name) == expected
    # Large sides are written whole and read back (the size piece was once
    # cut to 15 characters: h.100000 became h.1000).
    for side in (16384, 100000, 2147483647):
        name = volkra.name_from_params("rgba", 16, side, side, pal=256)
        assert name == f"fmt.rgba_bpp.16_pal.256_w.{side}_h.{side}_"
        assert volkra.params_from_name(name + ".raw")["height"] == side
    error = refusal(lambda: volkra.name_from_params(0, 16, 3, 3))
    assert (error.errno, error.function) == (errno.EINVAL, "raw_valid_combo")


def test_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor

    def work(item):
        form, rgba = item
        fmt, bpp, pal = volkra.FORMATS[form]
        encoded = volkra.encode(rgba, fmt, bpp, pal)
        data, palette = encoded if pal else (encoded, None)
        height, width = rgba.shape[:2]
        decoded = volkra.decode(data, fmt, bpp, width, height, palette=palette, pal=pal or None)
        return encoded, decoded.tobytes(), volkra.params_from_name(volkra.name_from_params(
            fmt, bpp, width, height, pal))

    items = [(form, rgba) for form in volkra.FORMATS for rgba in IMAGES.values()] * 8
    with ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(work, items)) == [work(item) for item in items]
