#!/usr/bin/env bash
# Makes the demo's reference frames anew, after a deliberate change of what the demo shows:
# builds DemoReferenceFrameTests in build/ (skipped with --no-build, when the tree is already
# built), deletes the PNGs of this release's set, Demo/Source/Tests/ReferenceFrames/<ID>-<VERSION_ID
# of /etc/os-release>/ (the test names it the same way: the text's pixels differ between
# releases), lets the test write the frames there (FWS_UPDATE_REFERENCE_FRAMES=1), then runs the
# test once more against them, which must pass. Look at the new pictures before committing them
# (git status shows which changed).
# No display is needed: the test renders off screen.
usage() {
  cat <<'EOF'
usage: scripts/update-reference-frames.sh [--no-build] [--tree=<tree>]
       scripts/update-reference-frames.sh --help

After a deliberate change of what the demo shows: builds DemoReferenceFrameTests in build/,
deletes the reference frames of the release it runs on (Demo/Source/Tests/ReferenceFrames/
<ID>-<VERSION_ID>/*.png, from /etc/os-release, e.g. debian-12), writes them anew with the test,
runs the test once more against them and lists them. Look at the new pictures before committing
them (git status shows which changed); other releases' sets are made on those releases.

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
rm -f "$references"/*.png
FWS_UPDATE_REFERENCE_FRAMES=1 "$test_exe" --gtest_brief=1
# The same frames again, compared with what was just written: the frames must not depend on
# the run.
"$test_exe" --gtest_brief=1
echo "new reference frames in $(pwd)/$references:"
ls -l "$references"
