#!/usr/bin/env bash
# Installs what is needed, builds into build/ and runs the demo. With a display the demo
# runs as usual. Without one it runs under Xvfb: "GO!" is pressed in the setup dialog for
# the user (xdotool), and screenshots are saved into build/screenshots/: the loading screen
# a second after the window opens, then one every 5 seconds until the demo ends by itself
# with the music.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
. scripts/xvfb.sh

# No sound card (containers, CI): SDL's disk driver plays the music into the void.
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ]; then
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec_status=0
  build/bin/fernwaystone "$@" || exec_status=$?
  exit $exec_status
fi

fws_start_xvfb
shots=build/screenshots
mkdir -p "$shots"
rm -f "$shots"/*.png

build/bin/fernwaystone "$@" &
pid=$!
shooter=""
cleanup() {
  [ -n "$shooter" ] && kill "$shooter" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  fws_stop_xvfb
}
trap cleanup EXIT

# The user's part: wait for the setup dialog and press "GO!" (Enter).
dialog=$(timeout 60 xdotool search --sync --all --pid "$pid" --name '^Setup$' | head -1 || true)
if [ -n "$dialog" ]; then
  import -window root "$shots/setup.png" 2>/dev/null || true
  xdotool windowfocus --sync "$dialog" key Return
else
  echo "demo: the setup dialog did not appear" >&2
fi

# The loading screen a second after the window opens, then every 5 seconds the demo's
# window (or the whole screen while it has none).
window=$(timeout 60 xdotool search --sync --all --pid "$pid" --classname '^QUIBWindow$' 2>/dev/null | head -1 || true)
sleep 1
import -window "${window:-root}" "$shots/loading.png" 2>/dev/null || true
(
  n=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    kill -0 "$pid" 2>/dev/null || break
    n=$((n + 1))
    import -window "${window:-root}" "$shots/$(printf 'frame-%04d.png' "$n")" 2>/dev/null || true
  done
) &
shooter=$!

exec_status=0
wait "$pid" || exec_status=$?
wait "$shooter" 2>/dev/null || true
shooter=""
echo "demo: exit status $exec_status; screenshots are in $(pwd)/$shots/"
exit $exec_status
