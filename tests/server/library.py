"""In-memory server state: users, libraries and their content.

A library (Repo) holds what a real server holds for it: commits, fs objects
and blocks keyed by id (the stored bytes exactly as written or received), the
head commit, sync tokens, folder permissions, locked files and policy
settings. Trees are built and read through Node values:

    dir node:  {"kind": "dir", "mtime": int, "children": {name: node}}
    file node: {"kind": "file", "id", "size", "mtime", "mode", "modifier"}

A file node's id names a file object already in the library's fs store, so
editing a tree only writes the objects that changed. Everything here is
synchronous and runs on the server's one event loop.
"""

import hashlib
import secrets
import time
import uuid

import objects as ob
from objects import EMPTY_ID, ObjectError

DEFAULT_BLOCK_SIZE = 1 << 20


class TreeError(ValueError):
    """A tree change that cannot be applied (bad path, missing entry...)."""


def split_path(path):
    """Components of a library path; refuses '', '.', '..' and a leading '/'."""
    if not isinstance(path, str) or path == "" or path.startswith("/"):
        raise TreeError("bad library path %r" % (path,))
    parts = path.split("/")
    if any(p in ("", ".", "..") for p in parts):
        raise TreeError("bad library path %r" % (path,))
    return parts


class User:
    """An account. Only e-mail and API token matter to the sync side; the
    rest is what the web API reports and checks at sign-in."""

    def __init__(self, email, api_token):
        self.email = email
        self.api_token = api_token
        self.password = "secret"
        self.login = None          # another name the account may sign in with
        self.name = email.split("@")[0]
        self.contact_email = ""
        self.quota = -2            # bytes; -2: unlimited, as the web API reports it
        self.otp = None            # one-time password of two-factor sign-in; None: off
        self.trust_tokens = set()  # two-factor device tokens handed out at sign-in
        self.wiped = False         # requests with the token answer 401 and "X-Lumivar-Wiped"
        self.wipe_reports = []     # times the client reported a finished wipe
        self.default_repo = None
        self.starred = []          # [{"repo_id", "path"}]
        self.avatar = None         # picture bytes; None: a generated default
        self.avatar_mtime = 0
        self.logins = []           # form fields of each sign-in, password left out
        self.login_tokens = {}     # one-time web login token -> used (bool)
        self.unlocked = set()      # encrypted libraries given their password over the web


