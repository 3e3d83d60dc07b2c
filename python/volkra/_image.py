"""Raw images and PNG files to and from numpy arrays (height x width x 4,
uint8 RGBA), each a thin call into the library with one copy each way."""

import contextlib
import ctypes
import errno as errno_codes
import os
import warnings

import numpy as np

from . import _explain
from ._encode_options import encode_with_options
from ._errors import VolkraError, VolkraWarning
from ._forms import format_code, image_side, int32
from ._library import RawImage, library


@contextlib.contextmanager
def _record(fmt=0, bpp=0, pal=0, width=0, height=0):
    """A record whose buffers are released however the block ends."""
    img = RawImage(fmt=fmt, bpp=bpp, pal=pal, width=width, height=height)
    try:
        yield img
    finally:
        library().call("raw_clean", ctypes.byref(img))


def _view(pointer, nbytes):
    """A uint8 array over nbytes of a library buffer (no copy)."""
    if nbytes <= 0:
        return np.empty(0, dtype=np.uint8)
    return np.ctypeslib.as_array(ctypes.cast(pointer, ctypes.POINTER(ctypes.c_uint8)), (nbytes,))


def _size(name, img):
    return library().call(name, ctypes.byref(img))[0]


def _form(fmt, bpp, pal):
    """The codes of a form, refused as the tool refuses an invalid one."""
    codes = (format_code(fmt), int32(bpp, "bpp"), int32(pal, "pal"))
    if codes[2] not in (0, 16, 256):  # the library takes any other as 256
        raise ValueError(f"pal is 0, 16 or 256, not {codes[2]}")
    if not library().call("raw_valid_combo", *codes)[0]:
        raise VolkraError(errno_codes.EINVAL, "raw_valid_combo", _explain.combination_refused(*codes))
    return codes


def _allocate(img):
    library().check(
        "raw_alloc_structures",
        ctypes.byref(img),
        explain=lambda: _explain.size(img.fmt, img.bpp, img.pal, img.width, img.height),
    )


def _rgba_array(rgba):
    array = np.asarray(rgba)
    if array.dtype != np.uint8 or array.ndim != 3 or array.shape[2] != 4:
        raise ValueError(
            f"an RGBA image is a height x width x 4 uint8 array, not {array.dtype} "
            f"{array.shape}"
        )
    image_side(array.shape[1], "the width")
    image_side(array.shape[0], "the height")
    return array


@contextlib.contextmanager
def _rgba32_record(rgba):
    """An rgba32 record holding a copy of the array."""
    array = _rgba_array(rgba)
    height, width = array.shape[:2]
    with _record(3, 32, 0, width, height) as img:
        _allocate(img)
        _view(img.data, width * height * 4).reshape(array.shape)[...] = array
        yield img


def _rgba_out(img):
    """A copy of an rgba32 record's pixels as a height x width x 4 array."""
    shape = (img.height, img.width, 4)
    return _view(img.data, img.width * img.height * 4).reshape(shape).copy()


def _bytes_of(data):
    return np.frombuffer(data, dtype=np.uint8)


def _raw_form(fmt, bpp, pal, palette, width, height):
    """The codes of a raw image's form and its size, as decode takes them."""
    if pal is None:
        if palette is not None:
            raise ValueError("a palette needs its palette type: pal=16 or pal=256")
        pal = 0
    if pal != 0 and palette is None:
        raise ValueError(f"pal={pal} needs the palette bytes: palette=...")
    return _form(fmt, bpp, pal) + (image_side(width, "the width"), image_side(height, "the height"))


def _stored_size(img):
    """The bytes a file of the record holds: one more than raw_get_size for
    a 4-bit image of an odd pixel count (a library that predates
    raw_get_stored_size wrote raw_get_size)."""
    if library().has("raw_get_stored_size"):
        return _size("raw_get_stored_size", img)
    return _size("raw_get_size", img)


