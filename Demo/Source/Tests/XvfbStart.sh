#!/usr/bin/env bash
# xvfb.sh's server start: a server slow to start (twelve seconds, as seen on a loaded machine)
# is waited for and answers; one that ends at once fails the start within seconds, saying so.
# fws_stop_xvfb gives the shell back the DISPLAY it had. A missing program (on a PATH of
# stand-ins that lacks it) is named with its Debian package, and fails the function that needs
# it and fws_stop_xvfb after it.
#   XvfbStart.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work/slow" "$work/dead"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

printf '#!/bin/sh\nsleep 12\nexec %s "$@"\n' "$(command -v Xvfb)" >"$work/slow/Xvfb"
printf '#!/bin/sh\nexit 1\n' >"$work/dead/Xvfb"
chmod +x "$work/slow/Xvfb" "$work/dead/Xvfb"

(
  PATH=$work/slow:$PATH
  . "$source_dir/scripts/xvfb.sh"
  fws_start_private_xvfb || exit 1
  xdpyinfo >/dev/null 2>&1 || exit 2
  server=$FWS_XVFB_PID
  fws_stop_xvfb
  ! kill -0 "$server" 2>/dev/null || exit 3
)
case $? in
  0) ;;
  1) fail "a server that took 12 s to start was given up" ;;
  2) fail "the slow server's DISPLAY does not answer" ;;
  *) fail "fws_stop_xvfb left the server running" ;;
esac

start=$SECONDS
output=$(
  PATH=$work/dead:$PATH
  . "$source_dir/scripts/xvfb.sh"
  fws_start_private_xvfb 2>&1 && echo started
)
[ "$output" = "Xvfb did not start" ] || fail "a server that ended at once gave: $output"
[ $((SECONDS - start)) -le 5 ] || fail "a server that ended at once was waited for $((SECONDS - start)) s"

# The DISPLAY the shell had, set to a server that does not answer or not set at all, is back
# after fws_stop_xvfb.
for before in :4242 unset; do
  output=$(
    if [ "$before" = unset ]; then unset DISPLAY; else export DISPLAY=$before; fi
    . "$source_dir/scripts/xvfb.sh"
    fws_start_xvfb || { echo "no start"; exit; }
    [ "${DISPLAY:-unset}" != "$before" ] || echo "DISPLAY unchanged by the start"
    fws_stop_xvfb
    echo "${DISPLAY-unset}"
  )
  [ "$output" = "$before" ] || fail "DISPLAY $before before fws_start_xvfb, after fws_stop_xvfb: $output"
done

# PATH: every program of the system but the one missing.
mkdir -p "$work/bin"
ln -sf -t "$work/bin" /usr/sbin/* /usr/bin/*
# missing <program> <step that needs it> <its Debian package>: the step and fws_stop_xvfb after
# it fail, the step within 5 s and saying what is missing, and no server is left.
missing() {
  local program=$1 step=$2 package=$3 output
  rm -f "$work/bin/$program"
  output=$(
    unset DISPLAY
    PATH=$work/bin
    . "$source_dir/scripts/xvfb.sh"
    if [ "$step" = fws_auto_go ]; then fws_start_xvfb || echo "the start failed"; fi
    server=${FWS_XVFB_PID:-}
    start=$SECONDS
    "$step" 2>&1 && echo "$step: status 0"
    [ $((SECONDS - start)) -le 5 ] || echo "$step took $((SECONDS - start)) s"
    fws_stop_xvfb && echo "fws_stop_xvfb: status 0"
    [ -z "$server" ] || ! kill -0 "$server" 2>/dev/null || echo "the server was left running"
  )
  ln -sf "/usr/bin/$program" "$work/bin/$program"
  [ "$output" = "xvfb.sh: the program $program is missing: install the Debian package $package (scripts/setup.sh installs it)" ] ||
    fail "without $program, $step gave: $output"
}
missing xdotool fws_auto_go xdotool
missing Xvfb fws_start_xvfb xvfb

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "a slow server is waited for, a dead one is not, DISPLAY is given back and a missing program named"
