"""Wire and storage formats of libraries: fs objects, commits, packed records.

Everything here is byte-exact, because object ids are hashes of these bytes:
a version-1 fs object's id is the SHA-1 of its JSON text before compression,
a commit's id the SHA-1 of a few chosen fields, a block's id the SHA-1 of its
stored bytes. The JSON texts follow the JSON library's dump rules that the
daemon uses: ", " and ": " separators, no other white space, keys sorted for
fs objects and in a fixed member order for commits, and only '"', '\\' and
control characters escaped (non-ASCII text and '/' stay as they are).

Functions raise ObjectError with a short reason for anything malformed.
"""

import hashlib
import json
import re
import struct
import zlib

EMPTY_ID = "0" * 40

S_IFMT = 0o170000
S_IFREG = 0o100000
S_IFDIR = 0o040000
MODE_FILE = 0o100644
MODE_DIR = 0o040000

TYPE_FILE = 1
TYPE_DIR = 3

_OBJ_ID_RE = re.compile(r"[0-9a-f]{40}\Z")
_UUID_RE = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\Z")


class ObjectError(ValueError):
    """A stored or received object that does not parse or does not verify."""


def is_object_id(text):
    return isinstance(text, str) and _OBJ_ID_RE.match(text) is not None


def is_uuid(text):
    return isinstance(text, str) and _UUID_RE.match(text) is not None


def sha1_hex(data):
    return hashlib.sha1(data).hexdigest()


def is_regular(mode):
    return (mode & S_IFMT) == S_IFREG


def is_dir(mode):
    return (mode & S_IFMT) == S_IFDIR


# ---------------------------------------------------------------- JSON text

