#!/usr/bin/env bash
# xvfb.sh's server start: a server slow to start (twelve seconds, as seen on a loaded machine)
# is waited for and answers; one that ends at once fails the start within seconds, saying so.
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

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "a slow server is waited for, a dead one is not"
