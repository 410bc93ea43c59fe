#!/usr/bin/env bash
# One whole run of the demo as a user starts it: "GO!" pressed in the setup dialog, then the
# composition played in step with its music until the demo ends by itself. Fails unless the
# process exits by itself with status 0, after the music has played (and within a time-out a
# little above the music's length plus the start-up), and without a report of the checker:
#   WholeRun.sh <fernwaystone> <work directory> validation
#       the Vulkan validation layer on (synchronisation validation too): any error or warning
#       it logs fails the run
#   WholeRun.sh <fernwaystone> <work directory> sanitizers <LeakSanitizer suppressions>
#       an executable built with AddressSanitizer and UBSan: any report, leaks included
#       (those of system libraries are suppressed by the file, by name), fails the run
#   WholeRun.sh <fernwaystone> <work directory> signal <INT|TERM> <seconds>
#       as validation, but the signal is sent the given seconds after the window opens (Ctrl+C,
#       or a service manager stopping the demo): the demo must end as Escape ends it, with
#       status 0, within a few seconds of the signal, and leave nothing behind
#   WholeRun.sh <fernwaystone> <work directory> signal LOST <seconds>
#       as signal, but the X server goes away instead (killed): the demo must say that its
#       display was lost and end on the fatal path (status 255) within a few seconds
# Environment: FWS_WHOLE_RUN_MUSIC_SECONDS (the music's length, default 101.5),
# FWS_WHOLE_RUN_STARTUP_SECONDS (the longest start-up from "GO!" to the music, default 150: the
# sanitizer build prepares its effects several times slower, and CI runs other tests beside it),
# FWS_WHOLE_RUN_LOCALE (a locale's directory, e.g. <tree>/TestLocales/fr_FR.UTF-8: the desktop's
# language, named by LANG and found through LOCPATH, which the setup dialog's toolkit makes the
# process's; the demo then runs with --profile, and its table must keep the decimal points).
set -uo pipefail
exe=$1
work=$2
mode=$3
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
music_seconds=${FWS_WHOLE_RUN_MUSIC_SECONDS:-101.5}
startup_seconds=${FWS_WHOLE_RUN_STARTUP_SECONDS:-150}
locale=${FWS_WHOLE_RUN_LOCALE:-}

# An X server of its own: the dialog keeps the keyboard focus while other tests open windows
# on theirs.
. "$source_dir/scripts/xvfb.sh"
fws_start_private_xvfb || exit 1

rm -rf "$work"
mkdir -p "$work"
log=$work/run.log

# No sound card on test machines: the music goes into the void, in real time (fws_stop_xvfb
# ends that too).
fws_discard_sound || exit 1
# Nobody answers a fatal error's message box: such a run ends at once instead of waiting.
export FWS_UNATTENDED=1
# No D-Bus session bus runs, as on many a machine without a desktop: the demo must start none
# and wait for none. The libraries under its dialog and window would run dbus-launch to start
# one: a stand-in here notes each call.
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR NO_AT_BRIDGE
mkdir -p "$work/stand-ins"
printf '#!/bin/sh\necho "dbus-launch $*" >>"%s"\nexit 1\n' "$work/bus-launches" >"$work/stand-ins/dbus-launch"
chmod +x "$work/stand-ins/dbus-launch"
export PATH="$work/stand-ins:$PATH"
# The software rasteriser on one thread: the run lasts as long as the music whatever the frame
# rate, and fewer frames leave the cores to the tests running beside it.
export LP_NUM_THREADS=${LP_NUM_THREADS:-1}

# icd_library <manifest>: the driver library a Vulkan driver's manifest names, found as the
# Vulkan loader finds it: an absolute path as it is, a relative one from the manifest's folder,
# a bare file name (Mesa 25's) by the dynamic linker, here through its cache (ldconfig -p); only
# a library of this machine's word size (manifests and the cache name 32-bit ones too).
icd_library() {
  local manifest=$1 library candidate
  library=$(sed -n 's/.*"library_path" *: *"\([^"]*\)".*/\1/p' "$manifest" | head -n 1)
  case $library in
    "") return 1 ;;
    /*) own_word_size "$library" && echo "$library" ;;
    */*) own_word_size "$(dirname "$manifest")/$library" && echo "$(dirname "$manifest")/$library" ;;
    *)
      for candidate in $(PATH=$PATH:/usr/sbin:/sbin ldconfig -p | awk -v name="$library" '$1 == name { print $NF }'); do
        own_word_size "$candidate" && { echo "$candidate"; return 0; }
      done
      return 1
      ;;
  esac
}
# own_word_size <file>: an ELF file of this machine's class (its fifth byte: 1 for 32-bit, 2 for
# 64-bit), as od, a program of this machine, is.
own_word_size() {
  [ -f "$1" ] && [ "$(od -An -tu1 -j4 -N1 "$1")" = "$(od -An -tu1 -j4 -N1 "$(command -v od)")" ]
}

