#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
a few valid inputs per target (and a few near misses), small enough to keep
in the repository. Seeds are named "seed-*" and are rewritten on every run;
other files there (inputs of past findings) are left alone. The JSON
targets also get a libFuzzer dictionary, fuzz/dict/<target>.dict: JSON
tokens and the member names and values their parser looks for.

The stored formats come from the test server's own implementation of them
(tests/server/objects.py) and the index fixtures (tests/index/fixtures).

Usage: make_corpus.py
"""
import json
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "server"))
import objects  # noqa: E402

REPO_A = "11111111-2222-3333-4444-555555555555"
REPO_B = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"
ID_A = "a" * 40
ID_B = "0123456789abcdef0123456789abcdef01234567"
ID_C = "fedcba9876543210fedcba9876543210fedcba98"


def entries():
    return [
        {"name": "notes.txt", "id": ID_A, "mode": objects.MODE_FILE, "mtime": 1700000000,
         "modifier": "me@example.org", "size": 12},
        {"name": "photos", "id": ID_B, "mode": objects.MODE_DIR, "mtime": 1700000001},
        {"name": "\u00e9t\u00e9.doc", "id": ID_C, "mode": objects.MODE_FILE, "mtime": 0,
         "modifier": "", "size": 0},
    ]


def commit_seeds():
    plain = objects.new_commit(REPO_A, ID_A, "Me@Example.org", "Added notes.txt", 1700000000)
    child = objects.new_commit(REPO_A, ID_B, None, "", 1700000100, parent_id=plain["commit_id"],
                               repo_name="lib", repo_desc="a library")
    merge = objects.new_commit(REPO_A, ID_C, "me", "Merged", 1700000200, parent_id=ID_A,
                               second_parent_id=ID_B, version=1)
    enc2 = objects.new_commit(REPO_A, ID_A, "me", "x", 1700000300, encryption={
        "enc_version": 2, "magic": "b" * 64, "key": "c" * 96})
    enc4 = objects.new_commit(REPO_A, ID_A, "me", "x", 1700000400, encryption={
        "enc_version": 4, "pwd_hash": "d" * 64, "pwd_hash_algo": "argon2id",
        "pwd_hash_params": "2,102400,8", "key": "c" * 96, "salt": "e" * 64})
    texts = {name: objects.commit_text(c).encode("utf-8") for name, c in
             [("plain", plain), ("child", child), ("merge", merge), ("enc2", enc2), ("enc4", enc4)]}
    # Stored texts may end in a NUL or hold bytes that are not UTF-8.
    texts["trailing-nul"] = texts["plain"] + b"\0"
    texts["latin1"] = texts["plain"].replace(b"Added", b"Ajout\xe9")
    texts["no-version"] = texts["plain"].replace(b', "version": 1', b"")
    return texts


def fs_v0_seeds():
    _, dir0 = objects.dir_v0(entries())
    _, file0 = objects.file_v0([ID_A, ID_B], 123456)
    long_name = [{"name": "n" * 300, "id": ID_A, "mode": objects.MODE_FILE}]
    _, dir_long = objects.dir_v0(long_name)
    return {"dir": dir0, "file": file0, "dir-long-name": dir_long,
            "dir-short": dir0[:-3], "file-empty": objects.file_v0([], 0)[1]}


def fs_json_seeds():
    return {
        "dir": objects.dir_v1_text(entries()).encode("utf-8"),
        "file": objects.file_v1_text([ID_A, ID_B, ID_C], 3 << 20).encode("utf-8"),
        "file-empty": objects.file_v1_text([], 0).encode("utf-8"),
        "dir-v2": objects.dir_v1_text(entries()[:1], version=2).encode("utf-8"),
    }


def index_seeds():
    out = {}
    folder = os.path.join(TOP, "tests", "index", "fixtures")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        # The target appends the trailer unless the first byte is 0.
        out[name] = b"\x01" + data[:-20]
    out["whole-file"] = b"\x00" + data
    return out


def pack_fs_seeds():
    _, dir0 = objects.dir_v0(entries())
    dir1 = objects.make_dir(entries(), 1)
    file1 = objects.make_file([ID_A, ID_B], 5 << 20, 1)
    file0 = objects.file_v0([ID_A], 9)
    records = [dir1, file1]
    return {
        "v1": objects.pack_records(records),
        "v0": objects.pack_records([objects.dir_v0(entries()), file0]),
        "empty": b"",
        "cut-short": objects.pack_records(records)[:-5],
        "refused": objects.pack_records([("f" * 40, b"x"), file1]),
        "bad-id": objects.pack_records([("../" + "a" * 37, b"x")]),
    }


def perm_seeds():
    folder = [
        {"repo_id": REPO_A, "ts": 1700000000,
         "user_perms": [{"path": "/docs", "permission": "r"}, {"path": "a/b/", "permission": "rw"}],
         "group_perms": [{"path": "/", "permission": "r"}]},
        {"repo_id": REPO_B, "ts": 0, "user_perms": [], "group_perms": []},
    ]
    locked = [
        {"repo_id": REPO_A, "ts": 1700000000,
         "locked_files": [{"path": "docs/a.docx", "by_me": 1}, {"path": "b.xlsx", "by_me": 0}]},
        {"repo_id": REPO_B, "ts": 5, "locked_files": []},
    ]
    heads = {REPO_A: ID_A, REPO_B: ID_B}
    return (
        {"two": json.dumps(folder).encode(), "empty": b"[]",
         "bad-id": json.dumps([dict(folder[0], repo_id="../x")]).encode()},
        {"two": json.dumps(locked).encode(), "empty": b"[]",
         "bad-by-me": json.dumps([dict(locked[0], locked_files=[{"path": "a", "by_me": "x"}])]).encode()},
        {"two": json.dumps(heads).encode(), "empty": b"{}",
         "bad-head": json.dumps({REPO_A: "../../etc"}).encode()},
    )


def notif_seeds():
    def msg(kind, **content):
        return objects.compact_json({"type": kind, "content": dict(repo_id=REPO_A, **content)}).encode()
    return {
        "repo-update": msg("repo-update", commit_id=ID_A),
        "lock-other": msg("file-lock-changed", path="docs/a.docx", change_event="locked",
                          lock_user="other@example.org"),
        "lock-me": msg("file-lock-changed", path="b.xlsx", change_event="locked",
                       lock_user="me@example.org"),
        "unlock": msg("file-lock-changed", path="docs/a.docx", change_event="unlocked"),
        "perm-add": msg("folder-perm-changed", path="/docs", type="user", change_event="add", perm="r"),
        "perm-modify": msg("folder-perm-changed", path="/docs", type="group", change_event="modify",
                           perm="rw"),
        "perm-del": msg("folder-perm-changed", path="/docs", type="user", change_event="del", perm="r"),
        "jwt-expired": msg("jwt-expired"),
        "unknown-repo": objects.compact_json({"type": "repo-update", "content": {
            "repo_id": REPO_B, "commit_id": ID_A}}).encode(),
    }


def frame(text):
    return struct.pack("<I", len(text)) + text


def rpc_server_seeds():
    def req(*args, service="fuzz-service"):
        return json.dumps({"service": service, "request": list(args)}).encode()
    one = {
        "none": req("none"),
        "length": req("length", "abc", 3),
        "add": req("add", "x", 1 << 40),
        "echo": req("echo", "h\u00e9llo"),
        "fail": req("fail", 42, "refused"),
        "repo": req("repo", REPO_A, "lib", 3),
        "repos": req("repos", 3),
        "json": req("json", '{"a": [1, 2.5, null, true, "x"]}'),
        "wide": req("wide", "a", 1, "c", "d", "e", "f", "g", "h", "i", 2, "k"),
        "unknown-service": req("none", service="nope"),
        "unknown-function": req("nope"),
    }
    seeds = {name: b"\x01" + text for name, text in one.items()}
    seeds["stream"] = b"\x00" + frame(one["echo"]) + frame(one["repos"]) + frame(b"not json")
    seeds["stream-truncated"] = b"\x00" + frame(one["echo"])[:-2]
    seeds["stream-too-long"] = b"\x00" + struct.pack("<I", 0xFFFFFFFF) + b"{}"
    return seeds


def rpc_client_seeds():
    repo = {"id": REPO_A, "name": "lib", "version": 1, "size": 1 << 40, "encrypted": True,
            "worktree": "/home/me/lib", "last_sync_time": 1700000000}
    replies = {
        "int": (0, {"ret": 7}),
        "int64": (1, {"ret": 1 << 40}),
        "string": (2, {"ret": "h\u00e9llo"}),
        "object": (3, {"ret": repo}),
        "objlist": (4, {"ret": [repo, {"name": "other", "is_shared": False}]}),
        "json": (5, {"ret": {"a": [1, None]}}),
        "error": (0, {"err_code": 42, "err_msg": "refused"}),
        "library-error": (2, {"err_code": 2, "err_msg": "Unknown function f"}),
    }
    seeds = {name: bytes([kind]) + json.dumps(reply).encode() for name, (kind, reply) in replies.items()}
    seeds["raw-framed"] = b"\x83" + frame(json.dumps({"ret": repo}).encode())
    seeds["raw-too-long"] = b"\x80" + struct.pack("<I", 0x7FFFFFFF)
    return seeds


def client_api_reply_seeds():
    """Replies of the web API, one per reader of fuzz_client_api_replies.cpp
    (the first byte is the reader's place in its list, the second the reply
    headers: 1 "oid", 2 "dir_perm: r", 4 the two-factor header, 8
    "Accept-Ranges: bytes")."""
    repo = {"id": REPO_A, "name": "lib", "desc": "", "mtime": 1700000000, "size": 1 << 33,
            "encrypted": False, "permission": "rw", "type": "repo", "owner": "me@example.org",
            "owner_name": "Me", "root": ID_A, "head_commit_id": ID_B, "version": 1,
            "virtual": False}
    shared = dict(repo, id=REPO_B, type="srepo", permission="r", share_from="ann@example.org",
                  share_from_name="Ann", encrypted=True, enc_version=2, magic="b" * 64,
                  random_key="c" * 96)
    group = dict(repo, type="grepo", groupid=3, group_name="team")
    dirents = [{"type": "file", "name": "a.txt", "id": ID_A, "mtime": 1700000000, "size": 12,
                "permission": "rw", "is_locked": True, "lock_owner": "ann@example.org",
                "lock_owner_name": "Ann", "lock_time": 1700000001, "locked_by_me": False,
                "modifier_name": "Ann"},
               {"type": "dir", "name": "photos", "id": ID_B, "mtime": 0, "permission": "r"},
               {"type": "file", "name": "../escape", "id": ID_C, "size": -1}]
    event = {"op_type": "create", "obj_type": "file", "repo_id": REPO_A, "repo_name": "lib",
             "path": "/a.txt", "name": "a.txt", "time": "2024-01-02T03:04:05+00:00",
             "author_email": "ann@example.org", "author_name": "Ann", "avatar_url": "/a.png",
             "commit_id": ID_A, "old_path": "/b.txt", "old_name": "b.txt"}
    starred = {"repo_id": REPO_A, "repo_name": "lib", "path": "/a.txt", "obj_name": "a.txt",
               "is_dir": False, "mtime": "2024-01-02T03:04:05+00:00", "user_email": "me@example.org"}
    share_items = {"user_info": [{"name": "ann@example.org", "nickname": "Ann", "permission": "rw"}],
                   "group_info": [{"id": 3, "name": "team", "permission": "r"}]}
    replies = [
        ("list-repos", [repo, shared, group, {"id": 5}]),
        ("get-repo", repo),
        ("download-repo", {"repo_id": REPO_A, "repo_name": "lib", "token": "t" * 40,
                           "relay_addr": "files.example.org", "relay_port": "443",
                           "email": "me@example.org", "encrypted": "", "enc_version": 2,
                           "magic": "b" * 64, "random_key": "c" * 96, "repo_version": 1,
                           "head_commit_id": ID_A, "permission": "rw", "salt": ""}),
        ("create-repo", {"repo_id": REPO_A, "repo_name": "lib", "token": "t" * 40,
                         "relay_addr": "files.example.org", "relay_port": "443",
                         "email": "me@example.org", "repo_version": 1}),
        ("create-subrepo", {"sub_repo_id": REPO_B, "name": "sub"}),
        ("default-repo", {"exists": True, "repo_id": REPO_A}),
        ("create-default-repo", {"repo_id": REPO_A}),
        ("repo-tokens", {REPO_A: "t" * 40, REPO_B: 7}),
        ("server-info", {"version": "11.0.3", "features": ["lumivar-pro", "file-search"],
                         "encrypted_library_version": 2}),
        ("account-info", {"email": "me@example.org", "name": "Me", "usage": 1 << 30,
                          "total": -2, "contact_email": "me@example.net", "avatar_url": "/a"}),
        ("ping", "pong"),
        ("login", {"token": "t" * 40}),
        ("sso-link", {"link": "https://files.example.org/client-sso/x/"}),
        ("sso-status", {"status": "success", "username": "me@example.org",
                        "apiToken": "t" * 40}),
        ("login-token", {"token": "t" * 32}),
        ("dirents", dirents),
        ("download-link", "https://files.example.org/files/x/a.txt"),
        ("upload-link", "https://files.example.org/upload-api/x"),
        ("uploaded-bytes", {"uploadedBytes": 4096}),
        ("sync-batch", {"success": True}),
        ("async-batch", {"task_id": "t-1"}),
        ("async-progress", {"successful": True, "failed": False, "total": 3, "done": 1}),
        ("share-items", share_items),
        ("private-share", {"failed": [{"email": "x@example.org", "error_msg": "no such user"}],
                           "success": [{"user_info": {"name": "ann@example.org",
                                                      "nickname": "Ann"},
                                        "permission": "rw", "share_type": "user"}]}),
        ("groups", [{"id": 3, "name": "team", "owner": "me@example.org"}]),
        ("search-users", {"users": [{"email": "ann@example.org", "name": "Ann",
                                     "contact_email": "ann@example.net", "avatar_url": "/a"}]}),
        ("shared-link", [{"link": "https://files.example.org/f/abc/", "token": "abc",
                          "expire_date": "2030-01-01T00:00:00+00:00"}]),
        ("create-shared-link", {"link": "https://files.example.org/f/abc/", "token": "abc"}),
        ("smart-link", {"smart_link": "https://files.example.org/smart-link/x/a.txt",
                        "smart_link_token": "x", "name": "a.txt"}),
        ("upload-share-link", {"link": "https://files.example.org/u/d/x/", "token": "x"}),
        ("upload-file-link", {"upload_link": "https://files.example.org/upload-api/y"}),
        ("events", {"events": [event, dict(event, op_type="rename", obj_type="dir")],
                    "more": True}),
        ("commit-details", {"added_files": ["a.txt"], "deleted_files": ["b"],
                            "modified_files": [], "added_dirs": ["d"], "deleted_dirs": [],
                            "renamed_files": ["c", "d", "odd"]}),
        ("starred", {"starred_item_list": [starred]}),
        ("starred-v2", {"starred_item_list": [starred, dict(starred, is_dir=True, path="/")]}),
        ("search", {"results": [{"repo_id": REPO_A, "name": "a.txt", "fullpath": "/docs/a.txt",
                                 "size": 12, "last_modified": 1700000000, "is_dir": False}],
                    "has_more": False, "total": 1}),
        ("avatar", {"url": "https://files.example.org/media/a.png", "is_default": False,
                    "mtime": 0}),
        ("thumbnail", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"),
        ("image", b"GIF89a\x01\0\x01\0"),
        ("lock-file", {}),
    ]
    seeds = {}
    for index, (name, body) in enumerate(replies):
        text = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        seeds["%02d-%s" % (index, name)] = bytes([index, 15]) + text
    seeds["15-dirents-no-headers"] = bytes([15, 0]) + json.dumps(dirents).encode()
    seeds["11-login-two-factor"] = bytes([11, 4]) + b"{}"
    seeds["00-list-repos-not-json"] = bytes([0, 0]) + b"<html>502</html>"
    seeds["00-list-repos-object"] = bytes([0, 0]) + b'{"repos": []}'
    return seeds


def client_ext_request_seeds():
    def requests(*texts):
        return b"".join(frame(t.encode("utf-8")) for t in texts)
    return {
        "list-repos": requests("list-repos\t0\tv1", "list-repos\t1700000000000"),
        "file-status": requests("get-file-status\t%s\t/docs/a.txt\tfalse" % REPO_A,
                                "get-file-status\tshort\t/a\ttrue"),
        "menu": requests("get-share-link\t/home/ann/Lib/a.txt",
                         "get-internal-link\t/home/ann/Lib/Sub/b",
                         "lock-file\t/home/ann/Lib/a.txt", "unlock-file\t/home/ann/Lib/a.txt",
                         "private-share-to-user\t/home/ann/Lib/docs",
                         "private-share-to-group\t/home/ann/Lib/docs",
                         "show-history\t/home/ann/Lib/a.txt", "show-locked-by\t/home/ann/Lib/a.txt",
                         "get-upload-link\t/home/ann/Lib/docs"),
        "climbing": requests("lock-file\t/home/ann/Lib/Sub/../../Lib/a.txt",
                             "lock-file\tC:\\Users\\ann\\Beta\\..\\Beta\\x",
                             "lock-file\t/home/ann/Lib/./Sub//c/"),
        "unknown": requests("format-disk\t/", "\t\t"),
        "embedded-nul": frame(b"list-repos\x000\tv1"),
        "length-zero": struct.pack("<I", 0),
        "length-huge": struct.pack("<I", 0xFFFFFFFF) + b"x",
        "truncated": frame(b"list-repos\t0")[:-3],
    }


def ext_reply_seeds():
    row = "%s\tlib\t/home/ann/Lib\tnormal\tfile-lock-supported\tprivate-share-supported" % REPO_A
    rows = "\n".join([row + "\tinternal-link-supported",
                      "%s\tsub\t/home/ann/Lib/Sub/\tsyncing\t\t" % REPO_B,
                      "x\t\t\tpaused\t\t", "%s\tbad\t/x\tbogus\t\t" % REPO_B, "short\trow"])
    drive = "internal-link-supported\n/home/ann/Drive\n/home/ann/Drive/lib\n/home/ann/Drive/b"
    seeds = {
        "list-repos": b"\x00" + frame(rows.encode()),
        "list-repos-drive": b"\x00" + frame(drive.encode()),
        "status-client": b"\x01" + frame(b"locked_by_me"),
        "status-drive": b"\x02" + frame(b"syncing"),
        "menu-empty": b"\x03" + struct.pack("<I", 0),
        "failure-mark": b"\x00" + struct.pack("<I", 0xFFFFFFFF),
        "too-long": b"\x01" + struct.pack("<I", 64 * 1024 + 1) + b"x",
        "short-body": b"\x00" + frame(rows.encode())[:20],
        "embedded-nul": b"\x01" + frame(b"synced\0junk"),
    }
    return seeds


def client_url_seeds():
    open_file = "tindervale://openfile?repo_id=0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11&path="
    return {name: text.encode("utf-8") for name, text in {
        "file": open_file + "docs/a.txt",
        "folder": open_file + "docs/",
        "root": open_file + "/",
        "encoded": open_file + "Gr%C3%BC%C3%9Fe%20%26%20mehr.txt",
        "email": "tindervale://openfile?email=a%40b.c&repo_id="
                 "0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11&path=a.txt",
        "capitals": "TINDERVALE://OpenFile?repo_id=0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11&path=a",
        "parent": open_file + "docs/../../../etc/passwd",
        "encoded-parent": open_file + "%2E%2E%2Fx",
        "backslash-parent": open_file + "..%5Cx",
        "nul": open_file + "a%00b",
        "braced-id": "tindervale://openfile?repo_id={0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e}&path=a",
        "wrong-host": "tindervale://deletefile?repo_id=x&path=a",
        "plain-path": "./a//b/./c/",
    }.items()}


def client_preconfiguration_seeds():
    return {
        "full": b"[preconfigure]\nPreconfigureDirectory=~/Tindervale\n"
                b"PreconfigureUsername=ann@example.org\nPreconfigureUserToken=abc\n"
                b"PreconfigureServerAddr=https://files.example.org\n"
                b"PreconfigureComputerName=%HOSTNAME%-pc\nHideConfigurationWizard=1\n"
                b"PreconfigureBlockSize=8\nPreconfigureServerAddrOnly=true\n",
        "comma": b"[preconfigure]\nPreconfigureDirectory=/srv/a,b\n"
                 b"PreconfigureUsername = \"ann, example\"\n",
        "other-group": b"[general]\nPreconfigureDirectory=/x\n[preconfigure]\n",
        "escapes": b"[preconfigure]\nPreconfigureDirectory=\"C:\\\\Users\\\\a\\tb\"\n"
                   b"PreconfigureUsername=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQString)\n"
                   b"PreconfigureServerAddr=@ByteArray(abc)\n",
        "crlf": b"\xef\xbb\xbf[preconfigure]\r\nPreconfigureUsername=ann\r\n",
        "percent": b"[preconfigure]\nPreconfigureComputerName=%HOME%%%%UNSET%\n",
    }


def write_seeds(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.unlink(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


JSON_TOKENS = ['{', '}', '[', ']', ',', ':', '"', 'true', 'false', 'null', '-1', '0',
               '1e9', '\\u0000', '\\ud800', '9223372036854775807', '-9223372036854775808',
               '18446744073709551616', '"' + REPO_A + '"', '"' + ID_A + '"']

DICT_WORDS = {
    "commit": ["commit_id", "root_id", "repo_id", "creator_name", "creator", "description",
               "ctime", "parent_id", "second_parent_id", "repo_name", "repo_desc", "repo_category",
               "device_name", "client_version", "encrypted", "enc_version", "magic", "key", "salt",
               "pwd_hash", "pwd_hash_algo", "pwd_hash_params", "no_local_history", "version",
               "new_merge", "conflict", "repaired"],
    "fs-v1-json": ["type", "version", "dirents", "id", "name", "mode", "mtime", "modifier", "size",
                   "block_ids", "33188", "16384", ".", ".."],
    "folder-perms": ["repo_id", "ts", "user_perms", "group_perms", "path", "permission", "/", "r", "rw"],
    "locked-files": ["repo_id", "ts", "locked_files", "path", "by_me"],
    "head-commits": [],
    "notif-message": ["type", "content", "repo-update", "file-lock-changed", "folder-perm-changed",
                      "jwt-expired", "repo_id", "commit_id", "path", "change_event", "locked",
                      "unlocked", "lock_user", "user", "group", "add", "modify", "del", "perm",
                      "me@example.org", "/", "..", "r", "rw"],
    "rpc-server": ["service", "request", "fuzz-service", "none", "length", "add", "echo", "fail",
                   "repo", "repos", "json", "wide"],
    "client-api-replies": ["id", "name", "desc", "mtime", "size", "encrypted", "enc_version",
                           "magic", "random_key", "salt", "permission", "type", "owner",
                           "owner_name", "repo_id", "repo_name", "token", "email", "version",
                           "features", "usage", "total", "link", "upload_link", "events",
                           "op_type", "obj_type", "path", "results", "fullpath", "is_dir",
                           "starred_item_list", "user_info", "group_info", "task_id",
                           "successful", "failed", "exists", "uploadedBytes", "smart_link",
                           "is_locked", "locked_by_me", "renamed_files", "has_more", "status",
                           "dir", "file", "srepo", "grepo", "repo", "rw", "r", ".."],
    "rpc-client": ["ret", "err_code", "err_msg", "id", "name", "version", "size", "encrypted",
                   "worktree", "last_sync_time", "enc_version", "is_shared", "group_id"],
}


def write_dict(target, words):
    folder = os.path.join(HERE, "dict")
    os.makedirs(folder, exist_ok=True)
    entries = JSON_TOKENS + ['"%s"' % w for w in words]
    with open(os.path.join(folder, target + ".dict"), "w") as f:
        for e in entries:
            f.write('"%s"\n' % e.replace("\\", "\\\\").replace('"', '\\"'))


def main():
    folder_perms, locked_files, head_commits = perm_seeds()
    fs_json = fs_json_seeds()
    write_seeds("commit", commit_seeds())
    write_seeds("fs-v0", fs_v0_seeds())
    write_seeds("fs-v1", {name: zlib.compress(text) for name, text in fs_json.items()})
    write_seeds("fs-v1-json", fs_json)
    write_seeds("index", index_seeds())
    write_seeds("pack-fs", pack_fs_seeds())
    write_seeds("folder-perms", folder_perms)
    write_seeds("locked-files", locked_files)
    write_seeds("head-commits", head_commits)
    write_seeds("notif-message", notif_seeds())
    write_seeds("rpc-server", rpc_server_seeds())
    write_seeds("rpc-client", rpc_client_seeds())
    write_seeds("client-api-replies", client_api_reply_seeds())
    write_seeds("client-ext-requests", client_ext_request_seeds())
    write_seeds("ext-replies", ext_reply_seeds())
    write_seeds("client-url-scheme", client_url_seeds())
    write_seeds("client-preconfiguration", client_preconfiguration_seeds())
    for target, words in DICT_WORDS.items():
        write_dict(target, words)


if __name__ == "__main__":
    main()
