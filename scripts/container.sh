#!/usr/bin/env bash
# The server's container image.
#   scripts/container.sh build [TAG]   build the native flavour, stage its
#                                      install in deploy/stage and build the
#                                      image (default kvx-server:VERSION, the
#                                      project's version: kvx-server:1.5.9)
#   scripts/container.sh test [TAG]    build it, then run the image test
#                                      (tests/container/image-test.sh)
# Installs podman, runc and mmdebstrap when they are missing. When the base
# image cannot be pulled it is made from Debian's packages.
set -euo pipefail
cd "$(dirname "$0")/.."

# The one image name; the tag is the project's version.
image_name=kvx-server
image_version=$(sed -n 's/^project(kvx-server VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
command=${1:-}
tag=${2:-$image_name:$image_version}

case $command in
    build|test) ;;
    *) echo "usage: scripts/container.sh build|test [TAG]" >&2; exit 2 ;;
esac

scripts/setup.sh container
# shellcheck source=container-engine.sh
source scripts/container-engine.sh

scripts/build.sh native
rm -rf deploy/stage
cmake --install build/native --prefix deploy/stage >/dev/null 2>deploy/stage.log || { cat deploy/stage.log >&2; exit 1; }
rm -f deploy/stage.log

kvx_ensure_base
if ! kvx_probe_engine "$kvx_base_image"; then
    [ "$command" = test ] && echo "Where no container engine can run, KVX_SKIP_IMAGE_TEST=1 scripts/test.sh leaves the image test out." >&2
    exit 1
fi
echo "Building $tag"
"${KVX_ENGINE[@]}" build -q --network host "${KVX_RUN_FLAGS[@]}" -f deploy/Containerfile -t "$tag" deploy >/dev/null
echo "$tag: $("${KVX_ENGINE[@]}" image inspect -f '{{.Size}}' "$tag" | awk '{ printf "%.1f MiB", $1 / 1048576 }')"

if [ "$command" = test ]; then
    exec tests/container/image-test.sh "$tag"
fi
