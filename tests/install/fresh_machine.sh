#!/usr/bin/env bash
# fresh_machine.sh [WORK]: README.md's commands as a new user meets them,
# on freshly bootstrapped Debian 12 machines: debootstrap's minbase with git
# and sudo, from the mirror this machine's apt uses, each a root entered by
# chroot as the root user, the checkout (with its uncommitted changes) in
# /root/watchdog-sample. Every command is read from README.md's code blocks
# as written, and run in the README's order and in others:
#   packages  scripts/package, which installs no test tool, and the window's
#             install lines; what came, the programs run once (the window
#             on an Xvfb of this machine, its device query seen in the
#             trace); the purge, which leaves no file behind. scripts/test,
#             then scripts/run. All six packages again by name, checked as
#             installed (installed.sh), and purged.
#   headless  a machine given only the repository that "packages" built:
#             watchdog-set, then python3-quarlin, bring no GUI library; the
#             purge leaves no file behind.
#   lean      scripts/run first, on what it installs alone, then
#             scripts/test and scripts/run again; the source install, the
#             Python binding from the tree in a venv, their removal; then
#             scripts/package.
# The prompts of apt-get are answered yes, as a user would. WORK (default: a
# new temporary folder, removed at the end) holds the roots and the
# downloaded packages, which the roots share. Needs root, debootstrap,
# unshare, Xvfb and xdotool here; the mounts live in a mount namespace of
# the script's own and go with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
fail() { echo "fresh-machine: $*" >&2; exit 1; }
say() { echo "fresh-machine: $*"; }
# shellcheck source=debian_base.sh
. "$here/debian_base.sh"

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mount)"
for tool in debootstrap unshare Xvfb xdotool git; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
if [ -z "${FRESH_MACHINE_UNSHARED:-}" ]; then
  FRESH_MACHINE_UNSHARED=1 exec unshare --mount --propagation private "$0" "$@"
fi

own_work=
if [ -n "${1:-}" ]; then
  work=$(realpath "$1")
  mkdir -p "$work"
else
  work=$(mktemp -d /var/tmp/fresh-machine.XXXXXX)
  own_work=yes
