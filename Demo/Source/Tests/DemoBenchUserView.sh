#!/usr/bin/env bash
# The frame rate a user sees: demo_bench --user-view plays the composition once by the music's
# clock and must end by itself with a rate for every section and the lowest. Its figures depend
# on the machine. On an X display, the window opens on a server of its own, so that it takes no
# keyboard focus from the tests that type into theirs.
#   DemoBenchUserView.sh <demo_bench>
set -uo pipefail
bench=$1
. "$(dirname "$0")/../../../scripts/xvfb.sh"
trap fws_stop_xvfb EXIT
if [ -n "${DISPLAY:-}" ]; then
  fws_start_private_xvfb || exit 1
fi
# No sound card on test machines, and none heard where there is one: the music goes into the void.
[ -n "${SDL_AUDIODRIVER:-}" ] || fws_discard_sound || exit 1
# Nobody answers a fatal error's message box here: such a run ends at once instead of waiting.
output=$(FWS_UNATTENDED=1 "$bench" --user-view 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" = 0 ] || exit "$status"
grep -q '^lowest section: [0-9.]* fps' <<<"$output" || { echo "FAIL: no lowest section"; exit 1; }
grep -q ' 72-80 s [0-9.]*' <<<"$output" || { echo "FAIL: no rate for 72-80 s of music"; exit 1; }
