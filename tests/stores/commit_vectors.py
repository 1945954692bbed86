#!/usr/bin/python3
"""Prints the expected ids and JSON texts of commits, computed independently
of the daemon with hashlib and json.

A commit id is the SHA-1 of: root_id and its NUL, creator_id and its NUL, the
creator name and its NUL (only when there is one), the description and its
NUL, ctime as 8 bytes big-endian. The JSON text lists the members in a fixed
order with ", " and ": " as separators and non-ASCII text unescaped.

Usage: commit_vectors.py            print the C++ fixture (commit_vectors.inc)
       commit_vectors.py --check F  exit 1 when F differs from what would be printed
"""
import hashlib
import json
import struct
import sys

REPO_ID = "7c1e4a52-93d0-4b6f-a8e2-5d0c9b3f1a74"
ROOT_ID = "3f786850e387550fdab836ed7e6dc881de23001b"
CREATOR_ID = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"
PARENT_ID = "89e6c98d92887913cadf06b2adb97f26cde4849b"
SECOND_PARENT_ID = "2e65efe2a145dda7ee51d1741299f848e5bf752e"

FIELDS = ["name", "repo_id", "root_id", "creator_name", "creator_id", "desc", "ctime",
          "parent_id", "second_parent_id", "repo_name", "repo_desc", "repo_category",
          "device_name", "client_version", "encrypted", "enc_version", "magic", "random_key",
          "salt", "pwd_hash", "pwd_hash_algo", "pwd_hash_params", "no_local_history",
          "version", "conflict", "new_merge", "repaired"]


def commit(**kw):
    c = dict.fromkeys(FIELDS)
    c.update(encrypted=0, enc_version=0, no_local_history=0, version=0, conflict=0,
             new_merge=0, repaired=0)
    c.update(kw)
    return c


def commit_id(c):
    data = c["root_id"].encode() + b"\0" + c["creator_id"].encode() + b"\0"
    if c["creator_name"] is not None:
        data += c["creator_name"].encode() + b"\0"
    data += c["desc"].encode() + b"\0"
    data += struct.pack(">q", c["ctime"])
    return hashlib.sha1(data).hexdigest()


def to_json(c, cid):
    members = []

    def put(key, value):
        if value is not None:
            members.append((key, value))

    put("commit_id", cid)
    put("root_id", c["root_id"])
    put("repo_id", c["repo_id"])
    put("creator_name", c["creator_name"])
    put("creator", c["creator_id"])
    put("description", c["desc"])
    put("ctime", c["ctime"])
    members.append(("parent_id", c["parent_id"]))
    members.append(("second_parent_id", c["second_parent_id"]))
    put("repo_name", c["repo_name"])
    put("repo_desc", c["repo_desc"])
    members.append(("repo_category", c["repo_category"]))
    put("device_name", c["device_name"])
    put("client_version", c["client_version"])
    if c["encrypted"]:
        v = c["enc_version"]
        put("encrypted", "true")
        put("enc_version", v)
        if v > 0 and c["pwd_hash"] is None:
            put("magic", c["magic"])
        if v > 1:
            put("key", c["random_key"])
        if v > 2:
            put("salt", c["salt"])
        if c["pwd_hash"] is not None:
            put("pwd_hash", c["pwd_hash"])
            put("pwd_hash_algo", c["pwd_hash_algo"])
            put("pwd_hash_params", c["pwd_hash_params"])
    if c["no_local_history"]:
        put("no_local_history", 1)
    if c["version"] != 0:
        put("version", c["version"])
    for flag in ("conflict", "new_merge", "repaired"):
        if c[flag]:
            put(flag, 1)
    return json.dumps(dict(members), ensure_ascii=False)


VECTORS = [
    commit(name="plain", repo_id=REPO_ID, root_id=ROOT_ID, creator_name="alice@example.com",
           creator_id=CREATOR_ID, desc="Added \"notes.txt\" and 2 more files.\nR\u00e9sum\u00e9 \u2713",
           ctime=1700000000, parent_id=PARENT_ID, repo_name="Documents", repo_desc="",
           device_name="laptop", client_version="9.0.21", version=1),
    # One description byte changed: '2' became '3'.
    commit(name="plain, one description byte changed", repo_id=REPO_ID, root_id=ROOT_ID,
           creator_name="alice@example.com", creator_id=CREATOR_ID,
           desc="Added \"notes.txt\" and 3 more files.\nR\u00e9sum\u00e9 \u2713",
           ctime=1700000000, parent_id=PARENT_ID, repo_name="Documents", repo_desc="",
           device_name="laptop", client_version="9.0.21", version=1),
    # Only the library name differs from "plain": not part of the id.
    commit(name="plain, other library name", repo_id=REPO_ID, root_id=ROOT_ID,
           creator_name="alice@example.com", creator_id=CREATOR_ID,
           desc="Added \"notes.txt\" and 2 more files.\nR\u00e9sum\u00e9 \u2713",
           ctime=1700000000, parent_id=PARENT_ID, repo_name="Elsewhere", repo_desc="",
           device_name="laptop", client_version="9.0.21", version=1),
    commit(name="merge without creator name", repo_id=REPO_ID, root_id=ROOT_ID,
           creator_id=CREATOR_ID, desc="Auto merge by system", ctime=1700000123,
           parent_id=PARENT_ID, second_parent_id=SECOND_PARENT_ID, repo_name="Documents",
           repo_desc="Team files", repo_category="work", no_local_history=1, version=1,
           conflict=1, new_merge=1, repaired=1),
    commit(name="encrypted v2 with magic", repo_id=REPO_ID, root_id=ROOT_ID,
           creator_name="bob@example.com", creator_id=CREATOR_ID, desc="Modified \"plan.odt\"",
           ctime=1700000456, parent_id=PARENT_ID, repo_name="Private", repo_desc="",
           encrypted=1, enc_version=2, magic="ab" * 32, random_key="cd" * 48, version=1),
    commit(name="encrypted v4 with password hash", repo_id=REPO_ID, root_id=ROOT_ID,
           creator_name="bob@example.com", creator_id=CREATOR_ID, desc="Deleted \"old.txt\"",
           ctime=1700000789, repo_name="Private", repo_desc="", encrypted=1, enc_version=4,
           random_key="ef" * 48, salt="01" * 32, pwd_hash="9a" * 32, pwd_hash_algo="argon2id",
           pwd_hash_params="2,102400,8", version=1),
]


def c_str(value):
    if value is None:
        return "nullptr"
    out = '"'
    for b in value.encode():
        c = chr(b)
        if c in '"\\' or b < 0x20 or b > 0x7e:
            out += "\\%03o" % b
        else:
            out += c
    return out + '"'


def c_value(value):
    if isinstance(value, int):
        return "%dLL" % value if abs(value) > 2**31 else str(value)
    return c_str(value)


def fixture():
    lines = ["// Generated by tests/stores/commit_vectors.py: do not edit, run the script again.",
             "", "static const CommitVector kCommitVectors[] = {"]
    for c in VECTORS:
        cid = commit_id(c)
        lines.append("    {")
        for f in FIELDS:
            lines.append("        %s," % c_value(c[f]))
        lines.append("        %s," % c_str(cid))
        lines.append("        %s," % c_str(to_json(c, cid)))
        lines.append("    },")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    text = fixture()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() != text:
                print("commit_vectors: %s differs from the script's output" % sys.argv[2])
                return 1
        print("commit_vectors: fixture matches")
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
