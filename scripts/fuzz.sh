#!/usr/bin/env bash
# Builds the libFuzzer targets (fws_fuzz) into build-fuzz/ with clang and runs them, all at
# once, each for the given number of seconds.
#   scripts/fuzz.sh [seconds (default 60)] [target name ...]
#   scripts/fuzz.sh --build-only
# FWS_FUZZ_TREE names another tree (scripts/test.sh gives its build-asan-fuzz/, already built).
# FWS_DATA_TREE (a normal build tree, as scripts/test.sh gives) lets a new build-fuzz/ copy
# the demo's generated data that some seeds are made from, instead of generating it.
# A target's corpus grows in build-fuzz/fuzz/corpus/<name>, starting from the seeds its seed
# writer made (build-fuzz/fuzz/seeds/<name>); inputs that crash or trip a sanitizer are kept
# in build-fuzz/fuzz/findings/<name>/ and its log in build-fuzz/fuzz/logs/<name>.log.
# Exit status 1 when a target found something.
set -uo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
seconds=${1:-60}
shift || true
tree=${FWS_FUZZ_TREE:-build-fuzz}
jobs=${FWS_JOBS:-$(nproc)}

if [ ! -f "$tree/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  data=()
  if [ -n "${FWS_DATA_TREE:-}" ]; then
    data=(-DFWS_DATA_TREE="$FWS_DATA_TREE")
  fi
  CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFWS_FUZZ=ON "${launcher[@]}" \
    "${data[@]}" >/dev/null || exit 1
fi
cmake --build "$tree" -j "$jobs" --target fws_fuzz_targets || exit 1
if [ $build_only -eq 1 ]; then
  exit 0
fi

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for binary in "$tree"/fuzz/*_fuzz; do
    name=$(basename "$binary")
    names+=("${name%_fuzz}")
  done
fi

root="$tree/fuzz"
mkdir -p "$root/logs"
pids=()
for name in "${names[@]}"; do
  mkdir -p "$root/corpus/$name" "$root/findings/$name" "$root/seeds/$name"
  # Output of the readers goes away (close_fd_mask); libFuzzer and the sanitizers still report.
  "$root/${name}_fuzz" "$root/corpus/$name" "$root/seeds/$name" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -malloc_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$root/findings/$name/" >"$root/logs/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  wait "${pids[$i]}"
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$root/logs/$name.log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$root/logs/$name.log" | tail -1)
  if [ $result -eq 0 ]; then
    echo "fuzz $name: ${runs:-0} inputs, ${coverage:-cov: ?}, nothing found"
  else
    status=1
    echo "fuzz $name: FOUND a fault after ${runs:-?} inputs (exit $result); log $root/logs/$name.log"
    ls "$root/findings/$name" | sed "s|^|    $root/findings/$name/|"
    grep -m1 -E 'ERROR: |runtime error|deadly signal|Timeout|out-of-memory' "$root/logs/$name.log" | sed 's/^/    /'
  fi
done
exit $status
