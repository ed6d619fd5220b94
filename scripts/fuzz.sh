#!/usr/bin/env bash
# Runs every fuzz target of the asan flavour (or the named ones) for the
# given number of seconds each, with a corpus per target under fuzz/corpus/.
# With --list it prints the targets it would run, from the current build,
# without building or running anything.
#   scripts/fuzz.sh 60
#   scripts/fuzz.sh 60 fuzz_utf8 fuzz_split
#   scripts/fuzz.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/programs.sh

if [ "${1:-}" = "--list" ]; then
    shift
    select_programs build/asan/fuzz "$@"
    printf '%s\n' "${programs[@]}"
    exit 0
fi

seconds=${1:-60}
shift || true
scripts/setup.sh
scripts/build.sh asan >/dev/null

select_programs build/asan/fuzz "$@"
mkdir -p fuzz/artifacts
for target in "${programs[@]}"; do
    mkdir -p "fuzz/corpus/$target"
    echo "=== $target: ${seconds}s"
    "build/asan/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="fuzz/artifacts/$target-" "fuzz/corpus/$target" 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|Done)' || true
done
