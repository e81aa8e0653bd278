#!/usr/bin/env bash
# validate_desktop_files.sh DESKTOP METAINFO...: desktop-file-validate must
# have nothing to say about DESKTOP, and appstreamcli no error and no
# warning about each METAINFO (informations are shown, and pass).
set -uo pipefail
status=0
desktop=$1
shift
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
  echo "desktop-file-validate $desktop:"
  echo "$out"
  status=1
fi
for metainfo in "$@"; do
  out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)
  rc=$?
  echo "$metainfo:"
  echo "$out"
  if [ $rc -ne 0 ] || grep -qE '^[EW]: ' <<<"$out"; then
    echo "appstreamcli validate: errors or warnings in $metainfo"
    status=1
  fi
done
exit $status
