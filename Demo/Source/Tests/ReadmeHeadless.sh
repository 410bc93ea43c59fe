#!/usr/bin/env bash
# The documented lines for a machine without a display (docs/running.md, which the README
# links), as written: the block that starts the X server (fws_start_xvfb), run by bash in a directory laid out as a checkout (its scripts/,
# and build/bin/fernwaystone, the executable under test) without DISPLAY. The demo must get past
# the setup dialog by itself and play; then SIGTERM ends it (a playing demo ends on it with
# status 0), and the lines must end with no command failing and nothing left running. Before
# that, the lines on a machine without xdotool; after it, the lines under timeout, read by bash
# and by sh (see below).
#   ReadmeHeadless.sh <fernwaystone> <work directory>
set -uo pipefail
exe=$1
work=$2
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
. "$source_dir/Demo/Source/Tests/WaitUntilPlaying.sh"
. "$source_dir/Demo/Source/Tests/TestSession.sh"
rm -rf "$work"
mkdir -p "$work"
# The software rasteriser on one thread, leaving the cores to the tests running beside.
export LP_NUM_THREADS=${LP_NUM_THREADS:-1}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The indented block of docs/running.md that holds fws_start_xvfb, as it stands.
awk '/^    / { block = block $0 "\n"; next } { if (block ~ /fws_start_xvfb/) { printf "%s", block; exit } block = "" }' \
  "$source_dir/docs/running.md" | sed 's/^    //' >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || { echo "FAIL: no block of docs/running.md starts fws_start_xvfb"; exit 1; }
echo "the lines of docs/running.md:"
sed 's/^/  /' "$work/recipe.sh"

checkout=$work/checkout
fws_sandbox "$checkout" "$source_dir"
mkdir -p "$checkout/build/bin"
ln -s "$exe" "$checkout/build/bin/fernwaystone"
# Each line that fails says so.
cat >"$work/run.sh" <<EOF
trap 'echo "recipe: status \$? from: \$BASH_COMMAND"' ERR
. "$work/recipe.sh"
EOF

# The lines on a machine without xdotool, pasted as they stand, read by bash and by sh: they
# must name the missing package and stop there, not start a demo that would wait at a setup
# dialog nobody sees, and end with a failure, leaving nothing running. The demo is a stand-in
# that notes its start.
missing=$work/without-xdotool
fws_sandbox "$missing" "$source_dir"
mkdir -p "$missing/build/bin"
printf '#!/bin/sh\necho started >>"%s"\nexec sleep 120\n' "$work/stand-in-started" >"$missing/build/bin/fernwaystone"
chmod +x "$missing/build/bin/fernwaystone"
without_xdotool=$(fws_path_without "$work/path-without-xdotool" xdotool)
for shell in bash sh; do
  shell_log=$work/without-xdotool-$shell.log
  rm -f "$work/stand-in-started"
  fws_session_start "$shell_log" "$missing" env -u DISPLAY -u WAYLAND_DISPLAY PATH="$without_xdotool" \
    timeout 60 "$shell" "$work/recipe.sh"
  runner=$fws_session_leader
  fws_session_wait "$runner" 300 || fail "$shell without xdotool: the lines did not end within 30 s"
  [ "${fws_session_status:-124}" != 0 ] && [ "${fws_session_status:-124}" != 124 ] ||
    fail "$shell without xdotool: the lines ended with status ${fws_session_status:-none}, not a failure of their own"
  grep -q "install the Debian package xdotool" "$shell_log" ||
    fail "$shell without xdotool: the missing package was not named; they said: $(head -3 "$shell_log")"
  [ ! -e "$work/stand-in-started" ] || fail "$shell without xdotool: the demo was started after the failure"
  left=$(fws_session_left "$runner")
  [ -z "$left" ] || fail "$shell without xdotool: left running: $left"
done

log=$work/run.log
# As a terminal runs them: what the lines start can be found, and must be gone.
fws_session_start "$log" "$checkout" env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT bash "$work/run.sh"
runner=$fws_session_leader
demo=$(fws_session_find "$runner" fernwaystone)
if [ -z "$demo" ]; then
  fail "the lines started no fernwaystone"
else
  fws_wait_until_playing "$demo" 150 || fail "the demo did not play within 150 s (the setup dialog left waiting?)"
  kill -TERM "$demo"
fi

fws_session_wait "$runner" 100 || fail "the lines did not end within 10 s of SIGTERM"
status=$fws_session_status
[ "${status:-0}" = 0 ] || fail "the lines ended with status $status"
! grep -q "^recipe: status" "$log" || fail "$(grep "^recipe: status" "$log" | head -3)"
# --profile's table: the composition's effects ran frames.
grep -qE "^Effect [0-9]+ \(.*\) +[1-9][0-9]* " "$log" || fail "no frame of the composition in the profile"
left=$(fws_session_left "$runner")
[ -z "$left" ] || fail "left running: $left"

# The same lines ended from outside by timeout (as a closed terminal ends its shell) while the
# demo starts, read by bash and by sh: the X server ends with the shell, though it is a job of
# its own (a process group apart from the shell's), and sh reads them without an error.
for shell in bash sh; do
  shell_log=$work/timeout-$shell.log
  fws_session_start "$shell_log" "$checkout" env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT \
    timeout 600 "$shell" "$work/recipe.sh"
  runner=$fws_session_leader
  demo=$(fws_session_find "$runner" fernwaystone)
  server=$(pgrep -x Xvfb -P "$(fws_session_find "$runner" "$shell")" | head -1)
  if [ -z "$demo" ] || [ -z "$server" ]; then
    fail "$shell: the lines started no fernwaystone, or no Xvfb"
  else
    [ "$(ps -o pgid= -p "$server")" != "$(ps -o pgid= -p "$demo")" ] ||
      fail "$shell: the X server is in the demo's process group"
  fi
  # timeout's end: SIGTERM to the command's process group.
  kill -TERM "$runner"
  fws_session_wait "$runner" 100 || fail "$shell: the lines did not end within 10 s of timeout's SIGTERM"
  left=$(fws_session_left "$runner")
  [ -z "$left" ] || fail "$shell: left running after timeout: $left"
  for _ in $(seq 1 50); do
    [ -n "$server" ] && kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    fail "$shell: the X server was left running after timeout"
    kill "$server"
  fi
  # A shell's own error: "<script>: [line ]<number>: ...".
  ! grep -E "^[^ ]+: (line )?[0-9]+: " "$shell_log" || fail "$shell: the shell met an error in the lines"
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s); the output ($log):"
  tail -n 40 "$log"
  exit 1
fi
echo "the documented lines play the demo without a display and leave nothing running"
