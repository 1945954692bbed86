"""C++ source text for the tests' source checks (check_fs_calls.py,
check_unity_names.py).

    from cpp_source import strip
    code = strip(open(path).read())   # no comments, strings emptied

strip(text) gives the text with comments removed (a block comment keeps its
newlines, so lines keep their numbers) and every string or character
literal, raw strings included, emptied to its quotes.
"""

import re

_RAW_OPEN = re.compile(r'R"([^(\s]*)\(')


def strip(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j) or " ")
            i = j
        elif text.startswith('R"', i):
            m = _RAW_OPEN.match(text, i)
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            if end < 0:
                out.append(c)
                i += 1
                continue
            out.append('""')
            i = end + len(m.group(1)) + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)
