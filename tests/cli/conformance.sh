#!/bin/sh
# Runs the shared command-line conformance cases against the built tool.
# Exits 77 (CTest's "skipped") when the cases are not beside the checkout.
#   tests/conformance.sh <zembrix binary> <conformance folder>
bin=$1
cases=$2
if [ ! -f "$cases/run_conformance.py" ]; then
  echo "conformance cases not found in $cases: skipped"
  exit 77
fi
exec python3 "$cases/run_conformance.py" --bin "$bin"
