#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal tree (build/), then the
# tests marked for AddressSanitizer+UBSan (build-asan/) and ThreadSanitizer (build-tsan/),
# then a short run of every libFuzzer target (build-fuzz/, FWS_FUZZ_SECONDS each, default 5).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
. scripts/xvfb.sh
fws_start_xvfb || exit 1
trap fws_stop_xvfb EXIT

jobs=${FWS_JOBS:-$(nproc)}
status=0

run_tree() {
  local tree=$1; shift
  echo "== building $tree"
  if ! bash scripts/build.sh "$tree" "$@"; then
    echo "build of $tree failed"
    status=1
    return
  fi
  echo "== testing $tree"
  if ! ctest --test-dir "$tree" --output-on-failure -j "$jobs" --no-tests=ignore; then
    status=1
  fi
}

run_tree build
FWS_BUILD_TARGET=fws_sanitized_tests run_tree build-asan -DFWS_SANITIZE=address
TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
  FWS_BUILD_TARGET=fws_sanitized_tests run_tree build-tsan -DFWS_SANITIZE=thread

echo "== fuzzing build-fuzz"
if ! FWS_JOBS=$jobs bash scripts/fuzz.sh "${FWS_FUZZ_SECONDS:-5}"; then
  status=1
fi

if [ $status -ne 0 ]; then
  echo "TESTS FAILED"
fi
exit $status
