#!/usr/bin/env bash
# Sourced by the scripts and read by any POSIX shell (sh, dash, bash): starts a private Xvfb
# when no display is set and exports DISPLAY (and FWS_UNATTENDED=1: no user is there to close a
# message box). FWS_XVFB_PID holds its pid; fws_stop_xvfb ends it and gives the shell back the
# DISPLAY (and FWS_UNATTENDED) it had. The server also ends with the shell that started it,
# should that shell be ended first (timeout, a closed terminal). -noreset: by default the server
# resets when its last client leaves, and a test connecting at that moment loses its connection.
# fws_discard_sound stands in for a missing sound card.
# This server is a job of its own (a process group), as in an interactive shell: Ctrl+C in
# the terminal of a script goes to what runs on the server (the demo ends on it) and not to the
# server, which the caller ends with fws_stop_xvfb once they have ended.
# The functions' own variables start with _fws_ (a POSIX shell has no local ones).

# fws_need <program> <Debian package>: fails, naming both, when the program is not installed.
fws_need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "xvfb.sh: the program $1 is missing: install the Debian package $2 (scripts/setup.sh installs it)" >&2
  FWS_XVFB_FAILED=1
  return 1
}

fws_start_xvfb() {
  if [ -n "${DISPLAY:-}" ]; then
    fws_need xdpyinfo x11-utils || return 1
    xdpyinfo >/dev/null 2>&1 && return 0
  fi
  # Nobody sees this server: a fatal error's message box would wait on it for ever.
  fws_start_private_xvfb --own-job || return 1
  export FWS_UNATTENDED=1
}

# A server of the caller's own whatever DISPLAY names: a test that types into its windows then
# keeps the keyboard focus while others run beside it on theirs. The server takes the first
# free display number itself and writes it once it accepts connections (-displayfd), so
# several can start at the same moment. --own-job: in a process group of its own (see above):
# through the shell's job control when it has some (bash), else in a session of its own.
# The server is told to end when its parent, this shell, ends (setpriv --pdeathsig).
fws_start_private_xvfb() {
  fws_need Xvfb xvfb && fws_need setpriv util-linux || return 1
  _fws_display_set=${DISPLAY+set}
  _fws_display=${DISPLAY:-}
  _fws_unattended_set=${FWS_UNATTENDED+set}
  _fws_unattended=${FWS_UNATTENDED:-}
  _fws_number_file=$(mktemp) || return 1
  _fws_monitor=""
  _fws_session=""
  if [ "${1:-}" = --own-job ]; then
    case $- in
      *m*) ;;
      *)
        { set -m; } 2>/dev/null
        case $- in
          *m*) _fws_monitor=off ;;
          *) _fws_session=setsid ;;
        esac
        ;;
    esac
  fi
  $_fws_session setpriv --pdeathsig TERM Xvfb -displayfd 9 -screen 0 3840x2160x24 -nolisten tcp -noreset \
    9>"$_fws_number_file" >/dev/null 2>&1 &
  FWS_XVFB_PID=$!
  [ -z "$_fws_monitor" ] || set +m
  # Up to a minute while the server runs: on a loaded machine it has taken over ten seconds.
  _fws_tenths=0
  while [ "$_fws_tenths" -lt 600 ]; do
    if [ -s "$_fws_number_file" ]; then
      export DISPLAY=":$(head -n 1 "$_fws_number_file")"
      rm -f "$_fws_number_file"
      return 0
    fi
    kill -0 "$FWS_XVFB_PID" 2>/dev/null || break
    sleep 0.1
    _fws_tenths=$((_fws_tenths + 1))
  done
  rm -f "$_fws_number_file"
  echo "Xvfb did not start" >&2
  FWS_XVFB_FAILED=1
  return 1
}

