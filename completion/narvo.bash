# Bash completion for narvo and narvo16: the switches, and the values of -e (EBCDIC code pages),
# -a (ASCII code pages) and -l (country codes). Every other word completes as a file name.
#
# The value lists are those that the extended help (narvo -h) prints, which it takes from the
# program's code page directory and country table; the test suite runs this function and
# compares its answers with that help, so a page or country added to the tables without being
# added here fails the tests. Only the "-" form of the switches is completed: a word beginning
# with "/" is taken for a file name, since most of them are.
#
# -u (UTF-8 text) refuses -b, -n and -a: once one side is on the line, the other is not
# offered, and -a offers no page after -u, since no ASCII page applies to UTF-8 text. After -u
# -e also offers the pages that only UTF-8 text takes (1047, 1140 to 1149); the countries are
# those of the help with -u as without it. -r (records with descriptor words) refuses -n, -u
# and -f in the same way.

_narvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local switches='-a -b -c -d -e -f -h -l -n -q -r -s -u -x'
    local ebcdic='37 273 277 278 280 284 285 290 297 420 424 500 833 836 838 870 871 875 918 1025 1026 1027'
    local unicodeOnly='1047 1140 1141 1142 1143 1144 1145 1146 1147 1148 1149'
    local ascii='437 850 852 855 857 862 864 866 868 869 874 1040 1041 1042 1043'
    local countries='al ar be br bu ca ch cz de fi fr ge gr hu ic ir is it ja ko ne no nz pa pl pr ro ru sa se si sp ta th tu uk us yu'
    local values typed word i unicode=0 byteSide=0 records=0 notRecords=0
    COMPREPLY=()
    [[ $cur == -* ]] || return 0
    # The switches on the rest of the line, as the program reads them: "-" or "/" and a
    # letter, whatever follows it.
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        ((i == COMP_CWORD)) && continue
        word=${COMP_WORDS[i],,}
        [[ $word == [-/]* && $word != /*/* ]] || continue
        case ${word:1:1} in
            u) unicode=1 notRecords=1 ;;
            a | b) byteSide=1 ;;
            n) byteSide=1 notRecords=1 ;;
            f) notRecords=1 ;;
            r) records=1 ;;
        esac
    done
    ((unicode)) && switches=${switches/-a -b /} && switches=${switches/-n /}
    ((byteSide || records)) && switches=${switches/-u /}
    ((records)) && switches=${switches/-f /} && switches=${switches/-n /}
    ((notRecords)) && switches=${switches/-r /}
    case ${cur:1:1} in
        e | E)
            values=$ebcdic
            ((unicode)) && values="$ebcdic $unicodeOnly"
            ;;
        a | A)
            ((unicode)) && return 0
            values=$ascii
            ;;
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
