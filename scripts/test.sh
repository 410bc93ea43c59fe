#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal tree (build/), then the
# tests marked for AddressSanitizer+UBSan (build-asan/) and ThreadSanitizer (build-tsan/),
# then a short run of every libFuzzer target (build-fuzz/, FWS_FUZZ_SECONDS each, default 5).
# The demo's data is generated once, in build/; the other trees copy it (FWS_DATA_TREE).
# A build/ made here carries line tables only (FWS_LINE_TABLES_ONLY).
# At the end it prints the time each stage took.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
. scripts/xvfb.sh
fws_start_xvfb || exit 1
trap fws_stop_xvfb EXIT

jobs=${FWS_JOBS:-$(nproc)}
status=0
run_start=$SECONDS
stage_lines=()

# CPU seconds used so far by the finished children of this shell (user + system).
children_cpu() {
  local fields
  read -r -a fields </proc/$$/stat
  echo $(((fields[15] + fields[16]) / $(getconf CLK_TCK)))
}

# stage <name> <command...>: runs the command and notes how long it took, and the CPU time it
# used (against the wall time, it shows how much of the machine the stage kept busy).
stage() {
  local name=$1; shift
  local start=$SECONDS cpu_start result
  cpu_start=$(children_cpu)
  "$@"
  result=$?
  stage_lines+=("$(printf '  %-20s %6d s  %7d s CPU%s' "$name" $((SECONDS - start)) $(($(children_cpu) - cpu_start)) \
    "$([ $result -ne 0 ] && echo '  (failed)')")")
  return $result
}

run_tree() {
  local tree=$1; shift
  echo "== building $tree"
  if ! stage "build $tree" bash scripts/build.sh "$tree" "$@"; then
    echo "build of $tree failed"
    status=1
    return
  fi
  echo "== testing $tree"
  if ! stage "test $tree" ctest --test-dir "$tree" --output-on-failure -j "$jobs" --no-tests=ignore; then
    status=1
  fi
}

data_tree=$PWD/build
run_tree build -DFWS_LINE_TABLES_ONLY=ON
FWS_BUILD_TARGET=fws_sanitized_tests run_tree build-asan -DFWS_SANITIZE=address -DFWS_DATA_TREE="$data_tree"
TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
  FWS_BUILD_TARGET=fws_sanitized_tests run_tree build-tsan -DFWS_SANITIZE=thread -DFWS_DATA_TREE="$data_tree"

echo "== building build-fuzz"
if ! FWS_JOBS=$jobs FWS_DATA_TREE=$data_tree stage "build build-fuzz" bash scripts/fuzz.sh --build-only; then
  status=1
else
  echo "== fuzzing build-fuzz"
  if ! FWS_JOBS=$jobs stage "fuzz build-fuzz" bash scripts/fuzz.sh "${FWS_FUZZ_SECONDS:-5}"; then
    status=1
  fi
fi

echo "== time per stage ($jobs jobs on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${stage_lines[@]}"
printf '  %-20s %6d s  %7d s CPU\n' "total" $((SECONDS - run_start)) $(children_cpu)
if [ $status -ne 0 ]; then
  echo "TESTS FAILED"
fi
exit $status
