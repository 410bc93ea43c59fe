#!/usr/bin/env python3
"""What an editor finds in a tree's compile_commands.json: an entry for every source of the
engine, the platform layer, the demo layer, the demo, the tools and the tests, each with the
command that compiles it (in a unity tree too, whose batches CMake lists instead), and no
entry for a unity batch. The entry of one source is run as an editor's tools would run it,
checking the syntax only.

    CompileCommands.py <tree> <source directory>
"""
import glob
import json
import os
import shlex
import subprocess
import sys

tree, source_dir = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []

with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as database:
    entries = json.load(database)
by_file = {}
for entry in entries:
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    by_file.setdefault(path, entry)
    if "/Unity/unity_" in path:
        failures.append(f"an entry for the unity batch {path}")
    elif not os.path.isfile(path):
        failures.append(f"an entry for {path}, which is no file")

# The sources on disk, found independently of the build's own lists; the fuzz targets and their
# seed writers (*Fuzz*.cpp) are built in fuzz trees only.
patterns = ["Engine/Source/*/*.cpp", "Engine/Source/*/Tests/*.cpp", "Platform/Source/*/*.cpp",
            "Platform/Source/*/Tests/*.cpp", "DemoEffects/Source/*/*.cpp", "DemoEffects/Source/*/Tests/*.cpp",
            "Demo/Source/*.cpp", "Demo/Source/Tests/*.cpp", "Tools/*/*.cpp"]
expected = sorted({os.path.normpath(path) for pattern in patterns
                   for path in glob.glob(os.path.join(source_dir, pattern)) if "Fuzz" not in os.path.basename(path)})
missing = [path for path in expected if path not in by_file]
if len(expected) < 100:
    failures.append(f"only {len(expected)} sources found under {source_dir}")
for path in missing[:10]:
    failures.append(f"no entry for {os.path.relpath(path, source_dir)}")
if len(missing) > 10:
    failures.append(f"... and {len(missing) - 10} other sources without an entry")

# The command of an engine source compiles it, syntax only.
probe = os.path.normpath(os.path.join(source_dir, "Engine/Source/Core/Log.cpp"))
entry = by_file.get(probe)
if entry:
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    if probe not in arguments and os.path.relpath(probe, entry["directory"]) not in arguments:
        failures.append(f"the command of {probe} does not name it: {entry['command']}")
    result = subprocess.run(arguments + ["-fsyntax-only"], cwd=entry["directory"], capture_output=True, text=True,
                            timeout=300)
    if result.returncode != 0:
        failures.append(f"the command of {probe} fails ({result.returncode}): {result.stderr[:500]}")

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print(f"{len(entries)} entries; every one of the {len(expected)} sources has one that compiles it")
