"""The sync protocol and the notification websocket, as a server answers them.

Every path of the protocol is accepted with and without the "/lumvhttp"
prefix (the web front end's form and the file server's own form), except
the notification paths, which never take it. Paths are matched exactly,
trailing slashes included, so a client that builds a path wrongly gets 404.

Per-library requests are answered in this order: unknown library 404,
deleted library 444, bad "Lumivar-Repo-Token" 403, damaged library 445,
then the request's own checks.
"""

import fnmatch
import json
import re
import secrets
import time

from aiohttp import WSMsgType, web

import objects as ob
from objects import EMPTY_ID, ObjectError

REASONS = {443: "Quota Full", 444: "Library Deleted", 445: "Library Damaged",
           446: "Upload Refused", 447: "Too Many Files"}

JWT_LIFETIME = 3 * 24 * 3600

_ID = r"(?P<{}>[0-9a-f]{{40}})"
_RID = r"repo/(?P<rid>[^/]+)/"


def reply(status=200, text=None, body=None, content_type="text/plain"):
    if body is None:
        body = (text or "").encode("utf-8")
    return web.Response(status=status, reason=REASONS.get(status), body=body,
                        content_type=content_type)


def json_reply(value, status=200):
    return reply(status, body=json.dumps(value).encode("utf-8"), content_type="application/json")


def next_ts(old):
    """A change time that always grows, in seconds where the clock allows."""
    return max(old + 1, int(time.time()))


async def read_json(request):
    try:
        return json.loads(await request.read())
    except ValueError:
        return None


def _id_list(value):
    if not isinstance(value, list) or not all(ob.is_object_id(v) for v in value):
        return None
    return value


