#!/usr/bin/env bash
# The label "display" marks the tests that need an X display: run without one, each of them is
# reported skipped, and ctest -LE display leaves out only what cannot run. A test that starts
# an X server of its own needs none and does not carry the label.
#   DisplayLabels.sh <tree> <work directory>
# The tree's display tests run in a ctest of their own without DISPLAY, from a copy of the
# tree's test lists, so that its records stay apart from those of the run this test is part of.
set -uo pipefail
tree=$1
work=$2
rm -rf "$work"
mkdir -p "$work/lists"
(cd "$tree" && find . -name CTestTestfile.cmake -exec cp --parents {} "$work/lists" \;)

output=$(env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$work/lists" -L display --timeout 300 2>&1)
results=$(grep -E "Test +#[0-9]+: " <<<"$output")
count=$(grep -c . <<<"$results")
not_skipped=$(grep -v "Skipped" <<<"$results")
if [ -z "$results" ] || [ -n "$not_skipped" ]; then
  [ -n "$results" ] || echo "FAIL: no test carries the label display"
  [ -z "$not_skipped" ] || echo "FAIL: tests labelled display that do not skip without a display:"
  echo "$not_skipped"
  exit 1
fi
echo "the $count tests labelled display are skipped without one"
