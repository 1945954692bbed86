"""Web API of a library's files: folder listings, folder and file changes
(single and batch), copy and move (at once and as tasks with progress),
download and upload links with the file-server endpoints behind them,
share, internal and upload links, locks and the resumable-upload offset.

Every change is a new commit on the library's head, made and pushed as the
sync side expects a change from another client, so a syncing daemon
downloads it. Locks are the sync side's lock table.
"""

import re
import secrets
import time
import urllib.parse
import uuid
from datetime import datetime, timezone

from aiohttp import web

import objects as ob
from web import (NONE, REQUIRED, WebBase, WebError, copy_objects, describe, dir_entries,
                 free_name, iso_time, json_body, lib_parts, lookup, node_of, slash)

_RID = r"api2/repos/(?P<rid>[^/]+)/"
TOKEN_LIFETIME = 3600
_RANGE = re.compile(r"bytes (\d+)-(\d+)/(\d+)\Z")


def join(parts):
    return "/".join(parts)


def unescape_filename(text):
    """A form's filename as a browser writes it: '"', CR and LF arrive as
    %22, %0D and %0A (nothing else is escaped)."""
    return re.sub(r"%(22|0D|0A)", lambda m: chr(int(m.group(1), 16)), text, flags=re.IGNORECASE)


def parse_multipart(body, content_type):
    """Parts of a multipart/form-data body: [{"name", "filename", "data"}]."""
    m = re.search(r'boundary=(?:"([^"]+)"|([^;\s]+))', content_type)
    if not m:
        raise WebError(400, "Bad multipart body.", key="error")
    delimiter = b"--" + (m.group(1) or m.group(2)).encode("utf-8")
    parts = []
    for piece in body.split(delimiter)[1:]:
        if piece.startswith(b"--"):
            break
        head, sep, data = piece[2:].partition(b"\r\n\r\n")
        if not sep:
            continue
        if data.endswith(b"\r\n"):
            data = data[:-2]
        disposition = ""
        for line in head.split(b"\r\n"):
            name, _, value = line.decode("utf-8", "replace").partition(":")
            if name.strip().lower() == "content-disposition":
                disposition = value
        name = re.search(r'(?:^|;)\s*name="([^"]*)"', disposition)
        filename = re.search(r'filename="([^"]*)"', disposition)
        parts.append({"name": name.group(1) if name else "",
                      "filename": unescape_filename(filename.group(1)) if filename else None,
                      "data": data})
    return parts


