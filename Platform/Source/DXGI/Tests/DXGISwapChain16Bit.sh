#!/usr/bin/env bash
# The swap chain on a 16-bit X display: DXGISwapChain.WindowShowsTheQuadrantsOfTheBackBuffer
# on an Xvfb of its own whose screen has 16 bits a pixel (5-6-5). The window must show the
# back buffer's colours within the display's step, not black.
#   DXGISwapChain16Bit.sh <PlatformDXGISwapChainTests>
set -uo pipefail
program=$1
number_file=$(mktemp)
Xvfb -displayfd 9 -screen 0 1280x1024x16 -nolisten tcp -noreset 9>"$number_file" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$number_file"' EXIT
for _ in $(seq 1 600); do
  [ -s "$number_file" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -s "$number_file" ] || { echo "FAIL: Xvfb with a 16-bit screen did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$number_file")"
depth=$(xdpyinfo | sed -n 's/^ *depth of root window: *\([0-9]*\) planes/\1/p')
[ "$depth" = 16 ] || { echo "FAIL: the X server's root window has depth $depth, not 16"; exit 1; }
"$program" --gtest_filter=DXGISwapChain.WindowShowsTheQuadrantsOfTheBackBuffer
