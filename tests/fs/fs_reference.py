#!/usr/bin/python3
"""Expected fs objects and chunk boundaries, computed independently of the
daemon from the description of the stored forms and of the chunker:
JSON texts written by hand, zlib and hashlib from Python's standard library,
the Rabin fingerprint with Python integers.

Usage: fs_reference.py            print the C++ fixture (fs_fixture.inc)
       fs_reference.py --check F  exit 1 when F differs from what would be printed
"""
import hashlib
import struct
import sys
import zlib

EMPTY_ID = "0" * 40

# ---------------------------------------------------------------- JSON text


def json_string(text):
    """A string as the stored form writes it: '"' and '\\' escaped, the five
    short control escapes, other controls as \\u with four upper-case hex
    digits, everything else (also '/' and non-ASCII) as UTF-8."""
    out = ['"']
    short = {'"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r',
             '\t': '\\t'}
    for ch in text:
        if ch in short:
            out.append(short[ch])
        elif ord(ch) < 0x20:
            out.append('\\u%04X' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def json_value(v):
    if isinstance(v, bool):
        raise TypeError("no booleans in fs objects")
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return json_string(v)
    if isinstance(v, list):
        return '[' + ', '.join(json_value(x) for x in v) + ']'
    if isinstance(v, dict):
        # Keys in ascending byte order of their UTF-8 form.
        keys = sorted(v, key=lambda k: k.encode('utf-8'))
        return '{' + ', '.join(json_string(k) + ': ' + json_value(v[k]) for k in keys) + '}'
    raise TypeError(type(v))


def is_regular(mode):
    return mode & 0o170000 == 0o100000


def dir_json(version, entries):
    dirents = []
    for e in entries:
        d = {"id": e["id"], "mode": e["mode"], "mtime": e["mtime"], "name": e["name"]}
        if is_regular(e["mode"]):
            d["modifier"] = e["modifier"]
            d["size"] = e["size"]
        dirents.append(d)
    return json_value({"dirents": dirents, "type": 3, "version": version}).encode('utf-8')


def file_json(version, size, block_ids):
    return json_value({"block_ids": block_ids, "size": size, "type": 1,
                       "version": version}).encode('utf-8')


def v1_object(text):
    return zlib.compress(text), hashlib.sha1(text).hexdigest()


def dir_v0(entries):
    out = struct.pack(">I", 3)
    h = hashlib.sha1()
    for e in entries:
        name = e["name"].encode('utf-8')
        out += struct.pack(">I", e["mode"]) + e["id"].encode() + struct.pack(">I", len(name)) + name
        h.update(e["id"].encode() + name + struct.pack("<I", e["mode"]))
    return out, h.hexdigest()


def file_v0(size, block_ids):
    raw = b''.join(bytes.fromhex(b) for b in block_ids)
    return struct.pack(">IIQ", 1, 0, size) + raw, hashlib.sha1(raw).hexdigest()


# ---------------------------------------------------------------- Rabin fingerprint

POLY = 0xbfe6b8a5bf378d83
M64 = (1 << 64) - 1
WINDOW = 48


def degree(p):
    return p.bit_length() - 1


DEG = degree(POLY)
SHIFT = DEG - 8


def polymod(x):
    """x reduced modulo POLY: XOR shifted copies of POLY from the top bit down."""
    while x and degree(x) >= DEG:
        x ^= POLY << (degree(x) - DEG)
    return x


def clmul(x, y):
    r = 0
    while y:
        if y & 1:
            r ^= x
        x <<= 1
        y >>= 1
    return r


def mult(x, y):
    return polymod(clmul(x, y))


T1 = polymod(1 << 63)
T = [(mult(j, T1) | (j << 63)) & M64 for j in range(256)]


def append8(p, m):
    return (((p << 8) | m) & M64) ^ T[p >> SHIFT]


_s = 1
for _ in range(WINDOW - 1):
    _s = append8(_s, 0)
U = [mult(j, _s) for j in range(256)]


def roll(f, out, inb):
    x = f ^ U[out]
    return ((((x << 8) | inb) & M64) ^ T[x >> SHIFT]) & 0xffffffff


def from_scratch(window):
    f = 0
    for b in window:
        f = roll(f, 0, b)
    return f


def chunk_lengths(data, mn, mx, avg):
    mask = avg - 1
    target = 0x13 & mask
    lengths = []
    start = 0
    n = len(data)
    while n - start >= mn:
        i = mn - 1
        f = from_scratch(data[start + i - (WINDOW - 1):start + i + 1])
        cut = None
        while True:
            if (f & mask) == target or i + 1 >= mx:
                cut = i
                break
            i += 1
            if start + i >= n:
                break
            f = roll(f, data[start + i - WINDOW], data[start + i])
        if cut is None:
            break
        lengths.append(cut + 1)
        start += cut + 1
    if start < n:
        lengths.append(n - start)
    return lengths


def test_data(length, seed):
    """Deterministic pseudo-random bytes: SHA-256 of the seed and a 64-bit
    big-endian counter, concatenated."""
    out = bytearray()
    i = 0
    while len(out) < length:
        out += hashlib.sha256(seed + struct.pack(">Q", i)).digest()
        i += 1
    return bytes(out[:length])


# ---------------------------------------------------------------- cases

ID_A = "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70"
ID_B = "0123456789abcdef0123456789abcdef01234567"
ID_C = "ffffffffffffffffffffffffffffffffffffffff"


def ent(name, id_, mode, mtime=0, modifier=None, size=0):
    return {"name": name, "id": id_, "mode": mode, "mtime": mtime, "modifier": modifier,
            "size": size}


DIR_CASES = [
    ("one empty file", [ent("a", EMPTY_ID, 33188, 1, "m", 0)]),
    ("file folder link", [
        ent("zeta.txt", ID_A, 33188, 1700000000, "alice@example.com", 12345),
        ent("sub", ID_B, 16384, 1600000000),
        ent("link", ID_C, 40960, 5),
        ent("exec", ID_A, 33261, 2 ** 40, "bob", 2 ** 50),
    ]),
    ("escapes", [
        ent("\u65e5\u672c \u00e9\u00fc", ID_A, 33188, 7, "x/y \"q\" \\", 1),
        ent("tab\there\nnl\x01\x1f\x7f", ID_B, 33188, 8, "\b\f\r", 2),
        ent("q\"uote\\back", ID_C, 16384, 9),
    ]),
]

FILE_CASES = [
    ("one block", 1000, [ID_A]),
    ("three blocks", 2 ** 33 + 5, [ID_A, ID_B, ID_C]),
    ("no block", 0, []),
]

CHUNK_CASES = [
    # label, data length, seed, min, max, avg
    ("block size 8192", 4 << 20, b"cdc-a", 4096, 16384, 8192),
    ("block size 1024", 1 << 20, b"cdc-b", 512, 2048, 1024),
    ("window-sized minimum", 2 << 20, b"cdc-c", 48, 65536, 4096),
    ("defaults", 3 << 20, b"cdc-d", 262144, 4194304, 1048576),
]


def c_string(b):
    """A C++ string literal of the bytes `b` (octal escapes, never ambiguous)."""
    out = ['"']
    for x in b:
        if 0x20 <= x < 0x7f and x not in (0x22, 0x5c, 0x3f):
            out.append(chr(x))
        else:
            out.append('\\%03o' % x)
    out.append('"')
    return ''.join(out)


def c_bytes(b):
    return 'std::string (%s, %d)' % (c_string(b), len(b))


def render():
    lines = ["// Generated by fs_reference.py: do not edit.", ""]
    lines.append("static const FsDirCase kDirCases[] = {")
    for label, entries in DIR_CASES:
        text = dir_json(1, entries)
        stored1, id1 = v1_object(text)
        stored0, id0 = dir_v0(entries)
        lines.append("    {%s," % c_string(label.encode()))
        lines.append("     {")
        for e in entries:
            mod = c_string(e["modifier"].encode()) if e["modifier"] is not None else "nullptr"
            lines.append("         {%s, \"%s\", %d, %dLL, %s, %dLL}," % (
                c_string(e["name"].encode('utf-8')), e["id"], e["mode"], e["mtime"], mod,
                e["size"]))
        lines.append("     },")
        lines.append("     %s," % c_bytes(text))
        lines.append("     %s, \"%s\"," % (c_bytes(stored1), id1))
        lines.append("     %s, \"%s\"}," % (c_bytes(stored0), id0))
    lines.append("};")
    lines.append("")
    lines.append("static const FsFileCase kFileCases[] = {")
    for label, size, ids in FILE_CASES:
        text = file_json(1, size, ids)
        stored1, id1 = v1_object(text)
        stored0, id0 = file_v0(size, ids)
        lines.append("    {%s, %dLL, {%s}," % (c_string(label.encode()), size,
                                             ", ".join('"%s"' % i for i in ids)))
        lines.append("     %s," % c_bytes(text))
        lines.append("     %s, \"%s\"," % (c_bytes(stored1), id1))
        lines.append("     %s, \"%s\"}," % (c_bytes(stored0), id0))
    lines.append("};")
    lines.append("")
    lines.append("static const unsigned long long kRabinT[] = {%s};" % ", ".join(
        "0x%016xULL" % T[j] for j in (0, 1, 2, 0x13, 0x80, 0xff)))
    lines.append("static const unsigned long long kRabinU[] = {%s};" % ", ".join(
        "0x%016xULL" % U[j] for j in (0, 1, 2, 0x13, 0x80, 0xff)))
    lines.append("static const unsigned kRabinIndex[] = {0, 1, 2, 0x13, 0x80, 0xff};")
    lines.append("")
    lines.append("static const FsChunkCase kChunkCases[] = {")
    for label, length, seed, mn, mx, avg in CHUNK_CASES:
        data = test_data(length, seed)
        lengths = chunk_lengths(data, mn, mx, avg)
        ids = []
        pos = 0
        for n in lengths:
            ids.append(hashlib.sha1(data[pos:pos + n]).hexdigest())
            pos += n
        file_sum = hashlib.sha1(b''.join(bytes.fromhex(i) for i in ids)).hexdigest()
        file_id = hashlib.sha1(file_json(1, length, ids)).hexdigest()
        lines.append("    {%s, %d, %s, %d, %d, %d," % (c_string(label.encode()), length,
                                                      c_string(seed), mn, mx, avg))
        body = ", ".join(str(n) for n in lengths)
        lines.append("     {%s}," % body)
        lines.append("     \"%s\", \"%s\"}," % (file_sum, file_id))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    text = render()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() != text:
                print("fixture %s differs from the reference" % sys.argv[2])
                return 1
        print("fixture matches the reference")
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
