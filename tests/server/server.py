#!/usr/bin/python3
"""Test server of the sync protocol: one process, in-memory state.

    /usr/bin/python3 server.py [--host 127.0.0.1] [--port 0] [--cert F --key F]
                               [--extra-port N ...] [--http-too] [--exit-with-stdin]

The first line on stdout is "PORT <n>" (the port chosen when --port is 0),
printed once the server accepts connections. The sync protocol, the
notification websocket and the control interface for tests ("/_test/...",
JSON in and out) share the port. See README.md.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import os
import re
import signal
import socket
import ssl
import stat
import sys
import time
import urllib.parse

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from library import State  # noqa: E402
from protocol import Notifier, Protocol, json_reply, reply  # noqa: E402
from web import parse_form  # noqa: E402
from webapi import WebApi  # noqa: E402
from webcontrol import ControlError, WebControl, b64d, b64e, body_of, need  # noqa: E402

# Headers logged under these names whatever letter case the client used;
# any other header is logged under the name as sent.
LOGGED_HEADERS = ("User-Agent", "Expect", "Lumivar-Repo-Token", "Authorization",
                  "Content-Type", "Content-Length", "Transfer-Encoding", "Host",
                  "Sec-WebSocket-Protocol", "Upgrade", "Accept", "Content-Range",
                  "Content-Disposition", "Cookie", "Range", "X-Lumivar-Client-Version",
                  "X-LUMIVAR-OTP", "X-LUMIVAR-2FA-TRUST-DEVICE", "X-LUMIVAR-T2FA")
LOGGED_BODY = 65536  # text bodies up to this size are kept in the log


def logged_headers(headers):
    out = {h: headers[h] for h in LOGGED_HEADERS if h in headers}
    known = {h.lower() for h in LOGGED_HEADERS}
    for name in headers:
        if name.lower() not in known:
            out[name] = ", ".join(headers.getall(name))
    return out


def logged_body(headers, body):
    """(text, form, json) of a request body for the log; binary bodies (not
    UTF-8, or holding NUL, which JSON readers may refuse) are left out."""
    if not body or len(body) > LOGGED_BODY or b"\0" in body:
        return None, None, None
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        return None, None, None
    ctype = headers.get("Content-Type", "")
    form = parse_form(body) if "x-www-form-urlencoded" in ctype else None
    value = None
    if "json" in ctype:
        try:
            value = json.loads(body)
        except ValueError:
            pass
    return text, form, value


class Server:
    def __init__(self):
        self.state = State()
        self.notifier = Notifier(self.state)
        self.protocol = Protocol(self.state, self.notifier)
        self.web = WebApi(self.state, self.protocol, self.notifier)
        self.web_control = WebControl(self.state)
        self.faults = []
        self.next_fault = 1
        self.log = []
        self.next_seq = 1

    # ------------------------------------------------------------ app

    def app(self):
        app = web.Application(client_max_size=1 << 30, middlewares=[self.middleware])
        r = app.router
        r.add_get("/_test/ping", self.c_ping)
        r.add_get("/_test/config", self.c_get_config)
        r.add_put("/_test/config", self.c_put_config)
        r.add_post("/_test/users", self.c_add_user)
        r.add_get("/_test/repos", self.c_list_repos)
        r.add_post("/_test/repos", self.c_add_repo)
        r.add_get("/_test/repos/{rid}", self.c_repo_info)
        r.add_get("/_test/repos/{rid}/tree", self.c_tree)
        r.add_get("/_test/repos/{rid}/objects", self.c_objects)
        r.add_get("/_test/repos/{rid}/commits/{cid}", self.c_commit)
        r.add_post("/_test/repos/{rid}/change", self.c_change)
        r.add_post("/_test/repos/{rid}/tokens", self.c_token)
        r.add_put("/_test/repos/{rid}/settings", self.c_settings)
        r.add_put("/_test/repos/{rid}/folder-perms", self.c_folder_perms)
        r.add_put("/_test/repos/{rid}/locked-files", self.c_locked_files)
        r.add_post("/_test/repos/{rid}/jwt-expire", self.c_jwt_expire)
        r.add_get("/_test/faults", self.c_list_faults)
        r.add_post("/_test/faults", self.c_add_fault)
        r.add_delete("/_test/faults", self.c_clear_faults)
        r.add_get("/_test/log", self.c_get_log)
        r.add_delete("/_test/log", self.c_clear_log)
        r.add_get("/_test/ws", self.c_ws)
        r.add_delete("/_test/ws/frames", self.c_ws_clear)
        r.add_post("/_test/ws/push", self.c_ws_push)
        r.add_post("/_test/ws/close", self.c_ws_close)
        self.web_control.add_routes(r)
        r.add_get("/_hop/{fid}/{k}/{rest:.*}", self.hop)
        r.add_route("*", "/{tail:.*}", self.dispatch)
        return app

    async def dispatch(self, request):
        resp = await self.web.dispatch(request, request["body"])
        return resp if resp is not None else await self.protocol.dispatch(request)

    @web.middleware
    async def middleware(self, request, handler):
        if request.path.startswith("/_test/"):
            try:
                return await handler(request)
            except ControlError as err:
                return json_reply({"error": err.text}, err.status)
            except ValueError as err:  # TreeError, ObjectError and bad control values
                return json_reply({"error": str(err)}, 400)
        body = await request.read()
        text, form, value = logged_body(request.headers, body)
        entry = {"seq": self.next_seq, "time": time.time(), "method": request.method,
                 "path": request.path, "query": request.query_string,
                 "raw_query": request.raw_path.partition("?")[2],
                 "headers": logged_headers(request.headers),
                 "body_size": len(body), "body": text, "form": form, "json": value,
                 "status": None, "fault": None,
                 "peer_port": self._peer_port(request)}
        self.next_seq += 1
        self.log.append(entry)
        request["body"] = body
        request["log_entry"] = entry
        fault = self._take_fault(request)
        if fault is not None:
            entry["fault"] = fault["id"]
            if fault.get("delay"):
                await asyncio.sleep(fault["delay"])
            if fault.get("drop"):
                entry["status"] = "dropped"
                request.transport.abort()
                raise asyncio.CancelledError()
            if fault.get("redirect") is not None or fault.get("redirect_chain"):
                resp = self.redirect(request, fault, fault.get("redirect_chain") or 1,
                                     request.path, request.raw_path.partition("?")[2])
                entry["status"] = resp.status
                return resp
            if fault.get("status"):
                entry["status"] = fault["status"]
                body = fault.get("body")
                if fault.get("body_b64") is not None:
                    resp = reply(fault["status"], body=base64.b64decode(fault["body_b64"]),
                                 content_type="application/octet-stream")
                elif isinstance(body, (dict, list)):
                    resp = json_reply(body, fault["status"])
                else:
                    resp = reply(fault["status"], body or "")
                for name, value in (fault.get("headers") or {}).items():
                    resp.headers[name] = value
                return resp
        resp = await handler(request)
        entry["status"] = resp.status
        if fault is not None and fault.get("drop_after"):
            # The request took effect; only its answer is lost.
            entry["status"] = "dropped"
            request.transport.abort()
            raise asyncio.CancelledError()
        if fault is not None and fault.get("truncate") is not None and isinstance(resp, web.Response):
            full = resp.body or b""
            cut = web.StreamResponse(status=resp.status, reason=resp.reason)
            cut.content_type = resp.content_type
            cut.content_length = len(full)
            await cut.prepare(request)
            await cut.write(full[:fault["truncate"]])
            request.transport.close()
            entry["status"] = "truncated"
            raise asyncio.CancelledError()
        return resp

    def redirect(self, request, fault, hops, path, raw_query):
        """A redirect answer: the last of `hops` goes to the fault's
        "redirect" target (the original request when it has none), the ones
        before it through "/_hop/" on this server."""
        status = fault["status"] if fault.get("status") and 300 <= fault["status"] < 400 else 302
        if hops > 1:
            target = "/_hop/%d/%d%s" % (fault["id"], hops - 1, urllib.parse.quote(path))
            if raw_query:
                target += "?" + raw_query
        elif fault.get("redirect") is not None:
            target = fault["redirect"].format(scheme=request.scheme, host=request.url.host,
                                              port=request.url.port,
                                              base="%s://%s" % (request.scheme, request.host))
        else:
            target = urllib.parse.quote(path) + ("?" + raw_query if raw_query else "")
        resp = reply(status, "")
        resp.headers["Location"] = target
        return resp

    async def hop(self, request):
        fault = next((f for f in self.faults if str(f["id"]) == request.match_info["fid"]), None)
        if fault is None:
            return reply(404)
        return self.redirect(request, fault, int(request.match_info["k"]),
                             "/" + request.match_info["rest"], request.raw_path.partition("?")[2])

    @staticmethod
    def _peer_port(request):
        """The client's port: requests on one kept-alive connection share it."""
        peer = request.transport.get_extra_info("peername") if request.transport else None
        return peer[1] if peer else None

    def _take_fault(self, request):
        if request.path.startswith("/_hop/"):
            return None  # the hops of a redirect chain are its own doing
        for f in self.faults:
            if f["remaining"] == 0:
                continue
            if f.get("method") and f["method"] != request.method:
                continue
            if not re.search(f["path"], request.path):
                continue
            if f.get("query") and not re.search(f["query"], request.query_string):
                continue
            if f["skip"] > 0:
                f["skip"] -= 1
                continue
            if f["remaining"] > 0:
                f["remaining"] -= 1
            f["hits"] += 1
            return f
        return None

    # ------------------------------------------------------------ control helpers

    async def body(self, request):
        return await body_of(request)

    def repo(self, request):
        repo = self.state.repos.get(request.match_info["rid"])
        need(repo is not None, "no such library", 404)
        return repo

    def tree_from_json(self, repo, spec, now, modifier):
        """Ops that build a tree from {"files": {path: b64 | {...}}, "dirs": [...]}."""
        ops = []
        for path in spec.get("dirs", []):
            ops.append({"op": "mkdir", "path": path, "mtime": now})
        for path, f in sorted(spec.get("files", {}).items()):
            if isinstance(f, str):
                f = {"content": f}
            need(isinstance(f, dict) and isinstance(f.get("content"), str), "bad file %s" % path)
            op = {"op": "put", "path": path, "data": b64d(f["content"]),
                  "mtime": f.get("mtime", now), "modifier": f.get("modifier", modifier)}
            if "mode" in f:
                op["mode"] = f["mode"]
            ops.append(op)
        return ops

    def tree_from_folder(self, folder, modifier):
        """Ops for the regular files and folders below folder; links and
        special files are skipped, never followed."""
        need(os.path.isdir(folder), "no folder %s" % folder)
        ops = []
        for top, dirs, files in os.walk(folder, followlinks=False):
            rel = os.path.relpath(top, folder)
            prefix = "" if rel == "." else rel.replace(os.sep, "/") + "/"
            for d in list(dirs):
                st = os.lstat(os.path.join(top, d))
                if stat.S_ISDIR(st.st_mode):
                    ops.append({"op": "mkdir", "path": prefix + d, "mtime": int(st.st_mtime)})
                else:
                    dirs.remove(d)
            for f in files:
                full = os.path.join(top, f)
                st = os.lstat(full)
                if stat.S_ISREG(st.st_mode):
                    with open(full, "rb") as fp:
                        ops.append({"op": "put", "path": prefix + f, "data": fp.read(),
                                    "mtime": int(st.st_mtime), "modifier": modifier})
        return ops

    # ------------------------------------------------------------ control

    async def c_ping(self, request):
        return json_reply({"ok": True})

    CONFIG_KEYS = ("protocol_version", "notification", "auto_notify", "strict", "task_polls",
                   "resumable_upload", "max_upload_size", "share_link_password_min_length",
                   "activities_page_size")

    def config(self):
        return {key: getattr(self.state, key) for key in self.CONFIG_KEYS}

    async def c_get_config(self, request):
        return json_reply(self.config())

    async def c_put_config(self, request):
        b = await self.body(request)
        for key in self.CONFIG_KEYS:
            if key in b:
                setattr(self.state, key, b[key])
        return json_reply(self.config())

    async def c_add_user(self, request):
        b = await self.body(request)
        need(isinstance(b.get("email"), str) and b["email"], "email missing")
        u = self.state.add_user(b["email"], b.get("api_token"))
        self.web_control.apply_user(u, b)
        return json_reply(self.web_control.describe_user(u))

    async def c_list_repos(self, request):
        return json_reply([{"repo_id": r.id, "name": r.name, "head_commit_id": r.head}
                           for r in self.state.repos.values()])

    async def c_add_repo(self, request):
        b = await self.body(request)
        owner = b.get("owner")
        need(isinstance(owner, str) and owner, "owner missing")
        encryption, cipher = self.encryption_of(b)
        repo = self.state.add_repo(owner, b.get("name", "library"), b.get("repo_id"),
                                   b.get("version", 1), b.get("desc", ""), encryption,
                                   b.get("block_size", 1 << 20))
        repo.cipher = cipher
        repo.password = b.get("password")
        now = b.get("ctime", int(time.time()))
        try:
            ops = (self.tree_from_folder(b["folder"], owner) if "folder" in b
                   else self.tree_from_json(repo, b.get("tree", {}), now, owner))
            root = repo.apply_ops(ops, owner, now)
        except Exception:
            del self.state.repos[repo.id]
            raise
        c = repo.commit_tree(root, owner, b.get("description", "Initial commit"), now)
        token = self.state.new_token(repo, owner, "rw")
        return json_reply({"repo_id": repo.id, "head_commit_id": c["commit_id"],
                           "root_id": root, "token": token, "encryption": encryption})

    def encryption_of(self, b):
        """(commit members, block cipher) of a new library: the members as
        given ("encryption"; blocks then stay as given), or made from
        "password" and "enc_version" with a cipher that encrypts the blocks."""
        if "encryption" in b:
            need(isinstance(b["encryption"], dict), "encryption is an object")
            return b["encryption"], None
        if "password" in b:
            import enc  # only encrypted libraries need the cipher package
            need(b.get("repo_id"), "an encrypted library needs its repo_id up front")
            need(b.get("enc_version", 2) in (2, 3, 4), "enc_version is 2, 3 or 4")
            secret = b.get("secret")
            if secret is not None:
                need(isinstance(secret, str) and re.fullmatch("[0-9a-f]{64}", secret),
                     "secret is 64 hex digits")
                secret = bytes.fromhex(secret)
            return enc.new_library(b["repo_id"], b["password"], b.get("enc_version", 2), secret)
        return None, None

    async def c_repo_info(self, request):
        r = self.repo(request)
        return json_reply({
            "repo_id": r.id, "name": r.name, "owner": r.owner, "version": r.version,
            "head_commit_id": r.head, "encryption": r.encryption,
            "tokens": [{"token": t, **g} for t, g in r.tokens.items()],
            "deleted": r.deleted, "corrupted": r.corrupted, "damaged": r.damaged,
            "quota": r.quota, "max_files": r.max_files, "blocked_patterns": r.blocked_patterns,
            "unsyncable_path": r.unsyncable_path,
            "user_perms": r.user_perms, "group_perms": r.group_perms, "perms_ts": r.perms_ts,
            "locked_files": r.locked_files, "locks_ts": r.locks_ts,
            "permission_checks": r.permission_checks, "jwt_tokens": sorted(r.jwt_tokens),
            "desc": r.desc, "password": r.password, "origin": r.origin,
            "shares": [s for s in self.state.shares if s["repo_id"] == r.id],
            "lock_times": r.lock_times})

    async def c_tree(self, request):
        r = self.repo(request)
        cid = request.query.get("commit", r.head)
        need(cid in r.commits, "no such commit", 404)
        root = r.load_commit(cid)["root_id"]
        tree = r.load_tree(root)
        cipher = r.cipher
        if "password" in request.query:
            import enc
            need(r.encryption, "library is not encrypted")
            cipher = enc.library_cipher(r.id, request.query["password"], r.encryption)
        files, dirs, entries = {}, [], {}
        for path, node in r.walk(tree):
            if node["kind"] == "dir":
                dirs.append(path)
                entries[path] = {"kind": "dir", "mtime": node["mtime"],
                                 "empty": not node["children"]}
                continue
            data = r.file_content(node["id"], cipher)
            files[path] = (hashlib.sha1(data).hexdigest() if request.query.get("digest") == "sha1"
                           else b64e(data))
            entries[path] = {"kind": "file", "id": node["id"], "size": node["size"],
                             "mtime": node["mtime"], "mode": node["mode"],
                             "modifier": node["modifier"]}
        return json_reply({"head_commit_id": cid, "root_id": root, "files": files,
                           "dirs": dirs, "entries": entries})

    async def c_objects(self, request):
        r = self.repo(request)
        return json_reply({"commits": sorted(r.commits), "fs": sorted(r.fs),
                           "blocks": sorted(r.blocks)})

    async def c_commit(self, request):
        r = self.repo(request)
        cid = request.match_info["cid"]
        cid = r.head if cid == "HEAD" else cid
        need(cid in r.commits, "no such commit", 404)
        return json_reply(r.load_commit(cid))

    async def c_change(self, request):
        r = self.repo(request)
        b = await self.body(request)
        need(r.head, "library has no head")
        now = b.get("ctime", int(time.time()))
        modifier = b.get("creator_name", r.owner)
        ops = []
        for op in b.get("ops", []):
            need(isinstance(op, dict), "bad op")
            op = dict(op)
            if op.get("op") == "put" and "file" in op:
                # Content too large for a JSON body: read from the disk.
                with open(op.pop("file"), "rb") as fp:
                    op["data"] = fp.read()
            elif op.get("op") == "put":
                op["data"] = b64d(op.pop("content", ""))
            ops.append(op)
        root = r.apply_ops(ops, modifier, now)
        c = r.commit_tree(root, modifier, b.get("description", "Changed by another client"), now)
        if self.state.auto_notify:
            await self.notifier.push_repo(r.id, {"type": "repo-update", "content": {
                "repo_id": r.id, "commit_id": c["commit_id"]}})
        return json_reply({"head_commit_id": c["commit_id"], "root_id": root})

    async def c_token(self, request):
        r = self.repo(request)
        b = await self.body(request)
        need(isinstance(b.get("email"), str), "email missing")
        need(b.get("permission", "rw") in ("rw", "r"), "permission is rw or r")
        self.state.add_user(b["email"])
        return json_reply({"token": self.state.new_token(r, b["email"], b.get("permission", "rw"))})

    async def c_settings(self, request):
        r = self.repo(request)
        b = await self.body(request)
        for key in ("deleted", "corrupted", "damaged", "quota", "max_files", "blocked_patterns",
                    "unsyncable_path", "name", "desc", "password"):
            if key in b:
                setattr(r, key, b[key])
        return await self.c_repo_info(request)

    async def c_folder_perms(self, request):
        r = self.repo(request)
        b = await self.body(request)
        lists = []
        for key in ("user_perms", "group_perms"):
            perms = b.get(key, [])
            need(isinstance(perms, list) and all(isinstance(p, dict) and isinstance(p.get("path"), str)
                                                 and isinstance(p.get("permission"), str)
                                                 for p in perms), "bad %s" % key)
            lists.append([{"path": p["path"], "permission": p["permission"]} for p in perms])
        ts = await self.protocol.set_folder_perms(r, *lists)
        return json_reply({"ts": ts})

    async def c_locked_files(self, request):
        r = self.repo(request)
        b = await self.body(request)
        files = b.get("files", {})
        need(isinstance(files, dict), "files is path -> e-mail")
        for path in list(r.locked_files):
            if path not in files:
                await self.protocol.set_lock(r, path, None)
        for path, email in sorted(files.items()):
            if r.locked_files.get(path) != email:
                await self.protocol.set_lock(r, path, email)
        return json_reply({"ts": r.locks_ts})

    async def c_jwt_expire(self, request):
        r = self.repo(request)
        return json_reply({"sent": await self.notifier.expire_jwt(r)})

    async def c_list_faults(self, request):
        return json_reply(self.faults)

    async def c_add_fault(self, request):
        b = await self.body(request)
        need(isinstance(b.get("path"), str), "path (a regular expression) missing")
        try:
            re.compile(b["path"])
        except re.error as err:
            raise ControlError(400, "bad path expression: %s" % err)
        need(any(k in b for k in ("status", "delay", "truncate", "drop", "drop_after", "redirect",
                                  "redirect_chain")),
             "a fault needs status, delay, truncate, drop, drop_after, redirect or redirect_chain")
        need(isinstance(b.get("redirect_chain", 1), int) and b.get("redirect_chain", 1) >= 1,
             "redirect_chain is a count of redirects")
        need(isinstance(b.get("headers", {}), dict), "headers must be an object")
        f = {"id": self.next_fault, "path": b["path"], "method": b.get("method"),
             "query": b.get("query"), "remaining": b.get("count", 1), "skip": b.get("after", 0),
             "hits": 0, "status": b.get("status"), "body": b.get("body"),
             "body_b64": b.get("body_b64"),
             "delay": b.get("delay"), "truncate": b.get("truncate"), "drop": b.get("drop", False),
             "drop_after": b.get("drop_after", False),
             "headers": b.get("headers"), "redirect": b.get("redirect"),
             "redirect_chain": b.get("redirect_chain")}
        self.next_fault += 1
        self.faults.append(f)
        return json_reply(f)

    async def c_clear_faults(self, request):
        self.faults.clear()
        return json_reply({"ok": True})

    async def c_get_log(self, request):
        since = int(request.query.get("since", 0))
        return json_reply([e for e in self.log if e["seq"] > since])

    async def c_clear_log(self, request):
        self.log.clear()
        return json_reply({"ok": True})

    async def c_ws(self, request):
        since = int(request.query.get("since", 0))
        return json_reply({"connections": self.notifier.describe(),
                           "frames": [f for f in self.notifier.frames if f["seq"] > since]})

    async def c_ws_clear(self, request):
        self.notifier.frames.clear()
        return json_reply({"ok": True})

    async def c_ws_push(self, request):
        b = await self.body(request)
        message, text = b.get("message"), b.get("text")
        need(message is not None or isinstance(text, str), "message or text missing")
        fragments = b.get("fragments", 1)
        need(isinstance(fragments, int) and 1 <= fragments <= 1000, "fragments is 1 to 1000")
        if "conn" in b:
            sent = int(await self.notifier.send(b["conn"], message, text, fragments))
        elif "repo_id" in b:
            sent = await self.notifier.push_repo(b["repo_id"], message, text, fragments)
        else:
            sent = 0
            for cid in list(self.notifier.conns):
                sent += await self.notifier.send(cid, message, text, fragments)
        return json_reply({"sent": sent})

    async def c_ws_close(self, request):
        b = await self.body(request)
        return json_reply({"closed": await self.notifier.close(b.get("conn"))})


