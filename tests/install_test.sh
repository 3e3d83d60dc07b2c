#!/usr/bin/env bash
# Installs the tree into a temporary prefix and shows that the installed files
# are complete and usable on their own:
#   - the prefix holds exactly the tool, the man page, the header, the shared
#     and static library and the two package files: no test or bench artefact;
#   - the shared library has a versioned soname and exports only the functions
#     that the header declares, each with its symbol version, and binds its
#     own calls to its own functions (tests/library/exports_test.sh); the header
#     compiles as C99 and as C++;
#   - the man page renders without warnings, and the installed tool runs;
#   - a C program built through pkg-config (shared, and static with
#     --static) and a C++ program built through find_package(volkra) (shared
#     and static targets) convert images and check the results;
#   - a C program that defines its own raw_clean leaves the library's calls
#     to its raw_clean untouched.
# The build folder is removed and the prefix moved before any consumer is
# built, so nothing can come from the build tree or from the install path.
#
#   tests/install_test.sh        (JOBS, CC and CXX in the environment apply)
#
# Exits non-zero at the first failure; removes its temporary folder always.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
consumers=$source_dir/tests/library/consumers
jobs=${JOBS:-2}
cc=${CC:-cc}
cxx=${CXX:-c++}

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrix-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

say() { echo "install_test: $*"; }
fail() {
  echo "install_test: FAILED: $*" >&2
  exit 1
}
# Runs a command with its output in $work/<name>.log, shown only on failure.
quietly() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    fail "$name: $*"
  fi
}
# Fails unless two newline-separated lists are equal, showing the difference.
same_lists() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "$what (< expected, > found)"
  fi
}
# The NEEDED entries of an ELF file, one per line.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# ---- Build, install, then take the build tree away ---------------------------

say "building the tree with its tests and benchmarks"
quietly configure cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRIX_BUILD_TESTS=ON -DZEMBRIX_BUILD_BENCH=ON -DZEMBRIX_WERROR=ON
quietly build cmake --build "$work/build" -j "$jobs"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$work/build/CMakeCache.txt"; }
bindir=$(cache_value CMAKE_INSTALL_BINDIR)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
# An empty cache entry means the default below the data root.
mandir=$(cache_value CMAKE_INSTALL_MANDIR)
mandir=${mandir:-share/man}

say "installing into a temporary prefix"
quietly install cmake --install "$work/build" --prefix "$work/stage"
rm -rf "$work/build"
mv "$work/stage" "$work/prefix"
prefix=$work/prefix
lib=$prefix/$libdir

# ---- The installed files -----------------------------------------------------

version=$(sed -n 's/^Version: //p' "$lib/pkgconfig/volkra.pc")
major=${version%%.*}
[ -n "$version" ] || fail "volkra.pc has no Version"

say "checking the installed files"
expected=$(printf '%s\n' \
  "$bindir/zembrix" \
  "$includedir/libvolkra.h" \
  "$includedir/libvolkra_version.h" \
  "$libdir/libvolkra.a" \
  "$libdir/libvolkra.so" \
  "$libdir/libvolkra.so.$major" \
  "$libdir/libvolkra.so.$version" \
  "$libdir/cmake/volkra/volkraConfig.cmake" \
  "$libdir/cmake/volkra/volkraConfigVersion.cmake" \
  "$libdir/cmake/volkra/volkraTargets.cmake" \
  "$libdir/cmake/volkra/volkraTargets-release.cmake" \
  "$libdir/pkgconfig/volkra.pc" \
  "$mandir/man1/zembrix.1" | sort)
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
same_lists "the installed files" "$expected" "$actual"

say "checking the shared library's soname and exports"
soname=$(readelf -d "$lib/libvolkra.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvolkra.so.$major" ] || fail "soname is '$soname', not libvolkra.so.$major"
[ "$(readlink "$lib/libvolkra.so")" = "libvolkra.so.$major" ] ||
  fail "libvolkra.so does not point at libvolkra.so.$major"
quietly exports "$source_dir/tests/library/exports_test.sh" "$lib/libvolkra.so.$version" \
  "$prefix/$includedir/libvolkra.h"

say "compiling the header alone as C99 and as C++"
echo '#include <libvolkra.h>' >"$work/header.c"
quietly header_c "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only \
  -I"$prefix/$includedir" "$work/header.c"
for standard in c++98 c++20; do
  quietly "header_$standard" "$cxx" -std=$standard -pedantic -Wall -Wextra -Werror \
    -fsyntax-only -x c++ -I"$prefix/$includedir" "$work/header.c"
done