# fws_press_go <dialog window>: presses "GO!" (Enter) in the demo's setup dialog, typed again
# until the dialog no longer shows (a window opening elsewhere on the display can take the
# focus in between); fails when it still shows after 20 tries.
fws_press_go() {
  _fws_tries=0
  while [ "$_fws_tries" -lt 20 ]; do
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key --window "$1" Return 2>/dev/null
    # A key pressed through XTEST and released by a sent event (the dialog lost the focus in
    # between) stays down on the server and repeats: release it for real.
    xdotool keyup Return 2>/dev/null
    _fws_looks=0
    while [ "$_fws_looks" -lt 30 ]; do
      xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
      sleep 0.1
      _fws_looks=$((_fws_looks + 1))
    done
    _fws_tries=$((_fws_tries + 1))
  done
  return 1
}

# fws_auto_go: on the Xvfb that fws_start_xvfb started, where nobody sees the setup dialog,
# "GO!" is pressed in every one that shows, from the background, until fws_stop_xvfb or the
# server's end. Does nothing on a display of the user's own. The presser is no job of the
# caller's shell: a demo run in the foreground afterwards keeps Ctrl+C to itself. Fails,
# saying so, without xdotool (nobody would press "GO!").
fws_auto_go() {
  if [ -z "${FWS_XVFB_PID:-}" ] || [ -n "${FWS_GO_PID:-}" ]; then
    return 0
  fi
  fws_need xdotool xdotool && fws_need xwininfo x11-utils || return 1
  FWS_GO_PID=$(
    (
      set +e
      while kill -0 "$FWS_XVFB_PID" 2>/dev/null; do
        _fws_dialog=$(xdotool search --all --onlyvisible --name '^Setup$' 2>/dev/null | head -1)
        [ -n "$_fws_dialog" ] && fws_press_go "$_fws_dialog"
        sleep 0.3
      done
    ) </dev/null >/dev/null 2>&1 &
    echo $!
  )
}

# fws_stop_xvfb: ends what these started and restores DISPLAY and FWS_UNATTENDED; fails when
# a program they needed was missing or the server did not start, so that the lines a user
# runs end with a failure.
# fws_discard_sound: the music of the programs started afterwards goes into the void, in real
# time, on a machine without a sound card: SDL's disk driver writes it into a FIFO (SDL 2.32
# takes only a regular file or a FIFO, so no /dev/null, and a file would grow by 40 MB a play)
# that a reader in the background drains. Exports SDL_AUDIODRIVER and SDL_DISKAUDIOFILE.
# fws_stop_xvfb (or fws_stop_discarding_sound) ends the reader, removes the FIFO and gives the
# shell back the two variables it had; should this shell end without that (killed), the reader
# notices within a second and does so itself.
fws_discard_sound() {
  [ -z "${FWS_SOUND_READER_PID:-}" ] || fws_stop_discarding_sound
  _fws_sound_dir=$(mktemp -d) || return 1
  mkfifo "$_fws_sound_dir/sound" || { rm -rf "$_fws_sound_dir"; return 1; }
  # Opened for reading and writing, the FIFO opens at once and never reads as ended between
  # two programs' plays; the subshell keeps no job of the caller's (no Ctrl+C reaches it).
  # $$ is this shell's pid in the subshell too. Whenever the subshell is stopped, its children
  # (the reader, a second's sleep) end with it.
  (
    _fws_owner=$$
    exec 3<>"$_fws_sound_dir/sound"
    cat <&3 >/dev/null &
    _fws_reader=$!
    _fws_sleep=""
    trap 'kill $_fws_reader $_fws_sleep 2>/dev/null; rm -rf "$_fws_sound_dir"; exit 0' TERM
    while kill -0 "$_fws_owner" 2>/dev/null; do
      sleep 1 &
      _fws_sleep=$!
      wait $_fws_sleep
    done
    kill $_fws_reader 2>/dev/null
    rm -rf "$_fws_sound_dir"
  ) </dev/null >/dev/null 2>&1 &
  FWS_SOUND_READER_PID=$!
  _fws_audio_driver_set=${SDL_AUDIODRIVER+yes}
  _fws_audio_driver=${SDL_AUDIODRIVER:-}
  _fws_audio_file_set=${SDL_DISKAUDIOFILE+yes}
  _fws_audio_file=${SDL_DISKAUDIOFILE:-}
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$_fws_sound_dir/sound"
}

