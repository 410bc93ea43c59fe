# Sourced by the tests that start what a user would type in a session of its own (setsid), as
# a terminal gives it, so that everything it starts can be found and must be gone at the end.
#
# fws_session_find <session leader> <name>: prints the first process of that name in the
#   session, waiting up to 60 s for it; prints nothing when the leader ends or the time runs out.
# fws_session_wait <session leader> <tenths of a second>: waits for the leader's end and sets
#   fws_session_status to its exit status; fails when it is still running after that time.
# fws_session_left <session leader>: prints what is still running in the session two seconds
#   on (ended processes not yet reaped aside), then kills it; prints nothing when none is.

fws_session_find() {
  local leader=$1 name=$2 found=""
  for _ in $(seq 1 300); do
    found=$(pgrep -s "$leader" -x "$name" | head -1)
    [ -n "$found" ] && break
    kill -0 "$leader" 2>/dev/null || break
    sleep 0.2
  done
  echo "$found"
}

fws_session_wait() {
  local leader=$1 tenths=$2
  fws_session_status=""
  for _ in $(seq 1 "$tenths"); do
    if ! kill -0 "$leader" 2>/dev/null; then
      wait "$leader"
      fws_session_status=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# A process that has ended but whose parent (gone with the shell) has not been reaped yet by
# the one that inherits it is no longer running: on a loaded machine it may stay a moment.
fws_session_running() {
  ps -o pid=,stat=,args= -s "$1" 2>/dev/null | awk '$2 !~ /^Z/ { $2 = ""; print }'
}

fws_session_left() {
  local leader=$1 left
  for _ in $(seq 1 20); do
    [ -z "$(fws_session_running "$leader")" ] && break
    sleep 0.1
  done
  left=$(fws_session_running "$leader")
  if [ -n "$left" ]; then
    echo "$left"
    pkill -KILL -s "$leader"
  fi
}