class Repo:
    def __init__(self, repo_id, name, owner, version=1, desc="", encryption=None,
                 block_size=DEFAULT_BLOCK_SIZE):
        self.id = repo_id
        self.name = name
        self.desc = desc
        self.owner = owner
        self.version = version
        self.encryption = encryption  # commit members of an encrypted library, or None
        self.block_size = block_size
        self.cipher = None  # encrypts the blocks that the server itself writes (seeding)
        self.commits = {}   # id -> stored text (bytes)
        self.fs = {}        # id -> stored fs object (bytes)
        self.blocks = {}    # id -> bytes
        self.head = None
        self.tokens = {}    # sync token -> {"email", "permission"}
        self.jwt_tokens = {}  # notification token -> expiry (seconds)
        # Policy and faults of the library as a whole.
        self.deleted = False
        self.corrupted = False
        self.damaged = False
        self.quota = None       # bytes the head tree may hold; None: unlimited
        self.max_files = None   # files the head tree may hold; None: unlimited
        self.blocked_patterns = []  # fnmatch patterns of names whose upload gets 446
        self.unsyncable_path = None  # permission-check answers "unsyncable share permission"
        self.user_perms = []    # [{"path", "permission"}]
        self.group_perms = []
        self.perms_ts = 0
        self.locked_files = {}  # path -> e-mail of the lock owner
        self.locks_ts = 0
        self.permission_checks = []  # query dicts of permission-check requests
        self.lock_times = {}    # path -> when it was locked (seconds)
        self.password = None    # of an encrypted library, when the server knows it
        self.origin = None      # (library id, folder path) of a sub-folder library
        self.web_events = {}    # commit id -> activity events of a change made over the web

    # ------------------------------------------------------------ objects

    def store_fs(self, oid, data):
        if oid != EMPTY_ID and data is not None:
            self.fs[oid] = data

    def load_fs(self, oid, strict=False):
        if oid not in self.fs:
            raise ObjectError("fs object %s is missing" % oid)
        return ob.parse_fs(self.fs[oid], self.version, None, strict)

    def store_commit(self, c):
        self.commits[c["commit_id"]] = ob.commit_text(c).encode("utf-8")

    def load_commit(self, cid):
        if cid not in self.commits:
            raise ObjectError("commit %s is missing" % cid)
        return ob.parse_commit(self.commits[cid], strict=False)

    def head_commit(self):
        return self.load_commit(self.head) if self.head else None

    # ------------------------------------------------------------ trees

    def chunk(self, data):
        """Store data as blocks of the library's block size; the block ids."""
        ids = []
        for pos in range(0, len(data), self.block_size):
            piece = bytes(data[pos:pos + self.block_size])
            if self.cipher is not None:
                piece = self.cipher.encrypt(piece)
            bid = ob.sha1_hex(piece)
            self.blocks[bid] = piece
            ids.append(bid)
        return ids

    def file_node(self, data, mtime, modifier, mode=ob.MODE_FILE):
        block_ids = self.chunk(data)
        oid, stored = ob.make_file(block_ids, len(data), self.version)
        self.store_fs(oid, stored)
        return {"kind": "file", "id": oid, "size": len(data), "mtime": mtime,
                "mode": mode, "modifier": modifier}

    def write_tree(self, node):
        """Write the dir objects of a tree; the root id."""
        entries = []
        for name, child in node["children"].items():
            if child["kind"] == "dir":
                entries.append({"name": name, "id": self.write_tree(child),
                                "mode": ob.MODE_DIR, "mtime": child["mtime"]})
            else:
                entries.append({"name": name, "id": child["id"], "mode": child["mode"],
                                "mtime": child["mtime"], "modifier": child["modifier"],
                                "size": child["size"]})
        oid, stored = ob.make_dir(entries, self.version)
        self.store_fs(oid, stored)
        return oid

    def load_tree(self, root_id, mtime=0):
        node = {"kind": "dir", "mtime": mtime, "children": {}}
        if root_id == EMPTY_ID:
            return node
        obj = self.load_fs(root_id)
        if obj["type"] != ob.TYPE_DIR:
            raise ObjectError("%s is not a folder" % root_id)
        for e in obj["entries"]:
            if ob.is_dir(e["mode"]):
                node["children"][e["name"]] = self.load_tree(e["id"], e["mtime"])
            else:
                size = e["size"]
                if self.version < 1:
                    size = self.load_fs(e["id"])["size"] if e["id"] != EMPTY_ID else 0
                node["children"][e["name"]] = {
                    "kind": "file", "id": e["id"], "size": size, "mtime": e["mtime"],
                    "mode": e["mode"], "modifier": e.get("modifier", "")}
        return node

    def file_content(self, file_id, cipher=None):
        """A file's content; blocks are decrypted when a cipher is given."""
        if file_id == EMPTY_ID:
            return b""
        obj = self.load_fs(file_id)
        blocks = (self.blocks[b] for b in obj["block_ids"])
        return b"".join(cipher.decrypt(x) if cipher else x for x in blocks)

    def walk(self, node, prefix=""):
        """(path, node) of every entry below a dir node, parents first."""
        for name in sorted(node["children"]):
            child = node["children"][name]
            path = prefix + name
            yield path, child
            if child["kind"] == "dir":
                yield from self.walk(child, path + "/")

    def head_tree(self):
        if not self.head:
            return {"kind": "dir", "mtime": 0, "children": {}}
        return self.load_tree(self.load_commit(self.head)["root_id"])

    def missing_in_tree(self, root_id):
        """Ids of fs objects and blocks that a tree needs but the library lacks."""
        missing, stack = [], [root_id]
        while stack:
            oid = stack.pop()
            if oid == EMPTY_ID:
                continue
            if oid not in self.fs:
                missing.append(oid)
                continue
            obj = self.load_fs(oid)
            if obj["type"] == ob.TYPE_DIR:
                stack.extend(e["id"] for e in obj["entries"])
            else:
                missing.extend(b for b in obj["block_ids"] if b not in self.blocks)
        return missing

    def fs_ids(self, root_id):
        """Ids of every fs object of a tree, root first, each once."""
        seen, order, stack = set(), [], [root_id]
        while stack:
            oid = stack.pop()
            if oid == EMPTY_ID or oid in seen:
                continue
            seen.add(oid)
            order.append(oid)
            obj = self.load_fs(oid)
            if obj["type"] == ob.TYPE_DIR:
                stack.extend(reversed([e["id"] for e in obj["entries"]]))
        return order

    def flat_files(self, root_id):
        """path -> (file id, mode, size) of every regular file of a tree."""
        tree = self.load_tree(root_id)
        return {p: (n["id"], n["mode"], n["size"]) for p, n in self.walk(tree) if n["kind"] == "file"}

    def tree_size(self, root_id):
        return sum(s for _, _, s in self.flat_files(root_id).values())

    def is_ancestor(self, ancestor, cid):
        """True when ancestor is cid or one of its ancestors."""
        seen, stack = set(), [cid]
        while stack:
            c = stack.pop()
            if c == ancestor:
                return True
            if c in seen or c not in self.commits:
                continue
            seen.add(c)
            commit = self.load_commit(c)
            stack.extend(p for p in (commit.get("parent_id"), commit.get("second_parent_id")) if p)
        return False

    # ------------------------------------------------------------ commits

    def commit_tree(self, root_id, creator_name, description, ctime=None):
        """Make a commit of root_id on top of the head and move the head to it."""
        ctime = int(time.time()) if ctime is None else ctime
        c = ob.new_commit(self.id, root_id, creator_name, description, ctime,
                          parent_id=self.head, repo_name=self.name, repo_desc=self.desc,
                          version=self.version, encryption=self.encryption)
        self.store_commit(c)
        self.head = c["commit_id"]
        return c

    def apply_ops(self, ops, modifier, now):
        """Apply tree changes to the head tree; returns the new root id."""
        tree = self.head_tree()

        def parent_of(parts, create):
            node = tree
            for p in parts[:-1]:
                child = node["children"].get(p)
                if child is None:
                    if not create:
                        raise TreeError("no folder %s" % p)
                    child = node["children"][p] = {"kind": "dir", "mtime": now, "children": {}}
                if child["kind"] != "dir":
                    raise TreeError("%s is a file" % p)
                node = child
            return node

        for op in ops:
            kind = op.get("op")
            if kind == "put":
                parts = split_path(op["path"])
                parent = parent_of(parts, True)
                old = parent["children"].get(parts[-1])
                if old is not None and old["kind"] == "dir":
                    raise TreeError("%s is a folder" % op["path"])
                parent["children"][parts[-1]] = self.file_node(
                    op["data"], op.get("mtime", now), op.get("modifier", modifier),
                    op.get("mode", ob.MODE_FILE))
            elif kind == "mkdir":
                parts = split_path(op["path"])
                parent = parent_of(parts, True)
                if parts[-1] not in parent["children"]:
                    parent["children"][parts[-1]] = {"kind": "dir", "mtime": op.get("mtime", now),
                                                     "children": {}}
            elif kind == "delete":
                parts = split_path(op["path"])
                parent = parent_of(parts, False)
                if parent["children"].pop(parts[-1], None) is None:
                    raise TreeError("no entry %s" % op["path"])
            elif kind == "graft":
                # A whole node (file or folder tree) whose objects the library holds.
                parts = split_path(op["path"])
                parent = parent_of(parts, False)
                if parts[-1] in parent["children"]:
                    raise TreeError("%s exists" % op["path"])
                parent["children"][parts[-1]] = op["node"]
            elif kind == "rename":
                src, dst = split_path(op["from"]), split_path(op["to"])
                sparent = parent_of(src, False)
                node = sparent["children"].pop(src[-1], None)
                if node is None:
                    raise TreeError("no entry %s" % op["from"])
                dparent = parent_of(dst, True)
                if dst[-1] in dparent["children"]:
                    raise TreeError("%s exists" % op["to"])
                dparent["children"][dst[-1]] = node
            else:
                raise TreeError("unknown op %r" % (kind,))
        return self.write_tree(tree)

    def folder_perm_for(self, path):
        """Permission of the deepest folder entry covering path ("/"-rooted),
        user entries before group entries; None when none covers it."""
        for perms in (self.user_perms, self.group_perms):
            best = None
            for p in perms:
                fp = p["path"].rstrip("/") or "/"
                if not fp.startswith("/"):
                    fp = "/" + fp
                if fp == "/" or path == fp or path.startswith(fp + "/"):
                    if best is None or len(fp) > len(best[0]):
                        best = (fp, p["permission"])
            if best:
                return best[1]
        return None


