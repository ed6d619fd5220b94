#!/usr/bin/env bash
# Builds the native flavour and runs every benchmark program (or the named
# ones); each prints its figures and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh native >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in build/native/bench/*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
for target in "${targets[@]}"; do
    echo "=== $target"
    "build/native/bench/$target"
done
