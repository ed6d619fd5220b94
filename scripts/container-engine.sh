# Sourced by the container scripts: the engine and the flags this machine
# needs to run containers with it. A plain `podman run` is tried first; only
# when it fails are the runtime's flags added, and then the script says so,
# so that the same commands stay plain on an ordinary machine. Sets
#   KVX_ENGINE        the engine's command and global flags (an array)
#   KVX_RUN_FLAGS     flags for `run` and `build` (an array)
# The base is a local Debian 12 image standing in for debian:bookworm-slim.

kvx_base_image=docker.io/library/debian:bookworm-slim

# kvx_probe_engine BASE_IMAGE: fills KVX_ENGINE and KVX_RUN_FLAGS; false
# with the engine's own message when no combination starts a container.
kvx_probe_engine() {
    local image=$1 error
    local limits=(--ulimit nofile=1024:1024 --ulimit nproc=1000:1000)
    KVX_ENGINE=(podman)
    KVX_RUN_FLAGS=()
    if error=$(podman run --rm --network host "$image" true 2>&1); then
        return 0
    fi
    local first_error=$error
    # Some kernels and cgroup set-ups refuse the limits the runtime copies
    # from the engine, or the default runtime altogether.
    local runtime
    for runtime in "" runc; do
        local engine=(podman)
        [ -n "$runtime" ] && engine+=(--runtime "$runtime")
        if "${engine[@]}" run --rm --network host "${limits[@]}" "$image" true >/dev/null 2>&1; then
            KVX_ENGINE=("${engine[@]}")
            KVX_RUN_FLAGS=("${limits[@]}")
            echo "A plain podman run fails here ($(printf '%s' "$first_error" | tail -n 1));" \
                "this machine's containers run with: ${KVX_ENGINE[*]:1} ${KVX_RUN_FLAGS[*]}" >&2
            return 0
        fi
    done
    echo "No container can be started here: $first_error" >&2
    return 1
}

# kvx_ensure_base: the base image, pulled, or else made from Debian's
# packages with mmdebstrap (about half a minute) and kept for later builds.
kvx_ensure_base() {
    if podman image exists "$kvx_base_image"; then
        return 0
    fi
    if podman pull -q "$kvx_base_image" >/dev/null 2>&1; then
        return 0
    fi
    echo "$kvx_base_image cannot be pulled; making it from Debian's packages with mmdebstrap" >&2
    local work
    work=$(mktemp -d) || return 1
    # The slim image leaves out documentation, manual pages, translations and
    # apt's caches; its /usr is merged without the usrmerge package (and its
    # perl), as in the slim image.
    if ! mmdebstrap --quiet --variant=apt --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
        --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
        --dpkgopt='path-exclude=/usr/share/info/*' \
        --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
        bookworm "$work/rootfs.tar" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        rm -rf "$work"
        return 1
    fi
    podman import -q "$work/rootfs.tar" "$kvx_base_image" >/dev/null
    local status=$?
    rm -rf "$work"
    return $status
}
