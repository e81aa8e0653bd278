#!/usr/bin/env bash
# Runs a test on a session bus of its own, with a runtime directory of its
# own: the accessibility bus, started on demand, puts its socket there.
# Without XDG_RUNTIME_DIR that is ~/.cache/at-spi/bus, which every test on
# the machine running at the same time would take from the others.
# Usage: own_session.sh PROGRAM [ARGUMENT...]
set -u
dir=$(mktemp -d) || exit 1
XDG_RUNTIME_DIR=$dir dbus-run-session -- "$@"
status=$?
rm -rf "$dir"
exit $status
