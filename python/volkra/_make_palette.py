"""One palette for many images, as the tool's --make-palette makes it."""

import ctypes
import errno as errno_codes

from ._encode_options import RAW_ENCODE_ROUND
from ._errors import VolkraError
from ._library import library


def make_palette(images, pal, rounding=False):
    """The palette of at most pal (16 or 256) entries for all the RGBA arrays
    (height x width x 4, uint8) in images together, each pixel of each image
    weighing alike, as the better quantizer (best_palette) makes it for one:
    palette bytes, RGBA5551 entries low byte first, which encode(...,
    palette=...) then maps each image to. rounding narrows as --round does."""
    from ._image import _rgba32_record

    if pal not in (16, 256):
        raise ValueError(f"a palette has pal=16 or pal=256 entries, not {pal}")
    lib = library()
    maker, error = lib.call("raw_palette_maker_new", RAW_ENCODE_ROUND if rounding else 0)
    if not maker:
        raise VolkraError(error or errno_codes.ENOMEM, "raw_palette_maker_new", None)
    try:
        for rgba in images:
            with _rgba32_record(rgba) as img:
                lib.check("raw_palette_maker_add", maker, ctypes.byref(img))
        palette = ctypes.create_string_buffer(2 * pal)
        entries, error = lib.call("raw_palette_maker_make", maker, pal, palette)
        if entries < 0:
            raise VolkraError(error or errno_codes.EINVAL, "raw_palette_maker_make", None)
        if entries == 0:
            raise VolkraError(errno_codes.EINVAL, "raw_palette_maker_make",
                              "the images hold no pixels: no palette was made")
        return palette.raw[:2 * entries]
    finally:
        lib.call("raw_palette_maker_free", maker)
