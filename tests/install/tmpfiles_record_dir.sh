#!/usr/bin/env bash
# tmpfiles_record_dir.sh CONF DRIVER RECORD_DIR: systemd-tmpfiles makes the
# record directory from the tmpfiles.d file as built (in a root of its own),
# with the mode the library accepts for a directory shared by its users:
# root keeps its record there, and so does another user (nobody), each in a
# file of their own that the other cannot replace. Root only (the owner
# root, and the other user); 77 (skipped) otherwise.
set -euo pipefail
conf=$1
driver=$2
record_dir=$3
fail() { echo "tmpfiles: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "tmpfiles: needs root to make a directory of root's and write as another user"; exit 77; }
command -v systemd-tmpfiles >/dev/null || { echo "tmpfiles: no systemd-tmpfiles here"; exit 77; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
systemd-tmpfiles --create --root="$root" "$conf" || fail "systemd-tmpfiles --create failed on $conf"
dir=$root$record_dir
[ "$(stat -c '%a %U %G' "$dir")" = "1777 root root" ] || fail "$dir is $(stat -c '%a %U %G' "$dir"), not 1777 root root"

write="recorded-write 0 0x2E 0 0 5 7D0001F7FF watchdog-set"
as_root=$(QUARLIN_SIMULATE=0=0x8040 QUARLIN_RECORD_DIR=$dir "$driver" "$write")
[[ "$as_root" == '0 NotKept="" Before: '*'state=none'* ]] || fail "root's write: $as_root"
[ -f "$dir/0-1:0:1:0" ] || fail "no record file of root's in $dir: $(ls -A "$dir")"

if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  echo "tmpfiles: root's record kept; setpriv cannot run as nobody here, so another user's is not tried"
  exit 0
fi
# Another user reaches the driver where the build is readable by all.
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$driver"; then
  echo "tmpfiles: root's record kept; nobody cannot reach $driver, so another user's is not tried"
  exit 0
fi
as_nobody=$(setpriv --reuid=65534 --regid=65534 --clear-groups env QUARLIN_SIMULATE=0=0x8040 QUARLIN_RECORD_DIR="$dir" \
  "$driver" "$write")
# Root's file is not nobody's to trust (a simulated device: root's and its
# own count), and it stays as it was.
[[ "$as_nobody" == '0 NotKept="" Before: '*'state=known'* ]] || fail "nobody's write: $as_nobody"
[ "$(stat -c '%U' "$dir/0-1:0:1:65534")" = nobody ] || fail "no record file of nobody's in $dir: $(ls -A "$dir")"
again=$(QUARLIN_SIMULATE=0=0x8040 QUARLIN_RECORD_DIR=$dir "$driver" "record 0")
[[ "$again" == *'state=unknown'*'"0-1:0:1:65534" belongs to uid 65534, who may not write the device'* ]] ||
  fail "root's reading with nobody's file beside its own: $again"
echo "tmpfiles: $dir made 1777 root root; root's and nobody's records kept there, each in its own file"
