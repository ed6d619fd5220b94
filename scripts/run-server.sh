#!/usr/bin/env bash
# Sets up and builds the native flavour's server directory, build/native/server
# (launcher, core.so, net.so, xmll.so, mods/deathmatch/ with its default
# kvxserver.conf), and starts the server there with the given options. On a
# terminal it opens the full console; try "help" there, "quit" to stop.
#   scripts/run-server.sh                    full console, port from kvxserver.conf
#   scripts/run-server.sh --port 22600 -n    another port, plain console
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
KVX_BUILD_TARGET=kvx_server_directory scripts/build.sh native >/dev/null
cd build/native/server
exec ./kvx-server "$@"
