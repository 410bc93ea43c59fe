#!/usr/bin/env bash
# Configures and builds the project into build/ (or the tree given with extra cmake args).
# Run by another shell (sh scripts/build.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/build.sh [tree [-D<name>=<value> | -U<name> ...]]
       scripts/build.sh --new <tree> [-D<name>=<value> | -U<name> ...]
       scripts/build.sh --help

Configures and builds a tree (default build/). The tree named must exist (a directory holding
a CMakeCache.txt), except build/; --new makes the tree when it is not there yet. A new tree
is made with clang (unless CC and CXX name another compiler), Ninja and RelWithDebInfo, with
the cache settings given; an existing tree keeps its compiler and settings, and the settings
given are added to it (which recompiles what they change).

Environment:
  FWS_JOBS           parallel jobs (default: the number of processors)
  FWS_BUILD_TARGET   the one target to build (default: all), e.g. fernwaystone

Exit status: 0 when the tree is built, 2 for a wrong command line, else the failing step's.
EOF
}
set -euo pipefail
cd "$(dirname "$0")/.."
refuse() {
  echo "build.sh: $* (scripts/build.sh --help for the usage)" >&2
  exit 2
}
new=""
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --new) new=yes; shift; [ -n "${1:-}" ] || refuse "--new takes the tree to make" ;;
esac
case ${1:-} in
  -*) refuse "unknown option $1" ;;
esac
tree=${1:-build}
shift || true
# A word that names no tree is more likely a mistake (scripts/build.sh clean) than a wish for
# a new full build in a directory of that name.
if [ -z "$new" ] && [ "$tree" != build ] && [ ! -f "$tree/CMakeCache.txt" ]; then
  refuse "no build tree $tree (scripts/build.sh --new $tree makes one)"
fi
for argument in "$@"; do
  case $argument in
    -D?* | -U?*) ;;
    *) refuse "after the tree only cache settings (-D<name>=<value>, -U<name>), not $argument" ;;
  esac
done
jobs=${FWS_JOBS:-$(nproc)}
# A new tree is made with clang unless CC and CXX say otherwise: it compiles the project in
# three quarters of GCC's CPU time, and the test programs' shared precompiled header pays off
# with it (see fws_add_test_pch). A tree keeps the compiler it was made with.
if [ ! -f "$tree/CMakeCache.txt" ]; then
  export CC=${CC:-clang} CXX=${CXX:-clang++}
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake -S . -B "$tree" "$@" >/dev/null
fi
cmake --build "$tree" -j "$jobs" ${FWS_BUILD_TARGET:+--target $FWS_BUILD_TARGET}
