#!/usr/bin/env bash
# xvfb.sh's fws_discard_sound, the sound device of the headless runs: what SDL's disk driver
# writes into its FIFO is drained (more than a pipe holds, by two writers one after the other,
# as two plays), and nothing of it is left once fws_stop_xvfb has run, nor a few seconds after
# the shell that made it was killed without running it.
#   DiscardSound.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work/stopped" "$work/killed"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Within 10 s, the writes end; the variables' values are printed for the checks below.
output=$(
  export TMPDIR=$work/stopped
  . "$source_dir/scripts/xvfb.sh"
  fws_discard_sound || exit 1
  echo "driver=$SDL_AUDIODRIVER file=$SDL_DISKAUDIOFILE reader=$FWS_SOUND_READER_PID"
  [ -p "$SDL_DISKAUDIOFILE" ] || echo "not a FIFO"
  for play in 1 2; do
    timeout 10 sh -c 'head -c 3000000 /dev/zero >"$SDL_DISKAUDIOFILE"' || echo "play $play was not drained"
  done
  fws_stop_xvfb
  kill -0 "$FWS_SOUND_READER_PID" 2>/dev/null && echo "the reader outlived fws_stop_xvfb"
)
echo "$output"
grep -q "^driver=disk file=$work/stopped/.*/sound reader=[0-9]" <<<"$output" ||
  fail "no disk driver with a file in TMPDIR: $output"
! grep -q "not a FIFO\|not drained\|outlived" <<<"$output" || fail "$(grep "not a FIFO\|not drained\|outlived" <<<"$output")"
[ -z "$(ls -A "$work/stopped")" ] || fail "left after fws_stop_xvfb: $(ls -A "$work/stopped")"

# A shell killed without its clean-up: the reader notices within a second or two.
(
  TMPDIR=$work/killed bash -c '. "$1/scripts/xvfb.sh"; fws_discard_sound; sleep 0.5
    { echo "$FWS_SOUND_READER_PID"; pgrep -P "$FWS_SOUND_READER_PID"; } >"$2/readers"; kill -9 $$' \
    killed "$source_dir" "$work"
  : # (a subshell of its own that reports the kill to the void)
) 2>/dev/null
readers=$(cat "$work/readers")
[ "$(wc -w <<<"$readers")" -ge 2 ] || fail "no reader with its drain: $readers"
alive() {
  local pid
  for pid in $readers; do
    kill -0 "$pid" 2>/dev/null && echo "$pid"
  done
}
for _ in $(seq 1 50); do
  [ -z "$(alive)" ] && [ -z "$(ls -A "$work/killed")" ] && break
  sleep 0.1
done
[ -z "$(alive)" ] || fail "the reader's processes outlived its killed shell by 5 s: $(alive)"
[ -z "$(ls -A "$work/killed")" ] || fail "left after the shell was killed: $(ls -A "$work/killed")"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the discarded sound is drained and leaves nothing behind"
