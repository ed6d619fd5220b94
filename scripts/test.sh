#!/usr/bin/env bash
# Sets up, builds and tests the given flavours (default: all of them, then
# the container image) and prints each test run's summary. Exits non-zero
# if anything failed.
#   scripts/test.sh                 native, m32, asan, tsan, then the image test
#   scripts/test.sh native asan     just those
#   scripts/test.sh image           just the image test (builds native and the image)
# KVX_SKIP_IMAGE_TEST=1 leaves the image test out where no container engine
# can run; the summary says that it was left out.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1
flavours=("$@")
[ ${#flavours[@]} -eq 0 ] && flavours=(native m32 asan tsan image)

# The image test's bound: the base image is made once (about half a minute),
# the test itself takes seconds.
image_test_timeout=600

failed=()
ran=()
for flavour in "${flavours[@]}"; do
    if [ "$flavour" = image ]; then
        if [ -n "${KVX_SKIP_IMAGE_TEST:-}" ]; then
            echo "=== image: SKIPPED, KVX_SKIP_IMAGE_TEST is set"
            ran+=("image (skipped)")
            continue
        fi
        echo "=== image: build and test"
        image_started=$SECONDS
        if ! timeout "$image_test_timeout" scripts/container.sh test "kvx-server:test-$$"; then
            failed+=("image")
        fi
        podman rmi -f "kvx-server:test-$$" >/dev/null 2>&1
        echo "=== image: $((SECONDS - image_started)) s"
        ran+=("image")
        continue
    fi
    echo "=== $flavour: build"
    ran+=("$flavour")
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
echo "All passed: ${ran[*]}"
