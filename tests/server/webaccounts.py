"""Web API of accounts and libraries: sign-in (password, two-factor, single
sign-on through the local browser or the embedded web view), server and
account information, library lists, sync tokens, creation, download
information, passwords, default and sub-folder libraries, leaving a share,
the wipe report and the one-time web login.

Libraries are the sync side's own records: a token handed out here is a
sync token of the library, so the daemon can use it at once.
"""

import html
import secrets
import time
import uuid

from aiohttp import web

import objects as ob
from objects import EMPTY_ID, ObjectError
from web import (NONE, OPTIONAL, REQUIRED, WebBase, WebError, copy_objects, head_root,
                 json_body, lib_parts, lookup, parse_form, slash)

_RID = r"api2/repos/(?P<rid>[^/]+)/"


def page(title, body, status=200, headers=None):
    text = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>" \
           "<body>%s</body></html>" % (html.escape(title), body)
    resp = web.Response(status=status, text=text, content_type="text/html")
    for name, value in (headers or {}).items():
        resp.headers.add(name, value)
    return resp


def sign_in_form(action, error=""):
    err = "<p class=\"error\">%s</p>" % html.escape(error) if error else ""
    return ("%s<form method=\"post\" action=\"%s\"><input name=\"email\" placeholder=\"E-mail\">"
            "<input name=\"password\" type=\"password\" placeholder=\"Password\">"
            "<button type=\"submit\">Sign in</button></form>" % (err, html.escape(action)))


