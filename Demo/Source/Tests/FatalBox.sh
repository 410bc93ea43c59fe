#!/usr/bin/env bash
# The message box of a fatal error at start-up, on an X server with core fonts (where the box
# really appears): the demo is started, "GO!" is pressed, and the start-up fails for want of a
# Vulkan driver. For a user at the desktop the box "Fatal error !" waits for a click on "OK"
# (which ends the demo with the fatal exit status), but Ctrl+C's signal and SIGTERM end the
# process while the box is up, promptly and with that status; a run marked as without a user
# (FWS_UNATTENDED=1, as the scripts and tests mark theirs) ends with it by itself, without a box.
# A run under strace, which traces the process as a debugger would, reaches its fatal line.
#   FatalBox.sh <fernwaystone> <work directory>
set -uo pipefail
exe=$1
work=$2
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
fatal_status=255

. "$source_dir/scripts/xvfb.sh"
fws_start_private_xvfb || exit 1
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  fws_stop_xvfb
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Without core fonts the box cannot draw its text and SDL gives up on it at once: nothing
# here would be tested.
if ! xlsfonts -fn fixed >/dev/null 2>&1; then
  echo "FAIL: the X server has no core fonts (the package xfonts-base, which scripts/setup.sh installs)"
  exit 1
fi

fws_discard_sound || exit 1
# No Vulkan driver: the start-up fails after the window has opened.
export VK_ICD_FILENAMES=/nonexistent/icd.json VK_DRIVER_FILES=/nonexistent/icd.json

# The box is a window of its own (SDL shows it from a child process); this X server has no
# other client that could name one so.
search_box() { xwininfo -root -tree 2>/dev/null | grep -o '^ *0x[0-9a-f]* "Fatal error !"' | head -1; }
search_dialog() { xdotool search --all --pid "$pid" --name '^Setup$' 2>/dev/null | head -1; }

# start <log> [env assignments...]: the demo, "GO!" pressed in its setup dialog.
start() {
  local log=$1
  shift
  # A command started in the background of a script ignores SIGINT; the demo started from a
  # terminal does not, and neither does it here.
  env --default-signal=INT "$@" "$exe" >"$log" 2>&1 &
  pid=$!
  local dialog="" i
  for i in $(seq 1 300); do
    dialog=$(search_dialog)
    [ -n "$dialog" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$dialog" ] || { fail "no Setup dialog"; return 1; }
  fws_press_go "$dialog" && return 0
  fail "the Setup dialog did not take GO!"
  return 1
}

# finish <seconds>: waits that long for the process to end and sets status (none when it did
# not end; it is then killed).
status=""
finish() {
  local i
  status=""
  for i in $(seq 1 $(($1 * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      pid=""
      return
    fi
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

# 1. A user's run: the box appears, the process waits on it, and the signal ends it.
for signal in TERM INT; do
  log=$work/box-$signal.log
  start "$log" -u FWS_UNATTENDED || continue
  box=""
  for _ in $(seq 1 300); do
    box=$(search_box)
    [ -n "$box" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$box" ]; then
    fail "SIG$signal: no box \"Fatal error !\" appeared; the demo said: $(tail -3 "$log")"
    finish 1
    continue
  fi
  grep -q "|Fatal:Failed to initialize subsystems !" "$log" || fail "SIG$signal: the fatal message is not in the output"
  # It waits on the box for as long as nobody answers.
  sleep 2
  kill -0 "$pid" 2>/dev/null || fail "SIG$signal: the demo ended while its box was up"
  kill -s "$signal" "$pid" 2>/dev/null
  finish 5
  if [ -z "$status" ]; then
    fail "SIG$signal did not end the demo within 5 s of its box coming up"
  else
    [ "$status" = "$fatal_status" ] || fail "SIG$signal: exit status $status, not $fatal_status"
  fi
  for _ in $(seq 1 20); do
    [ -z "$(search_box)" ] && break
    sleep 0.1
  done
  [ -z "$(search_box)" ] || fail "SIG$signal: the box outlived the process"
  echo "SIG$signal with the box up: exit status ${status:-none}"
done

# 2. The user's click on "OK" ends it with the same status.
log=$work/box-click.log
if start "$log" -u FWS_UNATTENDED; then
  box=""
  for _ in $(seq 1 300); do
    box=$(search_box)
    [ -n "$box" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$box" ]; then
    fail "click: no box \"Fatal error !\" appeared"
    finish 1
  else
    # "OK" is the one button, centred under the message.
    box=$(awk '{print $1}' <<<"$box")
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove --window "$box" $((WIDTH / 2)) $((HEIGHT - 27)) click 1
    finish 5
    if [ -z "$status" ]; then
      fail "a click on OK did not end the demo"
    else
      [ "$status" = "$fatal_status" ] || fail "click: exit status $status, not $fatal_status"
    fi
    echo "OK clicked: exit status ${status:-none}"
  fi
fi

# 3. A run without a user ends by itself with the fatal status, and no box ever shows.
log=$work/unattended.log
if start "$log" FWS_UNATTENDED=1; then
  shown=""
  for _ in $(seq 1 300); do
    [ -n "$(search_box)" ] && shown=yes
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  finish 1
  [ -z "$shown" ] || fail "unattended: a box appeared"
  if [ -z "$status" ]; then
    fail "unattended: the demo did not end by itself within 30 s of GO!"
  else
    [ "$status" = "$fatal_status" ] || fail "unattended: exit status $status, not $fatal_status"
  fi
  grep -q "|Fatal:Failed to initialize subsystems !" "$log" || fail "unattended: the fatal message is not in the output"
  echo "unattended: exit status ${status:-none}"
fi

# 4. A run under a tracer that is no debugger (strace, installed by scripts/setup.sh) goes on
# past its error lines to its fatal line and status: the X display it is given cannot be opened.
log=$work/strace.log
if ! command -v strace >/dev/null; then
  fail "no strace (the package strace, which scripts/setup.sh installs)"
else
  env -u WAYLAND_DISPLAY DISPLAY=:59999 timeout 60 strace -f -o "$work/strace.trace" "$exe" >"$log" 2>&1
  status=$?
  [ "$status" = "$fatal_status" ] || fail "under strace: exit status $status, not $fatal_status; it said: $(tail -3 "$log")"
  grep -q "|Error:The window cannot open" "$log" || fail "under strace: no error line naming the display"
  grep -q "|Fatal:Cannot register window class !" "$log" || fail "under strace: the fatal message is not in the output"
  echo "under strace: exit status $status"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s); the demo's output is in $work"
  exit 1
fi
echo "the fatal box ends on SIGTERM and SIGINT, a run without a user never shows it, and a traced one ends on its fatal line"