def _fill(img, caller, data, palette):
    """Allocates the raw record and copies the image (and palette) bytes
    into it as the tool reads files: bytes beyond the image, or beyond the
    palette's room, are not read, and data without the byte of an odd 4-bit
    image's last pixel leaves that pixel 0. Gives what explains a refused
    index."""
    _allocate(img)
    source = _bytes_of(data)
    need = _size("raw_get_size", img)
    stored = _stored_size(img)
    if source.size < need:
        raise VolkraError(errno_codes.EINVAL, caller, _explain.data_length(img, source.size))
    if source.size != stored:
        warnings.warn(_explain.data_length(img, source.size), VolkraWarning, stacklevel=3)
    taken = min(source.size, stored)
    _view(img.data, taken)[:] = source[:taken]
    if img.pal == 0:
        return lambda: None
    entries = _bytes_of(palette)
    taken = min(entries.size, _size("raw_get_maxpalsize", img))
    if taken == 0:
        raise VolkraError(errno_codes.EINVAL, caller, "the palette holds no bytes")
    _view(img.palette, taken)[:] = entries[:taken]
    img.pal_entries = taken // 2
    return lambda: _explain.index_beyond_palette(img)


def _raw_out(img):
    """The raw record's bytes, with its palette's for a colour-indexed one."""
    data = ctypes.string_at(img.data, _stored_size(img))
    if img.pal == 0:
        return data
    return data, ctypes.string_at(img.palette, _size("raw_get_palsize", img))


def decode(data, fmt, bpp, width, height, palette=None, pal=None):
    """The raw image in data (bytes-like) as a height x width x 4 RGBA array.

    fmt is "i", "ia" or "rgba" (or its code 1, 2, 3); bpp 4, 8, 16 or 32. A
    colour-indexed image (rgba, 16) names its palette type, pal=16 or
    pal=256, and gives its palette bytes (RGBA5551 entries, least significant
    byte first). As in the tool, bytes beyond the image (and beyond the
    palette's capacity) are not read, with a VolkraWarning for the image; a
    4-bit image of an odd pixel count takes the byte of its last pixel, and
    without it (the length of raw_get_size) that pixel is 0, with a
    VolkraWarning."""
    with _record(*_raw_form(fmt, bpp, pal, palette, width, height)) as src, _record() as out:
        explain = _fill(src, "decode", data, palette)
        library().check("raw_to_rgba32", ctypes.byref(src), ctypes.byref(out), explain=explain)
        return _rgba_out(out)


def encode(rgba, fmt, bpp, pal=0, *, palette=None, best_palette=False, dither=False,
           rounding=False):
    """The RGBA array (height x width x 4, uint8) as raw image bytes in the
    form (fmt, bpp, pal); for pal=16 or pal=256 the pair (index bytes,
    palette bytes) that the library's quantizer makes.

    Options, as the tool's long options: rounding (--round) rounds every
    narrowing instead of truncating; for an indexed output, palette (the
    bytes of a palette file, --use-palette) maps the pixels to that palette,
    best_palette (--best-palette) uses the better quantizer, and dither
    (--dither) chooses the indices by error diffusion."""
    fmt, bpp, pal = _form(fmt, bpp, pal)
    with _rgba32_record(rgba) as src, _record(fmt, bpp, pal) as out:
        if palette is not None or best_palette or dither or rounding:
            encode_with_options(src, out, palette, best_palette, dither, rounding)
            return _raw_out(out)
        library().check(
            "rgba32_to_raw",
            ctypes.byref(src),
            ctypes.byref(out),
            explain=lambda: _explain.size(fmt, bpp, pal, src.width, src.height),
        )
        return _raw_out(out)


RAW_PNG_ANY = 1  # png_to_raw_flags: every valid PNG


def read_png(path, any_png=False):
    """The PNG file as a height x width x 4 RGBA array. Without any_png the
    plain import: 8- and 16-bit RGB and RGBA files, not interlaced. With
    any_png every valid PNG (grey, palette, tRNS, 1 to 16 bits, interlaced),
    as the tool's --any-png reads it."""
    name = os.fsencode(path)
    call = ("png_to_raw_flags", RAW_PNG_ANY) if any_png else ("png_to_raw",)
    with _record() as img:
        library().check(
            call[0],
            name,
            ctypes.byref(img),
            *call[1:],
            explain=lambda: _explain.png_import_refused(name, any_png),
            filename=path,
        )
        return _rgba_out(img)


def write_png(path, rgba):
    """Writes the RGBA array as an 8-bit RGBA PNG file, as the tool does."""
    name = os.fsencode(path)
    with _rgba32_record(rgba) as img:
        library().check(
            "raw_to_png",
            ctypes.byref(img),
            name,
            explain=lambda: _explain.png_export_refused(img.width, img.height),
            filename=path,
        )
