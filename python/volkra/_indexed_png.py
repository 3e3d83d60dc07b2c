"""Colour-indexed images through indexed PNGs, both ways, palette and
indices unchanged: the tool's --indexed-png."""

import ctypes
import os
import warnings

from ._errors import VolkraWarning
from ._explain import png_fit, png_import_refused, png_export_refused
from ._image import _fill, _form, _raw_form, _raw_out, _record
from ._library import PngFit, library

# raw_png_fit.reason: why png_to_raw_indexed kept no indices.
(RAW_PNG_KEPT, RAW_PNG_NOT_INDEXED, RAW_PNG_TOO_MANY_ENTRIES, RAW_PNG_INDEX_BEYOND,
 RAW_PNG_COMPACTED) = range(5)


def write_indexed_png(path, data, width, height, palette, pal):
    """Writes a colour-indexed image (index bytes, palette bytes, pal=16 or
    pal=256) as an indexed PNG: PLTE holds its palette entries widened as
    decoding widens them, tRNS their alpha, and the pixels its indices."""
    name = os.fsencode(path)
    with _record(*_raw_form("rgba", 16, pal, palette, width, height)) as img:
        beyond = _fill(img, "write_indexed_png", data, palette)
        library().check(
            "raw_to_png_indexed",
            ctypes.byref(img),
            name,
            explain=lambda: beyond() or png_export_refused(img.width, img.height),
            filename=path,
        )


def read_indexed_png(path, pal):
    """The PNG file as a colour-indexed image of pal=16 or pal=256 entries:
    (index bytes, palette bytes). An indexed PNG whose palette and indices
    fit keeps them (its colours narrowed to RGBA5551 as encoding narrows),
    also one whose palette is longer but whose pixels use no more than pal
    entries: the used ones in their order, with a VolkraWarning that says so;
    any other PNG is read as read_png(any_png=True) reads it and quantized,
    as encode does, with a VolkraWarning that says why."""
    if pal not in (16, 256):
        raise ValueError(f"an indexed image has pal=16 or pal=256, not {pal}")
    name = os.fsencode(path)
    fit = PngFit()
    with _record() as img, _record(*_form("rgba", 16, pal)) as out:
        library().check(
            "png_to_raw_indexed_compact",
            name,
            ctypes.byref(img),
            int(pal),
            ctypes.byref(fit),
            explain=lambda: png_import_refused(name, any_png=True),
            filename=path,
        )
        if fit.reason in (RAW_PNG_KEPT, RAW_PNG_COMPACTED):
            if fit.reason == RAW_PNG_COMPACTED:
                warnings.warn(png_fit(fit, name, pal, img.width), VolkraWarning, stacklevel=2)
            return _raw_out(img)
        warnings.warn(png_fit(fit, name, pal, img.width), VolkraWarning, stacklevel=2)
        library().check("rgba32_to_raw", ctypes.byref(img), ctypes.byref(out))
        return _raw_out(out)