fi
xvfb=
roots=()
cleanup() {
  local root pid
  for root in "${roots[@]}"; do
    # Whatever still runs in a root (a test's server, the window) goes first.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null || true
    done
    # Detached at once, even if a process that was just killed holds one:
    # nothing outside this mount namespace sees them anyway.
    for mount in proc sys dev/pts dev/shm var/cache/apt/archives; do
      umount -l "$root/$mount" 2>/dev/null || true
    done
  done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  if [ -n "$own_work" ]; then rm -rf --one-file-system "$work" || echo "fresh-machine: could not remove all of $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The pristine machine, made once; each root starts as a copy of it.
base="$work/base"
debian_base "$base" git,sudo "$work/debootstrap.log"
mkdir -p "$work/archives/partial"

# new_root NAME: a copy of the pristine machine with the checkout in it,
# ROOT=its path. (Not in a subshell: the cleanup must know every root.)
new_root() {
  local root="$work/$1"
  rm -rf --one-file-system "$root"
  cp -a "$base" "$root"
  rm "$root/.complete"
  chmod 755 "$root"
  # A chroot starts no services, as a container would not.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  # The user's "yes" at apt-get's prompt.
  echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90fresh-machine-yes"
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount --bind "$work/archives" "$root/var/cache/apt/archives"
  roots+=("$root")
  # The checkout as it is now: its commits, then its changes on top.
  git clone --quiet "$source_dir" "$root/root/watchdog-sample"
  (cd "$source_dir" && git ls-files -z --modified --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$root/root/watchdog-sample"
  (cd "$source_dir" && git ls-files -z --deleted) | (cd "$root/root/watchdog-sample" && xargs -0 -r rm -f)
  ROOT=$root
}

# in_root ROOT COMMANDS: COMMANDS in ROOT's checkout, in the environment of
# root's login shell (and DISPLAY, when set here).
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${DISPLAY:+DISPLAY=$DISPLAY} \
    /bin/bash -c "set -euo pipefail; cd /root/watchdog-sample; $*"
}

# readme_block HEADING N [FIRST [LAST]]: lines FIRST to LAST (default: all)
# of the Nth sh block under the heading line HEADING of README.md.
readme_block() {
  local block
  block=$(awk -v heading="$1" -v n="$2" '
    /^```/ { fence = !fence }
    !fence && /^#/ { under = ($0 == heading); next }
    under && /^```sh$/ { count++; if (count == n) { inside = 1; next } }
    inside && /^```$/ { exit }
    inside { print }' "$source_dir/README.md")
  [ -n "$block" ] || fail "README.md has no sh block $2 under \"$1\""
  sed -n "${3:-1},${4:-\$}p" <<<"$block"
}

# logged ROOT WHAT COMMANDS: in_root with the output in a log of its own,
# whose end is shown when the commands fail.
step=0
logged() {
  local root=$1 what=$2 log
  step=$((step + 1))
  log="$work/logs/$(printf %02d $step)-$(basename "$root").log"
  mkdir -p "$work/logs"
  if ! in_root "$root" "$3" >"$log" 2>&1; then
    tail -n 40 "$log" | sed 's/^/    | /' >&2
    fail "$(basename "$root"): $what failed (the whole log: $log)"
  fi
}

# readme ROOT HEADING N [FIRST [LAST]]: runs those lines in ROOT, as written.
readme() {
  local root=$1 lines start=$SECONDS
  lines=$(readme_block "${@:2}")
  say "$(basename "$root"): README.md, under \"$2\":"
  sed 's/^/    $ /' <<<"$lines"
  logged "$root" "these lines of README.md" "$lines"
  say "$(basename "$root"): ... done in $((SECONDS - start)) s"
}

# purged ROOT FILES PACKAGES: after the README's purge, the machine holds
# the files FILES and the packages PACKAGES it held before the install,
# once the packages that apt keeps (recommended by one that was there) are
# purged too; none of them may be the product's.
purged() {
  local root=$1 kept
  kept=$(comm -13 <(echo "$3") <(installed_packages "$root"))
  if [ -n "$kept" ]; then
    ! grep -qxF -f <(printf '%s\n' "${packages[@]}") <<<"$kept" || fail "$(basename "$root"): the purge kept $(echo $kept)"
    say "$(basename "$root"): apt keeps $(echo $kept), which installed packages recommend; purged by hand"
    logged "$root" "the purge of $(echo $kept)" "apt-get purge -qq $(echo $kept)"
  fi
  same_files "$root" "$2" "the purge"
  say "$(basename "$root"): the purge left nothing behind"
}

# files ROOT: every file of the machine's own, apart from caches, logs,
# apt's and dpkg's records and the checkout.
files() {
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./root \
    -o -path ./var/tmp -o -path ./etc/ld.so.cache \) -prune -o -print | LC_ALL=C sort)
}
# same_files ROOT BEFORE WHAT: the machine holds exactly the files of BEFORE.
same_files() {
  local after
  after=$(files "$1")
  [ "$after" = "$2" ] || fail "$(basename "$1"): $3 leaves the machine changed (- gone, + left):
$(diff <(echo "$2") <(echo "$after") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' | head -n 40)"
}
installed_packages() { in_root "$1" "dpkg-query -W -f='\${db:Status-Abbrev} \${Package}\n' | awk '\$1 == \"ii\" { print \$2 }' | sort"; }

# The window's start on this machine's Xvfb: the main window shows, and the
# trace has the automatic index's query. window ROOT NAME COMMAND...
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do
  grep -qx '[0-9][0-9]*' "$work/display" 2>/dev/null && break
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
window() {
  local root=$1 name=$2 log="$work/$2.log" pid found=
  shift 2
  say "$(basename "$root"): $* (the window, on this machine's Xvfb)"
  setsid bash -c "$(declare -f in_root); $(printf '%q ' in_root "$root" "$@")" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 6000); do
    if xdotool search --onlyvisible --name '^Vantrel Watchdog Sample$' >/dev/null 2>&1; then found=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$found" ] && grep -q '^QueryDeviceInfo(DeviceIndex=-3) = 0 ProductId=0x00008040' "$log" || {
    kill -- -"$pid" 2>/dev/null || true
    tail -n 30 "$log" >&2
    fail "$(basename "$root"): $*: ${found:+the window showed, but }no main window with the device query in its trace"
  }
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  say "$(basename "$root"): the main window showed, after $(grep -c '' "$log") lines, the query among them:"
  grep '^QueryDeviceInfo(DeviceIndex=-3)' "$log" | head -n 1 | sed 's/^/    /'
}

packages=(watchdog-sample watchdog-set libquarlin1 libquarlin-common libquarlin-dev python3-quarlin)
debian_packages="### From the Debian packages"
from_source="### From source"
two_commands="## From source: the two commands"
# no_gui_since ROOT PACKAGES WHAT: the packages that came since PACKAGES,
# none of them what a display, a GUI toolkit or fonts would bring.
no_gui_since() {
  local came gui
  came=$(comm -13 <(echo "$2") <(installed_packages "$1"))
  gui=$(grep -E '^(libqt|qt6-|libx11|libxcb|libxkb|libwayland|libgl|libegl|libgbm|libdrm|libgtk|fonts-|libfontconfig|libfreetype|x11-|xkb-data|watchdog-sample$)' <<<"$came" || true)
  [ -z "$gui" ] || fail "$(basename "$1"): apt-get install $3 brought GUI packages: $(echo $gui)"
  echo "$came"
}
typical='QUARLIN_SIMULATE=0=0x8040 watchdog-set --timeout 12.5 --port-a output=0xF7'

# --- packages: the README from the top.
new_root packages
root=$ROOT
readme "$root" "$debian_packages" 1 1 3
# Nothing that only the tests need (debian/control's <!nocheck>).
test_tools=$(installed_packages "$root" | grep -xE 'xvfb|xdotool|libgtest-dev|umockdev|ansible-core|mypy|python3-pytest' || true)
[ -z "$test_tools" ] || fail "packages: scripts/package installed test tools: $(echo $test_tools)"
before=$(files "$root")
before_packages=$(installed_packages "$root")
readme "$root" "$debian_packages" 1 4
came=$(comm -13 <(echo "$before_packages") <(installed_packages "$root"))
for p in watchdog-sample watchdog-set libquarlin1 libquarlin-common; do
  grep -qx "$p" <<<"$came" || fail "packages: apt-get install watchdog-sample did not bring $p"
done
for p in libquarlin-dev python3-quarlin; do
  ! grep -qx "$p" <<<"$came" || fail "packages: apt-get install watchdog-sample brought $p"
done
say "packages: apt-get install watchdog-sample brought: $(echo $came)"
logged "$root" "listing and setting with the installed watchdog-set" "watchdog-set --list && [ \"\$($typical)\" = 'Watchdog config set!' ]"
window "$root" packaged-window QUARLIN_SIMULATE=0=0x8040 QUARLIN_TRACE=stderr watchdog-sample
readme "$root" "$debian_packages" 3
purged "$root" "$before" "$before_packages"

readme "$root" "$two_commands" 1 2 2
window "$root" run-after-test "$(readme_block "$two_commands" 1 1 1)"

before=$(files "$root")
before_packages=$(installed_packages "$root")
logged "$root" "the checks of the installed packages" "apt-get install -qq ${packages[*]} && tests/install/installed.sh build"
say "packages: all six installed by name pass installed.sh (programs, man pages, unit, consumers, Python, Ansible)"
readme "$root" "$debian_packages" 3
purged "$root" "$before" "$before_packages"

# --- headless: a machine that gets the packages alone.
new_root headless
headless=$ROOT
cp -a "$root/root/watchdog-sample/build-deb" "$headless/root/watchdog-sample/"
readme "$headless" "$debian_packages" 1 2 3
before=$(files "$headless")
before_packages=$(installed_packages "$headless")
readme "$headless" "$debian_packages" 2 1 1
came=$(no_gui_since "$headless" "$before_packages" watchdog-set)
logged "$headless" "listing and setting with watchdog-set" "watchdog-set --list && [ \"\$($typical)\" = 'Watchdog config set!' ]"
say "headless: apt-get install watchdog-set brought $(echo $came), no GUI library"
readme "$headless" "$debian_packages" 2 2 2
no_gui_since "$headless" "$before_packages" python3-quarlin >/dev/null
logged "$headless" "the check that python3 -m quarlin lists as watchdog-set --list does" "[ \"\$(QUARLIN_SIMULATE=0=0x8040 python3 -m quarlin)\" = \"\$(QUARLIN_SIMULATE=0=0x8040 watchdog-set --list)\" ]"
readme "$headless" "$debian_packages" 3
purged "$headless" "$before" "$before_packages"

# --- lean: the two commands in the README's order, on nothing but what each installs.
new_root lean
lean=$ROOT
window "$lean" run-first "$(readme_block "$two_commands" 1 1 1)"
readme "$lean" "$two_commands" 1 2 2
window "$lean" run-again "$(readme_block "$two_commands" 1 1 1)"

readme "$lean" "$from_source" 1 1 4
logged "$lean" "the check that the source install's unit runs /usr/local's watchdog-set, its settings are in /etc, and it is in the linker's cache" "grep -qx 'ExecStart=/usr/local/bin/watchdog-set --device path:%i --from-settings' /lib/systemd/system/watchdog-set@.service &&
  [ -f /etc/default/watchdog-set ] && [ -f /etc/watchdog-set/example ] && ldconfig -p | grep -q 'libquarlin.so.1 .*/usr/local/lib/libquarlin.so.1'"
readme "$lean" "$from_source" 2
logged "$lean" "the check that the binding from the tree lists as the installed watchdog-set does" "[ \"\$(QUARLIN_SIMULATE=0=0x8040 ~/.local/share/quarlin-venv/bin/python3 -m quarlin)\" = \"\$(QUARLIN_SIMULATE=0=0x8040 /usr/local/bin/watchdog-set --list)\" ]"
say "lean: the source install is found by the linker and by Python, and its unit reads /etc/default/watchdog-set and /etc/watchdog-set"
readme "$lean" "$from_source" 1 5
logged "$lean" "the check that the source install's removal took its files" "[ ! -e /usr/local/bin/watchdog-set ] && [ ! -e /usr/local/lib/libquarlin.so.1 ]"

readme "$lean" "$debian_packages" 1 1 1
say "every command of README.md worked as written, in its order and in others"