class AccountsApi(WebBase):
    ROUTES = [
        ("GET", r"api2/ping/", "ping", NONE),
        ("POST", r"api2/auth-token/", "auth_token", NONE),
        ("GET", r"api2/server-info/", "server_info", OPTIONAL),
        ("GET", r"api2/account/info/", "account_info", REQUIRED),
        ("POST", r"api2/client-sso-link/", "sso_link", NONE),
        ("GET", r"api2/client-sso-link/(?P<token>[^/]+)/", "sso_status", NONE),
        ("GET", r"api2/repo-tokens/", "repo_tokens", REQUIRED),
        ("GET", r"api2/repos/", "list_repos", REQUIRED),
        ("POST", r"api2/repos/", "create_repo", REQUIRED),
        ("GET", _RID, "get_repo", REQUIRED),
        ("POST", _RID, "set_password", REQUIRED),
        ("GET", _RID + r"download-info/", "download_info", REQUIRED),
        ("GET", _RID + r"dir/sub_repo/", "sub_repo", REQUIRED),
        ("GET", r"api2/default-repo/", "get_default_repo", REQUIRED),
        ("POST", r"api2/default-repo/", "create_default_repo", REQUIRED),
        ("DELETE", r"api2/beshared-repos/(?P<rid>[^/]+)/", "leave_share", REQUIRED),
        ("POST", r"api2/device-wiped/", "device_wiped", NONE),
        ("POST", r"api2/client-login/", "login_token", REQUIRED),
        # Pages a browser or the embedded web view opens.
        ("GET", r"client-login/", "login_page", NONE),
        ("GET", r"shib-login", "shib_login", NONE),
        ("POST", r"shib-login", "shib_login", NONE),
        ("GET", r"shib-login/idp", "shib_login", NONE),
        ("POST", r"shib-login/idp", "shib_login", NONE),
        ("GET", r"client-sso/(?P<token>[^/]+)/", "sso_page", NONE),
        ("POST", r"client-sso/(?P<token>[^/]+)/", "sso_page", NONE),
    ]

    # ------------------------------------------------------------ sign-in

    def find_login(self, name, password):
        name = name.strip()
        for u in self.state.users.values():
            if (u.email.lower() == name.lower() or u.login == name) and u.password == password:
                return u
        return None

    async def ping(self, call):
        return json_body("pong")

    async def auth_token(self, call):
        f = call.form
        user = self.find_login(f.get("username", ""), f.get("password", ""))
        if user is None:
            raise WebError(400, ["Unable to login with provided credentials."], key="non_field_errors")
        headers = {}
        if user.otp is not None and call.request.headers.get("X-LUMIVAR-T2FA", "") not in user.trust_tokens:
            otp = call.request.headers.get("X-LUMIVAR-OTP", "").strip()
            # A wrong code asks for the code again, so the user can retype it.
            if otp != user.otp:
                text = "Two factor auth token is %s." % ("invalid" if otp else "missing")
                raise WebError(400, [text], {"X-LUMIVAR-OTP": "required"}, key="non_field_errors")
            if call.request.headers.get("X-LUMIVAR-2FA-TRUST-DEVICE") == "1":
                trust = secrets.token_hex(20)
                user.trust_tokens.add(trust)
                headers["X-LUMIVAR-T2FA"] = trust
        user.logins.append(dict({k: v for k, v in f.items() if k != "password"}, time=time.time()))
        return json_body({"token": user.api_token}, headers=headers)

    async def server_info(self, call):
        return json_body({k: v for k, v in self.state.server_info.items() if v is not None})

    async def account_info(self, call):
        u = call.user
        return json_body({"email": u.email, "name": u.name, "contact_email": u.contact_email,
                          "login_id": u.login or "", "total": u.quota, "usage": self.usage(u.email),
                          "avatar_url": self.avatar_url(call, u.email, 80), "is_staff": False,
                          "institution": ""})

    # ------------------------------------------------------------ single sign-on

    async def sso_link(self, call):
        token = secrets.token_hex(16)
        self.state.sso_links[token] = {"token": token, "status": "waiting",
                                       "email": self.state.sso["email"],
                                       "script": list(self.state.sso["script"] or []), "polls": 0,
                                       "params": dict(call.query)}
        base = (self.state.sso["link_base"] or call.base).rstrip("/")
        return json_body({"link": "%s/client-sso/%s/" % (base, token)})

    async def sso_status(self, call):
        link = self.state.sso_links.get(call.args["token"])
        if link is None:
            raise WebError(404, "Token not found.")
        link["polls"] += 1
        if link["script"]:
            link["status"] = link["script"].pop(0)
        out = {"status": link["status"]}
        if link["status"] == "success":
            user = self.state.users.get(link["email"] or "")
            if user is None:
                out["status"] = "failed"
            else:
                out.update(username=user.email, apiToken=user.api_token)
        return json_body(out)

    async def sso_page(self, call):
        """The page the sign-on link opens in the browser: signing in here
        finishes the sign-on that the client polls for."""
        link = self.state.sso_links.get(call.args["token"])
        if link is None:
            return page("Sign on", "<p>This sign-on link is not valid.</p>", 404)
        if call.request.method == "POST":
            f = parse_form(call.body)
            user = self.find_login(f.get("email", ""), f.get("password", ""))
            if user is not None:
                link.update(status="success", email=user.email, script=[])
                return page("Sign on", "<p>Signed in. You may close this window.</p>")
            return page("Sign on", sign_in_form(call.request.path, "Wrong e-mail or password."))
        return page("Sign on", sign_in_form(call.request.path))

    async def shib_login(self, call):
        """The web sign-on page of the embedded view. Once the user is known
        (configured, or signed in through the form) the reply sets the
        "vornix_auth" cookie: "<e-mail>@<token>", quoted by default. With an
        identity-provider host configured the page first redirects to that
        host name, so the cookie comes from another host than the server's."""
        sso = self.state.sso
        req = call.request
        if sso["idp_host"] and not req.path.endswith("/idp"):
            target = "%s://%s:%d%s/shib-login/idp" % (req.scheme, sso["idp_host"], req.url.port,
                                                     call.prefix)
            if req.query_string:
                target += "?" + req.query_string
            return web.Response(status=302, headers={"Location": target})
        email, error = sso["web_user"], ""
        if req.method == "POST":
            f = parse_form(call.body)
            user = self.find_login(f.get("email", ""), f.get("password", ""))
            email, error = (user.email, "") if user else (None, "Wrong e-mail or password.")
        if email is None and sso["cookie_value"] is None:
            return page("Single Sign On", sign_in_form(req.path_qs, error))
        value = sso["cookie_value"]
        if value is None:
            user = self.state.users.get(email)
            if user is None:
                return page("Single Sign On", "<p>Unknown user.</p>", 400)
            value = "%s@%s" % (user.email, user.api_token)
            if sso["cookie_quoted"]:
                value = '"%s"' % value
        return page("Single Sign On", "<p>Signed in.</p>",
                    headers={"Set-Cookie": "vornix_auth=%s; Path=/" % value})

    # ------------------------------------------------------------ web login

    async def login_token(self, call):
        token = secrets.token_hex(16)
        call.user.login_tokens[token] = False
        return json_body({"token": token})

    async def login_page(self, call):
        token = call.query.get("token", "")
        target = call.query.get("next", "/")
        if not target.startswith("/") or target.startswith("//"):
            target = "/"
        for user in self.state.users.values():
            if user.login_tokens.get(token) is False:
                user.login_tokens[token] = True
                return web.Response(status=302, headers={
                    "Location": target, "Set-Cookie": "sessionid=%s; Path=/" % secrets.token_hex(16)})
        return page("Login", "<p>The login token is not valid.</p>", 403)

    # ------------------------------------------------------------ libraries

    def records(self, call, repo, perm):
        """The library's records in a list: one for the owner, else one per
        share that reaches the user (a user share, each group share)."""
        user = call.user
        base = self.repo_base(repo, perm)
        if repo.owner == user.email:
            return [dict(base, type="repo", owner=repo.owner,
                         owner_name=self.display_name(repo.owner),
                         owner_contact_email=repo.owner)]
        out = []
        groups = self.groups_of(user.email)
        for s in self.state.shares:
            if s["repo_id"] != repo.id or s["path"] != "/":
                continue
            if s["share_type"] == "user" and s["to"] == user.email:
                out.append(dict(base, type="srepo", permission=s["permission"],
                                owner=s["by"], owner_name=self.display_name(s["by"])))
            elif s["share_type"] == "group" and s["to"] in groups:
                group = self.state.groups[s["to"]]
                out.append(dict(base, type="grepo", permission=s["permission"], owner=group["name"],
                                groupid=group["id"], share_from=s["by"],
                                share_from_name=self.display_name(s["by"])))
        return out

    def repo_base(self, repo, perm):
        head = repo.head_commit()
        root = head["root_id"] if head else EMPTY_ID
        rec = {"id": repo.id, "name": repo.name, "desc": repo.desc,
               "mtime": head["ctime"] if head else 0, "size": repo.tree_size(root), "root": root,
               "head_commit_id": repo.head or "", "encrypted": repo.encryption is not None,
               "permission": perm, "virtual": repo.origin is not None, "version": repo.version}
        rec.update(self.encryption_fields(repo))
        return rec

    @staticmethod
    def encryption_fields(repo):
        e = repo.encryption
        if not e:
            return {}
        out = {"enc_version": e.get("enc_version"), "magic": e.get("magic", ""),
               "random_key": e.get("key", "")}
        for key in ("salt", "pwd_hash", "pwd_hash_algo", "pwd_hash_params"):
            if e.get(key) is not None:
                out[key] = e[key]
        return out

    async def list_repos(self, call):
        out = []
        for repo, perm in self.visible(call.user):
            out.extend(self.records(call, repo, perm))
        return json_body(out)

    async def get_repo(self, call):
        repo, perm = self.library(call)
        return json_body(self.records(call, repo, perm)[0])

    async def repo_tokens(self, call):
        out = {}
        for rid in call.query.get("repos", "").split(","):
            repo = self.state.repos.get(rid)
            perm = self.access(call.user, repo) if repo is not None and not repo.deleted else None
            if perm:
                out[rid] = self.state.new_token(repo, call.user.email, perm)
        return json_body(out)

    def download_record(self, call, repo, perm):
        head = repo.head_commit()
        rec = {"relay_id": "", "relay_addr": call.request.url.host,
               "relay_port": str(call.request.url.port), "email": call.user.email,
               "token": self.state.new_token(repo, call.user.email, perm), "repo_id": repo.id,
               "repo_name": repo.name, "repo_desc": repo.desc,
               "repo_size": repo.tree_size(head_root(repo)), "mtime": head["ctime"] if head else 0,
               "encrypted": repo.encryption is not None, "magic": "", "random_key": "",
               "repo_version": repo.version, "head_commit_id": repo.head or "", "permission": perm}
        rec.update(self.encryption_fields(repo))
        return rec

    async def download_info(self, call):
        repo, perm = self.library(call)
        return json_body(self.download_record(call, repo, perm))

    def new_library(self, owner, name, desc="", repo_id=None, encryption=None):
        """A library with one commit of the empty tree, as the server makes it."""
        repo = self.state.add_repo(owner, name, repo_id, 1, desc, encryption)
        repo.commit_tree(EMPTY_ID, owner, "Created library", int(time.time()))
        return repo

    async def create_repo(self, call):
        f = call.form
        name = f.get("name", "").strip()
        if not name:
            raise WebError(400, "name invalid.")
        desc = f.get("desc", "")
        if "passwd" in f:
            import enc
            if not f["passwd"]:
                raise WebError(400, "Password is too short.")
            rid = str(uuid.uuid4())
            version = self.state.server_info.get("encrypted_library_version")
            members, cipher = enc.new_library(rid, f["passwd"], version if version in (2, 3, 4) else 2)
            repo = self.new_library(call.user.email, name, desc, rid, members)
            repo.cipher, repo.password = cipher, f["passwd"]
            call.user.unlocked.add(repo.id)  # the creator just gave the password
        elif "enc_version" in f or "repo_id" in f:
            members = self.client_encryption(f)
            if f.get("repo_id", "") in self.state.repos or not ob.is_uuid(f.get("repo_id")):
                raise WebError(400, "repo_id invalid.")
            repo = self.new_library(call.user.email, name, desc, f["repo_id"], members)
        else:
            repo = self.new_library(call.user.email, name, desc)
        return json_body(self.download_record(call, repo, "rw"))

    @staticmethod
    def client_encryption(f):
        """Commit members of a library that the client encrypted itself;
        400 when they would not make a valid commit."""
        try:
            members = {"enc_version": int(f.get("enc_version", ""))}
        except ValueError:
            raise WebError(400, "enc_version invalid.")
        if f.get("magic"):
            members["magic"] = f["magic"]
        members["key"] = f.get("random_key", "")
        for form_key in ("salt", "pwd_hash", "pwd_hash_algo", "pwd_hash_params"):
            if f.get(form_key):
                members[form_key] = f[form_key]
        probe = ob.new_commit(str(uuid.uuid4()), EMPTY_ID, "x", "probe", 0, encryption=members)
        try:
            ob.parse_commit(ob.commit_text(probe), strict=False)
        except ObjectError as err:
            raise WebError(400, "Bad encryption fields: %s" % err)
        return members

    async def set_password(self, call):
        repo, perm = self.library(call)
        if not repo.encryption:
            raise WebError(400, "Library is not encrypted.")
        password = call.form.get("password")
        if password is None:
            raise WebError(400, "password invalid.")
        if repo.password is not None:
            right = password == repo.password
        elif repo.encryption.get("magic") and repo.encryption.get("enc_version") in (2, 3, 4):
            import enc
            try:
                cipher = enc.library_cipher(repo.id, password, repo.encryption)
                right = True
                repo.cipher = repo.cipher or cipher
            except (ValueError, KeyError):
                right = False
        else:
            right = True  # a password hash the server cannot check
        if not right:
            raise WebError(400, "Wrong password")
        call.user.unlocked.add(repo.id)
        return json_body({"success": True})

    async def sub_repo(self, call):
        """A library made of a folder. It starts as a copy of the folder's
        tree; later changes do not flow between the two."""
        repo, perm = self.library(call)
        parts = lib_parts(call.query.get("p"))
        name = call.need(call.query, "name")
        if not parts:
            raise WebError(400, "p invalid.")
        if repo.encryption:
            raise WebError(400, "Sub-libraries of encrypted libraries are not supported.")
        entry = lookup(repo, parts)
        if entry is None or not ob.is_dir(entry["mode"]):
            raise WebError(404, "Folder %s not found." % slash(parts))
        origin = (repo.id, slash(parts))
        for r in self.state.repos.values():
            if r.origin == origin and r.owner == call.user.email and not r.deleted:
                return json_body({"sub_repo_id": r.id})
        sub = self.state.add_repo(call.user.email, name, None, repo.version, "", None, repo.block_size)
        node = repo.load_tree(entry["id"], entry["mtime"])
        copy_objects(repo, sub, node)
        sub.origin = origin
        sub.commit_tree(sub.write_tree(node), call.user.email, "Created library", int(time.time()))
        return json_body({"sub_repo_id": sub.id})

    async def get_default_repo(self, call):
        rid = call.user.default_repo
        repo = self.state.repos.get(rid or "")
        if repo is None or repo.deleted:
            return json_body({"exists": False})
        return json_body({"exists": True, "repo_id": rid})

    async def create_default_repo(self, call):
        repo = self.state.repos.get(call.user.default_repo or "")
        if repo is None or repo.deleted:
            repo = self.new_library(call.user.email, "My Library", "My Library")
            call.user.default_repo = repo.id
        return json_body({"exists": True, "repo_id": repo.id})

    async def leave_share(self, call):
        if call.query.get("share_type") != "personal":
            raise WebError(400, "share_type invalid.")
        sharer = call.need(call.query, "from")
        for s in self.state.shares:
            if (s["repo_id"], s["path"], s["share_type"], s["to"]) == \
                    (call.args["rid"], "/", "user", call.user.email):
                if s["by"] != sharer:
                    raise WebError(400, "from invalid.")
                self.state.shares.remove(s)
                return json_body({"success": True})
        raise WebError(404, "Share not found.")

    async def device_wiped(self, call):
        """The client finished a wipe: the device's token is done with."""
        user = self.state.user_by_api_token(call.form.get("token", ""))
        if user is None:
            raise WebError(400, "token invalid.")
        user.wipe_reports.append(time.time())
        user.wiped = False
        user.api_token = secrets.token_hex(20)
        return json_body({"success": True})
