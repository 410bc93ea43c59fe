#!/usr/bin/env bash
# scripts/setup.sh for a user who is not root, on a machine where a package is missing: without
# sudo it names the missing package and says that it must run as root, before any apt command,
# and scripts/demo.sh and scripts/test.sh end there with that word (status 1); with sudo it
# installs through sudo. The scripts run from a copy in which xdotool's file is looked for where
# none is (so xdotool is missing), with stand-ins for id (a user's uid), sudo, apt and cmake:
# nothing is installed or built.
#   SetupWithoutRoot.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

checkout=$work/checkout
fws_sandbox "$checkout" "$source_dir"
sed -i 's|^  /usr/bin/xdotool xdotool$|  /nonexistent/usr/bin/xdotool xdotool|' "$checkout/scripts/setup.sh"
grep -q '^  /nonexistent/usr/bin/xdotool xdotool$' "$checkout/scripts/setup.sh" ||
  { echo "FAIL: setup.sh no longer lists /usr/bin/xdotool for xdotool"; exit 1; }

calls=$work/calls.log
fws_stand_ins "$work/stand-ins" "$calls" 0 apt-get apt-cache cmake ctest
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec %s "$@"\n' "$(command -v id)" >"$work/stand-ins/id"
chmod +x "$work/stand-ins/id"
without_sudo=$(fws_path_without "$work/path" sudo)
# sudo as a stand-in of its own: notes its call and runs the command (a stand-in apt).
mkdir -p "$work/sudo"
printf '#!/bin/sh\necho "sudo $*" >>"%s"\nexec "$@"\n' "$calls" >"$work/sudo/sudo"
chmod +x "$work/sudo/sudo"

# run <PATH> <script ...>: the script's output and status in $output and $status.
run() {
  local path=$1
  shift
  : >"$calls"
  output=$(cd "$checkout" && env PATH="$path" CI= FWS_DEBIAN13=0 timeout 60 bash "$@" 2>&1)
  status=$?
}

# Without sudo: setup.sh, demo.sh and test.sh as the user runs them.
for script in scripts/setup.sh scripts/demo.sh scripts/test.sh; do
  run "$work/stand-ins:$without_sudo" "$script"
  [ "$status" = 1 ] || fail "$script without root or sudo ended with status $status, not 1"
  grep -q "^setup.sh: missing Debian package(s): xdotool$" <<<"$output" ||
    fail "$script without root or sudo did not name the missing package; it said: $(head -3 <<<"$output")"
  grep -q "run scripts/setup.sh as root" <<<"$output" ||
    fail "$script without root or sudo did not say that setup.sh must run as root; it said: $(head -3 <<<"$output")"
  ! grep -q "command not found" <<<"$output" || fail "$script without root or sudo: $(grep "command not found" <<<"$output")"
  [ ! -s "$calls" ] || fail "$script without root or sudo went on: $(head -3 "$calls" | tr '\n' ';')"
done

# With sudo: the missing package is installed through it.
run "$work/stand-ins:$work/sudo:$without_sudo" scripts/setup.sh
[ "$status" = 0 ] || fail "setup.sh with sudo ended with status $status; it said: $(head -3 <<<"$output")"
grep -q "^sudo apt-get .*install .* xdotool$" "$calls" ||
  fail "setup.sh with sudo did not install xdotool through it: $(tr '\n' ';' <"$calls")"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "setup.sh without root names what is missing, and installs through sudo where there is one"
