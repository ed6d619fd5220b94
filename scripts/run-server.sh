#!/usr/bin/env bash
# Sets up and builds the native flavour's server directory, build/native/server
# (launcher, core.so, net.so, xmll.so, mods/deathmatch/ with its default
# kvxserver.conf), its symbol store build/native/symbols and the crash test
# mod, and starts the server there with the given options. On a terminal it
# opens the full console; try "help" there, "quit" to stop. What it builds
# and where it runs from go to standard error, so that standard output is
# the server's alone.
#   scripts/run-server.sh                    full console, port from kvxserver.conf
#   scripts/run-server.sh --port 22600 -n    another port, plain console
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2
targets="kvx_server_directory testmodule_crash_mod"
echo "run-server: building the server directory build/native/server, its symbols and the crash test mod ($targets)" >&2
KVX_BUILD_TARGET=$targets scripts/build.sh native >&2
server=$(pwd)/build/native/server
echo "run-server: starting kvx-server in $server" >&2
cd "$server"
exec ./kvx-server "$@"
