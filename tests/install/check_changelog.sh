#!/usr/bin/env bash
# check_changelog.sh CHANGELOG VERSION DATE: the first entry of the Debian
# changelog is VERSION, made on DATE (YYYY-MM-DD), as the build says. In
# the copy that scripts/package builds vendor packages from, VERSION has
# the suffix it adds (+vendor..., +group...).
set -euo pipefail
changelog=$1
version=$(dpkg-parsechangelog -l "$1" -S Version)
# The day as written ("Tue, 22 Dec 2026 12:00:00 +0000"), in no other zone.
date=$(LC_ALL=C date -d "$(dpkg-parsechangelog -l "$1" -S Date | awk '{ print $2, $3, $4 }')" +%F)
[ "$version" = "$2" ] || [[ "$version" =~ ^"$2"(\+vendor[0-9a-f.]+)?(\+group\.[a-z0-9.-]+)?$ ]] || { echo "$changelog: version $version, the build's is $2" >&2; exit 1; }
[ "$date" = "$3" ] || { echo "$changelog: dated $date, the build's release date is $3" >&2; exit 1; }
# lintian warns of a change's line beyond 80 characters, and the package
# build stops at any warning.
long=$(awk '/^  / && length > 80 { printf "line %d (%d characters)\n", NR, length }' "$changelog")
[ -z "$long" ] || { echo "$changelog: longer than 80 characters: $long" >&2; exit 1; }
echo "$changelog: $version of $date"
