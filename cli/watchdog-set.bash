# bash completion for watchdog-set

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

    case $prev in
    output)
        case $option in
        -a | --port-a | -b | --port-b) COMPREPLY=($(compgen -W "high low 0x 0b" -- "$cur")) ;;
        esac
        ;;
    -d | --device)
        COMPREPLY=($(compgen -W "auto 0 1 2 3 4 5 6 7" -- "$cur"))
        ;;
    -a | --port-a | -b | --port-b)
        COMPREPLY=($(compgen -W "input output=" -- "$cur"))
        [[ ${COMPREPLY[*]} == output= ]] && compopt -o nospace 2>/dev/null
        ;;
    -t | --timeout | --expect-product | --expect-bus | --expect-address) ;;
    *)
        COMPREPLY=($(compgen -W "--list --device --timeout --port-a --port-b --expect-product --expect-bus
            --expect-address --dry-run --json --diagnose --help --version" -- "$cur"))
        ;;
    esac
    return 0
}
complete -F _watchdog_set watchdog-set
