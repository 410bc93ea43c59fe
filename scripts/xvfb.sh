# Sourced by the scripts: starts a private Xvfb when no display is set and exports DISPLAY.
# FWS_XVFB_PID holds its pid; fws_stop_xvfb ends it. -noreset: by default the server resets
# when its last client leaves, and a test connecting at that moment loses its connection.
fws_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 3840x2160x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      FWS_XVFB_PID=$!
      export DISPLAY=":$n"
      for _ in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
      done
      echo "Xvfb did not start on :$n" >&2
      return 1
    fi
  done
  echo "no free display number for Xvfb" >&2
  return 1
}
fws_stop_xvfb() {
  if [ -n "${FWS_XVFB_PID:-}" ]; then
    kill "$FWS_XVFB_PID" 2>/dev/null || true
    wait "$FWS_XVFB_PID" 2>/dev/null || true
  fi
}
