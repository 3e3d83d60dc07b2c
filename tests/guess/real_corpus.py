#!/usr/bin/env python3
"""The guess on real pictures: fetches (or finds in its cache) the Debian game
and desktop art of bench/real_data.py, runs guess_real_corpus over both parts
with the generated corpus beside them, and prints the accuracy table.

    real_corpus.py SOURCE_DIR GUESS_REAL_CORPUS PNGSUITE EXAMPLE [ARG ...]

Exits 77 (a skip) with a message when no package can be had, else with the
program's status (1 when a part misses its floors). Further arguments go to
the program (--verbose tuning, --per-package N).
"""
import os
import subprocess
import sys


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, program, pngsuite, example = argv[1:5]
    sys.path.insert(0, os.path.join(source, "bench"))
    import real_data  # noqa: E402 (the module sits in bench/)

    there = set(real_data.fetch())
    parts = []
    for part, packages in real_data.PARTS.items():
        dirs = [str(real_data.package_dir(p)) for p in packages if p in there]
        if dirs:
            parts.append(part + "=" + ",".join(dirs))
    if not parts:
        print("skipped: none of the real-data packages is in %s, and none could be fetched"
              " (python3 bench/real_data.py fetch)" % real_data.cache_dir())
        return 77
    command = [program, *argv[5:]]
    if os.path.isdir(pngsuite):
        command += ["--generated", pngsuite, example]
    return subprocess.call(command + parts)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
