#!/usr/bin/env bash
# installed.sh BUILD: checks the installed packages as a user meets them:
# the programs and the library where the system looks, the menu entry and
# metadata valid, the man pages found by man and the guide they point to
# installed, watchdog-set's unit verified with its man page and not
# enabled, watchdog-set setting a simulated device, the installed window
# program driven through its typical run under Xvfb by BUILD's end-to-end
# tests (on a simulated device; its trace is shown), programs built
# against the installed library with pkg-config and find_package(quarlin),
# and the Python binding: its record helper sending the typical run's
# record, its list, and the Ansible collection's playbook on it.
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
for file in "$program" /usr/bin/watchdog-set "$(realpath "$library")"; do
  if readelf -d "$file" | grep -E 'RPATH|RUNPATH'; then fail "$file carries a run path"; fi
done

"$here/validate_tree.sh" "$work" /usr/share invalid.watchdog_sample.WatchdogSample
for page in "1 watchdog-sample" "1 watchdog-set" "7 libquarlin"; do
  # shellcheck disable=SC2086
  man -w $page >/dev/null || fail "man does not find $page"
done
guide=/usr/share/doc/libquarlin-common/README.md
[ -f "$guide" ] || fail "$guide, which the man pages name, is not installed"
for page in watchdog-set.1 libquarlin.7; do
  grep -qF "$guide" <(MANWIDTH=200 man --no-hyphenation --no-justification -P cat "${page#*.}" "${page%.*}" 2>/dev/null) || fail "$page does not name $guide"
done
echo "installed: man finds watchdog-sample(1), watchdog-set(1) and libquarlin(7); $guide is there"

# The unit as systemd would load it, its man page found; not enabled.
out=$(systemd-analyze verify /lib/systemd/system/watchdog-set@1-1.service 2>&1) && [ -z "$out" ] ||
  fail "systemd-analyze verify watchdog-set@1-1.service: ${out:-fails}"
enabled=$(systemctl --root=/ is-enabled watchdog-set@.service 2>&1 || true)
[ "$enabled" = disabled ] || fail "watchdog-set@.service is \"$enabled\" once installed, not disabled"
out=$(QUARLIN_SIMULATE='0=0x8040' watchdog-set --timeout 12.5 --port-a output=0xF7) || fail "watchdog-set fails: $out"
[ "$out" = "Watchdog config set!" ] || fail "watchdog-set printed: $out"
echo "installed: watchdog-set sets a simulated device; its unit verifies and is not enabled"

TEST_TMPDIR="$work" WATCHDOG_E2E_PROGRAM="$program" "$build/bin/e2e_tests" --gtest_filter='WatchdogE2E.*'
echo "installed: the trace of the typical run:"
cat "$work"/watchdog-e2e-*-TheTypicalRunSendsItsRecordAndReportsSuccess.trace

"$here/consumer.sh" /usr

# Debian's interpreter, with the binding as installed and nothing of the tree.
python=(env -u PYTHONPATH -u LD_LIBRARY_PATH /usr/bin/python3)
# "auto" is looked up once; the record goes to the index found, 0.
# Recorded, and kept in the record directory the package made: what the
# record held before it varies, that nothing kept it from being kept not.
typical='QuarlinRecordedVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, Data=7D 00 01 F7 FF, Program="python3-quarlin") = 0 Before: '
loaded=$(cd "$work" && QUARLIN_SIMULATE='0=0x8040' QUARLIN_TRACE="$work/python.trace" "${python[@]}" -c '
import quarlin
from quarlin.watchdog import WatchdogConfig, set_watchdog
set_watchdog(WatchdogConfig(timeout="12.5", port_a="output=0xF7"))
print(quarlin.__file__)
print(next(line.split()[-1] for line in open("/proc/self/maps") if "libquarlin.so" in line))') ||
  fail "the Python binding could not set a simulated device"
case "$loaded" in
/usr/lib/python3/dist-packages/quarlin/__init__.py$'\n'/usr/lib/*/libquarlin.so.1.0.0) ;;
*) fail "the Python binding is not the packaged one on the packaged library: $loaded" ;;
esac
grep -F "$typical" "$work/python.trace" | grep -q ' NotKept=""$' || fail "the Python binding's trace lacks the typical record: $(cat "$work/python.trace")"
[ "$(cd "$work" && QUARLIN_SIMULATE='0=0x8040' "${python[@]}" -m quarlin)" = "$(QUARLIN_SIMULATE='0=0x8040' watchdog-set --list)" ] ||
  fail "python3 -m quarlin does not list the devices as watchdog-set --list does"
echo "installed: the Python binding sends 7D 00 01 F7 FF to a simulated device, as watchdog-set does, and lists as it does"
(cd "$work" && WATCHDOG_TEST_EMULATED_USB_BUS="$build/bin/emulated_usb_bus" "${python[@]}" -m pytest -p no:cacheprovider -q -rs --basetemp "$work/pytest" "$here/../ansible/test_collection.py") ||
  fail "the Ansible collection's tests fail on the installed binding"
echo "installed: the playbook sets two of three hosts, reports the third, is quiet when run again, and in check mode writes nothing"
