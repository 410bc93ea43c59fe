#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal tree (build/), then the
# tests marked for AddressSanitizer+UBSan and a short run of every libFuzzer target
# (FWS_FUZZ_SECONDS each, default 5) beside them, both from one clang tree instrumented for
# both (build-asan-fuzz/), then the tests marked for ThreadSanitizer (build-tsan/).
# The demo's data is generated once, in build/; the other trees copy it (FWS_DATA_TREE).
# A build/ made here carries line tables only (FWS_LINE_TABLES_ONLY), and every tree made here
# compiles its libraries in batches (FWS_UNITY_BUILD); a tree found here keeps its settings.
# The sanitizer trees build in the background at low priority, what of them needs nothing of
# build/ beside its build, the rest while build/'s tests run, and each one's tests start as
# soon as it is built, beside the tests still running, on an X server of their own;
# their output is shown when build/'s tests have ended. At the end it prints the time each
# stage took.
# Run by another shell (sh scripts/test.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/test.sh
       scripts/test.sh --help

Installs the Debian packages (scripts/setup.sh, root or sudo), builds and runs every test, on
an Xvfb of its own when there is no display:
  build/            every test (the demo's data and the fuzz targets' seed corpora are made here),
                    then the layer's tests (d3d12, rhi) and the reference frames again on the
                    current Mesa (scripts/mesa-current.sh; skipped when it cannot be fetched)
  build-asan-fuzz/  the tests marked for AddressSanitizer and UBSan, the whole run of the demo
                    under them, and a short run of every libFuzzer target
  build-tsan/       the tests marked for ThreadSanitizer (GCC)
  build/debian13/   under CI=true or with FWS_DEBIAN13=1: the same tests as build/'s, built
                    and run in a minimal Debian 13 root made there (scripts/test-debian13.sh,
                    as root; skipped when the archive is out of reach); the root is made and
                    its packages installed beside the other trees, its build and tests run last
A tree it makes compiles in unity batches with warnings as errors (build/ with line tables
only); a tree it finds, such as the build/ of scripts/demo.sh, is built with the settings it
has. At the end it names the failed tests and prints the time each stage took.

Environment:
  FWS_JOBS          parallel build jobs, and tests run at once (default: the number of processors)
  FWS_FUZZ_SECONDS  the seconds of each fuzz target's run (default 5)
  FWS_DEBIAN13      1 adds the Debian 13 leg, 0 leaves it out (default: CI's value, CI=true adds it)
  LP_NUM_THREADS    the software rasteriser's threads in each test (default: processors / jobs)

Exit status: 0 when everything built and passed, 1 when a build or a test failed, 2 for a wrong
command line.
EOF
}
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument $argument (scripts/test.sh --help for the usage)" >&2; exit 2 ;;
  esac
done
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
# Nobody answers a fatal error's message box in a test run: the process ends at once instead.
export FWS_UNATTENDED=1
. scripts/xvfb.sh
fws_start_xvfb || exit 1
trap fws_stop_xvfb EXIT

jobs=${FWS_JOBS:-$(nproc)}
status=0
run_start=$SECONDS
logs=$PWD/build/test-logs
stage_times=$logs/stages
failed_tests=$logs/failed-tests

# stage <name> <command...>: runs the command and notes in $stage_times how long it took and the
# CPU time (user + system) of everything it ran; against the wall time, that shows how much of
# the machine the stage kept busy. Returns the command's status.
stage() {
  local name=$1; shift
  local start=$SECONDS
  (
    "$@"
    result=$?
    read -r -a fields </proc/$BASHPID/stat
    cpu=$(((fields[15] + fields[16]) / $(getconf CLK_TCK)))
    note=""
    [ $result -ne 0 ] && note="  (failed)"
    printf '%06d\t  %-24s %6d s  %7d s CPU%s\n' $((start - run_start)) "$name" $((SECONDS - start)) $cpu "$note" \
      >>"$stage_times"
    exit $result
  )
}

# The tests run as many at once as there are jobs, so the software rasteriser (lavapipe) of each
# draws on its share of the cores instead of starting a thread per core in every process
# (frames are the same whatever its thread count).
# test_tree <tree> [ctest args...]
test_tree() {
  local tree=$1; shift
  local threads=$(($(nproc) / jobs))
  [ $threads -ge 1 ] || threads=1
  echo "== testing $tree"
  if ! LP_NUM_THREADS=${LP_NUM_THREADS:-$threads} stage "test $tree" \
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" --no-tests=ignore "$@"; then
    status=1
    # Named again at the end: the output above can be too long to keep whole.
    sed "s|^|  $tree: |" "$tree/Testing/Temporary/LastTestsFailed.log" >>"$failed_tests" 2>/dev/null
  fi
}

