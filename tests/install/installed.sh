#!/usr/bin/env bash
# installed.sh BUILD: checks the installed packages as a user meets them:
# the program and the library where the system looks, the menu entry and
# metadata valid, the man pages found by man, the installed program driven
# through its typical run under Xvfb by BUILD's end-to-end tests (on a
# simulated device; its trace is shown), and programs built against the
# installed library with pkg-config and find_package(quarlin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
fail() { echo "installed: $*" >&2; exit 1; }

program=$(command -v watchdog-sample) || fail "watchdog-sample is not on PATH"
[ "$program" = /usr/bin/watchdog-sample ] || fail "watchdog-sample is $program, not /usr/bin/watchdog-sample"
library=$(ldd "$program" | awk '$1 == "libquarlin.so.1" { print $3 }')
case "$(realpath "$library")" in
/usr/lib/*/libquarlin.so.1.0.0) echo "installed: $program loads $library" ;;
*) fail "$program loads \"$library\", not the packaged library" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The desktop files the package installed, apart from any other package's.
dpkg -L watchdog-sample | grep '^/usr/share/\(applications\|metainfo\|icons\|pixmaps\)/.*\.' |
  while read -r file; do cp --parents "$file" "$work/"; done
for file in "$program" "$(realpath "$library")"; do
  if readelf -d "$file" | grep -E 'RPATH|RUNPATH'; then fail "$file carries a run path"; fi
done

"$here/validate_tree.sh" "$work" /usr/share invalid.watchdog_sample.WatchdogSample
for page in "1 watchdog-sample" "7 libquarlin"; do
  # shellcheck disable=SC2086
  man -w $page >/dev/null || fail "man does not find $page"
done
echo "installed: man finds watchdog-sample(1) and libquarlin(7)"

TEST_TMPDIR="$work" WATCHDOG_E2E_PROGRAM="$program" "$build/bin/e2e_tests" --gtest_filter='WatchdogE2E.*'
echo "installed: the trace of the typical run:"
cat "$work"/watchdog-e2e-*-TheTypicalRunSendsItsRecordAndReportsSuccess.trace

"$here/consumer.sh" /usr
