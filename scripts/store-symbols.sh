#!/usr/bin/env bash
# Writes the symbol file of one binary into a symbol store, laid out as the
# stack walker looks for it: STORE/<module>/<id>/<module>.sym.
#   scripts/store-symbols.sh DUMP_SYMS BINARY STORE
# Without dump_syms (scripts/setup.sh installs it) it says so and stores
# nothing; the build goes on.
set -euo pipefail

dump_syms=${1:?usage: store-symbols.sh DUMP_SYMS BINARY STORE}
binary=${2:?usage: store-symbols.sh DUMP_SYMS BINARY STORE}
store=${3:?usage: store-symbols.sh DUMP_SYMS BINARY STORE}

if [ ! -x "$dump_syms" ]; then
    echo "store-symbols: $dump_syms is missing (scripts/setup.sh installs it); no symbols for $(basename "$binary")" >&2
    exit 0
fi
symbols=$(mktemp)
trap 'rm -f "$symbols"' EXIT
if ! "$dump_syms" "$binary" >"$symbols" 2>/dev/null; then
    echo "store-symbols: dump_syms could not read $binary" >&2
    exit 1
fi
# First line: MODULE Linux <arch> <id> <name>
read -r word _ _ id name <"$symbols" || true
if [ "$word" != MODULE ] || [ -z "$id" ] || [ -z "$name" ]; then
    echo "store-symbols: no module line from dump_syms for $binary" >&2
    exit 1
fi
mkdir -p "$store/$name/$id"
mv "$symbols" "$store/$name/$id/$name.sym"
chmod 644 "$store/$name/$id/$name.sym"
trap - EXIT
