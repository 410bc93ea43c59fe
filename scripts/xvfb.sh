# Sourced by the scripts: starts a private Xvfb when no display is set and exports DISPLAY.
# FWS_XVFB_PID holds its pid; fws_stop_xvfb ends it. -noreset: by default the server resets
# when its last client leaves, and a test connecting at that moment loses its connection.
fws_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  fws_start_private_xvfb
}

# A server of the caller's own whatever DISPLAY names: a test that types into its windows then
# keeps the keyboard focus while others run beside it on theirs. The server takes the first
# free display number itself and writes it once it accepts connections (-displayfd), so
# several can start at the same moment.
fws_start_private_xvfb() {
  local number_file
  number_file=$(mktemp) || return 1
  Xvfb -displayfd 9 -screen 0 3840x2160x24 -nolisten tcp -noreset 9>"$number_file" >/dev/null 2>&1 &
  FWS_XVFB_PID=$!
  for _ in $(seq 1 100); do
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

fws_stop_xvfb() {
  if [ -n "${FWS_XVFB_PID:-}" ]; then
    kill "$FWS_XVFB_PID" 2>/dev/null || true
    wait "$FWS_XVFB_PID" 2>/dev/null || true
  fi
}
