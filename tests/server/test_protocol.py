"""The sync protocol end to end: a small client clones, uploads and hits
every documented refusal of the server."""

import http.client
import json
import os
import re
import sys
import tempfile
import time
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import objects as ob  # noqa: E402
from control import ControlError, TestServer  # noqa: E402

Z = ob.EMPTY_ID
SEED = {"a.txt": b"hello", "d/e.txt": b"", "d/big.bin": bytes(range(256)) * 40, "empty/": None,
        "d/sub/": None}


class Client:
    """Just enough of a sync client to drive the server."""

    def __init__(self, port, repo_id, token, prefix="/lumvhttp"):
        self.port, self.repo_id, self.token, self.prefix = port, repo_id, token, prefix

    def raw(self, method, path, body=None, token=True):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"User-Agent": "Lumivar/9.0.21 (Windows NT)"}
        if token:
            headers["Lumivar-Repo-Token"] = self.token
            headers["Authorization"] = "Token " + self.token
        if isinstance(body, (list, dict)):
            body = json.dumps(body).encode()
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, data

    def repo(self, method, tail, body=None, token=True):
        return self.raw(method, "%s/repo/%s/%s" % (self.prefix, self.repo_id, tail), body, token)

    def head(self):
        status, data = self.repo("GET", "commit/HEAD")
        assert status == 200, (status, data)
        return json.loads(data)["head_commit_id"]

    def clone(self, client_head=None):
        """{path: bytes} and the folders of the head, fetched over the protocol."""
        head = self.head()
        status, data = self.repo("GET", "commit/" + head)
        assert status == 200
        commit = ob.parse_commit(data, head, self.repo_id)
        q = "server-head=" + head + ("&client-head=" + client_head if client_head else "")
        status, data = self.repo("GET", "fs-id-list/?" + q)
        assert status == 200, data
        ids = json.loads(data)
        status, packed = self.repo("POST", "pack-fs/", ids)
        fs = {}
        for oid, stored in ob.unpack_records(packed):
            ob.parse_fs_v1(stored, oid)
            fs[oid] = stored
        assert sorted(fs) == sorted(ids)
        files, dirs = {}, []

        def walk(oid, prefix):
            for e in ob.parse_fs_v1(fs[oid])["entries"] if oid != Z else []:
                path = prefix + e["name"]
                if ob.is_dir(e["mode"]):
                    dirs.append(path)
                    walk(e["id"], path + "/")
                elif e["id"] == Z:
                    files[path] = b""
                else:
                    data = b""
                    for b in ob.parse_fs_v1(fs[e["id"]])["block_ids"]:
                        status, block = self.repo("GET", "block/" + b)
                        assert status == 200 and ob.sha1_hex(block) == b
                        data += block
                    files[path] = data
        walk(commit["root_id"], "")
        return files, sorted(dirs), fs, commit

    def upload(self, changes, parent=None, ctime=None, creator="u@x"):
        """Upload a commit that puts {path: bytes} over the parent's root
        (one level of folders is enough here); the commit id and the last
        status with its text."""
        parent = parent or self.head()
        status, data = self.repo("GET", "commit/" + parent)
        pc = json.loads(data)
        files, dirs, fs, _ = self.clone()
        files.update({p: d for p, d in changes.items() if d is not None})
        for p, d in changes.items():
            if d is None:
                files.pop(p, None)
        objs, blocks = {}, {}

        def build(prefix):
            entries = []
            names = {p[len(prefix):].split("/")[0] for p in list(files) + dirs if p.startswith(prefix)}
            for name in names:
                path = prefix + name
                if path in files:
                    data = files[path]
                    bids = []
                    for i in range(0, len(data), 4096):
                        blocks[ob.sha1_hex(data[i:i + 4096])] = data[i:i + 4096]
                        bids.append(ob.sha1_hex(data[i:i + 4096]))
                    fid, stored = ob.make_file(bids, len(data), 1)
                    if stored:
                        objs[fid] = stored
                    entries.append({"name": name, "id": fid, "mode": 33188, "mtime": 5,
                                    "modifier": creator, "size": len(data)})
                else:
                    entries.append({"name": name, "id": build(path + "/"), "mode": 16384,
                                    "mtime": 5})
            oid, stored = ob.make_dir(entries, 1)
            if stored:
                objs[oid] = stored
            return oid
        root = build("")
        c = ob.new_commit(self.repo_id, root, creator, "upload", ctime or int(time.time()),
                          parent_id=parent, repo_name=pc["repo_name"], creator_id="3" * 40)
        cid = c["commit_id"]
        steps = [("PUT", "commit/" + cid, ob.commit_text(c).encode())]
        status, data = self.repo("POST", "check-fs/", list(objs))
        assert status == 200
        need = json.loads(data)
        steps.append(("POST", "recv-fs/", ob.pack_records((i, objs[i]) for i in need)))
        status, data = self.repo("POST", "check-blocks/", list(blocks))
        assert status == 200
        steps += [("PUT", "block/" + b, blocks[b]) for b in json.loads(data)]
        steps.append(("PUT", "commit/HEAD/?head=" + cid, None))
        for method, tail, body in steps:
            status, data = self.repo(method, tail, body)
            if status != 200:
                break
        return cid, status, data.decode(errors="replace")


class Protocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = TestServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.srv.call("PUT", "config", {"protocol_version": 2, "notification": True})
        lib = self.srv.add_repo("u@x", SEED, name="L", block_size=1000)
        self.rid, self.token = lib["repo_id"], lib["token"]
        self.cl = Client(self.srv.port, self.rid, self.token)

    # ------------------------------------------------------------ seeding

    def test_seed_and_read_back(self):
        files, dirs = self.srv.tree(self.rid)
        self.assertEqual(files, {p: d for p, d in SEED.items() if d is not None})
        self.assertEqual(dirs, ["d", "d/sub", "empty"])
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "x", "empty"))
            with open(os.path.join(tmp, "x", "f"), "wb") as f:
                f.write(b"disk")
            open(os.path.join(tmp, "zero"), "wb").close()
            os.symlink("zero", os.path.join(tmp, "link"))
            lib = self.srv.call("POST", "repos", {"owner": "u@x", "folder": tmp})
        files, dirs = self.srv.tree(lib["repo_id"])
        self.assertEqual(files, {"x/f": b"disk", "zero": b""})
        self.assertEqual(dirs, ["x", "x/empty"])

    def test_change_as_another_client(self):
        old = self.cl.head()
        r = self.srv.change(self.rid, [{"op": "put", "path": "n/new.txt", "data": b"N"},
                                       {"op": "rename", "from": "a.txt", "to": "d/a2.txt"},
                                       {"op": "delete", "path": "empty"},
                                       {"op": "mkdir", "path": "m"}])
        commit = self.srv.call("GET", "repos/%s/commits/HEAD" % self.rid)
        self.assertEqual(commit["parent_id"], old)
        self.assertEqual(r["head_commit_id"], self.cl.head())
        files, dirs = self.srv.tree(self.rid)
        self.assertEqual(set(files), {"n/new.txt", "d/a2.txt", "d/e.txt", "d/big.bin"})
        self.assertEqual(dirs, ["d", "d/sub", "m", "n"])
        with self.assertRaises(ControlError) as cm:
            self.srv.change(self.rid, [{"op": "delete", "path": "nothing"}])
        self.assertEqual(cm.exception.status, 400)

    # ------------------------------------------------------------ download

    def test_clone_and_incremental_list(self):
        for prefix in ("/lumvhttp", ""):
            with self.subTest(prefix=prefix):
                self.cl.prefix = prefix
                files, dirs, fs, _ = self.cl.clone()
                self.assertEqual(files, {p: d for p, d in SEED.items() if d is not None})
                self.assertEqual(dirs, ["d", "d/sub", "empty"])
        old = self.cl.head()
        self.srv.change(self.rid, [{"op": "put", "path": "d/new", "data": b"x"}])
        status, data = self.cl.repo("GET", "fs-id-list/?server-head=%s&client-head=%s"
                                    % (self.cl.head(), old))
        # root, d and the new file; a.txt and big.bin are not listed again.
        self.assertEqual(len(json.loads(data)), 3)
        status, data = self.cl.repo("GET", "fs-id-list/?server-head=" + "f" * 40)
        self.assertEqual(status, 400)

    def test_block_map_and_missing_objects(self):
        entries = self.srv.call("GET", "repos/%s/tree" % self.rid)["entries"]
        status, data = self.cl.repo("GET", "block-map/" + entries["d/big.bin"]["id"])
        self.assertEqual((status, json.loads(data)), (200, [1000] * 10 + [240]))
        for tail in ("block/" + "f" * 40, "commit/" + "f" * 40, "block-map/" + "f" * 40):
            with self.subTest(tail):
                self.assertEqual(self.cl.repo("GET", tail)[0], 404)
        # pack-fs leaves out what it does not have.
        status, data = self.cl.repo("POST", "pack-fs/", ["f" * 40])
        self.assertEqual((status, data), (200, b""))

    def test_permission_check(self):
        name = urllib.parse.quote("my pc é", safe="")
        status, _ = self.cl.repo("GET", "permission-check/?op=download&client_id=abc&client_name=" + name)
        self.assertEqual(status, 200)
        self.assertEqual(self.srv.info(self.rid)["permission_checks"],
                         [{"op": "download", "client_id": "abc", "client_name": "my pc é"}])
        self.assertEqual(self.cl.repo("GET", "permission-check/?op=sideways")[0], 400)
        reader = Client(self.srv.port, self.rid, self.srv.token(self.rid, "r@x", "r"))
        status, data = reader.repo("GET", "permission-check/?op=upload")
        self.assertEqual((status, json.loads(data)), (403, {"reason": "no write permission"}))
        self.assertEqual(reader.repo("GET", "permission-check/?op=download")[0], 200)
        self.srv.settings(self.rid, unsyncable_path="/a")
        status, data = self.cl.repo("GET", "permission-check/?op=download")
        self.assertEqual((status, json.loads(data)), (403, {"reason": "unsyncable share permission",
                                                            "unsyncable_path": "/a"}))

    def test_library_states_and_tokens(self):
        cases = [({"corrupted": True}, 200, {"is_corrupted": 1}),
                 ({"corrupted": False, "damaged": True}, 445, None),
                 ({"deleted": True}, 444, None)]
        for settings, status, body in cases:
            with self.subTest(settings):
                self.srv.settings(self.rid, **settings)
                st, data = self.cl.repo("GET", "commit/HEAD")
                self.assertEqual(st, status)
                if body:
                    self.assertEqual(json.loads(data), body)
        self.srv.settings(self.rid, deleted=False, damaged=False)
        self.assertEqual(Client(self.srv.port, self.rid, "bad").repo("GET", "commit/HEAD")[0], 403)
        self.assertEqual(self.cl.repo("GET", "commit/HEAD", token=False)[0], 403)
        self.assertEqual(Client(self.srv.port, "no-such", "x").repo("GET", "commit/HEAD")[0], 404)
        # Paths are exact: a wrong trailing slash is not found, a wrong method refused.
        self.assertEqual(self.cl.repo("GET", "commit/HEAD/")[0], 405)  # the PUT path
        self.assertEqual(self.cl.repo("GET", "fs-id-list?server-head=" + self.cl.head())[0], 404)
        self.assertEqual(self.cl.repo("DELETE", "commit/HEAD")[0], 405)

    def test_server_queries(self):
        self.assertEqual(self.cl.raw("GET", "/lumvhttp/protocol-version", token=False),
                         (200, b'{"version": 2}'))
        for path in ("/ping", "/notification/ping"):
            self.assertEqual(self.cl.raw("GET", path, token=False)[0], 200)
        self.srv.call("PUT", "config", {"protocol_version": None, "notification": False})
        self.assertEqual(self.cl.raw("GET", "/protocol-version", token=False)[0], 404)
        self.assertEqual(self.cl.raw("GET", "/ping", token=False)[0], 404)
        self.assertEqual(self.cl.raw("GET", "/lumvhttp/ping", token=False)[0], 404)
        status, data = self.cl.raw("POST", "/lumvhttp/repo/head-commits-multi/",
                                   [self.rid, "00000000-0000-0000-0000-000000000000"], token=False)
        self.assertEqual(json.loads(data), {self.rid: self.cl.head()})
        status, data = self.cl.repo("GET", "jwt-token")
        self.assertTrue(json.loads(data)["jwt_token"])

    def test_folder_perm_and_locked_files_queries(self):
        body = [{"repo_id": self.rid, "token": self.token, "ts": 0},
                {"repo_id": self.rid, "token": "bad", "ts": 0}]
        status, data = self.cl.raw("POST", "/lumvhttp/repo/folder-perm", body, token=False)
        self.assertEqual((status, json.loads(data)), (200, []))  # nothing since ts 0
        ts = self.srv.call("PUT", "repos/%s/folder-perms" % self.rid, {
            "user_perms": [{"path": "/d", "permission": "r"}], "group_perms": []})["ts"]
        status, data = self.cl.raw("POST", "/repo/folder-perm", body, token=False)
        self.assertEqual(json.loads(data), [{"repo_id": self.rid, "ts": ts, "group_perms": [],
                                             "user_perms": [{"path": "/d", "permission": "r"}]}])
        body[0]["ts"] = ts
        self.assertEqual(json.loads(self.cl.raw("POST", "/repo/folder-perm", body, token=False)[1]), [])

        path = "d/sub/a b.docx"
        self.srv.change(self.rid, [{"op": "put", "path": path, "data": b"doc"}])
        q = "?p=" + urllib.parse.quote(path, safe="")
        self.assertIn("a%20b.docx", q)
        self.assertEqual(self.cl.repo("PUT", "lock-file" + q)[0], 200)
        other = Client(self.srv.port, self.rid, self.srv.token(self.rid, "o@x"))
        self.assertEqual(other.repo("PUT", "unlock-file" + q)[0], 403)
        self.assertEqual(other.repo("PUT", "lock-file" + q)[0], 403)
        self.assertEqual(self.cl.repo("PUT", "lock-file?p=missing")[0], 404)
        body = [{"repo_id": self.rid, "token": t, "ts": 0} for t in (self.token, other.token)]
        status, data = self.cl.raw("POST", "/lumvhttp/repo/locked-files", body, token=False)
        got = json.loads(data)
        self.assertEqual([g["locked_files"] for g in got],
                         [[{"path": path, "by_me": 1}], [{"path": path, "by_me": 0}]])
        self.assertEqual(self.cl.repo("PUT", "unlock-file" + q)[0], 200)
        self.assertEqual(self.srv.info(self.rid)["locked_files"], {})
        self.assertEqual(self.cl.raw("POST", "/repo/locked-files", b"nope", token=False)[0], 400)

    # ------------------------------------------------------------ upload

    def test_upload(self):
        for prefix in ("/lumvhttp", ""):
            with self.subTest(prefix=prefix):
                self.cl.prefix = prefix
                seq = self.srv.log()[-1]["seq"]
                cid, status, text = self.cl.upload({"new/f.txt": b"x" * 5000, "a.txt": None})
                self.assertEqual((status, text), (200, ""))
                self.assertEqual(self.cl.head(), cid)
                files, _ = self.srv.tree(self.rid)
                self.assertEqual(files["new/f.txt"], b"x" * 5000)
                self.assertNotIn("a.txt", files)
        # The second upload found every block on the server and sent none.
        puts = [e for e in self.srv.log(seq) if e["method"] == "PUT"]
        self.assertEqual([e["path"].split("/")[-2] for e in puts], ["commit", "HEAD"])

    def test_upload_refusals(self):
        rx_locked = re.compile("File (.+) is locked")
        rx_perm = re.compile("Update to path (.+) is not allowed by folder permission settings")
        base = self.cl.head()
        self.srv.call("PUT", "repos/%s/locked-files" % self.rid, {"files": {"a.txt": "o@x"}})
        _, status, text = self.cl.upload({"a.txt": b"changed"})
        self.assertEqual((status, rx_locked.search(text).group(1)), (403, "a.txt"))
        self.srv.call("PUT", "repos/%s/locked-files" % self.rid, {"files": {"a.txt": "u@x"}})
        self.assertEqual(self.cl.upload({"a.txt": b"mine"})[1], 200)

        self.srv.call("PUT", "repos/%s/folder-perms" % self.rid,
                      {"user_perms": [{"path": "/d", "permission": "r"}],
                       "group_perms": [{"path": "/", "permission": "rw"}]})
        _, status, text = self.cl.upload({"d/x": b"no"})
        self.assertEqual((status, rx_perm.search(text).group(1)), (403, "/d/x"))
        self.assertEqual(self.cl.upload({"top": b"ok"})[1], 200)
        self.srv.call("PUT", "repos/%s/folder-perms" % self.rid, {})

        cases = [({"max_files": 1}, 403, "Too many files in library"),
                 ({"max_files": None, "blocked_patterns": ["*.exe"]}, 446, "bad.exe"),
                 ({"blocked_patterns": [], "quota": 10}, 443, "")]
        for settings, want_status, want_text in cases:
            with self.subTest(settings):
                self.srv.settings(self.rid, **settings)
                _, status, text = self.cl.upload({"bad.exe": b"x" * 20})
                self.assertEqual(status, want_status)
                self.assertIn(want_text, text)
        self.assertEqual(self.cl.repo("GET", "quota-check/?delta=11")[0], 443)
        self.assertEqual(self.cl.repo("GET", "quota-check/?delta=-1000000")[0], 200)
        self.assertEqual(self.cl.repo("GET", "quota-check/?delta=x")[0], 400)
        self.srv.settings(self.rid, quota=None)

        # A commit that is not based on the head is refused.
        cid, status, text = self.cl.upload({"late": b"l"}, parent=base)
        self.assertEqual(status, 400)
        self.assertIn("not based on the head", text)

        reader = Client(self.srv.port, self.rid, self.srv.token(self.rid, "r@x", "r"))
        self.assertEqual(reader.upload({"r": b"r"})[1], 403)

    def test_received_objects_are_verified(self):
        head = self.cl.head()
        c = ob.new_commit(self.rid, Z, "u@x", "d", 5, parent_id=head)
        text = ob.commit_text(c).encode()
        bad = [("commit/" + "f" * 40, text),                          # id of other fields
               ("commit/" + c["commit_id"], text.replace(b", ", b",")),  # not canonical
               ("block/" + "f" * 40, b"abc")]
        for tail, body in bad:
            with self.subTest(tail):
                self.assertEqual(self.cl.repo("PUT", tail, body)[0], 400)
        oid, stored = ob.v1_object(ob.file_v1_text(["a" * 40], 1))
        for body in (ob.pack_records([("b" * 40, stored)]),          # wrong id
                     ob.pack_records([(oid, stored)])[:-1],           # cut short
                     ob.pack_records([(oid, zlib.compress(b'{"type": 2}'))])):
            self.assertEqual(self.cl.repo("POST", "recv-fs/", body)[0], 400)
        self.assertEqual(self.cl.repo("POST", "check-fs/", ["nothex"])[0], 400)
        # A head whose tree the server lacks is refused; the head stays.
        c = ob.new_commit(self.rid, oid, "u@x", "d", 5, parent_id=head)
        self.assertEqual(self.cl.repo("PUT", "commit/" + c["commit_id"],
                                      ob.commit_text(c).encode())[0], 200)
        status, text = self.cl.repo("PUT", "commit/HEAD/?head=" + c["commit_id"])
        self.assertEqual(status, 400)
        self.assertEqual(self.cl.repo("PUT", "commit/HEAD/?head=" + "f" * 40)[0], 400)
        self.assertEqual(self.cl.head(), head)


