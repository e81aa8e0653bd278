#!/usr/bin/env bash
# check_layout.sh STAGE LISTS PREFIX LIBDIR COMPONENT...: the staged
# components (stage.sh) hold exactly the files of LISTS/<component>.files,
# and everything installed is in one of them, once; the library is named
# after its soname with the two links beside it and carries no run path,
# and the program finds the library of its own tree.
set -uo pipefail
stage=$1
lists=$2
prefix=$3
libdir=$4
shift 4
status=0
fail() { echo "layout: $*" >&2; status=1; }
# compare NAME EXPECTED ACTUAL
compare() {
  if [ "$2" != "$3" ]; then
    fail "$1 (- expected, + installed):"
    diff <(echo "$2") <(echo "$3") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' >&2
  fi
}
files() { (cd "$1" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort); }

for component in "$@"; do
  compare "the $component component differs from $lists/$component.files" \
    "$(grep -v "^$" "$lists/$component.files" | LC_ALL=C sort)" "$(files "$stage/$component")"
done
compare "the whole install is not the components' files, each once" \
  "$(for component in "$@"; do files "$stage/$component"; done | LC_ALL=C sort)" "$(files "$stage/all")"

lib="$stage/runtime$libdir"
[ -f "$lib/libquarlin.so.1.0.0" ] && [ ! -L "$lib/libquarlin.so.1.0.0" ] || fail "libquarlin.so.1.0.0 is not a file"
[ "$(readlink "$lib/libquarlin.so.1")" = "libquarlin.so.1.0.0" ] || fail "libquarlin.so.1 does not point at libquarlin.so.1.0.0"
[ "$(readlink "$stage/development$libdir/libquarlin.so")" = "libquarlin.so.1" ] || fail "libquarlin.so does not point at libquarlin.so.1"
dynamic=$(readelf -d "$lib/libquarlin.so.1.0.0")
grep -q 'Library soname: \[libquarlin.so.1\]' <<<"$dynamic" || fail "the library's soname is not libquarlin.so.1"
if grep -E 'RPATH|RUNPATH' <<<"$dynamic"; then fail "the installed library carries a run path"; fi

program="$stage/all$prefix/bin/watchdog-sample"
if [ "$prefix" = /usr ]; then
  if readelf -d "$program" | grep -E 'RPATH|RUNPATH'; then fail "under /usr the program carries a run path"; fi
else
  loaded=$(ldd "$program" | awk '$1 == "libquarlin.so.1" { print $3 }')
  [ "$(realpath "$loaded")" = "$(realpath "$stage/all$libdir/libquarlin.so.1")" ] ||
    fail "$program loads \"$loaded\", not the library installed beside it"
fi
[ $status -eq 0 ] && echo "layout: the components $* as listed; library and program as installed should be"
exit $status
