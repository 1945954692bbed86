#!/usr/bin/env python3
"""Checks that the lower layers of the daemon cannot include its headers.

For each lower layer (common/, lib/), a probe file is compiled (preprocessed)
with exactly the command line of one of the layer's own sources, taken from
the build's compile_commands.json. A probe that includes a header of the
layer itself must compile; a probe that includes any header of daemon/ must
fail because the header is not found. So a daemon include path added to a
lower layer, or a daemon header moved down without its users, fails here.

Usage: check_layering.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

# layer: (a source of the layer whose flags the probe takes, a header of the
# layer that a probe may include)
LAYERS = {
    "common": ("sync-daemon/common/log.cpp", "fs-mgr.h"),
    "lib": ("sync-daemon/lib/strings.cpp", "utils.h"),
}


def compile_args(build, source):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    for e in entries:
        if os.path.realpath(e["file"]) == os.path.realpath(source):
            args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            return e["directory"], args
    sys.exit(f"no compile command for {source}")


def probe(directory, args, source, header, tmp):
    """Preprocesses a probe that includes `header`; (exit status, stderr)."""
    path = os.path.join(tmp, "probe.cpp")
    with open(path, "w") as f:
        f.write(f'#include "{header}"\n')
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a in ("-c", source) or os.path.realpath(a) == os.path.realpath(source):
            continue
        out.append(a)
    out += ["-E", "-o", os.devnull, path]
    r = subprocess.run(out, cwd=directory, capture_output=True, text=True)
    return r.returncode, r.stderr


def main():
    build, top = sys.argv[1], sys.argv[2]
    daemon_headers = sorted(
        name
        for root, _, files in os.walk(os.path.join(top, "sync-daemon", "daemon"))
        for name in files
        if name.endswith(".h"))
    if not daemon_headers:
        sys.exit("no daemon headers found")
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        for layer, (source, own_header) in LAYERS.items():
            source = os.path.join(top, source)
            directory, args = compile_args(build, source)
            rc, err = probe(directory, args, source, own_header, tmp)
            if rc != 0:
                faults.append(f"{layer}: a probe including its own {own_header} "
                              f"does not compile:\n{err}")
                continue
            for header in daemon_headers:
                rc, err = probe(directory, args, source, header, tmp)
                if rc == 0 or f"{header}: No such file or directory" not in err:
                    faults.append(f"{layer}: a probe including the daemon header {header} "
                                  f"does not fail for want of the header (status {rc}){err and ':'}\n{err}")
    for fault in faults:
        print(fault)
    print(f"{len(LAYERS)} layers x {len(daemon_headers)} daemon headers: "
          f"{'ok' if not faults else str(len(faults)) + ' faults'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