class Encrypted(unittest.TestCase):
    def test_seed_and_read_encrypted_library(self):
        try:
            import enc  # noqa: F401 (needs python3-cryptography)
        except ImportError:
            self.skipTest("python3-cryptography is not installed")
        rid = "8c5a3f0e-1b2d-4e6f-8a9b-0c1d2e3f4a5b"
        with TestServer() as srv:
            lib = srv.add_repo("u@x", {"s.txt": b"secret" * 100}, repo_id=rid, password="pw",
                               enc_version=3)
            files, _ = srv.tree(rid)
            self.assertEqual(files["s.txt"], b"secret" * 100)
            info = srv.info(rid)["encryption"]
            self.assertEqual((info["enc_version"], len(info["magic"]), len(info["key"]),
                              len(info["salt"])), (3, 64, 96, 64))
            cl = Client(srv.port, rid, lib["token"])
            commit = json.loads(cl.repo("GET", "commit/" + cl.head())[1])
            self.assertEqual(commit["encrypted"], "true")
            _, _, fs, _ = cl.clone()  # blocks verify against their encrypted bytes
            objects = srv.call("GET", "repos/%s/objects" % rid)
            self.assertEqual(len(objects["blocks"]), 1)
            status, block = cl.repo("GET", "block/" + objects["blocks"][0])
            self.assertNotIn(b"secret", block)
            self.assertEqual(len(block), 608)  # 600 bytes padded to whole AES blocks
            files, _ = srv.tree(rid, password="pw")
            self.assertEqual(files["s.txt"], b"secret" * 100)
            with self.assertRaises(ControlError):
                srv.tree(rid, password="wrong")

    def test_given_secret_is_the_librarys(self):
        try:
            import enc
        except ImportError:
            self.skipTest("python3-cryptography is not installed")
        secret = bytes(range(1, 33))
        with TestServer() as srv:
            for v in (2, 3):
                rid = "8c5a3f0e-1b2d-4e6f-8a9b-0c1d2e3f4a5%d" % v
                srv.add_repo("u@x", {}, repo_id=rid, password="pw", enc_version=v,
                             secret=secret.hex())
                members = srv.info(rid)["encryption"]
                pkey, piv = enc.derive_key(b"pw", v, members.get("salt"))
                self.assertEqual(enc.BlockCipher(v, pkey, piv).decrypt(
                    bytes.fromhex(members["key"])), secret)
            with self.assertRaises(ControlError):
                srv.add_repo("u@x", {}, repo_id="8c5a3f0e-1b2d-4e6f-8a9b-0c1d2e3f4a59",
                             password="pw", enc_version=2, secret="short")


if __name__ == "__main__":
    unittest.main()
