# bash completion for tidewell, the window.

_tidewell() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        --script)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --screenshot)
            COMPREPLY=($(compgen -f -X '!*.png' -- "$cur") $(compgen -d -- "$cur"))
            return
            ;;
        --size)
            COMPREPLY=($(compgen -W '1433x660 1280x600 1800x1000' -- "$cur"))
            return
            ;;
        --page)
            COMPREPLY=($(compgen -W '功能 辅助' -- "$cur"))
            return
            ;;
    esac
    COMPREPLY=($(compgen -W '--script --screenshot --size --page -h --help --version' -- "$cur"))
}

complete -F _tidewell tidewell
