"""Fixtures: the zembrix tool to compare with, and a few test images.

ZEMBRIX names the tool (tests/python_test.sh sets the installed one);
without it the build tree's build/cli/zembrix is used, and the tests that
need a tool skip when there is none.
"""

import os
import pathlib
import shutil

import numpy as np
import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def zembrix():
    tool = os.environ.get("ZEMBRIX") or str(SOURCE / "build" / "cli" / "zembrix")
    found = shutil.which(tool)  # a name on PATH, or a path
    if found is None:
        pytest.skip(f"no zembrix tool at {tool} (set ZEMBRIX)")
    return os.path.abspath(found)  # the tests run it from other folders


def photo(width, height):
    """A smooth, photo-like picture with an alpha gradient: many colours."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    u, v = x / max(width - 1, 1), y / max(height - 1, 1)
    red = 0.5 + 0.5 * np.sin(6.0 * u + 2.0 * np.cos(5.0 * v))
    green = 0.5 + 0.5 * np.cos(4.0 * v - 3.0 * u * v)
    blue = 0.5 + 0.5 * np.sin(3.0 * (u + v) + 1.0)
    alpha = u
    return np.rint(np.stack((red, green, blue, alpha), axis=-1) * 255).astype(np.uint8)


def few_colours(width, height):
    """Nine colours in tiles, one of them transparent: fits a 16-colour palette."""
    colours = np.array(
        [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255], [255, 255, 255, 255],
         [0, 0, 0, 255], [128, 64, 32, 255], [8, 200, 100, 255], [40, 40, 40, 0],
         [255, 255, 0, 255]],
        dtype=np.uint8,
    )
    y, x = np.mgrid[0:height, 0:width]
    return colours[(x // 3 + 3 * (y // 2)) % len(colours)]


def noise(width, height, seed=17):
    return np.random.default_rng(seed).integers(0, 256, (height, width, 4), dtype=np.uint8)


# A few images of different kinds: odd sizes keep the half byte of 4-bit
# forms in play.
IMAGES = {
    "photo_24x16": photo(24, 16),
    "tiles_7x5": few_colours(7, 5),
    "noise_9x3": noise(9, 3),
}


# One image of several megabytes, which the tool converts strip by strip.
LARGE_IMAGES = {"photo_1030x700": photo(1030, 700)}


@pytest.fixture(params=sorted(IMAGES), scope="session")
def image(request):
    return request.param, IMAGES[request.param]


@pytest.fixture(params=sorted(IMAGES) + sorted(LARGE_IMAGES), scope="session")
def any_image(request):
    return request.param, {**IMAGES, **LARGE_IMAGES}[request.param]
