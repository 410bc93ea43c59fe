#!/usr/bin/env bash
# Drives the executable as a person would, with xdotool: the setup dialog, its buttons and
# keys, the output window, Escape and the close boxes. Usage:
#   EndToEnd.sh <fernwaystone> <SendCloseRequest> <work directory>
set -uo pipefail
exe=$1
send_close=$2
work=$3
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)

# An X server of its own: the windows it types into keep the keyboard focus while other tests
# open windows on theirs.
. "$source_dir/scripts/xvfb.sh"
fws_start_private_xvfb || exit 1
trap fws_stop_xvfb EXIT

wait_timeout=60
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
    echo "  process $pid is running; its windows:"
    xdotool search --pid "$pid" "" 2>/dev/null | while read -r w; do echo "    $w '$(xdotool getwindowname "$w" 2>/dev/null)'"; done
    echo "  threads waiting in: $(cat /proc/"$pid"/task/*/wchan 2>/dev/null | tr '\0' ' ' | tr '\n' ' ')"
  fi
}

# A private copy of the executable, so files beside it stay out of the build tree. The
# music is looked up beside the executable when the embedded archive lacks it: one second
# of silence keeps the sound system's start-up real without depending on the demo's data.
rm -rf "$work"
mkdir -p "$work/Music"
cp "$exe" "$work/fernwaystone"
head -c 176400 /dev/zero | oggenc -Q --raw --raw-chan=2 --raw-rate=44100 --raw-bits=16 -o "$work/Music/Music.ogg" - ||
  { echo "cannot make the test music"; exit 1; }
# No sound card on test machines: the sound goes into the void (fws_stop_xvfb ends that too).
fws_discard_sound || exit 1
# Nobody answers a fatal error's message box: such a run ends at once instead of waiting.
export FWS_UNATTENDED=1

