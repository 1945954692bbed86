#!/usr/bin/env python3
"""Checks that each client area sees only the areas below it.

For every built area, a probe file is compiled with the exact command the
build uses for one of the area's own sources (from compile_commands.json):
including a header of the area itself, or of an area it may see, must
compile; including a header of any other area must fail in the preprocessor
because the header is not found. The application root (--root) sees every
other area and no area sees it, and the program's main() is defined there
only, in main.cpp. No class of the client declares a process-wide getter
(`static ... instance()`) but the few that nothing can hand in (PROCESS_WIDE).
Exits 1 on any other outcome."""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# Options whose next argument goes with them and is dropped with them.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ", "-c"}
DROP = {"-MD", "-MMD"}


def area_commands(build_dir, areas):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        for area in areas:
            marker = f"CMakeFiles/tv-client-{area}.dir/"
            if area not in commands and marker in entry.get("output", entry["command"]):
                commands[area] = entry
    return commands


def probe_command(entry, probe, compile_it):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    source = entry["file"]
    out = [args[0]]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in DROP_WITH_VALUE:
            skip = True
        elif arg not in DROP and arg != source:
            out.append(arg)
    # A header that must not be seen only has to be missing: the
    # preprocessor finds that out without parsing the Qt headers behind the
    # ones that are there.
    if compile_it:
        return out + ["-fsyntax-only", probe]
    return out + ["-E", "-o", os.devnull, probe]


def headers(client_dir, area):
    found = []
    root = os.path.join(client_dir, area)
    for folder, _, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith(".h")]
    return sorted(found)


MAIN_DEFINITION = re.compile(r"^\s*int\s+main\s*\(", re.MULTILINE)

# The classes that may keep a process-wide getter: the crash handler is set
# up before the application object; the translations are installed in it
# before any window; the icon font is read inside delegates' paint(); the
# RPC library calls plain functions without a context on its own threads.
# Every other class gets its collaborators from whoever builds it.
PROCESS_WIDE = {"CrashDumpHandler", "TranslationHelper", "IconFont", "RpcServerProxy"}

COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                               re.DOTALL)
# A class or struct body opening, any other brace, or a static instance().
CLASS_TOKEN = re.compile(
    r"\b(?:class|struct)\s+(?:\w+\s+)*?(?P<name>\w+)\s*(?:final\s*)?(?::[^{;]*)?\{"
    r"|(?P<open>\{)|(?P<close>\})"
    r"|(?P<getter>\bstatic\b[^;{}()]*\binstance\s*\(\s*\))")


def getter_failures(client_dir):
    """A `static ... instance()` declared in a class outside PROCESS_WIDE."""
    failures = []
    for folder, _, files in os.walk(client_dir):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, errors="replace") as f:
                # Blanked, keeping the lines for the report.
                text = COMMENT_OR_STRING.sub(lambda m: " " + "\n" * m.group(0).count("\n"),
                                             f.read())
            scopes = []  # the class name of each open brace, None for others
            for token in CLASS_TOKEN.finditer(text):
                if token.group("name"):
                    scopes.append(token.group("name"))
                elif token.group("open"):
                    scopes.append(None)
                elif token.group("close"):
                    if scopes:
                        scopes.pop()
                elif scopes and scopes[-1] and scopes[-1] not in PROCESS_WIDE:
                    line = text.count("\n", 0, token.start()) + 1
                    relative = os.path.relpath(path, client_dir)
                    failures.append(f"{relative}:{line}: {scopes[-1]} declares a process-wide "
                                    "instance(); hand it in from the application root")
    return failures


def root_failures(client_dir, root, areas, sees):
    """The root sees every other area, no area sees it, and main() is
    defined only in the root's main.cpp."""
    failures = []
    if root not in areas:
        return [f"the root area {root} is not built"]
    for area in areas:
        if area == root:
            continue
        if area not in sees.get(root, []):
            failures.append(f"the root {root} does not see {area}")
        if root in sees.get(area, []):
            failures.append(f"{area} sees the root {root}")
    for folder, _, files in os.walk(client_dir):
        for name in files:
            if not name.endswith((".cpp", ".c", ".h")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, client_dir)
            is_main = relative == os.path.join(root, "main.cpp")
            if name == "main.cpp" and not is_main:
                failures.append(f"{relative}: main.cpp belongs in {root}/ only")
            with open(path, errors="replace") as f:
                defines_main = MAIN_DEFINITION.search(f.read()) is not None
            if defines_main and not is_main:
                failures.append(f"{relative} defines main(), which only {root}/main.cpp does")
    if not os.path.isfile(os.path.join(client_dir, root, "main.cpp")):
        failures.append(f"{root}/main.cpp is missing")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--client-dir", required=True)
    parser.add_argument("--areas", nargs="+", required=True, help="areas that are built")
    parser.add_argument("--layers", nargs="+", required=True, help="AREA:SEEN,SEEN entries")
    parser.add_argument("--root", required=True, help="the area of main and the application root")
    opts = parser.parse_args()

    sees = {}
    for layer in opts.layers:
        area, _, seen = layer.partition(":")
        sees[area] = [s for s in seen.split(",") if s]
    commands = area_commands(opts.build_dir, opts.areas)
    probe_headers = {a: headers(opts.client_dir, a) for a in opts.areas}

    failures = root_failures(opts.client_dir, opts.root, opts.areas, sees)
    failures += getter_failures(opts.client_dir)
    refused = 0
    with tempfile.TemporaryDirectory() as tmp:
        pairs = []
        for lower in opts.areas:
            if lower not in commands:
                failures.append(f"{lower}: no compile command in compile_commands.json")
                continue
            for higher in opts.areas:
                if probe_headers[higher]:
                    pairs.append((lower, higher))

        def allowed(lower, higher):
            return higher == lower or higher in sees.get(lower, [])

        def compile_probe(pair):
            lower, higher = pair
            probe = os.path.join(tmp, f"probe-{lower}-{higher}.cpp")
            with open(probe, "w") as f:
                f.write(f'#include "{probe_headers[higher][0]}"\n')
            return subprocess.run(probe_command(commands[lower], probe, allowed(lower, higher)),
                                  cwd=commands[lower]["directory"],
                                  capture_output=True, text=True)

        # Each probe parses the Qt headers its header includes, seconds of
        # work for one core: they run side by side.
        with ThreadPoolExecutor(max_workers=min(os.cpu_count() or 1, 4)) as pool:
            results = list(pool.map(compile_probe, pairs))
        for (lower, higher), result in zip(pairs, results):
            header = probe_headers[higher][0]
            may_see = allowed(lower, higher)
            not_found = result.returncode != 0 and header in result.stderr and (
                "No such file" in result.stderr or "not found" in result.stderr)
            what = f"{lower} including {higher}'s {header}"
            if may_see and result.returncode != 0:
                failures.append(f"{what} should compile:\n{result.stderr}")
            elif not may_see and not not_found:
                failures.append(f"{what} should fail with the header not found:\n"
                                f"exit {result.returncode}\n{result.stderr}")
            else:
                refused += 0 if may_see else 1
                print(f"ok: {what} {'compiles' if may_see else 'is not found'}")

    for failure in failures:
        print("FAIL: " + failure)
    if refused == 0 and not failures:
        print("FAIL: no pair of areas where one must not see the other was probed")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
