#!/usr/bin/env bash
# The Debian 13 leg of the tests: a minimal Debian 13 ("trixie") made by debootstrap from the
# archive this machine's APT sources name, kept in build/debian13/root/ between runs; inside it
# scripts/setup.sh, a build of the tree build/debian13/tree/ and its tests (the reference frames
# among them, against the set made on Debian 13), on an Xvfb of its own. The source is the
# checkout itself, mounted into the root. Everything runs in a mount and process namespace of
# its own (unshare): the mounts and whatever runs inside end with the leg, however it ends
# (status, Ctrl+C, SIGTERM, SIGKILL), and the host's mounts never see them.
# Run by another shell (sh scripts/test-debian13.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/test-debian13.sh [-- command [argument ...]]
       scripts/test-debian13.sh --help

Runs the tests in a minimal Debian 13 (root): makes build/debian13/root/ with debootstrap
from the archive /etc/apt/sources(.list.d) names (once; it is kept), runs scripts/setup.sh in
it, builds build/debian13/tree/ there and runs its tests.
With a command, runs it in the root instead of the build and the tests (after setup.sh, in
the checkout, no display), e.g. to make Debian 13's reference frames or play the demo there:
  scripts/test-debian13.sh -- scripts/update-reference-frames.sh --tree=build/debian13/tree
  scripts/test-debian13.sh -- scripts/demo.sh
scripts/test.sh runs it in CI (CI=true) or when FWS_DEBIAN13=1. When the archive cannot be
reached and no complete root is kept, or this machine makes no mount and process namespaces
(a container), the leg says so and is skipped (status 0).

Environment:
  FWS_JOBS  parallel build jobs, and tests run at once (default: the number of processors)

Exit status: 0 when the tests passed or the leg was skipped, 1 when a step failed, 2 for a
wrong command line; with a command, 0 when it succeeded (or the leg was skipped), else 1.
EOF
}
command=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --)
      shift
      [ $# -gt 0 ] || { echo "test-debian13.sh: no command after -- (scripts/test-debian13.sh --help for the usage)" >&2; exit 2; }
      command=("$@")
      break
      ;;
    *) echo "test-debian13.sh: unknown argument $1 (scripts/test-debian13.sh --help for the usage)" >&2; exit 2 ;;
  esac
done
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
leg=$source_dir/build/debian13
root=$leg/root
tree=$leg/tree
jobs=${FWS_JOBS:-$(nproc)}
suite=trixie

skip() {
  echo "== Debian 13 leg skipped: $*"
  exit 0
}
# On Debian 13 itself the host's own legs are this one.
[ "$(. /etc/os-release 2>/dev/null; echo "${ID:-}-${VERSION_ID:-}")" != debian-13 ] ||
  skip "this machine runs Debian 13: its own tests are that leg"
[ "$(id -u)" = 0 ] || skip "it needs root (debootstrap, chroot, mounts)"
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null ||
    { echo "test-debian13.sh: no $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
export PATH=$PATH:/usr/sbin:/sbin
# The leg runs in mount and process namespaces of its own, which a container may not allow.
if ! refusal=$(unshare --mount --propagation private --pid --fork true 2>&1); then
  skip "this machine makes no mount and process namespaces (unshare: ${refusal:-refused})"
fi

# The Debian archive of this machine's sources: the one serving its own release (not its
# security or updates suites), from the deb822 files or the one-line lists.
archive() {
  local codename
  codename=$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      # One "<uri> <suites...>" line per stanza of type deb.
      awk 'function flush() { if (deb && uris != "") for (i = 1; i <= n; i++) print u[i], suites; deb = 0; uris = ""; suites = "" }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
        /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris); n = split(uris, u, /[ \t]+/) }
        /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
        END { flush() }' "$file"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n 's/^[ \t]*deb[ \t]\+\(\[[^]]*\][ \t]\+\)\?\([^ \t]\+\)[ \t]\+\([^ \t]\+\).*/\2 \3/p'
  } | awk -v codename="$codename" '
    { for (i = 2; i <= NF; i++) if ($i == codename) { print $1; found = 1; exit } }
    !first && $0 !~ /security/ { first = $1 }
    END { if (!found && first != "") print first }'
}