# await_build <build>: waits for a build made in the background (a tree, or a part of one),
# shows its output and succeeds when the build did.
await_build() {
  local build=$1
  while [ ! -f "$logs/$build.status" ]; do
    sleep 2
  done
  echo "== building $build (in the background)"
  cat "$logs/$build.log"
  if [ "$(cat "$logs/$build.status")" != 0 ]; then
    echo "build of $build failed"
    status=1
    return 1
  fi
}

# background_build <build> <command...>: a build that runs beside the tests, its output kept
# for await_build.
background_build() {
  local build=$1; shift
  stage "build $build" "$@" >"$logs/$build.log" 2>&1
  echo $? >"$logs/$build.status"
}

# build_tree <tree> <cmake args...>: scripts/build.sh of a tree. A tree made here gets the
# settings given, compiles its libraries in unity units (FWS_UNITY_BUILD) and fails on a
# compiler warning (FWS_WARNINGS_AS_ERRORS: the build is warning-free and stays so). A tree
# found here (the build/ of scripts/demo.sh) is built with the settings it has: other compile
# options would rebuild it whole, here and again in the next scripts/demo.sh. Should a unity
# build fail, the tree is built again file by file: a name clashing within a unit (new code
# often brings one) then costs time, not the checks, and the output names it; the next run
# builds that tree in units again.
build_tree() {
  local tree=$1; shift
  local fallback=$tree/.unity-fallback
  if [ -f "$fallback" ]; then
    cmake -S . -B "$tree" -DFWS_UNITY_BUILD=ON >/dev/null || return 1
    rm -f "$fallback"
  fi
  if [ -f "$tree/CMakeCache.txt" ]; then
    bash scripts/build.sh "$tree" && return 0
  else
    bash scripts/build.sh --new "$tree" "$@" -DFWS_UNITY_BUILD=ON -DFWS_WARNINGS_AS_ERRORS=ON && return 0
  fi
  grep -qs "^FWS_UNITY_BUILD:BOOL=ON" "$tree/CMakeCache.txt" || return 1
  echo "== the unity build of $tree failed (above); building it again file by file"
  # The marker first: a configure that fails still writes FWS_UNITY_BUILD=OFF to the cache,
  # which the next run must undo.
  touch "$fallback" && cmake -S . -B "$tree" -DFWS_UNITY_BUILD=OFF >/dev/null && bash scripts/build.sh "$tree"
}

print_times() {
  echo "== time per stage ($jobs jobs on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  sort "$stage_times" | cut -f2-
  read -r -a fields </proc/$$/stat
  printf '  %-24s %6d s  %7d s CPU\n' "total" $((SECONDS - run_start)) \
    $(((fields[15] + fields[16]) / $(getconf CLK_TCK)))
}

