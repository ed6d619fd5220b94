#!/usr/bin/env bash
# The server's image run as a fleet runs it: a read-only root file system,
# no capabilities, the image's own user, the settings from a mounted file
# (a ConfigMap) and the remote console's password from a mounted secret,
# volumes only for the crash dumps and the logs. Checks what the server
# answers, what it may write, how it stops and what a crash leaves behind.
# With the crash uploader beside it, as the Fleet's second container, the
# crash's dump reaches a stand-in collector on loopback. Every container it
# starts has a name of its own and is removed at the end.
#   tests/container/image-test.sh TAG     (scripts/container.sh test builds TAG first)
set -uo pipefail
cd "$(dirname "$0")/../.."
tag=${1:?usage: tests/container/image-test.sh TAG}
started=$SECONDS

# shellcheck source=../../scripts/container-engine.sh
source scripts/container-engine.sh
work=$(mktemp -d /tmp/kvx-image-test.XXXXXX) || exit 1
run_id=kvx-image-test-$$-$RANDOM
containers=()
helpers=()
cleanup() {
    local name pid
    for name in "${containers[@]}"; do
        podman rm -f -t 0 "$name" >/dev/null 2>&1
    done
    for pid in "${helpers[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
if ! kvx_probe_engine "$kvx_base_image" 2>"$work/probe.log"; then
    cat "$work/probe.log" >&2
    exit 1
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok    $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1"; }
# check DESCRIPTION COMMAND...: the command's success is the check's.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

engine() { timeout 60 "${KVX_ENGINE[@]}" "$@"; }

# A port free for UDP (the game) and TCP (the remote console) on loopback.
free_port() {
    /usr/bin/python3 - <<'PY'
import socket
while True:
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    port = udp.getsockname()[1]
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        tcp.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break
PY
}

# start_helper PORTFILE PROGRAM ARGS...: a loopback stand-in in the
# background, ended at the end; helper_port is its port once it listens.
start_helper() {
    local port_file=$1
    shift
    "$@" </dev/null >"$port_file.log" 2>&1 &
    helpers+=($!)
    local _
    for _ in $(seq 100); do
        [ -s "$port_file" ] && { helper_port=$(cat "$port_file"); return 0; }
        sleep 0.05
    done
    cat "$port_file.log" >&2
    return 1
}

# wait_for_log NAME TEXT SECONDS: true once the container's output has TEXT.
wait_for_log() {
    local deadline=$((SECONDS + $3))
    while [ $SECONDS -lt $deadline ]; do
        engine logs "$1" 2>&1 | grep -qF -- "$2" && return 0
        sleep 0.1
    done
    return 1
}

# A mounted ConfigMap or Secret: each key a link through "..data" into a
# directory that the kubelet swaps when the object changes.
make_projected_volume() {
    local dir=$1 key=$2 content=$3
    mkdir -p "$dir/..2027_01_01_00_00_00.1"
    printf '%s' "$content" >"$dir/..2027_01_01_00_00_00.1/$key"
    ln -s ..2027_01_01_00_00_00.1 "$dir/..data"
    ln -s "..data/$key" "$dir/$key"
    chmod -R a+rX "$dir"
}

server_dir=/opt/kvx-server
mod_dir=$server_dir/mods/deathmatch
fleet=deploy/fleet.yaml
pod() { tests/container/fleet-pod.py "$fleet" "$@"; }

# The Fleet's settings, but for a name and a map of this run's own, so that
# query answers show that they came from the mounted file.
password="image-test-$RANDOM-$RANDOM"
pod settings "$work/fleet.conf" || exit 1
settings=$(sed -e "s|<servername>.*</servername>|<servername>Image Test $run_id</servername>|" \
    -e "s|<mapname>.*</mapname>|<mapname>imagemap</mapname>|" "$work/fleet.conf")
make_projected_volume "$work/config" kvxserver.conf "$settings"
make_projected_volume "$work/secret" password "$password
"

# pod_flags CONTAINER RUN: the container's volumes as the Fleet mounts them;
# the emptyDir volumes are directories of the run RUN, shared by the
# containers of that run.
pod_flags() {
    local kind path mode
    while read -r kind path mode; do
        case $kind in
            configMap) echo "-v=$work/config:$path:ro" ;;
            secret) echo "-v=$work/secret:$path:ro" ;;
            emptyDir:*)
                local dir=$work/$2-${kind#emptyDir:}
                [ -d "$dir" ] || install -d -o 10001 -g 10001 -m 0770 "$dir"
                echo "-v=$dir:$path:$mode" ;;
        esac
    done < <(pod mounts "$1")
}
mapfile -t server_command < <(pod args kvx-server)
server_mounts=$(pod_flags kvx-server server) || exit 1
[ ${#server_command[@]} -gt 0 ] && [ -n "$server_mounts" ] || { echo "deploy/fleet.yaml gives no server container" >&2; exit 1; }

# The pod's securityContext: its user and group, a read-only root file
# system without the engine's own writable /tmp, no capabilities, no
# privilege escalation.
fleet_flags=(
    --network host "${KVX_RUN_FLAGS[@]}"
    --user 10001:10001 --group-add 10001
    --read-only --read-only-tmpfs=false --cap-drop ALL --security-opt no-new-privileges
)

echo "Image test of $tag"

# The libraries every program and module needs are in the image.
missing=$(engine run --rm --network host "${KVX_RUN_FLAGS[@]}" --entrypoint sh "$tag" -c \
    "cd $server_dir && find . -type f \\( -name '*.so' -o -perm -u+x \\) -exec ldd {} + | grep 'not found'")
check "every library the programs and modules load is in the image${missing:+: $missing}" test -z "$missing"

# The user may write nothing of its own server, even on a writable root file
# system, but its dump directory.
denied=$(engine run --rm --network host "${KVX_RUN_FLAGS[@]}" --entrypoint sh "$tag" -c "
    cd $server_dir
    for file in kvx-server core.so net.so xmll.so mods/deathmatch/deathmatch.so mods/deathmatch/kvxserver.conf; do
        if (: >>\$file) 2>/dev/null; then echo \"wrote \$file\"; fi
    done
    if (: >mods/deathmatch/new.so) 2>/dev/null; then echo 'wrote into mods/deathmatch'; fi
    if (: >new.so) 2>/dev/null; then echo 'wrote into the server directory'; fi
    if ! (: >mods/deathmatch/dumps/probe) 2>/dev/null; then echo 'could not write its dump directory'; fi
    id -u")
check "the image's user is 10001 and may write only its dump directory ($(echo "$denied" | tr '\n' ' '))" test "$denied" = 10001

port=$(free_port)
# The SDK server beside it, which gives the node's address and port: under
# the Fleet's Dynamic policy the server listens on its own port and
# advertises the node's.
node_port=$((7000 + RANDOM % 1000))
start_helper "$work/sdk.port" tests/container/sdk-server.py "$work/sdk.port" "$work/sdk.log" 10.0.3.7 "$node_port" ||
    { fail "the stand-in SDK server starts"; exit 1; }
sdk_port=$helper_port
name=$run_id-server
containers+=("$name")
# shellcheck disable=SC2086 # one flag a line
if ! engine run -d --name "$name" "${fleet_flags[@]}" $server_mounts -e "AGONES_SDK_HTTP_PORT=$sdk_port" \
    "$tag" "${server_command[@]}" --port "$port" >/dev/null; then
    fail "the server's container starts"
elif ! wait_for_log "$name" "is up" 20; then
    fail "the server starts"
    engine logs "$name" 2>&1 | tail -n 20
else
    pass "the server starts in its container"

    # quakestat's raw output: address, name, map, players, ...; then the rules.
    answer=$(quakestat -a2s "127.0.0.1:$port" -R -raw '|' -nh 2>&1)
    check "quakestat -a2s reads the server: name and map from the mounted settings ($(head -n 1 <<<"$answer"))" \
        grep -qF "|Image Test $run_id|imagemap|" <<<"$answer"
    check "... and the node's port from the SDK server (game_port=$node_port)" grep -qF "|game_port=$node_port|" <<<"$answer"
    check "the GameServer was read, then the server said it is ready" \
        sh -c "head -n 2 '$work/sdk.log' | tr '\n' ' ' | grep -qx 'GET /gameserver POST /ready '"

    pid=$(engine inspect -f '{{.State.Pid}}' "$name")
    uid=$(awk '/^Uid:/ { print $2 "," $3 }' "/proc/$pid/status" 2>/dev/null)
    check "the server process runs as uid 10001 (real and effective: $uid)" test "$uid" = 10001,10001
    capabilities=$(awk '/^CapEff:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    check "the server process has no capabilities ($capabilities)" test "$capabilities" = 0000000000000000

    writes=$(engine exec "$name" sh -c "
        for file in $mod_dir/deathmatch.so $mod_dir/kvxserver.conf $mod_dir/config/kvxserver.conf $server_dir/core.so; do
            if (: >>\$file) 2>/dev/null; then echo \"wrote \$file\"; fi
        done
        for dir in / /tmp $server_dir $mod_dir; do
            if (: >\$dir/probe) 2>/dev/null; then echo \"wrote into \$dir\"; fi
        done
        for dir in $mod_dir/dumps $mod_dir/logs; do
            if ! (: >\$dir/probe) 2>/dev/null; then echo \"could not write \$dir\"; else rm -f \$dir/probe; fi
        done")
    check "in the running container only dumps/ and logs/ are writable${writes:+ ($writes)}" test -z "$writes"

    cat >"$work/rcon.conf" <<CONF
[kvx]
host = 127.0.0.1
port = $port
passwd = $password
CONF
    remote=$(timeout 20 rconclt -t 5 -c "$work/rcon.conf" kvx status 2>&1)
    check "the remote console takes the password from the mounted secret" grep -qF "Server:   Image Test $run_id" <<<"$remote"

    stop_started=$(date +%s%N)
    engine stop -t 10 "$name" >/dev/null
    stop_ms=$((($(date +%s%N) - stop_started) / 1000000))
    status=$(engine inspect -f '{{.State.ExitCode}}' "$name")
    check "podman stop (SIGTERM) ends the server with status 0 (status $status)" test "$status" = 0
    check "... within 2 s (${stop_ms} ms)" test "$stop_ms" -le 2000
    output=$(engine logs "$name" 2>&1)
    check "... after the mod's shutdown line" grep -q '^Deathmatch server stopped after ' <<<"$output"
    check "... and told the SDK server it shuts down" grep -qx "POST /shutdown" "$work/sdk.log"
fi

# A crash: the crash test mod in the mod's place crashes on its command,
# with the crash uploader beside it as the Fleet's second container, on the
# same dump volume, sending to a stand-in collector on loopback.
mkdir "$work/collected"
uploader=$run_id-upload
if start_helper "$work/collector.port" tests/container/collector.py "$work/collector.port" "$work/collected"; then
    collector_url=http://127.0.0.1:$helper_port/submit
    mapfile -t upload_command < <(pod args crash-upload)
    upload_mounts=$(pod_flags crash-upload crash)
    containers+=("$uploader")
    # shellcheck disable=SC2086
    engine run -d --name "$uploader" "${fleet_flags[@]}" $upload_mounts -e "KVX_CRASH_UPLOAD_URL=$collector_url" \
        --entrypoint "${upload_command[0]}" "$tag" "${upload_command[@]:1}" >/dev/null ||
        fail "the crash uploader's container starts"
else
    fail "the stand-in collector starts"
fi

crash_mod=build/native/tests/modules/crash_mod.so
name=$run_id-crash
containers+=("$name")
mkfifo "$work/crash-input"
crash_mounts=$(pod_flags kvx-server crash)
# shellcheck disable=SC2086
engine run -i --name "$name" "${fleet_flags[@]}" $crash_mounts \
    -v "$PWD/$crash_mod:$mod_dir/deathmatch.so:ro" "$tag" "${server_command[@]}" <"$work/crash-input" >"$work/crash.log" 2>&1 &
crash_run=$!
exec 3>"$work/crash-input"
if ! wait_for_log "$name" "crash mod ready" 20; then
    fail "the crash test mod starts in the container"
    tail -n 20 "$work/crash.log"
else
    echo "crash null" >&3
    for _ in $(seq 200); do kill -0 "$crash_run" 2>/dev/null || break; sleep 0.1; done
    status=$(engine inspect -f '{{.State.ExitCode}}' "$name")
    check "the crash ends the server with a signal's status (status $status)" test "$status" -gt 128
    dumps=$work/crash-dumps
    dump=$(cat "$dumps/server_pending_upload_filename" 2>/dev/null)
    check "the crash's dump is on the volume (${dump:-no marker})" \
        sh -c "test -s '$dumps/$(basename "${dump:-none}")' && head -c 4 '$dumps/$(basename "${dump:-none}")' | grep -q MDMP"
    check "... with its report" sh -c "ls '$dumps'/server_custom_*.log >/dev/null 2>&1"

    # The uploader sends it as soon as the core has recorded it.
    dump_name=$(basename "${dump:-none}")
    for _ in $(seq 300); do
        [ -s "$work/collected/$dump_name.fields" ] && break
        sleep 0.1
    done
    check "the uploader beside it sent the dump to the collector, byte for byte" cmp -s "$dumps/$dump_name" "$work/collected/$dump_name"
    check "... and recorded it as uploaded ($(tail -n 1 "$dumps/uploaded.log" 2>/dev/null))" \
        grep -q "^[^ ]* $dump_name uploaded 200 image-test-1\$" "$dumps/uploaded.log"
    check "... with the product, the version and the crash's report" \
        /usr/bin/python3 -c 'import json, sys; f = json.load(open(sys.argv[1]))
sys.exit(not (f.get("prod") == "kvx-server" and f.get("ver") == sys.argv[2] and f.get("crash_report")))' \
        "$work/collected/$dump_name.fields" "$(sed -n 's/^project(kvx-server VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
    # The Fleet's preStop pass, before the pod goes: nothing is left pending.
    mapfile -t prestop_command < <(pod prestop crash-upload)
    engine exec "$uploader" "${prestop_command[@]}" >"$work/prestop.log" 2>&1
    status=$?
    check "the preStop pass of the uploader finds nothing pending (status $status: $(tr '\n' ' ' <"$work/prestop.log"))" test "$status" = 0
    stop_started=$(date +%s%N)
    engine stop -t 10 "$uploader" >/dev/null
    stop_ms=$((($(date +%s%N) - stop_started) / 1000000))
    state=$(engine inspect -f '{{.State.Status}} {{.State.ExitCode}}' "$uploader")
    check "SIGTERM ends the uploader at once (${stop_ms} ms; $state)" test "${state%% *}" = exited -a "$stop_ms" -le 2000
fi
exec 3>&-
wait "$crash_run" 2>/dev/null

echo "Image test: $passed passed, $failed failed, in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]
