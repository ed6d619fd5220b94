# shellcheck shell=bash
# Sourced by bench.sh and fuzz.sh: picks the programs of one build folder.
# A program is a regular executable file; the folder also holds CMake's own
# directories (CMakeFiles), which are executable entries too.
#
#   select_programs DIR [NAME...]
#
# sets the array "programs" to the named ones, or to every program of DIR
# when no names are given, and stops the script with a message when DIR is
# missing or has no programs, or a name is not a program of DIR. Found
# names pass the same check as given ones, so a listing fails rather than
# shows an entry that a run could not start.
select_programs() {
    local dir=$1
    shift
    programs=()
    if [ ! -d "$dir" ]; then
        echo "$dir: not built" >&2
        exit 1
    fi
    local name
    if [ $# -eq 0 ]; then
        for name in "$dir"/*; do
            if [ -f "$name" ] && [ -x "$name" ]; then
                set -- "$@" "$(basename "$name")"
            fi
        done
        if [ $# -eq 0 ]; then
            echo "$dir: no programs" >&2
            exit 1
        fi
    fi
    for name in "$@"; do
        if [ ! -f "$dir/$name" ] || [ ! -x "$dir/$name" ]; then
            echo "$dir/$name: no such program" >&2
            exit 1
        fi
        programs+=("$name")
    done
}
