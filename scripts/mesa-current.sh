#!/usr/bin/env bash
# Fetches the current Mesa's lavapipe (the mesa-vulkan-drivers of Debian 12's bookworm-backports)
# into build/mesa-current/, installing nothing: apt works there on a private sources list (the
# system's own archive, the backports suite), private lists and cache, downloads the package and
# those of its dependencies the system has at too old a version, and dpkg -x unpacks them. An ICD
# file there points at the unpacked driver, for VK_ICD_FILENAMES. A later run reuses what is there.
# Run by another shell (sh scripts/mesa-current.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/mesa-current.sh [-- command [argument ...]]
       scripts/mesa-current.sh --help

Fetches the lavapipe driver of the current Mesa (mesa-vulkan-drivers from Debian 12's
bookworm-backports, from the archive the system's apt sources name) into build/mesa-current/
without installing anything, and reuses it on later runs. Without a command it prints the
variables that select the driver:
  export VK_ICD_FILENAMES=.../build/mesa-current/lvp_icd.json
  export LD_LIBRARY_PATH=.../build/mesa-current/root/usr/lib/<arch>
With a command, it runs the command with them, e.g.
  scripts/mesa-current.sh -- build/bin/fernwaystone
  scripts/mesa-current.sh -- ctest --test-dir build -L d3d12
The demo needs a display and a sound device; on a machine without them (it would end with
"Cannot register window class !"), run it as docs/running.md shows:
  . scripts/xvfb.sh && fws_start_xvfb && fws_auto_go && fws_discard_sound &&
    scripts/mesa-current.sh -- build/bin/fernwaystone
  fws_stop_xvfb

Environment:
  FWS_MESA_CURRENT_DIR  the folder to fetch into (default: build/mesa-current)

Exit status: the command's when one is given, else 0 when the driver is ready; 1 when fetching
or unpacking failed; 2 for a wrong command line; 77 when the suite cannot be reached (no
network, not Debian 12): nothing was fetched, which a caller counts as skipped.
EOF
}
command=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --)
      shift
      [ $# -gt 0 ] || { echo "mesa-current.sh: no command after -- (scripts/mesa-current.sh --help for the usage)" >&2; exit 2; }
      command=("$@")
      break
      ;;
    *) echo "mesa-current.sh: unknown argument $1 (scripts/mesa-current.sh --help for the usage)" >&2; exit 2 ;;
  esac
done
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dir=${FWS_MESA_CURRENT_DIR:-$source_dir/build/mesa-current}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || exit 1
icd=$dir/lvp_icd.json
root=$dir/root
suite=bookworm-backports

skip() {
  echo "mesa-current.sh: $suite cannot be reached ($1): no current Mesa" >&2
  exit 77
}

fail() {
  echo "mesa-current.sh: $1" >&2
  exit 1
}

# The archive and keyring of the system's own sources for the release (deb822 .sources files,
# then one-line lists): the first "deb" entry whose suites hold the release's codename.
archive_of_system() {
  local codename=$1 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Stanzas are separated by blank lines; comments are dropped.
    awk -v codename="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " codename " ") && uri != "") {
          print uri "|" key; found = 1; exit
        }
        types = suites = uri = key = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^URIs:/ { uri = $2 }
      /^Signed-By:/ { key = $2 }
      END { if (!found) flush() }
    ' "$file" | head -1 | grep . && return 0
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    # deb [options] uri suite components...
    awk -v codename="$codename" '
      $1 != "deb" { next }
      {
        key = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; ++i) {
            if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
            if ($i ~ /\]$/) { ++i; break }
          }
        }
        if ($(i + 1) == codename) { print $i "|" key; exit }
      }
    ' "$file" | head -1 | grep . && return 0
  done
  return 1
}