# The demo's, not this script's: the shell would look for the locale itself.
settings=()
arguments=()
if [ -n "$locale" ]; then
  [ -s "$locale/LC_NUMERIC" ] || { echo "no locale in $locale (the build makes it: target fws_test_locales)"; exit 1; }
  settings=(-u LC_ALL -u LC_NUMERIC "LOCPATH=${locale%/*}" "LANG=${locale##*/}")
  arguments=(--profile)
fi

case $mode in
  validation | signal)
    # The layer is loaded by the Vulkan loader; with no debug messenger of the application it
    # logs its messages to the demo's output (a log file would be started anew by each
    # instance): errors and warnings fail the run; information includes the status of each
    # instance, with the checks enabled.
    export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
    export VK_LAYER_SETTINGS_PATH=$work/vk_layer_settings.txt
    cat >"$VK_LAYER_SETTINGS_PATH" <<EOF
khronos_validation.report_flags = error,warn,info
khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG
khronos_validation.log_filename = stdout
khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT
EOF
    ;;
  sanitizers)
    suppressions=$4
    [ -f "$suppressions" ] || { echo "no suppression file $suppressions"; exit 1; }
    # The Vulkan loader unloads the drivers when an instance ends, and what a driver keeps for
    # the process's life (lavapipe has some) then looks leaked, from an unknown module that no
    # suppression can name: the drivers are loaded with the process instead, so they stay.
    drivers=""
    for manifest in /usr/share/vulkan/icd.d/*.json; do
      [ -f "$manifest" ] || continue
      library=$(icd_library "$manifest") && drivers="$drivers${drivers:+:}$library"
    done
    # Reports go to files of their own (one per process), besides the output. The drivers
    # come after the sanitizer runtime in the list of libraries, which is allowed.
    # Paths in quotes: the options are split at spaces and colons, which a checkout's path may hold.
    export ASAN_OPTIONS="detect_leaks=1:log_path=\"$work/sanitizer\":verify_asan_link_order=0:${ASAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=\"$suppressions\":print_suppressions=1:${LSAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=\"$work/sanitizer\":${UBSAN_OPTIONS:-}"
    # Without a bus GTK's accessibility bridge fails to start and keeps two strings it copied
    # (atk_bridge_adaptor_init, 56 bytes), which every GTK program started so shows. Its stack
    # ends in GLib for the frame-pointer unwinder, so no suppression could name the bridge
    # without hiding all of GLib: this run goes without it. The other runs keep it, and with it
    # the check that nothing starts a bus.
    export NO_AT_BRIDGE=1
    ;;
  *)
    echo "unknown mode $mode"
    exit 1
    ;;
esac
if [ "$mode" = signal ]; then
  signal=${4:-}
  signal_after=${5:-}
  case $signal in INT | TERM | LOST) ;; *) echo "signal mode: INT, TERM or LOST, not '$signal'"; exit 1 ;; esac
  [[ $signal_after =~ ^[0-9]+$ ]] || { echo "signal mode: seconds after the window opens, not '$signal_after'"; exit 1; }
fi

start=$SECONDS
if [ -n "${drivers:-}" ]; then
  launch=("$exe")
  [ ${#settings[@]} -eq 0 ] || launch=(env "${settings[@]}" "$exe")
  LD_PRELOAD="$drivers${LD_PRELOAD:+:$LD_PRELOAD}" "${launch[@]}" "${arguments[@]}" >"$log" 2>&1 &
else
  # A command started in the background of a script ignores SIGINT (no job control); the
  # demo started from a terminal does not, and neither does it here.
  env --default-signal=INT "${settings[@]}" "$exe" "${arguments[@]}" >"$log" 2>&1 &
fi
pid=$!
cleanup() {
  kill -9 "$pid" 2>/dev/null
  fws_stop_xvfb
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The user's part: "GO!" (Enter) in the setup dialog (fws_press_go types it again until the
# dialog is gone).
search_dialog() { xdotool search --all --pid "$pid" --name '^Setup$' 2>/dev/null | head -1; }
dialog=""
for _ in $(seq 1 300); do
  dialog=$(search_dialog)
  [ -n "$dialog" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$dialog" ]; then
  fail "no Setup dialog"
  kill -9 "$pid" 2>/dev/null
else
  fws_press_go "$dialog" || true
fi
go=$SECONDS

# The demo ends 0.1 s before its music does; it may not end before the music has played.
limit=$(awk -v m="$music_seconds" -v s="$startup_seconds" 'BEGIN { printf "%d", m + s + 1 }')
if [ "$mode" = signal ]; then
  # The signal once the window has been open for a while; then the demo has a few seconds
  # to finish its frame, or the loading step under way, and shut down: 30, as on two cores
  # loaded by CI's other trees and under synchronisation validation one SIGINT while
  # loading took more than 10 s to end the demo (and one that is lost still plays for
  # a minute and more).
  window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --all --pid "$pid" --classname '^QUIBWindow$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$window" ] || fail "no window after GO!"
  sleep "$signal_after"
  kill -0 "$pid" 2>/dev/null || fail "the demo ended before the signal"
  if [ "$signal" = LOST ]; then
    kill -KILL "$FWS_XVFB_PID"
  else
    kill -s "$signal" "$pid" 2>/dev/null
  fi
  go=$SECONDS
  limit=30
fi
status=""
ticks=$(getconf CLK_TCK)
cpu=0
while [ $((SECONDS - go)) -lt "$limit" ]; do
  # The processor time the demo has used, last seen alive (for the record).
  read -r -a fields 2>/dev/null <"/proc/$pid/stat" && cpu=$(((fields[13] + fields[14]) / ticks))
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.5
done
elapsed=$((SECONDS - go))
if [ -z "$status" ]; then
  echo "threads of the demo waiting in: $(cat /proc/"$pid"/task/*/wchan 2>/dev/null | tr '\0' ' ')"
  kill -9 "$pid" 2>/dev/null
  if [ "$mode" = signal ]; then
    fail "the demo did not end within $limit s of SIG$signal"
  else
    fail "the demo did not end within $limit s of GO! (music $music_seconds s)"
  fi