def listen(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(128)
    return sock


async def serve_both_schemes(host, sock, plain_port, tls_port):
    """Answers http and https on one port: a connection whose first byte
    opens a TLS handshake (0x16) is relayed to the TLS site, any other to
    the plain one, so a redirect from http to https can keep its port."""
    async def pipe(src, dst):
        try:
            while True:
                data = await src.read(65536)
                if not data:
                    break
                dst.write(data)
                await dst.drain()
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            dst.close()

    async def relay(reader, writer):
        first = await reader.read(1)
        if not first:
            writer.close()
            return
        port = tls_port if first[0] == 0x16 else plain_port
        try:
            back_reader, back_writer = await asyncio.open_connection(host, port)
        except OSError:
            writer.close()
            return
        back_writer.write(first)
        await asyncio.gather(pipe(reader, back_writer), pipe(back_reader, writer))

    return await asyncio.start_server(relay, sock=sock)


async def run(args):
    ssl_ctx = None
    if args.cert:
        ssl_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ssl_ctx.load_cert_chain(args.cert, args.key)
    server = Server()
    runner = web.AppRunner(server.app(), access_log=None, handle_signals=False)
    await runner.setup()
    socks = [listen(args.host, args.port)] + [listen(args.host, p) for p in args.extra_port]
    fronts = []
    for sock in socks:
        if args.http_too:
            inner = [listen(args.host, 0), listen(args.host, 0)]
            await web.SockSite(runner, inner[0], shutdown_timeout=0.5).start()
            await web.SockSite(runner, inner[1], ssl_context=ssl_ctx, shutdown_timeout=0.5).start()
            fronts.append(await serve_both_schemes(args.host, sock, inner[0].getsockname()[1],
                                                   inner[1].getsockname()[1]))
        else:
            await web.SockSite(runner, sock, ssl_context=ssl_ctx, shutdown_timeout=0.5).start()
    print("PORT %d" % socks[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.exit_with_stdin:
        fd = sys.stdin.fileno()

        def stdin_readable():
            if not os.read(fd, 65536):
                loop.remove_reader(fd)
                stop.set()
        loop.add_reader(fd, stdin_readable)
    await stop.wait()
    for front in fronts:
        front.close()
    await server.notifier.close()
    await runner.cleanup()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--extra-port", type=int, action="append", default=[],
                   help="also serve on this port (e.g. 8082 or 8083 when free)")
    p.add_argument("--cert", help="PEM certificate: serve TLS")
    p.add_argument("--key", help="PEM private key of --cert")
    p.add_argument("--http-too", action="store_true",
                   help="with --cert: every port answers plain http as well")
    p.add_argument("--exit-with-stdin", action="store_true",
                   help="stop when standard input reaches its end")
    args = p.parse_args()
    if bool(args.cert) != bool(args.key):
        p.error("--cert and --key go together")
    if args.http_too and not args.cert:
        p.error("--http-too needs --cert")
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
