#!/usr/bin/env bash
# Checks what a built libvolkra.so shows to the programs that link it:
#   - it exports exactly the functions that libvolkra.h declares, and nothing
#     else but its symbol version nodes;
#   - every export carries a version of the form VOLKRA_MAJOR.MINOR, whose
#     major number is that of the soname;
#   - no relocation refers to one of its own exports, so the library's calls
#     to its own functions are bound when it is linked and a program's
#     function of the same name cannot take their place.
#
#   tests/exports_test.sh LIBRARY HEADER
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 libvolkra.so libvolkra.h" >&2
  exit 2
fi
library=$1
header=$2

failed=0
fail() {
  echo "exports_test: FAILED: $*" >&2
  failed=1
}

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
major=${soname##*.so.}
[ -n "$major" ] || fail "no soname libvolkra.so.MAJOR, found '$soname'"

declared=$(grep -oE '^VOLKRA_API [^(]+\(' "$header" |
  sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort)
[ -n "$declared" ] || fail "no declarations found in $header"

# nm -D prints "address type name@@version" for a defined, versioned symbol
# and "address A VERSION" for a version node.
symbols=$(nm -D --defined-only "$library" | awk '{print $2, $3}')
functions=$(awk '$1 != "A" {print $2}' <<<"$symbols")
exported=$(sed 's/@.*//' <<<"$functions" | sort)
if [ "$declared" != "$exported" ]; then
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  fail "the exports are not the declared functions (< declared, > exported)"
fi
unversioned=$(grep -vE "@@VOLKRA_${major}\.[0-9]+$" <<<"$functions" || true)
[ -z "$unversioned" ] || fail "exports without a VOLKRA_${major}.N version: $unversioned"
nodes=$(awk '$1 == "A" {print $2}' <<<"$symbols" | grep -vE "^VOLKRA_${major}\.[0-9]+$" || true)
[ -z "$nodes" ] || fail "version nodes not of the form VOLKRA_${major}.N: $nodes"

# Relocations name their symbol as name@version or name; an export among
# them would be resolved at load time, where a program's definition wins.
relocated=$(readelf -W --relocs "$library" | awk 'NF >= 5 {print $5}' | sed 's/@.*//' | sort -u)
self_bound=$(comm -12 <(echo "$declared") <(echo "$relocated"))
[ -z "$self_bound" ] || fail "relocations to the library's own exports: $self_bound"

[ $failed -eq 0 ] || exit 1
echo "exports_test: $(wc -l <<<"$declared") functions, all versioned, none relocated"
