#!/usr/bin/env bash
# units_under_systemd.sh BUILD [WORK]: watchdog-set@.service under a real
# systemd, booted by systemd-nspawn in a Debian 12 minbase with systemd,
# udev and umockdev, into which the build folder BUILD (configured with the
# tests) is installed as "cmake --install" puts it down (the library, its
# udev rule and helper, watchdog-set with its unit, target, rule and
# settings files), the template enabled inside with systemctl. Three
# emulated devices of a umockdev bed inside the container, each announced
# to PID 1 as udevd would after "udevadm test" applied the installed rules
# to it (udev_broadcast): one configured by port path, one by serial number
# over a file for its port path, one by the host's default alone, with a
# serial number that cannot be a file name. Then:
# - the record directory is what the package's tmpfiles.d file makes
#   (systemd-tmpfiles --create quarlin.conf): 1777, root's;
# - before the template is enabled, the first device's appearance starts its
#   target alone; enabled, the device announced again (as "udevadm trigger
#   --action=add" does) runs its instance;
# - each device's target starts its own instance once, which writes exactly
#   the record of its merged settings to its own device and succeeds (no
#   "ambiguous" index), and the journal shows each run under its instance;
#   each run keeps its record; the first, on a host without node_exporter's
#   folder, succeeds all the same; once the folder is there, the metrics
#   file (mode 0644) shows each device there and configured, with its
#   timeout, output mask and the time of its write;
# - the device with a port path's file goes and comes back: its target stops
#   and starts again, its instance runs once more, the others do not; while
#   it is gone, the metrics show it gone (present 0) with its last record;
# - with the timeout taken out of the host's default, the third device
#   replugged: its run writes nothing and ends with 3, "nothing configured",
#   which the unit counts as a success and does not try again; its new
#   appearance shows in the metrics as there and not configured;
# - restarted while its device refuses the write, a's run fails, its stop
#   counts the failure in the metrics, and the retry 5 s later succeeds.
# - systemctl restart 'watchdog-set@*.service' (README.md's way to apply
#   changed settings) runs each device's instance once more.
# A test-only drop-in gives the instances umockdev's preload, and AF_UNIX
# for its socket. WORK (default: a new temporary folder, removed at the end)
# keeps the bootstrapped machine for the next run. Needs root, systemd-nspawn
# and debootstrap; exits 77 (skipped) without them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "units-under-systemd: FAIL: $*" >&2; exit 1; }
say() { echo "units-under-systemd: $*"; }
skip() { echo "units-under-systemd: SKIPPED: $*"; exit 77; }
# shellcheck source=debian_base.sh
. "$here/debian_base.sh"

