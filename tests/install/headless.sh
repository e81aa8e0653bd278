#!/usr/bin/env bash
# headless.sh DIR: what apt-get would install with watchdog-set, the
# library and its Python binding from DIR's packages on a minimal Debian, as debootstrap's minbase
# makes it: the packages of priority required and the Essential ones with
# their dependencies, and nothing else. apt works on that system's own
# status file (with this machine's package lists, --simulate, recommends
# included as apt-get installs them by default) and must bring no display,
# GUI, graphics or font package. Prints what would come.
set -euo pipefail
dir=$1
fail() { echo "headless: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg --print-architecture)
headless=(watchdog-set libquarlin1 libquarlin-common python3-quarlin)
debs=()
for p in "${headless[@]}"; do
  deb=$(find "$dir" -maxdepth 1 \( -name "${p}_*_${arch}.deb" -o -name "${p}_*_all.deb" \) | head -n 1)
  [ -n "$deb" ] || fail "no ${p}_*_${arch}.deb or ${p}_*_all.deb in $dir"
  debs+=("$(realpath "$deb")")
done

apt=(apt-get --simulate -q -o Debug::NoLocking=true -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
# available [LIST]: the candidates' records (of the packages in LIST, or of
# the required and Essential ones), each as installed.
available() {
  apt-cache dumpavail | awk -v list="${1:-}" '
    BEGIN { if (list != "") while ((getline name < list) > 0) want[name] = 1; RS = ""; ORS = "\n\n" }
    {
      match($0, /^Package: [^\n]+/)
      name = substr($0, RSTART + 9, RLENGTH - 9)
      if (name in seen) next
      if (list == "" ? $0 ~ /\n(Priority: required|Essential: yes)(\n|$)/ : name in want) {
        seen[name] = 1
        sub(/\n/, "\nStatus: install ok installed\n")
        print
      }
    }'
}
available >"$work/required"
required=$(grep -c '^Package:' "$work/required" || true)
[ "$required" -ge 20 ] || fail "the package lists hold only $required required packages: run apt-get update"
# Their dependencies, as debootstrap adds them (without recommends).
: >"$work/empty"
"${apt[@]}" -o Dir::State::status="$work/empty" -o APT::Install-Recommends=false \
  install $(sed -n 's/^Package: //p' "$work/required") >"$work/closure.log" 2>&1 ||
  { cat "$work/closure.log" >&2; fail "apt cannot install the required packages on an empty system"; }
awk '$1 == "Inst" { print $2 }' "$work/closure.log" >"$work/closure"
available "$work/closure" >"$work/status"
"${apt[@]}" -o Dir::State::status="$work/status" check >"$work/check.log" 2>&1 ||
  { cat "$work/check.log" >&2; fail "the minimal system's status is not consistent"; }

"${apt[@]}" -o Dir::State::status="$work/status" install "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get cannot install ${debs[*]} on the minimal system"; }
mapfile -t installed < <(awk '$1 == "Inst" { print $2 }' "$work/install.log")
for p in "${headless[@]}"; do
  printf '%s\n' "${installed[@]}" | grep -qx "$p" || fail "apt would not install $p: $(cat "$work/install.log")"
done
echo "headless: on a minimal system of $(wc -l <"$work/closure") packages, apt-get installs ${#installed[@]}: ${installed[*]}"
forbidden='qt6|libqt|^libx11|^libxcb|^libxext|^libxrender|^libxkb|^x11-|^xkb-|mesa|^libgl|^libegl|^libgbm|^libdrm|^libvulkan|llvm|^libicu|fontconfig|^fonts-|freetype|^libgtk|^libgdk|wayland|^libcairo|^libpango|^libharfbuzz|^libpng|^libjpeg|^dbus-x11|^libatspi|^at-spi'
bad=$(printf '%s\n' "${installed[@]}" | grep -E "$forbidden" || true)
[ -z "$bad" ] || fail "it would bring display, GUI, graphics or font packages: $(xargs <<<"$bad")"
echo "headless: none of them is a display, GUI, graphics or font package"