class Protocol:
    """Handlers of the sync protocol over one State; notifier pushes messages."""

    def __init__(self, state, notifier):
        self.state = state
        self.notifier = notifier
        R = [
            ("GET", r"protocol-version", self.protocol_version, False),
            ("GET", _RID + r"permission-check/", self.permission_check, True),
            ("GET", _RID + r"commit/HEAD", self.get_head, True),
            ("PUT", _RID + r"commit/HEAD/", self.put_head, True),
            ("GET", _RID + r"commit/" + _ID.format("cid"), self.get_commit, True),
            ("PUT", _RID + r"commit/" + _ID.format("cid"), self.put_commit, True),
            ("GET", _RID + r"fs-id-list/", self.fs_id_list, True),
            ("POST", _RID + r"pack-fs/", self.pack_fs, True),
            ("POST", _RID + r"check-fs/", self.check_fs, True),
            ("POST", _RID + r"recv-fs/", self.recv_fs, True),
            ("POST", _RID + r"check-blocks/", self.check_blocks, True),
            ("GET", _RID + r"block/" + _ID.format("bid"), self.get_block, True),
            ("PUT", _RID + r"block/" + _ID.format("bid"), self.put_block, True),
            ("GET", _RID + r"block-map/" + _ID.format("fid"), self.block_map, True),
            ("GET", _RID + r"quota-check/", self.quota_check, True),
            ("GET", _RID + r"jwt-token", self.jwt_token, True),
            ("PUT", _RID + r"lock-file", self.lock_file, True),
            ("PUT", _RID + r"unlock-file", self.unlock_file, True),
            ("POST", r"repo/folder-perm", self.folder_perm, False),
            ("POST", r"repo/locked-files", self.locked_files, False),
            ("POST", r"repo/head-commits-multi/", self.head_commits_multi, False),
        ]
        self.routes = [(m, re.compile(r"/(?:lumvhttp/)?" + p + r"\Z"), h, t) for m, p, h, t in R]

    async def dispatch(self, request):
        path = request.path
        if path in ("/ping", "/notification/ping"):
            if request.method != "GET":
                return reply(405)
            return json_reply({"ret": "pong"}) if self.state.notification else reply(404)
        if path in ("/notification", "/") and request.headers.get("Upgrade", "").lower() == "websocket":
            return await self.notifier.websocket(request)
        matched = False
        for method, rx, handler, per_repo in self.routes:
            m = rx.match(path)
            if not m:
                continue
            matched = True
            if method != request.method:
                continue
            if not per_repo:
                return await handler(request, **m.groupdict())
            args = m.groupdict()
            repo = self.state.repos.get(args.pop("rid"))
            if repo is None:
                return reply(404, "Library not found")
            if repo.deleted:
                return reply(444, "Library is deleted")
            grant = repo.tokens.get(request.headers.get("Lumivar-Repo-Token", ""))
            if grant is None:
                return reply(403, "Bad repo token")
            if repo.damaged:
                return reply(445, "Library is damaged")
            return await handler(request, repo, grant, **args)
        return reply(405 if matched else 404)

    # ------------------------------------------------------------ queries

    async def protocol_version(self, request):
        if self.state.protocol_version is None:
            return reply(404)
        return json_reply({"version": self.state.protocol_version})

    async def permission_check(self, request, repo, grant):
        q = request.query
        if q.get("op") not in ("download", "upload"):
            return reply(400, "Bad op")
        repo.permission_checks.append(dict(q))
        if repo.unsyncable_path:
            return json_reply({"reason": "unsyncable share permission",
                               "unsyncable_path": repo.unsyncable_path}, 403)
        if q["op"] == "upload" and grant["permission"] != "rw":
            return json_reply({"reason": "no write permission"}, 403)
        return reply(200)

    async def get_head(self, request, repo, grant):
        if repo.corrupted:
            return json_reply({"is_corrupted": 1})
        if not repo.head:
            return reply(404, "Library has no head")
        return json_reply({"is_corrupted": 0, "head_commit_id": repo.head})

    async def jwt_token(self, request, repo, grant):
        token = "jwt." + secrets.token_hex(24)
        repo.jwt_tokens[token] = time.time() + JWT_LIFETIME
        return json_reply({"jwt_token": token})

    async def head_commits_multi(self, request):
        ids = await read_json(request)
        if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
            return reply(400, "Bad request body")
        out = {}
        for rid in ids:
            repo = self.state.repos.get(rid)
            if repo is not None and not repo.deleted and repo.head:
                out[rid] = repo.head
        return json_reply(out)

    async def _per_repo_query(self, request, build):
        reqs = await read_json(request)
        if not isinstance(reqs, list):
            return reply(400, "Bad request body")
        out = []
        for r in reqs:
            if not isinstance(r, dict) or not isinstance(r.get("ts"), int):
                return reply(400, "Bad request entry")
            repo = self.state.repos.get(r.get("repo_id"))
            if repo is None or repo.deleted:
                continue
            grant = repo.tokens.get(r.get("token"))
            if grant is None:
                continue
            item = build(repo, grant, r["ts"])
            if item is not None:
                out.append(item)
        return json_reply(out)

    async def folder_perm(self, request):
        def build(repo, grant, ts):
            if repo.perms_ts <= ts:
                return None
            return {"repo_id": repo.id, "ts": repo.perms_ts,
                    "user_perms": repo.user_perms, "group_perms": repo.group_perms}
        return await self._per_repo_query(request, build)

    async def locked_files(self, request):
        def build(repo, grant, ts):
            if repo.locks_ts <= ts:
                return None
            files = [{"path": p, "by_me": 1 if who == grant["email"] else 0}
                     for p, who in sorted(repo.locked_files.items())]
            return {"repo_id": repo.id, "ts": repo.locks_ts, "locked_files": files}
        return await self._per_repo_query(request, build)

    async def quota_check(self, request, repo, grant):
        try:
            delta = int(request.query.get("delta", ""))
        except ValueError:
            return reply(400, "Bad delta")
        if repo.quota is not None:
            usage = repo.tree_size(repo.load_commit(repo.head)["root_id"]) if repo.head else 0
            if usage + delta > repo.quota:
                return reply(443, "Out of quota.")
        return reply(200)

    # ------------------------------------------------------------ download

    async def get_commit(self, request, repo, grant, cid):
        data = repo.commits.get(cid)
        if data is None:
            return reply(404, "Commit not found")
        return reply(body=data, content_type="application/json")

    async def fs_id_list(self, request, repo, grant):
        server_head = request.query.get("server-head", "")
        client_head = request.query.get("client-head")
        if server_head not in repo.commits:
            return reply(400, "Bad server-head")
        try:
            ids = repo.fs_ids(repo.load_commit(server_head)["root_id"])
            if client_head in repo.commits:
                have = set(repo.fs_ids(repo.load_commit(client_head)["root_id"]))
                ids = [i for i in ids if i not in have]
        except ObjectError as err:
            return reply(500, str(err))
        return json_reply(ids)

    async def pack_fs(self, request, repo, grant):
        ids = _id_list(await read_json(request))
        if ids is None:
            return reply(400, "Bad id list")
        return reply(body=ob.pack_records((i, repo.fs[i]) for i in ids if i in repo.fs),
                     content_type="application/octet-stream")

    async def get_block(self, request, repo, grant, bid):
        data = repo.blocks.get(bid)
        if data is None:
            return reply(404, "Block not found")
        return reply(body=data, content_type="application/octet-stream")

    async def block_map(self, request, repo, grant, fid):
        if fid == EMPTY_ID:
            return json_reply([])
        try:
            obj = repo.load_fs(fid)
        except ObjectError:
            return reply(404, "File not found")
        if obj["type"] != ob.TYPE_FILE or any(b not in repo.blocks for b in obj["block_ids"]):
            return reply(404, "File not found")
        return json_reply([len(repo.blocks[b]) for b in obj["block_ids"]])

    # ------------------------------------------------------------ upload

    def _writable(self, grant):
        return grant["permission"] == "rw"

    async def put_commit(self, request, repo, grant, cid):
        if not self._writable(grant):
            return reply(403, "Permission denied")
        body = await request.read()
        try:
            c = ob.parse_commit(body, cid, repo.id, self.state.strict)
        except ObjectError as err:
            return reply(400, "Bad commit: %s" % err)
        if (c.get("encrypted") == "true") != (repo.encryption is not None):
            return reply(400, "Bad commit: encryption does not match the library")
        repo.commits[cid] = bytes(body)
        return reply(200)

    async def _check_ids(self, request, have):
        ids = _id_list(await read_json(request))
        if ids is None:
            return reply(400, "Bad id list")
        needed = []
        for i in ids:
            if i != EMPTY_ID and i not in have and i not in needed:
                needed.append(i)
        return json_reply(needed)

    async def check_fs(self, request, repo, grant):
        return await self._check_ids(request, repo.fs)

    async def check_blocks(self, request, repo, grant):
        return await self._check_ids(request, repo.blocks)

    async def recv_fs(self, request, repo, grant):
        if not self._writable(grant):
            return reply(403, "Permission denied")
        try:
            records = ob.unpack_records(await request.read())
            for oid, data in records:
                ob.parse_fs(data, repo.version, oid, self.state.strict)
        except ObjectError as err:
            return reply(400, "Bad fs object: %s" % err)
        for oid, data in records:
            repo.fs[oid] = data
        return reply(200)

    async def put_block(self, request, repo, grant, bid):
        if not self._writable(grant):
            return reply(403, "Permission denied")
        data = await request.read()
        if ob.sha1_hex(data) != bid:
            return reply(400, "Block content does not match its id")
        repo.blocks[bid] = bytes(data)
        return reply(200)

    async def put_head(self, request, repo, grant):
        new = request.query.get("head", "")
        if new not in repo.commits:
            return reply(400, "Commit %s not found" % new)
        if not self._writable(grant):
            return reply(403, "Permission denied")
        try:
            commit = repo.load_commit(new)
            missing = repo.missing_in_tree(commit["root_id"])
            if missing:
                return reply(400, "Commit %s lacks objects: %s" % (new, ", ".join(missing[:10])))
            if repo.head and not repo.is_ancestor(repo.head, new):
                return reply(400, "Commit %s is not based on the head %s" % (new, repo.head))
            refusal = self.check_update(repo, grant["email"], commit["root_id"])
        except ObjectError as err:
            return reply(400, "Bad tree: %s" % err)
        if refusal is not None:
            return refusal
        await self.move_head(repo, new)
        return reply(200)

    def check_update(self, repo, email, new_root):
        """The server's refusals of a new tree: locks, folder permissions,
        blocked names, file count and quota; None when it may become the head."""
        old_root = repo.load_commit(repo.head)["root_id"] if repo.head else EMPTY_ID
        old_tree, new_tree = repo.load_tree(old_root), repo.load_tree(new_root)
        old = {p: n for p, n in repo.walk(old_tree)}
        new = {p: n for p, n in repo.walk(new_tree)}

        def same(a, b):
            if a["kind"] != b["kind"]:
                return False
            return a["kind"] == "dir" or (a["id"], a["mode"]) == (b["id"], b["mode"])

        changed = sorted([p for p in new if p not in old or not same(old[p], new[p])]
                         + [p for p in old if p not in new])
        for p in changed:
            who = repo.locked_files.get(p)
            if who is not None and who != email and p in old and old[p]["kind"] == "file":
                return reply(403, "File %s is locked" % p)
        for p in changed:
            perm = repo.folder_perm_for("/" + p)
            if perm is not None and perm != "rw":
                return reply(403, "Update to path /%s is not allowed by folder permission settings" % p)
        for p in changed:
            if p in new and new[p]["kind"] == "file":
                name = p.rsplit("/", 1)[-1]
                if any(fnmatch.fnmatchcase(name, pat) for pat in repo.blocked_patterns):
                    return reply(446, "File %s is not allowed to be uploaded" % p)
        files = [n for n in new.values() if n["kind"] == "file"]
        if repo.max_files is not None and len(files) > repo.max_files:
            return reply(403, "Too many files in library.")
        if repo.quota is not None and sum(n["size"] for n in files) > repo.quota:
            return reply(443, "Out of quota.")
        return None

    async def move_head(self, repo, new):
        repo.head = new
        if self.state.auto_notify:
            await self.notifier.push_repo(repo.id, {"type": "repo-update", "content": {
                "repo_id": repo.id, "commit_id": new}})

    # ------------------------------------------------------------ locks

    async def _lock_target(self, request, repo, grant):
        path = request.query.get("p", "")
        if not path or path.startswith("/"):
            return None, reply(400, "Bad path")
        if not self._writable(grant):
            return None, reply(403, "Permission denied")
        return path, None

    async def lock_file(self, request, repo, grant):
        path, err = await self._lock_target(request, repo, grant)
        if err is not None:
            return err
        node = dict(repo.walk(repo.head_tree())).get(path)
        if node is None or node["kind"] != "file":
            return reply(404, "File not found")
        who = repo.locked_files.get(path)
        if who is not None and who != grant["email"]:
            return reply(403, "File is locked by another user")
        if who is None:
            await self.set_lock(repo, path, grant["email"])
        return reply(200)

    async def unlock_file(self, request, repo, grant):
        path, err = await self._lock_target(request, repo, grant)
        if err is not None:
            return err
        who = repo.locked_files.get(path)
        if who is not None and who != grant["email"]:
            return reply(403, "File is locked by another user")
        if who is not None:
            await self.set_lock(repo, path, None)
        return reply(200)

    async def set_lock(self, repo, path, email):
        """Lock path for email, or unlock it with None; pushes the change."""
        if email is None:
            repo.locked_files.pop(path, None)
            repo.lock_times.pop(path, None)
            content = {"repo_id": repo.id, "path": path, "change_event": "unlocked"}
        else:
            repo.locked_files[path] = email
            repo.lock_times[path] = int(time.time())
            content = {"repo_id": repo.id, "path": path, "change_event": "locked",
                       "lock_user": email}
        repo.locks_ts = next_ts(repo.locks_ts)
        if self.state.auto_notify:
            await self.notifier.push_repo(repo.id, {"type": "file-lock-changed", "content": content})

    async def set_folder_perms(self, repo, user_perms, group_perms):
        """Replace both permission lists; pushes one message per changed entry."""
        events = []
        for kind, old, new in (("user", repo.user_perms, user_perms),
                               ("group", repo.group_perms, group_perms)):
            o = {p["path"]: p["permission"] for p in old}
            n = {p["path"]: p["permission"] for p in new}
            for path in sorted(set(o) | set(n)):
                if path not in n:
                    events.append((path, kind, "del", o[path]))
                elif path not in o:
                    events.append((path, kind, "add", n[path]))
                elif o[path] != n[path]:
                    events.append((path, kind, "modify", n[path]))
        repo.user_perms, repo.group_perms = list(user_perms), list(group_perms)
        repo.perms_ts = next_ts(repo.perms_ts)
        if self.state.auto_notify:
            for path, kind, event, perm in events:
                await self.notifier.push_repo(repo.id, {"type": "folder-perm-changed", "content": {
                    "repo_id": repo.id, "path": path, "type": kind, "change_event": event,
                    "perm": perm}})
        return repo.perms_ts