else
  if [ "${signal:-}" = LOST ]; then
    [ "$status" = 255 ] || fail "exit status $status, not the fatal path's 255"
    grep -q '|Error:The window.s display is gone: the X display ":[0-9]*" was lost' "$log" ||
      fail "the demo did not say that its display was lost"
    grep -q "|Fatal:Display lost !" "$log" || fail "no fatal message"
  elif [ "$status" != 0 ]; then
    fail "exit status $status"
  elif [ "$mode" = signal ]; then
    # Ended by its own shutdown (the validation layer below reports any Vulkan object it
    # left alive), not by the signal or a fatal error.
    ! grep -q "|Fatal:" "$log" || fail "a fatal error: $(grep "|Fatal:" "$log" | head -1)"
  else
    awk -v e="$elapsed" -v m="$music_seconds" 'BEGIN { exit !(e + 1 >= m) }' ||
      fail "the demo ended after $elapsed s, before its music ($music_seconds s) had played"
  fi
fi

[ ! -e "$work/bus-launches" ] || fail "the demo ran dbus-launch to start a D-Bus session bus: $(head -1 "$work/bus-launches")"

if [ -n "$locale" ] && [ -n "$status" ]; then
  # The profile's table, as the C locale writes it: every row's times with a decimal point.
  table=$(sed -n '/^scope (GPU) /,/^frames: /p' "$log")
  rows=$(echo "$table" | sed '1d;$d')
  if [ -z "$rows" ]; then
    fail "no profile table in the output ($log)"
  else
    wrong=$(echo "$rows" | cut -c41- | grep -v -E '^ +[0-9]+ +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2}( +[0-9]+\.[0-9]%)?$')
    [ -z "$wrong" ] || fail "profile rows under ${locale##*/} not in the C locale's form: $(echo "$wrong" | head -3)"
  fi
fi

case $mode in
  validation | signal)
    # Every instance's status names the settings file and synchronisation validation: without
    # it the layer was not loaded or did not take its settings.
    grep -q "Current Enables: VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION" "$log" ||
      fail "the validation layer did not run with synchronisation validation (no status in $log)"
    # Each message's first line carries "msgNum:"; all but information count.
    reported() { grep -E "msgNum:" "$log" | grep -v -E "\((INFO|VERBOSE) / "; }
    messages=$(reported | wc -l)
    if [ "$messages" != 0 ]; then
      fail "the validation layer reported $messages error(s) or warning(s) (all in $log), the first:"
      reported | head -5
    fi
    ;;
  sanitizers)
    reports=$(cat "$work"/sanitizer.* 2>/dev/null | grep -c -E "ERROR: (AddressSanitizer|LeakSanitizer)|Sanitizer has encountered a fatal error|runtime error:")
    if [ "${reports:-0}" != 0 ] || grep -q -E "ERROR: (AddressSanitizer|LeakSanitizer)|Sanitizer has encountered a fatal error|runtime error:" "$log"; then
      fail "sanitizer reports (in $work/sanitizer.*):"
      cat "$work"/sanitizer.* 2>/dev/null | head -200
    fi
    # What the suppressions hid, for the record.
    cat "$work"/sanitizer.* 2>/dev/null | sed -n '/Suppressions used:/,$p'
    ;;
esac

if [ "$mode" = signal ]; then
  echo "whole run (SIG$signal $signal_after s after the window opened): $elapsed s from the signal to the end, exit status ${status:-none}"
else
  echo "whole run ($mode): $((go - start)) s to GO!, $elapsed s from GO! to the end, exit status ${status:-none}, about $cpu s of processor time"
fi
if [ $failures -ne 0 ]; then
  echo "$failures failure(s); the demo's output ($log):"
  tail -n 60 "$log"
  exit 1
fi
echo "whole run passed"
