#!/usr/bin/env python3
"""Checks that the sources of a test program name their own helpers.

The sources of one test program are compiled a batch at a time (unity
build, cmake/unity.cmake): a batch is one translation unit, so the helpers
each source keeps in an anonymous namespace or makes static share one scope
with those of the other sources of its batch. A same-named helper in two
sources fails the build when the two meet in a batch, or worse, turns into
an overload that a call of the other source silently picks. Which sources
share a batch changes whenever a source is added, so no two sources of one
program may define the same name at file scope: types, functions,
variables, aliases, macros and Qt meta-type declarations; nor may a source
use a name another source defines as a macro.

The parse is textual: comments, strings and preprocessor lines are dropped,
the braces of namespaces are looked through (a named one qualifies the
names inside it, an anonymous one does not), and each statement or
definition found at namespace scope gives the name it declares. Member
definitions (`Class::name`) and forward declarations declare nothing new.

The same holds between a source's names and those of the headers the other
sources of its program include (found by file name under the --headers
folders): a source may define a name a header declares only when it
includes that header itself (it then implements it).

Usage: check_unity_names.py [--headers DIR]... --program NAME SOURCE...
                            [--program NAME SOURCE...]
Exits 1 when a name is defined twice in one program. Each run first proves
the check on a few small sources that do and do not clash.
"""

import collections
import os
import re
import sys

from cpp_source import strip

TYPE_HEAD = re.compile(
    r"^(?:(?:static|inline|constexpr|const|extern|typedef)\s+)*"
    r"(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\b")
USING = re.compile(r"^using\s+(\w+)\s*=")
TEMPLATE = re.compile(r"^template\s*<")
MACRO_STATEMENT = re.compile(r"^\s*(Q_DECLARE_METATYPE|QTEST_\w*MAIN|Q_DECLARE_\w+)\s*\(([^()]*)\)\s*;?",
                             re.M)
