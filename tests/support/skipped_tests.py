#!/usr/bin/env python3
"""Lists the tests that ctest skipped, each with the reason it printed, from
ctest's JUnit file (ctest --output-junit FILE): skips are easy to miss in
"100% tests passed".

    skipped_tests.py JUNIT_FILE
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    """GoogleTest's skip message (the lines after "...: Skipped"), or the
    last line a skipping script printed."""
    lines = [line.strip() for line in (output or "").splitlines()]
    for k, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for follow in lines[k + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                said.append(follow)
            return " ".join(part for part in said if part) or "no reason given"
    lines = [line for line in lines if line]
    return lines[-1] if lines else "no reason given"


def main(path):
    try:
        cases = list(ElementTree.parse(path).iter("testcase"))
    except (OSError, ElementTree.ParseError) as e:
        print(f"skipped_tests: cannot read {path}: {e}", file=sys.stderr)
        return 1
    skipped = [c for c in cases if c.find("skipped") is not None]
    if not skipped:
        return 0
    print(f"{len(skipped)} of {len(cases)} tests were skipped:")
    for case in skipped:
        out = case.find("system-out")
        name = case.get('name', '').split('  # GetParam()')[0]
        print(f"  {name}: {reason(out.text if out is not None else '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if len(sys.argv) == 2 else 2)
