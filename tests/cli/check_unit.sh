#!/usr/bin/env bash
# check_unit.sh ROOT UNITDIR RULESDIR [PROGRAM]: watchdog-set's service as
# installed under ROOT (a staged install or an unpacked package), UNITDIR and
# RULESDIR being where systemd and udev read them:
# - systemd-analyze verify says nothing about the unit and the device target,
#   and systemd-analyze security --offline=yes rates the unit OK or better;
# - enabling it (systemctl --root) hooks it into the device target alone, and
#   disabling takes it out again: systemd's own start of a device's target
#   instance (in systemd-analyze's test run) starts the unit only when
#   enabled;
# - the udev rule, sorted after the library's, pulls that target in for
#   every compatible device, on every event but removal;
# - each run starts afresh, the configuration file sets nothing until edited
#   and names every variable the command line uses, the command line is one
#   the program takes (with PROGRAM, a dry run on a simulated device), and
#   without a timeout the run is skipped with a message.
set -uo pipefail
root=$(realpath "$1")
unitdir=$2
rulesdir=$3
program=${4:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unit=$root$unitdir/watchdog-set.service
target=$root$unitdir/watchdog-set-device@.target
rule=$root$rulesdir/71-watchdog-set.rules
for f in "$unit" "$target" "$rule"; do
    [ -f "$f" ] || { echo "FAIL: $f is not installed"; exit 1; }
done
# value FILE KEY: the values of KEY= in FILE, one a line.
value() { sed -n "s/^$2=//p" "$1"; }

# systemd-analyze and systemctl under a root of their own: the installed
# files over the system's units (sysinit.target and the like, which every
# service needs), and the shell the unit runs.
sys=$work/root
mkdir -p "$sys$unitdir" "$sys/bin"
[ -d "$unitdir" ] && cp -a "$unitdir/." "$sys$unitdir/"
cp -a "$root/." "$sys/"
cp "$(readlink -f /bin/sh)" "$sys/bin/sh"
for f in watchdog-set.service watchdog-set-device@1-1.target; do
    # The man pages are not under this root: they are checked once installed.
    out=$(systemd-analyze verify --root="$sys" --man=no "$unitdir/$f" 2>&1) && [ -z "$out" ] ||
        fail "systemd-analyze verify $f: ${out:-fails}"
done
security=$(systemd-analyze security --offline=yes --root="$sys" "$unitdir/watchdog-set.service" 2>&1)
overall=$(sed -n 's/^→ Overall exposure level for watchdog-set.service: //p' <<<"$security")
case "$overall" in
[0-9]*" PERFECT"* | [0-9]*" SAFE"* | [0-9]*" OK"*) echo "systemd-analyze security: $overall" ;;
*) fail "systemd-analyze security rates the unit \"${overall:-(no rating)}\", worse than OK:
$security" ;;
esac

# Enabled, the unit is wanted by each device's target, nothing else.
wants() { (cd "$sys/etc/systemd/system" 2>/dev/null && find . -name watchdog-set.service | sort | xargs); }
# This package's units that starting the target of device 1-1 starts, as
# systemd's transaction for it installs their start jobs (the service's
# default dependencies, sysinit.target and the like, come along).
started_with_device() {
    SYSTEMD_LOG_LEVEL=debug systemd-analyze verify --root="$sys" --man=no "$unitdir/watchdog-set-device@1-1.target" 2>&1 |
        sed -n 's|.*Installed new job \(watchdog-set[^ ]*\)/start as .*|\1|p' | sort | xargs
}
systemctl --root="$sys" enable watchdog-set.service >/dev/null 2>&1 || fail "systemctl enable watchdog-set.service fails"
[ "$(wants)" = "./watchdog-set-device@.target.wants/watchdog-set.service" ] ||
    fail "enabled, the unit is hooked into \"$(wants)\", not watchdog-set-device@.target alone"
