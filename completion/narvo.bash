# Bash completion for narvo and narvo16: the switches, and the values of -e (EBCDIC code pages),
# -a (ASCII code pages) and -l (country codes). Every other word completes as a file name.
#
# The value lists are those that the extended help (narvo -h) prints, which it takes from the
# program's code page directory and country table; the test suite runs this function and
# compares its answers with that help, so a page or country added to the tables without being
# added here fails the tests. Only the "-" form of the switches is completed: a word beginning
# with "/" is taken for a file name, since most of them are.

_narvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local switches='-a -b -c -d -e -f -h -l -n -q -r -s -x'
    # The classic pages, then those that only UTF-8 text (-u) reaches.
    local ebcdic='37 273 277 278 280 284 285 290 297 420 424 500 833 836 838 870 871 875 918 1025 1026 1027 1047 1140 1141 1142 1143 1144 1145 1146 1147 1148 1149'
    local ascii='437 850 852 855 857 862 864 866 868 869 874 1040 1041 1042 1043'
    local countries='al ar be br bu ca ch cz de fi fr ge gr hu ic ir is it ja ko ne no nz pa pl pr ro ru sa se si sp ta th tu uk us yu'
    local values typed
    COMPREPLY=()
    [[ $cur == -* ]] || return 0
    case ${cur:1:1} in
        e | E) values=$ebcdic ;;
        a | A) values=$ascii ;;
        l | L) values=$countries ;;
        *)
            mapfile -t COMPREPLY < <(compgen -W "$switches" -- "${cur,,}")
            return 0
            ;;
    esac
    # Values are case-insensitive to the program; they are offered in lower case after the
    # switch letter as it was typed.
    typed=${cur:2}
    mapfile -t COMPREPLY < <(compgen -P "${cur:0:2}" -W "$values" -- "${typed,,}")
    return 0
}
complete -o default -F _narvo narvo narvo16
