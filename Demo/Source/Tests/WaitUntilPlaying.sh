# Sourced by the tests that stop a demo started as a user starts it, once it plays.
# fws_wait_until_playing <pid> <seconds>: waits until the demo of that process plays its
# composition, within the seconds given; fails when it ends or the time runs out first. The
# start-up jingle has its own audio device (one more audio thread of SDL), which the demo closes
# as the music starts, on the fourth frame of the composition.
fws_audio_threads() {
  grep -c '^SDLAudio' /proc/"$1"/task/*/comm 2>/dev/null | awk -F: '{ n += $2 } END { print n + 0 }'
}
fws_wait_until_playing() {
  local pid=$1 seconds=$2 most=0 count start=$SECONDS
  while [ $((SECONDS - start)) -lt "$seconds" ] && kill -0 "$pid" 2>/dev/null; do
    count=$(fws_audio_threads "$pid")
    [ "$count" -gt "$most" ] && most=$count
    [ "$most" -ge 2 ] && [ "$count" -lt "$most" ] && return 0
    sleep 0.2
  done
  return 1
}
