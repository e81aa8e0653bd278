#!/usr/bin/env bash
# cmake --install puts watchdog-set, its manual page, its completion and the
# example unit in place, and the installed program finds the installed
# library through its RUNPATH alone.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
for f in bin/watchdog-set bin/watchdog-sample lib/libquarlin.so.1 share/man/man1/watchdog-set.1 \
    share/bash-completion/completions/watchdog-set share/doc/watchdog-sample/watchdog-set.service; do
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

unit=$prefix/share/doc/watchdog-sample/watchdog-set.service
grep -q '^ExecStart=/.*/watchdog-set --timeout 10 --port-a output=0xFF$' "$unit" || fail "$unit: no ExecStart"
grep -q '^Type=oneshot$' "$unit" || fail "$unit is not a one-shot unit"
if command -v systemd-analyze >/dev/null; then
    # Only the unit's syntax: ExecStart names the configured prefix, not this
    # one, and the manual page is not where man looks.
    errors=$(systemd-analyze verify "$unit" 2>&1 | grep -v -e 'is not executable' -e "Command 'man " || true)
    [ -z "$errors" ] || fail "systemd-analyze verify: $errors"
fi

[ $failed -eq 0 ] && echo "install: watchdog-set, its manual page, completion and example unit"
exit $failed
