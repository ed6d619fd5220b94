#!/usr/bin/env bash
# Builds the native flavour and runs every benchmark program (or the named
# ones); each prints its figures and ratios. With --list it prints the
# programs it would run, from the current build, without building or
# running anything.
#   scripts/bench.sh
#   scripts/bench.sh bench_hash bench_text
#   scripts/bench.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/programs.sh

if [ "${1:-}" = "--list" ]; then
    shift
    select_programs build/native/bench "$@"
    printf '%s\n' "${programs[@]}"
    exit 0
fi

scripts/setup.sh
scripts/build.sh native >/dev/null
select_programs build/native/bench "$@"
for target in "${programs[@]}"; do
    echo "=== $target"
    "build/native/bench/$target"
done
