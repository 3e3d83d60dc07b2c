#!/usr/bin/env bash
# Installs the tree into a temporary prefix, installs the Python package
# (python/) into a virtual environment with pip, offline, against that
# library, and runs its tests there:
#   - `pip install` builds the package with the system's setuptools and
#     finds numpy among the system's packages: nothing is downloaded;
#   - the package records the installed library (through volkra.pc) and
#     loads it without any environment variable;
#   - pytest runs the package's tests, which compare it with the installed
#     zembrix, from outside the source folder.
# The build folder is removed before the package is built.
#
#   tests/python_test.sh      (PYTHON names the interpreter, /usr/bin/python3
#                              by default, whose numpy and pytest are Debian's;
#                              JOBS applies)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
jobs=${JOBS:-2}

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrix-python-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

say() { echo "python_test: $*"; }
fail() {
  echo "python_test: FAILED: $*" >&2
  exit 1
}
quietly() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    fail "$name: $*"
  fi
}

for module in numpy pytest setuptools venv; do
  "$python" -c "import $module" 2>/dev/null ||
    fail "$python lacks $module (Debian packages python3-numpy python3-pytest python3-setuptools python3-venv)"
done

say "building and installing the library and the tool into a temporary prefix"
quietly configure cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRIX_BUILD_TESTS=OFF -DZEMBRIX_WERROR=ON
quietly build cmake --build "$work/build" -j "$jobs"
quietly install cmake --install "$work/build" --prefix "$work/prefix"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")
rm -rf "$work/build"
lib=$work/prefix/$libdir

say "pip install ./python into a virtual environment, offline"
quietly venv "$python" -m venv --system-site-packages "$work/venv"
# A copy, so that the build leaves nothing in the source folder.
mkdir "$work/src"
cp -r "$source_dir/python" "$source_dir/CMakeLists.txt" "$work/src/"
# Not what an earlier pip install left in the source folder: setuptools would
# take its stale build for the package.
rm -rf "$work/src/python/build" "$work/src/python/"*.egg-info
(
  cd "$work/src"
  unset VOLKRA_LIBRARY PIP_FIND_LINKS PIP_INDEX_URL PIP_EXTRA_INDEX_URL
  PKG_CONFIG_PATH=$lib/pkgconfig quietly pip "$work/venv/bin/python" -m pip install \
    --no-index --disable-pip-version-check ./python
)

unset VOLKRA_LIBRARY
cd "$work"
loaded=$("$work/venv/bin/python" -c 'import volkra; print(volkra.library_path())')
[ "$loaded" = "$lib/libvolkra.so.1" ] || fail "the package loads '$loaded', not $lib/libvolkra.so.1"
case $("$work/venv/bin/python" -c 'import volkra; print(volkra.__file__)') in
  "$work/venv/"*) ;;
  *) fail "volkra is not imported from the virtual environment" ;;
esac

say "pytest against the installed library and tool"
status=0
ZEMBRIX=$work/prefix/$bindir/zembrix "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  -W error::volkra.VolkraWarning "$source_dir/python/tests" || status=$?
[ "$status" -ne 5 ] || fail "pytest found no tests"
[ "$status" -eq 0 ] || fail "pytest exits with $status"
say "all checks passed"