say "checking the man page"
command -v groff >/dev/null || fail "groff is missing (Debian package groff-base)"
command -v man >/dev/null || fail "man is missing (Debian package man-db)"
page=$prefix/$mandir/man1/zembrix.1
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about zembrix.1: $warnings"
MANWIDTH=80 man -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l fails on zembrix.1"
[ ! -s "$work/man.err" ] || fail "man -l warns about zembrix.1: $(cat "$work/man.err")"
grep -q '^SYNOPSIS' "$work/man.txt" || fail "man -l does not render zembrix.1"

say "running the installed zembrix"
mkdir "$work/run"
(
  cd "$work/run"
  "$prefix/$bindir/zembrix" --help >help.txt 2>/dev/null || fail "zembrix --help exits with $?"
  [ "$(head -n 1 help.txt)" = "$prefix/$bindir/zembrix help" ] || fail "zembrix prints no help"
  no_operation_status=0
  "$prefix/$bindir/zembrix" >/dev/null 2>&1 || no_operation_status=$?
  [ "$no_operation_status" -eq 255 ] || fail "zembrix without arguments exits with $no_operation_status"
  # White opaque, black opaque, red transparent, grey 16/31 opaque as
  # RGBA5551; as IA8 they are FF 0F 50 8F.
  printf '\377\377\000\001\370\000\204\041' >in_fmt.rgba_bpp.16_w.2_h.2.raw
  "$prefix/$bindir/zembrix" -t -a -i in_fmt.rgba_bpp.16_w.2_h.2.raw -o out_fmt.ia_bpp.8.raw ||
    fail "zembrix -t exits with $?"
  [ "$(od -An -tx1 out_fmt.ia_bpp.8.raw | tr -d ' \n')" = ff0f508f ] ||
    fail "zembrix -t wrote the wrong IA8 bytes"
)

# ---- The C consumer through pkg-config ---------------------------------------

# Fails unless the program loads the shared library from the prefix.
loads_installed_library() {
  local loaded
  loaded=$(ldd "$1" | awk '$1 ~ /^libvolkra\.so/ {print $3}')
  if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$(realpath "$lib/libvolkra.so.$version")" ]; then
    fail "$(basename "$1") loads libvolkra from '$loaded', not from the prefix"
  fi
}

export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --variable=pcfiledir volkra)" = "$lib/pkgconfig" ] ||
  fail "pkg-config finds a volkra.pc other than the installed one"
read -ra cflags <<<"$(pkg-config --cflags volkra)"
read -ra libs <<<"$(pkg-config --libs volkra)"
read -ra static_libs <<<"$(pkg-config --static --libs volkra)"
pc_libdir=$(pkg-config --variable=libdir volkra)
c_flags=(-std=c99 -Wall -Wextra -Werror)

say "C consumer: pkg-config, shared library"
quietly c_shared_build "$cc" "${c_flags[@]}" "${cflags[@]}" "$consumers/c_consumer.c" \
  -o "$work/c_consumer_shared" "${libs[@]}" -Wl,-rpath,"$pc_libdir"
loads_installed_library "$work/c_consumer_shared"
quietly c_shared_run "$work/c_consumer_shared"

say "C program with a function of the same name as the library's raw_clean"
quietly interposer_build "$cc" "${c_flags[@]}" "${cflags[@]}" "$consumers/interposer.c" \
  -o "$work/interposer" "${libs[@]}" -ldl -Wl,-rpath,"$pc_libdir"
loads_installed_library "$work/interposer"
quietly interposer_run "$work/interposer" "$work"

say "C consumer: pkg-config --static, static archive"
quietly c_static_build "$cc" "${c_flags[@]}" "${cflags[@]}" "$consumers/c_consumer.c" \
  -o "$work/c_consumer_static" -static "${static_libs[@]}"
[ -z "$(needed "$work/c_consumer_static")" ] || fail "c_consumer_static is not static"
quietly c_static_run "$work/c_consumer_static"

# ---- The C++ consumer through find_package(volkra) ---------------------------

say "C++ consumer: find_package(volkra), shared and static targets"
quietly cxx_configure cmake -S "$consumers/cxx" -B "$work/cxx" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
found_dir=$(sed -n 's/^volkra_DIR:[A-Z]*=//p' "$work/cxx/CMakeCache.txt")
[ "$found_dir" = "$lib/cmake/volkra" ] || fail "find_package(volkra) found '$found_dir'"
quietly cxx_build cmake --build "$work/cxx" -j "$jobs"
loads_installed_library "$work/cxx/cxx_consumer_shared"
case $(needed "$work/cxx/cxx_consumer_static") in
  *libvolkra*) fail "cxx_consumer_static needs the shared library" ;;
esac
quietly cxx_shared_run "$work/cxx/cxx_consumer_shared" "$work"
quietly cxx_static_run "$work/cxx/cxx_consumer_static" "$work"

say "all checks passed"
