#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run
# again: it installs only what is missing. Needs root (or sudo) only when
# something is missing.
#   scripts/setup.sh              the build and the tests
#   scripts/setup.sh container    also the container engine and the tools
#                                 that build the image's base locally
set -euo pipefail

packages=(
    cmake ninja-build make g++ g++-multilib binutils
    clang libclang-rt-14-dev
    googletest libbenchmark-dev
    libncurses-dev libncurses-dev:i386
    libssl-dev libssl-dev:i386
    libvterm-dev libvterm-dev:i386
    lldb-15
    libpugixml-dev libpugixml-dev:i386
    qstat systemd
    # logrotate: the shipped snippet for the log of a detached server is run in the tests.
    logrotate
    # libcurl: loaded at run time by the core (fleet SDK), linked by kvx-crash-upload.
    pkg-config libsystemd-dev libsystemd-dev:i386 libcurl4-openssl-dev libcurl4-openssl-dev:i386
    python3-rcon rcon
    libmicrohttpd-dev libmicrohttpd-dev:i386 prometheus
)
for wanted in "$@"; do
    case $wanted in
        container) packages+=(podman runc mmdebstrap python3-yaml) ;;
        *) echo "scripts/setup.sh: unknown set '$wanted' (known: container)" >&2; exit 2 ;;
    esac
done
# npm comes with some builds of nodejs; Debian's own is the npm package.
command -v npm >/dev/null || packages+=(npm)

# The minidump readers of the crash tests (minidump_stackwalk, minidump_dump,
# dump_syms) are prebuilt programs of an npm package, kept outside the work
# tree so that every clone on the machine finds them.
tools_dir=${KVX_TOOLS_DIR:-/opt/kvx-tools}
minidump_package=minidump@0.26.0
# The check of the Fleet manifest (tests/deploy/check-fleet.mjs) reads it
# with these: the Kubernetes API's schemas, a YAML reader and the JSON
# schema validator the Agones fields are checked with.
manifest_packages=(kubernetes-models@5.1.0 js-yaml@4.4.0 ajv@8.21.0)
install_minidump_readers() {
    if [ ! -x "$tools_dir/node_modules/minidump/bin/linux-x64/minidump_stackwalk" ]; then
        echo "Installing $minidump_package into $tools_dir"
        $sudo mkdir -p "$tools_dir"
        (cd "$tools_dir" && $sudo npm install --ignore-scripts --no-audit --no-fund --silent "$minidump_package" >/dev/null)
    fi
    if [ ! -f "$tools_dir/node_modules/kubernetes-models/v1/PodTemplateSpec.js" ]; then
        echo "Installing ${manifest_packages[*]} into $tools_dir"
        $sudo mkdir -p "$tools_dir"
        (cd "$tools_dir" && $sudo npm install --ignore-scripts --no-audit --no-fund --silent "${manifest_packages[@]}" >/dev/null)
    fi
}

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
fi
if [ ${#missing[@]} -eq 0 ]; then
    install_minidump_readers
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ -n "$sudo" ]; then
    command -v sudo >/dev/null || { echo "Run as root to install: ${missing[*]}" >&2; exit 1; }
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_minidump_readers
