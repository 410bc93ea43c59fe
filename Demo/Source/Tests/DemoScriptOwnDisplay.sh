#!/usr/bin/env bash
# scripts/demo.sh without a display it can use plays the demo on an X server of its own, also
# when the DISPLAY it was given answers once it has looked (a server of someone else's that was
# starting, or too busy to answer at once), and leaves it running. Run from a directory laid out
# as a checkout (its scripts/), with stand-ins: cmake (the build does nothing), dpkg-query
# (every package is there), xdpyinfo (its first look at DISPLAY finds no server; later ones ask
# the server) and the demo, which notes the display it was given and ends.
#   DemoScriptOwnDisplay.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
. "$source_dir/scripts/xvfb.sh"
rm -rf "$work"
mkdir -p "$work"

checkout=$work/checkout
fws_sandbox "$checkout" "$source_dir"
mkdir -p "$checkout/build/bin"
printf '#!/bin/sh\necho "${DISPLAY:-none}" >"%s/demo-display"\n' "$work" >"$checkout/build/bin/fernwaystone"
fws_stand_ins "$work/stand-ins" "$work/calls.log" 0 cmake
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/stand-ins/dpkg-query"
cat >"$work/stand-ins/xdpyinfo" <<END
#!/bin/sh
[ -e "$work/looked" ] || { : >"$work/looked"; exit 1; }
exec $(command -v xdpyinfo) "\$@"
END
chmod +x "$checkout/build/bin/fernwaystone" "$work/stand-ins/dpkg-query" "$work/stand-ins/xdpyinfo"

# The other server, and the DISPLAY given to the script.
fws_start_private_xvfb || exit 1
other=$DISPLAY
output=$(cd "$checkout" && PATH=$work/stand-ins:$PATH timeout 120 bash scripts/demo.sh 2>&1)
fws_stop_xvfb
demo_display=$(cat "$work/demo-display" 2>/dev/null)
if [ -z "$demo_display" ] || [ "$demo_display" = none ] || [ "$demo_display" = "$other" ]; then
  echo "FAIL: given DISPLAY=$other, which did not answer at first, scripts/demo.sh played the demo on '$demo_display', not on an X server of its own; it said: $(tail -3 <<<"$output")"
  exit 1
fi
echo "scripts/demo.sh played the demo on its own X server ($demo_display), not on $other"
