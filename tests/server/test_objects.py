"""Byte-exact formats of fs objects, commits and packed records.

The expected texts and ids are written out by hand from the format rules
(JSON member order, separators, SHA-1 inputs), not computed by the module.
"""

import hashlib
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import objects as ob  # noqa: E402
from library import State  # noqa: E402

Z = "0" * 40
RID = "0b8e5c4e-8e56-4b5c-9a3a-3d6f1f6c2a10"


def sha1(b):
    return hashlib.sha1(b).hexdigest()


class FsObjectV1(unittest.TestCase):
    def test_single_empty_file_dir_text_and_id(self):
        text = ('{"dirents": [{"id": "0000000000000000000000000000000000000000", "mode": 33188, '
                '"modifier": "m", "mtime": 1, "name": "a", "size": 0}], "type": 3, "version": 1}')
        got = ob.dir_v1_text([{"name": "a", "id": Z, "mode": 33188, "mtime": 1,
                               "modifier": "m", "size": 0}])
        self.assertEqual(got, text)
        oid, stored = ob.v1_object(got)
        self.assertEqual(oid, sha1(text.encode()))
        self.assertEqual(zlib.decompress(stored), text.encode())

    def test_small_tree_written_by_the_server(self):
        # b.txt = "hello", a/c = empty file, e = empty folder; one block size.
        repo = State().add_repo("u@x", "L", RID)
        root = repo.apply_ops([{"op": "put", "path": "b.txt", "data": b"hello"},
                               {"op": "put", "path": "a/c", "data": b""},
                               {"op": "mkdir", "path": "e"}], "u@x", 7)
        block = sha1(b"hello")
        self.assertEqual(block, "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d")
        file_text = '{"block_ids": ["%s"], "size": 5, "type": 1, "version": 1}' % block
        file_id = sha1(file_text.encode())
        a_text = ('{"dirents": [{"id": "%s", "mode": 33188, "modifier": "u@x", "mtime": 7, '
                  '"name": "c", "size": 0}], "type": 3, "version": 1}' % Z)
        a_id = sha1(a_text.encode())
        # Names in descending byte order: "e" > "b.txt" > "a"; folders carry
        # no modifier and no size; the empty folder is the empty id.
        root_text = ('{"dirents": [{"id": "%s", "mode": 16384, "mtime": 7, "name": "e"}, '
                     '{"id": "%s", "mode": 33188, "modifier": "u@x", "mtime": 7, "name": "b.txt", '
                     '"size": 5}, {"id": "%s", "mode": 16384, "mtime": 7, "name": "a"}], '
                     '"type": 3, "version": 1}' % (Z, file_id, a_id))
        self.assertEqual(root, sha1(root_text.encode()))
        for oid, text in ((file_id, file_text), (a_id, a_text), (root, root_text)):
            self.assertEqual(zlib.decompress(repo.fs[oid]), text.encode())
        self.assertEqual(repo.blocks[block], b"hello")
        self.assertEqual(sorted(repo.fs), sorted([file_id, a_id, root]))
        self.assertEqual(repo.fs_ids(root), [root, file_id, a_id])

    def test_chunking_into_fixed_blocks(self):
        repo = State().add_repo("u@x", "L", RID, block_size=4)
        node = repo.file_node(b"0123456789", 1, "u@x")
        ids = [sha1(b"0123"), sha1(b"4567"), sha1(b"89")]
        self.assertEqual(repo.load_fs(node["id"])["block_ids"], ids)
        self.assertEqual(repo.file_content(node["id"]), b"0123456789")

    def test_json_escapes(self):
        self.assertEqual(ob.json_text('q"b\\s\n\t\x01\x1f\u00e9/'),
                         '"q\\"b\\\\s\\n\\t\\u0001\\u001F\u00e9/"')

    def test_parse_refusals(self):
        good = ('{"dirents": [{"id": "%s", "mode": 33188, "modifier": "m", "mtime": 1, '
                '"name": "b", "size": 0}, {"id": "%s", "mode": 16384, "mtime": 1, "name": "a"}], '
                '"type": 3, "version": 1}' % (Z, Z))
        oid, stored = ob.v1_object(good)
        self.assertEqual(ob.parse_fs_v1(stored, oid)["type"], 3)
        cases = [  # (case, stored bytes, id)
            ("wrong id", stored, Z[:-1] + "1"),
            ("not zlib", good.encode(), oid),
            ("compact separators", *ob.v1_object(good.replace(", ", ",").replace(": ", ":"))[::-1]),
            ("ascending names", *ob.v1_object(good.replace('"b"', '"0"'))[::-1]),
            ("file without modifier", *ob.v1_object(good.replace('"modifier": "m", ', ""))[::-1]),
            ("bad block id", *ob.v1_object(
                '{"block_ids": ["xyz"], "size": 1, "type": 1, "version": 1}')[::-1]),
            ("version 0", *ob.v1_object(
                '{"block_ids": [], "size": 1, "type": 1, "version": 0}')[::-1]),
        ]
        for name, data, oid_ in cases:
            with self.subTest(name):
                with self.assertRaises(ob.ObjectError):
                    ob.parse_fs_v1(data, oid_)
        # Without strictness a consistent but differently spaced text passes.
        _, data, oid_ = cases[2]
        self.assertEqual(ob.parse_fs_v1(data, oid_, strict=False)["type"], 3)


