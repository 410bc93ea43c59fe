#!/usr/bin/env bash
# Makes the demo's reference frames anew, after a deliberate change of what the demo shows:
# builds DemoReferenceFrameTests in build/ (skipped with --no-build, when the tree is already
# built), lets the test write the frames into a directory beside Demo/Source/Tests/ReferenceFrames
# (FWS_UPDATE_REFERENCE_FRAMES=1, FWS_REFERENCE_FRAMES_DIR), runs the test once more against
# them, which must pass, and only then puts them in place of the old ones: a failed step leaves
# the old ones as they were. Look at the new pictures before committing them (git status shows
# which changed).
# No display is needed: the test renders off screen.
usage() {
  cat <<'EOF'
usage: scripts/update-reference-frames.sh [--no-build]
       scripts/update-reference-frames.sh --help

After a deliberate change of what the demo shows: builds DemoReferenceFrameTests in build/,
writes the reference frames anew with the test beside the old ones, runs the test once more
against them, replaces the old ones (Demo/Source/Tests/ReferenceFrames/*.png) by them and lists
them; when a step fails, the old ones stay as they were. Look at the new pictures before
committing them (git status shows which changed).

  --no-build   use build/tests/DemoReferenceFrameTests as it is built

Exit status: 0 when the new frames are written and the test passes against them, 2 for a wrong
command line, else the failing step's.
EOF
}
build=1
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    --no-build) build=0 ;;
    *)
      echo "update-reference-frames.sh: unknown argument $argument (scripts/update-reference-frames.sh --help for the usage)" >&2
      exit 2
      ;;
  esac
done
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $build -eq 1 ]; then
  FWS_BUILD_TARGET=DemoReferenceFrameTests bash scripts/build.sh build
fi
test_exe=build/tests/DemoReferenceFrameTests
[ -x "$test_exe" ] || { echo "no $test_exe: build it first (scripts/build.sh build)" >&2; exit 1; }
references=Demo/Source/Tests/ReferenceFrames

# No sound card (containers, CI): SDL's disk driver plays the music into the void.
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ]; then
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
fi

mkdir -p "$references"
new=$references.new
trap 'rm -rf "$new"' EXIT
rm -rf "$new"
mkdir "$new"
# kept <step> <status>: says what failed and that nothing was replaced, and ends with the status.
kept() {
  echo "update-reference-frames.sh: $1 failed (status $2): the reference frames in $references are left as they were" >&2
  exit "$2"
}
status=0
FWS_REFERENCE_FRAMES_DIR=$(pwd)/$new FWS_UPDATE_REFERENCE_FRAMES=1 "$test_exe" --gtest_brief=1 || status=$?
[ $status -eq 0 ] || kept "writing the frames ($test_exe)" $status
[ -n "$(ls "$new")" ] || kept "writing the frames ($test_exe wrote none)" 1
# The same frames again, compared with what was just written: the frames must not depend on
# the run.
FWS_REFERENCE_FRAMES_DIR=$(pwd)/$new "$test_exe" --gtest_brief=1 || status=$?
[ $status -eq 0 ] || kept "the test against the new frames" $status
stale=()
for old in "$references"/*.png; do
  [ -e "$old" ] && [ ! -e "$new/${old##*/}" ] && stale+=("$old")
done
mv -f "$new"/*.png "$references"/
rm -f "${stale[@]}"
echo "new reference frames in $(pwd)/$references:"
ls -l "$references"