_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f",
                  "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _dump_string(text):
    out = ['"']
    for ch in text:
        if ch in _SHORT_ESCAPES:
            out.append(_SHORT_ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04X" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def json_text(value, sort_keys=False):
    """The JSON library's default dump (optionally with sorted keys) as text.

    dict members keep their insertion order unless sort_keys is set; sorting
    is by UTF-8 bytes, which for str keys equals code-point order.
    """
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return _dump_string(value)
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(json_text(v, sort_keys) for v in value) + "]"
    if isinstance(value, dict):
        keys = sorted(value) if sort_keys else list(value)
        return "{" + ", ".join(_dump_string(k) + ": " + json_text(value[k], sort_keys)
                               for k in keys) + "}"
    raise TypeError("cannot dump %r" % (value,))


def compact_json(value):
    """Compact JSON (no spaces), as used for notification messages."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _load_json(data, what):
    try:
        text = data.decode("utf-8") if isinstance(data, (bytes, bytearray)) else data
        return json.loads(text)
    except (UnicodeDecodeError, ValueError) as err:
        raise ObjectError("%s is not JSON: %s" % (what, err))


# ------------------------------------------------------- fs objects, v1

def dirent_sort(entries):
    """Directory entries in descending byte-wise order of name."""
    return sorted(entries, key=lambda e: e["name"].encode("utf-8"), reverse=True)


def dir_v1_text(entries, version=1):
    """JSON text of a version-1 directory; entries: dicts with name, id, mode,
    mtime and, for regular files, modifier and size."""
    dirents = []
    for e in dirent_sort(entries):
        d = {"id": e["id"], "mode": e["mode"], "mtime": e["mtime"], "name": e["name"]}
        if is_regular(e["mode"]):
            d["modifier"] = e["modifier"]
            d["size"] = e["size"]
        dirents.append(d)
    return json_text({"dirents": dirents, "type": TYPE_DIR, "version": version}, sort_keys=True)


def file_v1_text(block_ids, size, version=1):
    return json_text({"block_ids": list(block_ids), "size": size, "type": TYPE_FILE,
                      "version": version}, sort_keys=True)


def v1_object(text):
    """(id, stored bytes) of a version-1 object given its JSON text."""
    raw = text.encode("utf-8")
    return sha1_hex(raw), zlib.compress(raw)


def parse_fs_v1(stored, obj_id=None, strict=True):
    """Parse a stored version-1 fs object; verify its id when obj_id is given.

    Returns {"type": 1, "block_ids", "size"} or {"type": 3, "entries"}.
    strict also demands the canonical text (the one this module writes).
    """
    try:
        raw = zlib.decompress(stored)
    except zlib.error as err:
        raise ObjectError("fs object does not decompress: %s" % err)
    if obj_id is not None and sha1_hex(raw) != obj_id:
        raise ObjectError("fs object %s has the SHA-1 %s of its text" % (obj_id, sha1_hex(raw)))
    obj = _load_json(raw, "fs object")
    if not isinstance(obj, dict):
        raise ObjectError("fs object is not a JSON object")
    version = obj.get("version")
    if not isinstance(version, int) or isinstance(version, bool) or version < 1:
        raise ObjectError("fs object version should be > 0")
    otype = obj.get("type")
    if otype == TYPE_FILE:
        block_ids = obj.get("block_ids")
        size = obj.get("size")
        if not isinstance(block_ids, list) or not all(is_object_id(b) for b in block_ids):
            raise ObjectError("file object has a bad block id list")
        if not isinstance(size, int) or isinstance(size, bool) or size < 0:
            raise ObjectError("file object has a bad size")
        result = {"type": TYPE_FILE, "block_ids": block_ids, "size": size, "version": version}
        canonical = file_v1_text(block_ids, size, version)
    elif otype == TYPE_DIR:
        dirents = obj.get("dirents")
        if not isinstance(dirents, list):
            raise ObjectError("dir object has no dirents")
        entries = []
        for d in dirents:
            if not isinstance(d, dict):
                raise ObjectError("dirent is not an object")
            if not is_object_id(d.get("id")):
                raise ObjectError("dirent id is invalid")
            name = d.get("name")
            if not isinstance(name, str) or name in ("", ".", "..") or "/" in name or "\0" in name:
                raise ObjectError("dirent name is invalid: %r" % (name,))
            mode, mtime = d.get("mode"), d.get("mtime")
            if not isinstance(mode, int) or not isinstance(mtime, int):
                raise ObjectError("dirent %r lacks mode or mtime" % name)
            e = {"name": name, "id": d["id"], "mode": mode, "mtime": mtime}
            if is_regular(mode):
                if not isinstance(d.get("modifier"), str):
                    raise ObjectError("dirent %r has no modifier" % name)
                if not isinstance(d.get("size"), int) or d["size"] < 0:
                    raise ObjectError("dirent %r has no size" % name)
                e["modifier"], e["size"] = d["modifier"], d["size"]
            elif not is_dir(mode):
                raise ObjectError("dirent %r has the mode %o, neither file nor folder" % (name, mode))
            entries.append(e)
        names = [e["name"].encode("utf-8") for e in entries]
        if len(set(names)) != len(names):
            raise ObjectError("dir object repeats a name")
        if names != sorted(names, reverse=True):
            raise ObjectError("dir entries are not in descending name order")
        if not entries:
            raise ObjectError("an empty folder is the empty id and never stored")
        result = {"type": TYPE_DIR, "entries": entries, "version": version}
        canonical = dir_v1_text(entries, version)
    else:
        raise ObjectError("fs object has the type %r" % (otype,))
    if strict and canonical.encode("utf-8") != raw:
        raise ObjectError("fs object text is not in the canonical form:\n got  %r\n want %r"
                          % (raw, canonical.encode("utf-8")))
    return result


# ------------------------------------------------------- fs objects, v0

def dir_v0(entries):
    """(id, stored bytes) of a version-0 directory; entries: name, id, mode."""
    body = [struct.pack(">I", TYPE_DIR)]
    h = hashlib.sha1()
    for e in dirent_sort(entries):
        name = e["name"].encode("utf-8")
        body.append(struct.pack(">I", e["mode"]) + e["id"].encode("ascii")
                    + struct.pack(">I", len(name)) + name)
        # The id hashes the mode little-endian although it is stored big-endian.
        h.update(e["id"].encode("ascii") + name + struct.pack("<I", e["mode"]))
    return h.hexdigest(), b"".join(body)


def file_v0(block_ids, size):
    raw_ids = b"".join(bytes.fromhex(b) for b in block_ids)
    return sha1_hex(raw_ids), struct.pack(">IIQ", TYPE_FILE, 0, size) + raw_ids


def parse_fs_v0(stored, obj_id=None):
    if len(stored) < 4:
        raise ObjectError("version-0 object shorter than 4 bytes")
    (otype,) = struct.unpack_from(">I", stored, 0)
    if otype == TYPE_FILE:
        if len(stored) < 16 or (len(stored) - 16) % 20:
            raise ObjectError("corrupt version-0 file object")
        (size,) = struct.unpack_from(">Q", stored, 8)
        raw = stored[16:]
        if obj_id is not None and sha1_hex(raw) != obj_id:
            raise ObjectError("version-0 file id mismatch")
        ids = [raw[i:i + 20].hex() for i in range(0, len(raw), 20)]
        return {"type": TYPE_FILE, "block_ids": ids, "size": size, "version": 0}
    if otype == TYPE_DIR:
        pos, entries = 4, []
        h = hashlib.sha1()
        while len(stored) - pos > 48:
            mode, = struct.unpack_from(">I", stored, pos)
            eid = stored[pos + 4:pos + 44].decode("ascii", "replace")
            n, = struct.unpack_from(">I", stored, pos + 44)
            if len(stored) - pos - 48 < n:
                raise ObjectError("bad version-0 dir entry length")
            name = stored[pos + 48:pos + 48 + n]
            if not is_object_id(eid):
                raise ObjectError("version-0 dirent id is invalid")
            h.update(eid.encode("ascii") + name + struct.pack("<I", mode))
            entries.append({"name": name.decode("utf-8", "replace"), "id": eid, "mode": mode,
                            "mtime": 0, "modifier": "", "size": 0})
            pos += 48 + n
        if pos != len(stored):
            raise ObjectError("trailing bytes in a version-0 dir object")
        if obj_id is not None and h.hexdigest() != obj_id:
            raise ObjectError("version-0 dir id mismatch")
        return {"type": TYPE_DIR, "entries": entries, "version": 0}
    raise ObjectError("version-0 object has the type %d" % otype)


def parse_fs(stored, version, obj_id=None, strict=True):
    """Parse a stored fs object of a library of the given storage version."""
    if version >= 1:
        return parse_fs_v1(stored, obj_id, strict)
    return parse_fs_v0(stored, obj_id)


def make_dir(entries, version):
    """(id, stored bytes or None) of a directory; an empty one is the empty id."""
    if not entries:
        return EMPTY_ID, None
    if version >= 1:
        return v1_object(dir_v1_text(entries))
    return dir_v0(entries)


def make_file(block_ids, size, version):
    """(id, stored bytes or None) of a file object; an empty file is the empty id."""
    if size == 0 and not block_ids:
        return EMPTY_ID, None
    if version >= 1:
        return v1_object(file_v1_text(block_ids, size))
    return file_v0(block_ids, size)


# --------------------------------------------------------------- commits

def commit_id(root_id, creator_id, creator_name, description, ctime):
    """Root id and creator id with their NULs, the creator name with its NUL
    when there is one, the description with its NUL, ctime as 8 bytes BE."""
    h = hashlib.sha1()
    h.update(root_id.encode("ascii") + b"\0")
    h.update(creator_id.encode("ascii") + b"\0")
    if creator_name is not None:
        h.update(creator_name.encode("utf-8") + b"\0")
    h.update(description.encode("utf-8") + b"\0")
    h.update(struct.pack(">q", ctime))
    return h.hexdigest()


def commit_text(c):
    """The stored text of a commit given as a dict of its JSON members."""
    m = {"commit_id": c["commit_id"], "root_id": c["root_id"], "repo_id": c["repo_id"]}
    if c.get("creator_name") is not None:
        m["creator_name"] = c["creator_name"]
    m["creator"] = c["creator"]
    m["description"] = c["description"]
    m["ctime"] = c["ctime"]
    m["parent_id"] = c.get("parent_id")
    m["second_parent_id"] = c.get("second_parent_id")
    for key in ("repo_name", "repo_desc"):
        if c.get(key) is not None:
            m[key] = c[key]
    m["repo_category"] = c.get("repo_category")
    for key in ("device_name", "client_version"):
        if c.get(key) is not None:
            m[key] = c[key]
    if c.get("encrypted") == "true":
        m["encrypted"] = "true"
        enc = c.get("enc_version", 0)
        m["enc_version"] = enc
        if enc > 0 and c.get("pwd_hash") is None and c.get("magic") is not None:
            m["magic"] = c["magic"]
        if enc > 1 and c.get("key") is not None:
            m["key"] = c["key"]
        if enc > 2 and c.get("salt") is not None:
            m["salt"] = c["salt"]
        if c.get("pwd_hash") is not None:
            for key in ("pwd_hash", "pwd_hash_algo", "pwd_hash_params"):
                if c.get(key) is not None:
                    m[key] = c[key]
    if c.get("no_local_history"):
        m["no_local_history"] = 1
    if c.get("version"):
        m["version"] = c["version"]
    for key in ("conflict", "new_merge", "repaired"):
        if c.get(key):
            m[key] = 1
    return json_text(m)


def new_commit(repo_id, root_id, creator_name, description, ctime, parent_id=None,
               second_parent_id=None, repo_name="", repo_desc="", version=1,
               creator_id=EMPTY_ID, encryption=None):
    """A commit dict with its id computed; encryption: the commit's encryption
    members (enc_version, magic, key, salt, pwd_hash...) or None."""
    c = {"commit_id": commit_id(root_id, creator_id, creator_name, description, ctime),
         "root_id": root_id, "repo_id": repo_id, "creator_name": creator_name,
         "creator": creator_id, "description": description, "ctime": ctime,
         "parent_id": parent_id, "second_parent_id": second_parent_id,
         "repo_name": repo_name, "repo_desc": repo_desc, "repo_category": None,
         "version": version}
    if encryption:
        c["encrypted"] = "true"
        c.update(encryption)
    return c


_ENC_LENGTHS = {1: (32, None, None), 2: (64, 96, None), 3: (64, 96, 64), 4: (64, 96, 64)}


def parse_commit(data, expected_id=None, repo_id=None, strict=True):
    """Parse and verify a commit's text; returns the dict of its members."""
    c = _load_json(data, "commit")
    if not isinstance(c, dict):
        raise ObjectError("commit is not a JSON object")
    for key in ("commit_id", "root_id", "creator"):
        if not isinstance(c.get(key), str):
            raise ObjectError("commit lacks %r" % key)
    if not is_uuid(c.get("repo_id")):
        raise ObjectError("commit repo_id is not a library id")
    if repo_id is not None and c["repo_id"] != repo_id:
        raise ObjectError("commit belongs to library %s" % c["repo_id"])
    if not is_object_id(c["root_id"]):
        raise ObjectError("commit root_id is invalid")
    if len(c["creator"]) != 40:
        raise ObjectError("commit creator is not 40 characters long")
    for key in ("parent_id", "second_parent_id"):
        if c.get(key) is not None and not is_object_id(c[key]):
            raise ObjectError("commit %s is invalid" % key)
    if not isinstance(c.get("description", ""), str) or not isinstance(c.get("ctime", 0), int):
        raise ObjectError("commit description or ctime has a wrong type")
    if c.get("encrypted") == "true":
        enc = c.get("enc_version")
        if enc not in _ENC_LENGTHS:
            raise ObjectError("unknown encryption version %r" % (enc,))
        v = c.get("magic", c.get("pwd_hash"))
        magic_len, key_len, salt_len = _ENC_LENGTHS[enc]
        if not isinstance(v, str) or len(v) != magic_len:
            raise ObjectError("commit magic or pwd_hash has a wrong length")
        if key_len and (not isinstance(c.get("key"), str) or len(c["key"]) != key_len):
            raise ObjectError("commit key has a wrong length")
        if salt_len and (not isinstance(c.get("salt"), str) or len(c["salt"]) != salt_len):
            raise ObjectError("commit salt has a wrong length")
    cid = commit_id(c["root_id"], c["creator"], c.get("creator_name"),
                    c.get("description", ""), c.get("ctime", 0))
    if c["commit_id"] != cid:
        raise ObjectError("commit_id %s is not the id %s of its fields" % (c["commit_id"], cid))
    if expected_id is not None and cid != expected_id:
        raise ObjectError("commit %s sent as %s" % (cid, expected_id))
    if strict:
        raw = data if isinstance(data, (bytes, bytearray)) else data.encode("utf-8")
        canonical = commit_text(c).encode("utf-8")
        if canonical != bytes(raw):
            raise ObjectError("commit text is not in the canonical form:\n got  %r\n want %r"
                              % (bytes(raw), canonical))
    return c


# ------------------------------------------------------- packed records

def pack_records(records):
    """Records of (id, stored bytes): 40 id characters, 4-byte BE length, bytes."""
    return b"".join(oid.encode("ascii") + struct.pack(">I", len(data)) + data
                    for oid, data in records)


def unpack_records(body):
    out, pos = [], 0
    while pos < len(body):
        if len(body) - pos < 44:
            raise ObjectError("incomplete record head at offset %d" % pos)
        oid = body[pos:pos + 40].decode("ascii", "replace")
        (n,) = struct.unpack_from(">I", body, pos + 40)
        if len(body) - pos - 44 < n:
            raise ObjectError("incomplete record body at offset %d" % pos)
        if not is_object_id(oid):
            raise ObjectError("record id %r is invalid" % oid)
        out.append((oid, bytes(body[pos + 44:pos + 44 + n])))
        pos += 44 + n
    return out
