#!/usr/bin/env python3
"""Writes doc/formats/<format>.png: a picture of what each raw format keeps.

A generated photo-like texture whose alpha runs from 0 at the left to 255 at
the right is converted to each of the nine formats and back with the volkra
package, laid over a checkerboard so that alpha shows, enlarged 4 times
without smoothing, and written as a PNG by the package. Everything is
integer arithmetic, so a run writes the same bytes as the last.

    PYTHONPATH=python VOLKRA_LIBRARY=build/lib/libvolkra.so \\
        python3 python/make_format_pictures.py [output folder, default doc/formats]
"""

import math
import pathlib
import sys

import numpy as np

import volkra

SIZE = 32  # pixels on a side, a typical texture
ENLARGE = 4
CHECKER = 4  # texture pixels per checkerboard square
CHECKER_GREYS = (204, 153)


def texture():
    """Sky, a shaded ball and grassy hills, with a left-to-right alpha ramp."""
    last = SIZE - 1
    rgba = np.zeros((SIZE, SIZE, 4), dtype=np.int64)
    for y in range(SIZE):
        for x in range(SIZE):
            grain = ((x * 73856093) ^ (y * 19349663)) % 23 - 11  # fine texture
            colour = (40 + 190 * y // last, 70 + 90 * y // last, 210 - 120 * y // last)
            dx, dy, radius = x - 20, y - 11, 8
            if dx * dx + dy * dy < radius * radius:
                depth = math.isqrt(radius * radius - dx * dx - dy * dy)
                light = max(0, 3 * depth - dx - dy) * 255 // (3 * radius + 2 * radius)
                colour = (90 + 165 * light // 255, 30 + 150 * light // 255, 20 + 60 * light // 255)
            if y > 20 + (x - 9) * (x - 9) // 40:
                colour = (40 + grain + 2 * x, 120 + 2 * grain + 3 * (last - y), 30 + grain)
            rgba[y, x, :3] = colour
            rgba[y, x, 3] = 255 * x // last
    return np.clip(rgba, 0, 255).astype(np.uint8)


def round_trip(rgba, form):
    fmt, bpp, pal = volkra.FORMATS[form]
    height, width = rgba.shape[:2]
    if pal:
        data, palette = volkra.encode(rgba, fmt, bpp, pal)
        return volkra.decode(data, fmt, bpp, width, height, palette=palette, pal=pal)
    return volkra.decode(volkra.encode(rgba, fmt, bpp), fmt, bpp, width, height)


def over_checkerboard(rgba):
    y, x = np.mgrid[0 : rgba.shape[0], 0 : rgba.shape[1]]
    board = np.where((x // CHECKER + y // CHECKER) % 2 == 0, *CHECKER_GREYS)[..., None]
    alpha = rgba[..., 3:].astype(np.int64)
    shown = (rgba[..., :3] * alpha + board * (255 - alpha) + 127) // 255
    opaque = np.full(alpha.shape, 255)
    return np.concatenate((shown, opaque), axis=-1).astype(np.uint8)


def enlarged(rgba):
    return np.repeat(np.repeat(rgba, ENLARGE, axis=0), ENLARGE, axis=1)


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    original = texture()
    for form in volkra.FORMATS:
        volkra.write_png(folder / f"{form}.png", enlarged(over_checkerboard(round_trip(original, form))))


if __name__ == "__main__":
    default = pathlib.Path(__file__).resolve().parents[1] / "doc" / "formats"
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default)
