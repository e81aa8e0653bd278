#!/usr/bin/env bash
# rule_test.sh HELPER RULES INSTALLED_HELPER SHIPPED_VENDORS BUILT_IN_VENDORS
#              SHIPPED_GROUP BUILT_IN_GROUP DRIVER [HOTPLUG]:
# the udev rule as udev itself applies it to emulated USB devices, with the
# vendor IDs BUILT_IN_VENDORS and the group BUILT_IN_GROUP built into the
# helper; with HOTPLUG, watchdog-set's rule too, which must have each device
# of ours pull in its unit's target. In a mount namespace of its own, the
# rule and its helper are laid over the system's udev directory and the
# vendor and group files over /etc, where udev and the helper look for
# them, and "udevadm test" runs on each device of a table under umockdev.
# Last, a user of the group, with no session at any seat, opens a device
# through the library (DRIVER, quarlin_driver: QuarlinCheckAccess) once the
# rule's group and mode are on its node, and a user outside the group
# cannot.
# Needs root (for the namespace and the test's users), overlayfs and
# umockdev-run; exits 77 (skipped) without them.
set -euo pipefail
vendor_file=/etc/quarlin/usb-vendors
group_file=/etc/quarlin/usb-group
node=/dev/bus/usb/001/005
# The test's group and users, made in the namespace's /etc alone.
ops=quarlin_test_ops member=quarlin_test_member other=quarlin_test_other

# The group and mode udev gives the node, from "udevadm test"'s log: the
# last assignment of each counts. A group it cannot resolve is not applied.
decided() {  # decided LOG: prints "GROUP MODE"
  local group mode
  group=$(sed -n 's/^[^ ]*: [^ ]* GROUP \([^ (]*\)(.*$/\1/p' <<<"$1" | tail -n 1)
  mode=$(sed -n 's/^[^ ]*: [^ ]* MODE \(0[0-7]*\)$/\1/p' <<<"$1" | tail -n 1)
  echo "${group:-root} ${mode:-none}"
}

# Under umockdev: "udevadm test" on the device, then its decision put on
# the emulated node, as udevd would (udevadm test leaves an emulated node
# alone: it finds no real one with the device's number); then each user
# asks the library whether it may open the device (QuarlinCheckAccess opens
# the node and closes it again).
if [ "${1:-}" = --opens ]; then
  syspath=$2 driver=$3
  log=$(udevadm test --action=add "/sys$syspath" 2>&1)
  read -r group mode < <(decided "$log")
  echo "decided: $group $mode"
  chgrp "$group" "$UMOCKDEV_DIR$node"
  chmod "$mode" "$UMOCKDEV_DIR$node"
  # The test bed's directory and sockets are root's; the users reach the
  # node (and only the node) on its own permissions.
  chmod 1777 "$UMOCKDEV_DIR"
  chmod -R a+rwX "$UMOCKDEV_DIR/ioctl"
  for user in "$member" "$other"; do
    # No login and no seat: the user's groups from /etc/group, as a
    # service or an ssh session gets them.
    out=$(QUARLIN_USB_VENDORS=1234 ASAN_OPTIONS=verify_asan_link_order=0 \
      setpriv --reuid="$user" --regid="$user" --init-groups "$driver" "check-access 0" 2>&1 || true)
    # The preload's uevent socket stays behind, the user's, and the next
    # user's process of the same descriptors would bind the same name.
    rm -f "$UMOCKDEV_DIR"/event*
    case "$out" in
    '0 ""') echo "$user: opens it" ;;
    '5 "'*) echo "$user: may not open it" ;;
    *) echo "$user: unexpected: $(tr '\n' ' ' <<<"$out")" ;;
    esac
  done
  exit 0
fi

# One case in the namespace: the vendor file's and the group file's
# content, then the device's uevent lines; prints what udev makes of it
# (with --opens: what the users could do).
if [ "${1:-}" = --inside ]; then
  shift
  vendors=$1 group=$2 device=$3 driver=${4:-}
  mkdir -p "$(dirname "$vendor_file")" "$(dirname "$group_file")"
  printf '%b' "$vendors" >"$vendor_file"
  printf '%b' "$group" >"$group_file"
  syspath=$(sed -n 's/^P: //p' "$device" | head -n 1)
  if [ -z "$driver" ]; then
    exec umockdev-run -d "$device" -- udevadm test --action=add "/sys$syspath" 2>&1
  fi
  groupadd --system "$ops"
  useradd --system --no-log-init --no-create-home --shell /usr/sbin/nologin --groups "$ops" "$member"
  useradd --system --no-log-init --no-create-home --shell /usr/sbin/nologin "$other"
  exec umockdev-run -d "$device" -- bash "$0" --opens "$syspath" "$driver"
