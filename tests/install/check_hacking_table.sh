#!/usr/bin/env bash
# check_hacking_table.sh HACKING LISTS PREFIX LIBDIR BUILD_TYPE COMPONENT...:
# the table of installed files in HACKING.md names, for each COMPONENT,
# exactly the files of LISTS/<component>.files (what the install puts
# down, as check_layout.sh holds it). In the table a path without a
# leading / is under PREFIX, lib/<multiarch> stands for LIBDIR (relative
# to PREFIX), <build type> for BUILD_TYPE, and {a,b} for each of a and b.
set -euo pipefail
hacking=$1
lists=$2
prefix=$3
libdir=$4
build_type=$5
shift 5
fail() { echo "hacking-table: $*" >&2; exit 1; }

# expand PATH: PATH with its first {a,b,...} group expanded, recursively.
expand() {
  local path=$1 head tail group choice
  if [[ "$path" =~ ^([^{]*)\{([^}]*)\}(.*)$ ]]; then
    head=${BASH_REMATCH[1]} group=${BASH_REMATCH[2]} tail=${BASH_REMATCH[3]}
    IFS=, read -r -a choices <<<"$group"
    for choice in "${choices[@]}"; do expand "$head$choice$tail"; done
  else
    path=${path//lib\/<multiarch>/$libdir}
    path=${path//<build type>/$build_type}
    case "$path" in
    /*) echo "$path" ;;
    *) echo "$prefix/$path" ;;
    esac
  fi
}

# The rows of the section's table: | `path`, `path` | component | what |
rows=$(awk '/^## What `cmake --install` installs/ { inside = 1; next } /^## / { inside = 0 } inside && /^\| `/' "$hacking")
[ -n "$rows" ] || fail "$hacking has no table under \"## What \`cmake --install\` installs\""
status=0
for component in "$@"; do
  listed=$(awk -F' [|] ' -v c="$component" '$2 == c { print $1 }' <<<"$rows" | grep -o '`[^`]*`' | tr -d '`' |
    while read -r path; do expand "$path"; done | LC_ALL=C sort)
  installed=$(grep -v '^$' "$lists/$component.files" | LC_ALL=C sort)
  if [ "$listed" != "$installed" ]; then
    echo "hacking-table: $hacking's rows for \"$component\" differ from what it installs (- in the table, + installed):" >&2
    diff <(echo "$listed") <(echo "$installed") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' >&2 || true
    status=1
  fi
done
unknown=$(awk -F' [|] ' '{ print $2 }' <<<"$rows" | sort -u | grep -vxF -f <(printf '%s\n' "$@") || true)
[ -z "$unknown" ] || { echo "hacking-table: $hacking names components that are none: $unknown" >&2; status=1; }
[ $status -eq 0 ] && echo "hacking-table: $hacking lists every installed file of $*, in its component"
exit $status
