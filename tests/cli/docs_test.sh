#!/usr/bin/env bash
# watchdog-set's manual page and bash completion against its --help: every
# option the program has is in the page and completes, and the completion
# offers the values the program takes.
# Usage: docs_test.sh PROGRAM COMPLETION MANPAGE
set -uo pipefail
program=$1 completion=$2 manpage=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mapfile -t options < <("$program" --help | grep -oE '^  (-[a-zA-Z], |    )--[a-z-]+' | sed 's/.* //')
[ ${#options[@]} -ge 9 ] || fail "--help lists only ${#options[@]} options: ${options[*]}"

grep -q '^\.TH watchdog-set 1 ' "$manpage" || fail "$manpage has no .TH line for watchdog-set(1)"
grep -qF "watchdog-set $("$program" --version | head -1 | cut -d' ' -f2)" "$manpage" ||
    fail "$manpage does not carry the program's version"
for option in "${options[@]}"; do
    grep -qF -- "\\fB$option\\fP" "$manpage" || fail "$manpage does not describe $option"
done

bash -n "$completion" || fail "$completion is not valid bash"
# shellcheck source=/dev/null
source "$completion"
registered=$(complete -p watchdog-set 2>/dev/null)
grep -q -- '-F _watchdog_set' <<<"$registered" || fail "$completion does not register itself"

# complete_words EXPECTED WORD...: the words typed so far, the last one
# being completed, as readline splits them (at "=" too); EXPECTED in any
# order.
complete_words() {
    local expected=$1
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _watchdog_set
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    expected=$(printf '%s\n' $expected | sort | xargs)
    [ "$got" = "$expected" ] || fail "completing '$*': expected '$expected', got '${COMPREPLY[*]}'"
}
complete_words "$(printf '%s ' "${options[@]}" | sed 's/ $//')" ""
complete_words "--port-a --port-b" --port
complete_words "--dry-run" --timeout 10 --dr
complete_words "auto 0 1 2 3 4 5 6 7 path: serial:" --device ""
complete_words "auto" --device = a
complete_words "path:" -d p
# The names of the devices --list shows, after "path:" or "serial:", split
# off at ":" as readline does, or not.
export QUARLIN_SIMULATE='0=0x8040,path=1-1.4,serial=A1B2; 1=0x8041,path=1-2; 2=0x1234,serial=a b'
complete_words "0-3 1-1.4 1-2" --device path : ""
complete_words "1-2" --device = path : 1-2
complete_words "A1B2" -d serial :
complete_words "path:1-1.4 path:1-2" --device path:1
complete_words "serial:A1B2" --device serial:
unset QUARLIN_SIMULATE
complete_words "" --timeout ""
complete_words "" --expect-bus ""
complete_words "--expect-bus --expect-address --expect-product" --exp
complete_words "input output=" --port-a ""
complete_words "output=" -b o
complete_words "high low 0x 0b" --port-b output = ""
complete_words "high" --port-a output = h
complete_words "high low 0x 0b" --port-a = output = ""
complete_words "--json" -t 1 --port-a output=0xF7 --js
# --metrics takes a file name.
metrics_dir=$(mktemp -d)
touch "$metrics_dir/watchdog-set.prom" "$metrics_dir/other"
complete_words "$metrics_dir/watchdog-set.prom" --metrics "$metrics_dir/w"
complete_words "$metrics_dir/watchdog-set.prom" -l --metrics = "$metrics_dir/w"
rm -r "$metrics_dir"

# What the completion offers, the program takes.
for mode in input output=high output=low; do
    QUARLIN_SIMULATE=0=0x8040 "$program" --timeout 1 --port-a "$mode" --device 0 --dry-run >/dev/null ||
        fail "the program refuses the completion's --port-a $mode"
done

[ $failed -eq 0 ] && echo "docs: ${#options[@]} options in --help, the manual page and the completion"
exit $failed