started=$(started_with_device)
[ "$started" = "watchdog-set-device@1-1.target watchdog-set.service" ] ||
    fail "enabled, a device's target starts \"$started\", not the target and watchdog-set.service"
systemctl --root="$sys" disable watchdog-set.service >/dev/null 2>&1 || fail "systemctl disable watchdog-set.service fails"
[ -z "$(wants)" ] || fail "disabled, the unit is still hooked into $(wants)"
started=$(started_with_device)
[ "$started" = "watchdog-set-device@1-1.target" ] || fail "disabled, a device's target starts \"$started\", not itself alone"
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

# Every start runs it again: a one-shot that does not stay active.
[ "$(value "$unit" Type)" = oneshot ] || fail "$unit is not Type=oneshot"
[ "$(value "$unit" RemainAfterExit)" != yes ] || fail "$unit stays active after a run, so a device's return runs nothing"

# The configuration file: installed, nothing set, every variable there.
environment_file=$(value "$unit" EnvironmentFile)
defaults=$root${environment_file#-}
[ "${environment_file:0:1}" = - ] || fail "EnvironmentFile=$environment_file: a missing file must not fail the unit"
[ -f "$defaults" ] || fail "$defaults (EnvironmentFile=) is not installed"
if grep -v '^#' "$defaults" | grep -q .; then fail "$defaults sets something: $(grep -v '^#' "$defaults" | grep .)"; fi
command=$(value "$unit" ExecStart)
mapfile -t variables < <(grep -o '\${[A-Z_]*}' <<<"$command" | tr -d '${}')
[ ${#variables[@]} -ge 4 ] || fail "ExecStart= uses only ${#variables[@]} variables: $command"
for v in "${variables[@]}"; do
    grep -q "^#$v=" "$defaults" || fail "$defaults does not show $v, which ExecStart= uses"
done
[ -x "$root${command%% *}" ] || fail "ExecStart= runs ${command%% *}, which is not installed under $root"

# A configured run: the unit's defaults, a timeout, port A an output. The
# command line as systemd expands "${X}": each variable one argument.
declare -A env
for assignment in $(value "$unit" Environment); do env[${assignment%%=*}]=${assignment#*=}; done
env[WATCHDOG_SET_TIMEOUT]=12.5
env[WATCHDOG_SET_PORT_A]=output=0xF7
read -r -a words <<<"$command"
args=()
for word in "${words[@]:1}"; do
    if [[ "$word" =~ ^\$\{([A-Z_]+)\}$ ]]; then args+=("${env[${BASH_REMATCH[1]}]-}"); else args+=("$word"); fi
done
if [ -n "$program" ]; then
    out=$(QUARLIN_SIMULATE='0=0x8040' "$program" "${args[@]}" --dry-run 2>&1) ||
        fail "the unit's command line, watchdog-set ${args[*]}, fails: $out"
    grep -qx 'record: 7D 00 01 F7 FF' <<<"$out" || fail "watchdog-set ${args[*]} --dry-run printed: $out"
fi

# Without a timeout the condition skips the run (1 to 254) and says why; with
# one, it lets it run. systemd turns "$$" into "$".
condition=$(value "$unit" ExecCondition)
script=$(sed -n "s|^/bin/sh -c '\(.*\)'\$|\1|p" <<<"$condition" | sed 's/\$\$/$/g')
[ -n "$script" ] || fail "ExecCondition= is not a /bin/sh -c script: $condition"
out=$(env -i sh -c "$script" 2>&1)
rc=$?
[ $rc -ge 1 ] && [ $rc -le 254 ] || fail "unconfigured, the condition exits with $rc, which does not skip the run"
grep -qF "WATCHDOG_SET_TIMEOUT is not set in ${environment_file#-}" <<<"$out" ||
    fail "unconfigured, the condition says \"$out\""
env -i WATCHDOG_SET_TIMEOUT=10 sh -c "$script" || fail "configured, the condition skips the run"

[ $failed -eq 0 ] && echo "unit: verified, rated $overall; a device's target starts it when enabled, and only then"
exit $failed