fi

helper=$1 rules=$2 installed=$3 shipped=$4 built_in=${5:-} shipped_group=$6 built_in_group=${7:-} driver=$8
hotplug=${9:-}
udevdir=$(dirname "$installed")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a mount namespace and the test's users"
command -v umockdev-run >/dev/null || skip "umockdev-run is not installed"
command -v udevadm >/dev/null || skip "udevadm is not installed"
command -v setpriv >/dev/null || skip "setpriv is not installed"
command -v useradd >/dev/null || skip "useradd is not installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

layer() {  # layer NAME LOWER: an empty writable layer over LOWER
  mkdir -p "$work/$1/up" "$work/$1/work"
  echo "mount -t overlay overlay -o lowerdir=$2,upperdir=$work/$1/up,workdir=$work/$1/work $2"
}
mkdir -p "$work/udev/up/rules.d"
cp "$helper" "$work/udev/up/$(basename "$installed")"
cp "$rules" ${hotplug:+"$hotplug"} "$work/udev/up/rules.d/"
# udev's database too, which "udevadm test" writes, and /dev, where it
# links a device with a number (/dev/char).
mkdir -p /run/udev 2>/dev/null || true
setup="$(layer etc /etc) && $(layer udev "$udevdir") && $(layer dev /dev) && mount -t tmpfs tmpfs /run/udev"
unshare --mount true 2>/dev/null || skip "unshare --mount is not permitted here"
if ! unshare --mount sh -c "$setup" 2>"$work/mount.err"; then
  skip "cannot lay an overlay over /etc, $udevdir and /dev: $(cat "$work/mount.err")"
fi

