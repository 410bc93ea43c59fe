#!/usr/bin/env bash
# An executable cut short, as a copy or a download broken off leaves it: cut inside the parts
# the system loads (code, data and the archive of the demo's data among them), it is ended by
# the dynamic loader with a segmentation fault (or a bus error) before main, without a word of
# the demo's; cut in what follows them (debug information, symbols, section headers), it runs.
# What the README tells a user. The loaded parts' end comes from the program headers.
#   TruncatedExecutable.sh <fernwaystone> <work directory>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

loaded_end=0
while read -r type offset _ _ file_size _; do
  [ "$type" = LOAD ] || continue
  end=$((offset + file_size))
  [ $end -gt $loaded_end ] && loaded_end=$end
done < <(readelf -lW "$exe")
size=$(stat -c %s "$exe")
[ $loaded_end -gt 0 ] && [ $loaded_end -lt "$size" ] || { echo "FAIL: loaded parts end at $loaded_end of $size bytes"; exit 1; }
# The archive's middle: its symbol's address lies in the first segment, loaded at its offset.
archive=$(nm "$exe" | awk '$3 == "fws_embedded_archive_begin" { print $1 }')
archive_end=$(nm "$exe" | awk '$3 == "fws_embedded_archive_end" { print $1 }')
[ -n "$archive" ] && [ -n "$archive_end" ] || { echo "FAIL: no archive symbols"; exit 1; }
archive_middle=$(((0x$archive + 0x$archive_end) / 2))

# run <bytes kept>: sets status and output of --help on the cut copy.
run() {
  head -c "$1" "$exe" >"$work/fernwaystone"
  chmod +x "$work/fernwaystone"
  output=$(env -u DISPLAY "$work/fernwaystone" --help 2>&1)
  status=$?
}
for cut in $((loaded_end / 2)) "$archive_middle" $((loaded_end - 8192)); do
  run "$cut"
  # 128 + SIGSEGV (11) or SIGBUS (7).
  [ "$status" = 139 ] || [ "$status" = 135 ] || fail "cut at $cut bytes (loaded parts end at $loaded_end): status $status"
  [ -z "$output" ] || fail "cut at $cut bytes: it said $(head -c 200 <<<"$output")"
done
run "$loaded_end"
[ "$status" = 0 ] && grep -q "^usage: fernwaystone" <<<"$output" ||
  fail "cut after the loaded parts ($loaded_end of $size bytes): status $status, $(head -c 200 <<<"$output")"

rm -f "$work/fernwaystone"
if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "cut inside its first $loaded_end bytes the executable fails before main; after them it runs"
