#!/usr/bin/env bash
# Prints what a crash dump of the server says: the signal, the crashing
# thread's stack with functions, files and lines, and the top frames of
# every other thread.
#   scripts/crash-report.sh [DUMP]
# Without DUMP it reads the one named in the pending-upload marker,
# mods/deathmatch/dumps/server_pending_upload_filename, of the server in
# the current directory, else of build/native/server.
#
# Symbols come from the store beside the dump's server directory
# (<server>/../symbols: build/<flavour>/symbols, or the installed one) and
# from KVX_SYMBOLS (more stores, separated by ":"). The system libraries
# the stacks pass through (the C library among them) are added when the
# file on this machine has the build id the dump names; their symbol files
# are kept in ${XDG_CACHE_HOME:-~/.cache}/kvx-server/symbols.
set -euo pipefail

tools=${KVX_MINIDUMP_TOOLS:-${KVX_TOOLS_DIR:-/opt/kvx-tools}/node_modules/minidump/bin/linux-x64}
other_frames=${KVX_REPORT_FRAMES:-5}

usage() {
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}
case "${1:-}" in
    -h|--help) usage; exit 0 ;;
esac

marker=mods/deathmatch/dumps/server_pending_upload_filename
dump=${1:-}
if [ -z "$dump" ]; then
    for candidate in "$marker" "$(dirname "$0")/../build/native/server/$marker"; do
        if [ -f "$candidate" ]; then
            dump=$(cat "$candidate")
            break
        fi
    done
    if [ -z "$dump" ]; then
        echo "crash-report: no dump given and no marker found (looked for $marker here and in build/native/server)" >&2
        exit 2
    fi
fi
if [ ! -f "$dump" ]; then
    echo "crash-report: $dump: no such dump" >&2
    exit 2
fi
for tool in minidump_stackwalk minidump_dump dump_syms; do
    if [ ! -x "$tools/$tool" ]; then
        echo "crash-report: $tools/$tool is missing (scripts/setup.sh installs it)" >&2
        exit 2
    fi
done

# The server directory is three levels above mods/deathmatch/dumps.
dump_directory=$(cd "$(dirname "$dump")" && pwd)
server_directory=$(dirname "$(dirname "$(dirname "$dump_directory")")")
stores=()
[ -d "$server_directory/../symbols" ] && stores+=("$(cd "$server_directory/../symbols" && pwd)")
if [ -n "${KVX_SYMBOLS:-}" ]; then
    IFS=: read -r -a extra <<<"$KVX_SYMBOLS"
    stores+=("${extra[@]}")
fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvx-server/symbols
mkdir -p "$cache"
stores+=("$cache")

walk() {
    "$tools/minidump_stackwalk" -m "$dump" "${stores[@]}" 2>/dev/null
}

have_symbols() { # NAME ID
    local store
    for store in "${stores[@]}"; do
        [ -f "$store/$1/$2/$1.sym" ] && return 0
    done
    return 1
}

# The dump's module files, path|id, for those with a path on this machine.
modules=$("$tools/minidump_dump" "$dump" 2>/dev/null | awk '
    /\(code_file\)/ { gsub(/^[^"]*"|"$/, ""); path = $0 }
    /\(debug_identifier\)/ { gsub(/^[^"]*"|"$/, ""); if (path ~ /^\//) print path "|" $0; path = "" }')

# Modules the walked stacks pass through that have no symbols, by name.
without_symbols() { # WALK
    awk -F'|' -v top="$other_frames" '
        $1 == "Crash" { crashed = $4 }
        $1 ~ /^[0-9]+$/ && $4 == "" && ($1 == crashed || $2 < top) { print $3 }' <<<"$1" | sort -u
}

# Adds the symbols of the named modules from their files on this machine,
# where the build id is the dump's; true when it added any.
add_system_symbols() { # NAMES
    local path id name symbols file_id added=1
    while IFS='|' read -r path id; do
        [ -n "$path" ] || continue
        name=$(basename "$path")
        grep -qxF "$name" <<<"$1" || continue
        have_symbols "$name" "$id" && continue
        [ -r "$path" ] || continue
        symbols=$(mktemp)
        if "$tools/dump_syms" "$path" >"$symbols" 2>/dev/null; then
            read -r _ _ _ file_id _ <"$symbols" || true
            if [ "$file_id" = "$id" ]; then
                mkdir -p "$cache/$name/$id"
                mv "$symbols" "$cache/$name/$id/$name.sym"
                added=0
                continue
            fi
            echo "crash-report: $path on this machine is not the one in the dump (build id $file_id, not $id)" >&2
        fi
        rm -f "$symbols"
    done <<<"$modules"
    return $added
}

# A module's symbols change the walk below its frames: without the
# launcher's, the walk out of the core goes astray by scanning and never
# reaches the C library; with them it does, and then needs the C library's.
# So walk again until no module the walk newly reaches needs symbols (each
# module is tried once; a few rounds reach the bottom of any stack).
walked=$(walk)
tried=""
for _ in 1 2 3 4; do
    needed=$(comm -23 <(without_symbols "$walked") <(printf '%s\n' "$tried" | sed '/^$/d' | sort -u))
    [ -n "$needed" ] || break
    tried=$(printf '%s\n%s\n' "$tried" "$needed")
    add_system_symbols "$needed" || break
    walked=$(walk)
done

echo "Dump: $dump"
awk -F'|' -v top="$other_frames" '
    function frame(thread, number, module, function_, file, line, offset,    text) {
        if (function_ != "") {
            text = function_
            if (file != "") {
                sub(/^.*\//, "", file)
                text = text " at " file ":" line
            }
            text = text " (" module ")"
        } else if (module != "")
            text = module " + " offset
        else
            text = offset
        printf "  #%-3d %s\n", number, text
    }
    $1 == "Crash" { reason = $2; address = $3; crashed = $4 }
    $1 ~ /^[0-9]+$/ {
        count[$1]++
        lines[$1, $2] = $0
        if ($1 + 0 > last) last = $1 + 0
    }
    END {
        if (reason == "") { print "No crash in this dump."; exit 1 }
        printf "Signal: %s at address %s, thread %d\n", reason, address, crashed
        printf "\nThread %d (crashed):\n", crashed
        for (i = 0; i < count[crashed]; i++) {
            split(lines[crashed, i], f, "|")
            frame(f[1], f[2], f[3], f[4], f[5], f[6], f[7])
        }
        for (t = 0; t <= last; t++) {
            if (t == crashed || !(t in count)) continue
            printf "\nThread %d:\n", t
            for (i = 0; i < count[t] && i < top; i++) {
                split(lines[t, i], f, "|")
                frame(f[1], f[2], f[3], f[4], f[5], f[6], f[7])
            }
            if (count[t] > top) printf "  ... %d more\n", count[t] - top
        }
    }' <<<"$walked"