pid=""
# A command started in the background of a script ignores SIGINT; the demo started from a
# terminal does not, and neither does it here.
start() {
  env --default-signal=INT "$work/fernwaystone" >"$work/run.log" 2>&1 &
  pid=$!
}
# Waits for the process to end and sets status (124 after the timeout, then kills it).
status=""
finish() {
  local i
  for i in $(seq 1 $((wait_timeout * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      return
    fi
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=124
}
# Window searches are repeated rather than left to "search --sync": windows of tests running
# beside this one come and go, and a search that meets a vanishing window fails at once.
search_dialog() { xdotool search --all --pid "$pid" --name '^Setup$' 2>/dev/null | head -1; }
search_window() { xdotool search --all --pid "$pid" --classname '^QUIBWindow$' 2>/dev/null | head -1; }
wait_for() {
  local found i
  for i in $(seq 1 $((wait_timeout * 5))); do
    found=$("$1")
    [ -n "$found" ] && { echo "$found"; return; }
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.2
  done
}
find_dialog() { wait_for search_dialog; }
find_window() { wait_for search_window; }
# Gives the window the keyboard focus and types the keys into it, until the expected change
# is seen. The keys go to that window only, so windows of tests running beside this one
# neither take them nor receive them; if such a window took the focus meanwhile, the
# keys are typed again.
process_ended() { ! kill -0 "$pid" 2>/dev/null; }
dialog_gone() { [ -z "$(search_dialog)" ]; }
press() {
  local window=$1 keys=$2 until=$3 attempt i
  for attempt in $(seq 1 10); do
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key --window "$window" $keys 2>/dev/null
    # A key pressed through XTEST and released by a sent event (the window lost the focus in
    # between) stays down on the server and auto-repeats: release it for real.
    xdotool keyup $keys 2>/dev/null
    for i in $(seq 1 30); do
      "$until" && return 0
      sleep 0.1
    done
  done
  return 1
}
# A frameless window asks the window manager for no decorations (Motif hints).
frameless() { xprop -id "$1" _MOTIF_WM_HINTS | grep -q "= 0x2, 0x0, 0x0"; }
window_count() { xdotool search --all --pid "$pid" --classname '^QUIBWindow$' 2>/dev/null | wc -l; }

# 0. The driver hints are exported data symbols of the executable.
for symbol in NvOptimusEnablement AmdPowerXpressRequestHighPerformance; do
  # grep reads all of nm's output: with pipefail, an early exit would fail nm by SIGPIPE.
  nm -D --defined-only "$exe" | grep -E " [DB] $symbol\$" >/dev/null || fail "$symbol is not exported"
done

# 1. Enter presses "GO!": the window opens with the default 1600x900; Escape ends the run.
start
dialog=$(find_dialog)
if [ -z "$dialog" ]; then
  fail "no Setup dialog"
else
  import -window "$dialog" "$work/setup-dialog.png" 2>/dev/null
  press "$dialog" Return dialog_gone
  window=$(find_window)
  if [ -z "$window" ]; then
    fail "Enter did not open the window"
  else
    [ "$(xdotool getwindowname "$window")" = "Fernwaystone" ] || fail "window title is $(xdotool getwindowname "$window")"
    size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [ "$size" = "1600x900" ] || fail "client area is $size"
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    # Matched in the shell, with no pipe whose writer pipefail counts too: "echo | grep -q"
    # once failed here on a loaded machine with both sizes in the hints.
    [[ $hints == *"minimum size: 1600 by 900"* && $hints == *"maximum size: 1600 by 900"* ]] ||
      fail "window is resizable: $hints"
    frameless "$window" && fail "the window has no frame"
    xprop -id "$window" WM_CLASS | grep -q '"QUIBWindow", "QUIBWindow"' || fail "class is $(xprop -id "$window" WM_CLASS)"
    press "$window" Escape process_ended
  fi
fi
finish
[ "$status" = 0 ] || { fail "Escape in the window: exit status $status"; cat "$work/run.log"; }

# 2. The window's close box ends the run too.
start
dialog=$(find_dialog)
[ -n "$dialog" ] && press "$dialog" Return dialog_gone
window=$(find_window)
[ -n "$window" ] && "$send_close" "$window"
finish
[ "$status" = 0 ] || { fail "close box of the window: exit status $status"; cat "$work/run.log"; }

# 3. Escape, "Quit", the close box of the dialog, Ctrl+C's SIGINT and SIGTERM while it is up
# end the process at once with status 0, without a window.
for way in escape quit closebox sigint sigterm; do
  start
  dialog=$(find_dialog)
  if [ -z "$dialog" ]; then
    fail "$way: no Setup dialog"
  else
    case $way in
      escape)
        press "$dialog" Escape process_ended ;;
      quit)
        # "Quit" is the right-hand button of the bottom row.
        eval "$(xdotool getwindowgeometry --shell "$dialog")"
        xdotool mousemove --window "$dialog" $((WIDTH * 3 / 4)) $((HEIGHT - 28)) click 1 ;;
      closebox)
        "$send_close" "$dialog" ;;
      sigint | sigterm)
        kill -s "${way#sig}" "$pid" ;;
    esac
  fi
  finish
  [ "$status" = 0 ] || { fail "$way in the dialog: exit status $status"; cat "$work/run.log"; }
  grep -q "Fatal" "$work/run.log" && fail "$way: $(cat "$work/run.log")"
done
# No window was made by the runs of step 3 (none can remain: the processes are gone).
[ "$(window_count)" = 0 ] || fail "a window outlived its process"

# 4. Full screen: a frameless window of exactly the chosen size at the top left.
start
dialog=$(find_dialog)
# From the resolution list to "Fullscreen", check it, then GO!.
[ -n "$dialog" ] && press "$dialog" "Tab space Return" dialog_gone
window=$(find_window)
if [ -z "$window" ]; then
  fail "full screen: no window"
else
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$X,$Y,$WIDTH,$HEIGHT" = "0,0,1600,900" ] || fail "full-screen window at $X,$Y size ${WIDTH}x$HEIGHT"
  frameless "$window" || fail "full-screen window has a frame"
  press "$window" Escape process_ended
fi
finish
[ "$status" = 0 ] || { fail "full screen: exit status $status"; cat "$work/run.log"; }

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all end-to-end checks passed; the dialog's screenshot is $work/setup-dialog.png"
