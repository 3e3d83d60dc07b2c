"""The zembrix tool's explanations ("note: " lines) for the failures that
the package's calls can meet, in the tool's words; data takes the place of
a file and keyword arguments the place of long options."""

import errno as errno_codes

import numpy as np

from ._forms import form_name

PROPERTY_RULES = {
    "fmt.": "rgba, ia or i",
    "bpp.": "4, 8, 16 or 32",
    "pal.": "none, 16 or 256",
    "w.": "a whole number from 1 to 2147483647",
    "h.": "a whole number from 1 to 2147483647",
}

LIBPNG_SIDE_LIMIT = 1000000  # libpng's default user limit on width and height


def combination_refused(fmt, bpp, pal):
    return (
        f"given: {form_name(fmt, bpp, pal)}; the forms are i at 4 or 8 bits, ia at 4, 8 "
        "or 16, rgba at 16 or 32, and rgba at 16 with a palette of 16 or 256"
    )


def short_data(have, need, width, height, form):
    return (
        f"the data holds {have} bytes, but a {width} x {height} {form} image needs "
        f"{need} ({need - have} more)"
    )


def long_data(have, need, width, height, form):
    return (
        f"the data holds {have} bytes, {have - need} more than the {width} x {height} "
        f"{form} image needs; they were not read"
    )


def last_half_byte_missing(have, stored, width, height, form):
    return (
        f"the data holds {have} bytes, one less than the {stored} of the {width} x {height} "
        f"{form} image: the half byte of its last pixel is missing and was read as 0"
    )


def negative_sides(width, height):
    if width < 0 and height < 0:
        return f"the width {width} and the height {height} are negative"
    return f"the width {width} is negative" if width < 0 else f"the height {height} is negative"


def beyond_model(width, height, form):
    if width < 0 or height < 0:
        return negative_sides(width, height)
    return (
        f"{width} x {height} pixels of {form} are beyond the largest image: fewer than "
        "2^31 bits (2^26 pixels at 32 bits per pixel)"
    )


def index_beyond_palette(indices, pal, entries, pixels, width):
    """The first of the pixels whose index lies at or beyond the palette's
    entries, or None. indices: the image's bytes."""
    stored = np.frombuffer(indices, dtype=np.uint8)
    if pal == 16:
        stored = np.stack((stored >> 4, stored & 15), axis=-1).reshape(-1)
    stored = stored[:pixels]
    beyond = np.flatnonzero(stored >= entries)
    if beyond.size == 0:
        return None
    k = int(beyond[0])
    return (
        f"pixel {k} (x {k % width}, y {k // width}) holds index {int(stored[k])}, but the "
        f"palette holds {entries} colours"
    )


def name_refused(name, piece_fails):
    """The piece of a name that its parse refused: piece_fails(piece) gives
    None when the piece alone parses, else its errno."""
    for piece in name.split("_"):
        if not piece:
            continue
        error = piece_fails(piece)
        if error is None:
            continue
        for prefix, takes in PROPERTY_RULES.items():
            if piece.startswith(prefix):
                how = "out of range" if error == errno_codes.ERANGE else "refused"
                return f"the piece '{piece}' of the name is {how}: {prefix} takes {takes}"
    return None


_COLOUR_TYPES = {0: "grey", 2: "RGB", 3: "palette", 4: "grey-alpha", 6: "RGBA"}
_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _kind_of_file(head):
    if head.startswith(b"\xff\xd8\xff"):
        return " (it is a JPEG file)"
    if head.startswith(b"GIF8"):
        return " (it is a GIF file)"
    if head.startswith(b"BM"):
        return " (it looks like a BMP file)"
    return ""


def png_import_refused(path, any_png=False):
    """Why the PNG import (plain, or of every PNG) refused a file, from its
    first bytes."""
    try:
        with open(path, "rb") as file:
            head = file.read(33)
    except OSError:
        return None  # the open's own error says why
    shown = path.decode(errors="replace") if isinstance(path, bytes) else str(path)
    if len(head) < 8:
        return f"'{shown}' is not a PNG file: it holds only {len(head)} bytes"
    if head[:8] != _SIGNATURE:
        return (
            f"'{shown}' is not a PNG file: it does not begin with the PNG signature"
            + _kind_of_file(head)
        )
    if len(head) < 33 or head[12:16] != b"IHDR":
        return f"libpng could not read '{shown}' (see its message above): the file is damaged"
    width = int.from_bytes(head[16:20], "big")
    height = int.from_bytes(head[20:24], "big")
    depth, colour_type, interlace = head[24], head[25], head[28]
    if interlace != 0 and not any_png:
        return f"'{shown}' is interlaced; any_png=True reads interlaced PNGs"
    if width * height >= 1 << 26:
        return (
            f"'{shown}' is {width} x {height} pixels: a PNG of 2^26 pixels or more is "
            "beyond the largest image"
        )
    if (colour_type not in (2, 6) or depth not in (8, 16)) and not any_png:
        return (
            f"'{shown}' is a {_COLOUR_TYPES.get(colour_type, 'unknown')} PNG at {depth} bits; "
            "only 8- and 16-bit RGB and RGBA PNGs are read: any_png=True reads every PNG"
        )
    return (
        f"libpng could not read '{shown}' (see its message above): the file is damaged or "
        "cut short"
    )


def png_export_refused(width, height):
    if 0 < width <= LIBPNG_SIDE_LIMIT and 0 < height <= LIBPNG_SIDE_LIMIT:
        return None
    return (
        f"libpng writes PNGs of 1 to {LIBPNG_SIDE_LIMIT} pixels on a side; this image is "
        f"{width} x {height}"
    )
