#!/usr/bin/env bash
# The command lines a user types: each program and each script of scripts/ answers --help with
# its usage and status 0 without doing anything else, and refuses what it does not know with
# status 2 and a message, before it installs, builds, opens a window, starts a fuzzer or changes
# a file.
#   DemoCommandLines.sh <fernwaystone> <SendCloseRequest> <work directory> [<benchmark program> ...]
set -uo pipefail
exe=$1
send_close=$2
work=$3
shift 3
benches=("$@")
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
  expect_output contains "$@"
}
# expect_only <status> <line> <command ...>: as expect, and the line is all it says.
expect_only() {
  expect_output is "$@"
}
# expect_output contains|is <status> <text> <command ...>
expect_output() {
  local how=$1 status=$2 text=$3 output actual
  shift 3
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$@" 2>&1)
  actual=$?
  [ "$actual" = "$status" ] || fail "$* ended with status $actual, not $status; it said: $(echo "$output" | head -5)"
  if [ "$how" = is ]; then
    [ "$output" = "$text" ] || fail "$* did not say only \"$text\"; it said: $(echo "$output" | head -5)"
  else
    grep -qF -- "$text" <<<"$output" || fail "$* did not say \"$text\"; it said: $(echo "$output" | head -5)"
  fi
}

# The demo.
expect 0 "usage: fernwaystone [--profile]" "$exe" --help
expect_only 2 'fernwaystone: unknown argument "--bogus" (fernwaystone --help for the usage)' "$exe" --bogus
expect_only 2 'fernwaystone: unknown argument "profile" (fernwaystone --help for the usage)' "$exe" --profile profile

# The test helper that presses a window's close box: its usage, and no window id but a whole
# number (strtoul alone would take "--bogus" or "12x" for one).
expect 0 "usage: SendCloseRequest <window id>" "$send_close" --help
expect_only 2 "SendCloseRequest: unknown option --bogus (SendCloseRequest --help for the usage)" "$send_close" --bogus
expect_only 2 "SendCloseRequest: not a window id: 12x (SendCloseRequest --help for the usage)" "$send_close" 12x
expect_only 2 "SendCloseRequest: takes one window id, not 0 arguments (SendCloseRequest --help for the usage)" "$send_close"

# Every benchmark program: --help gives its usage, then Google Benchmark's flags; Google
# Benchmark's flags are taken, and anything else is refused at once in one line that names it,
# with nothing else said (no benchmark ran, no device was made).
bench=""
for program in "${benches[@]}"; do
  name=${program##*/}
  [ "$name" != demo_bench ] || bench=$program
  expect 0 "usage: $name " "$program" --help
  expect 0 "benchmark_filter" "$program" --help
  expect 0 "usage: $name " "$program" -h
  expect_only 2 "$name: unknown option --bogus ($name --help for the usage)" "$program" --benchmark_repetitions=2 --bogus
  expect_only 2 "$name: unknown argument bogus ($name --help for the usage)" "$program" bogus
done

# demo_bench's own options.
if [ -n "$bench" ]; then
  expect 0 "--idle=spin|block" "$bench" --help
  expect 0 "benchmark_filter" "$bench" --help
  help=" (demo_bench --help for the usage)"
  expect_only 2 "demo_bench: --idle takes spin or block, not \"bogus\"$help" "$bench" --idle=bogus
  expect_only 2 "demo_bench: --plays takes 1 to 100, not \"0\"$help" "$bench" --plays=0
  expect_only 2 "demo_bench: --step takes seconds above 0 and at most 60, not \"abc\"$help" "$bench" --step=abc
  expect_only 2 "demo_bench: --scopes-every takes 1 to 1000 frames, not \"5000\"$help" "$bench" --scopes-every=5000
  expect_only 2 "demo_bench: unknown option --no-such-flag (demo_bench --help for the usage)" "$bench" --no-such-flag
  expect_only 2 "demo_bench: unknown option --no-such-flag$help" "$bench" --user-view --no-such-flag
  expect 0 "--user-view" "$bench" --help
  expect_only 2 "demo_bench: --user-view takes only --idle, not \"--plays=2\"$help" "$bench" --user-view --plays=2
  expect_only 2 "demo_bench: --user-view takes only --idle, not \"--benchmark_filter=BM\"$help" "$bench" --user-view --benchmark_filter=BM
fi

# The tools of Tools/, built beside the demo: each answers --help wherever it stands on the
# line, and refuses an option it does not know, before it makes anything (run in an empty
# directory, which must stay empty). The test programs are built elsewhere: beside the demo
# are only the tools and the benchmarks.
bin=$(dirname "$exe")
tool_cwd=$work/tool-cwd
mkdir -p "$tool_cwd"
cd "$tool_cwd" || exit 1
for tool_source in "$source_dir"/Tools/*/; do
  tool=$bin/Tool$(basename "$tool_source")
  if [ ! -x "$tool" ]; then
    fail "no tool $tool"
    continue
  fi
  expect 0 "usage: $(basename "$tool") " "$tool" --help
  expect 0 "usage: $(basename "$tool") " "$tool" --help out a b
  expect_only 2 "$(basename "$tool"): unknown option --bogus ($(basename "$tool") --help for the usage)" "$tool" --bogus out a b
  expect_only 2 "$(basename "$tool"): unknown option -x ($(basename "$tool") --help for the usage)" "$tool" out a -x
done
cd - >/dev/null || exit 1
[ -z "$(ls -A "$tool_cwd")" ] || fail "a tool's --help or refusal made: $(ls -A "$tool_cwd" | tr '\n' ' ')"
for program in "$bin"/*; do
  case ${program##*/} in
    fernwaystone | Tool*) ;;
    *_bench)
      tested=""
      for given in "${benches[@]}"; do [ "$given" != "$program" ] || tested=yes; done
      [ -n "$tested" ] || fail "a benchmark program not tested above: $program"
      ;;
    *) fail "a program that is not the user's among them: $program" ;;
  esac