fetch() {
  local codename
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  [ "$codename" = bookworm ] || skip "the system is not Debian 12 but ${codename:-unknown}"
  local found archive key
  found=$(archive_of_system "$codename") || skip "no apt source of $codename to take the archive from"
  archive=${found%%|*}
  key=${found#*|}
  local apt=$dir/apt
  rm -rf "$apt" "$root" "$icd"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$root" || fail "cannot write $dir"
  echo "deb ${key:+[signed-by=$key] }$archive $suite main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)" -q)
  echo "== fetching the current Mesa from $archive $suite into $dir" >&2
  # apt-get update ends well even when nothing could be fetched: its warnings say so.
  local unreachable='^(E:|W: Failed to fetch|W: Some index files failed)'
  apt-get "${options[@]}" update >"$apt/update.log" 2>&1 && ! grep -Eq "$unreachable" "$apt/update.log" ||
    skip "$(grep -Em1 "$unreachable" "$apt/update.log" || tail -1 "$apt/update.log")"
  local depends
  depends=$(apt-cache "${options[@]}" show "mesa-vulkan-drivers/$suite" 2>/dev/null | sed -n 's/^Depends: //p' | head -1)
  [ -n "$depends" ] || skip "it carries no mesa-vulkan-drivers"
  # The package, and each dependency the system lacks or has at too old a version (no
  # alternative satisfied): those are unpacked beside the driver.
  local packages=("mesa-vulkan-drivers/$suite") group alternative name relation version installed satisfied
  while IFS= read -r group; do
    satisfied=0
    IFS='|' read -r -a alternatives <<<"$group"
    for alternative in "${alternatives[@]}"; do
      read -r name relation version <<<"$(sed -E 's/^ *([^ :]+)(:any)? *(\(([<>=]+) *([^)]*)\))? *$/\1 \4 \5/' <<<"$alternative")"
      installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | sed -n 's/^install ok installed //p')
      [ -n "$installed" ] || continue
      if [ -z "$relation" ] || dpkg --compare-versions "$installed" "$relation" "$version"; then
        satisfied=1
        break
      fi
    done
    [ $satisfied -eq 1 ] || packages+=("$(sed -E 's/^ *([^ :]+).*/\1/' <<<"${alternatives[0]}")/$suite")
  done < <(tr ',' '\n' <<<"$depends")
  echo "   ${packages[*]}" >&2
  (cd "$apt/debs" && apt-get "${options[@]}" download "${packages[@]}" >"$apt/download.log" 2>&1) ||
    fail "apt-get download ${packages[*]} failed: $(tail -3 "$apt/download.log")"
  local deb
  for deb in "$apt"/debs/*.deb; do
    dpkg -x "$deb" "$root" || fail "dpkg -x $deb failed"
  done
  local library
  library=$(find "$root/usr/lib" -name libvulkan_lvp.so | head -1)
  [ -n "$library" ] || fail "the package holds no libvulkan_lvp.so"
  # Every library the driver needs is found, from the system or from what was unpacked.
  local missing
  missing=$(LD_LIBRARY_PATH=$(dirname "$library") ldd "$library" | grep 'not found')
  [ -z "$missing" ] || fail "the driver needs libraries neither the system nor $suite gave: $missing"
  # The ICD file last: its presence says the folder is complete.
  printf '{\n    "file_format_version": "1.0.0",\n    "ICD": {\n        "library_path": "%s",\n        "api_version": "%s"\n    }\n}\n' \
    "$library" "$(sed -n 's/.*"api_version": *"\([^"]*\)".*/\1/p' "$root"/usr/share/vulkan/icd.d/lvp_icd*.json | head -1)" >"$icd.new" &&
    mv "$icd.new" "$icd" || fail "cannot write $icd"
  echo "   $(basename "$apt"/debs/mesa-vulkan-drivers_*.deb .deb) ready" >&2
}

library=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$icd" 2>/dev/null)
[ -n "$library" ] && [ -f "$library" ] || fetch
library=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$icd")
libraries=$(dirname "$library")
if [ ${#command[@]} -eq 0 ]; then
  printf 'export VK_ICD_FILENAMES=%q\nexport LD_LIBRARY_PATH=%q\n' "$icd" "$libraries${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  exit 0
fi
VK_ICD_FILENAMES=$icd LD_LIBRARY_PATH=$libraries${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} exec "${command[@]}"