class State:
    """Everything the server knows; one instance per server process."""

    def __init__(self):
        self.users = {}       # email -> User
        self.repos = {}       # id -> Repo
        self.protocol_version = 2   # None: protocol-version answers 404
        self.notification = True    # notification server runs (ping, websocket)
        self.auto_notify = True     # push messages on head, lock and permission changes
        self.strict = True          # demand canonical texts of received objects
        # Web API.
        self.server_info = {"version": "11.0.5", "encrypted_library_version": 2,
                            "features": ["lumivar-pro", "office-preview", "file-search"]}
        self.media = {}             # path below "media/" -> picture bytes
        self.groups = {}            # id -> {"id", "name", "creator", "members"}
        self.shares = []            # {"repo_id", "path", "share_type", "to", "permission", "by"}
        self.share_links = []       # {"token", "repo_id", "path", "password", "expire_date", ...}
        self.upload_links = []
        self.smart_links = []
        self.file_tokens = {}       # one-time transfer token -> what it may read or write
        self.partial_uploads = {}   # (library id, folder, name) -> bytes received so far
        self.tasks = {}             # copy or move task id -> its state
        self.task_polls = 1         # progress questions answered "running" before a task ends
        self.resumable_upload = True
        self.max_upload_size = None
        self.share_link_password_min_length = 8
        self.activities_page_size = None    # a number: the activity list's own page length
        self.sso = {"script": [], "email": None, "web_user": None,
                    "cookie_value": None, "cookie_quoted": True, "idp_host": None,
                    "link_base": None}
        self.sso_links = {}         # link token -> {"status", "email", "script", "polls", "params"}

    def add_user(self, email, api_token=None):
        user = self.users.get(email)
        if user is None:
            user = self.users[email] = User(email, api_token or secrets.token_hex(20))
        elif api_token:
            user.api_token = api_token
        return user

    def user_by_api_token(self, token):
        for u in self.users.values():
            if u.api_token == token:
                return u
        return None

    def add_repo(self, owner, name, repo_id=None, version=1, desc="", encryption=None,
                 block_size=DEFAULT_BLOCK_SIZE):
        self.add_user(owner)
        repo_id = repo_id or str(uuid.uuid4())
        if not ob.is_uuid(repo_id) or repo_id in self.repos:
            raise TreeError("bad or taken library id %r" % (repo_id,))
        repo = self.repos[repo_id] = Repo(repo_id, name, owner, version, desc, encryption,
                                          block_size)
        return repo

    @staticmethod
    def new_token(repo, email, permission="rw"):
        token = hashlib.sha1(secrets.token_bytes(20)).hexdigest()
        repo.tokens[token] = {"email": email, "permission": permission}
        return token
