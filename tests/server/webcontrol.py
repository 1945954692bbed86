"""Control interface of the web side ("/_test/..."): accounts, server
information, groups, shares, single sign-on and the links and tasks the web
API handed out. Also the error helpers that every control handler uses."""

import base64
import time

from protocol import json_reply as reply


class ControlError(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


def need(cond, text, status=400):
    if not cond:
        raise ControlError(status, text)


def b64d(text):
    try:
        return base64.b64decode(text, validate=True)
    except (ValueError, TypeError):
        raise ControlError(400, "bad base64")


def b64e(data):
    return base64.b64encode(data).decode("ascii")


async def body_of(request):
    try:
        value = await request.json()
    except ValueError:
        raise ControlError(400, "body is not JSON")
    need(isinstance(value, dict), "body is not a JSON object")
    return value


USER_KEYS = ("api_token", "password", "login", "name", "contact_email", "quota", "otp", "wiped",
             "default_repo", "avatar_mtime")


class WebControl:
    def __init__(self, state):
        self.state = state

    def add_routes(self, r):
        r.add_get("/_test/users", self.list_users)
        r.add_get("/_test/users/{email}", self.get_user)
        r.add_put("/_test/users/{email}", self.put_user)
        r.add_get("/_test/server-info", self.get_server_info)
        r.add_put("/_test/server-info", self.put_server_info)
        r.add_get("/_test/groups", self.list_groups)
        r.add_post("/_test/groups", self.add_group)
        r.add_put("/_test/groups/{gid}", self.put_group)
        r.add_get("/_test/repos/{rid}/shares", self.list_shares)
        r.add_post("/_test/repos/{rid}/shares", self.add_share)
        r.add_put("/_test/repos/{rid}/shares", self.put_shares)
        r.add_get("/_test/sso", self.get_sso)
        r.add_put("/_test/sso", self.put_sso)
        r.add_put("/_test/sso/links/{token}", self.put_sso_link)
        r.add_get("/_test/links", self.links)

    # ------------------------------------------------------------ users

    def apply_user(self, user, b):
        for key in USER_KEYS:
            if key in b:
                setattr(user, key, b[key])
        if "avatar" in b:
            user.avatar = None if b["avatar"] is None else b64d(b["avatar"])
            if "avatar_mtime" not in b:
                user.avatar_mtime = int(time.time())
        if "starred" in b:
            need(isinstance(b["starred"], list) and all(isinstance(s, dict) and "repo_id" in s
                                                        and "path" in s for s in b["starred"]),
                 "starred is [{repo_id, path}]")
            user.starred = [{"repo_id": s["repo_id"], "path": s["path"]} for s in b["starred"]]
        if "trust_tokens" in b:
            user.trust_tokens = set(b["trust_tokens"])

    def describe_user(self, u):
        return {"email": u.email, "api_token": u.api_token, "password": u.password, "login": u.login,
                "name": u.name, "contact_email": u.contact_email, "quota": u.quota, "otp": u.otp,
                "trust_tokens": sorted(u.trust_tokens), "wiped": u.wiped,
                "wipe_reports": u.wipe_reports, "default_repo": u.default_repo,
                "starred": u.starred, "avatar_mtime": u.avatar_mtime,
                "has_avatar": u.avatar is not None, "logins": u.logins,
                "login_tokens": [{"token": t, "used": used} for t, used in u.login_tokens.items()],
                "unlocked": sorted(u.unlocked),
                "groups": sorted(g["id"] for g in self.state.groups.values() if u.email in g["members"])}

    def user(self, request):
        u = self.state.users.get(request.match_info["email"])
        need(u is not None, "no such user", 404)
        return u

    async def list_users(self, request):
        return reply([self.describe_user(u) for u in self.state.users.values()])

    async def get_user(self, request):
        return reply(self.describe_user(self.user(request)))

    async def put_user(self, request):
        u = self.user(request)
        self.apply_user(u, await body_of(request))
        return reply(self.describe_user(u))

    # ------------------------------------------------------------ server information

    async def get_server_info(self, request):
        return reply(self.state.server_info)

    async def put_server_info(self, request):
        """Members of the server-information reply as they stand (null drops
        one); "logo" (base64) is served at "desktop-custom-logo"."""
        b = await body_of(request)
        info = self.state.server_info
        for key, value in b.items():
            if key != "logo":
                info[key] = value
        if "logo" in b:
            info.setdefault("desktop-custom-logo", "media/custom/desktop-logo.png")
            path = info["desktop-custom-logo"] or ""
            need(path.startswith("media/"), "desktop-custom-logo must lie below media/")
            self.state.media[path[len("media/"):]] = b64d(b["logo"])
        return reply(info)

    # ------------------------------------------------------------ groups and shares

    async def list_groups(self, request):
        return reply(sorted(self.state.groups.values(), key=lambda g: g["id"]))

    async def add_group(self, request):
        b = await body_of(request)
        need(isinstance(b.get("name"), str) and b["name"], "name missing")
        gid = b.get("id", max(self.state.groups, default=0) + 1)
        need(isinstance(gid, int) and gid not in self.state.groups, "bad or taken group id")
        creator = b.get("creator", "")
        members = list(b.get("members", []))
        if creator and creator not in members:
            members.append(creator)
        g = self.state.groups[gid] = {"id": gid, "name": b["name"], "creator": creator,
                                      "members": members, "ctime": int(time.time())}
        return reply(g)

    async def put_group(self, request):
        try:
            g = self.state.groups.get(int(request.match_info["gid"]))
        except ValueError:
            g = None
        need(g is not None, "no such group", 404)
        b = await body_of(request)
        for key in ("name", "members"):
            if key in b:
                g[key] = b[key]
        return reply(g)

    def repo(self, request):
        repo = self.state.repos.get(request.match_info["rid"])
        need(repo is not None, "no such library", 404)
        return repo

    def share_of(self, repo, b):
        need(b.get("permission", "rw") in ("r", "rw"), "permission is r or rw")
        path = "/" + "/".join(p for p in b.get("path", "/").split("/") if p)
        if "group_id" in b:
            need(b["group_id"] in self.state.groups, "no such group")
            kind, to = "group", b["group_id"]
        else:
            need(isinstance(b.get("email"), str) and b["email"], "email or group_id missing")
            kind, to = "user", b["email"]
        return {"repo_id": repo.id, "path": path, "share_type": kind, "to": to,
                "permission": b.get("permission", "rw"), "by": b.get("by", repo.owner)}

    async def list_shares(self, request):
        repo = self.repo(request)
        return reply([s for s in self.state.shares if s["repo_id"] == repo.id])

    async def add_share(self, request):
        repo = self.repo(request)
        s = self.share_of(repo, await body_of(request))
        self.state.shares = [x for x in self.state.shares
                             if (x["repo_id"], x["path"], x["share_type"], x["to"])
                             != (s["repo_id"], s["path"], s["share_type"], s["to"])] + [s]
        return reply(s)

    async def put_shares(self, request):
        repo = self.repo(request)
        b = await body_of(request)
        need(isinstance(b.get("shares"), list), "shares is a list")
        new = [self.share_of(repo, s) for s in b["shares"]]
        self.state.shares = [x for x in self.state.shares if x["repo_id"] != repo.id] + new
        return reply(new)

    # ------------------------------------------------------------ single sign-on

    async def get_sso(self, request):
        return reply({"config": self.state.sso, "links": list(self.state.sso_links.values())})

    async def put_sso(self, request):
        b = await body_of(request)
        for key, value in b.items():
            need(key in self.state.sso, "unknown key %s" % key)
            self.state.sso[key] = value
        return reply(self.state.sso)

    async def put_sso_link(self, request):
        link = self.state.sso_links.get(request.match_info["token"])
        need(link is not None, "no such sign-on link", 404)
        b = await body_of(request)
        need(isinstance(b.get("status"), str), "status missing")
        link["status"] = b["status"]
        link["script"] = []
        if "email" in b:
            link["email"] = b["email"]
        return reply(link)

    async def links(self, request):
        s = self.state
        return reply({"share_links": s.share_links, "upload_links": s.upload_links,
                      "smart_links": s.smart_links, "tasks": list(s.tasks.values()),
                      "partial_uploads": [{"repo_id": k[0], "parent_dir": k[1], "name": k[2],
                                           "size": len(v)} for k, v in s.partial_uploads.items()]})
