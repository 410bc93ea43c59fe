#!/usr/bin/env bash
# What scripts/test.sh does to the trees it finds and makes, from a copy of the scripts with a
# stand-in cmake that notes each call, writes the settings a configuration gives into the
# tree's CMakeCache.txt and fails every build (test.sh then stops after its first build):
#   - a build/ as scripts/demo.sh makes it (file by file, warnings not errors, full debug
#     information) keeps those settings: changing them would rebuild it whole, here and in the
#     next scripts/demo.sh;
#   - a new build/ is made in unity batches, with warnings as errors and line tables only;
#   - a tree that test.sh built file by file after a failed unity build goes back to batches.
#   TestScriptTrees.sh <work directory>
set -uo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
. "$source_dir/Demo/Source/Tests/ScriptSandbox.sh"
rm -rf "$work"
mkdir -p "$work/stand-ins"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

calls=$work/calls.log
cat >"$work/stand-ins/cmake" <<EOF
#!/usr/bin/env bash
echo "cmake \$*" >>"$calls"
tree=""
settings=()
while [ \$# -gt 0 ]; do
  case \$1 in
    --build) exit 1 ;;
    -B) tree=\$2; shift ;;
    -D*) settings+=("\${1#-D}") ;;
  esac
  shift
done
[ -n "\$tree" ] || exit 0
mkdir -p "\$tree"
touch "\$tree/CMakeCache.txt"
for setting in "\${settings[@]}"; do
  name=\${setting%%=*}
  name=\${name%%:*}
  grep -v "^\$name:" "\$tree/CMakeCache.txt" >"\$tree/cache.new"
  echo "\$name:BOOL=\${setting#*=}" >>"\$tree/cache.new"
  mv "\$tree/cache.new" "\$tree/CMakeCache.txt"
done
EOF
chmod +x "$work/stand-ins/cmake"
# Every package is there, the display answers, and nothing else is started.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/stand-ins/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/stand-ins/xdpyinfo"
chmod +x "$work/stand-ins/dpkg-query" "$work/stand-ins/xdpyinfo"
fws_stand_ins "$work/stand-ins" "$calls" 1 ctest ninja apt-get sudo Xvfb

# run_test_script <sandbox>: scripts/test.sh there, which must stop at its failed build.
run_test_script() {
  local output status
  : >"$calls"
  # Without the Debian 13 leg, which CI=true would start.
  output=$(cd "$1" && PATH=$work/stand-ins:$PATH DISPLAY=:stand-in FWS_JOBS=1 FWS_DEBIAN13=0 timeout 120 bash scripts/test.sh 2>&1)
  status=$?
  [ "$status" = 1 ] && grep -q "build of build failed" <<<"$output" ||
    fail "test.sh in $1 ended with status $status; it said: $(tail -5 <<<"$output")"
}
# configurations <tree>: the cmake calls that configure the tree, one a line.
configurations() { grep -E "^cmake (.* )?-B $1( |\$)" "$calls"; }

# A build/ made by scripts/demo.sh.
sandbox=$work/demo-tree
fws_sandbox "$sandbox" "$source_dir"
mkdir -p "$sandbox/build"
printf '%s\n' FWS_UNITY_BUILD:BOOL=OFF FWS_WARNINGS_AS_ERRORS:BOOL=OFF FWS_LINE_TABLES_ONLY:BOOL=OFF \
  FWS_SEED_CORPORA:BOOL=OFF >"$sandbox/build/CMakeCache.txt"
run_test_script "$sandbox"
changed=$(configurations build | grep -oE -- "-D(FWS_UNITY_BUILD|FWS_WARNINGS_AS_ERRORS|FWS_LINE_TABLES_ONLY|CMAKE_BUILD_TYPE)=[^ ]*")
[ -z "$changed" ] || fail "test.sh changed the settings of scripts/demo.sh's build/: $(echo $changed)"
for setting in FWS_UNITY_BUILD:BOOL=OFF FWS_WARNINGS_AS_ERRORS:BOOL=OFF FWS_LINE_TABLES_ONLY:BOOL=OFF; do
  grep -qx "$setting" "$sandbox/build/CMakeCache.txt" || fail "build/ lost $setting"
done
# The AddressSanitizer tree copies the seed corpora from build/, which writes them from then on.
grep -qx "FWS_SEED_CORPORA:BOOL=ON" "$sandbox/build/CMakeCache.txt" || fail "build/ does not write the seed corpora"

# A new tree.
sandbox=$work/new-tree
fws_sandbox "$sandbox" "$source_dir"
run_test_script "$sandbox"
made=$(configurations build | head -1)
for setting in FWS_UNITY_BUILD=ON FWS_WARNINGS_AS_ERRORS=ON FWS_LINE_TABLES_ONLY=ON FWS_SEED_CORPORA=ON; do
  grep -q -- "-D$setting" <<<"$made" || fail "a new build/ is made without $setting: $made"
done

# A tree built file by file after its unity build failed (the run above), in units again.
run_test_script "$sandbox"
configurations build | head -1 | grep -q -- "-DFWS_UNITY_BUILD=ON" ||
  fail "the tree built file by file after a failed unity build stays so: $(configurations build | head -1)"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "test.sh keeps the trees it finds and makes its own in unity batches"
