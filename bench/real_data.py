#!/usr/bin/env python3
"""Real pictures that nobody here made, for judging the tool on them: game
and desktop art that Debian ships, fetched with `apt-get download` and
unpacked with `dpkg -x` into a cache outside the tree (never installed,
never committed).

    python3 bench/real_data.py fetch [PACKAGE ...]   fetch and unpack; print the cache
    python3 bench/real_data.py list tuning|held_out  the pictures (PNG, BMP, TGA) of one part

The cache is $ZEMBRIX_REAL_DATA, else $XDG_CACHE_HOME/zembrix/real-data, else
~/.cache/zembrix/real-data; each package unpacks into a folder of its own name.
The packages come in two parts: the tuning part, which may be looked at and
tuned on, and the held-out part, which is used for nothing but final figures.
A whole package is in one part, so the held-out figures are on games and icon
sets the tuning never saw.

As a module: cache_dir(), fetch(packages) -> the packages that are there,
pngs(part) -> sorted paths of the pictures, package_dir(name). Where a package cannot be
fetched (no network, no apt-get), fetch() leaves it out and says so on
standard error; callers skip with a clear message when nothing is there.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

# Game art and icon themes, each a part of its own: raw textures where a
# package stores them so (freedoom's WAD holds 64 x 64 8-bit flats and the
# game's palette), PNG pictures everywhere, Windows bitmaps where a 3D
# game keeps its terrain and object textures so (scorched3d-data), Targa
# files where a flight game does (gl-117-data), and the pictures of a zip
# archive where a game keeps its data in one (a racing game's terrain maps
# and textures, trigger-rally-data; a strategy game's, warzone2100-data).
# The tuning part's later packages: a block game's 16 x 16 textures
# (minetest-data), two 3D games' (cube2-data, warzone2100-data), a flight
# game's, and 2D games' sprites and tiles (chromium-bsu-data, pinball-data,
# btanks-data).
PARTS = {
    "tuning": ["freedoom", "pingus-data", "tango-icon-theme", "neverball-data", "scorched3d-data", "foobillardplus-data", "trigger-rally-data",
               "gl-117-data", "minetest-data", "chromium-bsu-data", "pinball-data", "warzone2100-data", "cube2-data", "btanks-data"],
    "held_out": ["extremetuxracer-data", "frozen-bubble-data", "oxygen-icon-theme"],
}


def cache_dir():
    given = os.environ.get("ZEMBRIX_REAL_DATA")
    if given:
        return pathlib.Path(given)
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "zembrix" / "real-data"


def package_dir(name):
    return cache_dir() / name


def _fetch_one(name):
    target = package_dir(name)
    if (target / ".unpacked").exists():
        return True
    if shutil.which("apt-get") is None or shutil.which("dpkg") is None:
        print(f"real_data: {name}: no apt-get or dpkg on this machine", file=sys.stderr)
        return False
    with tempfile.TemporaryDirectory() as download:
        got = subprocess.run(["apt-get", "download", "-q", name], cwd=download,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        debs = list(pathlib.Path(download).glob("*.deb"))
        if got.returncode != 0 or not debs:
            why = got.stderr.strip().splitlines()[-1:] or ["no package file"]
            print(f"real_data: {name} could not be fetched: {why[0]}", file=sys.stderr)
            return False
        if target.exists():
            shutil.rmtree(target)
        target.mkdir(parents=True)
        subprocess.run(["dpkg", "-x", str(debs[0]), str(target)], check=True)
    _unpack_pictures(target)
    (target / ".unpacked").write_text(debs[0].name + "\n")
    return True


def _unpack_pictures(target):
    """A game that keeps its data in a zip archive (trigger-rally-data, and
    warzone2100-data's .wz files): the archive's pictures, unpacked beside it
    into a folder of its name."""
    for archive in sorted(a for a in target.rglob("*") if a.suffix in (".zip", ".wz") and a.is_file()):
        with zipfile.ZipFile(archive) as z:
            for member in z.infolist():
                name = pathlib.PurePosixPath(member.filename)
                if member.is_dir() or name.suffix.lower() not in (".png", ".bmp", ".tga"):
                    continue
                if name.is_absolute() or ".." in name.parts:
                    continue
                out = archive.with_suffix("") / name
                out.parent.mkdir(parents=True, exist_ok=True)
                with z.open(member) as src, open(out, "wb") as dst:
                    shutil.copyfileobj(src, dst)


def fetch(packages=None):
    """Fetches and unpacks the packages (all of both parts by default);
    returns those that are in the cache afterwards."""
    wanted = packages or [p for part in PARTS.values() for p in part]
    return [name for name in wanted if _fetch_one(name)]


def pngs(part):
    """The pictures (PNG files, Windows bitmaps and Targa files) of the part's
    packages that are in the cache, sorted per package."""
    found = []
    for name in PARTS[part]:
        root = package_dir(name)
        if (root / ".unpacked").exists():
            found.extend(sorted(p for p in root.rglob("*") if p.suffix in (".png", ".bmp", ".tga")))
    return found


def main(argv):
    if len(argv) >= 2 and argv[1] == "fetch":
        there = fetch(argv[2:] or None)
        print(cache_dir())
        return 0 if there else 1
    if len(argv) == 3 and argv[1] == "list" and argv[2] in PARTS:
        for path in pngs(argv[2]):
            print(path)
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
