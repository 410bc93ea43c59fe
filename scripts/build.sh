#!/usr/bin/env bash
# Configures and builds the project into build/ (or the tree given as $1 with extra cmake args).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build}
shift || true
jobs=${FWS_JOBS:-$(nproc)}
if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
cmake --build "$tree" -j "$jobs" ${FWS_BUILD_TARGET:+--target $FWS_BUILD_TARGET}