IDENT_BEFORE_PAREN = re.compile(r"(~?\w+)\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
TYPE_BODY = re.compile(r"^(?:(?:static|inline|constexpr|const|extern|typedef)\s+)*(?:class|struct|union|enum)\b")
TYPE = object()  # the braces of a type's body, in file_scope_names


def skip_template_head(head):
    """Drops a leading `template <...>` (angle brackets balanced)."""
    while TEMPLATE.match(head):
        depth = 0
        for k, c in enumerate(head):
            if c == "<":
                depth += 1
            elif c == ">":
                depth -= 1
                if depth == 0:
                    head = head[k + 1:].lstrip()
                    break
        else:
            return head
    return head


def declared(head, opens_block):
    """The name a file-scope statement or definition head declares, or None."""
    head = " ".join(skip_template_head(head.strip()).split())
    if not head or head.startswith(("using namespace", "friend ", "namespace ")):
        # (A namespace alias may be declared again, to the same namespace.)
        return None
    if re.match(r"\w+\s*\(", head):
        # No type before the name: a macro used as a statement or to define
        # something (TEST_F(Suite, Name) { ... }).
        return None
    m = USING.match(head)
    if m:
        return m.group(1)
    m = TYPE_HEAD.match(head)
    if not m and TYPE_BODY.match(head):
        return None  # a type without a name
    if m:
        # `class A;` declares a type defined elsewhere; `struct A {` or
        # `struct A : B {` defines one.
        rest = head[m.end():].strip()
        if opens_block or rest.startswith("{"):
            return m.group(1)
        return None
    paren = head.find("(")
    assign = head.find("=")
    if paren >= 0 and (assign < 0 or paren < assign):
        m = IDENT_BEFORE_PAREN.search(head[:paren])
        if not m or head[:m.start()].rstrip().endswith("::") or m.group(1) == "operator":
            return None
        if "operator" in head[:paren].split():
            return None
        return m.group(1)
    cut = min([k for k in (assign, head.find("["), head.find("{")) if k >= 0] or [len(head)])
    m = IDENT_BEFORE_PAREN.search(head[:cut])
    if not m or head[:m.start()].rstrip().endswith("::"):
        return None
    # A lone word is not a declaration of anything (a macro used as a
    # statement, say).
    if not head[:m.start()].strip():
        return None
    return m.group(1)


def file_scope_names(text):
    names = set()
    for m in re.finditer(r"^\s*#\s*define\s+(\w+)", text, re.M):
        names.add("macro " + m.group(1))
    text = strip(text)
    text = re.sub(r"^\s*#.*?(?<!\\)$", "", text, flags=re.M | re.S)
    for m in MACRO_STATEMENT.finditer(text):
        if m.group(1) == "Q_DECLARE_METATYPE":
            names.add("Q_DECLARE_METATYPE(" + " ".join(m.group(2).split()) + ")")
    text = MACRO_STATEMENT.sub(";", text)

    # Each open brace: the named namespace it opens ("" for an anonymous
    # one or extern "C"), TYPE for a type's body at namespace scope, or None
    # for any other block.
    stack = []
    statement = []
    after_type = False  # a type's body just closed: `} name;` declares name

    def add(name):
        if name:
            names.add("::".join([n for n in stack if isinstance(n, str) and n] + [name]))

    for m in re.finditer(r"[{};]|[^{};]+", text):
        token = m.group(0)
        in_block = any(n is None or n is TYPE for n in stack)
        if token == "{":
            head = "".join(statement).strip()
            statement = []
            after_type = False
            space = re.search(r"\bnamespace\b\s*([\w:]*)\s*$", head)
            if not in_block and (space or re.search(r'\bextern\s*""\s*$', head)):
                stack.append(space.group(1) if space else "")
                continue
            if not in_block:
                add(declared(head, True))
            stack.append(TYPE if not in_block and TYPE_BODY.match(skip_template_head(head)) else None)
        elif token == "}":
            after_type = bool(stack) and stack.pop() is TYPE
            statement = []
        elif token == ";":
            if not in_block:
                if after_type:
                    # The variables declared with the type: `} a, *b = {};`.
                    for declarator in "".join(statement).split(","):
                        found = re.match(r"[\s*&]*(\w+)", declarator)
                        if found:
                            add(found.group(1))
                else:
                    add(declared("".join(statement), False))
            statement = []
            after_type = False
        elif not in_block:
            statement.append(token)
    return names


class Headers:
    """The project's headers by file name, each with its includes and names."""

    def __init__(self, roots):
        self.by_name = collections.defaultdict(list)
        for root in roots:
            for folder, _, files in os.walk(root):
                for f in files:
                    if f.endswith(".h"):
                        self.by_name[f].append(os.path.join(folder, f))
        self.cache = {}

    def read(self, path):
        if path not in self.cache:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            included = [h for name in INCLUDE.findall(text)
                        for h in self.by_name.get(os.path.basename(name), [])]
            self.cache[path] = (included, file_scope_names(text))
        return self.cache[path]

    def closure(self, path):
        """The headers a file includes, directly or through others."""
        seen = set()
        todo = list(self.read(path)[0])
        while todo:
            header = todo.pop()
            if header not in seen:
                seen.add(header)
                todo += self.read(header)[0]
        return seen


def words(text):
    """The identifiers a source uses, outside comments and strings."""
    return set(re.findall(r"\b[A-Za-z_]\w*\b", strip(text)))


def clashes(programs, headers):
    found = []
    for program, sources in programs.items():
        where = collections.defaultdict(list)
        included = {}
        used = {}
        for source in sources:
            with open(source, encoding="utf-8") as f:
                text = f.read()
            for name in file_scope_names(text):
                where[name].append(source)
            used[source] = words(text)
            included[source] = headers.closure(source)
        # A macro a source defines also rewrites the sources after it in
        # its batch.
        for name, files in sorted(where.items()):
            if name.startswith("macro "):
                word = name[len("macro "):]
                for other in sources:
                    if other not in files and word in used[other]:
                        found.append(f"{program}: {name} of {files[0]} is a name {other} uses")
        for name, files in sorted(where.items()):
            if len(files) > 1:
                found.append(f"{program}: {name} is defined in " + " and ".join(sorted(files)))
        # A helper named like something a header of another source of the
        # batch declares meets that declaration in the batch.
        shared = collections.defaultdict(set)
        for source in sources:
            for header in included[source]:
                for name in headers.read(header)[1]:
                    shared[name].add(header)
        for name, files in sorted(where.items()):
            for source in files:
                for header in sorted(shared.get(name, set()) - included[source]):
                    found.append(f"{program}: {name} is defined in {source} and declared in {header}, "
                                 "which other sources of the program include")
    return found


def parse_args(argv):
    programs = collections.OrderedDict()
    roots = []
    current = None
    args = iter(argv)
    for arg in args:
        if arg == "--headers":
            roots.append(next(args))
        elif arg == "--program":
            current = next(args)
            programs.setdefault(current, [])
        elif current is None:
            raise SystemExit("usage: check_unity_names.py --program NAME SOURCE...")
        elif arg.endswith((".cpp", ".cc", ".cxx")):
            programs[current].append(arg)
    return programs, roots


PROOF = {
    # Two helpers of one name, one an overload of the other: a clash.
    "a.cpp": "namespace {\nint helper(int x)\n{\n    return x;\n}\nstruct State\n{\n    int n;\n} g_state;\n} // namespace\n",
    "b.cpp": "#include \"fakes.h\"\nstatic long helper(long y) { return y; }\nstatic struct { long n; } g_state;\n",
    # A member definition, a forward declaration, a name inside a named
    # namespace and one inside a string: no clash with the header or a.cpp.
    "c.cpp": "class Fake;\nvoid Fake::helper() {}\nnamespace other {\nint helper = 1;\n}\n"
             "const char *text = \"struct Fake {\";\n",
    # The header's class defined again in a source that does not include it,
    # and a macro that a.cpp's helper would meet.
    "d.cpp": "#define x 3\nnamespace {\nstruct Fake\n{\n    int n = 0;\n};\n} // namespace\n",
    "fakes.h": "class Fake\n{\npublic:\n    void helper();\n};\n",
}


def prove():
    """The check on small sources: it must find exactly the two clashes."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in PROOF.items():
            with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                f.write(text)
        sources = [os.path.join(tmp, n) for n in sorted(PROOF) if n.endswith(".cpp")]
        found = clashes({"proof": sources}, Headers([tmp]))
    expected = ["helper is defined in", "g_state is defined in", "Fake is defined in", "macro x of"]
    if len(found) != 4 or not all(any(e in line for line in found) for e in expected):
        print("FAIL: the check does not find the clashes of its proof:\n  " + "\n  ".join(found))
        return False
    return True


def main(argv):
    if not prove():
        return 1
    programs, roots = parse_args(argv)
    found = clashes(programs, Headers(roots))
    for line in found:
        print("FAIL: " + line)
    if not found:
        print(f"ok: {sum(len(s) for s in programs.values())} sources of {len(programs)} programs")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
