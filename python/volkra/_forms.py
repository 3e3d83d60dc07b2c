"""The nine raw forms: their names, and the codes of fmt, bpp and pal."""

import operator

FORMAT_CODES = {"i": 1, "ia": 2, "rgba": 3}
FORMAT_WORDS = {code: word for word, code in FORMAT_CODES.items()}

# The name of each form as the tool's notes and the README write it:
# (fmt, bpp, pal).
FORMATS = {
    "i4": ("i", 4, 0),
    "i8": ("i", 8, 0),
    "ia4": ("ia", 4, 0),
    "ia8": ("ia", 8, 0),
    "ia16": ("ia", 16, 0),
    "rgba16": ("rgba", 16, 0),
    "rgba32": ("rgba", 32, 0),
    "ci4": ("rgba", 16, 16),
    "ci8": ("rgba", 16, 256),
}


def int32(value, what):
    """The value as a record field takes it: a signed 32-bit integer, given
    as an integer (a text or a float is refused, not rounded)."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} is an integer, not {type(value).__name__} {value!r}") from None
    if not -(2**31) <= number < 2**31:
        raise ValueError(f"{what} {number} is outside the signed 32-bit range")
    return number


def side(value, what):
    """A width or height as a record takes it: a signed 32-bit integer that
    is not negative."""
    number = int32(value, what)
    if number < 0:
        raise ValueError(f"{what} {number} is negative")
    return number


def image_side(value, what):
    """A side of an image: at least 1."""
    number = side(value, what)
    if number == 0:
        raise ValueError(f"{what} is 0: an image has at least one pixel on each side")
    return number


def format_code(fmt):
    """The code of a format given as "i", "ia", "rgba" or its code."""
    if isinstance(fmt, str):
        if fmt not in FORMAT_CODES:
            raise ValueError(f"unknown format {fmt!r}: i, ia or rgba")
        return FORMAT_CODES[fmt]
    return int32(fmt, "the format")


def form_name(fmt, bpp, pal):
    """The form's name ("rgba16", "ci4", ...), or a description of codes
    that form none."""
    word = FORMAT_WORDS.get(fmt, "none")
    for name, form in FORMATS.items():
        if form == (word, bpp, pal):
            return name
    return f"fmt {word} ({fmt}), bpp {bpp}, pal {pal}"
