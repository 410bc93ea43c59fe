#!/usr/bin/env bash
# Makes the demo's reference frames anew, after a deliberate change of what the demo shows:
# builds DemoReferenceFrameTests in build/ (skipped with --no-build, when the tree is already
# built), lets the test write the frames of this release's set,
# Demo/Source/Tests/ReferenceFrames/<ID>-<VERSION_ID of /etc/os-release>/ (the test names it the
# same way: the text's pixels differ between releases), into a directory beside it
# (FWS_UPDATE_REFERENCE_FRAMES=1, FWS_REFERENCE_FRAMES_DIR), runs the test once more against
# them, which must pass, and only then puts them in place of the old ones: a failed step leaves
# the old ones as they were. Look at the new pictures before committing them (git status shows
# which changed).
# No display is needed: the test renders off screen.
# Run by another shell (sh scripts/update-reference-frames.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/update-reference-frames.sh [--no-build] [--tree=<tree>]
       scripts/update-reference-frames.sh --help

After a deliberate change of what the demo shows: builds DemoReferenceFrameTests in build/,
writes the reference frames of the release it runs on (Demo/Source/Tests/ReferenceFrames/
<ID>-<VERSION_ID>/*.png, from /etc/os-release, e.g. debian-12) anew with the test beside the old
ones, runs the test once more against them, replaces the old ones by them and lists them; when
a step fails, the old ones stay as they were. Look at the new pictures before committing them
(git status shows which changed); other releases' sets are made on those releases.

  --no-build       use <tree>/tests/DemoReferenceFrameTests as it is built
  --tree=<tree>    the tree to build and run the test in (default build; in the Debian 13 root
                   of scripts/test-debian13.sh, whose checkout is this one, its build/debian13/tree)

Exit status: 0 when the new frames are written and the test passes against them, 2 for a wrong
command line, else the failing step's.
EOF
}
build=1
tree=build
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    --no-build) build=0 ;;
    --tree=?*) tree=${argument#--tree=} ;;
    *)
      echo "update-reference-frames.sh: unknown argument $argument (scripts/update-reference-frames.sh --help for the usage)" >&2
      exit 2
      ;;
  esac
done
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $build -eq 1 ]; then
  FWS_BUILD_TARGET=DemoReferenceFrameTests bash scripts/build.sh "$tree"
fi
test_exe=$tree/tests/DemoReferenceFrameTests
[ -x "$test_exe" ] || { echo "no $test_exe: build it first (scripts/build.sh $tree)" >&2; exit 1; }
# The set of this release, named as the test names it ("<ID>" alone without a VERSION_ID).
release=$(. /etc/os-release 2>/dev/null; echo "${ID:-unknown}${ID:+${VERSION_ID:+-$VERSION_ID}}")
references=Demo/Source/Tests/ReferenceFrames/$release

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
