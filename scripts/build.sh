#!/usr/bin/env bash
# Configures and builds the project into build/ (or the tree given as $1 with extra cmake args).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build}
shift || true
jobs=${FWS_JOBS:-$(nproc)}
# A new tree is made with clang unless CC and CXX say otherwise: it compiles the project in
# three quarters of GCC's CPU time, and the test programs' shared precompiled header pays off
# with it (see fws_add_test_pch). A tree keeps the compiler it was made with.
if [ ! -f "$tree/CMakeCache.txt" ]; then
  export CC=${CC:-clang} CXX=${CXX:-clang++}
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
cmake --build "$tree" -j "$jobs" ${FWS_BUILD_TARGET:+--target $FWS_BUILD_TARGET}