mkdir -p "$logs"
rm -f "$logs"/*.status "$logs"/*.log "$stage_times" "$failed_tests"
# Every test's temporary files go to its tree's Testing/tmp (FWS_TEST_TMPDIR), which must be
# empty when the tests have ended.
test_trees=(build build-asan-fuzz build-tsan)
for tree in "${test_trees[@]}"; do
  rm -rf "$tree/Testing/tmp"
done

# The Debian 13 leg (scripts/test-debian13.sh): in CI, unless FWS_DEBIAN13=0, or with
# FWS_DEBIAN13=1. Its root is made and set up from the start, in the background at low
# priority: debootstrap and the package installation mostly wait for the archive, while this
# machine builds. Its build and tests run after the others, alone: they keep every core busy.
debian13=0
if [ "${FWS_DEBIAN13:-}" = 1 ] || { [ "${CI:-}" = true ] && [ "${FWS_DEBIAN13:-}" != 0 ]; }; then
  debian13=1
  (
    renice -n $(($(nice) + 10)) -p $BASHPID >/dev/null
    FWS_JOBS=$jobs stage "debian 13 root" bash scripts/test-debian13.sh -- true >"$logs/debian13-root.log" 2>&1
    echo $? >"$logs/debian13-root.status"
  ) &
  debian13_root=$!
fi

# kill_tree <pid>: stops a process and everything it started.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do
    kill_tree "$child"
  done
  kill "$1" 2>/dev/null
}

data_tree=$PWD/build
asan_args=(-DFWS_SANITIZE=address -DFWS_FUZZ=ON -DFWS_FUZZ_OPTIMIZATION=-O0 -DFWS_DATA_TREE="$data_tree"
  -DFWS_DATA_TREE_SEEDS=ON)
# The AddressSanitizer tree's libraries take nothing from build/: they compile from the start,
# in the background at low priority (see below), on the cores that build/'s own build leaves
# idle while it generates the data and links.
(
  renice -n $(($(nice) + 10)) -p $BASHPID >/dev/null
  CC=clang CXX=clang++ FWS_BUILD_TARGET=DemoLauncher background_build build-asan-fuzz-libraries \
    build_tree build-asan-fuzz "${asan_args[@]}"
) &
libraries=$!

echo "== building build"
# The AddressSanitizer tree copies the seed corpora from build/ (FWS_DATA_TREE_SEEDS), which
# then writes them, even where it was made before.
if [ -f build/CMakeCache.txt ] && ! grep -qs "^FWS_SEED_CORPORA:BOOL=ON" build/CMakeCache.txt; then
  cmake -S . -B build -DFWS_SEED_CORPORA=ON >/dev/null
fi
if ! stage "build build" build_tree build -DFWS_LINE_TABLES_ONLY=ON -DFWS_SEED_CORPORA=ON; then
  echo "build of build failed"
  kill_tree $libraries
  [ $debian13 = 1 ] && kill_tree "$debian13_root"
  print_times
  echo "TESTS FAILED"
  exit 1
fi

# The sanitizer trees (which take build/'s data) build one after the other in the background
# while the tests run, at low priority: they fill the cores the tests leave idle, and the
# tests, some of which measure time, keep the CPU they need. The AddressSanitizer tree comes
# first, and in it the demo's executable: the whole run under the sanitizers, the longest
# test (it plays the music in real time), starts as soon as that is built, while the rest of
# the tree builds. The fuzz targets and the AddressSanitizer tests share one tree: its
# libraries carry the sanitizers and the fuzzing coverage both, so the engine is compiled
# once for them instead of twice.
whole_run=DemoWholeRunSanitizers
(
  # Ten below this script's own priority (renice sets it, it does not add to it): a run
  # started under nice keeps its builds behind its tests all the same.
  renice -n $(($(nice) + 10)) -p $BASHPID >/dev/null
  # Its libraries first (a failure there shows again, with its output, in the builds below).
  while [ ! -f "$logs/build-asan-fuzz-libraries.status" ]; do
    sleep 2
  done
  CC=clang CXX=clang++ FWS_BUILD_TARGET=fernwaystone background_build build-asan-fuzz-demo \
    build_tree build-asan-fuzz "${asan_args[@]}"
  # Beside the rest of that tree, the ThreadSanitizer tree: its tests, whose longest cases take
  # most of a minute there, then run beside the rest of the run instead of after it, on cores
  # the others leave idle. GCC's ThreadSanitizer runtime is a shared library, so the engine's
  # own operator new still replaces the global one; clang's static one defines it too.
  # The two builds side by side take half the jobs each: together they fill the machine no
  # less, and the machine, already busy with the tests, switches between fewer processes.
  half=$(((jobs + 1) / 2))
  FWS_JOBS=$half CC=gcc CXX=g++ FWS_BUILD_TARGET=fws_sanitized_tests background_build build-tsan \
    build_tree build-tsan -DFWS_SANITIZE=thread -DFWS_DATA_TREE="$data_tree" &
  # Its test programs before its fuzz targets: the tests, the longer to run, start while the
  # fuzz targets build, and the fuzz runs, which keep every core busy, come last.
  FWS_JOBS=$half CC=clang CXX=clang++ FWS_BUILD_TARGET=fws_sanitized_tests background_build build-asan-fuzz-tests \
    build_tree build-asan-fuzz "${asan_args[@]}"
  CC=clang CXX=clang++ FWS_BUILD_TARGET=fws_fuzz_targets background_build build-asan-fuzz \
    build_tree build-asan-fuzz "${asan_args[@]}"
  wait
) &
background=$!

# sanitizer_tests <build> <command...>: once the background build is done, runs the command
# (tests) on an X server of its own, so its windows take no keyboard focus from the tests of
# the other trees; the output goes to a log and the status to a file, both shown by
# show_sanitizer_tests.
sanitizer_tests() {
  local build=$1; shift
  (
    status=0
    if await_build "$build"; then
      unset DISPLAY
      if fws_start_private_xvfb; then
        trap fws_stop_xvfb EXIT
        "$@"
      else
        status=1
      fi
    fi
    echo $status >"$logs/$build.tests.status"
  ) >"$logs/$build.tests.log" 2>&1
}

# show_sanitizer_tests <build> <pid of its sanitizer_tests>
show_sanitizer_tests() {
  local build=$1 pid=$2
  kill -0 "$pid" 2>/dev/null && echo "== waiting for the build and tests of $build"
  wait "$pid"
  cat "$logs/$build.tests.log"
  [ "$(cat "$logs/$build.tests.status")" = 0 ] || status=1
}

# The whole run alone, in its own ctest: the tree's other tests are not built yet. ctest keeps
# one list of failed tests per tree, which the tree's main run below writes, so this one's
# failure is noted here.
asan_whole_run() {
  echo "== testing build-asan-fuzz: $whole_run"
  if ! stage "test $whole_run" ctest --test-dir build-asan-fuzz --output-on-failure --no-tests=error \
    -R "^$whole_run\$"; then
    status=1
    echo "  build-asan-fuzz: $whole_run" >>"$failed_tests"
  fi
}

asan_tests() {
  test_tree build-asan-fuzz -E "^$whole_run\$"
}

asan_fuzz() {
  echo "== fuzzing build-asan-fuzz"
  FWS_JOBS=$jobs FWS_FUZZ_TREE=build-asan-fuzz stage "fuzz build-asan-fuzz" bash scripts/fuzz.sh \
    "${FWS_FUZZ_SECONDS:-5}" || status=1
}

tsan_tests() {
  # The path in quotes: the options are split at spaces, which a checkout's path may hold.
  TSAN_OPTIONS="suppressions=\"$PWD/scripts/tsan.supp\" ${TSAN_OPTIONS:-}" test_tree build-tsan
}

# current_mesa_tests: the layer's tests (d3d12, rhi) and the reference frames of build/ again on
# the lavapipe of the current Mesa, which scripts/mesa-current.sh fetches into build/mesa-current/
# (drivers differ in what they keep of the state a draw leaves). Skipped, with a line, when its
# suite cannot be reached.
current_mesa_tests() {
  echo "== testing build on the current Mesa"
  local variables names threads=$(($(nproc) / jobs))
  [ $threads -ge 1 ] || threads=1
  variables=$(bash scripts/mesa-current.sh)
  case $? in
    0)
      # The driver's variables, for the ctest below alone.
      # shellcheck disable=SC2034 # set by the eval
      local VK_ICD_FILENAMES LD_LIBRARY_PATH
      eval "$variables"
      ;;
    77)
      printf '%06d\t  %-24s skipped: no current Mesa\n' $((SECONDS - run_start)) "test build, current Mesa" >>"$stage_times"
      return
      ;;
    *)
      status=1
      echo "  build, current Mesa: scripts/mesa-current.sh failed" >>"$failed_tests"
      return
      ;;
  esac
  names=$(ctest --test-dir build -N -L '^(d3d12|rhi)$' | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd'|')
  if ! LP_NUM_THREADS=${LP_NUM_THREADS:-$threads} stage "test build, current Mesa" \
    ctest --test-dir build --output-on-failure -j "$jobs" -R "^(${names:+$names|}DemoReferenceFrameTests\\..+)\$"; then
    status=1
    sed "s|^|  build, current Mesa: |" build/Testing/Temporary/LastTestsFailed.log >>"$failed_tests" 2>/dev/null
  fi
}

sanitizer_tests build-asan-fuzz-demo asan_whole_run &
asan_whole_run=$!
sanitizer_tests build-asan-fuzz-tests asan_tests &
asan_tests=$!
sanitizer_tests build-asan-fuzz asan_fuzz &
asan_fuzz=$!
sanitizer_tests build-tsan tsan_tests &
tsan_tests=$!

test_tree build
current_mesa_tests
show_sanitizer_tests build-asan-fuzz-tests $asan_tests
show_sanitizer_tests build-asan-fuzz $asan_fuzz
show_sanitizer_tests build-asan-fuzz-demo $asan_whole_run
show_sanitizer_tests build-tsan $tsan_tests
wait $background
for tree in "${test_trees[@]}"; do
  if [ -n "$(ls -A "$tree/Testing/tmp" 2>/dev/null)" ]; then
    echo "== the tests of $tree left files in $tree/Testing/tmp:"
    ls -A "$tree/Testing/tmp" | sed 's/^/  /'
    status=1
  fi
done

# The Debian 13 leg, once its root is ready.
if [ $debian13 = 1 ]; then
  kill -0 "$debian13_root" 2>/dev/null && echo "== waiting for the Debian 13 root"
  wait "$debian13_root"
  # A skipped root said so with its reason; the leg itself would only say it again.
  if grep -q '^== Debian 13 leg skipped' "$logs/debian13-root.log"; then
    cat "$logs/debian13-root.log"
  else
    echo "== making the Debian 13 root (in the background)"
    cat "$logs/debian13-root.log"
    if [ "$(cat "$logs/debian13-root.status" 2>/dev/null)" != 0 ]; then
      status=1
      echo "  build/debian13: making its root failed (its output above)" >>"$failed_tests"
    elif ! FWS_JOBS=$jobs stage "debian 13 leg" bash scripts/test-debian13.sh; then
      status=1
      echo "  build/debian13: the leg failed (its output above)" >>"$failed_tests"
    fi
  fi
fi

print_times
if [ $status -ne 0 ]; then
  if [ -s "$failed_tests" ]; then
    echo "== failed tests (tree: number:name)"
    cat "$failed_tests"
  fi
  echo "TESTS FAILED"
fi
exit $status
