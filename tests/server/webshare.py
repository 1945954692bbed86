"""Web API of people and history: activities and commit details, starred
items, file search, sharing with users and groups and their look-ups,
avatars, thumbnails and the pictures under "media/" (avatars, the custom
logo)."""

import struct
import time
import zlib

from aiohttp import web

import objects as ob
from web import (NONE, REQUIRED, WebBase, WebError, flat, head_root, iso_time, json_body,
                 lib_parts, lookup, slash, tree_diff)

_SHARES = r"api2/repos/(?P<rid>[^/]+)/dir/shared_items/"
PICTURE_EXTENSIONS = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic", "psd",
                      "mp4", "mov", "avi", "mkv", "webm"}
MAX_PICTURE = 1024
CACHE = {"Cache-Control": "public, max-age=3600"}


def png(size, rgb):
    """A square picture of one colour."""
    size = max(1, min(size, MAX_PICTURE))
    raw = (b"\0" + bytes(rgb) * size) * size

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def picture(data):
    return web.Response(body=data, content_type="image/png", headers=dict(
        CACHE, **{"Last-Modified": time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(0))}))


class SharingApi(WebBase):
    ROUTES = [
        ("GET", r"api/v2\.1/activities/", "activities", REQUIRED),
        ("GET", r"api2/repo_history_changes/(?P<rid>[^/]+)/", "history_changes", REQUIRED),
        ("GET", r"api2/starredfiles/", "starred_files", REQUIRED),
        ("GET", r"api/v2\.1/starred-items/", "starred_items", REQUIRED),
        ("GET", r"api2/search/", "search", REQUIRED),
        ("GET", _SHARES, "shared_items", REQUIRED),
        ("PUT", _SHARES, "add_share", REQUIRED),
        ("POST", _SHARES, "update_share", REQUIRED),
        ("DELETE", _SHARES, "remove_share", REQUIRED),
        ("GET", r"api2/groups/", "list_groups", REQUIRED),
        ("GET", r"api2/search-user/", "search_user", REQUIRED),
        ("GET", r"api2/avatars/user/(?P<email>.+)/resized/(?P<size>[0-9]+)/", "avatar", REQUIRED),
        ("GET", r"api2/repos/(?P<rid>[^/]+)/thumbnail/", "thumbnail", REQUIRED),
        ("GET", r"media/(?P<name>.+)", "media", NONE),
    ]

    # ------------------------------------------------------------ history

    def commit_events(self, repo, commit):
        """Activity events of one commit, newest commits first overall."""
        if commit.get("parent_id") is None:
            return [{"op_type": "create", "obj_type": "repo", "path": "/", "name": repo.name}]
        events = repo.web_events.get(commit["commit_id"])
        if events is not None:
            return events
        parent = repo.load_commit(commit["parent_id"])
        d = tree_diff(repo, parent["root_id"], commit["root_id"])
        out = []
        for key, op, kind in (("added_files", "create", "file"), ("deleted_files", "delete", "file"),
                              ("modified_files", "edit", "file"), ("added_dirs", "create", "dir"),
                              ("deleted_dirs", "delete", "dir")):
            out += [{"op_type": op, "obj_type": kind, "path": "/" + p, "name": p.rsplit("/", 1)[-1]}
                    for p in d[key]]
        for old, new, is_dir in d["renamed"]:
            same_folder = old.rpartition("/")[0] == new.rpartition("/")[0]
            out.append({"op_type": "rename" if same_folder else "move",
                        "obj_type": "dir" if is_dir else "file", "path": "/" + new,
                        "name": new.rsplit("/", 1)[-1], "old_path": "/" + old,
                        "old_name": old.rsplit("/", 1)[-1]})
        return out

    async def activities(self, call):
        try:
            page = max(1, int(call.query.get("page", "1")))
            per_page = max(1, int(call.query.get("per_page", call.query.get("limit", "25"))))
            # A server with a page length of its own ignores what was asked.
            if self.state.activities_page_size:
                per_page = int(self.state.activities_page_size)
            avatar_size = int(call.query.get("avatar_size", "72"))
        except ValueError:
            raise WebError(400, "page invalid.")
        events = []
        for repo, _ in self.visible(call.user):
            cid = repo.head
            while cid and cid in repo.commits:
                c = repo.load_commit(cid)
                author = c.get("creator_name") or ""
                for e in self.commit_events(repo, c):
                    events.append((c["ctime"], dict(
                        e, repo_id=repo.id, repo_name=repo.name, commit_id=c["commit_id"],
                        time=iso_time(c["ctime"]), author_email=author,
                        author_name=self.display_name(author) if author else "",
                        author_contact_email=author,
                        avatar_url=self.avatar_url(call, author, avatar_size))))
                cid = c.get("parent_id")
        events.sort(key=lambda t: -t[0])  # stable: each library's own order stays
        chunk = events[(page - 1) * per_page:page * per_page]
        return json_body({"events": [e for _, e in chunk]})

    async def history_changes(self, call):
        repo, perm = self.library(call)
        cid = call.query.get("commit_id", "")
        if cid not in repo.commits:
            raise WebError(404, "Commit %s not found." % cid)
        c = repo.load_commit(cid)
        old = repo.load_commit(c["parent_id"])["root_id"] if c.get("parent_id") else ob.EMPTY_ID
        d = tree_diff(repo, old, c["root_id"])
        renamed = []
        for a, b, _ in d.pop("renamed"):
            renamed += [a, b]
        d["renamed_files"] = renamed
        return json_body(d)

    # ------------------------------------------------------------ starred and search

    def starred(self, call):
        """(item, repo, entry) of each starred item that still exists."""
        for item in call.user.starred:
            repo = self.state.repos.get(item["repo_id"])
            if repo is None or repo.deleted or self.access(call.user, repo) is None:
                continue
            entry = lookup(repo, lib_parts(item["path"]))
            if entry is not None:
                yield item, repo, entry

    async def starred_files(self, call):
        out = []
        for item, repo, entry in self.starred(call):
            if lib_parts(item["path"]) and not ob.is_dir(entry["mode"]):
                out.append({"repo": repo.id, "repo_id": repo.id, "repo_name": repo.name,
                            "path": slash(lib_parts(item["path"])), "mtime": entry["mtime"],
                            "size": entry.get("size", 0), "dir": False, "org_id": -1,
                            "repo_encrypted": repo.encryption is not None})
        return json_body(out)

    async def starred_items(self, call):
        out = []
        for item, repo, entry in self.starred(call):
            parts = lib_parts(item["path"])
            out.append({"repo_id": repo.id, "repo_name": repo.name, "path": slash(parts),
                        "obj_name": parts[-1] if parts else repo.name,
                        "is_dir": ob.is_dir(entry["mode"]), "mtime": iso_time(entry["mtime"]),
                        "repo_encrypted": repo.encryption is not None,
                        "user_email": call.user.email, "user_name": call.user.name})
        return json_body({"starred_item_list": out})

    async def search(self, call):
        """Names containing the keyword (any letter case) in the head trees
        of the user's unencrypted libraries, in path order."""
        q = call.query.get("q", "").strip().lower()
        if not q:
            raise WebError(400, "q invalid.")
        try:
            page = max(1, int(call.query.get("page", "1")))
            per_page = max(1, int(call.query.get("per_page", "10")))
        except ValueError:
            raise WebError(400, "page invalid.")
        only = call.query.get("search_repo", "all")
        hits = []
        for repo, _ in self.visible(call.user):
            if repo.encryption or (only != "all" and repo.id != only):
                continue
            for path, e in sorted(flat(repo, head_root(repo)).items()):
                name = path.rsplit("/", 1)[-1]
                if q in name.lower():
                    hits.append({"repo_id": repo.id, "repo_name": repo.name, "name": name,
                                 "oid": e["id"], "last_modified": e["mtime"], "fullpath": "/" + path,
                                 "size": e.get("size", 0), "is_dir": ob.is_dir(e["mode"])})
        chunk = hits[(page - 1) * per_page:page * per_page]
        return json_body({"results": chunk, "total": len(hits),
                          "has_more": page * per_page < len(hits)})

    # ------------------------------------------------------------ sharing

    def share_item(self, s):
        if s["share_type"] == "user":
            return {"share_type": "user", "permission": s["permission"], "is_admin": False,
                    "user_info": {"name": s["to"], "nickname": self.display_name(s["to"])}}
        group = self.state.groups.get(s["to"], {"id": s["to"], "name": ""})
        return {"share_type": "group", "permission": s["permission"], "is_admin": False,
                "group_info": {"id": group["id"], "name": group["name"]}}

    def share_folder(self, call, owner_only):
        repo, perm = self.library(call)
        if owner_only and repo.owner != call.user.email:
            raise WebError(403, "Permission denied.")
        parts = lib_parts(call.query.get("p"))
        entry = lookup(repo, parts)
        if entry is None or not ob.is_dir(entry["mode"]):
            raise WebError(404, "Folder %s not found." % slash(parts))
        return repo, slash(parts)

    def share_targets(self, source):
        """("user", e-mail) or ("group", id) pairs named by share_type and
        username (several, comma-separated) or group_id."""
        kind = source.get("share_type")
        if kind == "user":
            names = [n.strip() for n in source.get("username", "").split(",") if n.strip()]
            if not names:
                raise WebError(400, "username invalid.")
            return [("user", n) for n in names]
        if kind == "group":
            try:
                ids = [int(g) for g in source.get("group_id", "").split(",") if g.strip()]
            except ValueError:
                ids = []
            if not ids:
                raise WebError(400, "group_id invalid.")
            return [("group", i) for i in ids]
        raise WebError(400, "share_type invalid.")

    def find_share(self, repo, path, kind, to):
        return next((s for s in self.state.shares if (s["repo_id"], s["path"], s["share_type"], s["to"])
                     == (repo.id, path, kind, to)), None)

    async def shared_items(self, call):
        repo, path = self.share_folder(call, False)
        return json_body([self.share_item(s) for s in self.state.shares
                          if (s["repo_id"], s["path"]) == (repo.id, path)])

    async def add_share(self, call):
        """Targets that cannot take the share go to "failed"; when none could,
        the answer is 400 with the first reason."""
        repo, path = self.share_folder(call, True)
        f = call.form
        perm = f.get("permission", "r")
        if perm not in ("r", "rw"):
            raise WebError(400, "permission invalid.")
        done, failed = [], []
        for kind, to in self.share_targets(f):
            if kind == "user" and (to not in self.state.users or to == repo.owner):
                failed.append({"email": to, "error_msg": "User %s cannot get this share." % to})
            elif kind == "group" and to not in self.state.groups:
                failed.append({"group_id": to, "error_msg": "Group %s not found." % to})
            elif self.find_share(repo, path, kind, to) is not None:
                failed.append({"email" if kind == "user" else "group_id": to,
                               "error_msg": "This item has been shared to %s." % to})
            else:
                s = {"repo_id": repo.id, "path": path, "share_type": kind, "to": to,
                     "permission": perm, "by": call.user.email}
                self.state.shares.append(s)
                done.append(self.share_item(s))
        if failed and not done:
            raise WebError(400, failed[0]["error_msg"])
        return json_body({"success": done, "failed": failed})

    async def update_share(self, call):
        repo, path = self.share_folder(call, True)
        perm = call.form.get("permission")
        if perm not in ("r", "rw"):
            raise WebError(400, "permission invalid.")
        for kind, to in self.share_targets(call.query):
            s = self.find_share(repo, path, kind, to)
            if s is None:
                raise WebError(404, "Share to %s not found." % to)
            s["permission"] = perm
        return json_body({"success": True})

    async def remove_share(self, call):
        repo, path = self.share_folder(call, True)
        for kind, to in self.share_targets(call.query):
            s = self.find_share(repo, path, kind, to)
            if s is None:
                raise WebError(404, "Share to %s not found." % to)
            self.state.shares.remove(s)
        return json_body({"success": True})

    async def list_groups(self, call):
        me = call.user.email
        return json_body([{"id": g["id"], "name": g["name"], "creator": g["creator"],
                           "ctime": g["ctime"], "mtime": g["ctime"], "admins": [g["creator"]]}
                          for g in sorted(self.state.groups.values(), key=lambda g: g["id"])
                          if me in g["members"] or me == g["creator"]])

    async def search_user(self, call):
        q = call.query.get("q", "").strip().lower()
        users = []
        if q:
            for u in sorted(self.state.users.values(), key=lambda u: u.email):
                if u is call.user:
                    continue
                if any(q in (t or "").lower() for t in (u.email, u.name, u.contact_email, u.login)):
                    users.append({"email": u.email, "name": u.name, "contact_email": u.contact_email,
                                  "avatar_url": self.avatar_url(call, u.email, 72)})
        return json_body({"users": users})

    # ------------------------------------------------------------ pictures

    async def avatar(self, call):
        email = call.args["email"]
        user = self.state.users.get(email)
        return json_body({"url": self.avatar_url(call, email, int(call.args["size"])),
                          "is_default": user is None or user.avatar is None,
                          "mtime": user.avatar_mtime if user else 0})

    async def thumbnail(self, call):
        repo, perm = self.library(call)
        self.readable(call, repo)
        parts = lib_parts(call.query.get("p"))
        entry = lookup(repo, parts) if parts else None
        if entry is None or ob.is_dir(entry["mode"]):
            raise WebError(404, "File %s not found." % slash(parts))
        if parts[-1].rsplit(".", 1)[-1].lower() not in PICTURE_EXTENSIONS or repo.encryption:
            raise WebError(400, "Failed to create thumbnail.")
        try:
            size = int(call.query.get("size", "48"))
        except ValueError:
            raise WebError(400, "size invalid.")
        return picture(png(size, bytes.fromhex(entry["id"][:6])))

    async def media(self, call):
        """avatars/<e-mail>/<size>/<mtime>.png, else a picture put under
        "media/" by the control interface (the custom logo)."""
        name = call.args["name"]
        if name.startswith("avatars/"):
            email, _, rest = name[len("avatars/"):].rpartition("/")[0].rpartition("/")
            user = self.state.users.get(email)
            if user is not None and user.avatar is not None:
                return picture(user.avatar)
            try:
                size = int(rest)
            except ValueError:
                size = 80
            return picture(png(size, (160, 160, 170)))
        data = self.state.media.get(name)
        if data is None:
            raise WebError(404, "Not found.")
        return picture(data)
