#!/usr/bin/env bash
# scripts/test-debian13.sh makes the tree it builds when there is none yet (a fresh checkout),
# rather than stopping at build.sh's refusal of a tree that does not exist; given a command
# (-- command), it runs that in the root instead of the build and the tests. From a checkout
# anywhere: in /tmp or /dev/shm (where the root's own tmpfs go) and in a path with a space (which
# debootstrap cannot take), it makes the root and mounts the checkout where it can be seen.
# Run from a copy of the scripts with a kept root (its debootstrap stamp) or none, and
# stand-ins for what needs a real root or the archive: unshare and chroot run their command on
# this machine (chroot with the stand-ins first in the PATH it sets); mount covers what its
# mount point held (moved aside, the directory left empty) and fails, as the real one does,
# on a mount point that does not exist; debootstrap fails, as the real one does, on a target
# path that its shell would split or expand, else makes the root's directories; the archive
# answers; cmake notes each call, makes the tree's cache and fails every build (the leg then
# stops after its build). SIGTERM ends the leg and what runs in it (the real unshare).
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
# Each mount is noted as "mount <target>", one line.
cat >"$stand_ins/mount" <<'STANDIN'
#!/usr/bin/env bash
target=${!#}
[ -d "$target" ] || { echo "mount: $target: mount point does not exist." >&2; exit 32; }
echo "mount $target" >>"$FWS_TEST_CALLS"
case $1 in
  --bind) ;;
  *)
    n=0
    while [ -e "$target.covered-$n" ]; do n=$((n + 1)); done
    mv "$target" "$target.covered-$n" && mkdir "$target"
    ;;
esac
STANDIN
# debootstrap [options] <suite> <target> <mirror>
cat >"$stand_ins/debootstrap" <<'STANDIN'
#!/usr/bin/env bash
target=${@:$#-1:1}
echo "debootstrap $target" >>"$FWS_TEST_CALLS"
case $target in
  *[!A-Za-z0-9/._-]*) echo "W: Failure trying to run: chroot \"$target\" /bin/true"; exit 1 ;;
esac
mkdir -p "$target/etc" "$target/proc" "$target/sys" "$target/dev/shm" "$target/tmp"
STANDIN
# The archive answers (a connection to it is tried with timeout).
cat >"$stand_ins/timeout" <<STANDIN
#!/usr/bin/env bash
case "\$*" in
  *"/dev/tcp/"*) exit 0 ;;
esac
exec $(command -v timeout) "\$@"
STANDIN
chmod +x "$stand_ins/cmake" "$stand_ins/unshare" "$stand_ins/chroot" "$stand_ins/mount" "$stand_ins/debootstrap" \
  "$stand_ins/timeout"
export FWS_TEST_CALLS=$calls
# Whatever setup.sh might install or start is noted, not done.
fws_stand_ins "$stand_ins" "$calls" 0 apt-get sudo ninja ctest Xvfb

# kept_root <checkout>: a root that debootstrap made before, as it makes it.
kept_root() {
  mkdir -p "$1/build/debian13/root/"{etc,proc,sys,dev/shm,tmp}
  touch "$1/build/debian13/root/.fws-debootstrap-complete"
}

sandbox=$work/checkout
fws_sandbox "$sandbox" "$source_dir"
kept_root "$sandbox"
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

# SIGTERM to the leg while its command runs, in namespaces of its own (the real unshare, where
# this machine makes them): the leg ends within seconds, status 143, and its command with it.
if unshare --mount --propagation private --pid --fork true 2>/dev/null; then
  real_unshare=$work/stand-ins-but-unshare
  cp -R "$stand_ins" "$real_unshare"
  rm "$real_unshare/unshare"
  rm -f "$work/inner"
  (cd "$sandbox" && PATH=$real_unshare:$PATH FWS_JOBS=1 exec bash scripts/test-debian13.sh -- sh -c \
    'while read -r key pid rest; do [ "$key" != NSpid: ] || echo "$pid" >"$1"; done </proc/self/status; exec sleep 600' \
    command "$work/inner" >"$work/term.log" 2>&1) &
  leg=$!
  for _ in $(seq 1 300); do
    [ -s "$work/inner" ] || ! kill -0 "$leg" 2>/dev/null && break
    sleep 0.1
  done
  inner=$(cat "$work/inner" 2>/dev/null)
  if [ -z "$inner" ]; then
    fail "test-debian13.sh -- <command> did not run it within 30 s; it said: $(tail -3 "$work/term.log")"
  else
    kill -TERM "$leg"
    for _ in $(seq 1 100); do
      kill -0 "$leg" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$leg" 2>/dev/null; then
      fail "test-debian13.sh did not end within 10 s of SIGTERM"
      for namespace in $(pgrep -P "$leg" -x unshare); do kill -KILL "$namespace"; done
    fi
    wait "$leg"
    status=$?
    [ $status = 143 ] || fail "test-debian13.sh ended with status $status on SIGTERM, not 143"
    sleep 0.5
    ! kill -0 "$inner" 2>/dev/null || { fail "the leg's command outlived it"; kill -KILL "$inner"; }
  fi
fi

# From a checkout in /tmp or /dev/shm and in a path with a space, with its root kept or to be
# made: the leg runs, the checkout mounted at its own path in the root, and no mount after that
# one covers it.
tmp_dir=$(mktemp -d /tmp/fws-debian13-test.XXXXXX) || exit 1
shm_dir=$(mktemp -d /dev/shm/fws-debian13-test.XXXXXX) || exit 1
trap 'rm -rf "$tmp_dir" "$shm_dir"' EXIT
for leg_case in "$tmp_dir/checkout kept" "$tmp_dir/checkout new" "$shm_dir/checkout kept" "$work/sp ace/checkout kept" \
  "$work/sp ace/checkout new"; do
  checkout=${leg_case% *}
  root=$checkout/build/debian13/root
  fws_sandbox "$checkout" "$source_dir"
  mkdir -p "$checkout/build/debian13"
  [ "${leg_case##* }" = new ] || kept_root "$checkout"
  : >"$calls"
  rm -f "$work/ran"
  output=$(cd "$checkout" && PATH=$stand_ins:$PATH FWS_JOBS=1 timeout 120 bash scripts/test-debian13.sh -- \
    sh -c 'pwd >"$1"' command "$work/ran" 2>&1)
  status=$?
  if [ $status != 0 ] || grep -q "skipped" <<<"$output" || [ "$(cat "$work/ran" 2>/dev/null)" != "$checkout" ]; then
    fail "$leg_case: test-debian13.sh -- <command> ended with status $status, ran in '$(cat "$work/ran" 2>/dev/null)'; it said: $(tail -5 <<<"$output")"
  fi
  [ -f "$root/.fws-debootstrap-complete" ] && [ -d "$root/etc" ] ||
    fail "$leg_case: no root in $root after the leg: $(grep "^debootstrap" "$calls")"
  mounts=$(sed -n 's/^mount //p' "$calls")
  grep -qxF "$root$checkout" <<<"$mounts" || fail "$leg_case: the checkout was not mounted at $root$checkout: $mounts"
  after=""
  while IFS= read -r target; do
    if [ -n "$after" ]; then
      case $root$checkout/ in "$target"/*) fail "$leg_case: $target mounted after the checkout, covering it" ;; esac
    fi
    [ "$target" != "$root$checkout" ] || after=yes
  done <<<"$mounts"
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "test-debian13.sh makes its tree in a fresh checkout and runs a command in the root, from /tmp, /dev/shm and a path with a space too"
