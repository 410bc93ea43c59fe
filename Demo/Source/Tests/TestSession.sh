# Sourced by the tests that start what a user would type in a terminal, so that everything it
# starts can be found and must be gone at the end. The command runs in a process group of its
# own, as a terminal's foreground job does (Ctrl+C: kill -INT -- -<leader>), and everything it
# starts carries FWS_TEST_SESSION=<leader> in its environment, by which it is found (the X
# server too, which demo.sh puts in a group, or a session, of its own). Not in a session of its
# own (setsid): the kernel shares the processors between sessions first (autogroup), so a demo
# playing in a session of its own would take as much as every other test together, whose
# steps then wait many seconds for a processor and run past their time-outs.
#
# fws_session_start <log> <directory> <command ...>: starts the command from that directory,
#   its output into the log; its pid, the leader, in fws_session_leader.
# fws_session_find <leader> <name>: prints the first process of that name the command started
#   (lowest pid first), waiting up to 60 s for it; prints nothing when the leader ends or the
#   time runs out.
# fws_session_wait <leader> <tenths of a second>: waits for the leader's end and sets
#   fws_session_status to its exit status; fails when it is still running after that time.
# fws_session_left <leader>: prints what the command started that is still running two seconds
#   on (ended processes not yet reaped aside), then kills it; prints nothing when none is.

fws_session_start() {
  local log=$1 directory=$2
  shift 2
  set -m
  (cd "$directory" && exec env FWS_TEST_SESSION="$BASHPID" "$@" >"$log" 2>&1) &
  fws_session_leader=$!
  set +m
}

# fws_session_pids <leader>: the pids of the processes the command started, lowest first (an
# ended one's environment can no longer be read).
fws_session_pids() {
  grep -lzxF "FWS_TEST_SESSION=$1" /proc/[0-9]*/environ 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | sort -n
}

fws_session_find() {
  local leader=$1 name=$2 found="" pid
  for _ in $(seq 1 300); do
    for pid in $(fws_session_pids "$leader"); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] && { found=$pid; break; }
    done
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
  local pids
  pids=$(fws_session_pids "$1" | paste -sd, -)
  [ -n "$pids" ] || return 0
  ps -o pid=,stat=,args= -p "$pids" 2>/dev/null | awk '$2 !~ /^Z/ { $2 = ""; print }'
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
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(fws_session_pids "$leader") 2>/dev/null
  fi
}