class FsObjectV0(unittest.TestCase):
    def test_dir_and_file_forms(self):
        fid = "ab" * 20
        oid, data = ob.dir_v0([{"name": "x", "id": fid, "mode": 33188}])
        self.assertEqual(data, struct.pack(">I", 3) + struct.pack(">I", 33188) + fid.encode()
                         + struct.pack(">I", 1) + b"x")
        self.assertEqual(oid, sha1(fid.encode() + b"x" + struct.pack("<I", 33188)))
        self.assertEqual(ob.parse_fs_v0(data, oid)["entries"][0]["name"], "x")
        b1 = "cd" * 20
        oid, data = ob.file_v0([b1], 99)
        self.assertEqual(len(data), 36)
        self.assertEqual(data[:16], struct.pack(">IIQ", 1, 0, 99))
        self.assertEqual(oid, sha1(bytes.fromhex(b1)))
        with self.assertRaises(ob.ObjectError):
            ob.parse_fs_v0(data[:35])


class Commits(unittest.TestCase):
    ROOT = "1" * 40
    DEV = "2" * 40

    def test_id_and_text(self):
        c = ob.new_commit(RID, self.ROOT, "u@x", "d", 7, repo_name="L", creator_id=self.DEV)
        expect = sha1(self.ROOT.encode() + b"\0" + self.DEV.encode() + b"\0" + b"u@x\0" + b"d\0"
                      + b"\0\0\0\0\0\0\0\x07")
        self.assertEqual(c["commit_id"], expect)
        text = ('{"commit_id": "%s", "root_id": "%s", "repo_id": "%s", "creator_name": "u@x", '
                '"creator": "%s", "description": "d", "ctime": 7, "parent_id": null, '
                '"second_parent_id": null, "repo_name": "L", "repo_desc": "", '
                '"repo_category": null, "version": 1}' % (expect, self.ROOT, RID, self.DEV))
        self.assertEqual(ob.commit_text(c), text)
        self.assertEqual(ob.parse_commit(text.encode(), expect, RID)["root_id"], self.ROOT)
        # No creator name: no bytes for it, not even a NUL; the name is left out.
        c2 = ob.new_commit(RID, self.ROOT, None, "d", 7, creator_id=self.DEV)
        self.assertEqual(c2["commit_id"], sha1(self.ROOT.encode() + b"\0" + self.DEV.encode()
                                               + b"\0" + b"d\0" + struct.pack(">q", 7)))
        self.assertNotIn("creator_name", ob.commit_text(c2))

    def test_encrypted_members(self):
        enc = {"enc_version": 3, "magic": "a" * 64, "key": "b" * 96, "salt": "c" * 64}
        c = ob.new_commit(RID, self.ROOT, "u@x", "d", 7, encryption=enc)
        text = ob.commit_text(c)
        self.assertIn('"repo_category": null, "encrypted": "true", "enc_version": 3, "magic": "%s", '
                      '"key": "%s", "salt": "%s", "version": 1}' % ("a" * 64, "b" * 96, "c" * 64), text)
        ob.parse_commit(text)
        with self.assertRaises(ob.ObjectError):
            ob.parse_commit(text.replace("b" * 96, "b" * 95))

    def test_refusals(self):
        c = ob.new_commit(RID, self.ROOT, "u@x", "d", 7)
        text = ob.commit_text(c)
        cases = {
            "id over other fields": text.replace('"description": "d"', '"description": "e"'),
            "other library": text.replace(RID, RID[:-1] + "f"),
            "short creator": text.replace('"creator": "%s"' % Z, '"creator": "00"'),
            "not canonical": text.replace(", ", ","),
        }
        for name, t in cases.items():
            with self.subTest(name):
                with self.assertRaises(ob.ObjectError):
                    ob.parse_commit(t.encode(), repo_id=RID)
        with self.assertRaises(ob.ObjectError):
            ob.parse_commit(text, expected_id="f" * 40)


class Records(unittest.TestCase):
    def test_pack_and_unpack(self):
        recs = [("a" * 40, b"xyz"), ("b" * 40, b"")]
        body = ob.pack_records(recs)
        self.assertEqual(body, b"a" * 40 + b"\0\0\0\3xyz" + b"b" * 40 + b"\0\0\0\0")
        self.assertEqual(ob.unpack_records(body), recs)
        for cut in (10, 46):
            with self.subTest(cut=cut), self.assertRaises(ob.ObjectError):
                ob.unpack_records(body[:cut])


if __name__ == "__main__":
    unittest.main()
