"""The explanations of refused records, data, names and files: the library's
raw_explain_* texts, which the zembrix tool prints as its "note: " lines, with
"the data" in the place of a file and keyword arguments in the place of long
options. Each gives the text, or None when there is nothing to explain (or
the library predates the function)."""

import ctypes
import os

from ._library import RawImage, library

_EVERY_PNG = b"any_png=True"


def _text(function, *arguments):
    lib = library()
    if not lib.has(function):
        return None
    size = 256
    while True:
        buffer = ctypes.create_string_buffer(size)
        length, _ = lib.call(function, *arguments, buffer, size)
        if length <= 0:
            return None
        if length < size:
            return buffer.value.decode(errors="replace")
        size = length + 1


def combination_refused(fmt, bpp, pal):
    return _text("raw_explain_combination", fmt, bpp, pal)


def data_length(img, have):
    """Data of `have` bytes that are too few, one short of an odd 4-bit
    image's last pixel, or too many for the record's image."""
    return _text("raw_explain_length", ctypes.byref(img), have, b"the data")


def size(fmt, bpp, pal, width, height):
    """A size beyond the model: a negative side, or too many bits."""
    img = RawImage(fmt=fmt, bpp=bpp, pal=pal, width=width, height=height)
    return _text("raw_explain_size", ctypes.byref(img))


def index_beyond_palette(img):
    """The first pixel of the colour-indexed record whose index lies at or
    beyond its palette's entries."""
    return _text("raw_explain_index", ctypes.byref(img), b"the palette")


def name_refused(name):
    """The piece of a name that its parse refused."""
    return _text("raw_explain_name", os.fsencode(name))


def png_import_refused(path, any_png=False):
    """Why the PNG import (plain, or of every PNG) refused a file, from its
    first bytes."""
    name = os.fsencode(path)
    return _text("raw_explain_png_import", name, name, 1 if any_png else 0, _EVERY_PNG)


def png_export_refused(width, height):
    img = RawImage(width=width, height=height)
    return _text("raw_explain_png_export", ctypes.byref(img))


def png_fit(fit, path, pal, width):
    """Why read_indexed_png kept no indices of the file."""
    return _text("raw_explain_png_fit", ctypes.byref(fit), os.fsencode(path), pal, width)


def palette_alpha(src, out):
    """How many pixels of src changed their alpha in out, the image mapped to
    a given palette, because the palette has no entry of their alpha."""
    return _text("raw_explain_palette_alpha", ctypes.byref(src), ctypes.byref(out),
                 b"the palette")
