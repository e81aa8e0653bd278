# bash completion for watchdog-set

# _watchdog_set_names PREFIX [KEEP]: the port paths (PREFIX path:) or serial
# numbers (serial:) of the devices --list shows, without PREFIX but with
# KEEP in front; none that would need quotes.
_watchdog_set_names()
{
    local name
    for name in $("${COMP_WORDS[0]}" --list 2>/dev/null | sed -n 's/^  names: //p' | tr ',' ' '); do
        [[ $name == "$1"* && $name != *'"'* ]] && printf '%s\n' "${2:-}${name#"$1"}"
    done
}

_watchdog_set()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]:-} option=
    COMPREPLY=()

    # Readline splits words at "=": "--device=2" and "output=0x" arrive as
    # three words each, "=" in the middle. Then prev is the part before "="
    # and option the word before that (at is its position).
    local at=$((COMP_CWORD - 2))
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[at]:-} at=$((at - 1))
    else
        at=-1
    fi
    # "--port-a=output=": one more "=" before the option.
    [[ $at -ge 1 && ${COMP_WORDS[at]} == = ]] && at=$((at - 1))
    [[ $at -ge 0 ]] && option=${COMP_WORDS[at]}

    # "--device path:1-1.4": readline splits at ":" too (COMP_WORDBREAKS),
    # so the port path or serial number is a word of its own; without ":" in
    # COMP_WORDBREAKS the name is one word.
    local kind= before=-1
    if [[ $cur == : ]]; then
        kind=$prev before=$((COMP_CWORD - 2))
    elif [[ $prev == : ]]; then
        kind=${COMP_WORDS[COMP_CWORD - 2]:-} before=$((COMP_CWORD - 3))
    fi
    if [[ $kind == path || $kind == serial ]]; then
        [[ $before -ge 1 && ${COMP_WORDS[before]} == = ]] && before=$((before - 1))
        if [[ ${COMP_WORDS[before]:-} == -d || ${COMP_WORDS[before]:-} == --device ]]; then
            [[ $cur == : ]] && cur=
            COMPREPLY=($(compgen -W "$(_watchdog_set_names "$kind:")" -- "$cur"))
            return 0
        fi
    fi

    case $prev in
    output)
        case $option in
        -a | --port-a | -b | --port-b) COMPREPLY=($(compgen -W "high low 0x 0b" -- "$cur")) ;;
        esac
        ;;
    -d | --device)
        if [[ $cur == path:* || $cur == serial:* ]]; then
            COMPREPLY=($(compgen -W "$(_watchdog_set_names "${cur%%:*}:" "${cur%%:*}:")" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "auto 0 1 2 3 4 5 6 7 path: serial:" -- "$cur"))
            [[ ${COMPREPLY[*]} == path: || ${COMPREPLY[*]} == serial: ]] && compopt -o nospace 2>/dev/null
        fi
        ;;
    -a | --port-a | -b | --port-b)
        COMPREPLY=($(compgen -W "input output=" -- "$cur"))
        [[ ${COMPREPLY[*]} == output= ]] && compopt -o nospace 2>/dev/null
        ;;
    --metrics)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    -t | --timeout | --expect-product | --expect-bus | --expect-address) ;;
    *)
        COMPREPLY=($(compgen -W "--list --device --timeout --port-a --port-b --from-settings --expect-product
            --expect-bus --expect-address --dry-run --json --metrics --diagnose --help --version" -- "$cur"))
        ;;
    esac
    return 0
}
complete -F _watchdog_set watchdog-set
