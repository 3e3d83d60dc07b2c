"""Image parameters in file names ("wall_fmt.rgba_bpp.16_w.32_h.32.raw")."""

import ctypes

from . import _explain
from ._errors import VolkraError
from ._forms import FORMAT_WORDS, format_code, int32, side
from ._library import RawImage, library

# raw_gen_name needs 40 bytes; the longest parameter part of any record,
# every value at its 32-bit extreme, is 61 characters.
NAME_BUFFER = 64


def _parse(name, img):
    """name_gen_raw into img: None, or the errno of a refusal."""
    result, error = library().call("name_gen_raw", name, ctypes.byref(img))
    return error if result != 0 else None


def params_from_name(name):
    """The properties that a name carries, as a dict with some of the keys
    fmt ("i", "ia", "rgba"), bpp, pal, width and height: those the name sets,
    so that it can be completed and passed to decode(data, **params)."""
    encoded = name.encode() if isinstance(name, str) else bytes(name)
    # No property sets 0, except pal.none: a second parse from another
    # palette type tells it from no pal. property.
    found, other = RawImage(), RawImage(fmt=3, bpp=16, pal=16)
    for img in (found, other):
        error = _parse(encoded, img)
        if error is not None:
            explanation = _explain.name_refused(encoded)
            raise VolkraError(error, "name_gen_raw", explanation)
    params = {}
    if found.fmt:
        params["fmt"] = FORMAT_WORDS[found.fmt]
    if found.bpp:
        params["bpp"] = found.bpp
    if found.pal or other.pal == 0:
        params["pal"] = found.pal
    if found.width:
        params["width"] = found.width
    if found.height:
        params["height"] = found.height
    return params


def name_from_params(fmt, bpp, width, height, pal=0):
    """The parameter part of a file name, "fmt.rgba_bpp.16_w.32_h.32_" (with
    "pal.16_" or "pal.256_" for an indexed image), as the library writes it."""
    img = RawImage(fmt=format_code(fmt), bpp=int32(bpp, "bpp"), pal=int32(pal, "pal"),
                   width=side(width, "the width"), height=side(height, "the height"))
    buffer = ctypes.create_string_buffer(NAME_BUFFER)
    result, error = library().call("raw_gen_name", ctypes.byref(img), buffer, NAME_BUFFER)
    if not result:
        raise VolkraError(error, "raw_gen_name")
    return buffer.value.decode()
