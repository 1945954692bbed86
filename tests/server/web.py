"""Shared machinery of the web API: routes, the call context, token checks,
who may see and change a library, and reading trees with object ids.

A route is (method, pattern, handler name, auth). The pattern is matched
against the whole request path after any prefix of whole path segments, so a
client whose server address carries a path ("http://host/sub/") is served at
"/sub/api2/..." as well as at "/api2/...". auth is NONE (no token looked at),
OPTIONAL (a good token names the user, a bad one is ignored) or REQUIRED
(401 without a good token; 401 with "X-Lumivar-Wiped" for a wiped account).

Handlers get a Call and return a response or raise WebError, which becomes
{"error_msg": text} (or {"detail": text} for 401) with its status.
"""

import json
import re
import time
import urllib.parse

from aiohttp import web

import objects as ob
from library import TreeError
from objects import EMPTY_ID

NONE, OPTIONAL, REQUIRED = 0, 1, 2


class WebError(Exception):
    def __init__(self, status, text, headers=None, key="error_msg"):
        super().__init__(text)
        self.status, self.text, self.headers, self.key = status, text, headers or {}, key

    def response(self):
        resp = json_body({self.key: self.text}, self.status)
        for name, value in self.headers.items():
            resp.headers[name] = value
        return resp


def json_body(value, status=200, headers=None):
    resp = web.Response(status=status, body=json.dumps(value, ensure_ascii=False).encode("utf-8"),
                        content_type="application/json")
    for name, value in (headers or {}).items():
        resp.headers[name] = value
    return resp


def iso_time(seconds):
    """ISO 8601 with the UTC offset, as the web API writes times."""
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(seconds))


def parse_form(body):
    """First value of each field of a form body; blank values kept."""
    try:
        pairs = urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True,
                                       strict_parsing=False)
    except UnicodeDecodeError:
        return {}
    out = {}
    for name, value in pairs:
        out.setdefault(name, value)
    return out


def lib_parts(text):
    """Components of a library path as clients send it ("/", "/a/b/", "a/b")."""
    parts = [p for p in (text or "").split("/") if p]
    if any(p in (".", "..") or "\0" in p for p in parts):
        raise WebError(400, "Invalid path.")
    return parts


def slash(parts):
    """A library path as the web API shows it: "/" or "/a/b"."""
    return "/" + "/".join(parts)


class Call:
    """One web request as its handler sees it."""

    def __init__(self, request, body, args, user, prefix):
        self.request = request
        self.body = body
        self.args = args
        self.user = user
        self.prefix = prefix
        self.query = request.query
        ctype = request.headers.get("Content-Type", "")
        self.form = parse_form(body) if "x-www-form-urlencoded" in ctype else {}

    @property
    def base(self):
        """scheme://host[:port][prefix] of the request, for links in replies."""
        return "%s://%s%s" % (self.request.scheme, self.request.host, self.prefix)

    def json(self):
        try:
            value = json.loads(self.body)
        except ValueError:
            raise WebError(400, "Request body is not JSON.")
        if not isinstance(value, dict):
            raise WebError(400, "Request body is not a JSON object.")
        return value

    def need(self, source, name):
        value = source.get(name)
        if value is None or value == "":
            raise WebError(400, "%s invalid." % name)
        return value


def compile_routes(routes):
    return [(m, re.compile(r"(?P<prefix>(?:/[^/]+)*?)/" + p + r"\Z"), h, a) for m, p, h, a in routes]