class FilesApi(WebBase):
    ROUTES = [
        ("GET", _RID + r"dir/", "list_dir", REQUIRED),
        ("POST", _RID + r"dir/", "dir_op", REQUIRED),
        ("DELETE", _RID + r"dir/", "delete_entry", REQUIRED),
        ("GET", _RID + r"file/", "download_link", REQUIRED),
        ("POST", _RID + r"file/", "file_op", REQUIRED),
        ("DELETE", _RID + r"file/", "delete_entry", REQUIRED),
        ("PUT", _RID + r"file/", "lock_op", REQUIRED),
        ("GET", _RID + r"(?P<kind>upload|update)-link/", "transfer_link", REQUIRED),
        ("DELETE", r"api/v2\.1/repos/batch-delete-item/", "batch_delete", REQUIRED),
        ("POST", r"api/v2\.1/repos/sync-batch-(?P<op>copy|move)-item/", "sync_batch", REQUIRED),
        ("POST", r"api/v2\.1/repos/async-batch-(?P<op>copy|move)-item/", "async_batch", REQUIRED),
        ("POST", r"api/v2\.1/copy-move-task/", "copy_move_task", REQUIRED),
        ("GET", r"api/v2\.1/query-copy-move-progress/", "task_progress", REQUIRED),
        ("GET", r"api/v2\.1/share-links/", "get_share_links", REQUIRED),
        ("POST", r"api/v2\.1/share-links/", "create_share_link", REQUIRED),
        ("GET", r"api/v2\.1/smart-link/", "smart_link", REQUIRED),
        ("POST", r"api/v2\.1/upload-links/", "create_upload_link", REQUIRED),
        ("GET", r"api/v2\.1/upload-links/(?P<token>[^/]+)/upload/", "upload_link_target", NONE),
        ("GET", r"api/v2\.1/repos/(?P<rid>[^/]+)/file-uploaded-bytes/", "uploaded_bytes", REQUIRED),
        # The file server: one-time transfer links.
        ("GET", r"files/(?P<token>[^/]+)/(?P<name>.+)", "file_download", NONE),
        ("POST", r"(?P<kind>upload|update)-api/(?P<token>[^/]+)", "file_upload", NONE),
    ]

    # ------------------------------------------------------------ listing

    async def list_dir(self, call):
        repo, perm = self.library(call)
        self.readable(call, repo)
        parts = lib_parts(call.query.get("p", "/"))
        entry = lookup(repo, parts)
        if entry is None or not ob.is_dir(entry["mode"]):
            raise WebError(404, "Folder %s not found." % slash(parts))
        items = []
        entries = sorted(dir_entries(repo, entry["id"]),
                         key=lambda e: (not ob.is_dir(e["mode"]), e["name"].lower()))
        starred = {s["path"] for s in call.user.starred if s["repo_id"] == repo.id}
        for e in entries:
            path = join(parts + [e["name"]])
            rec = {"id": e["id"], "type": "dir" if ob.is_dir(e["mode"]) else "file",
                   "name": e["name"], "mtime": e["mtime"],
                   "permission": self.entry_permission(repo, perm, path)}
            if not ob.is_dir(e["mode"]):
                who = repo.locked_files.get(path)
                modifier = e.get("modifier", "")
                rec.update(size=e.get("size", 0), modifier_email=modifier,
                           modifier_name=self.display_name(modifier) if modifier else "",
                           modifier_contact_email=modifier, is_locked=who is not None,
                           lock_owner=who or "", lock_owner_name=self.display_name(who) if who else "",
                           lock_time=repo.lock_times.get(path, 0),
                           locked_by_me=who == call.user.email, starred="/" + path in starred)
            items.append(rec)
        return json_body(items, headers={"oid": entry["id"],
                                         "dir_perm": self.entry_permission(repo, perm, join(parts))})

    # ------------------------------------------------------------ changes

    def target(self, call, source=None):
        """(repo, permission, path parts) of a "p" naming an existing entry."""
        repo, perm = self.library(call)
        self.readable(call, repo)
        parts = lib_parts((source if source is not None else call.query).get("p"))
        if not parts:
            raise WebError(400, "p invalid.")
        return repo, perm, parts

    @staticmethod
    def check_name(name):
        if not name or name in (".", "..") or "/" in name or "\0" in name or len(name) > 255:
            raise WebError(400, "name invalid.")

    async def dir_op(self, call):
        op = call.form.get("operation")
        if op == "rename":
            return await self.rename(call, True)
        if op != "mkdir":
            raise WebError(400, "operation invalid.")
        repo, perm, parts = self.target(call)
        self.check_name(parts[-1])
        if lookup(repo, parts) is not None:
            raise WebError(400, "Folder %s already exists." % slash(parts))
        parent = lookup(repo, parts[:-1])
        if parent is None and call.form.get("create_parents") != "true":
            raise WebError(404, "Parent folder %s not found." % slash(parts[:-1]))
        if parent is not None and not ob.is_dir(parent["mode"]):
            raise WebError(400, "%s is a file." % slash(parts[:-1]))
        self.check_write(call, repo, perm, [join(parts)])
        await self.commit(call, repo, [{"op": "mkdir", "path": join(parts)}],
                          describe("Added directory", [parts[-1]]),
                          [{"op_type": "create", "obj_type": "dir", "path": slash(parts),
                            "name": parts[-1]}])
        return json_body("success", 201)

    async def file_op(self, call):
        if call.form.get("operation") != "rename":
            raise WebError(400, "operation invalid.")
        return await self.rename(call, False)

    async def rename(self, call, is_dir):
        repo, perm, parts = self.target(call)
        new_name = call.form.get("newname", "")
        self.check_name(new_name)
        entry = lookup(repo, parts)
        if entry is None or ob.is_dir(entry["mode"]) != is_dir:
            raise WebError(404, "%s %s not found." % ("Folder" if is_dir else "File", slash(parts)))
        dest = parts[:-1] + [new_name]
        if new_name != parts[-1]:
            if lookup(repo, dest) is not None:
                raise WebError(409, "%s already exists." % slash(dest))
            self.check_write(call, repo, perm, [join(parts), join(dest)])
            await self.commit(call, repo, [{"op": "rename", "from": join(parts), "to": join(dest)}],
                              describe("Renamed directory" if is_dir else "Renamed", [parts[-1]]),
                              [{"op_type": "rename", "obj_type": "dir" if is_dir else "file",
                                "path": slash(dest), "name": new_name, "old_path": slash(parts),
                                "old_name": parts[-1]}])
        if is_dir:
            return json_body({"success": True})
        # A renamed file answers with its new address.
        location = "%s/api2/repos/%s/file/?p=%s" % (call.base, repo.id,
                                                   urllib.parse.quote(slash(dest), safe="/"))
        return web.Response(status=301, headers={"Location": location})

    async def delete_entry(self, call):
        repo, perm, parts = self.target(call)
        is_dir = call.request.path.endswith("/dir/")
        entry = lookup(repo, parts)
        if entry is None:
            raise WebError(404, "%s not found." % slash(parts))
        if ob.is_dir(entry["mode"]) != is_dir:
            raise WebError(400, "%s is not a %s." % (slash(parts), "folder" if is_dir else "file"))
        self.check_write(call, repo, perm, [join(parts)])
        await self.commit(call, repo, [{"op": "delete", "path": join(parts)}],
                          describe("Removed directory" if is_dir else "Deleted", [parts[-1]]),
                          [{"op_type": "delete", "obj_type": "dir" if is_dir else "file",
                            "path": slash(parts), "name": parts[-1]}])
        return json_body({"success": True})

    async def batch_delete(self, call):
        b = call.json()
        repo, perm = self.library(call, str(b.get("repo_id", "")))
        self.readable(call, repo)
        parent = lib_parts(b.get("parent_dir"))
        names = b.get("dirents")
        if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
            raise WebError(400, "dirents invalid.")
        found = []
        for n in dict.fromkeys(names):
            entry = lookup(repo, parent + lib_parts(n))
            if entry is not None:
                found.append((join(parent + lib_parts(n)), entry))
        if found:
            self.check_write(call, repo, perm, [p for p, _ in found])
            await self.commit(call, repo, [{"op": "delete", "path": p} for p, _ in found],
                              describe("Deleted", [p.rsplit("/", 1)[-1] for p, _ in found]),
                              [{"op_type": "delete", "obj_type": "dir" if ob.is_dir(e["mode"]) else "file",
                                "path": "/" + p, "name": p.rsplit("/", 1)[-1]} for p, e in found])
        return json_body({"success": True})

    # ------------------------------------------------------------ copy and move

    def plan(self, call, op, src_id, src_dir, names, dst_id, dst_dir):
        """Check a copy or move and return what it needs; refusals raise."""
        if op not in ("copy", "move"):
            raise WebError(400, "operation invalid.")
        src, src_perm = self.library(call, src_id)
        dst, dst_perm = self.library(call, dst_id)
        self.readable(call, src)
        self.readable(call, dst)
        src_parts, dst_parts = lib_parts(src_dir), lib_parts(dst_dir)
        if not isinstance(names, list) or not names or not all(isinstance(n, str) and n for n in names):
            raise WebError(400, "src_dirents invalid.")
        if src is not dst and (src.encryption or dst.encryption or src.version != dst.version):
            raise WebError(400, "Cannot copy or move between these libraries.")
        folder = lookup(dst, dst_parts)
        if folder is None or not ob.is_dir(folder["mode"]):
            raise WebError(404, "Folder %s not found." % slash(dst_parts))
        entries = []
        for n in dict.fromkeys(names):
            self.check_name(n)
            entry = lookup(src, src_parts + [n])
            if entry is None:
                raise WebError(404, "%s not found." % slash(src_parts + [n]))
            path = join(src_parts + [n])
            if src is dst and ob.is_dir(entry["mode"]) and \
                    (join(dst_parts) == path or join(dst_parts).startswith(path + "/")):
                raise WebError(400, "Cannot %s a folder into itself." % op)
            entries.append((n, entry))
        self.check_write(call, dst, dst_perm, [join(dst_parts)], locks=False)
        if op == "move":
            self.check_write(call, src, src_perm, [join(src_parts + [n]) for n, _ in entries])
        return op, src, src_parts, entries, dst, dst_parts

    async def run_plan(self, call, plan):
        op, src, src_parts, entries, dst, dst_parts = plan
        if op == "move" and src is dst and src_parts == dst_parts:
            return  # nothing to move
        taken = {e["name"] for e in dir_entries(dst, lookup(dst, dst_parts)["id"])}
        dst_ops, src_ops, events, names = [], [], [], []
        for n, entry in entries:
            is_dir = ob.is_dir(entry["mode"])
            name = free_name(taken, n, is_dir)
            taken.add(name)
            to = join(dst_parts + [name])
            names.append(name)
            kind = "dir" if is_dir else "file"
            if op == "move" and src is dst:
                dst_ops.append({"op": "rename", "from": join(src_parts + [n]), "to": to})
                events.append({"op_type": "move", "obj_type": kind, "path": "/" + to, "name": name,
                               "old_path": slash(src_parts + [n]), "old_name": n})
                continue
            node = node_of(src, entry)
            if src is not dst:
                copy_objects(src, dst, node)
            dst_ops.append({"op": "graft", "path": to, "node": node})
            if op == "move":
                src_ops.append({"op": "delete", "path": join(src_parts + [n])})
                events.append({"op_type": "move", "obj_type": kind, "path": "/" + to, "name": name,
                               "old_path": slash(src_parts + [n]), "old_name": n})
            else:
                events.append({"op_type": "create", "obj_type": kind, "path": "/" + to, "name": name})
        verb = ("Moved" if op == "move" else "Added") + (" directory" if len(names) == 1 and
                                                            ob.is_dir(entries[0][1]["mode"]) else "")
        await self.commit(call, dst, dst_ops, describe(verb, names), events)
        if src_ops:
            await self.commit(call, src, src_ops, describe("Deleted", [n for n, _ in entries]),
                              [{"op_type": "delete", "obj_type": "dir" if ob.is_dir(e["mode"]) else "file",
                                "path": slash(src_parts + [n]), "name": n} for n, e in entries])

    def batch_args(self, call):
        b = call.json()
        return (str(b.get("src_repo_id", "")), b.get("src_parent_dir"), b.get("src_dirents"),
                str(b.get("dst_repo_id", "")), b.get("dst_parent_dir"))

    async def sync_batch(self, call):
        await self.run_plan(call, self.plan(call, call.args["op"], *self.batch_args(call)))
        return json_body({"success": True})

    def start_task(self, call, args):
        self.plan(call, *args)  # refusals come with the answer, as for the batches at once
        tid = str(uuid.uuid4())
        self.state.tasks[tid] = {"id": tid, "args": args, "user": call.user.email,
                                 "polls_left": self.state.task_polls, "done": False,
                                 "successful": False, "failed": False, "failed_reason": ""}
        return json_body({"task_id": tid})

    async def async_batch(self, call):
        return self.start_task(call, (call.args["op"],) + self.batch_args(call))

    async def copy_move_task(self, call):
        f = call.form
        args = (f.get("operation", ""), f.get("src_repo_id", ""), f.get("src_parent_dir"),
                [f.get("src_dirent_name", "")], f.get("dst_repo_id", ""), f.get("dst_parent_dir"))
        kind = f.get("dirent_type", "").lower()
        if kind not in ("file", "dir"):
            raise WebError(400, "dirent_type invalid.")
        repo, _ = self.library(call, args[1])
        entry = lookup(repo, lib_parts(args[2]) + lib_parts(args[3][0]))
        if entry is not None and ob.is_dir(entry["mode"]) != (kind == "dir"):
            raise WebError(400, "dirent_type invalid.")
        return self.start_task(call, args)

    async def task_progress(self, call):
        """A task reports "running" for the configured number of questions;
        the question after that does the work, which may still fail."""
        task = self.state.tasks.get(call.query.get("task_id", ""))
        if task is None:
            raise WebError(404, "Task not found.")
        if not task["done"]:
            if task["polls_left"] > 0:
                task["polls_left"] -= 1
            else:
                task["done"] = True
                try:
                    await self.run_plan(call, self.plan(call, *task["args"]))
                    task["successful"] = True
                except WebError as err:
                    task["failed"], task["failed_reason"] = True, err.text
        return json_body({"done": task["done"], "total": len(task["args"][3]),
                          "successful": task["successful"], "failed": task["failed"],
                          "failed_reason": task["failed_reason"], "canceled": False})

    # ------------------------------------------------------------ links

    def link_target(self, call, source):
        """(repo, permission, path parts, entry) of repo_id and path in source."""
        repo, perm = self.library(call, source.get("repo_id", ""))
        parts = lib_parts(source.get("path"))
        entry = lookup(repo, parts)
        if entry is None:
            raise WebError(404, "%s not found." % slash(parts))
        return repo, perm, parts, entry

    @staticmethod
    def public_link(link):
        return {k: v for k, v in link.items() if k != "password"}

    async def get_share_links(self, call):
        repo, _ = self.library(call, call.query.get("repo_id", ""))
        path = slash(lib_parts(call.query.get("path")))
        return json_body([self.public_link(s) for s in self.state.share_links
                          if (s["repo_id"], s["path"], s["username"]) == (repo.id, path, call.user.email)])

    async def create_share_link(self, call):
        f = call.form
        repo, perm, parts, entry = self.link_target(call, f)
        if repo.encryption:
            raise WebError(403, "Permission denied.")
        password = f.get("password", "")
        if password and len(password) < self.state.share_link_password_min_length:
            raise WebError(400, "Password is too short.")
        expire = None
        if f.get("expiration_time"):
            try:
                when = datetime.fromisoformat(f["expiration_time"])
            except ValueError:
                when = None
            if when is None or when.tzinfo is None:
                raise WebError(400, "expiration_time invalid, should be ISO 8601 with a time zone.")
            if when <= datetime.now(timezone.utc):
                raise WebError(400, "expiration_time invalid, it is in the past.")
            expire = when.isoformat()
        for s in self.state.share_links:
            if (s["repo_id"], s["path"], s["username"]) == (repo.id, slash(parts), call.user.email):
                raise WebError(400, "Share link %s already exists." % s["token"])
        token = secrets.token_hex(10)
        is_dir = ob.is_dir(entry["mode"])
        link = {"username": call.user.email, "repo_id": repo.id, "repo_name": repo.name,
                "path": slash(parts), "obj_name": parts[-1] if parts else repo.name,
                "is_dir": is_dir, "token": token,
                "link": "%s/%s/%s/" % (call.base, "d" if is_dir else "f", token),
                "ctime": iso_time(time.time()), "expire_date": expire, "is_expired": False,
                "view_cnt": 0, "password": password,
                "permissions": {"can_edit": False, "can_download": True}}
        self.state.share_links.append(link)
        return json_body(self.public_link(link))

    async def smart_link(self, call):
        repo, perm, parts, entry = self.link_target(call, call.query)
        token = str(uuid.uuid4())
        name = parts[-1] if parts else repo.name
        link = {"smart_link": "%s/smart-link/%s/%s" % (call.base, token,
                                                       urllib.parse.quote(name, safe="")),
                "smart_link_token": token, "name": name}
        self.state.smart_links.append(dict(link, repo_id=repo.id, path=slash(parts),
                                           is_dir=call.query.get("is_dir") == "true"))
        return json_body(link)

    async def create_upload_link(self, call):
        repo, perm, parts, entry = self.link_target(call, call.form)
        if not ob.is_dir(entry["mode"]):
            raise WebError(400, "%s is not a folder." % slash(parts))
        if repo.encryption:
            raise WebError(403, "Permission denied.")
        self.check_write(call, repo, perm, [join(parts)], locks=False)
        token = secrets.token_hex(10)
        link = {"username": call.user.email, "repo_id": repo.id, "path": slash(parts),
                "obj_name": parts[-1] if parts else repo.name, "token": token,
                "link": "%s/u/d/%s/" % (call.base, token), "ctime": iso_time(time.time()),
                "expire_date": None, "is_expired": False, "view_cnt": 0}
        self.state.upload_links.append(link)
        return json_body(link)

    async def upload_link_target(self, call):
        """Where files for an upload link go: a file-server upload token
        whose folders are taken below the link's folder."""
        link = next((u for u in self.state.upload_links if u["token"] == call.args["token"]), None)
        if link is None:
            raise WebError(404, "Upload link not found.")
        token = self.file_token("upload", link["repo_id"], link["username"],
                                root=lib_parts(link["path"]))
        return json_body({"upload_link": "%s/upload-api/%s" % (call.base, token)})

    # ------------------------------------------------------------ locks

    async def lock_op(self, call):
        repo, perm, parts = self.target(call, call.form)
        op = call.form.get("operation")
        if op not in ("lock", "unlock"):
            raise WebError(400, "operation invalid.")
        entry = lookup(repo, parts)
        if entry is None or ob.is_dir(entry["mode"]):
            raise WebError(404, "File %s not found." % slash(parts))
        path = join(parts)
        if self.entry_permission(repo, perm, path) != "rw":
            raise WebError(403, "Permission denied.")
        who = repo.locked_files.get(path)
        if who is not None and who != call.user.email:
            raise WebError(403, "File is locked by %s." % who)
        if op == "lock" and who is None:
            await self.protocol.set_lock(repo, path, call.user.email)
        elif op == "unlock" and who is not None:
            await self.protocol.set_lock(repo, path, None)
        return json_body({"success": True})

    # ------------------------------------------------------------ file server

    def file_token(self, kind, repo_id, email, **more):
        token = secrets.token_hex(16)
        self.state.file_tokens[token] = dict(more, kind=kind, repo_id=repo_id, user=email,
                                             expires=time.time() + TOKEN_LIFETIME)
        return token

    async def download_link(self, call):
        repo, perm, parts = self.target(call)
        entry = lookup(repo, parts)
        if entry is None or ob.is_dir(entry["mode"]):
            raise WebError(404, "File %s not found." % slash(parts))
        if repo.encryption and repo.cipher is None:
            raise WebError(400, "The server cannot decrypt this library.")
        token = self.file_token("download", repo.id, call.user.email, file_id=entry["id"])
        url = "%s/files/%s/%s" % (call.base, token, urllib.parse.quote(parts[-1], safe=""))
        return json_body(url, headers={"oid": entry["id"]})

    async def transfer_link(self, call):
        repo, perm = self.library(call)
        self.readable(call, repo)
        parts = lib_parts(call.query.get("p"))
        entry = lookup(repo, parts)
        if entry is None or not ob.is_dir(entry["mode"]):
            raise WebError(404, "Folder %s not found." % slash(parts))
        self.check_write(call, repo, perm, [join(parts)], locks=False)
        kind = call.args["kind"]
        token = self.file_token(kind, repo.id, call.user.email, root=[])
        return json_body("%s/%s-api/%s" % (call.base, kind, token))

    def transfer(self, token, kind):
        t = self.state.file_tokens.get(token)
        if t is None or t["kind"] != kind or t["expires"] < time.time():
            raise WebError(403, "Access denied.", key="error")
        return t

    async def file_download(self, call):
        t = self.transfer(call.args["token"], "download")
        repo = self.state.repos.get(t["repo_id"])
        if repo is None or repo.deleted:
            raise WebError(404, "Library not found.", key="error")
        data = repo.file_content(t["file_id"], repo.cipher)
        headers = {"Accept-Ranges": "bytes", "Content-Disposition": "attachment; filename*=UTF-8''"
                   + urllib.parse.quote(call.args["name"], safe="")}
        m = re.match(r"bytes=(\d*)-(\d*)\Z", call.request.headers.get("Range", ""))
        if m and (m.group(1) or m.group(2)):
            start = int(m.group(1)) if m.group(1) else max(0, len(data) - int(m.group(2)))
            end = int(m.group(2)) if m.group(1) and m.group(2) else len(data) - 1
            if start >= len(data) or end < start:
                return web.Response(status=416, headers={"Content-Range": "bytes */%d" % len(data)})
            end = min(end, len(data) - 1)
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(data))
            return web.Response(status=206, body=data[start:end + 1], headers=headers,
                                content_type="application/octet-stream")
        return web.Response(body=data, headers=headers, content_type="application/octet-stream")

    async def file_upload(self, call):
        """A multipart post: "parent_dir" (new file) or "target_file"
        (update), optional "relative_path" (folders created below the
        parent), and "file". A "Content-Range" header makes it one chunk of a
        resumable upload; the answer to the last part (or a whole file) is
        the new file's id."""
        kind = call.args["kind"]
        t = self.transfer(call.args["token"], kind)
        parts = parse_multipart(call.body, call.request.headers.get("Content-Type", ""))
        entry = call.request.get("log_entry")
        if entry is not None:
            entry["multipart"] = [{"name": p["name"], "filename": p["filename"], "size": len(p["data"]),
                                   "text": None if p["filename"] is not None
                                   else p["data"].decode("utf-8", "replace").replace("\0", "\ufffd")}
                                  for p in parts]
        fields = {p["name"]: p for p in parts}
        user = self.state.users[t["user"]]
        call.user = user
        repo, perm = self.library(call, t["repo_id"])
        file_part = fields.get("file")
        if file_part is None or file_part["filename"] is None:
            raise WebError(400, "No file.", key="error")
        text = lambda name: fields[name]["data"].decode("utf-8", "replace") if name in fields else None  # noqa: E731
        if kind == "update":
            target = t["root"] + lib_parts(text("target_file"))
            if not target:
                raise WebError(400, "target_file invalid.", key="error")
            existing = lookup(repo, target)
            if existing is None or ob.is_dir(existing["mode"]):
                raise WebError(404, "File %s not found." % slash(target), key="error")
            self.check_update_head(repo, target, existing, call.query.get("head"))
            parent, name = target[:-1], target[-1]
        else:
            base = t["root"] + lib_parts(text("parent_dir"))
            folder = lookup(repo, base)
            if folder is None or not ob.is_dir(folder["mode"]):
                raise WebError(400, "Parent folder %s not found." % slash(base), key="error")
            parent, name = base + lib_parts(text("relative_path")), file_part["filename"]
        self.check_name(name)
        data = file_part["data"]
        crange = call.request.headers.get("Content-Range")
        if crange is not None:
            m = _RANGE.match(crange.strip())
            if not m:
                raise WebError(400, "Content-Range invalid.", key="error")
            start, end, total = (int(x) for x in m.groups())
            key = (repo.id, join(parent), name)
            have = self.state.partial_uploads.get(key, bytearray())
            if start > len(have) or end - start + 1 != len(data) or end >= total:
                raise WebError(400, "Content-Range does not fit the bytes received.", key="error")
            if self.state.max_upload_size is not None and total > self.state.max_upload_size:
                raise WebError(442, "File is too large.", key="error")
            # Grown in place: a large upload of many chunks is not copied
            # again for every chunk.
            del have[start:]
            have += data
            if len(have) < total:
                self.state.partial_uploads[key] = have
                return json_body({"success": True})
            self.state.partial_uploads.pop(key, None)
            data = bytes(have)
        if self.state.max_upload_size is not None and len(data) > self.state.max_upload_size:
            raise WebError(442, "File is too large.", key="error")
        if repo.encryption and repo.cipher is None:
            raise WebError(400, "The server cannot encrypt for this library.", key="error")
        old = lookup(repo, parent + [name])
        if kind == "upload" and old is not None:
            taken = {e["name"] for e in dir_entries(repo, lookup(repo, parent)["id"])}
            name, old = free_name(taken, name, False), None
        path = join(parent + [name])
        self.check_write(call, repo, perm, [path])
        self.check_quota(call, repo, len(data) - (old.get("size", 0) if old else 0))
        c = await self.commit(call, repo, [{"op": "put", "path": path, "data": data}],
                              describe("Modified" if old else "Added", [name]),
                              [{"op_type": "edit" if old else "create", "obj_type": "file",
                                "path": "/" + path, "name": name}])
        return web.Response(text=lookup(repo, parent + [name], c["root_id"])["id"],
                            content_type="text/plain")

    @staticmethod
    def check_update_head(repo, target, existing, head):
        """An update that names the head commit its new version was based
        on replaces the file only when the file is still what it was at that
        commit: a version someone else made since is never overwritten."""
        if head is None:
            return
        if head not in repo.commits:
            raise WebError(400, "head invalid.", key="error")
        then = lookup(repo, target, repo.load_commit(head)["root_id"])
        if then is None or then["id"] != existing["id"]:
            raise WebError(409, "File %s was changed after commit %s." % (slash(target), head),
                           key="error")

    async def uploaded_bytes(self, call):
        repo, perm = self.library(call)
        parent = lib_parts(call.query.get("parent_dir"))
        name = call.need(call.query, "file_name")
        have = self.state.partial_uploads.get((repo.id, join(parent), name), b"")
        headers = {"Accept-Ranges": "bytes"} if self.state.resumable_upload else {}
        return json_body({"uploadedBytes": len(have)}, headers=headers)
