#!/usr/bin/env python3
"""Checks that the sources of a client test program do not share inline names.

The test sources of one program (test-program.h) are linked together. Two of
them defining a same-named class or inline function at namespace scope with
different bodies would not fail the link: the linker keeps one of the weak
definitions and the other source silently runs it. For each program, from
the weak symbols of its object files and their places of definition in the
debug information: a name defined at two places is a clash, and so is a
class or inline function defined in a source file (not in a header) whose
name another object file also defines. Names in an anonymous namespace are
not weak and cannot clash.

Usage: check_merged_symbols.py [--compiler CXX] --objects NAME OBJECTS...
  NAME, OBJECTS: one program and its object files (one argument may hold
  several, separated by ";"). Exits 1 on a clash.
  --compiler: first proves the check on two small sources compiled with CXX
  that do clash, and on one that keeps its helper in an anonymous namespace."""

import collections
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

WEAK = {"W", "V", "u"}


def weak_symbols(obj):
    """Object file -> {demangled name: definition place or ''}."""
    out = subprocess.run(["nm", "-C", "-l", "--defined-only", obj],
                         capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        symbol, _, place = line.partition("\t")
        fields = symbol.split(None, 2)
        if len(fields) == 3 and fields[1] in WEAK:
            # A source of a unity batch names the headers it includes
            # relative to the batch's file ("build/../tests/..."): one file
            # has one place.
            place = place.rsplit(":", 1)[0].strip()
            found[fields[2]] = os.path.normpath(place) if place else ""
    return found


def owner(name):
    """The class of a member function, or the function itself."""
    head = name.split("(", 1)[0]
    return head.rsplit("::", 1)[0] if "::" in head else head


def clashes_of(folder, objs, tables):
    clashes = []
    places = collections.defaultdict(set)
    definers = collections.defaultdict(set)
    for obj, table in zip(objs, tables):
        for name, place in table.items():
            definers[name].add(obj)
            if place:
                places[name].add(place)
    for name, where in places.items():
        if len(where) > 1:
            clashes.append(f"{name} is defined at {', '.join(sorted(where))}")
    # Classes and inline functions of a source file, by object file.
    local = collections.defaultdict(set)
    for obj, table in zip(objs, tables):
        for name, place in table.items():
            if place.endswith(".cpp") and "{lambda" not in name:
                local[owner(name)].add(obj)
    for obj, table in zip(objs, tables):
        for name in table:
            others = local.get(owner(name), set()) - {obj}
            if others and "{lambda" not in name:
                clashes.append(f"{owner(name)} of {', '.join(sorted(others))} is also "
                               f"defined in {obj}")
    return sorted(set(os.path.relpath(c, folder) if c.startswith("/") else c
                      for c in clashes))


# Two sources of one program with a same-named helper, and one whose helper
# is its own.
FIXTURE = {
    "one.cpp": "struct Store { int v = 1; int get() const; };\n"
               "inline int Store::get() const { return v; }\n"
               "inline int twice(int x) { return 2 * x; }\n"
               "int one(Store *s) { return s->get() + twice(s->v); }\n",
    "two.cpp": "// a different store\n"
               "struct Store { long v = 2; int get() const { return int(v) * 3; } };\n"
               "inline int twice(int x) { return x + x + 1; }\n"
               "int two(Store *s) { return s->get() + twice(int(s->v)); }\n",
    "own.cpp": "namespace {\nstruct Store { int get() const { return 4; } };\n}\n"
               "int own(void *p) { return static_cast<Store *>(p)->get(); }\n",
}


def proves_itself(compiler):
    """True when the fixture's clashes are found and its own helper is not."""
    with tempfile.TemporaryDirectory() as tmp:
        objs = []
        for name, text in FIXTURE.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
            obj = os.path.join(tmp, name + ".o")
            subprocess.run([compiler, "-g", "-O0", "-c", name, "-o", obj], cwd=tmp, check=True)
            objs.append(obj)
        clashes = clashes_of(tmp, objs, [weak_symbols(o) for o in objs])
        found = " ".join(clashes)
        return bool(clashes) and "Store" in found and "twice" in found and "own.cpp" not in found


def main():
    args = sys.argv[1:]
    if args[:1] == ["--compiler"]:
        if not proves_itself(args[1]):
            print("FAIL: the check misses the clashes of its own fixture")
            return 1
        args = args[2:]
    programs = {}
    current = None
    args = iter(args)
    for arg in args:
        if arg == "--objects":
            current = next(args)
            programs[current] = []
        elif current is None:
            print("usage: check_merged_symbols.py [--compiler CXX] --objects NAME OBJECTS...")
            return 2
        else:
            programs[current] += [o for o in arg.split(";") if o.endswith(".o")]
    failed = False
    for program, objs in programs.items():
        if not objs:
            print(f"FAIL: no object files of {program}")
            return 1
        folder = os.path.commonpath(objs)
        with ThreadPoolExecutor(max_workers=4) as pool:
            tables = list(pool.map(weak_symbols, objs))
        clashes = clashes_of(folder, objs, tables)
        for clash in clashes:
            print(f"FAIL: {program}: {clash}")
        print(f"{program}: {len(objs)} objects, {len(clashes)} clashes")
        failed = failed or bool(clashes)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
