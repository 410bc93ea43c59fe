#!/usr/bin/env bash
# A tree configured with -DBUILD_TESTING=OFF needs nothing of the tests: it configures with
# GoogleTest out of reach, and holds the executable, the tools and the data, without any test.
# Configured only (a build would take minutes); with the compilers of the tree under test.
#   BuildWithoutTests.sh <source directory> <work directory> <C compiler> <C++ compiler>
set -uo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
tree=$work/tree

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! CC=$3 CXX=$4 cmake -S "$source_dir" -B "$tree" -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1; then
  echo "FAIL: the configuration without tests and without GoogleTest failed:"
  tail -n 30 "$work/configure.log"
  exit 1
fi
for target in fernwaystone ToolZipPacker ToolCompositionBuilder DataArchiveZip; do
  ninja -C "$tree" -t query "$target" >/dev/null 2>&1 || fail "no target $target"
done
tests=$(ninja -C "$tree" -t targets all | grep -oE '^([^:]*/)?tests/[^:]*|[^:/]*_bench(_exits)?:' | head -5)
[ -z "$tests" ] || fail "test programs or benchmarks in the tree: $(echo $tests)"
listed=$(ctest --test-dir "$tree" -N 2>&1)
grep -q "Total Tests: 0" <<<"$listed" || fail "ctest lists tests: $(tail -n 3 <<<"$listed" | tr '\n' ' ')"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "a tree without tests configures without GoogleTest and holds the demo, the tools and the data"
