#!/usr/bin/python3
"""Writes worktree index files ("DIRC", format versions 2, 3 and 4) for a few
fixed sets of entries, computed from the file format alone, independently of
the daemon. It also writes manifest.json, which lists for every file the
entries it holds, so that a test can build the same index in memory and read
the files back.

Usage: index_fixtures.py DIR          write the fixtures into DIR
       index_fixtures.py --check DIR  exit 1 when a file in DIR differs
"""
import hashlib
import json
import os
import struct
import sys
import tempfile

ZERO_ID = "0" * 40
NAME_MASK = 0x0FFF
FOLDER = 0x4000


def sha(text):
    return hashlib.sha1(text.encode()).hexdigest()


def entry(name, mode=0x81A4, ctime=0, mtime=0, dev=0, ino=0, uid=0, gid=0,
          size=0, file_id=None, stage=0, always_unchanged=False, modifier=None):
    if file_id is None:
        file_id = ZERO_ID if mode == FOLDER else sha(name)
    return {
        "name": name, "ctime": ctime, "mtime": mtime, "dev": dev, "ino": ino,
        "mode": mode, "uid": uid, "gid": gid, "size": size, "id": file_id,
        "stage": stage, "always_unchanged": always_unchanged,
        "modifier": modifier,
    }


def stored_flags(e):
    """The 16 bits of flags kept in the file: name length saturated at
    0xFFF, the stage in bits 0x3000, 0x8000 for an entry that always compares
    as unchanged."""
    length = len(e["name"].encode())
    flags = min(length, NAME_MASK) | (e["stage"] << 12)
    if e["always_unchanged"]:
        flags |= 0x8000
    return flags


def sort_key(e):
    # Byte-wise over the shorter length, the shorter name first, then the
    # stage: exactly the order of (bytes, stage) tuples.
    return (e["name"].encode(), e["stage"])


def pad_name(name, header_len):
    """Name and 1 to 8 NULs: the entry is (header + length + 8) rounded down
    to a multiple of 8 bytes."""
    raw = name.encode()
    total = (header_len + len(raw) + 8) & ~7
    return raw + b"\0" * (total - header_len - len(raw))


def entry_v4(e):
    head = struct.pack(">QQQQIIIIIIQ20sH",
                       e["ctime"], 0, e["mtime"], 0,
                       e["dev"], e["ino"], e["mode"], e["uid"], e["gid"], 0,
                       e["size"], bytes.fromhex(e["id"]), stored_flags(e))
    assert len(head) == 86
    return head + pad_name(e["name"], 86)


def entry_v2(e, junk):
    # The words after each 32-bit time are ignored by readers; fill them
    # with something other than zero so that a reader that uses them shows.
    head = struct.pack(">IIIIIIIIIIQ20sH",
                       e["ctime"], junk, e["mtime"], junk + 1,
                       e["dev"], e["ino"], e["mode"], e["uid"], e["gid"], 0,
                       e["size"], bytes.fromhex(e["id"]), stored_flags(e))
    assert len(head) == 70
    return head + pad_name(e["name"], 70)


def extension(ext_id, content):
    return struct.pack(">II", ext_id, len(content)) + content


def modifiers_extension(entries):
    text = b"".join(e["modifier"].encode() + b"\n"
                    for e in entries if e["mode"] & 0xF000 != FOLDER)
    return extension(1, text)


def index_file(version, entries, with_modifiers, extra_extensions=b""):
    body = b"DIRC" + struct.pack(">II", version, len(entries))
    for e in entries:
        body += entry_v4(e) if version == 4 else entry_v2(e, 0x11111111 * version)
    body += extra_extensions
    if with_modifiers:
        body += modifiers_extension(entries)
    return body + hashlib.sha1(body).digest()