[ $# -ge 1 ] || { echo "usage: units_under_systemd.sh BUILD [WORK]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || skip "needs root (systemd-nspawn, debootstrap)"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (the package systemd-container)"
build=$(realpath "$1")
for file in bin/watchdog-set bin/emulated_usb_bus bin/udev_broadcast CMakeCache.txt; do
  [ -e "$build/$file" ] || fail "$build/$file is missing: build the folder with the tests first"
done
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
vendor_file=$(cached QUARLIN_VENDOR_FILE)
defaults=$(cached WATCHDOG_SET_DEFAULTS_FILE)
settings=$(cached WATCHDOG_SET_SETTINGS_DIR)
records=$(cached QUARLIN_RECORD_DIR)
metrics=$(cached WATCHDOG_SET_METRICS_FILE)

own_work=
if [ -n "${2:-}" ]; then
  work=$(realpath "$2")
  mkdir -p "$work"
else
  work=$(mktemp -d /var/tmp/units-under-systemd.XXXXXX)
  own_work=yes
fi
[ -e "$work/base/.complete" ] || command -v debootstrap >/dev/null || skip "debootstrap is not installed"

machine=watchdog-units-$$
root=$work/root
nspawn=
leader=
# nspawn runs in cgroups of its own, under which it makes "payload" and
# "supervisor": they go with it. A host that mixes cgroup v1 and v2 has the
# hierarchies systemd uses under unified/ and systemd/, one of v2 alone at
# the top.
cgroups=()
for hierarchy in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd /sys/fs/cgroup; do
  [ -e "$hierarchy/cgroup.procs" ] && cgroups+=("$hierarchy/$machine")
done
nspawn_run_existed=$([ -e /run/systemd/nspawn ] && echo yes || true)
cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    [ -n "$leader" ] && nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  local cgroup
  for cgroup in "${cgroups[@]}"; do
    [ -d "$cgroup" ] && find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
  # nspawn's runtime folder: this machine's part, and the folder itself when
  # it came with this run and no other machine uses it.
  rm -rf /run/systemd/nspawn/propagate/"$machine"
  [ -n "$nspawn_run_existed" ] ||
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn 2>/dev/null || true
  rm -rf --one-file-system "$root"
  if [ -n "$own_work" ]; then rm -rf --one-file-system "$work" || echo "units-under-systemd: could not remove all of $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$SECONDS
test_started=$(date +%s)
debian_base "$work/base" systemd,systemd-sysv,udev,dbus,libusb-1.0-0,umockdev "$work/debootstrap.log"

# --- The machine: the build installed, the emulated vendor in the vendor
# file, settings for the devices below.
rm -rf --one-file-system "$root"
cp -a "$work/base" "$root"
rm "$root/.complete"
# Of mode 0700, the root keeps dbus's user out, and the boot hangs.
chmod 755 "$root"
# The container's udevd must not replay the host's devices, which its
# writable /sys would let it act on.
ln -sf /dev/null "$root/etc/systemd/system/systemd-udev-trigger.service"
: >"$work/install.log"
for component in runtime common watchdog-set; do
  DESTDIR=$root cmake --install "$build" --component "$component" >>"$work/install.log" 2>&1 ||
    { tail -n 20 "$work/install.log" >&2; fail "cmake --install --component $component failed"; }
done
helpers=/usr/local/libexec/watchdog-units-test
mkdir -p "$root$helpers"
cp "$build/bin/emulated_usb_bus" "$build/bin/udev_broadcast" "$root$helpers/"
echo 0x1234 >"$root$vendor_file"

# The records each device must get: timeout in tenths (2 bytes, low first),
# the output mask (bit 0 port A, bit 1 port B), the levels of A and B.
# Device a at 1-1: its port's file over the host's default.
# Device b at 1-2, serial SER-B: its serial's file over its port's file.
# Device c at 1-3.2, behind a hub, serial "LOT/7": the host's default.
write_setting() { mkdir -p "$(dirname "$root$1")" && printf '%s\n' "${@:2}" >"$root$1"; }
write_setting "$defaults" '# the host' 'WATCHDOG_SET_TIMEOUT=5' 'WATCHDOG_SET_PORT_B=output=0x55'
write_setting "$settings/by-path/1-1" 'WATCHDOG_SET_TIMEOUT=10' 'WATCHDOG_SET_PORT_A=output=0x0F'
write_setting "$settings/by-path/1-2" 'WATCHDOG_SET_TIMEOUT=30' 'WATCHDOG_SET_PORT_A=output=0x01'
write_setting "$settings/by-serial/SER-B" 'WATCHDOG_SET_TIMEOUT="12.5"' 'WATCHDOG_SET_PORT_B=output=0xF0'
request='40 2E 00 00 00 00 05 00'
declare -A expected=([a]="$request|64 00 03 0F 55" [b]="$request|7D 00 03 01 F0" [c]="$request|32 00 02 FF 55")
declare -A path=([a]=1-1 [b]=1-2 [c]=1-3.2) serial=([a]="" [b]=SER-B [c]="LOT/7")

# --- Boot.
say "booting $root (systemd-nspawn --boot)"
(
  for cgroup in "${cgroups[@]}"; do mkdir "$cgroup" && echo "$BASHPID" >"$cgroup/cgroup.procs"; done
  SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 SYSTEMD_NSPAWN_API_VFS_WRITABLE=1 exec systemd-nspawn -D "$root" -M "$machine" \
    --boot --register=no --keep-unit --private-network --console=read-only \
    --system-call-filter=bpf --capability=CAP_BPF
) >"$work/nspawn.log" 2>&1 </dev/null &
nspawn=$!
# until CONDITION...: waits up to 30 s for the command to succeed.
until_() {
  local _
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
found_leader() {
  local child
  for child in $(pgrep -P "$nspawn" 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && leader=$child && return 0
  done
  return 1
}
until_ found_leader || { cat "$work/nspawn.log" >&2; fail "the container's systemd did not start"; }
inside() { nsenter -t "$leader" -a "$@"; }
booted() {
  local state
  state=$(timeout 60 nsenter -t "$leader" -a systemctl is-system-running --wait 2>&1) || true
  [ "$state" = running ] ||
    fail "the container's systemd is \"$state\", not running: $(inside systemctl --failed --no-legend 2>&1)"
}
booted
# PID 1 started before udevd, on a /dev that is no devtmpfs, and so left
# device units off; started again, it follows udev's events.
inside systemctl daemon-reexec
booted
say "booted in $((SECONDS - start)) s since the start (the machine bootstrapped or reused)"

# --- The record directory, as the package's tmpfiles.d file makes it (at
# boot, and again on demand): one that every user may keep a record in, and
# none may take another's away from.
inside rmdir "$records" 2>/dev/null || true
inside systemd-tmpfiles --create quarlin.conf || fail "systemd-tmpfiles --create quarlin.conf failed"
made=$(inside stat -c '%a %U %G' "$records" 2>&1) || true
[ "$made" = "1777 root root" ] || fail "systemd-tmpfiles made $records \"$made\", not 1777 root root"
say "systemd-tmpfiles --create quarlin.conf made $records: $made"

# --- The emulated bus, and the test's drop-in that lets the instances use it.
bus=/run/emulated-usb
inside sh -c "mkdir $bus && mkfifo $bus/commands"
inside systemd-run --quiet --unit=emulated-usb-bus --setenv=TMPDIR=$bus \
  umockdev-wrapper "$helpers/emulated_usb_bus" $bus
until_ inside test -s $bus/umockdev-dir || fail "the emulated bus did not come up: $(inside journalctl -u emulated-usb-bus -o cat)"
umockdev_dir=$(inside cat $bus/umockdev-dir)
inside sh -c "mkdir -p /run/systemd/system/watchdog-set@.service.d && cat >/run/systemd/system/watchdog-set@.service.d/50-emulated-usb.conf" <<EOF
# The test's only change: umockdev's preload, and AF_UNIX for its socket.
[Service]
Environment=LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR=$umockdev_dir
RestrictAddressFamilies=AF_UNIX
EOF
inside systemctl daemon-reload

# --- Devices coming and going, as udev would announce them.
seqnum=0
# announce NAME ACTION: ACTION's event for device NAME, with the properties
# that udev's rules, as installed, gave the device when it was added.
announce() {
  local name=$1 action=$2 syspath properties
  seqnum=$((seqnum + 1))
  if [ "$action" = add ]; then
    syspath=$(inside cat "$bus/$name.syspath")
    properties=$(inside env UMOCKDEV_DIR="$umockdev_dir" LD_PRELOAD=libumockdev-preload.so.0 \
      udevadm test --action=add "$syspath" 2>&1) || fail "udevadm test on $syspath failed: $properties"
    # The properties are the last block of lines, after a blank one.
    properties=$(awk '/^$/ { block = ""; next } /^[A-Z_][A-Z0-9_]*=/ { block = block $0 "\n" } END { printf "%s", block }' <<<"$properties")
    grep -qx "SYSTEMD_WANTS=watchdog-set-device@${path[$name]}.target" <<<"$properties" ||
      fail "udev's rules do not make $syspath want watchdog-set-device@${path[$name]}.target: $properties"
    inside sh -c "cat >$bus/$name.properties" <<<"$properties"
  fi
  inside sh -c "sed 's/^ACTION=.*/ACTION=$action/' $bus/$name.properties | { cat; echo SEQNUM=$seqnum; } | $helpers/udev_broadcast" ||
    fail "the $action event of $name could not be sent"
}
plug() {
  inside sh -c "echo 'plug $1 ${path[$1]/-/ } ${serial[$1]}' >$bus/commands"
  until_ inside test -e "$bus/$1.syspath" || fail "the bus did not plug $1 in: $(inside cat $bus/errors 2>&1)"
  announce "$1" add
}
unplug() {
  inside sh -c "echo 'unplug $1' >$bus/commands"
  until_ inside test ! -e "$bus/$1.syspath" || fail "the bus did not unplug $1: $(inside cat $bus/errors 2>&1)"
  announce "$1" remove
}
service() { echo "watchdog-set@${path[$1]}.service"; }
target() { echo "watchdog-set-device@${path[$1]}.target"; }
# runs NAME: how many times device NAME's instance has started.
runs() { inside journalctl -q -u "$(service "$1")" -o cat | grep -c '^Starting ' || true; }
# settled NAME RUNS: the instance ran RUNS times, each to its end, and
# systemd has no job left; then no run that an event caused is still to come.
settled() {
  [ "$(runs "$1")" -ge "$2" ] && [ "$(inside systemctl show -p ActiveState --value "$(service "$1")")" != activating ] &&
    [ -z "$(inside systemctl list-jobs --no-legend)" ]
}
wait_for_run() {
  until_ settled "$1" "$2" ||
    fail "$(service "$1") did not run $2 time(s): $(inside journalctl -q -u "$(service "$1")" -o cat | tail -n 20)"
}
# check NAME RUNS: RUNS runs of NAME's instance, each a success that wrote
# NAME's own record to NAME alone, as its journal shows.
check() {
  local name=$1 count=$2 unit journal transfers want result
  unit=$(service "$name")
  journal=$(inside journalctl -q -u "$unit" -o cat)
  [ "$(runs "$name")" = "$count" ] || fail "$unit started $(runs "$name") times, not $count:
$journal"
  result=$(inside systemctl show -p Result --value "$unit")
  [ "$result" = success ] || fail "$unit ended with \"$result\":
$journal"
  ! grep -qi 'ambiguous' <<<"$journal" || fail "$unit found its device ambiguous:
$journal"
  # The journal keeps each run's own words, whenever it has taken them in.
  until_ eval '[ "$(inside journalctl -q -u "$unit" -o cat | grep -c "^Watchdog config set!$")" = "$count" ]' ||
    fail "the journal of $unit does not show $count successful set(s):
$(inside journalctl -q -u "$unit" -o cat)"
  want=$(for _ in $(seq "$count"); do echo "${expected[$name]}"; done)
  transfers=$(inside cat "$bus/$name.transfers")
  [ "$transfers" = "$want" ] || fail "device $name at ${path[$name]} received
$transfers
instead of
$want"
}

# The metrics file as node_exporter's textfile collector would read it.
metrics_file=$root$metrics
# metric SERIES NAME: the values of watchdog_set_device_SERIES for device
# NAME (by its path label), one a line; nothing when there is none.
metric() {
  [ -f "$metrics_file" ] || return 0
  awk -v series="watchdog_set_device_$1{" -v label="path=\"${path[$2]}\"" \
    'index($0, series) == 1 && index($0, label) { print $NF }' "$metrics_file"
}
# metrics_are NAME SERIES=VALUE...: the metrics file shows each once, of that
# value as a number ("10" is "10.0"), an empty VALUE for a series the file
# must not have for NAME.
metrics_are() {
  local name=$1 want got
  shift
  for want in "$@"; do
    got=$(metric "${want%%=*}" "$name")
    if [ -z "${want#*=}" ]; then
      [ -z "$got" ] || return 1
    else
      awk -v got="$got" -v want="${want#*=}" 'BEGIN { exit !(got != "" && got !~ /\n/ && got + 0 == want + 0) }' || return 1
    fi
  done
}
# metrics_show NAME SERIES=VALUE...: waits until they are, and says so.
metrics_show() {
  until_ metrics_are "$@" || fail "the metrics do not show device $1 (${path[$1]}) with ${*:2}:
$(cat "$metrics_file" 2>&1)"
  say "metrics of $1 (${path[$1]}): ${*:2}"
}
# configured NAME TIMEOUT MASK: the metrics of device NAME after a good run
# in this appearance: there, configured with what its record says, and
# written since the test started.
configured() {
  local written
  metrics_show "$1" present=1 configured=1 timeout_seconds="$2" output_mask="$3" write_failures_total=0
  written=$(metric last_write_timestamp_seconds "$1")
  awk -v t="$written" -v from="$test_started" -v to="$(date +%s)" 'BEGIN { exit !(t != "" && t >= from && t <= to + 1) }' ||
    fail "the metrics say device $1 was last written at \"$written\", not between $test_started and now"
  [ "$(stat -c %a "$metrics_file")" = 644 ] ||
    fail "the metrics file is of mode $(stat -c %a "$metrics_file"), which node_exporter's user may not read"
}
# recorded NAME: each run of NAME's instance kept its record (watchdog-set
# says so on standard error when it could not), in files that other users
# may read, whatever the unit's umask.
recorded() {
  local journal unreadable
  journal=$(inside journalctl -q -u "$(service "$1")" -o cat)
  ! grep -q 'the write is not recorded' <<<"$journal" || fail "a run of $(service "$1") kept no record:
$journal"
  [ -n "$(inside find "$records" -type f)" ] || fail "$records holds no record after $(service "$1") ran"
  unreadable=$(inside find "$records" -type f ! -perm -0444)
  [ -z "$unreadable" ] || fail "the unit's records are not for others to read: $(inside ls -l "$records")"
}

# As installed, the template is not enabled: a device's appearance pulls in
# its target, and nothing else.
plug a
until_ eval '[ "$(inside systemctl show -p ActiveState --value "$(target a)")" = active ] && settled a 0' ||
  fail "disabled, device a's appearance did not bring up $(target a) alone"
[ "$(runs a)" = 0 ] || fail "disabled, $(service a) ran: $(inside journalctl -q -u "$(service a)" -o cat)"
say "disabled, device a's appearance started $(target a) and nothing else"
inside systemctl enable watchdog-set@.service 2>&1 | sed 's/^/    /'
# A device that was there before: "udevadm trigger --action=add" announces
# it again, and its instance runs; the others run as they appear.
announce a add
wait_for_run a 1
# A host without node_exporter: no metrics directory, and the run is a
# success all the same, not tried again.
[ "$(inside systemctl show -p NRestarts --value "$(service a)")" = 0 ] && [ ! -e "$metrics_file" ] ||
  fail "without a metrics directory, $(service a) restarted or wrote $metrics: $(inside journalctl -q -u "$(service a)" -o cat)"
mkdir -p "$(dirname "$metrics_file")"
for name in b c; do
  plug "$name"
  wait_for_run "$name" 1
done
for name in a b c; do
  say "$(target "$name") started $(service "$name"):"
  inside journalctl -q -u "$(service "$name")" -o cat | sed 's/^/    /'
  check "$name" 1
  recorded "$name"
done
say "each device's instance ran once, and wrote its own record to its own device alone"
# a's record, kept when there was no metrics directory, counts in b's and
# c's metrics.
configured a 10 3
configured b 12.5 3
configured c 5 2

# replug NAME: the device goes, its target with it, and it comes back.
# Its instance stops with the target, and its stop writes the metrics: the
# device gone, its record of the appearance that left still there.
replug() {
  local name=$1
  unplug "$name"
  until_ eval '[ "$(inside systemctl show -p ActiveState --value "$(target "$name")")" = inactive ] &&
    [ "$(inside systemctl show -p ActiveState --value "$(service "$name")")" = inactive ]' ||
    fail "$(target "$name") and $(service "$name") are $(inside systemctl show -p ActiveState --value "$(target "$name")" "$(service "$name")" | xargs) after the device went"
  metrics_show "$name" present=0 configured=1
  plug "$name"
}
replug b
wait_for_run b 2
check b 2
check a 1
check c 1
recorded b
configured b 12.5 3
configured a 10 3
say "replugged, b ran again, a and c did not"

# A failed run, as a restart (the way to apply changed settings) meets a
# device that refuses the write: its stop writes the metrics with the
# failure counted, the metrics' own lines fail nothing, and the retry 5 s
# later, the device taking the write again, configures it.
answer() {
  inside sh -c "echo 'answer $1 $2' >$bus/commands"
  until_ inside grep -qx "$2" "$bus/$1.answer" || fail "the bus did not make $1 $2: $(inside cat $bus/errors 2>&1)"
}
answer a stall
inside systemctl restart --no-block "$(service a)"
until_ eval '[ "$(inside systemctl show -p SubState --value "$(service a)")" = auto-restart ]' ||
  fail "refused, $(service a) is $(inside systemctl show -p SubState --value "$(service a)"), not waiting to try again:
$(inside journalctl -q -u "$(service a)" -o cat | tail -n 10)"
metrics_are a present=1 configured=1 timeout_seconds=10 output_mask=3 write_failures_total=1 ||
  fail "after a's failed run the metrics do not count the failure: $(cat "$metrics_file")"
say "a's refused run ended in auto-restart, its stop counted the failure in the metrics"
answer a accept
until_ eval '[ "$(inside systemctl show -p ActiveState -p Result "$(service a)" | sort | xargs)" = "ActiveState=active Result=success" ]' ||
  fail "$(service a) did not succeed on its retry: $(inside journalctl -q -u "$(service a)" -o cat | tail -n 10)"
refusals=$(inside journalctl -q -u "$(service a)" -o cat | grep -c '^Error ' || true)
metrics_show a present=1 configured=1 timeout_seconds=10 output_mask=3 write_failures_total="$refusals"

# Nothing configured for a device: its run ends with 3, a success that is not
# tried again (a retry would wait in "auto-restart").
sed -i '/^WATCHDOG_SET_TIMEOUT=/d' "$root$defaults"
replug c
wait_for_run c 2
unit=$(service c)
state=$(inside systemctl show -p Result -p ExecMainStatus -p SubState -p NRestarts "$unit" | sort | xargs)
[ "$state" = "ExecMainStatus=3 NRestarts=0 Result=success SubState=exited" ] ||
  fail "unconfigured, $unit ends as $state, not a success with status 3 that is not tried again:
$(inside journalctl -q -u "$unit" -o cat)"
until_ eval 'inside journalctl -q -u "$unit" -o cat | grep -q "nothing configured for this device"' ||
  fail "the journal of $unit does not say that nothing is configured: $(inside journalctl -q -u "$unit" -o cat)"
[ "$(inside cat "$bus/c.transfers")" = "${expected[c]}" ] || fail "unconfigured, device c received: $(inside cat "$bus/c.transfers")"
# Its new appearance was given nothing: there, and not configured.
metrics_show c present=1 configured=0 timeout_seconds= output_mask= last_write_timestamp_seconds= write_failures_total=0
say "with no timeout set, c's run wrote nothing, succeeded with status 3, and was not tried again:"
inside journalctl -q -u "$unit" -o cat | tail -n 5 | sed 's/^/    /'

# Changed settings reach the devices plugged in, as README.md says, each
# instance once more: active until its device goes, each is still loaded.
declare -A before
for name in a b c; do before[$name]=$(runs "$name"); done
inside systemctl restart 'watchdog-set@*.service' || fail "systemctl restart 'watchdog-set@*.service' failed"
for name in a b c; do
  wait_for_run "$name" $((before[$name] + 1))
  [ "$(runs "$name")" = $((before[$name] + 1)) ] || fail "restarted, $(service "$name") ran $(runs "$name") times, not $((before[$name] + 1))"
done
say "systemctl restart 'watchdog-set@*.service' ran each device's instance once more"
say "passed in $((SECONDS - start)) s"