done

# Every tool that does work in a script, as a stand-in that notes its call and fails: a
# script that answers or refuses calls none of them.
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
calls=$work/calls.log
: >"$calls"
fws_stand_ins "$work/stand-ins" "$calls" 1 cmake ctest ninja apt-get apt-cache sudo dpkg dpkg-query Xvfb xdotool import \
  clang clang++ gcc g++ git debootstrap unshare chroot mount
export PATH=$work/stand-ins:$PATH
no_calls() {
  [ ! -s "$calls" ] || fail "$1 started: $(head -3 "$calls" | tr '\n' ';')"
  : >"$calls"
}

# The fuzzing script, in the source tree (it reads the targets' names there), on a tree that
# must never be made by a refused command line.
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
no_calls "fuzz.sh"

# Every script answers --help and refuses what it does not know before it installs, builds,
# starts a server or touches a file, run as a program (bash) and by sh (dash) alike: run from a
# copy of the scripts, whose files (the reference frames among them) must stay as they were, in a
# folder whose name holds a space, a quote and an umlaut, as a user's checkout may.
sandbox="$work/a checkout, Jürgen's"
fws_sandbox "$sandbox" "$source_dir"
before=$(fws_snapshot "$sandbox")
while IFS='|' read -r status text command; do
  read -r -a words <<<"$command"
  expect "$status" "$text" "$sandbox/scripts/${words[0]}" "${words[@]:1}"
  no_calls "scripts/$command"
  expect "$status" "$text" sh "$sandbox/scripts/${words[0]}" "${words[@]:1}"
  no_calls "sh scripts/$command"
done <<'EOF'
0|usage: scripts/build.sh [tree|build.sh --help
2|build.sh: unknown option --bogus|build.sh --bogus
2|only cache settings (-D<name>=<value>, -U<name>), not Release|build.sh build Release
2|build.sh: no build tree clean (scripts/build.sh --new clean makes one)|build.sh clean
2|build.sh: --new takes the tree to make|build.sh --new
2|only cache settings (-D<name>=<value>, -U<name>), not Release|build.sh --new fresh Release
0|usage: scripts/test.sh|test.sh --help
2|test.sh: unknown argument --bogus|test.sh --bogus
0|usage: scripts/demo.sh [--profile]|demo.sh --help
2|demo.sh: unknown argument --bogus|demo.sh --bogus
0|usage: scripts/fuzz.sh [seconds] [target ...]|fuzz.sh --help
2|fuzz.sh: unknown option --bogus|fuzz.sh --bogus
0|usage: scripts/setup.sh|setup.sh --help
2|setup.sh: unknown argument --bogus|setup.sh --bogus
0|usage: scripts/update-reference-frames.sh [--no-build] [--tree=<tree>]|update-reference-frames.sh --help
2|update-reference-frames.sh: unknown argument --bogus|update-reference-frames.sh --bogus
2|update-reference-frames.sh: unknown argument --bogus|update-reference-frames.sh --no-build --bogus
0|usage: scripts/test-debian13.sh|test-debian13.sh --help
2|test-debian13.sh: unknown argument --bogus|test-debian13.sh --bogus
2|test-debian13.sh: no command after --|test-debian13.sh --
0|fws_auto_go|xvfb.sh --help
0|usage: scripts/mesa-current.sh [-- command|mesa-current.sh --help
2|mesa-current.sh: unknown argument --bogus|mesa-current.sh --bogus
2|mesa-current.sh: no command after --|mesa-current.sh --
0|fws_discard_sound|xvfb.sh --help
0|usage: . scripts/xvfb.sh|xvfb.sh -h
2|xvfb.sh: is read by a shell (. scripts/xvfb.sh), not run; unknown argument --bogus (scripts/xvfb.sh --help for the usage)|xvfb.sh --bogus
2|xvfb.sh: is read by a shell (. scripts/xvfb.sh), not run (scripts/xvfb.sh --help|xvfb.sh
EOF
# Read by a shell, whatever the reader's arguments, scripts/xvfb.sh says nothing and gives the
# shell its functions.
for shell in sh bash; do
  for arguments in "" --help --bogus; do
    output=$(cd "$sandbox" && $shell -c '. scripts/xvfb.sh && command -v fws_start_xvfb && command -v fws_stop_xvfb' "$shell" $arguments 2>&1)
    status=$?
    [ "$status" = 0 ] && [ "$output" = "$(printf 'fws_start_xvfb\nfws_stop_xvfb')" ] ||
      fail "$shell reading scripts/xvfb.sh with arguments \"$arguments\": status $status, it said: $(head -5 <<<"$output")"
  done
done
[ "$(fws_snapshot "$sandbox")" = "$before" ] ||
  fail "a script's --help or refusal changed files: $(diff <(echo "$before") <(fws_snapshot "$sandbox") | head -5 | tr '\n' ';')"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every command line answered as it should"
