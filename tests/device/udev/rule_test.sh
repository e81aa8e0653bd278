#!/usr/bin/env bash
# rule_test.sh HELPER RULES INSTALLED_HELPER SHIPPED_FILE BUILT_IN [HOTPLUG]:
# the udev rule as udev itself applies it to emulated USB devices, with the
# vendor IDs BUILT_IN built into the helper; with HOTPLUG, watchdog-set's
# rule too, which must have each device of ours pull in its unit's target. In a mount namespace of its own, the
# rule and its helper are laid over the system's udev directory and a
# vendor file over /etc, where udev and the helper look for them, and
# "udevadm test" runs on each device of a table under umockdev.
# Needs root (for the namespace), overlayfs and umockdev-run; exits 77
# (skipped) without them.
set -euo pipefail
vendor_file=/etc/quarlin/usb-vendors

# One case: the vendor file's content, then the device's uevent lines;
# prints the properties udev gives it.
if [ "${1:-}" = --inside ]; then
  shift
  content=$1 device=$2
  mkdir -p "$(dirname "$vendor_file")"
  printf '%b' "$content" >"$vendor_file"
  syspath=$(sed -n 's/^P: //p' "$device" | head -n 1)
  exec umockdev-run -d "$device" -- udevadm test --action=add "/sys$syspath" 2>&1
fi

helper=$1 rules=$2 installed=$3 shipped=$4 built_in=${5:-} hotplug=${6:-}
udevdir=$(dirname "$installed")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a mount namespace"
command -v umockdev-run >/dev/null || skip "umockdev-run is not installed"
command -v udevadm >/dev/null || skip "udevadm is not installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

layer() {  # layer NAME LOWER: an empty writable layer over LOWER
  mkdir -p "$work/$1/up" "$work/$1/work"
  echo "mount -t overlay overlay -o lowerdir=$2,upperdir=$work/$1/up,workdir=$work/$1/work $2"
}
mkdir -p "$work/udev/up/rules.d"
cp "$helper" "$work/udev/up/$(basename "$installed")"
cp "$rules" ${hotplug:+"$hotplug"} "$work/udev/up/rules.d/"
# udev's database too, which "udevadm test" writes.
mkdir -p /run/udev 2>/dev/null || true
setup="$(layer etc /etc) && $(layer udev "$udevdir") && mount -t tmpfs tmpfs /run/udev"
unshare --mount true 2>/dev/null || skip "unshare --mount is not permitted here"
if ! unshare --mount sh -c "$setup" 2>"$work/mount.err"; then
  skip "cannot lay an overlay over /etc and $udevdir: $(cat "$work/mount.err")"
fi

device() {  # device FILE DEVTYPE VENDOR PRODUCT [INTERFACE]
  local path=/devices/pci0000:00/0000:00:14.0/usb1/1-2
  local node=("N: bus/usb/001/005" "E: DEVNAME=/dev/bus/usb/001/005" "E: BUSNUM=001" "E: DEVNUM=005")
  if [ "$2" = usb_interface ]; then
    path=$path/1-2:1.0
    node=()
  fi
  {
    echo "P: $path"
    [ ${#node[@]} -eq 0 ] || printf '%s\n' "${node[@]}"
    printf 'E: DEVTYPE=%s\nE: SUBSYSTEM=usb\nA: idVendor=%s\nA: idProduct=%s\n' "$2" "$3" "$4"
  } >"$1"
}

failed=0
# case NAME VENDOR_FILE DEVTYPE VENDOR PRODUCT EXPECTED: EXPECTED is
# "ours" (QUARLIN_DEVICE=1 and the uaccess tag of this event) or "not ours".
case_() {
  local name=$1 content=$2 devtype=$3 vendor=$4 product=$5 expected=$6
  device "$work/$name.umockdev" "$devtype" "$vendor" "$product"
  local out
  out=$(unshare --mount sh -c "$setup && exec \"$0\" --inside \"\$0\" \"\$1\"" "$content" "$work/$name.umockdev" || true)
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
  if [ "$got" = "$expected" ]; then
    echo "ok: $name: $got"
  else
    echo "FAIL: $name: $got, expected $expected; udevadm test said:"
    echo "$out" | grep -v '^Reading rules file' | sed 's/^/  /'
    failed=1
  fi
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
exit $failed
