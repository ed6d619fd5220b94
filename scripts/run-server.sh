#!/usr/bin/env bash
# Builds the native flavour and starts the server from its directory,
# build/native/server, with the given options (for example -n, or --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh native >/dev/null
cd build/native/server
exec ./kvx-server "$@"
