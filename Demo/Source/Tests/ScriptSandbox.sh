# Sourced by the tests that run the user's scripts as a user would, where nothing they should
# not do can touch the source tree or start a build.
#
# fws_sandbox <directory> <source directory>: a copy of scripts/ and of the reference frames
#   (which scripts/update-reference-frames.sh rewrites) laid out as in a checkout: a script run
#   from <directory>/scripts works on the copy.
# fws_stand_ins <directory> <log> <status> <tool ...>: each tool becomes a program in the
#   directory that appends "<tool> <arguments>" to the log and ends with the status. Put the
#   directory first in PATH.
# fws_snapshot <directory>: every file and directory below it with its size and time, sorted:
#   two snapshots differ when anything was made, changed or deleted.

fws_sandbox() {
  local sandbox=$1 source=$2
  rm -rf "$sandbox"
  mkdir -p "$sandbox/Demo/Source/Tests"
  cp -R "$source/scripts" "$sandbox/scripts"
  cp -R "$source/Demo/Source/Tests/ReferenceFrames" "$sandbox/Demo/Source/Tests/ReferenceFrames"
}

fws_stand_ins() {
  local directory=$1 log=$2 status=$3 tool
  shift 3
  mkdir -p "$directory"
  for tool in "$@"; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit %s\n' "$tool" "$log" "$status" >"$directory/$tool"
    chmod +x "$directory/$tool"
  done
}

fws_snapshot() {
  find "$1" -printf '%p %s %T@\n' | sort
}