device() {  # device FILE DEVTYPE VENDOR PRODUCT
  local path=/devices/pci0000:00/0000:00:14.0/usb1/1-2 vendor=$3 product=$4
  # A node and its number (udev sets a group and mode only for a device
  # that has one), and what libusb reads: the device, configuration and
  # interface descriptors, IDs low byte first.
  local descriptors=1201000200000040${vendor:2:2}${vendor:0:2}${product:2:2}${product:0:2}000100000001
  descriptors+=0902120001010080320904000000FF000000
  local numbered=("N: ${node#/dev/}" "E: DEVNAME=$node" "E: BUSNUM=001" "E: DEVNUM=005" "E: MAJOR=189" "E: MINOR=4"
    "A: dev=189:4" "A: busnum=1" "A: devnum=5" "A: devpath=2" "A: bcdDevice=0100" "A: bDeviceClass=00"
    "A: bConfigurationValue=1" "A: bNumConfigurations=1" "A: bNumInterfaces= 1" "A: speed=480" "A: maxchild=0"
    "H: descriptors=$descriptors")
  if [ "$2" = usb_interface ]; then
    path=$path/1-2:1.0
    numbered=()
  fi
  {
    echo "P: $path"
    [ ${#numbered[@]} -eq 0 ] || printf '%s\n' "${numbered[@]}"
    printf 'E: DEVTYPE=%s\nE: SUBSYSTEM=usb\nA: idVendor=%s\nA: idProduct=%s\n' "$2" "$vendor" "$product"
  } >"$1"
}

# inside VENDORS GROUP DEVICE [DRIVER]: one case in a namespace of its own.
inside() {
  unshare --mount sh -c "$setup && exec \"$0\" --inside \"\$0\" \"\$1\" \"\$2\" \"\$3\"" "$@" || true
}

failed=0
report() {  # report NAME GOT EXPECTED OUTPUT
  if [ "$2" = "$3" ]; then
    echo "ok: $1: $2"
  else
    echo "FAIL: $1: $2, expected $3; udevadm test said:"
    echo "$4" | grep -v '^Reading rules file' | sed 's/^/  /'
    failed=1
  fi
}

# case NAME VENDOR_FILE DEVTYPE VENDOR PRODUCT EXPECTED: EXPECTED is
# "ours" (QUARLIN_DEVICE=1 and the uaccess tag of this event) or "not ours".
case_() {
  local name=$1 content=$2 devtype=$3 vendor=$4 product=$5 expected=$6
  device "$work/$name.umockdev" "$devtype" "$vendor" "$product"
  local out
  out=$(inside "$content" "" "$work/$name.umockdev")
  local got="not ours"
  if ! grep -qx "DEVTYPE=$devtype" <<<"$out"; then
    got="not seen by udev"
  elif grep -qx 'QUARLIN_DEVICE=1' <<<"$out" && grep -q '^CURRENT_TAGS=.*:uaccess:' <<<"$out"; then
    got=ours
  elif grep -qx 'QUARLIN_DEVICE=1' <<<"$out" || grep -q '^CURRENT_TAGS=.*:uaccess:' <<<"$out"; then
    got="half: $(grep -e '^QUARLIN_DEVICE=' -e '^CURRENT_TAGS=' <<<"$out" | tr '\n' ' ')"
  fi
  # As the device appears, ours pulls in the target that starts the unit.
  if [ -n "$hotplug" ]; then
    local wants=no
    grep -qx 'SYSTEMD_WANTS=watchdog-set-device@1-2.target' <<<"$out" && grep -q '^CURRENT_TAGS=.*:systemd:' <<<"$out" &&
      wants=yes
    if [ "$got" = ours ] && [ $wants = no ]; then
      got="ours, but wants no watchdog-set-device@1-2.target"
    elif [ "$got" != ours ] && [ $wants = yes ]; then
      got="$got, but wants watchdog-set-device@1-2.target"
    fi
  fi
  report "$name" "$got" "$expected" "$out"
}

case_ listed-and-compatible '0x1234\n' usb_device 1234 8040 ours
case_ last-of-the-upper-range '# ours\n1234, abcd\n' usb_device abcd 815f ours
case_ product-out-of-range '0x1234\n' usb_device 1234 8060 "not ours"
case_ vendor-not-listed '0x1234\n' usb_device 1235 8040 "not ours"
case_ an-interface-of-the-device '0x1234\n' usb_interface 1234 8040 "not ours"
case_ malformed-vendor-file '0x1234\nxyz\n' usb_device 1234 8040 "not ours"
# Only comments: the build's list decides.
vendor=1234
[ -z "$built_in" ] || vendor=${built_in:0:4}
case_ the-file-as-shipped "$(sed 's/\\/\\\\/g' "$shipped")\n" usb_device "${vendor,,}" 8040 \
  "$([ -n "$built_in" ] && echo ours || echo "not ours")"

# group_case NAME GROUP_FILE VENDOR EXPECTED [LOGGED]: EXPECTED is the
# node's group and mode as udev decides them, LOGGED a line udev must log
# (what the helper says on stderr, or udev of a group it does not know).
# Whatever the case, no one but owner and group may write to the node.
group_case() {
  local name=$1 content=$2 vendor=$3 expected=$4 logged=${5:-}
  device "$work/$name.umockdev" usb_device "$vendor" 8040
  local out got
  out=$(inside '0x1234\n' "$content" "$work/$name.umockdev")
  got=$(decided "$out")
  if [ -n "$logged" ] && ! grep -qF -- "$logged" <<<"$out"; then
    got="$got, without logging \"$logged\""
  fi
  case "${got#* }" in ???[2367]*) got="$got, writable by everyone" ;; esac
  report "group: $name" "$got" "$expected" "$out"
}

# Without a group, udev's default for USB devices stays (writable by root
# alone); the user at the seat gets access by the uaccess tag.
seat_only="root 0664"
group_case named-in-the-file "# line 3\nplugdev\n" 1234 "plugdev 0660"
group_case not-our-device "plugdev\n" 1235 "$seat_only"
group_case two-names "plugdev\nwheel\n" 1234 "$seat_only" 'line 2: a second group name "wheel"'
group_case not-a-group-name "Plugdev\n" 1234 "$seat_only" '"Plugdev" is not a group name'
group_case a-group-that-does-not-exist "quarlin_no_such_group\n" 1234 "root 0660" \
  "Unknown group 'quarlin_no_such_group', ignoring"
# Only comments: the build's group, if any.
group_case the-file-as-shipped "$(sed 's/\\/\\\\/g' "$shipped_group")\n" 1234 \
  "$([ -n "$built_in_group" ] && echo "$built_in_group 0660" || echo "$seat_only")"

# A member of the group opens the device with no seat; others cannot.
device "$work/opens.umockdev" usb_device 1234 8040
out=$(inside '0x1234\n' "$ops\n" "$work/opens.umockdev" "$driver")
got=$(grep -e '^decided: ' -e ': opens it$' -e ': may not open it$' -e ': unexpected: ' <<<"$out" | tr '\n' ';' || true)
report "a member of the group, at no seat" "$got" \
  "decided: $ops 0660;$member: opens it;$other: may not open it;" "$out"
exit $failed
