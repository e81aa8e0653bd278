#!/usr/bin/env bash
# stage.sh BUILD STAGE COMPONENT...: installs the build tree BUILD into
# STAGE/<component> for each COMPONENT and STAGE/all (everything), with
# DESTDIR, as a package build does.
set -euo pipefail
build=$1
stage=$2
shift 2
rm -rf "$stage"
for component in "$@"; do
  DESTDIR="$stage/$component" cmake --install "$build" --component "$component" >/dev/null
done
DESTDIR="$stage/all" cmake --install "$build" >/dev/null
echo "staged $build in $stage/{$(IFS=,; echo "$*"),all}"
