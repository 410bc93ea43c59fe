#!/usr/bin/env python3
"""Lists the sources of CMake's unity batches in a compile_commands.json.

In a unity tree CMake exports one entry per batch (CMakeFiles/<target>.dir/Unity/unity_<n>_cxx.cxx),
and an editor or clang tool then finds no entry for most sources. Each batch's entry is replaced
by one entry per source the batch includes, with the batch's command compiling that source
instead (the flags are the same: a batch is compiled with its target's flags). The file is
rewritten only when it holds batches, so a second run changes nothing.

    UnityCompileCommands.py <compile_commands.json>
"""
import json
import os
import re
import sys
import tempfile

BATCH = re.compile(r"/Unity/unity_[0-9]+_(c|cxx)\.(c|cxx)$")
INCLUDE = re.compile(r'^#include "(.+)"\s*$')


def batch_sources(batch):
    with open(batch, encoding="utf-8") as lines:
        return [match.group(1) for match in map(INCLUDE.match, lines) if match]


def expand(entry):
    batch = entry["file"]
    expanded = []
    for source in batch_sources(batch):
        copy = dict(entry, file=source)
        if "command" in copy:
            copy["command"] = copy["command"].replace(batch, source)
        if "arguments" in copy:
            copy["arguments"] = [source if argument == batch else argument for argument in copy["arguments"]]
        expanded.append(copy)
    return expanded


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: UnityCompileCommands.py <compile_commands.json>")
    path = sys.argv[1]
    with open(path, encoding="utf-8") as database:
        entries = json.load(database)
    if not any(BATCH.search(entry["file"]) for entry in entries):
        return
    result = []
    for entry in entries:
        result.extend(expand(entry) if BATCH.search(entry["file"]) else [entry])
    # Replaced whole, so an editor reading it meanwhile sees the old file or the new one.
    directory = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=directory, delete=False) as output:
        json.dump(result, output, indent=2)
        output.write("\n")
    os.chmod(output.name, 0o644)
    os.replace(output.name, path)


if __name__ == "__main__":
    main()
