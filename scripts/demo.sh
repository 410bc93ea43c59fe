#!/usr/bin/env bash
# Installs what is needed, builds into build/ and runs the demo. With a display the demo
# runs as usual. Without one it runs under Xvfb: "GO!" is pressed in the setup dialog for
# the user (xdotool), and screenshots are saved into a folder of this run's own under
# build/screenshots/: the loading screen once it is drawn, then one every 5 seconds until the
# demo ends by itself with the music.
# Run by another shell (sh scripts/demo.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--profile]
       scripts/demo.sh --help

Installs the Debian packages (scripts/setup.sh, root or sudo), builds into build/ and runs
build/bin/fernwaystone. Without a display it runs under its own Xvfb, presses "GO!" and saves
screenshots (the setup dialog, the loading screen once drawn, then one every 5 s) into a
folder of the run's own, build/screenshots/<date>_<time>-<4 letters>/, named when the demo
starts and again at the end; earlier runs' folders stay. In a tree this user cannot write,
the demo already built there runs as it is, not rebuilt, and the screenshots go into the
temporary directory ($TMPDIR or /tmp).
Without a sound card (no /dev/snd) SDL's disk driver plays the music into a FIFO that the
script drains. Ctrl+C ends the demo as Escape does (status 0), then its Xvfb.

  --profile   the executable's own option: time every pass and print the table at the end

Exit status: the demo's, or 1 when no screenshot could be made.
EOF
}
set -euo pipefail
cd "$(dirname "$0")/.."
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    --profile) ;;
    *) echo "demo.sh: unknown argument $argument (scripts/demo.sh --help for the usage)" >&2; exit 2 ;;
  esac
done

# Whatever this script started ends with it, however it ends (a failed build or setup, a
# screenshot folder that cannot be made, Ctrl+C).
pid=""
shooter=""
shot_log=""
# kill_below <pid>: ends every process below that one.
kill_below() {
  local child
  for child in $(pgrep -P "$1"); do
    kill_below "$child"
    kill "$child" 2>/dev/null
  done
}
cleanup() {
  [ -n "$shooter" ] && { kill_below "$shooter"; kill "$shooter" 2>/dev/null; } || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  fws_stop_xvfb 2>/dev/null || true
  [ -n "$shot_log" ] && rm -f "$shot_log" "$shot_log.ending" || true
}
trap cleanup EXIT
. scripts/xvfb.sh

bash scripts/setup.sh
# A tree this user cannot write (another user's, a read-only mount) cannot be built in: the demo
# built there runs as it is.
writable=yes
if [ -e build ]; then [ -w build ] || writable=""; else [ -w . ] || writable=""; fi
if [ -n "$writable" ]; then
  bash scripts/build.sh build
elif [ -x build/bin/fernwaystone ]; then
  echo "demo: $(pwd) is not writable: build/bin/fernwaystone runs as it was built there, not rebuilt"
else
  echo "demo: $(pwd) is not writable and holds no built demo (build/bin/fernwaystone): the tree must be writable to build it" >&2
  exit 1
fi

# No sound card (containers, CI): the music goes into the void (ended by cleanup).
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ]; then
  fws_discard_sound
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec_status=0
  build/bin/fernwaystone "$@" || exec_status=$?
  exit $exec_status
fi
# No display to use: the demo runs on an X server of this script's own. A server that answers
# on DISPLAY from now on (one starting there, or a busy one that did not answer above) is
# someone else's, and may end while the demo plays ("Display lost !").
unset DISPLAY WAYLAND_DISPLAY

# Each run its own folder, beside the earlier runs': two runs at once in one tree keep theirs
# apart, and nothing of an earlier run is deleted.
if [ -n "$writable" ]; then
  mkdir -p build/screenshots
  shots=$(mktemp -d "$(pwd)/build/screenshots/$(date +%Y-%m-%d_%H-%M-%S)-XXXX") || shots=""
else
  shots=$(mktemp -d "${TMPDIR:-/tmp}/fernwaystone-screenshots-$(date +%Y-%m-%d_%H-%M-%S)-XXXX") || shots=""
fi
[ -n "$shots" ] || { echo "demo: cannot make a folder for this run's screenshots" >&2; exit 1; }
echo "demo: this run's screenshots go into $shots/"
fws_start_xvfb
# Nobody is at this X server to answer a fatal error's message box: the demo ends at once.
export FWS_UNATTENDED=1

# SIGINT at its default: a command started in the background of a script ignores it, and
# Ctrl+C would not reach the demo, which ends on it as on Escape.
env --default-signal=INT build/bin/fernwaystone "$@" &
pid=$!
# Ctrl+C reaches the demo and this script both: the script waits for the demo's end as
# always, then stops its Xvfb. A SIGINT or SIGTERM sent to this script alone is passed on.
signalled=""
# One line for each failed screenshot.
shot_log=$(mktemp)
stop_demo() {
  signalled=$1
  : >>"$shot_log.ending"
  [ -n "$pid" ] && kill "-${1#SIG}" "$pid" 2>/dev/null || true
}
trap 'stop_demo SIGINT' INT
trap 'stop_demo SIGTERM' TERM
# From here on the script goes on to the demo's end whatever a step's status: Ctrl+C also
# ends the step in the foreground (a wait for a window, a sleep, a screenshot), which would
# otherwise end the script there, status 130, without the demo's status.
set +e

