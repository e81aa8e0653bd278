#!/usr/bin/env bash
# cmake --install of the library and watchdog-set under another prefix than
# the configured one puts the program, its manual page and its completion in
# place, and the installed program finds the installed library through its
# RUNPATH alone. (Its unit: install.WatchdogSetUnit.)
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
# Some files go to the system's directories whatever the prefix (the udev
# rule, the unit): DESTDIR keeps them off this machine.
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT
prefix=$destdir/opt/watchdog
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for component in runtime watchdog-set; do
    DESTDIR=$destdir cmake --install "$build" --prefix /opt/watchdog --component $component >/dev/null ||
        { echo "FAIL: cmake --install --component $component"; exit 1; }
done
for f in bin/watchdog-set lib/libquarlin.so.1 share/man/man1/watchdog-set.1 \
    share/bash-completion/completions/watchdog-set; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done

runpath=$(readelf -d "$prefix/bin/watchdog-set" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "installed RUNPATH is '$runpath'"
# Read in full first: grep -q stops at the match, and under pipefail a writer
# still writing would then fail the pipe with SIGPIPE.
libraries=$(ldd "$prefix/bin/watchdog-set")
grep -qF "libquarlin.so.1 => $prefix/bin/../lib/libquarlin.so.1" <<<"$libraries" ||
    fail "the installed program does not load the installed library: $libraries"
out=$(env -u LD_LIBRARY_PATH QUARLIN_SIMULATE='0=0x8040' "$prefix/bin/watchdog-set" --timeout 12.5 --port-a output=0xF7)
[ "$out" = "Watchdog config set!" ] || fail "the installed program printed '$out'"

[ $failed -eq 0 ] && echo "install: watchdog-set, its manual page and completion, and the library it loads"
exit $failed