# reachable <uri>: a connection to its host opens within 15 s.
reachable() {
  local uri=$1 host port=80
  host=${uri#*://}
  host=${host%%/*}
  case $uri in https://*) port=443 ;; esac
  case $host in *:*) port=${host##*:}; host=${host%:*} ;; esac
  timeout 15 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null
}

mirror=$(archive)
[ -n "$mirror" ] || skip "no Debian archive in this machine's APT sources"
online=1
reachable "$mirror" || online=0
stamp=$root/.fws-debootstrap-complete
if [ ! -f "$stamp" ]; then
  [ $online = 1 ] || skip "the archive $mirror cannot be reached"
  echo "== Debian 13 leg: debootstrap --variant=minbase $suite from $mirror into $root"
  rm -rf "$root"
  mkdir -p "$root"
  # debootstrap runs its commands in the target through eval, which splits a path at its
  # spaces (and would expand what else the shell reads in it): it is given the root through a
  # link whose path holds none of that.
  link_dir=$(mktemp -d /tmp/fws-debian13.XXXXXX) || exit 1
  trap 'rm -rf "$link_dir"' EXIT
  ln -s "$root" "$link_dir/root"
  if ! debootstrap --variant=minbase "$suite" "$link_dir/root" "$mirror" >"$leg/debootstrap.log" 2>&1; then
    tail -n 20 "$leg/debootstrap.log"
    # Cut off while it downloaded: the archive went away, which is no fault of the project.
    reachable "$mirror" || skip "the archive $mirror could not be reached while debootstrap ran"
    echo "debootstrap failed (all of it in $leg/debootstrap.log)"
    exit 1
  fi
  rm -rf "$link_dir"
  trap - EXIT
  touch "$stamp"
fi
mkdir -p "$tree"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# What runs inside, as root of the namespace: the mounts (gone with the namespace), then the
# steps in the root. The checkout's mount point is made last, on what the others mounted: a
# checkout in /tmp or /dev/shm is then found in the root's own tmpfs, not hidden under it.
inside() {
  set -uo pipefail
  mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" &&
    mkdir -p "$root$source_dir" &&
    mount --bind "$source_dir" "$root$source_dir" || { echo "the mounts of the Debian 13 root failed"; return 1; }
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 FWS_JOBS="$jobs" CI="${CI:-}" bash -c '
    set -uo pipefail
    cd "$1" || exit 1
    tree=$2
    jobs=$FWS_JOBS
    online=$3
    if ! bash scripts/setup.sh; then
      [ "$online" = 1 ] || { echo "== Debian 13 leg skipped: packages are missing and the archive cannot be reached"; exit 0; }
      echo "setup.sh failed"; exit 3
    fi
    if [ $# -gt 3 ]; then
      shift 3
      echo "== Debian 13 root: $*"
      "$@" || { echo "$1 failed in the Debian 13 root"; exit 1; }
      exit 0
    fi
    echo "== Debian 13 leg: building $tree"
    # As build/ is made (every program: a tree without its benchmarks would fail the check of
    # its compile commands, which lists every source); made here on the first run (--new).
    bash scripts/build.sh --new "$tree" -DFWS_LINE_TABLES_ONLY=ON -DFWS_UNITY_BUILD=ON -DFWS_WARNINGS_AS_ERRORS=ON ||
      { echo "the build of $tree failed"; exit 1; }
    export FWS_UNATTENDED=1
    . scripts/xvfb.sh
    fws_start_xvfb || exit 1
    trap fws_stop_xvfb EXIT
    rm -rf "$tree/Testing/tmp"
    echo "== Debian 13 leg: testing $tree"
    threads=$(($(nproc) / jobs))
    [ $threads -ge 1 ] || threads=1
    LP_NUM_THREADS=${LP_NUM_THREADS:-$threads} ctest --test-dir "$tree" --output-on-failure -j "$jobs" || exit 1
    if [ -n "$(ls -A "$tree/Testing/tmp" 2>/dev/null)" ]; then
      echo "the tests of $tree left files in $tree/Testing/tmp:"
      ls -A "$tree/Testing/tmp"
      exit 1
    fi
  ' debian13-leg "$source_dir" "$tree" "$online" "$@"
}

start=$SECONDS
# The namespace's first process ends with unshare (--kill-child), and every other process of
# the namespace with it; a signal that ends this script ends unshare first, by SIGKILL: unshare
# blocks SIGINT and SIGTERM while it waits for the namespace.
export -f inside
export root source_dir tree jobs online
unshare --mount --propagation private --pid --fork --kill-child bash -c 'inside "$@"' debian13-leg "${command[@]}" &
namespace=$!
trap 'kill -KILL "$namespace" 2>/dev/null; wait "$namespace"; exit 130' INT
trap 'kill -KILL "$namespace" 2>/dev/null; wait "$namespace"; exit 143' TERM
status=0
wait "$namespace" || status=$?
trap - INT TERM
# setup.sh failed in the root (3): an archive gone meanwhile is no fault of the project.
if [ $status = 3 ]; then
  reachable "$mirror" || skip "the archive $mirror could not be reached while setup.sh ran"
  status=1
fi
echo "== Debian 13 leg: $((SECONDS - start)) s, status $status"
[ $status = 0 ] || exit 1
