#!/usr/bin/env bash
# The README's lines for a machine without a display, as written: the block that starts the
# X server (fws_start_xvfb), run by bash in a directory laid out as a checkout (its scripts/,
# and build/bin/fernwaystone, the executable under test) without DISPLAY. The demo must get past
# the setup dialog by itself and play; then SIGTERM ends it (a playing demo ends on it with
# status 0), and the lines must end with no command failing and nothing left running.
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

# The indented block of the README that holds fws_start_xvfb, as it stands.
awk '/^    / { block = block $0 "\n"; next } { if (block ~ /fws_start_xvfb/) { printf "%s", block; exit } block = "" }' \
  "$source_dir/README.md" | sed 's/^    //' >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || { echo "FAIL: no block of the README starts fws_start_xvfb"; exit 1; }
echo "the README's lines:"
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

log=$work/run.log
# A session of its own, as a terminal's: what the lines start can be found, and must be gone.
(cd "$checkout" && exec env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT setsid bash "$work/run.sh" >"$log" 2>&1) &
runner=$!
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

if [ $failures -ne 0 ]; then
  echo "$failures failure(s); the output ($log):"
  tail -n 40 "$log"
  exit 1
fi
echo "the README's lines play the demo without a display and leave nothing running"
