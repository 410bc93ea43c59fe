# Sourced by the tests that run the user's scripts as a user would, where nothing they should
# not do can touch the source tree or start a build.
#
# fws_sandbox <directory> <source directory>: a copy of scripts/ and of the reference frames
#   (which scripts/update-reference-frames.sh rewrites) laid out as in a checkout: a script run
#   from <directory>/scripts works on the copy.
# fws_stand_ins <directory> <log> <status> <tool ...>: each tool becomes a program in the
#   directory that appends "<tool> <arguments>" to the log and ends with the status. Put the
#   directory first in PATH.
# fws_path_without <directory> <program ...>: makes the directory a PATH of one entry that holds
#   every program of the current PATH (the first of each name) except those named, and prints
#   it: what a machine without them finds.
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

fws_path_without() {
  local directory=$1 entry program
  shift
  mkdir -p "$directory"
  local IFS=:
  for entry in $PATH; do
    [ -d "$entry" ] || continue
    # A name met in an earlier entry stays as it is (ln refuses to replace it).
    find "$entry" -maxdepth 1 \( -type f -o -type l \) -perm -u=x -exec ln -s -t "$directory" {} + 2>/dev/null
  done
  for program in "$@"; do
    rm -f "$directory/$program"
  done
  echo "$directory"
}

fws_snapshot() {
  find "$1" -printf '%p %s %T@\n' | sort
}
