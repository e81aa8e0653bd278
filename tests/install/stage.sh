#!/usr/bin/env bash
# stage.sh BUILD STAGE: installs the build tree BUILD into STAGE/runtime and
# STAGE/development (one component each) and STAGE/all (everything), with
# DESTDIR, as a package build does.
set -euo pipefail
build=$1
stage=$2
rm -rf "$stage"
for component in runtime development; do
  DESTDIR="$stage/$component" cmake --install "$build" --component "$component" >/dev/null
done
DESTDIR="$stage/all" cmake --install "$build" >/dev/null
echo "staged $build in $stage/{runtime,development,all}"
