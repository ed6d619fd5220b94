#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run
# again: it installs only what is missing. Needs root (or sudo) only when
# something is missing.
set -euo pipefail

packages=(
    cmake ninja-build make g++ g++-multilib binutils
    clang libclang-rt-14-dev
    googletest libbenchmark-dev
    libncurses-dev libncurses-dev:i386
    libssl-dev libssl-dev:i386
    libvterm-dev libvterm-dev:i386
    libpugixml-dev libpugixml-dev:i386
    qstat systemd
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Run as root to install: ${missing[*]}" >&2; exit 1; }
    sudo=sudo
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
