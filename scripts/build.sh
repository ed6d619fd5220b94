#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>.
#   native  x86-64, with the benchmark programs
#   m32     32-bit x86
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer (clang), with the fuzz targets
#   tsan    ThreadSanitizer (clang)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:?usage: build.sh native|m32|asan|tsan}
shift
args=(-G Ninja -DKVX_WERROR=ON)
case "$flavour" in
    native) args+=(-DKVX_BUILD_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    m32)    args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan)   args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKVX_SANITIZE=address -DKVX_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    tsan)   args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKVX_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

cmake -S . -B "build/$flavour" "${args[@]}" "$@" >/dev/null
# KVX_BUILD_TARGET narrows the build to the targets it names, separated by
# blanks (scripts/run-server.sh builds the server directory and what the
# crash walkthrough needs).
targets=()
[ -n "${KVX_BUILD_TARGET:-}" ] && read -r -a targets <<<"$KVX_BUILD_TARGET"
cmake --build "build/$flavour" --parallel "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
