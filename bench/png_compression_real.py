#!/usr/bin/env python3
"""The three PNG compressions (--png-compression) on real art: Debian's game
and desktop pictures from bench/real_data.py, each read as RGBA and written
again with default, fast and small, all through --jobs runs of the tool.

    python3 bench/png_compression_real.py [--tool PATH] [--part tuning|held_out]
                                          [--every N] [--threads N]

Prints, for each compression, the whole run's time, the total size against
the default, on how many pictures it is smaller or larger than the default,
and whether every file decodes back to the pixels written. Exits 1 when
small is larger than the default on any picture or a picture's pixels differ,
and 77 (skipped) when the real data is not there.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_data  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODES = ["default", "fast", "small"]


def png_size(path):
    """The width and height in a PNG file's IHDR."""
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def quoted(path):
    path = str(path)
    return "'" + path.replace("'", "'\\''") + "'"


def run_jobs(tool, lines, folder, name, threads):
    """Runs the lines as one job list: the seconds it took and the numbers of
    the lines that failed."""
    jobs = os.path.join(folder, name + ".jobs")
    with open(jobs, "w") as f:
        f.writelines(line + "\n" for line in lines)
    start = time.monotonic()
    done = subprocess.run([tool, "--jobs", jobs, "--threads", str(threads), "--quiet"],
                          capture_output=True, text=True)
    seconds = time.monotonic() - start
    failed = {int(line.split(":")[-2]) for line in done.stderr.splitlines()
              if line.startswith(jobs + ":") and ": Error: " in line}
    return seconds, failed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "cli", "zembrix"))
    ap.add_argument("--part", default="tuning", choices=["tuning", "held_out"])
    ap.add_argument("--every", type=int, default=1, help="take every N-th picture")
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    args = ap.parse_args()

    real_data.fetch(real_data.PARTS[args.part])
    pictures = real_data.pngs(args.part)[::args.every]
    if not pictures:
        print("png_compression_real: no real data (python3 bench/real_data.py fetch); skipped")
        return 77

    with tempfile.TemporaryDirectory() as work:
        # Every picture as rgba32, its size in the name for the way back.
        raws = []
        lines = []
        for k, picture in enumerate(pictures):
            width, height = png_size(picture)
            raw = os.path.join(work, "p%05d_fmt.rgba_bpp.32_w.%d_h.%d.raw" % (k, width, height))
            raws.append(raw)
            lines.append("-c --any-png -i %s -o %s -f rgba -b 32" % (quoted(picture), raw))
        _, unread = run_jobs(args.tool, lines, work, "read", args.threads)
        kept = [k for k in range(len(pictures)) if k + 1 not in unread]

        sizes = {}
        times = {}
        mismatches = {}
        for mode in MODES:
            folder = os.path.join(work, mode)
            os.makedirs(folder)
            out = {k: os.path.join(folder, "p%05d.png" % k) for k in kept}
            times[mode], failed = run_jobs(
                args.tool, ["-c -a -i %s -o %s --png-compression=%s" % (raws[k], out[k], mode)
                            for k in kept], work, "write_" + mode, args.threads)
            if failed:
                sys.exit("png_compression_real: %d pictures were not written %s" %
                         (len(failed), mode))
            sizes[mode] = {k: os.path.getsize(out[k]) for k in kept}
            # Read back: the same pixels as written.
            back = {k: os.path.join(folder, "p%05d.rgba32" % k) for k in kept}
            run_jobs(args.tool, ["-c -i %s -o %s -f rgba -b 32" % (out[k], back[k]) for k in kept],
                     work, "back_" + mode, args.threads)
            mismatches[mode] = 0
            for k in kept:
                with open(back[k], "rb") as a, open(raws[k], "rb") as b:
                    mismatches[mode] += a.read() != b.read()
                os.remove(back[k])

    default_total = sum(sizes["default"].values())
    print("%d pictures of the %s part (%d not read), %d threads; each compression in one --jobs "
          "run:\n" % (len(kept), args.part, len(unread), args.threads))
    print("| compression | time (s) | bytes | against default | smaller | larger | pixels differ |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for mode in MODES:
        total = sum(sizes[mode].values())
        smaller = sum(sizes[mode][k] < sizes["default"][k] for k in kept)
        larger = sum(sizes[mode][k] > sizes["default"][k] for k in kept)
        print("| %s | %.2f | %d | %.3f | %d | %d | %d |" % (mode, times[mode], total,
                                                          total / default_total, smaller, larger,
                                                          mismatches[mode]))
    small_larger = sum(sizes["small"][k] > sizes["default"][k] for k in kept)
    return 1 if small_larger or any(mismatches.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
