#!/usr/bin/env bash
# scripts/demo.sh in a tree its user cannot write (another user's checkout): the demo built there
# runs as it is, with the script saying so in one line, rather than a build that fails; without
# a display its screenshots go into the temporary directory; a tree with no demo built is
# refused in one line. Run as nobody when the test runs as root, else on a copy made read-only.
# The tree is a copy of the scripts with a stand-in demo that notes how it was started, and
# a stand-in cmake that fails as the build in a read-only tree does (its call is the fault).
#   DemoReadOnlyTree.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
[ ! -e "$work" ] || chmod -R u+w "$work"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

built=$work/built
unbuilt=$work/unbuilt
for tree in "$built" "$unbuilt"; do
  fws_sandbox "$tree" "$source_dir"
  mkdir -p "$tree/build"
  echo "# a tree configured by another user" >"$tree/build/build.ninja"
done
mkdir -p "$built/build/bin"
printf '#!/bin/sh\necho "fernwaystone started with: $*"\n' >"$built/build/bin/fernwaystone"
chmod +x "$built/build/bin/fernwaystone"
calls=$work/calls.log
: >"$calls"
# Each stand-in fails and notes its call; xdpyinfo answers, for the run on a display.
printf '#!/bin/sh\necho "cmake $*" >>"%s"\necho "ninja: error: rebuilding build.ninja: Read-only file system" >&2\nexit 1\n' \
  "$calls" >"$work/cmake"
mkdir -p "$work/stand-ins" "$work/display"
mv "$work/cmake" "$work/stand-ins/cmake"
printf '#!/bin/sh\nexit 0\n' >"$work/display/xdpyinfo"
chmod +x "$work/stand-ins/cmake" "$work/display/xdpyinfo"
chmod a+w "$calls"
# The temporary directory of the user who runs the script.
mkdir -p "$work/tmp"
chmod 1777 "$work/tmp"

as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if ! "${as_user[@]}" test -r "$built/scripts/demo.sh"; then
    echo "skipped: the user nobody cannot reach $work (a folder on the way is closed to others)"
    exit 77
  fi
else
  chmod -R a-w "$built" "$unbuilt"
  trap 'chmod -R u+w "$built" "$unbuilt"' EXIT
fi
if [ -w "$built/build" ] && [ -z "${as_user[*]}" ]; then
  echo "skipped: a tree made read-only is still writable to this user"
  exit 77
fi

# run <tree> <PATH> <environment ...> -- <arguments>: demo.sh's output and status in $output
# and $status.
run() {
  local tree=$1 path=$2
  shift 2
  local environment=()
  while [ "$1" != -- ]; do
    environment+=("$1")
    shift
  done
  shift
  : >"$calls"
  output=$(cd "$work" && "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY PATH="$path" TMPDIR="$work/tmp" \
    "${environment[@]}" timeout 120 bash "$tree/scripts/demo.sh" "$@" 2>&1)
  status=$?
}
said() {
  grep -qF -- "$2" <<<"$output" || fail "$1: did not say \"$2\"; it said: $(head -5 <<<"$output" | tr '\n' ' ')"
}
no_build() {
  [ ! -s "$calls" ] || fail "$1: the tree was built: $(head -3 "$calls" | tr '\n' ';')"
}

# On a display: the built demo runs, with the arguments given.
run "$built" "$work/stand-ins:$work/display:$PATH" DISPLAY=:fws-test -- --profile
[ "$status" = 0 ] || fail "on a display: status $status; it said: $(head -5 <<<"$output" | tr '\n' ' ')"
said "on a display" "demo: $built is not writable: build/bin/fernwaystone runs as it was built there, not rebuilt"
said "on a display" "fernwaystone started with: --profile"
no_build "on a display"

# Without a display: the same, with the screenshots' folder in the temporary directory (the
# stand-in opens no window, so none is made and the script ends saying so).
run "$built" "$work/stand-ins:$PATH" -- --profile
said "without a display" "fernwaystone started with: --profile"
folder=$(sed -n 's|^demo: this run.s screenshots go into \(.*\)/$|\1|p' <<<"$output")
case $folder in
  "$work/tmp/"?*) [ -d "$folder" ] || fail "without a display: no folder $folder" ;;
  *) fail "without a display: the screenshots' folder is not in the temporary directory: \"$folder\"; it said: $(head -5 <<<"$output" | tr '\n' ' ')" ;;
esac
said "without a display" "demo: exit status 0; 0 screenshot(s) in $folder/"
no_build "without a display"

# No demo built: refused in one line.
run "$unbuilt" "$work/stand-ins:$work/display:$PATH" DISPLAY=:fws-test --
[ "$status" = 1 ] || fail "nothing built: status $status, not 1"
said "nothing built" "demo: $unbuilt is not writable and holds no built demo (build/bin/fernwaystone): the tree must be writable to build it"
no_build "nothing built"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "demo.sh in a tree its user cannot write runs the demo built there, or says that it must be writable"