class WebBase:
    """State access and checks shared by every group of web handlers."""

    def __init__(self, state, protocol, notifier):
        self.state = state
        self.protocol = protocol
        self.notifier = notifier

    # ------------------------------------------------------------ accounts

    def authenticate(self, request, auth):
        if auth == NONE:
            return None
        header = request.headers.get("Authorization", "")
        user = None
        if header.startswith("Token "):
            user = self.state.user_by_api_token(header[6:].strip())
        if user is None:
            if auth == REQUIRED:
                raise WebError(401, "Invalid token", key="detail")
            return None
        if user.wiped:
            raise WebError(401, "Device is wiped", {"X-Lumivar-Wiped": "true"}, key="detail")
        return user

    def groups_of(self, email):
        return {g["id"] for g in self.state.groups.values() if email in g["members"]}

    def avatar_url(self, call, email, size):
        """Where the avatar picture of a user is served; the modification
        time is part of it, so a new picture has a new address."""
        user = self.state.users.get(email)
        mtime = user.avatar_mtime if user else 0
        return "%s/media/avatars/%s/%d/%d.png" % (call.base, urllib.parse.quote(email, safe=""),
                                                  size, mtime)

    def display_name(self, email):
        user = self.state.users.get(email)
        return user.name if user else email

    # ------------------------------------------------------------ libraries

    def access(self, user, repo):
        """"rw", "r" or None: what user may do with the library as a whole."""
        if repo.owner == user.email:
            return "rw"
        groups = self.groups_of(user.email)
        best = None
        for s in self.state.shares:
            if s["repo_id"] != repo.id or s["path"] != "/":
                continue
            if (s["share_type"] == "user" and s["to"] == user.email) or \
                    (s["share_type"] == "group" and s["to"] in groups):
                best = "rw" if "rw" in (best, s["permission"]) else "r"
        return best

    def visible(self, user):
        """(repo, permission) of every library the user may see, owned ones first."""
        owned, shared = [], []
        for repo in self.state.repos.values():
            if repo.deleted:
                continue
            perm = self.access(user, repo)
            if perm:
                (owned if repo.owner == user.email else shared).append((repo, perm))
        return owned + shared

    def library(self, call, rid=None):
        """(repo, permission) of the library named in the path; 404 unknown, 403 no access."""
        repo = self.state.repos.get(rid if rid is not None else call.args["rid"])
        if repo is None or repo.deleted:
            raise WebError(404, "Library not found.")
        perm = self.access(call.user, repo)
        if perm is None:
            raise WebError(403, "Permission denied.")
        return repo, perm

    def readable(self, call, repo):
        """An encrypted library's files are reachable once its password was given."""
        if repo.encryption and repo.id not in call.user.unlocked:
            raise WebError(400, "Library is encrypted.")

    def check_write(self, call, repo, perm, paths, locks=True):
        """Refuse a change of paths: a read-only library or folder, or (with
        locks) a file at or below one of them locked by someone else. Folders
        that only receive new entries are checked without locks."""
        if perm != "rw":
            raise WebError(403, "Permission denied.")
        for p in paths:
            fp = repo.folder_perm_for("/" + p)
            if fp is not None and fp != "rw":
                raise WebError(403, "Permission denied.")
        for locked, who in repo.locked_files.items():
            if not locks or who == call.user.email:
                continue
            for p in paths:
                if locked == p or locked.startswith(p + "/"):
                    raise WebError(403, "File %s is locked." % locked)

    def entry_permission(self, repo, perm, path):
        fp = repo.folder_perm_for("/" + path) if path else repo.folder_perm_for("/")
        return "r" if perm != "rw" or (fp is not None and fp != "rw") else "rw"

    async def commit(self, call, repo, ops, description, events):
        """Apply ops to the head as a change of the calling user: a new commit
        on the head, pushed to subscribers like any other head move."""
        now = int(time.time())
        try:
            root = repo.apply_ops(ops, call.user.email, now)
        except TreeError as err:
            raise WebError(400, str(err))
        c = repo.commit_tree(root, call.user.email, description, now)
        repo.web_events[c["commit_id"]] = events
        if self.state.auto_notify:
            await self.notifier.push_repo(repo.id, {"type": "repo-update", "content": {
                "repo_id": repo.id, "commit_id": c["commit_id"]}})
        return c

    def usage(self, email):
        return sum(r.tree_size(head_root(r)) for r in self.state.repos.values()
                   if r.owner == email and not r.deleted and r.origin is None)

    def check_quota(self, call, repo, added):
        owner = self.state.users.get(repo.owner)
        if owner is not None and owner.quota >= 0 and self.usage(owner.email) + added > owner.quota:
            raise WebError(443, "Out of quota.")
        if repo.quota is not None and repo.tree_size(head_root(repo)) + added > repo.quota:
            raise WebError(443, "Out of quota.")


# ---------------------------------------------------------------- trees

def head_root(repo):
    return repo.load_commit(repo.head)["root_id"] if repo.head else EMPTY_ID


def dir_entries(repo, dir_id):
    if dir_id == EMPTY_ID:
        return []
    obj = repo.load_fs(dir_id)
    if obj["type"] != ob.TYPE_DIR:
        raise ob.ObjectError("%s is not a folder" % dir_id)
    return obj["entries"]


