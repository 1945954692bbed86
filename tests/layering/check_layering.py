#!/usr/bin/env python3
"""Checks that a lower layer of the daemon cannot include a higher one's headers.

The layers are given lowest first. For each layer a probe file is compiled
(preprocessed) with exactly the command line of one of the layer's own
sources, taken from the build's compile_commands.json. A probe that includes
a header of the layer itself must compile; a probe that includes any header
of a layer above it must fail because the header is not found. So an include
path of a higher layer added to a lower one, or a header moved down without
its users, fails here.

Usage: check_layering.py BUILD_DIR SOURCE_DIR FOLDER...
  FOLDER: a layer's folder below SOURCE_DIR, lowest first; its headers are
  the .h files below it that lie in no later FOLDER.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def headers_of(folders, top):
    """Layer folder -> the names of its own headers."""
    paths = [os.path.join(top, f) for f in folders]
    out = {f: [] for f in folders}
    for folder, path in zip(folders, paths):
        for root, _, files in os.walk(path):
            # A folder nested in this one that is a layer of its own.
            if any(p != path and (root + "/").startswith(p + "/") for p in paths):
                continue
            out[folder] += sorted(n for n in files if n.endswith(".h"))
    return out


def compiled_sources(source):
    """The sources a compile of `source` compiles: itself, or the sources a
    unity build's batch includes."""
    if "/Unity/unity_" not in source:
        return [source]
    with open(source) as f:
        return [os.path.realpath(p) for p in re.findall(r'^#include "(.*)"$', f.read(), re.M)]


def compile_command(entries, folder, top):
    """A compile command of a source directly in `folder`: (directory, args, source)."""
    path = os.path.realpath(os.path.join(top, folder))
    for e in sorted(entries, key=lambda e: e["file"]):
        source = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if any(os.path.dirname(s) == path for s in compiled_sources(source)):
            args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            return e["directory"], args, source
    sys.exit(f"no compile command for a source of {folder}")


def probe(directory, args, source, header, tmp):
    """Preprocesses a probe that includes `header`; (exit status, stderr,
    the real paths of the files it read)."""
    tmp = tempfile.mkdtemp(dir=tmp)
    path = os.path.join(tmp, "probe.cpp")
    with open(path, "w") as f:
        f.write(f'#include "{header}"\n')
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT"):
            skip = True
            continue
        if a in ("-c", "-MD") or os.path.realpath(os.path.join(directory, a)) == source:
            continue
        out.append(a)
    deps = os.path.join(tmp, "probe.d")
    out += ["-M", "-MF", deps, path]
    r = subprocess.run(out, cwd=directory, capture_output=True, text=True)
    read = set()
    if r.returncode == 0:
        with open(deps) as f:
            words = f.read().replace("\\\n", " ").split()
        read = {os.path.realpath(os.path.join(directory, w)) for w in words[1:]}
    return r.returncode, r.stderr, read


def main():
    build, top, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    headers = headers_of(folders, top)
    higher_path = {f: os.path.realpath(os.path.join(top, f)) + "/" for f in folders}
    faults = []
    probes = 0
    with tempfile.TemporaryDirectory() as tmp, \
            ThreadPoolExecutor(max_workers=min(os.cpu_count() or 1, 4)) as pool:
        # Hundreds of probes, each a compiler started for a few dozen
        # milliseconds: they run side by side.
        def run(command, header):
            return pool.submit(probe, *command, header, tmp)

        for i, layer in enumerate(folders[:-1]):
            if not headers[layer]:
                faults.append(f"{layer}: no headers found")
                continue
            command = compile_command(entries, layer, top)
            own = headers[layer][0]
            upward = [(higher, header, run(command, header))
                      for higher in folders[i + 1:] for header in headers[higher]]
            rc, err, _ = run(command, own).result()
            if rc != 0:
                faults.append(f"{layer}: a probe including its own {own} does not compile:\n{err}")
                continue
            for higher, header, result in upward:
                probes += 1
                rc, err, read = result.result()
                # A system header of the same name (crypt.h) may answer.
                if rc == 0 and not any(p.startswith(higher_path[higher]) for p in read):
                    continue
                if rc == 0 or f"{header}: No such file or directory" not in err:
                    faults.append(
                        f"{layer}: a probe including {header} of {higher} does not fail "
                        f"for want of the header (status {rc}){err and ':'}\n{err}")
    for fault in faults:
        print(fault)
    print(f"{len(folders)} layers, {probes} upward includes: "
          f"{'ok' if not faults else str(len(faults)) + ' faults'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
