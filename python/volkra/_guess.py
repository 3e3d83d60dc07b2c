"""What raw data may hold: the ranked interpretations (form, width and
height) of the tool's --guess, from the library's raw_guess_rank."""

import ctypes
import operator
import errno as errno_codes
from collections import namedtuple

import numpy as np

from ._errors import VolkraError
from ._forms import FORMAT_WORDS, form_name, format_code, int32, side
from ._library import GuessConstraints, RawGuess, library
from ._names import name_from_params, params_from_name

Guess = namedtuple("Guess", "form fmt bpp pal width height score bytes_left named name")
Guess.__doc__ = """One interpretation: its form ("ia8", "ci4", ...); the fmt, bpp, pal,
width and height that decode takes; its score (0 to 100, higher is likelier,
equal scores tie); the bytes past the image (0 when it uses all the data);
named, True for the interpretation that name= completes; and the file-name
fragment that -a reads ("fmt.ia_bpp.8_w.64_h.32")."""


def _known(fmt, bpp, pal, width, height):
    return dict(fmt=0 if fmt is None else format_code(fmt), bpp=int32(bpp or 0, "bpp"),
                pal=int32(pal or 0, "pal"), width=side(width or 0, "the width"),
                height=side(height or 0, "the height"))


# The most rows one call gives, as the tool's --guess=N takes at most.
MOST_ROWS = 100000


def _rows(count):
    """The rows asked for: 1 or more; beyond MOST_ROWS, MOST_ROWS (more than
    any data has interpretations worth ranking)."""
    try:
        rows = operator.index(count)
    except TypeError:
        raise TypeError(f"count is an integer, not {type(count).__name__} {count!r}") from None
    if rows < 1:
        raise ValueError(f"count is the number of rows to give, 1 or more, not {rows}")
    return min(rows, MOST_ROWS)


def guess(data, count=10, *, fmt=None, bpp=None, pal=None, width=None, height=None,
          palette=None, name=None):
    """The count likeliest interpretations of the raw data, best first, as
    the tool's --guess=count ranks them. The keywords constrain the search
    as the tool's options do (-e, -d, -q, -w, -h); palette (the bytes of a
    palette file, -g) makes the data colour-indexed; name (-a) is a file
    name whose properties constrain it too, and that puts its own
    interpretation first, flagged, when it names all of one that fits."""
    if pal and palette is None:
        raise ValueError(f"pal={pal} needs the palette bytes: palette=...")
    known = _known(fmt, bpp, pal, width, height)
    named = None
    if name is not None:
        with_name = {**known, **params_from_name(name)}
        with_name["fmt"] = format_code(with_name["fmt"])
        complete = (library().call("raw_valid_combo", with_name["fmt"], with_name["bpp"],
                                   with_name["pal"])[0] and with_name["width"] > 0
                    and with_name["height"] > 0)
        if complete:
            named = RawGuess(**with_name)
        else:
            known = with_name
    constraints = GuessConstraints(**known)
    if palette is not None:
        capacity = 2 * (known["pal"] or 256)
        entries = np.frombuffer(palette, dtype=np.uint8)[:capacity]
        if entries.size < 2:
            raise VolkraError(errno_codes.EINVAL, "guess", "the palette holds no entry")
        stored = (ctypes.c_uint16 * (entries.size // 2))()
        ctypes.memmove(stored, entries.ctypes.data, entries.size // 2 * 2)
        constraints.palette = stored
        constraints.pal_entries = entries.size // 2
    source = np.frombuffer(data, dtype=np.uint8)
    ranked = (RawGuess * _rows(count))()
    result, error = library().call(
        "raw_guess_rank",
        source.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)),
        int32(source.size, "the data's length"),
        ctypes.byref(constraints),
        None if named is None else ctypes.byref(named),
        ranked,
        len(ranked),
    )
    if result < 0:
        raise VolkraError(error or errno_codes.EINVAL, "raw_guess_rank")
    return [
        Guess(form_name(g.fmt, g.bpp, g.pal), FORMAT_WORDS[g.fmt], g.bpp, g.pal, g.width,
              g.height, g.score, g.bytes_left, bool(g.named),
              name_from_params(g.fmt, g.bpp, g.width, g.height, g.pal).rstrip("_"))
        for g in ranked[:result]
    ]