def lookup(repo, parts, root=None):
    """The entry at parts of a tree (the head's by default): a dict with
    "name", "id", "mode", "mtime" and, for files, "size" and "modifier".
    The root is a folder entry of its own; None when nothing is there."""
    mtime = repo.load_commit(repo.head)["ctime"] if repo.head else 0
    entry = {"name": "", "id": root or head_root(repo), "mode": ob.MODE_DIR, "mtime": mtime}
    for p in parts:
        if not ob.is_dir(entry["mode"]):
            return None
        entry = next((e for e in dir_entries(repo, entry["id"]) if e["name"] == p), None)
        if entry is None:
            return None
    return entry


def flat(repo, root_id):
    """path -> entry of everything below a root, folders included."""
    out, stack = {}, [("", root_id)]
    while stack:
        prefix, did = stack.pop()
        for e in dir_entries(repo, did):
            path = prefix + e["name"]
            out[path] = e
            if ob.is_dir(e["mode"]):
                stack.append((path + "/", e["id"]))
    return out


def tree_diff(repo, old_root, new_root):
    """What a commit changed against its parent, as the history reports it.
    A file or non-empty folder that left one path and appeared at another
    with the same id counts as renamed; what lies below a renamed folder is
    not listed again."""
    old, new = flat(repo, old_root), flat(repo, new_root)
    is_dir = lambda e: ob.is_dir(e["mode"])  # noqa: E731
    added = sorted(p for p in new if p not in old or is_dir(old[p]) != is_dir(new[p]))
    deleted = sorted(p for p in old if p not in new or is_dir(old[p]) != is_dir(new[p]))
    modified = sorted(p for p in new if p in old and not is_dir(new[p]) and not is_dir(old[p])
                      and (new[p]["id"], new[p]["mode"]) != (old[p]["id"], old[p]["mode"]))
    renamed = []
    for d in list(deleted):
        e = old[d]
        if e["id"] == EMPTY_ID or d not in deleted:
            continue
        to = next((a for a in added if new[a]["id"] == e["id"] and is_dir(new[a]) == is_dir(e)), None)
        if to is None:
            continue
        renamed.append((d, to, is_dir(e)))
        deleted = [p for p in deleted if p != d and not (is_dir(e) and p.startswith(d + "/"))]
        added = [p for p in added if p != to and not (is_dir(e) and p.startswith(to + "/"))]
    return {
        "added_files": [p for p in added if not is_dir(new[p])],
        "deleted_files": [p for p in deleted if not is_dir(old[p])],
        "modified_files": modified,
        "added_dirs": [p for p in added if is_dir(new[p])],
        "deleted_dirs": [p for p in deleted if is_dir(old[p])],
        "renamed": renamed,
    }


def copy_objects(src, dst, node):
    """Give dst the file objects and blocks of a tree node of src."""
    if node["kind"] == "dir":
        for child in node["children"].values():
            copy_objects(src, dst, child)
        return
    if node["id"] == EMPTY_ID:
        return
    dst.fs[node["id"]] = src.fs[node["id"]]
    for b in src.load_fs(node["id"])["block_ids"]:
        dst.blocks[b] = src.blocks[b]


def node_of(repo, entry):
    """A tree node (library.py's form) of an entry from lookup()."""
    if ob.is_dir(entry["mode"]):
        return repo.load_tree(entry["id"], entry["mtime"])
    return {"kind": "file", "id": entry["id"], "size": entry.get("size", 0),
            "mtime": entry["mtime"], "mode": entry["mode"], "modifier": entry.get("modifier", "")}


def free_name(taken, name, is_dir):
    """name, or "name (1).ext", "name (2).ext"... when it is taken."""
    if name not in taken:
        return name
    stem, ext = (name, "") if is_dir or "." not in name[1:] else name.rsplit(".", 1)
    ext = "." + ext if ext else ""
    n = 1
    while "%s (%d)%s" % (stem, n, ext) in taken:
        n += 1
    return "%s (%d)%s" % (stem, n, ext)


def describe(verb, names, kind="files"):
    """A commit description in the server's words: Added "a" and 2 more files."""
    text = '%s "%s"' % (verb, names[0])
    if len(names) > 1:
        text += " and %d more %s" % (len(names) - 1, kind)
    return text + "."
