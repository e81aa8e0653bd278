#!/usr/bin/env bash
# check_unit.sh ROOT UNITDIR RULESDIR DEFAULTS SETTINGS RECORDS METRICS [PROGRAM]:
# watchdog-set's unit template as installed under ROOT (a staged install or
# an unpacked package), UNITDIR and RULESDIR being where systemd and udev
# read them, DEFAULTS the host's settings file and SETTINGS the directory of
# the devices' own, RECORDS the device library's record directory and
# METRICS the metrics file the unit writes:
# - systemd-analyze verify says nothing about an instance of the unit and of
#   the device target, and systemd-analyze security --offline=yes rates the
#   unit 0.9 or better, as exposed as it was made;
# - enabling the template (systemctl --root) hooks it into the device
#   target's template alone, and disabling takes it out again: systemd's own
#   start of a device's target instance (in systemd-analyze's test run)
#   starts the unit's instance of the same name, and only when enabled;
# - the udev rule, sorted after the library's, pulls that target in for
#   every compatible device, on every event but removal;
# - each run starts afresh on the device of its instance's port path, with
#   the settings files; "nothing configured" (3) is a success that is not
#   tried again, nor is bad usage (2); the host's file and the example set
#   nothing until edited, and show every variable; with PROGRAM, the
#   instance's command line, run on a simulated device at its port path
#   with settings under WATCHDOG_SET_SETTINGS_ROOT, gives the record of its
#   port's file over the host's default, and 3 with no timeout set;
# - the instance stays active until its device's target stops, writes the
#   metrics after each run and each stop without a failure of that write
#   failing the run, and may write those two directories alone (each
#   optional), and leaves the boot ID visible, which names a record's
#   appearance;
set -uo pipefail
root=$(realpath "$1")
unitdir=$2
rulesdir=$3
defaults=$root$4
example=$root$5/example
records=$6
metrics=$7
program=${8:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unit=$root$unitdir/watchdog-set@.service
target=$root$unitdir/watchdog-set-device@.target
rule=$root$rulesdir/71-watchdog-set.rules
for f in "$unit" "$target" "$rule" "$defaults" "$example"; do
    [ -f "$f" ] || { echo "FAIL: $f is not installed"; exit 1; }
done
# value FILE KEY: the values of KEY= in FILE, one a line.
value() { sed -n "s/^$2=//p" "$1"; }

# systemd-analyze and systemctl under a root of their own: the installed
# files over the system's units (sysinit.target and the like, which every
# service needs).
sys=$work/root
mkdir -p "$sys$unitdir"
[ -d "$unitdir" ] && cp -a "$unitdir/." "$sys$unitdir/"
cp -a "$root/." "$sys/"
for f in watchdog-set@1-1.service watchdog-set-device@1-1.target; do
    # The man pages are not under this root: they are checked once installed.
    out=$(systemd-analyze verify --root="$sys" --man=no "$unitdir/$f" 2>&1) && [ -z "$out" ] ||
        fail "systemd-analyze verify $f: ${out:-fails}"
done
# The exposure (0.0 to 10.0, lower is better) of an instance: at most the
# 0.9 it had when the unit was made, so that a change cannot open it up.
security=$(systemd-analyze security --offline=yes --root="$sys" "$unitdir/watchdog-set@1-1.service" 2>&1)
overall=$(sed -n 's/^→ Overall exposure level for watchdog-set@1-1.service: //p' <<<"$security")
exposure=${overall%% *}
if [[ "$exposure" =~ ^[0-9]+\.[0-9]$ ]] && [ "${exposure/./}" -le 9 ]; then
    echo "systemd-analyze security: $overall"
else
    fail "systemd-analyze security rates the unit \"${overall:-(no rating)}\", more exposed than 0.9:
$security"
fi

# Enabled, the template is wanted by the device target's template, nothing
# else: systemd 252 gives each target instance the service instance of its
# own name (a template's DefaultInstance= would enable one instance instead).
wants() { (cd "$sys/etc/systemd/system" 2>/dev/null && find . -name 'watchdog-set@*' | sort | xargs); }
# This package's units that starting the target of device DEVICE starts, as
# systemd's transaction for it installs their start jobs (the service's
# default dependencies, sysinit.target and the like, come along).
started_with_device() {
    SYSTEMD_LOG_LEVEL=debug systemd-analyze verify --root="$sys" --man=no "$unitdir/watchdog-set-device@$1.target" 2>&1 |
        sed -n 's|.*Installed new job \(watchdog-set[^ ]*\)/start as .*|\1|p' | sort | xargs
}
[ -z "$(value "$unit" DefaultInstance)" ] || fail "$unit has a DefaultInstance=: enabling it would enable that one device"
systemctl --root="$sys" enable watchdog-set@.service >/dev/null 2>&1 || fail "systemctl enable watchdog-set@.service fails"
[ "$(wants)" = "./watchdog-set-device@.target.wants/watchdog-set@.service" ] ||
    fail "enabled, the unit is hooked into \"$(wants)\", not watchdog-set-device@.target alone"
# Two devices, one behind a hub: each target starts its own instance.
for device in 1-1 2-3.4; do
    started=$(started_with_device "$device")
    [ "$started" = "watchdog-set-device@$device.target watchdog-set@$device.service" ] ||
        fail "enabled, device $device's target starts \"$started\", not itself and watchdog-set@$device.service"
done
systemctl --root="$sys" disable watchdog-set@.service >/dev/null 2>&1 || fail "systemctl disable watchdog-set@.service fails"
[ -z "$(wants)" ] || fail "disabled, the unit is still hooked into $(wants)"
started=$(started_with_device 1-1)
[ "$started" = "watchdog-set-device@1-1.target" ] || fail "disabled, a device's target starts \"$started\", not itself alone"
# Its name shows the port path: %I would turn 1-1 into 1/1.
grep -q '^Description=.*%i$' "$target" || fail "$target's Description= does not end with the port path (%i)"
grep -q '^StopWhenUnneeded=yes$' "$target" ||
    fail "$target stays up when its device goes, so the device's return would start nothing"

# The rule: after the library's, which marks the devices, on every event
# but removal (a device loses its systemd unit on an event without the tag).
library_rule=$(find "$root$rulesdir" -name '*-quarlin.rules' -printf '%f\n' 2>/dev/null | head -n 1)
library_rule=${library_rule:-70-quarlin.rules}
[[ "$library_rule" < 71-watchdog-set.rules ]] || fail "71-watchdog-set.rules sorts before $library_rule"
rules=$(grep -v '^#' "$rule" | grep -v '^$')
[ "$(wc -l <<<"$rules")" = 1 ] || fail "$rule: expected one rule, found: $rules"
for part in 'ACTION!="remove"' 'SUBSYSTEM=="usb"' 'ENV{DEVTYPE}=="usb_device"' 'ENV{QUARLIN_DEVICE}=="1"' \
    'TAG+="systemd"' 'ENV{SYSTEMD_WANTS}+="watchdog-set-device@%k.target"'; do
    grep -qF -- "$part" <<<"$rules" || fail "$rule: no $part"
done

# A one-shot that stays active while its device is there: the device's
# target takes it down as the device goes, so that its return runs it again.
[ "$(value "$unit" Type)" = oneshot ] || fail "$unit is not Type=oneshot"
[ "$(value "$unit" RemainAfterExit)" = yes ] || fail "$unit does not stay active after a run, so it cannot say when its device goes"
[ "$(value "$unit" PartOf)" = "watchdog-set-device@%i.target" ] ||
    fail "$unit is not PartOf=watchdog-set-device@%i.target: active after a run, it would not stop with its device, and the device's return would run nothing"
command=$(value "$unit" ExecStart)
[ "${command#* }" = "--device path:%i --from-settings" ] ||
    fail "ExecStart= is \"$command\", not watchdog-set --device path:%i --from-settings"
[ "$(basename "${command%% *}")" = watchdog-set ] && [ -x "$root${command%% *}" ] ||
    fail "ExecStart= runs ${command%% *}, which is not the installed watchdog-set under $root"
[ -z "$(value "$unit" EnvironmentFile)$(value "$unit" ExecCondition)" ] ||
    fail "$unit reads settings through systemd: watchdog-set reads them itself, strictly"
# The metrics after every run and as the device goes, each on a line that
# cannot fail the run ("-"), under the metrics directory's lock; writable
# are the record directory and the metrics', each optional ("-": the write
# happens whatever the records do, and a host may have no node_exporter).
metrics_line="-/usr/bin/flock --wait 10 $(dirname "$metrics") ${command%% *} --metrics $metrics"
for key in ExecStartPost ExecStopPost; do
    [ "$(value "$unit" "$key")" = "$metrics_line" ] ||
        fail "$unit: $key= is \"$(value "$unit" "$key")\", not $metrics_line"
done
# The records name an appearance by the boot ID, in /proc/sys, which
# ProcSubset=pid hides: every record would be lost.
[ "$(value "$unit" ProcSubset)" != pid ] || fail "$unit: ProcSubset=pid hides the boot ID, and no write would be recorded"
read -r -a writable <<<"$(value "$unit" ReadWritePaths)"
[ "$(printf '%s\n' "${writable[@]}" | sort | xargs)" = "$(printf '%s\n' "-$records" "-$(dirname "$metrics")" | sort | xargs)" ] ||
    fail "$unit: ReadWritePaths= is \"${writable[*]}\", not -$records and -$(dirname "$metrics")"
# Nothing configured (3) ends the run well and is not tried again; neither is
# bad usage or a bad settings file (2); a failed write is.
[ "$(value "$unit" SuccessExitStatus)" = 3 ] || fail "$unit: SuccessExitStatus= is not 3 (nothing configured)"
read -r -a prevented <<<"$(value "$unit" RestartPreventExitStatus)"
[ "$(printf '%s\n' "${prevented[@]}" | sort | xargs)" = "2 3" ] ||
    fail "$unit: RestartPreventExitStatus= is \"${prevented[*]}\", not 2 and 3"
[ "$(value "$unit" Restart)" = on-failure ] || fail "$unit does not try a failed run again"

# The host's file and the example: installed, nothing set, every variable shown.
for file in "$defaults" "$example"; do
    if grep -v '^#' "$file" | grep -q .; then fail "$file sets something: $(grep -v '^#' "$file" | grep .)"; fi
    for v in WATCHDOG_SET_TIMEOUT WATCHDOG_SET_PORT_A WATCHDOG_SET_PORT_B; do
        grep -q "^#$v=" "$file" || fail "$file does not show $v"
    done
done

# The instance of device 1-1 as systemd runs it, on a simulated device
# there, with settings of the test's own; a dry run.
if [ -n "$program" ]; then
    read -r -a words <<<"${command//%i/1-1}"
    settings_root=$work/settings
    mkdir -p "$(dirname "$settings_root$4")" "$settings_root$5/by-path"
    echo 'WATCHDOG_SET_PORT_B=input' >"$settings_root$4"
    run() { QUARLIN_SIMULATE='0=0x8040,path=1-1; 1=0x8040,path=1-2' WATCHDOG_SET_SETTINGS_ROOT=$settings_root \
        "$program" "${words[@]:1}" --dry-run 2>&1; }
    out=$(run)
    rc=$?
    [ $rc = 3 ] || fail "with no timeout set, watchdog-set ${words[*]:1} exits with $rc, not 3 (nothing configured): $out"
    printf '%s\n' WATCHDOG_SET_TIMEOUT=12.5 WATCHDOG_SET_PORT_A=output=0xF7 >"$settings_root$5/by-path/1-1"
    out=$(run) || fail "configured, watchdog-set ${words[*]:1} fails: $out"
    grep -qx 'record: 7D 00 01 F7 FF' <<<"$out" || fail "watchdog-set ${words[*]:1} --dry-run printed: $out"
fi

[ $failed -eq 0 ] && echo "unit: verified, rated $overall; a device's target starts its own instance when enabled, and only then"
exit $failed
