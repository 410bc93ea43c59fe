#!/usr/bin/env bash
# Builds the libFuzzer targets (fws_fuzz) into build-fuzz/ with clang and runs them side by
# side, each for the given number of seconds.
# Run by another shell (sh scripts/fuzz.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/fuzz.sh [seconds] [target ...]
       scripts/fuzz.sh --build-only [target ...]
       scripts/fuzz.sh --list | --help

Builds the named fuzz targets (all of them when none is named) with their seed corpora into
build-fuzz/ and runs them side by side, each for the given number of seconds (a whole number,
at least 1; default FWS_FUZZ_SECONDS, else 60). Ctrl+C or a time-out stops them all.

  --build-only   build the targets and their seed corpora, run nothing
  --list         the names of the targets (ZipArchive, SceneFile, ...)

Environment:
  FWS_FUZZ_TREE     the tree to build in and run from (default build-fuzz; scripts/test.sh
                    gives its build-asan-fuzz/, already built)
  FWS_FUZZ_SECONDS  the seconds when none are given
  FWS_JOBS          parallel compile jobs (default: the number of processors)
  FWS_DATA_TREE     a normal build tree (as scripts/test.sh gives) from which a new tree copies
                    the demo's generated data that some seeds are made from

A target's corpus grows in <tree>/fuzz/corpus/<name>, starting from the seeds its seed writer
made (<tree>/fuzz/seeds/<name>); inputs that crash or trip a sanitizer are kept in
<tree>/fuzz/findings/<name>/, its log in <tree>/fuzz/logs/<name>.log. A target runs with TMPDIR
set to <tree>/fuzz/tmp/<name>, where it must write nothing: fuzz targets read their input from
memory (the directory is looked at halfway through the run and at its end).
Exit status: 0 when nothing was found, 1 when a target found a fault or wrote into its TMPDIR
(or the build failed), 2 for a wrong command line.
EOF
}
set -uo pipefail
cd "$(dirname "$0")/.."

# Every fws_fuzz(<name> ...) of the sources.
known_targets() {
  grep -rhoE '^\s*fws_fuzz\([A-Za-z0-9_]+' --include=*.cmake --include=CMakeLists.txt \
    Engine DemoEffects Tools Platform Demo 2>/dev/null | sed 's/.*(//' | sort -u
}
refuse() {
  echo "fuzz.sh: $*" >&2
  echo "(scripts/fuzz.sh --help for the usage)" >&2
  exit 2
}

build_only=0
seconds=""
names=()
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    --list) known_targets; exit 0 ;;
    --build-only) build_only=1 ;;
    -*) refuse "unknown option $argument" ;;
    *)
      if [[ $argument =~ ^[0-9]+$ ]]; then
        [ ${#names[@]} -eq 0 ] && [ -z "$seconds" ] || refuse "the seconds ($argument) come first, once"
        [ "$argument" -ge 1 ] || refuse "seconds must be at least 1"
        seconds=$argument
      else
        known_targets | grep -qxF "$argument" ||
          refuse "no fuzz target $argument (the targets: $(known_targets | tr '\n' ' '))"
        names+=("$argument")
      fi
      ;;
  esac
done
[ $build_only -eq 0 ] || [ -z "$seconds" ] || refuse "--build-only runs nothing: no seconds"
if [ -z "$seconds" ]; then
  seconds=${FWS_FUZZ_SECONDS:-60}
  [[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || refuse "FWS_FUZZ_SECONDS=$seconds is not a number of seconds"
fi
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
# Only what is asked for: the named targets with their seed corpora, or all of them (a tree
# of another generator than Ninja builds them all).
targets=(fws_fuzz_targets)
if [ ${#names[@]} -gt 0 ] && [ -f "$tree/build.ninja" ]; then
  targets=()
  for name in "${names[@]}"; do
    targets+=("${name}_fuzz")
    # A target without a seed writer has no corpus to build.
    ninja -C "$tree" -t query "${name}_seed_corpus" >/dev/null 2>&1 && targets+=("${name}_seed_corpus")
  done
fi
cmake --build "$tree" -j "$jobs" --target "${targets[@]}" || exit 1
if [ $build_only -eq 1 ]; then
  exit 0
fi

if [ ${#names[@]} -eq 0 ]; then
  for binary in "$tree"/fuzz/*_fuzz; do
    name=$(basename "$binary")
    names+=("${name%_fuzz}")
  done
fi

root="$tree/fuzz"
mkdir -p "$root/logs"
pids=()
# Ctrl+C, a time-out or any other end of this script ends the fuzzers too.
stop_fuzzers() {
  local pid
  for pid in "${pids[@]}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null
  done
}
trap stop_fuzzers EXIT
trap 'echo "fuzz.sh: stopped" >&2; exit 130' INT
trap 'echo "fuzz.sh: stopped" >&2; exit 143' TERM
for name in "${names[@]}"; do
  [ -x "$root/${name}_fuzz" ] || { echo "fuzz.sh: $root/${name}_fuzz was not built" >&2; exit 1; }
  mkdir -p "$root/corpus/$name" "$root/findings/$name" "$root/seeds/$name"
  # A temporary directory of its own, checked below: a target reads its input from memory and
  # writes nothing there.
  rm -rf "$root/tmp/$name"
  mkdir -p "$root/tmp/$name"
  # Output of the readers goes away (close_fd_mask); libFuzzer and the sanitizers still report.
  TMPDIR=$(realpath "$root/tmp/$name") "$root/${name}_fuzz" "$root/corpus/$name" "$root/seeds/$name" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -malloc_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$root/findings/$name/" >"$root/logs/$name.log" 2>&1 &
  pids+=($!)
done

# Halfway through the runs, what the targets keep in their temporary directories (a file they
# make for each input and remove at the end is there while they run).
sleep $(((seconds + 1) / 2))
declare -A midway
for name in "${names[@]}"; do
  midway[$name]=$(ls -A "$root/tmp/$name")
done

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  wait "${pids[$i]}"
  result=$?
  # Ended and waited for: its number may go to another process, which must not be stopped.
  pids[$i]=""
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
  left=$(ls -A "$root/tmp/$name")
  if [ -n "${midway[$name]}$left" ]; then
    status=1
    echo "fuzz $name: WROTE FILES into its temporary directory $root/tmp/$name"
    [ -z "${midway[$name]}" ] || echo "${midway[$name]}" | sed 's/^/    while it ran: /'
    [ -z "$left" ] || echo "$left" | sed 's/^/    at its end: /'
  fi
done
exit $status
