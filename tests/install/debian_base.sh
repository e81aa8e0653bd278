# Sourced by the tests that boot or enter a fresh Debian 12 machine:
#   debian_base BASE PACKAGES LOG
# makes BASE a debootstrap minbase of Debian 12 with the comma-separated
# PACKAGES (and what they depend on), from the mirror this machine's apt
# uses, with that mirror's suites in its sources.list, once: a BASE that
# was completed before is kept as it is, so that a work folder given again
# bootstraps nothing. debootstrap's output goes to LOG. Tells what it does
# with the caller's say(), and calls its fail() with the reason when it cannot.
debian_base() {
  local base=$1 packages=$2 log=$3 suites mirror
  [ -e "$base/.complete" ] && return 0
  # The Debian 12 suites this machine's apt uses, as "URI suite" lines.
  suites=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 'Identifier: Packages' 'Component: main' |
    awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u)
  mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$suites")
  [ -n "$mirror" ] || fail "this machine's apt uses no Debian 12 (bookworm) mirror"
  rm -rf --one-file-system "$base"
  say "bootstrapping Debian 12 minbase with $packages from $mirror"
  debootstrap --variant=minbase --include="$packages" bookworm "$base" "$mirror" >"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; fail "debootstrap failed; the log is $log"; }
  awk '{ print "deb " $1 " " $2 " main" }' <<<"$suites" >"$base/etc/apt/sources.list"
  touch "$base/.complete"
}
