#!/usr/bin/env bash
# Runs every fuzz target of the asan flavour (or the named ones) for the
# given number of seconds each, with a corpus per target under fuzz/corpus/.
#   scripts/fuzz.sh 60
#   scripts/fuzz.sh 60 fuzz_utf8 fuzz_split
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
scripts/setup.sh
scripts/build.sh asan >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in build/asan/fuzz/*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
mkdir -p fuzz/artifacts
for target in "${targets[@]}"; do
    mkdir -p "fuzz/corpus/$target"
    echo "=== $target: ${seconds}s"
    "build/asan/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="fuzz/artifacts/$target-" "fuzz/corpus/$target" 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|Done)' || true
done
