#!/usr/bin/env bash
# scripts/screenshot on a machine where other Xvfb servers run (another
# user's, or the end-to-end tests' with -displayfd 12): it saves the window
# and ends its own server only.
# Usage: screenshot_test.sh SOURCE_DIR PROGRAM
set -euo pipefail
source_dir=$1
program=$2
work=$(mktemp -d)
bystander=
cleanup() {
  [ -n "$bystander" ] && kill "$bystander" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A server whose command line starts like the script's own.
Xvfb -displayfd 12 -screen 0 640x480x24 -nolisten tcp -noreset 12>"$work/bystander" 2>/dev/null &
bystander=$!
for _ in $(seq 200); do
  [ -s "$work/bystander" ] && break
  sleep 0.05
done
[ -s "$work/bystander" ] || { echo "FAIL: the other Xvfb did not start"; exit 1; }

WATCHDOG_PROGRAM="$program" "$source_dir/scripts/screenshot" "$work/shot.png"
[ -s "$work/shot.png" ] || { echo "FAIL: no screenshot"; exit 1; }
# Still serving (a killed one would linger as a zombie of this script).
xdpyinfo -display ":$(head -n 1 "$work/bystander")" >/dev/null 2>&1 ||
  { echo "FAIL: the script ended another Xvfb"; exit 1; }
echo "screenshot saved; the other Xvfb still runs"