def fixtures():
    """(file name, bytes, manifest record) for every fixture."""
    out = []

    def add(fname, version, entries, with_modifiers, read_version,
            rewrite=None, extra=b""):
        entries = sorted(entries, key=sort_key)
        data = index_file(version, entries, with_modifiers, extra)
        rec = {"file": fname, "version": version,
               "library_version": read_version,
               "has_modifiers": with_modifiers, "entries": entries}
        if rewrite is not None:
            # The same entries as a version-4 file: what a reader writes back.
            rec["rewritten"] = rewrite
            out.append((rewrite, index_file(4, entries, with_modifiers), None))
        out.append((fname, data, rec))

    basic = [
        entry("a.txt", ctime=1600000000, mtime=1600000100, size=12,
              modifier="alice@example.com"),
        entry("bin/run.sh", mode=0x81ED, ctime=1600000001, mtime=1600000200,
              size=345, modifier="bob@example.com"),
        entry("empty", mode=FOLDER, ctime=1600000002, mtime=1600000300),
        entry("link", mode=0xA000, mtime=1600000400, size=6,
              modifier="alice@example.com"),
        # 64-bit times and size, stat numbers kept as they are.
        entry("big.bin", ctime=5000000000, mtime=6000000000,
              size=5 * 2**32 + 7, dev=7, ino=123456, uid=1000, gid=100,
              modifier="carol@example.com"),
        entry("pinned.doc", mtime=1700000000, size=1, always_unchanged=True,
              modifier="bob@example.com"),
        # Name lengths giving 8 NULs (2 bytes) and 1 NUL (9 bytes) of padding.
        entry("ab", mtime=1, size=2, modifier="m"),
        entry("nine.name", mtime=2, size=3, modifier=""),
        entry("\u00dcn\u00efcode/\u00df.txt", mtime=3, size=4,
              modifier="dora@example.com"),
        # Names that sort between "docs" and "docs/..." by byte order.
        entry("docs-old", mtime=4, size=5, modifier="m"),
        entry("docs.md", mtime=5, size=6, modifier="m"),
        entry("docs/in.txt", mtime=6, size=7, modifier="m"),
        entry("docs/sub", mode=FOLDER, mtime=7),
    ]
    add("basic.v4", 4, basic, True, 1)

    add("nomod.v4", 4, [
        entry("one", mtime=10, size=1),
        entry("two/three", mtime=11, size=2),
        entry("zz", mode=FOLDER, mtime=12),
    ], False, 0)

    add("empty.v4", 4, [], True, 1)

    long_entries = [
        entry("x" * 4094, mtime=20, size=1, modifier="m4094"),
        entry("x" * 4095, mtime=21, size=2, modifier="m4095"),
        entry("x" * 4096, mtime=22, size=3, modifier="m4096"),
        entry("x" * 5000, mtime=23, size=4, modifier="m5000"),
        entry("x" * 4095 + "a", mtime=24, size=5, modifier="m4095a"),
        entry("y", mtime=25, size=6, modifier="my"),
    ]
    add("long.v4", 4, long_entries, True, 1)

    old = [
        entry("old/a.txt", ctime=1500000000, mtime=1500000100, size=10,
              dev=3, ino=4, uid=5, gid=6, modifier="old@example.com"),
        entry("old/empty", mode=FOLDER, mtime=1500000200),
        entry("old/run", mode=0x81ED, mtime=1500000300, size=20,
              modifier="old@example.com"),
        entry("top", mtime=4294967295, size=30, modifier="x@example.com"),
    ]
    # An extension the reader does not know comes before the modifiers.
    add("old.v2", 2, old, True, 0, rewrite="old.v2.as-v4",
        extra=extension(7, b"skip me"))

    old3 = [
        entry("b", mtime=100, size=1),
        entry("conflict.txt", mtime=101, size=2, stage=2),
        entry("d", mode=FOLDER, mtime=102),
        entry("e" * 4100, mtime=103, size=3),
    ]
    add("old.v3", 3, old3, False, 0, rewrite="old.v3.as-v4")
    return out


def write_all(directory):
    manifest = []
    files = {}
    for fname, data, rec in fixtures():
        files[fname] = data
        if rec is not None:
            manifest.append(rec)
    files["manifest.json"] = (json.dumps(manifest, indent=1, sort_keys=True)
                              + "\n").encode()
    for fname, data in files.items():
        with open(os.path.join(directory, fname), "wb") as f:
            f.write(data)
    return sorted(files)


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        with tempfile.TemporaryDirectory() as tmp:
            names = write_all(tmp)
            bad = []
            for name in names:
                with open(os.path.join(tmp, name), "rb") as f:
                    want = f.read()
                try:
                    with open(os.path.join(argv[2], name), "rb") as f:
                        have = f.read()
                except OSError:
                    have = None
                if have != want:
                    bad.append(name)
            for name in bad:
                print("differs: " + name)
            return 1 if bad else 0
    if len(argv) == 2:
        for name in write_all(argv[1]):
            print(name)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
