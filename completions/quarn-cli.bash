# bash completion for quarn-cli                                       -*- shell-script -*-
# Works alone (no bash-completion helpers needed): commands, their options, archives
# for ARCHIVE, folders for DEST and DIR, any file for SOURCE.

_quarn_cli() {
    local cur prev words cword
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="list extract test create self-test"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            list | extract | test | create | self-test)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    case $prev in
        --include | --exclude) return ;;  # a pattern: nothing to offer
        --level)
            COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
            return
            ;;
    esac

    local options
    case $command in
        list) options="-l --long --json --help" ;;
        extract) options="--reclaim --include --exclude -q --quiet --json --help" ;;
        test) options="--include --exclude -q --quiet --json --help" ;;
        create) options="--level --exclude -q --quiet --json --help" ;;
        self-test) options="--help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # Which positional argument this is: words after the command that are neither
    # options nor their values.
    local position=0
    for ((i = i + 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --include | --exclude | --level) ((i++)) ;;
            -*) ;;
            *) ((position++)) ;;
        esac
    done

    local IFS=$'\n'
    case $command:$position in
        list:0 | test:0 | extract:0)
            COMPREPLY=($(compgen -f -X '!*.@(zip|ZIP|tar|TAR|tgz|TGZ|gz|GZ)' -- "$cur")
                $(compgen -d -- "$cur"))
            ;;
        extract:1 | self-test:0) COMPREPLY=($(compgen -d -- "$cur")) ;;
        create:*) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
    compopt -o filenames 2>/dev/null
}

shopt -s extglob
complete -F _quarn_cli quarn-cli
