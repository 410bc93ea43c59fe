#!/usr/bin/env bash
# Ctrl+C on scripts/demo.sh without a display: SIGINT to the script's process group, as a
# terminal sends it, while the setup dialog waits (the script, whose xdotool cannot find it,
# must say what stopped the demo rather than that no dialog appeared), while the demo plays
# (pressed again and again until the demo has ended) and
# while it starts (half a second after the script
# has taken the setup dialog's screenshot: it is pressing GO!, waiting for the demo's window or
# for the loading screen's shot, steps that the signal ends too), and while a periodic shot
# hangs as the demo plays (not while it starts: on two loaded cores it may then take longer to
# end than the 20 s a shot is given, and a shot given up is a failure). The demo must end on
# it as on Escape, the script then stop its Xvfb and end with the demo's status 0, within
# seconds, leaving nothing running and reporting no failed shot.
# The script runs from a directory laid out as a checkout (its scripts/, and build/bin/fernwaystone,
# the executable under test), with a stand-in cmake: its build changes nothing.
#   DemoScriptCtrlC.sh <fernwaystone> <work directory>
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

checkout=$work/checkout
fws_sandbox "$checkout" "$source_dir"
mkdir -p "$checkout/build/bin"
ln -s "$exe" "$checkout/build/bin/fernwaystone"
fws_stand_ins "$work/stand-ins" "$work/calls.log" 0 cmake
# Every package is there.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/stand-ins/dpkg-query"
chmod +x "$work/stand-ins/dpkg-query"
# A shot that never ends (ImageMagick's import did so on a window that had gone): this convert
# hangs, deaf to Ctrl+C, for the periodic shots taken once the test has seen the demo play
# (demo-plays), leaving a mark (shot-hangs), and is the real convert for the others.
mkdir -p "$work/hanging-shot"
cat >"$work/hanging-shot/convert" <<END
#!/bin/sh
case "\$*" in
  *frame-*)
    [ -e "$work/demo-plays" ] || exec $(command -v convert) "\$@"
    echo hung >"$work/shot-hangs"
    trap '' INT
    while :; do sleep 1; done ;;
esac
exec $(command -v convert) "\$@"
END
chmod +x "$work/hanging-shot/convert"

# An xdotool that never finds the setup dialog, so that it stays up until Ctrl+C.
real_xdotool=$(command -v xdotool)
mkdir -p "$work/unseen-dialog"
cat >"$work/unseen-dialog/xdotool" <<END
#!/bin/sh
case "\$*" in
  *Setup*) exit 1 ;;
esac
exec $real_xdotool "\$@"
END
chmod +x "$work/unseen-dialog/xdotool"

# wait_for_dialog <demo>: waits up to 60 s for the demo's setup dialog on its display.
wait_for_dialog() {
  local display
  for _ in $(seq 1 300); do
    display=$(tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | sed -n 's/^DISPLAY=//p')
    [ -n "$display" ] && [ -n "$(DISPLAY=$display "$real_xdotool" search --all --pid "$1" --name '^Setup$' 2>/dev/null)" ] &&
      return 0
    sleep 0.2
  done
  return 1
}

# wait_for_file <file, or a pattern of one> <tenths of a second>: fails when the file is still
# missing or empty then.
wait_for_file() {
  local file
  for _ in $(seq 1 "$2"); do
    file=$(compgen -G "$1" | head -1)
    [ -n "$file" ] && [ -s "$file" ] && return 0
    sleep 0.1
  done
  return 1
}

# ctrl_c <dialog|playing|starting|shooting>: one run of scripts/demo.sh, Ctrl+C at that moment.
ctrl_c() {
  local when=$1 log=$work/run-$1.log runner demo status left path=$work/stand-ins:$PATH
  rm -rf "$checkout/build/screenshots" "$work/shot-hangs" "$work/demo-plays"
  [ "$when" = shooting ] && path=$work/hanging-shot:$path
  [ "$when" = dialog ] && path=$work/unseen-dialog:$path
  # A process group of its own, with SIGINT at its default, as a terminal gives the command it
  # runs (in the background of this script it would be ignored).
  fws_session_start "$log" "$checkout" env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT PATH="$path" \
    bash scripts/demo.sh
  runner=$fws_session_leader
  demo=$(fws_session_find "$runner" fernwaystone)
  if [ -z "$demo" ]; then
    fail "$when: scripts/demo.sh started no fernwaystone"
  elif [ "$when" = dialog ]; then
    wait_for_dialog "$demo" || fail "$when: no setup dialog within 60 s"
  elif [ "$when" = playing ]; then
    fws_wait_until_playing "$demo" 150 || fail "$when: the demo did not play within 150 s"
  elif [ "$when" = shooting ]; then
    fws_wait_until_playing "$demo" 150 || fail "$when: the demo did not play within 150 s"
    touch "$work/demo-plays"
    wait_for_file "$work/shot-hangs" 300 || fail "$when: no periodic shot began within 30 s of the demo's playing"
  else
    wait_for_file "$checkout/build/screenshots/*/setup.png" 600 || fail "$when: no shot of the setup dialog within 60 s"
    sleep 0.5
  fi
  # Ctrl+C; while it plays, again and again until the demo has ended, as an impatient user
  # presses it (every press reaches the demo twice: from the terminal, and passed on by the
  # script).
  kill -INT -- "-$runner"
  if [ "$when" = playing ]; then
    for _ in $(seq 1 6000); do
      [ -e "/proc/$demo" ] && [ "$(cut -d' ' -f3 "/proc/$demo/stat" 2>/dev/null)" != Z ] || break
      kill -INT -- "-$runner" 2>/dev/null || break
      sleep 0.005
    done
  fi

  # A minute: on two loaded cores the demo can still be starting, and ends once it can.
  fws_session_wait "$runner" 600 || fail "$when: scripts/demo.sh did not end within 60 s of Ctrl+C"
  status=$fws_session_status
  [ "${status:-0}" = 0 ] || fail "$when: scripts/demo.sh ended with status $status"
  grep -q "^demo: exit status 0;" "$log" || fail "$when: scripts/demo.sh did not report the demo's status 0"
  ! grep -q "screenshot(s) failed" "$log" || fail "$when: scripts/demo.sh reported a failed shot"
  ! grep -q "the setup dialog did not appear" "$log" || fail "$when: scripts/demo.sh said that no setup dialog appeared"
  [ "$when" != dialog ] || grep -q "^demo: stopped by SIGINT before the setup dialog was answered" "$log" ||
    fail "$when: scripts/demo.sh did not say what stopped the demo"
  left=$(fws_session_left "$runner")
  [ -z "$left" ] || fail "$when: left running: $left"
  if [ $failures -ne 0 ]; then
    echo "the output ($log):"
    tail -n 40 "$log"
  fi
}
ctrl_c dialog
ctrl_c playing
ctrl_c starting
ctrl_c shooting

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "Ctrl+C ends scripts/demo.sh and its demo with status 0 and leaves nothing running"
