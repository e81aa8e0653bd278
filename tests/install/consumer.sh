#!/usr/bin/env bash
# consumer.sh PREFIX [DESTDIR]: builds the programs in consumer/ against the
# device library installed under DESTDIR/PREFIX, once with pkg-config and
# once with CMake's find_package(quarlin), and runs them on simulated
# devices. Without DESTDIR, as a user would: no search paths are given.
# CONSUMER_FLAGS go to the compiler and linker too (a library built with
# sanitizers needs them in its callers).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
destdir=${2:-}
root=$destdir$prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer: $*" >&2; exit 1; }

pc=$(find "$root"/lib* -path '*/pkgconfig/quarlin.pc' 2>/dev/null | head -n 1)
[ -n "$pc" ] || fail "no pkgconfig/quarlin.pc under $root/lib*"
libdir=$(dirname "$(dirname "$pc")")
read -r -a flags <<<"${CONSUMER_FLAGS:-}"
cmake_args=(-DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}")
run_env=()
if [ -n "$destdir" ]; then
  export PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$destdir"
  cmake_args+=(-DCMAKE_PREFIX_PATH="$root")
  run_env=(LD_LIBRARY_PATH="$libdir")
fi

echo "pkg-config: $(pkg-config --cflags --libs quarlin)"
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "${flags[@]}" "-DPACKAGE_VERSION=\"$(pkg-config --modversion quarlin)\"" \
  -o "$work/list-pkg-config" "$here/consumer/list.c" $(pkg-config --cflags --libs quarlin)

cmake -S "$here/consumer" -B "$work/cmake" -G Ninja "${cmake_args[@]}" >"$work/cmake.log" ||
  { cat "$work/cmake.log"; fail "configuring with find_package(quarlin) failed"; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; fail "building with quarlin::quarlin failed"; }

expected="0: product ID 0x8040
5: product ID 0x1234
7: status 5"
for program in "$work/list-pkg-config" "$work/cmake/list"; do
  # The library under test, not another one the system has.
  loaded=$(env "${run_env[@]}" ldd "$program" | grep 'libquarlin\.so\.1 =>' || true)
  [ "$(realpath "$(awk '{ print $3 }' <<<"$loaded")")" = "$(realpath "$libdir/libquarlin.so.1")" ] ||
    fail "$program does not load $libdir/libquarlin.so.1 (ldd: ${loaded:-no libquarlin.so.1})"
  out=$(env "${run_env[@]}" QUARLIN_SIMULATE='0=0x8040; 5=0x1234; 7=0x8150,query=ACCESS_DENIED,noid' "$program") ||
    fail "$program failed"
  [ "$out" = "$expected" ] || fail "$program printed:
$out
expected:
$expected"
  echo "$program: lists the simulated devices"
done

out=$("$work/cmake/describe" 5 4711)
[ "$out" = "5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may not open it)
4711 (unknown status)" ] || fail "quarlin::status: describe printed:
$out"
echo "$work/cmake/describe: quarlin::status names the statuses"
