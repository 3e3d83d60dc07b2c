"""The layout rules of the tree: each area of lib/ includes only the areas
below it, and the tool (cli/) takes from lib/ only the C API (libvolkra.h) and
its C++ layer (volkra_cxx.h). Run as: layout_test.py SOURCE_DIR."""

import pathlib
import re
import sys

# The areas each area of lib/ may use, as lib/*/README.md says.
USES = {
    "core": set(),
    "output": {"core"},
    "codecs": {"core"},
    "palettes": {"core", "codecs"},
    "pipeline": {"core", "codecs", "palettes"},
    "png": {"core", "output", "codecs"},
    "guess": {"core"},
    "explain": {"core", "codecs"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes(path):
    return INCLUDE.findall(path.read_text())


def main(root):
    lib, cli = root / "lib", root / "cli"
    faults = []
    areas = {p.name for p in lib.iterdir() if p.is_dir()}
    if areas != set(USES):
        faults.append(f"lib/ holds the areas {sorted(areas)}, the rules know {sorted(USES)}")
    for area, allowed in USES.items():
        for source in sorted((lib / area).glob("*.[ch]*")):
            for name in includes(source):
                used = name.split("/")[0] if "/" in name else None
                if used is not None and used != area and used not in allowed:
                    faults.append(f"{source.relative_to(root)} includes {name}: {area} does not use {used}")
    own = {p.name for p in cli.glob("*.h")}
    for source in sorted(cli.glob("*.[ch]*")):
        for name in includes(source):
            if name not in own and name not in ("libvolkra.h", "volkra_cxx.h"):
                faults.append(f"{source.relative_to(root)} includes {name}: the tool takes only "
                              "libvolkra.h and volkra_cxx.h from the library")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
