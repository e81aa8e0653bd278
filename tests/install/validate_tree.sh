#!/usr/bin/env bash
# validate_tree.sh ROOT DATADIR ID: the installed menu entry ID.desktop under
# ROOT/DATADIR says nothing to desktop-file-validate, and appstreamcli finds
# no error and no warning in the metadata with the files it points to
# (informations are shown, and pass).
set -uo pipefail
root=$1
datadir=$2
id=$3
status=0
desktop="$root$datadir/applications/$id.desktop"
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
  echo "desktop-file-validate $desktop: ${out:-fails}"
  status=1
fi
out=$(appstreamcli validate-tree --no-net --no-color "$root${datadir%/share}" 2>&1)
rc=$?
echo "$out"
if [ $rc -ne 0 ] || grep -qE '^ *[EW]: ' <<<"$out" || ! grep -q "$id.metainfo.xml" <<<"$out"; then
  echo "appstreamcli validate-tree: errors or warnings, or no metadata for $id"
  status=1
fi
exit $status
