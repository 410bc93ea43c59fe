#!/usr/bin/env bash
# The command lines a user types: each program and script answers --help with its usage and
# status 0 without doing anything else, and refuses what it does not know with status 2 and a
# message, before it builds, opens a window or starts a fuzzer.
#   DemoCommandLines.sh <fernwaystone> <demo_bench, or - when not built> <work directory>
set -uo pipefail
exe=$1
bench=$2
work=$3
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect <status> <text the output must hold> <command ...>: runs the command without a
# display (so that nothing it should not do can start), within 60 s.
expect() {
  local status=$1 text=$2 output actual
  shift 2
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$@" 2>&1)
  actual=$?
  [ "$actual" = "$status" ] || fail "$* ended with status $actual, not $status; it said: $(echo "$output" | head -5)"
  grep -qF -- "$text" <<<"$output" || fail "$* did not say \"$text\"; it said: $(echo "$output" | head -5)"
}

# The demo.
expect 0 "usage: fernwaystone [--profile]" "$exe" --help
expect 2 'unknown argument "--bogus"' "$exe" --bogus
expect 2 'unknown argument "profile"' "$exe" --profile profile

# The benchmark: its own options, then Google Benchmark's flags.
if [ "$bench" != - ]; then
  expect 0 "--idle=spin|block" "$bench" --help
  expect 0 "benchmark_filter" "$bench" --help
  expect 2 '--idle takes spin or block, not "bogus"' "$bench" --idle=bogus
  expect 2 '--plays takes 1 to 100, not "0"' "$bench" --plays=0
  expect 2 '--step takes seconds above 0 and at most 60, not "abc"' "$bench" --step=abc
  expect 2 '--scopes-every takes 1 to 1000 frames, not "5000"' "$bench" --scopes-every=5000
  expect 2 "unrecognized command-line flag: --no-such-flag" "$bench" --no-such-flag
  expect 0 "--user-view" "$bench" --help
  expect 2 '--user-view takes only --idle, not "--plays=2"' "$bench" --user-view --plays=2
  expect 2 '--user-view takes only --idle, not "--benchmark_filter=BM"' "$bench" --user-view --benchmark_filter=BM
fi

# The fuzzing script, on a tree that must never be made by a refused command line.
export FWS_FUZZ_TREE=$work/fuzz-tree
fuzz=$source_dir/scripts/fuzz.sh
expect 0 "usage: scripts/fuzz.sh [seconds] [target ...]" "$fuzz" --help
expect 0 "FWS_FUZZ_SECONDS" "$fuzz" --help
expect 0 "ZipArchive" "$fuzz" --list
expect 2 "no fuzz target ZipArchvie" "$fuzz" ZipArchvie
expect 2 "no fuzz target ZipArchvie" "$fuzz" 10 ZipArchive ZipArchvie
expect 2 "unknown option --bogus" "$fuzz" --bogus
expect 2 "the seconds (30) come first, once" "$fuzz" ZipArchive 30
expect 2 "seconds must be at least 1" "$fuzz" 0 ZipArchive
expect 2 "--build-only runs nothing: no seconds" "$fuzz" --build-only 30 ZipArchive
FWS_FUZZ_SECONDS=soon expect 2 "FWS_FUZZ_SECONDS=soon is not a number of seconds" "$fuzz" ZipArchive
[ ! -e "$FWS_FUZZ_TREE" ] || fail "a refused command line of fuzz.sh made $FWS_FUZZ_TREE"

# The demo script answers before it installs or builds anything.
expect 0 "usage: scripts/demo.sh [--profile]" "$source_dir/scripts/demo.sh" --help
expect 2 "unknown argument --bogus" "$source_dir/scripts/demo.sh" --bogus

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every command line answered as it should"
