#!/usr/bin/env bash
# Builds zembrix and either converts the example texture or runs the tests.
#
#   ./build.sh example   release build in build/, then the example conversions
#   ./build.sh test      release build in build/, then the whole test suite
#
# BUILD_DIR and CMAKE_ARGS in the environment change the build folder and add
# CMake options (for example CMAKE_ARGS=-DZEMBRIX_SANITIZE=address,undefined).
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
case "$mode" in
  example|test) ;;
  *) echo "usage: $0 example|test" >&2; exit 2 ;;
esac

# Every prerequisite with the Debian package that provides it.
missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
command -v pkg-config >/dev/null || missing+=(pkg-config)
pkg-config --exists libpng16 2>/dev/null || missing+=(libpng-dev)
if [ "$mode" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  command -v python3 >/dev/null || missing+=(python3)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Missing prerequisites. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

build=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words on purpose
tests=OFF
[ "$mode" = test ] && tests=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBRIX_BUILD_TESTS=$tests -DZEMBRIX_WERROR=ON \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"

if [ "$mode" = test ]; then
  status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit ctest-results.xml ||
    status=$?
  # Skipped tests (no ../shared/, running as root, ...) with their reasons.
  python3 tests/support/skipped_tests.py "$build/ctest-results.xml" || true
  exit $status
fi

# The example: a generated 32 x 32 RGBA16 brick texture, whose parameters are
# in its name, made into intensity-alpha, a 16-colour indexed image with its
# palette, and a PNG.
tool=$PWD/$build/cli/zembrix
cd "$build/example"
run() { echo "+ zembrix $*"; "$tool" "$@"; }
run -t -a -i brick_fmt.rgba_bpp.16_w.32_h.32.raw -o brick_fmt.ia_bpp.8_w.32_h.32.raw
run -t -a -i brick_fmt.rgba_bpp.16_w.32_h.32.raw -o brick_fmt.rgba_bpp.16_pal.16.raw -l brick.pal
run -c -a -i brick_fmt.rgba_bpp.16_w.32_h.32.raw -o brick.png
echo "Results in $PWD:"
ls -l brick*
