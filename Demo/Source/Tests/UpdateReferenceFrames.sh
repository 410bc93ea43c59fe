#!/usr/bin/env bash
# scripts/update-reference-frames.sh --no-build, run from a copy of the scripts and the reference
# frames, with stand-ins for the test program that writes the frames. A writer that fails
# after writing some frames, and one that writes them all but whose run against them fails,
# leave every reference PNG as it was, and the script says what failed and ends with its status;
# a writer that succeeds has its frames put in place of the old ones, and nothing is left beside.
#   UpdateReferenceFrames.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

checkout=$work/checkout
# The set of the release this runs on, as the script and the test name it.
release=$(. /etc/os-release 2>/dev/null; echo "${ID:-unknown}${ID:+${VERSION_ID:+-$VERSION_ID}}")
references=$checkout/Demo/Source/Tests/ReferenceFrames/$release
fws_sandbox "$checkout" "$source_dir"
mkdir -p "$checkout/build/tests"
names=$(cd "$references" && ls ./*.png | sed 's|^\./||')
[ -n "$names" ] || { echo "FAIL: no reference frames in $references"; exit 1; }

# writer <status when writing> <status when comparing>: the stand-in test program. Writing, it
# writes a new picture for each reference name (into FWS_REFERENCE_FRAMES_DIR, else where the
# real one writes), then fails after the first one when it is told to.
writer() {
  cat >"$checkout/build/tests/DemoReferenceFrameTests" <<END
#!/bin/sh
directory=\${FWS_REFERENCE_FRAMES_DIR:-$references}
if [ -n "\${FWS_UPDATE_REFERENCE_FRAMES:-}" ]; then
  for name in $(echo $names); do
    printf 'new %s\n' "\$name" >"\$directory/\$name"
    [ $1 -eq 0 ] || { echo "writing failed" >&2; exit $1; }
  done
  exit 0
fi
exit $2
END
  chmod +x "$checkout/build/tests/DemoReferenceFrameTests"
}

for case in "3 0 writing the frames" "0 4 the test against the new frames"; do
  read -r write compare step <<<"$case"
  writer "$write" "$compare"
  before=$(fws_snapshot "$references")
  output=$(cd "$checkout" && bash scripts/update-reference-frames.sh --no-build 2>&1)
  status=$?
  expected=$((write + compare))
  [ $status -eq $expected ] || fail "$step failing: status $status, not $expected"
  grep -qF "update-reference-frames.sh: $step" <<<"$output" && grep -qF "left as they were" <<<"$output" ||
    fail "$step failing: the script did not say so: $(tail -3 <<<"$output")"
  after=$(fws_snapshot "$references")
  [ "$after" = "$before" ] ||
    fail "$step failing changed the reference frames: $(diff <(echo "$before") <(echo "$after") | head -5 | tr '\n' ';')"
done

writer 0 0
output=$(cd "$checkout" && bash scripts/update-reference-frames.sh --no-build 2>&1) || fail "a writer that succeeds: $output"
for name in $names; do
  [ "$(cat "$references/$name")" = "new $name" ] || fail "$name was not replaced by the new frame"
done
left=$( (cd "$checkout/Demo/Source/Tests" && ls -A | grep -vx ReferenceFrames)
  cd "$checkout/Demo/Source/Tests/ReferenceFrames" && ls -A | grep -vx -e debian-12 -e debian-13)
[ -z "$left" ] || fail "left beside the reference frames: $left"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "a failed update keeps the reference frames, a good one replaces them"
