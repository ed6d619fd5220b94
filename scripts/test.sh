#!/usr/bin/env bash
# Sets up, builds and tests the given flavours (default: all of them) and
# prints each test run's summary. Exits non-zero if anything failed.
#   scripts/test.sh                 native, m32, asan and tsan
#   scripts/test.sh native asan     just those
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1
flavours=("$@")
[ ${#flavours[@]} -eq 0 ] && flavours=(native m32 asan tsan)

failed=()
for flavour in "${flavours[@]}"; do
    echo "=== $flavour: build"
    if ! scripts/build.sh "$flavour"; then
        failed+=("$flavour (build)")
        continue
    fi
    echo "=== $flavour: test"
    ctest_args=(--test-dir "build/$flavour" --output-on-failure --parallel "$(nproc)" --no-tests=error)
    if ! ctest "${ctest_args[@]}"; then
        failed+=("$flavour")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All flavours passed: ${flavours[*]}"
