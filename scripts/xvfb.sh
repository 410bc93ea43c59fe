#!/usr/bin/env bash
# Sourced by the scripts: starts a private Xvfb when no display is set and exports DISPLAY (and
# FWS_UNATTENDED=1: no user is there to close a message box); fws_discard_sound stands in for a
# missing sound card.
# FWS_XVFB_PID holds its pid; fws_stop_xvfb ends it. -noreset: by default the server resets
# when its last client leaves, and a test connecting at that moment loses its connection.
# This server is a job of its own (a process group), as in an interactive shell: Ctrl+C in
# the terminal of a script goes to what runs on the server (the demo ends on it) and not to the
# server, which the caller ends with fws_stop_xvfb once they have ended.
fws_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  # Nobody sees this server: a fatal error's message box would wait on it for ever.
  fws_start_private_xvfb --own-job && export FWS_UNATTENDED=1
}

# A server of the caller's own whatever DISPLAY names: a test that types into its windows then
# keeps the keyboard focus while others run beside it on theirs. The server takes the first
# free display number itself and writes it once it accepts connections (-displayfd), so
# several can start at the same moment. --own-job: in a process group of its own (see above).
fws_start_private_xvfb() {
  local number_file monitor=""
  number_file=$(mktemp) || return 1
  if [ "${1:-}" = --own-job ] && [[ $- != *m* ]]; then
    monitor=off
    set -m
  fi
  Xvfb -displayfd 9 -screen 0 3840x2160x24 -nolisten tcp -noreset 9>"$number_file" >/dev/null 2>&1 &
  FWS_XVFB_PID=$!
  [ -z "$monitor" ] || set +m
  # Up to a minute while the server runs: on a loaded machine it has taken over ten seconds.
  for _ in $(seq 1 600); do
    if [ -s "$number_file" ]; then
      export DISPLAY=":$(head -n 1 "$number_file")"
      rm -f "$number_file"
      return 0
    fi
    kill -0 "$FWS_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  echo "Xvfb did not start" >&2
  return 1
}

# fws_press_go <dialog window>: presses "GO!" (Enter) in the demo's setup dialog, typed again
# until the dialog no longer shows (a window opening elsewhere on the display can take the
# focus in between); fails when it still shows after 20 tries.
fws_press_go() {
  local dialog=$1 i
  for _ in $(seq 1 20); do
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key --window "$dialog" Return 2>/dev/null
    # A key pressed through XTEST and released by a sent event (the dialog lost the focus in
    # between) stays down on the server and repeats: release it for real.
    xdotool keyup Return 2>/dev/null
    for i in $(seq 1 30); do
      xwininfo -id "$dialog" 2>/dev/null | grep -q "IsViewable" || return 0
      sleep 0.1
    done
  done
  return 1
}

# fws_auto_go: on the Xvfb that fws_start_xvfb started, where nobody sees the setup dialog,
# "GO!" is pressed in every one that shows, from the background, until fws_stop_xvfb or the
# server's end. Does nothing on a display of the user's own. The presser is no job of the
# caller's shell: a demo run in the foreground afterwards keeps Ctrl+C to itself.
fws_auto_go() {
  if [ -z "${FWS_XVFB_PID:-}" ] || [ -n "${FWS_GO_PID:-}" ]; then
    return 0
  fi
  FWS_GO_PID=$(
    (
      set +e
      while kill -0 "$FWS_XVFB_PID" 2>/dev/null; do
        dialog=$(xdotool search --all --onlyvisible --name '^Setup$' 2>/dev/null | head -1)
        [ -n "$dialog" ] && fws_press_go "$dialog"
        sleep 0.3
      done
    ) </dev/null >/dev/null 2>&1 &
    echo $!
  )
}

# fws_discard_sound: the music of the programs started afterwards goes into the void, in real
# time, on a machine without a sound card: SDL's disk driver writes it into a FIFO (SDL 2.32
# takes only a regular file or a FIFO, so no /dev/null, and a file would grow by 40 MB a play)
# that a reader in the background drains. Exports SDL_AUDIODRIVER and SDL_DISKAUDIOFILE.
# fws_stop_xvfb (or fws_stop_discarding_sound) ends the reader and removes the FIFO; should this
# shell end without that (killed), the reader notices within a second and does so itself.
fws_discard_sound() {
  local dir owner=$BASHPID
  [ -z "${FWS_SOUND_READER_PID:-}" ] || fws_stop_discarding_sound
  dir=$(mktemp -d) || return 1
  mkfifo "$dir/sound" || { rm -rf "$dir"; return 1; }
  # Opened for reading and writing, the FIFO opens at once and never reads as ended between
  # two programs' plays; the subshell keeps no job of the caller's (no Ctrl+C reaches it).
  # Its trap comes first: whenever it is stopped, its children (the reader, a second's sleep)
  # end with it.
  (
    trap 'pkill -P $BASHPID || true; rm -rf "$dir"; exit 0' TERM
    exec 3<>"$dir/sound"
    cat <&3 >/dev/null &
    while kill -0 "$owner" 2>/dev/null; do
      sleep 1 &
      wait $!
    done
    pkill -P $BASHPID || true
    rm -rf "$dir"
  ) </dev/null >/dev/null 2>&1 &
  FWS_SOUND_READER_PID=$!
  FWS_SOUND_DIR=$dir
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/sound
}

fws_stop_discarding_sound() {
  if [ -n "${FWS_SOUND_READER_PID:-}" ]; then
    kill "$FWS_SOUND_READER_PID" 2>/dev/null || true
    wait "$FWS_SOUND_READER_PID" 2>/dev/null || true
    rm -rf "$FWS_SOUND_DIR"
    FWS_SOUND_READER_PID=""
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
  fi
}

# Run rather than read: it only explains itself.
if [ -n "${BASH_VERSION:-}" ] && [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    -h | --help)
      cat <<'EOF'
usage: . scripts/xvfb.sh      (read by a shell, which then has the functions below)
       scripts/xvfb.sh --help

  fws_start_xvfb          unless DISPLAY names an X server that answers, starts an Xvfb of its
                          own and exports its DISPLAY (FWS_XVFB_PID holds its pid)
  fws_start_private_xvfb  the same whatever DISPLAY names
  fws_auto_go             on that Xvfb, presses "GO!" in every setup dialog of the demo that
                          shows, from the background (nothing on a display of the user's own)
  fws_discard_sound       the music of the programs started afterwards goes into the void
                          (SDL's disk driver into a FIFO drained in the background), for a
                          machine without a sound card
  fws_stop_xvfb           ends what these started

For a machine without a display and sound card (see the README):
  . scripts/xvfb.sh && fws_start_xvfb && fws_auto_go && fws_discard_sound
  build/bin/fernwaystone
  fws_stop_xvfb
EOF
      exit 0
      ;;
  esac
  echo "xvfb.sh: is read by a shell (. scripts/xvfb.sh), not run${1:+; unknown argument $1} (scripts/xvfb.sh --help for the usage)" >&2
  exit 2
fi
