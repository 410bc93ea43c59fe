#!/usr/bin/env bash
# Two runs of scripts/demo.sh at once in one tree, without a display: each names a screenshot
# folder of its own when it starts, fills it (the setup dialog, the loading screen once drawn, a
# periodic shot), and reports at its end the shots that folder holds; the shots of earlier runs stay.
# Each run is ended by SIGTERM to the script once its first periodic shot is there (the demo
# ends on it with status 0).
# The script runs from a directory laid out as a checkout (its scripts/, and
# build/bin/fernwaystone, the executable under test), with a stand-in cmake: its build changes
# nothing.
#   DemoScriptScreenshots.sh <fernwaystone> <work directory>
set -uo pipefail
exe=$1
work=$2
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
. "$source_dir/Demo/Source/Tests/TestSession.sh"
rm -rf "$work"
mkdir -p "$work"
# The software rasteriser on one thread, leaving the cores to the tests running beside.
export LP_NUM_THREADS=${LP_NUM_THREADS:-1}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

checkout=$work/checkout
fws_sandbox "$checkout" "$source_dir"
mkdir -p "$checkout/build/bin"
ln -s "$exe" "$checkout/build/bin/fernwaystone"
fws_stand_ins "$work/stand-ins" "$work/calls.log" 0 cmake
export PATH=$work/stand-ins:$PATH
# What earlier runs left: a shot of the time when every run shared the folder, and a run's own.
earlier=("$checkout/build/screenshots/frame-0001.png" "$checkout/build/screenshots/2000-01-01_00-00-00-abcd/frame-0001.png")
for file in "${earlier[@]}"; do
  mkdir -p "$(dirname "$file")"
  echo "an earlier run's shot" >"$file"
done

runners=()
for run in 1 2; do
  fws_session_start "$work/run-$run.log" "$work" env -u DISPLAY -u WAYLAND_DISPLAY bash "$checkout/scripts/demo.sh"
  runners+=("$fws_session_leader")
done

# folder_of <log>: the folder the run named, once it has (up to 60 s).
folder_of() {
  local folder=""
  for _ in $(seq 1 300); do
    folder=$(sed -n 's|^demo: this run.s screenshots go into \(.*\)/$|\1|p' "$1")
    [ -n "$folder" ] && break
    sleep 0.2
  done
  echo "$folder"
}
folders=()
for run in 1 2; do
  folder=$(folder_of "$work/run-$run.log")
  folders+=("$folder")
  case $folder in
    "$checkout/build/screenshots/"?*) ;;
    *) fail "run $run: no folder of its own under build/screenshots/: \"$folder\"; it said: $(head -3 "$work/run-$run.log" | tr '\n' ' ')" ;;
  esac
done
[ "${folders[0]}" != "${folders[1]}" ] || fail "both runs put their shots into ${folders[0]}"

# Each run's first periodic shot (up to 200 s: the start-up of two demos on a loaded machine),
# then SIGTERM to its script.
for run in 1 2; do
  folder=${folders[run - 1]}
  for _ in $(seq 1 1000); do
    [ -n "$folder" ] && [ -s "$folder/frame-0001.png" ] && break
    kill -0 "${runners[run - 1]}" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$folder" ] && [ -s "$folder/frame-0001.png" ] || fail "run $run: no periodic shot in \"$folder\" within 200 s"
done
# The leader is the script itself.
for run in 1 2; do
  kill -TERM "${runners[run - 1]}" 2>/dev/null
done

for run in 1 2; do
  log=$work/run-$run.log
  folder=${folders[run - 1]}
  fws_session_wait "${runners[run - 1]}" 600 || fail "run $run did not end within 60 s of SIGTERM"
  [ "${fws_session_status:-none}" = 0 ] || fail "run $run ended with status ${fws_session_status:-none}"
  left=$(fws_session_left "${runners[run - 1]}")
  [ -z "$left" ] || fail "run $run left running: $left"
  [ -n "$folder" ] || continue
  # The shots the run reports are those its folder holds: the setup dialog, the loading screen
  # and the periodic ones (frame-0001.png on).
  shots=$(find "$folder" -maxdepth 1 -name '*.png' -size +0 | wc -l)
  grep -qxF "demo: exit status 0; $shots screenshot(s) in $folder/" "$log" ||
    fail "run $run did not report the $shots shots of its folder; it said: $(tail -3 "$log" | tr '\n' ' ')"
  for name in setup.png loading.png frame-0001.png; do
    [ -s "$folder/$name" ] || fail "run $run: no $name in its folder"
  done
  # The loading screen's picture, not the black window with the line ".:|Loading|:." before it
  # (its mean brightness, a tenth; that window's, a thousandth).
  brightness=$(convert "$folder/loading.png" -colorspace gray -format '%[fx:mean]' info: 2>/dev/null)
  awk -v b="${brightness:-0}" 'BEGIN { exit !(b > 0.03) }' ||
    fail "run $run: loading.png does not show the loading screen (mean brightness ${brightness:-unknown})"
  ! grep -q "screenshot(s) failed" "$log" || fail "run $run: $(grep "screenshot(s) failed" "$log")"
done
for file in "${earlier[@]}"; do
  [ "$(cat "$file" 2>/dev/null)" = "an earlier run's shot" ] || fail "an earlier run's $file was deleted or changed"
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s); the runs' output:"
  tail -n 20 "$work"/run-*.log
  exit 1
fi
echo "two runs of demo.sh in one tree keep their shots apart, and earlier runs' shots stay"
