#!/usr/bin/env bash
# Configures and builds Tolvane: build.sh TYPE FOLDER [cmake arguments...]
# (TYPE Release or Debug; the build lands in build/FOLDER).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
type=${1:-Release}
folder=${2:-release}
shift 2 || shift $#
build="$top/build/$folder"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
