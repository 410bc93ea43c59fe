#!/usr/bin/env bash
# scripts/test-debian13.sh makes the tree it builds when there is none yet (a fresh checkout),
# rather than stopping at build.sh's refusal of a tree that does not exist; given a command
# (-- command), it runs that in the root instead of the build and the tests. Run from a copy of
# the scripts with a kept root (its debootstrap stamp) and stand-ins for what needs a real root:
# unshare and chroot run their command on this machine (chroot with the stand-ins first in the
# PATH it sets), mount does nothing, and cmake notes each call, makes the tree's cache and fails
# every build (the leg then stops after its build).
#   Debian13TreeScript.sh <work directory>
# Exit status 77 (skipped) where the leg itself would skip: not root, or on Debian 13.
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: the Debian 13 leg needs root"; exit 77; }
[ "$(. /etc/os-release 2>/dev/null; echo "${ID:-}-${VERSION_ID:-}")" != debian-13 ] ||
  { echo "skipped: on Debian 13 the leg does not run"; exit 77; }
rm -rf "$work"
stand_ins=$work/stand-ins
calls=$work/calls.log
mkdir -p "$stand_ins"
: >"$calls"

cat >"$stand_ins/cmake" <<STANDIN
#!/usr/bin/env bash
echo "cmake \$*" >>"$calls"
tree=""
while [ \$# -gt 0 ]; do
  case \$1 in
    --build) exit 1 ;;
    -B) tree=\$2; shift ;;
  esac
  shift
done
[ -z "\$tree" ] || { mkdir -p "\$tree" && touch "\$tree/CMakeCache.txt"; }
STANDIN
cat >"$stand_ins/unshare" <<STANDIN
#!/usr/bin/env bash
echo "unshare \$*" >>"$calls"
while [ \$# -gt 0 ]; do
  case \$1 in
    --propagation) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
exec "\$@"
STANDIN
cat >"$stand_ins/chroot" <<STANDIN
#!/usr/bin/env bash
echo "chroot \$*" >>"$calls"
shift
command=()
for argument in "\$@"; do
  case \$argument in
    PATH=*) command+=("PATH=$stand_ins:\${argument#PATH=}") ;;
    *) command+=("\$argument") ;;
  esac
done
exec "\${command[@]}"
STANDIN
chmod +x "$stand_ins/cmake" "$stand_ins/unshare" "$stand_ins/chroot"
# Whatever setup.sh might install or start is noted, not done.
fws_stand_ins "$stand_ins" "$calls" 0 mount debootstrap apt-get sudo ninja ctest Xvfb

sandbox=$work/checkout
fws_sandbox "$sandbox" "$source_dir"
mkdir -p "$sandbox/build/debian13/root/etc"
touch "$sandbox/build/debian13/root/.fws-debootstrap-complete"
tree=$sandbox/build/debian13/tree
output=$(cd "$sandbox" && PATH=$stand_ins:$PATH FWS_JOBS=1 timeout 120 bash scripts/test-debian13.sh 2>&1)
status=$?
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ $status = 1 ] && grep -q "the build of $tree failed" <<<"$output" ||
  fail "test-debian13.sh in a checkout without its tree ended with status $status, not at its build; it said: $(tail -5 <<<"$output")"
grep -qE "^cmake (.* )?-B $tree( |\$)" "$calls" ||
  fail "test-debian13.sh did not make $tree: $(grep "^cmake" "$calls" | head -3)"

# A command instead of the build: run in the checkout, its status the leg's.
: >"$calls"
output=$(cd "$sandbox" && PATH=$stand_ins:$PATH FWS_JOBS=1 timeout 120 bash scripts/test-debian13.sh -- \
  sh -c 'pwd >"$1"; exit 3' command "$work/ran" 2>&1)
status=$?
[ $status = 1 ] && [ "$(cat "$work/ran" 2>/dev/null)" = "$sandbox" ] ||
  fail "test-debian13.sh -- <command failing in the checkout> ended with status $status, ran in '$(cat "$work/ran" 2>/dev/null)'; it said: $(tail -5 <<<"$output")"
grep -q "^chroot " "$calls" || fail "test-debian13.sh ran the command outside the root"
! grep -q "^cmake" "$calls" || fail "test-debian13.sh built with a command given: $(grep "^cmake" "$calls" | head -1)"
output=$(cd "$sandbox" && PATH=$stand_ins:$PATH FWS_JOBS=1 timeout 120 bash scripts/test-debian13.sh -- true 2>&1)
status=$?
[ $status = 0 ] || fail "test-debian13.sh -- true ended with status $status; it said: $(tail -5 <<<"$output")"
if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "test-debian13.sh makes its tree in a fresh checkout and runs a command in the root"