class Notifier:
    """The notification server: websocket connections, their subscriptions
    and every frame they sent."""

    def __init__(self, state):
        self.state = state
        self.conns = {}   # id -> dict(ws, subscribed set, open, user_agent, protocol, path)
        self.frames = []  # {"seq", "conn", "text", "json"}
        self.next_conn = 1

    async def websocket(self, request):
        if not self.state.notification:
            return reply(404)
        asked = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",")
                 if p.strip()]
        ws = web.WebSocketResponse(protocols=asked, autoping=True)
        await ws.prepare(request)
        cid = self.next_conn
        self.next_conn += 1
        conn = self.conns[cid] = {"ws": ws, "subscribed": set(), "open": True,
                                  "user_agent": request.headers.get("User-Agent"),
                                  "protocol": ws.ws_protocol, "path": request.path}
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    await self._frame(cid, conn, msg.data)
                elif msg.type == WSMsgType.BINARY:
                    self.frames.append({"seq": len(self.frames) + 1, "conn": cid,
                                        "binary": msg.data.hex(), "json": None})
        finally:
            conn["open"] = False
            conn["subscribed"].clear()
        return ws

    async def _frame(self, cid, conn, text):
        try:
            msg = json.loads(text)
        except ValueError:
            msg = None
        self.frames.append({"seq": len(self.frames) + 1, "conn": cid, "text": text, "json": msg})
        if not isinstance(msg, dict) or not isinstance(msg.get("content"), dict):
            return
        repos = msg["content"].get("repos")
        if not isinstance(repos, list):
            return
        for r in repos:
            if not isinstance(r, dict):
                continue
            rid = r.get("id")
            if msg.get("type") == "subscribe":
                repo = self.state.repos.get(rid)
                expiry = repo.jwt_tokens.get(r.get("jwt_token")) if repo else None
                if expiry is not None and expiry > time.time():
                    conn["subscribed"].add(rid)
                else:
                    await self.send(cid, {"type": "jwt-expired", "content": {"repo_id": rid}})
            elif msg.get("type") == "unsubscribe":
                conn["subscribed"].discard(rid)

    async def send(self, cid, message=None, text=None, fragments=1):
        """Send a text message, split into `fragments` frames when above 1."""
        conn = self.conns.get(cid)
        if conn is None or not conn["open"] or conn["ws"].closed:
            return False
        data = text if text is not None else ob.compact_json(message)
        try:
            if fragments > 1:
                self._send_fragmented(conn["ws"], data.encode("utf-8"), fragments)
            else:
                await conn["ws"].send_str(data)
        except (ConnectionError, RuntimeError):
            return False
        return True

    @staticmethod
    def _send_fragmented(ws, data, fragments):
        """A text frame without FIN, continuation frames, the last with FIN.
        The frames are written in one piece, so no other frame can come
        between them (server frames are not masked)."""
        size = -(-len(data) // fragments) if data else 0
        pieces = [data[i * size:(i + 1) * size] for i in range(fragments)]
        out = bytearray()
        for i, piece in enumerate(pieces):
            opcode = 0x1 if i == 0 else 0x0
            fin = 0x80 if i == len(pieces) - 1 else 0
            out.append(fin | opcode)
            n = len(piece)
            if n < 126:
                out.append(n)
            elif n < 65536:
                out.append(126)
                out += n.to_bytes(2, "big")
            else:
                out.append(127)
                out += n.to_bytes(8, "big")
            out += piece
        transport = ws._writer.transport if ws._writer else None
        if transport is None or transport.is_closing():
            raise ConnectionError("websocket closed")
        transport.write(bytes(out))

    async def push_repo(self, repo_id, message=None, text=None, fragments=1):
        """Send to every open connection subscribed to repo_id; the count."""
        sent = 0
        for cid, conn in list(self.conns.items()):
            if repo_id in conn["subscribed"]:
                sent += await self.send(cid, message, text, fragments)
        return sent

    async def expire_jwt(self, repo):
        """Invalidate a library's notification tokens; subscribers are told."""
        repo.jwt_tokens.clear()
        sent = await self.push_repo(repo.id, {"type": "jwt-expired", "content": {"repo_id": repo.id}})
        for conn in self.conns.values():
            conn["subscribed"].discard(repo.id)
        return sent

    async def close(self, cid=None):
        closed = 0
        for i, conn in list(self.conns.items()):
            if (cid is None or i == cid) and conn["open"]:
                await conn["ws"].close()
                closed += 1
        return closed

    def describe(self):
        return [{"id": i, "open": c["open"], "subscribed": sorted(c["subscribed"]),
                 "user_agent": c["user_agent"], "protocol": c["protocol"], "path": c["path"]}
                for i, c in sorted(self.conns.items())]