# A screenshot of a window (or root) while the demo runs; a failure is written to the shot
# log, one line each. xwd fails at once on a window that has gone, where ImageMagick's import
# would wait for a click for ever; the demo closes its window at any moment after Ctrl+C.
# timeout gives the shot a process group of its own, so that Ctrl+C lets it end, and gives
# it up after 20 s.
# The shots made from the moment the demo is ending (a stop signal came, or it has ended)
# are no longer checked: this script makes the file $shot_log.ending then, before it ends the
# shot under way.
shoot() {
  local output start=$SECONDS shot_status=0 target=(-id "$1")
  [ "$1" = root ] && target=(-root)
  kill -0 "$pid" 2>/dev/null || return 0
  output=$(timeout -k 2 20 sh -c 'xwd -silent "$@" | convert xwd:- "png:$0"' "$2" "${target[@]}" 2>&1) && return 0
  shot_status=$?
  # A shot that the demo's end or its window's closing cut short is no failure; nor is one that
  # Ctrl+C or SIGTERM to this script's process group ended (this script's trap, which marks the
  # ending, may not have run yet).
  [ -e "$shot_log.ending" ] && return 0
  case $shot_status in 130 | 143) return 0 ;; esac
  kill -0 "$pid" 2>/dev/null || return 0
  [ "$1" = root ] || xwininfo -id "$1" >/dev/null 2>&1 || return 0
  [ $shot_status = 124 ] && output="no picture within 20 s"
  echo "screenshot of $1 into $2: $(echo "${output:-failed}" | tr '\n' ' ')(status $shot_status after $((SECONDS - start)) s)" \
    >>"$shot_log"
}

# Waits up to 60 s for a window of the demo (xdotool search arguments), while it runs.
wait_for_window() {
  local found i
  for i in $(seq 1 300); do
    found=$(xdotool search --all --pid "$pid" "$@" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && { echo "$found"; return; }
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.2
  done
}

# The user's part: wait for the setup dialog and press "GO!" (Enter).
dialog=$(wait_for_window --name '^Setup$')
if [ -n "$dialog" ]; then
  shoot "$dialog" "$shots/setup.png"
  fws_press_go "$dialog" || echo "demo: \"GO!\" could not be pressed in the setup dialog" >&2
elif [ -n "$signalled" ]; then
  # The demo ends on it as on "Quit".
  echo "demo: stopped by $signalled before the setup dialog was answered"
elif kill -0 "$pid" 2>/dev/null; then
  echo "demo: the setup dialog did not appear" >&2
fi

# shows_picture <png>: the picture fills most of it (more than half its pixels are not black).
shows_picture() {
  [ "$(convert "$1" -scale 64x36! -channel RGB -separate -evaluate-sequence max -threshold 3% \
    -format '%[fx:mean>0.5]' info: 2>/dev/null)" = 1 ]
}

# The loading screen once it is drawn, then every 5 seconds the demo's window (or the whole
# screen while it has none). The window shows nothing but the line ".:|Loading|:." until the
# loading screen's picture is drawn, which takes many seconds on a loaded machine: the shot is
# taken again every second until it shows the picture (for two minutes at most, then it stays
# as it is). The periodic shots run in a subshell.
window=$(wait_for_window --classname '^QUIBWindow$')
loading_start=$SECONDS
while :; do
  shoot "${window:-root}" "$shots/loading.png"
  [ -n "$window" ] && [ -z "$signalled" ] && [ $((SECONDS - loading_start)) -lt 120 ] || break
  kill -0 "$pid" 2>/dev/null && ! shows_picture "$shots/loading.png" || break
  sleep 1
done
(
  n=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    n=$((n + 1))
    shoot "${window:-root}" "$shots/$(printf 'frame-%04d.png' "$n")"
  done
) 2>/dev/null &
shooter=$!

# The demo's end is polled for, not waited for: a signal's trap that cuts a wait short just as
# the demo ends can lose the demo's status in the shell, and a wait after that never returns.
# Once the shell has seen the demo end it keeps the status, which a wait then gives at once;
# should a trap cut even that short (a status above 128), the second gives it.
while kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
done
exec_status=0
wait "$pid" || exec_status=$?
if [ "$exec_status" -gt 128 ]; then
  exec_status=0
  wait "$pid" || exec_status=$?
fi
: >>"$shot_log.ending"
# The shots end with the demo: a shooter between two shots stops sleeping (its shell would
# report that sleep's end as "Terminated", hence its stderr to /dev/null above), a shot being
# taken has two seconds to end, then is ended.
for _ in $(seq 1 20); do
  kill -0 "$shooter" 2>/dev/null || break
  pkill -x -P "$shooter" sleep 2>/dev/null
  sleep 0.1
done
kill_below "$shooter"
# Until it has ended: a signal's trap ends a wait early.
while kill -0 "$shooter" 2>/dev/null; do
  wait "$shooter" 2>/dev/null
done
shooter=""
pid=""
failed_shots=$(wc -l <"$shot_log")
shot_error=$(head -1 "$shot_log")

made=$(find "$shots" -maxdepth 1 -name '*.png' -size +0 | wc -l)
echo "demo: exit status $exec_status; $made screenshot(s) in $shots/"
if [ "$failed_shots" -gt 0 ]; then
  echo "demo: $failed_shots screenshot(s) failed, the first: $shot_error" >&2
fi
if [ "$exec_status" -eq 0 ] && [ "$made" -eq 0 ] && [ -z "$signalled" ]; then
  echo "demo: no screenshot was made" >&2
  exit 1
fi
exit $exec_status
