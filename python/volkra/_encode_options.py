"""Encoding with options: rounding, a given palette, the better quantizer
and dithering (the tool's --round, --use-palette, --best-palette and
--dither), and the quality figures of --report."""

import ctypes
import errno as errno_codes
import warnings

import numpy as np

from . import _explain
from ._errors import VolkraError, VolkraWarning
from ._library import Quality, QualityVisible, library

RAW_ENCODE_ROUND = 1
RAW_ENCODE_DITHER = 2
RAW_ENCODE_BEST_PALETTE = 4


def _given_palette(palette, pal):
    """The palette bytes as the library takes a given palette, stored as a
    palette file stores them (low byte first), refused as the tool refuses
    a palette file."""
    given = np.frombuffer(palette, dtype=np.uint8)
    why = None
    if given.size == 0:
        why = "the palette is empty"
    elif given.size > 2 * pal:
        why = f"the palette holds more than {pal} entries, the size of the output palette"
    elif given.size % 2:
        why = f"the palette has an odd length ({given.size} bytes); each entry takes 2 bytes"
    if why:
        raise VolkraError(errno_codes.EINVAL, "encode", why)
    return given.copy().view(np.uint16)


def _refused_options(pal, palette, best_palette, dither):
    """The tool's reason to refuse a combination of options, or None."""
    if palette is not None and best_palette:
        return "palette and best_palette both choose the palette: give one of them"
    chosen = [n for n, on in (("palette", palette is not None), ("best_palette", best_palette),
                              ("dither", dither)) if on]
    if pal == 0 and chosen:
        return f"{chosen[0]} needs a colour-indexed output (pal=16 or pal=256)"
    return None


def encode_with_options(src, out, palette, best_palette, dither, rounding):
    """rgba32_to_raw_ex from the rgba32 record src into out."""
    why = _refused_options(out.pal, palette, best_palette, dither)
    if why:
        raise VolkraError(errno_codes.EINVAL, "encode", why)
    flags = (RAW_ENCODE_ROUND * bool(rounding) | RAW_ENCODE_DITHER * bool(dither)
             | RAW_ENCODE_BEST_PALETTE * bool(best_palette))
    entries = None if palette is None else _given_palette(palette, out.pal)
    pointer = None if entries is None else entries.ctypes.data_as(ctypes.POINTER(ctypes.c_uint16))
    library().check("rgba32_to_raw_ex", ctypes.byref(src), ctypes.byref(out), flags, pointer,
                    0 if entries is None else entries.size)
    if entries is not None:
        changed = _explain.palette_alpha(src, out)
        if changed:
            warnings.warn(changed, VolkraWarning, stacklevel=3)


def quality(reference, test):
    """How far the RGBA array test lies from reference (the same size, at
    least one pixel), as a dict. Over every pixel: psnr_rgb and psnr_alpha
    (dB; inf when equal) and max_error (the largest difference of one
    channel). Over what is seen, the figures of the tool's --report:
    psnr_rgb_visible (each pixel's colour error weighted by the lesser of
    its two alphas, so that the colour under a transparent pixel counts for
    nothing), max_error_visible (of alpha, and of colour where it is seen)
    and seen (how many pixels' worth of colour is seen)."""
    from ._image import _rgba_array, _rgba32_record

    shapes = (_rgba_array(reference).shape, _rgba_array(test).shape)
    if shapes[0] != shapes[1]:
        raise VolkraError(errno_codes.EINVAL, "rgba32_quality",
                          f"images of one size are compared: the reference is {shapes[0][0]} x "
                          f"{shapes[0][1]}, the test {shapes[1][0]} x {shapes[1][1]} "
                          "(height x width)")
    figures, visible = Quality(), QualityVisible()
    with _rgba32_record(reference) as a, _rgba32_record(test) as b:
        library().check("rgba32_quality", ctypes.byref(a), ctypes.byref(b), ctypes.byref(figures))
        library().check("rgba32_quality_visible", ctypes.byref(a), ctypes.byref(b),
                        ctypes.byref(visible))
    return {"psnr_rgb": figures.psnr_rgb, "psnr_alpha": figures.psnr_alpha,
            "max_error": figures.max_error, "psnr_rgb_visible": visible.psnr_rgb,
            "max_error_visible": visible.max_error, "seen": visible.seen}