fws_stop_discarding_sound() {
  if [ -n "${FWS_SOUND_READER_PID:-}" ]; then
    kill "$FWS_SOUND_READER_PID" 2>/dev/null || true
    wait "$FWS_SOUND_READER_PID" 2>/dev/null || true
    rm -rf "$_fws_sound_dir"
    FWS_SOUND_READER_PID=""
    if [ -n "$_fws_audio_driver_set" ]; then
      export SDL_AUDIODRIVER="$_fws_audio_driver"
    else
      unset SDL_AUDIODRIVER
    fi
    if [ -n "$_fws_audio_file_set" ]; then
      export SDL_DISKAUDIOFILE="$_fws_audio_file"
    else
      unset SDL_DISKAUDIOFILE
    fi
  fi
}

fws_stop_xvfb() {
  fws_stop_discarding_sound
  if [ -n "${FWS_GO_PID:-}" ]; then
    kill "$FWS_GO_PID" 2>/dev/null || true
    FWS_GO_PID=""
  fi
  if [ -n "${FWS_XVFB_PID:-}" ]; then
    kill "$FWS_XVFB_PID" 2>/dev/null || true
    wait "$FWS_XVFB_PID" 2>/dev/null || true
    FWS_XVFB_PID=""
    if [ -n "$_fws_display_set" ]; then
      export DISPLAY="$_fws_display"
    else
      unset DISPLAY
    fi
    if [ -n "$_fws_unattended_set" ]; then
      export FWS_UNATTENDED="$_fws_unattended"
    else
      unset FWS_UNATTENDED
    fi
  fi
  if [ -n "${FWS_XVFB_FAILED:-}" ]; then
    FWS_XVFB_FAILED=""
    return 1
  fi
  return 0
}

# Run rather than read (sh scripts/xvfb.sh, bash scripts/xvfb.sh, scripts/xvfb.sh), it only
# explains itself. Read with ".", $0 stays the reading shell's or its script's name (bash's
# BASH_SOURCE and zsh's ZSH_EVAL_CONTEXT tell the two apart outright).
_fws_run=""
if [ -n "${BASH_VERSION:-}" ]; then
  [ "${BASH_SOURCE[0]}" != "$0" ] || _fws_run=yes
elif [ -n "${ZSH_VERSION:-}" ]; then
  case ${ZSH_EVAL_CONTEXT:-} in *:file*) ;; *) _fws_run=yes ;; esac
else
  case ${0##*/} in xvfb.sh) _fws_run=yes ;; esac
fi
if [ -n "$_fws_run" ]; then
  case ${1:-} in
    -h | --help)
      cat <<'EOF'
usage: . scripts/xvfb.sh      (read by a POSIX shell (sh, bash), which then has the functions below)
       scripts/xvfb.sh --help

Gives the shell that reads it the functions that run the demo and its tests without a display
or sound card, as scripts/demo.sh and scripts/test.sh do. Run, it only prints this (status 0
for --help, 2 for anything else).

  fws_start_xvfb          unless DISPLAY names an X server that answers, starts an Xvfb of its
                          own and exports its DISPLAY (FWS_XVFB_PID holds its pid)
  fws_start_private_xvfb  the same whatever DISPLAY names
  fws_auto_go             on that Xvfb, presses "GO!" in every setup dialog of the demo that
                          shows, from the background (nothing on a display of the user's own)
  fws_discard_sound       the music of the programs started afterwards goes into the void
                          (SDL's disk driver into a FIFO drained in the background), for a
                          machine without a sound card
  fws_stop_xvfb           ends what these started and gives the shell back its DISPLAY; fails
                          when a program was missing or the server did not start
The server also ends with the shell that started it. A missing program (Xvfb, xdotool) is
named with its Debian package, and the function that needed it fails.

For a machine without a display and sound card (see docs/running.md):
  . scripts/xvfb.sh && fws_start_xvfb && fws_auto_go && fws_discard_sound &&
    build/bin/fernwaystone
  fws_stop_xvfb
EOF
      exit 0
      ;;
  esac
  echo "xvfb.sh: is read by a shell (. scripts/xvfb.sh), not run${1:+; unknown argument $1} (scripts/xvfb.sh --help for the usage)" >&2
  exit 2
fi
unset _fws_run
