"""The web API against the same state as the sync protocol: sign-in, library
records and tokens the sync side accepts, file changes that become commits,
transfers, links, locks, sharing, history, pictures, and the control
interface's web additions (redirect faults, request log bodies)."""

import base64
import itertools
import json
import os
import sys
import unittest
import urllib.parse
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from control import TestServer  # noqa: E402
from test_protocol import Client  # noqa: E402

DEVICE = {"platform": "windows", "device_id": "d" * 40, "device_name": "pc",
          "client_version": "9.0.21", "platform_version": ""}
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def multipart(fields, filename, data, boundary="_.Lumivar._{0f0e}"):
    out = b""
    for name, value in fields:
        out += ('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                % (boundary, name, value)).encode()
    out += ('--%s\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
            'Content-Type: application/octet-stream\r\n\r\n' % (boundary, filename)).encode()
    out += data + ("\r\n--%s--\r\n" % boundary).encode()
    return out, {"Content-Type": "multipart/form-data; boundary=" + boundary}


class WebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = TestServer().start()
        cls.ids = itertools.count(1)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.srv.call("DELETE", "faults")
        self.srv.call("PUT", "config", {"task_polls": 1, "max_upload_size": None,
                                        "resumable_upload": True})

    def user(self, **kw):
        """A new account: (e-mail, API token)."""
        email = "u%d@example.com" % next(self.ids)
        u = self.srv.add_user(email, **dict({"password": "pw", "name": email[:2].upper()}, **kw))
        return email, u["api_token"]

    def library(self, owner, tree=None, **kw):
        return self.srv.add_repo(owner, tree or {"a.txt": b"hello", "d/b.txt": b"bee", "e/": None},
                                 **kw)["repo_id"]

    def get(self, where, token, **query):
        return self.srv.web("GET", where, token, query=query or None)

    def files(self, rid):
        return self.srv.tree(rid)[0]

    def last(self, path_part):
        return [e for e in self.srv.log() if path_part in e["path"]][-1]


class SignIn(WebTest):
    def test_password_two_factor_and_trusted_device(self):
        email, token = self.user(otp="123456")

        def login(headers=None, password="pw"):
            return self.srv.web("POST", "/api2/auth-token/", headers=headers,
                                form=dict(DEVICE, username=email, password=password))
        r = login(password="wrong")
        self.assertEqual((r.status, r.json(), r.headers.get("x-lumivar-otp")),
                         (400, {"non_field_errors": ["Unable to login with provided credentials."]}, None))
        for headers, status in (({}, 400), ({"X-LUMIVAR-OTP": "000000"}, 400),
                                ({"X-LUMIVAR-OTP": "123456"}, 200)):
            with self.subTest(headers):
                r = login(headers)
                self.assertEqual(r.status, status)
                self.assertEqual(r.headers.get("x-lumivar-otp"), "required" if status == 400 else None)
        self.assertEqual(r.json(), {"token": token})
        self.assertNotIn("x-lumivar-t2fa", r.headers)  # only a trusted device gets one
        r = login({"X-LUMIVAR-OTP": "123456", "X-LUMIVAR-2FA-TRUST-DEVICE": "1"})
        trust = r.headers["x-lumivar-t2fa"]
        self.assertEqual(login({"X-LUMIVAR-T2FA": trust}).status, 200)  # no code needed now
        self.assertEqual(login({"X-LUMIVAR-T2FA": "forged"}).status, 400)
        # What the client sent is in the request log; the account keeps no password.
        entry = self.last("/api2/auth-token/")
        self.assertEqual(entry["form"], dict(DEVICE, username=email, password="pw"))
        self.assertEqual(entry["headers"]["X-LUMIVAR-T2FA"], "forged")
        logins = self.srv.call("GET", "users/" + email)["logins"]
        self.assertEqual(logins[-1]["device_id"], "d" * 40)
        self.assertNotIn("password", logins[-1])

    def test_tokens_account_info_and_wipe(self):
        email, token = self.user(name="Ann", contact_email="ann@contact", quota=1000)
        self.library(email, {"f": b"12345"})
        for bad in (None, "nope"):
            r = self.get("/api2/account/info/", bad)
            self.assertEqual((r.status, r.json()), (401, {"detail": "Invalid token"}))
        info = self.get("/api2/account/info/", token).json()
        self.assertEqual({k: info[k] for k in ("email", "name", "contact_email", "total", "usage")},
                         {"email": email, "name": "Ann", "contact_email": "ann@contact",
                          "total": 1000, "usage": 5})
        # A wiped account's requests fail with the wipe header until the
        # client reports the wipe; the report ends the token.
        self.srv.call("PUT", "users/" + email, {"wiped": True})
        r = self.get("/api2/repos/", token)
        self.assertEqual((r.status, r.headers.get("x-lumivar-wiped")), (401, "true"))
        r = self.srv.web("POST", "/api2/device-wiped/", form={"token": token})
        self.assertEqual(r.status, 200)
        self.assertEqual(self.last("device-wiped")["headers"].get("Authorization"), None)
        r = self.get("/api2/repos/", token)
        self.assertEqual((r.status, r.headers.get("x-lumivar-wiped")), (401, None))
        u = self.srv.call("GET", "users/" + email)
        self.assertEqual((u["wiped"], len(u["wipe_reports"])), (False, 1))
        self.assertNotEqual(u["api_token"], token)

    def test_ping_server_info_and_logo(self):
        self.assertEqual(self.srv.web("GET", "/api2/ping/").json(), "pong")
        info = self.srv.web("GET", "/api2/server-info/").json()
        self.assertEqual((info["encrypted_library_version"], info["version"]), (2, "11.0.5"))
        logo = PNG_MAGIC + b"logo"
        self.srv.call("PUT", "server-info", {"version": "7.0", "features": ["client-sso-via-local-browser"],
                                             "desktop-custom-brand": "Brand",
                                             "logo": base64.b64encode(logo).decode()})
        info = self.srv.web("GET", "/api2/server-info/", token="bad token is ignored").json()
        self.assertEqual((info["version"], info["features"], info["desktop-custom-brand"]),
                         ("7.0", ["client-sso-via-local-browser"], "Brand"))
        r = self.srv.web("GET", "/" + info["desktop-custom-logo"])
        self.assertEqual((r.status, r.body), (200, logo))
        self.assertIn("max-age", r.headers["cache-control"])  # so a disk cache keeps it
        self.srv.call("PUT", "server-info", {"version": "11.0.5", "features": ["lumivar-pro"],
                                             "desktop-custom-brand": None})
        self.assertNotIn("desktop-custom-brand", self.srv.web("GET", "/api2/server-info/").json())

    def test_sign_on_through_the_local_browser(self):
        email, token = self.user()
        self.srv.call("PUT", "sso", {"script": ["waiting", "waiting", "success"], "email": email})
        r = self.srv.web("POST", "/api2/client-sso-link/", body=b"",
                         query={"shib_" + k: v for k, v in DEVICE.items()})
        link = r.json()["link"]
        tok = link.rstrip("/").rsplit("/", 1)[1]
        self.assertEqual(link, "http://127.0.0.1:%d/client-sso/%s/" % (self.srv.port, tok))
        polls = [self.get("/api2/client-sso-link/%s/" % tok, None).json() for _ in range(4)]
        self.assertEqual(polls[:2], [{"status": "waiting"}] * 2)
        self.assertEqual(polls[2:], [{"status": "success", "username": email, "apiToken": token}] * 2)
        links = self.srv.call("GET", "sso")["links"]
        self.assertEqual(links[-1]["params"]["shib_device_id"], "d" * 40)
        self.assertEqual(self.get("/api2/client-sso-link/unknown/", None).status, 404)
        # Driven from the control interface, and by signing in on the page.
        self.srv.call("PUT", "sso", {"script": [], "email": None, "link_base": "https://sso.test/"})
        link = self.srv.web("POST", "/api2/client-sso-link/").json()["link"]
        self.assertTrue(link.startswith("https://sso.test/client-sso/"))
        self.srv.call("PUT", "sso", {"link_base": None})
        tok = link.rstrip("/").rsplit("/", 1)[1]
        self.assertEqual(self.get("/api2/client-sso-link/%s/" % tok, None).json(), {"status": "waiting"})
        self.srv.call("PUT", "sso/links/" + tok, {"status": "failed"})
        self.assertEqual(self.get("/api2/client-sso-link/%s/" % tok, None).json(), {"status": "failed"})
        tok = self.srv.web("POST", "/api2/client-sso-link/").json()["link"].rstrip("/").rsplit("/", 1)[1]
        self.assertIn(b"<form", self.srv.web("GET", "/client-sso/%s/" % tok).body)
        self.srv.web("POST", "/client-sso/%s/" % tok, form={"email": email, "password": "pw"})
        self.assertEqual(self.get("/api2/client-sso-link/%s/" % tok, None).json()["apiToken"], token)

    def test_web_sign_on_cookie(self):
        email, token = self.user()
        self.srv.call("PUT", "sso", {"web_user": None, "cookie_value": None, "idp_host": None,
                                     "cookie_quoted": True})
        r = self.srv.web("GET", "/shib-login", query={"shib_platform": "windows"})
        self.assertIn(b"<form", r.body)
        self.assertNotIn("set-cookie", r.headers)
        r = self.srv.web("POST", "/shib-login", form={"email": email, "password": "pw"})
        self.assertEqual(r.headers["set-cookie"], 'vornix_auth="%s@%s"; Path=/' % (email, token))
        cases = [({"web_user": email, "cookie_quoted": False}, "vornix_auth=%s@%s; Path=/" % (email, token)),
                 ({"cookie_value": "x@"}, "vornix_auth=x@; Path=/")]
        for config, cookie in cases:
            with self.subTest(config):
                self.srv.call("PUT", "sso", config)
                r = self.srv.web("GET", "/sub/shib-login")
                self.assertEqual(r.headers["set-cookie"], cookie)
        # An identity provider on another host name: the cookie comes from there.
        self.srv.call("PUT", "sso", {"idp_host": "localhost", "cookie_value": None})
        r = self.srv.web("GET", "/shib-login", query={"shib_device_id": "x"})
        self.assertEqual((r.status, r.headers["location"]),
                         (302, "http://localhost:%d/shib-login/idp?shib_device_id=x" % self.srv.port))
        self.assertIn("set-cookie", self.srv.web("GET", "/shib-login/idp").headers)
        self.srv.call("PUT", "sso", {"idp_host": None, "web_user": None})

    def test_one_time_web_login(self):
        email, token = self.user()
        login = self.srv.web("POST", "/api2/client-login/", token).json()["token"]
        r = self.srv.web("GET", "/client-login/", query={"token": login, "next": "/library/x/?a=1"})
        self.assertEqual((r.status, r.headers["location"]), (302, "/library/x/?a=1"))
        self.assertIn("sessionid=", r.headers["set-cookie"])
        self.assertEqual(self.srv.web("GET", "/client-login/", query={"token": login}).status, 403)
        self.assertEqual(self.srv.call("GET", "users/" + email)["login_tokens"],
                         [{"token": login, "used": True}])


class Libraries(WebTest):
    def test_records_of_own_shared_and_group_libraries(self):
        owner, otoken = self.user(name="Owner")
        me, token = self.user()
        own = self.library(me)
        shared = self.library(owner, name="Shared")
        grouped = self.library(owner, name="Grouped")
        self.library(owner, name="Private")
        g = self.srv.call("POST", "groups", {"name": "Team", "creator": owner, "members": [me]})
        self.srv.call("POST", "repos/%s/shares" % shared, {"email": me, "permission": "r"})
        self.srv.call("POST", "repos/%s/shares" % grouped, {"group_id": g["id"], "permission": "rw"})
        records = {r["id"]: r for r in self.get("/api2/repos/", token).json()}
        self.assertEqual(set(records), {own, shared, grouped})
        pick = lambda r, *keys: tuple(r.get(k) for k in keys)  # noqa: E731
        self.assertEqual(pick(records[own], "type", "permission", "owner", "encrypted"),
                         ("repo", "rw", me, False))
        self.assertEqual(pick(records[shared], "type", "permission", "owner", "owner_name"),
                         ("srepo", "r", owner, "Owner"))
        self.assertEqual(pick(records[grouped], "type", "permission", "owner", "groupid", "share_from"),
                         ("grepo", "rw", "Team", g["id"], owner))
        self.assertEqual(records[own]["head_commit_id"], self.srv.info(own)["head_commit_id"])
        self.assertEqual(self.get("/api2/repos/%s/" % shared, token).json()["name"], "Shared")
        private = [r["repo_id"] for r in self.srv.call("GET", "repos") if r["name"] == "Private"][-1]
        self.assertEqual(self.get("/api2/repos/%s/" % private, token).status, 403)
        self.assertEqual(self.get("/api2/repos/%s/" % ("0" * 36), token).status, 404)
        self.srv.settings(own, deleted=True)
        self.assertNotIn(own, {r["id"] for r in self.get("/api2/repos/", token).json()})
        # Leaving a share: the sharer must be named.
        self.assertEqual(self.srv.web("DELETE", "/api2/beshared-repos/%s/" % shared, token,
                                      query={"share_type": "personal", "from": "x"}).status, 400)
        self.assertEqual(self.srv.web("DELETE", "/api2/beshared-repos/%s/" % shared, token,
                                      query={"share_type": "personal", "from": owner}).status, 200)
        self.assertNotIn(shared, {r["id"] for r in self.get("/api2/repos/", token).json()})

    def test_tokens_from_the_web_work_on_the_sync_side(self):
        owner, _ = self.user()
        me, token = self.user()
        rid = self.library(owner)
        self.srv.call("POST", "repos/%s/shares" % rid, {"email": me, "permission": "r"})
        tokens = self.get("/api2/repo-tokens/", token, repos="%s,%s,nothing" % (rid, "0" * 36)).json()
        self.assertEqual(list(tokens), [rid])
        info = self.get("/api2/repos/%s/download-info/" % rid, token).json()
        self.assertEqual((info["repo_id"], info["email"], info["encrypted"], info["repo_version"]),
                         (rid, me, False, 1))
        for sync_token in (tokens[rid], info["token"]):
            cl = Client(self.srv.port, rid, sync_token)
            self.assertEqual(cl.clone()[0], {"a.txt": b"hello", "d/b.txt": b"bee"})
            # A read-only share gives read-only sync tokens.
            self.assertEqual(cl.repo("GET", "permission-check/?op=upload")[0], 403)

    def test_create_plain_encrypted_and_default_libraries(self):
        me, token = self.user()
        r = self.srv.web("POST", "/api2/repos/", token, form={"name": "Plain", "desc": "D"})
        info = r.json()
        self.assertEqual((info["repo_name"], info["encrypted"]), ("Plain", False))
        self.assertEqual(Client(self.srv.port, info["repo_id"], info["token"]).clone()[0], {})
        # Encrypted on the server: the password unlocks it, a wrong one is 400.
        info = self.srv.web("POST", "/api2/repos/", token, form={"name": "E", "passwd": "s3cret"}).json()
        self.assertEqual((info["encrypted"], info["enc_version"], len(info["magic"]), len(info["random_key"])),
                         (True, 2, 64, 96))
        rid = info["repo_id"]
        other, other_token = self.user()
        self.srv.call("POST", "repos/%s/shares" % rid, {"email": other})
        self.assertEqual(self.get("/api2/repos/%s/dir/" % rid, other_token, p="/").status, 400)
        for password, status in (("wrong", 400), ("s3cret", 200)):
            r = self.srv.web("POST", "/api2/repos/%s/" % rid, other_token, form={"password": password})
            self.assertEqual(r.status, status)
        self.assertEqual(self.get("/api2/repos/%s/dir/" % rid, other_token, p="/").status, 200)
        # Encrypted by the client: the fields become the commit's members.
        lib_id = "6e6e4f4c-4a17-4c1b-9a0e-0123456789ab"
        form = {"name": "C", "desc": "", "enc_version": "3", "repo_id": lib_id, "magic": "m" * 64,
                "random_key": "k" * 96, "salt": "5" * 64}
        self.assertEqual(self.srv.web("POST", "/api2/repos/", token, form=form).status, 200)
        commit = self.srv.call("GET", "repos/%s/commits/HEAD" % lib_id)
        self.assertEqual((commit["enc_version"], commit["key"], commit["salt"]), (3, "k" * 96, "5" * 64))
        cases = [({"magic": "short"}, "bad magic"), ({"repo_id": lib_id}, "taken id"),
                 ({"repo_id": "not-a-uuid"}, "bad id"), ({"name": ""}, "no name")]
        for change, why in cases:
            with self.subTest(why):
                form2 = dict(form, **dict({"repo_id": "7e6e4f4c-4a17-4c1b-9a0e-0123456789ab"}, **change))
                self.assertEqual(self.srv.web("POST", "/api2/repos/", token, form=form2).status, 400)
        # The default library: asked for, created once.
        self.assertEqual(self.get("/api2/default-repo/", token).json(), {"exists": False})
        made = self.srv.web("POST", "/api2/default-repo/", token).json()
        self.assertEqual(self.srv.web("POST", "/api2/default-repo/", token).json(), made)
        self.assertEqual(self.get("/api2/default-repo/", token).json(), made)

    def test_sub_folder_library(self):
        me, token = self.user()
        rid = self.library(me)
        r = self.get("/api2/repos/%s/dir/sub_repo/" % rid, token, p="/d", name="Sub")
        sub = r.json()["sub_repo_id"]
        self.assertEqual(self.files(sub), {"b.txt": b"bee"})
        self.assertEqual(self.get("/api2/repos/%s/dir/sub_repo/" % rid, token, p="/d/", name="x").json(),
                         {"sub_repo_id": sub})
        record = self.get("/api2/repos/%s/" % sub, token).json()
        self.assertEqual((record["name"], record["virtual"]), ("Sub", True))
        self.assertEqual(self.get("/api2/repos/%s/dir/sub_repo/" % rid, token, p="/no", name="x").status,
                         404)


class Files(WebTest):
    def test_listing_with_permissions_and_locks(self):
        owner, otoken = self.user(name="Olga")
        me, token = self.user()
        rid = self.library(owner, {"b.txt": b"1", "A/x": b"22", "c.TXT": b"", "z/": None})
        self.srv.call("PUT", "repos/%s/locked-files" % rid, {"files": {"b.txt": owner}})
        r = self.get("/api2/repos/%s/dir/" % rid, otoken, p="/")
        self.assertEqual((len(r.headers["oid"]), r.headers["dir_perm"]), (40, "rw"))
        self.assertEqual(r.headers["oid"], self.srv.call("GET", "repos/%s/tree" % rid)["root_id"])
        items = r.json()
        self.assertEqual([(i["name"], i["type"]) for i in items],
                         [("A", "dir"), ("z", "dir"), ("b.txt", "file"), ("c.TXT", "file")])
        b = items[2]
        self.assertEqual((b["is_locked"], b["locked_by_me"], b["lock_owner"], b["lock_owner_name"],
                          b["size"], b["modifier_email"]), (True, True, owner, "Olga", 1, owner))
        self.assertGreater(b["lock_time"], 0)
        # An empty folder is the empty id; a folder permission or a read-only share reads "r".
        self.assertEqual(self.get("/api2/repos/%s/dir/" % rid, otoken, p="/z").headers["oid"], "0" * 40)
        self.srv.call("PUT", "repos/%s/folder-perms" % rid, {"user_perms": [{"path": "/A", "permission": "r"}]})
        r = self.get("/api2/repos/%s/dir/" % rid, otoken, p="/A/")
        self.assertEqual((r.headers["dir_perm"], r.json()[0]["permission"]), ("r", "r"))
        self.srv.call("POST", "repos/%s/shares" % rid, {"email": me, "permission": "r"})
        r = self.get("/api2/repos/%s/dir/" % rid, token, p="/")
        self.assertEqual(r.headers["dir_perm"], "r")
        self.assertFalse(r.json()[2]["locked_by_me"])
        for p, status in (("/nothing", 404), ("/b.txt", 404), ("/../x", 400)):
            self.assertEqual(self.get("/api2/repos/%s/dir/" % rid, otoken, p=p).status, status, p)

    def test_changes_are_commits_the_sync_side_reads(self):
        me, token = self.user()
        rid = self.library(me)
        cl = Client(self.srv.port, rid, self.srv.token(rid, me))
        heads = [cl.head()]
        url = "/api2/repos/%s/" % rid
        steps = [
            ("POST", url + "dir/", {"p": "/n/m"}, {"operation": "mkdir", "create_parents": "false"}, 404),
            ("POST", url + "dir/", {"p": "/n/m"}, {"operation": "mkdir", "create_parents": "true"}, 201),
            ("POST", url + "dir/", {"p": "/n/m"}, {"operation": "mkdir", "create_parents": "true"}, 400),
            ("POST", url + "dir/", {"p": "/d"}, {"operation": "rename", "newname": "dd"}, 200),
            ("POST", url + "file/", {"p": "/a.txt"}, {"operation": "rename", "newname": "a2.txt"}, 301),
            ("POST", url + "file/", {"p": "/a2.txt"}, {"operation": "rename", "newname": "dd"}, 409),
            ("DELETE", url + "dir/", {"p": "/e"}, None, 200),
            ("DELETE", url + "file/", {"p": "/dd"}, None, 400),
        ]
        for method, path, query, form, status in steps:
            with self.subTest(path=path, form=form):
                r = self.srv.web(method, path, token, query=query, form=form)
                self.assertEqual(r.status, status, r.body)
                if status < 300 or status == 301:
                    heads.append(cl.head())
        self.assertEqual(self.last("/file/")["method"], "DELETE")
        # The renamed file answers with its new address.
        location = [e for e in self.srv.log() if e["status"] == 301][-1]
        self.assertEqual(location["form"], {"operation": "rename", "newname": "a2.txt"})
        r = self.srv.web("DELETE", "/api/v2.1/repos/batch-delete-item/", token,
                         json_body={"repo_id": rid, "parent_dir": "/dd", "dirents": ["b.txt", "gone"]},
                         headers={"Accept": "application/json"})
        self.assertEqual(r.status, 200)
        heads.append(cl.head())
        self.assertEqual(self.last("batch-delete")["json"]["dirents"], ["b.txt", "gone"])
        files, dirs, _, commit = cl.clone()  # strict: every object in its canonical form
        self.assertEqual((files, dirs), ({"a2.txt": b"hello"}, ["dd", "n", "n/m"]))
        self.assertEqual(len(set(heads)), 6)
        self.assertEqual(commit["creator_name"], me)
        for older, newer in zip(heads, heads[1:]):
            self.assertEqual(self.srv.call("GET", "repos/%s/commits/%s" % (rid, newer))["parent_id"], older)

    def test_refused_changes(self):
        owner, otoken = self.user()
        me, token = self.user()
        rid = self.library(owner)
        self.srv.call("POST", "repos/%s/shares" % rid, {"email": me, "permission": "rw"})
        self.srv.call("PUT", "repos/%s/locked-files" % rid, {"files": {"d/b.txt": owner}})
        self.srv.call("PUT", "repos/%s/folder-perms" % rid, {"user_perms": [{"path": "/e", "permission": "r"}]})
        head = self.srv.info(rid)["head_commit_id"]
        cases = [("DELETE", "file/", "/d/b.txt", None, "locked file"),
                 ("DELETE", "dir/", "/d", None, "folder holding a locked file"),
                 ("POST", "dir/", "/e/new", {"operation": "mkdir"}, "read-only folder")]
        for method, tail, p, form, why in cases:
            with self.subTest(why):
                r = self.srv.web(method, "/api2/repos/%s/%s" % (rid, tail), token, query={"p": p}, form=form)
                self.assertEqual(r.status, 403, r.body)
        self.assertEqual(self.srv.info(rid)["head_commit_id"], head)
        # A folder that only receives a new entry is not held by the locks in it.
        r = self.srv.web("POST", "/api/v2.1/repos/sync-batch-copy-item/", token, json_body={
            "src_repo_id": rid, "src_parent_dir": "/", "src_dirents": ["a.txt"], "dst_repo_id": rid,
            "dst_parent_dir": "/d"})
        self.assertEqual(r.status, 200)
        self.srv.call("PUT", "repos/%s/shares" % rid, {"shares": [{"email": me, "permission": "r"}]})
        r = self.srv.web("DELETE", "/api2/repos/%s/file/" % rid, token, query={"p": "/a.txt"})
        self.assertEqual(r.status, 403)
        # The lock holder may.
        r = self.srv.web("DELETE", "/api2/repos/%s/file/" % rid, otoken, query={"p": "/d/b.txt"})
        self.assertEqual(r.status, 200)

    def test_copy_and_move(self):
        me, token = self.user()
        rid = self.library(me)
        other = self.library(me, {"x/keep": b"k"})

        def batch(kind, names, src=rid, src_dir="/", dst=rid, dst_dir="/e"):
            return self.srv.web("POST", "/api/v2.1/repos/%s-item/" % kind, token,
                                json_body={"src_repo_id": src, "src_parent_dir": src_dir,
                                           "src_dirents": names, "dst_repo_id": dst,
                                           "dst_parent_dir": dst_dir})
        self.assertEqual(batch("sync-batch-copy", ["a.txt", "d"]).status, 200)
        self.assertEqual(batch("sync-batch-copy", ["a.txt"], dst_dir="/").status, 200)
        self.assertEqual(set(self.files(rid)),
                         {"a.txt", "a (1).txt", "d/b.txt", "e/a.txt", "e/d/b.txt"})
        self.assertEqual(batch("sync-batch-move", ["d"], src_dir="/", dst_dir="/d").status, 400)
        self.assertEqual(batch("sync-batch-move", ["none"]).status, 404)
        # Across libraries the objects go along: the sync side reads them.
        self.assertEqual(batch("sync-batch-move", ["e"], dst=other, dst_dir="/x").status, 200)
        self.assertNotIn("e/a.txt", self.files(rid))
        cl = Client(self.srv.port, other, self.srv.token(other, me))
        self.assertEqual(cl.clone()[0], {"x/keep": b"k", "x/e/a.txt": b"hello", "x/e/d/b.txt": b"bee"})
        # Tasks: running for one question, then done; a vanished source fails.
        task = batch("async-batch-move", ["a (1).txt"], dst_dir="/d").json()["task_id"]
        progress = [self.get("/api/v2.1/query-copy-move-progress/", token, task_id=task).json()
                    for _ in range(2)]
        self.assertEqual([(p["done"], p["successful"], p["failed"]) for p in progress],
                         [(False, False, False), (True, True, False)])
        self.assertIn("d/a (1).txt", self.files(rid))
        r = self.srv.web("POST", "/api/v2.1/copy-move-task/", token, form={
            "src_repo_id": rid, "src_parent_dir": "/d", "src_dirent_name": "b.txt", "dst_repo_id": rid,
            "dst_parent_dir": "/", "operation": "copy", "dirent_type": "file"})
        task = r.json()["task_id"]
        self.srv.web("DELETE", "/api2/repos/%s/file/" % rid, token, query={"p": "/d/b.txt"})
        self.get("/api/v2.1/query-copy-move-progress/", token, task_id=task)
        p = self.get("/api/v2.1/query-copy-move-progress/", token, task_id=task).json()
        self.assertEqual((p["done"], p["successful"], p["failed"]), (True, False, True))
        self.assertEqual(self.get("/api/v2.1/query-copy-move-progress/", token, task_id="x").status, 404)

    def test_download_and_upload(self):
        me, token = self.user(quota=600)
        rid = self.library(me, {"d/f.bin": bytes(range(10)), "d/sub/": None})
        r = self.get("/api2/repos/%s/file/" % rid, token, p="/d/f.bin")
        url = json.loads(r.body)
        self.assertEqual(r.headers["oid"], self.srv.call("GET", "repos/%s/tree" % rid)["entries"]["d/f.bin"]["id"])
        path = urllib.parse.urlsplit(url).path
        self.assertEqual(self.srv.web("GET", path).body, bytes(range(10)))
        r = self.srv.web("GET", path, headers={"Range": "bytes=2-4"})
        self.assertEqual((r.status, r.body, r.headers["content-range"]), (206, b"\2\3\4", "bytes 2-4/10"))
        self.assertEqual(self.get("/api2/repos/%s/file/" % rid, token, p="/d/none").status, 404)

        def upload(kind, fields, name, data, headers=None):
            link = json.loads(self.get("/api2/repos/%s/%s-link/" % (rid, kind), token, p="/d").body)
            body, h = multipart(fields, name, data)
            return self.srv.web("POST", urllib.parse.urlsplit(link).path, body=body,
                                headers=dict(h, **(headers or {})))
        r = upload("upload", [("parent_dir", "/d")], "new é.txt", b"N")
        self.assertEqual(r.status, 200)
        self.assertEqual(len(r.body), 40)
        self.assertEqual(upload("upload", [("parent_dir", "/d")], "new é.txt", b"M").status, 200)
        self.assertEqual(upload("upload", [("parent_dir", "/d"), ("relative_path", "up/deep")],
                                "t", b"T").status, 200)
        self.assertEqual(upload("update", [("target_file", "/d/f.bin")], "f.bin", b"new").status, 200)
        files = self.files(rid)
        self.assertEqual((files["d/new é.txt"], files["d/new é (1).txt"], files["d/up/deep/t"],
                          files["d/f.bin"]), (b"N", b"M", b"T", b"new"))
        self.assertEqual(self.last("upload-api")["multipart"][1]["text"], "up/deep")
        # Resumable: chunks with Content-Range, the offset asked for in between.
        data = bytes(range(256)) * 2

        def offset():
            r = self.get("/api/v2.1/repos/%s/file-uploaded-bytes/" % rid, token,
                         parent_dir="/d", file_name="big")
            return r.headers.get("accept-ranges"), r.json()["uploadedBytes"]
        self.assertEqual(offset(), ("bytes", 0))
        for start, end in ((0, 199), (200, 511)):
            r = upload("upload", [("parent_dir", "/d")], "big", data[start:end + 1], {
                "Content-Range": "bytes %d-%d/%d" % (start, end, len(data)),
                "Content-Disposition": 'attachment; filename="big"'})
            self.assertEqual(r.status, 200)
            if end == 199:
                self.assertEqual(offset(), ("bytes", 200))
        self.assertEqual(self.files(rid)["d/big"], data)
        # A chunk from byte 0 again starts the file over (the client's file
        # changed); the filename's %22, %0D and %0A are the form's escapes.
        for start, end, part in ((0, 99, data), (0, 2, b"new")):
            upload("upload", [("parent_dir", "/d")], "again", part[start:end + 1], {
                "Content-Range": "bytes %d-%d/%d" % (start, end, 100 if end == 99 else 3)})
        self.assertEqual(self.files(rid)["d/again"], b"new")
        self.assertEqual(upload("upload", [("parent_dir", "/d")], "q%22u%0Do%0At%25e", b"Q").status, 200)
        self.assertEqual(self.files(rid)['d/q"u\ro\nt%25e'], b"Q")
        self.srv.call("PUT", "config", {"resumable_upload": False, "max_upload_size": 10})
        self.assertEqual(offset(), (None, 0))
        self.assertEqual(upload("upload", [("parent_dir", "/d")], "x", b"y" * 11).status, 442)
        self.srv.call("PUT", "config", {"max_upload_size": None})
        self.assertEqual(upload("upload", [("parent_dir", "/d")], "x", b"y" * 100).status, 443)

    def test_update_with_head(self):
        me, token = self.user()
        rid = self.library(me, {"f.txt": b"one", "g.txt": b"gee"})
        base = self.srv.call("GET", "repos/%s/tree" % rid)["head_commit_id"]

        def update(head, data):
            link = json.loads(self.get("/api2/repos/%s/update-link/" % rid, token, p="/").body)
            body, h = multipart([("target_file", "/f.txt")], "f.txt", data)
            return self.srv.web("POST", urllib.parse.urlsplit(link).path + "?head=" + head,
                                body=body, headers=h).status
        # Another file changed since the head: the update goes in.
        self.srv.change(rid, [{"op": "put", "path": "g.txt", "data": b"G"}])
        self.assertEqual(update(base, b"mine"), 200)
        # The file itself changed since the head: refused, theirs stays.
        ours = self.srv.call("GET", "repos/%s/tree" % rid)["head_commit_id"]
        self.srv.change(rid, [{"op": "put", "path": "f.txt", "data": b"theirs"}])
        self.assertEqual(update(ours, b"late"), 409)
        self.assertEqual(self.files(rid)["f.txt"], b"theirs")
        self.assertEqual(update("0" * 40, b"x"), 400)

    def test_links_and_locks(self):
        me, token = self.user()
        other, other_token = self.user()
        rid = self.library(me)
        self.srv.call("POST", "repos/%s/shares" % rid, {"email": other, "permission": "rw"})

        def share(**form):
            return self.srv.web("POST", "/api/v2.1/share-links/", token,
                                form=dict({"repo_id": rid, "path": "/a.txt"}, **form))
        week = (datetime.now(timezone.utc) + timedelta(days=7)).replace(microsecond=0)
        cases = [({"password": "short"}, 400, "Password is too short."),
                 ({"expiration_time": "2001-01-01T00:00:00+00:00"}, 400, None),
                 ({"expiration_time": "tomorrow"}, 400, None),
                 ({"path": "/none"}, 404, None),
                 ({"password": "long enough", "expiration_time": week.isoformat()}, 200, None),
                 ({}, 400, None)]  # exists already
        for form, status, message in cases:
            with self.subTest(form):
                r = share(**form)
                self.assertEqual(r.status, status, r.body)
                if message:
                    self.assertEqual(r.json()["error_msg"], message)
        links = self.get("/api/v2.1/share-links/", token, repo_id=rid, path="/a.txt").json()
        self.assertEqual(len(links), 1)
        self.assertEqual(datetime.fromisoformat(links[0]["expire_date"]), week)
        self.assertNotIn("password", links[0])
        self.assertEqual(self.get("/api/v2.1/share-links/", token, repo_id=rid, path="/d").json(), [])
        smart = self.get("/api/v2.1/smart-link/", token, repo_id=rid, path="/d", is_dir="true").json()
        self.assertTrue(smart["smart_link"].startswith(self.srv.url + "/smart-link/"))
        # An upload link leads to a file-server upload into its folder.
        link = self.srv.web("POST", "/api/v2.1/upload-links/", token,
                            form={"repo_id": rid, "path": "/d"}).json()
        target = self.srv.web("GET", "/api/v2.1/upload-links/%s/upload/" % link["token"]).json()
        body, h = multipart([("parent_dir", "/")], "log.zip", b"Z")
        r = self.srv.web("POST", urllib.parse.urlsplit(target["upload_link"]).path, body=body, headers=h)
        self.assertEqual((r.status, self.files(rid)["d/log.zip"]), (200, b"Z"))
        # Locks are the sync side's locks.
        lock = lambda tok, op, p="a.txt": self.srv.web("PUT", "/api2/repos/%s/file/" % rid, tok,  # noqa: E731
                                                      form={"p": p, "operation": op})
        self.assertEqual(lock(token, "lock").status, 200)
        self.assertEqual(self.last("/file/")["form"], {"p": "a.txt", "operation": "lock"})
        cl = Client(self.srv.port, rid, self.srv.token(rid, me))
        status, data = cl.raw("POST", "/repo/locked-files", [{"repo_id": rid, "token": cl.token, "ts": 0}])
        self.assertEqual(json.loads(data)[0]["locked_files"], [{"path": "a.txt", "by_me": 1}])
        self.assertEqual(lock(other_token, "unlock", "/a.txt").status, 403)
        self.assertEqual(lock(other_token, "lock", "/none").status, 404)
        self.assertEqual(lock(token, "unlock", "/a.txt").status, 200)
        self.assertEqual(self.srv.info(rid)["locked_files"], {})


class People(WebTest):
    def test_sharing_with_users_and_groups(self):
        me, token = self.user()
        friend, ftoken = self.user(name="Fred")
        rid = self.library(me)
        g = self.srv.call("POST", "groups", {"name": "G", "creator": me, "members": [friend]})
        url = "/api2/repos/%s/dir/shared_items/" % rid
        r = self.srv.web("PUT", url, token, query={"p": "/d"},
                         form={"permission": "r", "share_type": "user", "username": friend})
        self.assertEqual(r.status, 200)
        r = self.srv.web("PUT", url, token, query={"p": "/d"},
                         form={"permission": "rw", "share_type": "group", "group_id": str(g["id"])})
        self.assertEqual(r.status, 200)
        items = self.get(url, token, p="/d").json()
        self.assertEqual(items, [
            {"share_type": "user", "permission": "r", "is_admin": False,
             "user_info": {"name": friend, "nickname": "Fred"}},
            {"share_type": "group", "permission": "rw", "is_admin": False,
             "group_info": {"id": g["id"], "name": "G"}}])
        r = self.srv.web("POST", url, token, query={"p": "/d", "share_type": "user", "username": friend},
                         form={"permission": "rw"})
        self.assertEqual(r.status, 200)
        self.assertEqual(self.get(url, token, p="/d").json()[0]["permission"], "rw")
        r = self.srv.web("DELETE", url, token, query={"p": "/d", "share_type": "group",
                                                      "group_id": str(g["id"])})
        self.assertEqual((r.status, len(self.get(url, token, p="/d").json())), (200, 1))
        refusals = [("PUT", {"p": "/d"}, {"permission": "r", "share_type": "user", "username": "nobody@x"}, 400),
                    ("PUT", {"p": "/d"}, {"permission": "r", "share_type": "user", "username": friend}, 400),
                    ("PUT", {"p": "/none"}, {"permission": "r", "share_type": "user", "username": friend}, 404),
                    ("DELETE", {"p": "/d", "share_type": "group", "group_id": "999"}, None, 404)]
        for method, query, form, status in refusals:
            with self.subTest(method=method, query=query, form=form):
                self.assertEqual(self.srv.web(method, url, token, query=query, form=form).status, status)
        self.assertEqual(self.srv.web("PUT", url, ftoken, query={"p": "/d"}, form={
            "permission": "r", "share_type": "user", "username": me}).status, 403)
        # Look-ups: the user's groups, other users by any of their names.
        groups = self.get("/api2/groups/", ftoken, with_msg="false").json()
        self.assertEqual([(x["id"], x["name"], x["creator"]) for x in groups], [(g["id"], "G", me)])
        users = self.get("/api2/search-user/", token, q="FRE").json()["users"]
        self.assertEqual([(u["email"], u["name"]) for u in users], [(friend, "Fred")])
        self.assertEqual(self.get("/api2/search-user/", ftoken, q="fred").json(), {"users": []})

    def test_activities_and_commit_changes(self):
        me, token = self.user(name="Me")
        rid = self.library(me, {"a.txt": b"a", "d/b.txt": b"b"}, name="H")
        self.srv.web("POST", "/api2/repos/%s/file/" % rid, token, query={"p": "/a.txt"},
                     form={"operation": "rename", "newname": "c.txt"})
        # A change made by another client: events come from the tree difference.
        self.srv.change(rid, [{"op": "rename", "from": "d/b.txt", "to": "b.txt"},
                              {"op": "put", "path": "n.txt", "data": b"n"}], creator_name="")
        events = self.get("/api/v2.1/activities/", token, page=1, avatar_size=36).json()["events"]
        mine = [e for e in events if e["repo_id"] == rid]
        self.assertEqual([(e["op_type"], e["obj_type"], e["path"], e.get("old_path")) for e in mine],
                         [("create", "file", "/n.txt", None), ("move", "file", "/b.txt", "/d/b.txt"),
                          ("rename", "file", "/c.txt", "/a.txt"), ("create", "repo", "/", None)])
        self.assertEqual((mine[0]["author_email"], mine[2]["author_name"], mine[2]["old_name"]),
                         ("", "Me", "a.txt"))
        self.assertTrue(mine[0]["time"].endswith("+00:00"))
        page2 = self.get("/api/v2.1/activities/", token, page=2, per_page=2).json()["events"]
        self.assertEqual([e["op_type"] for e in page2], ["rename", "create"])
        # A page length of the server's own wins over the one asked for.
        self.srv.call("PUT", "config", {"activities_page_size": 3})
        try:
            page1 = self.get("/api/v2.1/activities/", token, page=1, per_page=25).json()["events"]
            self.assertEqual([e["op_type"] for e in page1], ["create", "move", "rename"])
        finally:
            self.srv.call("PUT", "config", {"activities_page_size": None})
        changes = self.get("/api2/repo_history_changes/%s/" % rid, token,
                           commit_id=mine[0]["commit_id"]).json()
        self.assertEqual(changes, {"added_files": ["n.txt"], "deleted_files": [], "modified_files": [],
                                   "added_dirs": [], "deleted_dirs": [],
                                   "renamed_files": ["d/b.txt", "b.txt"]})
        self.assertEqual(self.get("/api2/repo_history_changes/%s/" % rid, token, commit_id="f" * 40).status,
                         404)

    def test_starred_items_and_search(self):
        me, token = self.user()
        rid = self.library(me, {"Report.txt": b"12", "docs/report/x": b"", "other": b""}, name="S")
        self.srv.call("PUT", "users/" + me, {"starred": [
            {"repo_id": rid, "path": "/Report.txt"}, {"repo_id": rid, "path": "/docs"},
            {"repo_id": rid, "path": "/"}, {"repo_id": rid, "path": "/gone"}]})
        old = self.get("/api2/starredfiles/", token).json()
        self.assertEqual([(s["repo"], s["path"], s["size"]) for s in old], [(rid, "/Report.txt", 2)])
        new = self.get("/api/v2.1/starred-items/", token).json()["starred_item_list"]
        self.assertEqual([(s["path"], s["obj_name"], s["is_dir"]) for s in new],
                         [("/Report.txt", "Report.txt", False), ("/docs", "docs", True), ("/", "S", True)])
        datetime.fromisoformat(new[0]["mtime"])
        listing = {i["name"]: i for i in self.get("/api2/repos/%s/dir/" % rid, token, p="/").json()}
        self.assertEqual((listing["Report.txt"]["starred"], listing["other"]["starred"]), (True, False))
        r = self.get("/api2/search/", token, q="report", per_page=1, search_repo=rid).json()
        self.assertEqual((r["total"], r["has_more"], [x["fullpath"] for x in r["results"]]),
                         (2, True, ["/Report.txt"]))
        r = self.get("/api2/search/", token, q="report", page=2, per_page=1).json()
        self.assertEqual((r["has_more"], r["results"][0]["fullpath"], r["results"][0]["is_dir"]),
                         (False, "/docs/report", True))
        self.assertEqual(self.get("/api2/search/", token).status, 400)

    def test_avatars_and_thumbnails(self):
        me, token = self.user()
        friend, _ = self.user(avatar=base64.b64encode(PNG_MAGIC + b"face").decode(), avatar_mtime=77)
        for email, mtime, default in ((me, 0, True), (friend, 77, False)):
            r = self.get("/api2/avatars/user/%s/resized/256/" % email, token).json()
            self.assertEqual((r["mtime"], r["is_default"]), (mtime, default))
            # The address is percent-encoded; decoded it still names the picture.
            path = urllib.parse.unquote(urllib.parse.urlsplit(r["url"]).path)
            self.assertTrue(self.srv.web("GET", path).body.startswith(PNG_MAGIC))
        self.assertEqual(self.srv.web("GET", path).body, PNG_MAGIC + b"face")
        rid = self.library(me, {"p.PNG": b"x", "t.txt": b"x"})
        r = self.get("/api2/repos/%s/thumbnail/" % rid, token, p="/p.PNG", size=48)
        self.assertEqual((r.status, r.body[:8], r.body[16:24]),
                         (200, PNG_MAGIC, (48).to_bytes(4, "big") * 2))
        self.assertEqual(self.get("/api2/repos/%s/thumbnail/" % rid, token, p="/t.txt").status, 400)
        self.assertEqual(self.get("/api2/repos/%s/thumbnail/" % rid, token, p="/no.png").status, 404)


class Control(WebTest):
    def test_redirect_faults(self):
        me, token = self.user()
        cases = [({"redirect": "/api2/ping/"}, ["/api2/ping/"]),
                 ({"redirect": "http://localhost:{port}/api2/ping/", "status": 307},
                  ["http://localhost:%d/api2/ping/" % self.srv.port]),
                 ({"redirect_chain": 3}, ["/_hop/", "/_hop/", "/api2/account/info/?x=1"])]
        for fault, locations in cases:
            with self.subTest(fault):
                self.srv.fault("/api2/account/info/$", **fault)
                path, seen = "/api2/account/info/?x=1", []
                for _ in range(len(locations) + 1):
                    r = self.srv.web("GET", path, token)
                    if r.status not in (302, 307):
                        break
                    seen.append(r.headers["location"])
                    path = urllib.parse.urlsplit(r.headers["location"])._replace(scheme="", netloc="").geturl()
                self.assertEqual(len(seen), len(locations))
                for got, want in zip(seen, locations):
                    self.assertTrue(got.startswith(want), (got, want))
                self.assertEqual(r.status, 200)
        self.assertEqual(self.srv.log()[-1]["status"], 200)

    def test_request_log_and_prefix_and_methods(self):
        me, token = self.user()
        self.srv.call("DELETE", "log")
        r = self.srv.web("GET", "/below/a/folder/api2/account/info/", token,
                         headers={"X-Lumivar-Client-Version": "9.0.21"})
        self.assertEqual(r.json()["email"], me)
        self.assertEqual(self.srv.web("DELETE", "/api2/account/info/", token).status, 405)
        log = self.srv.log()
        self.assertEqual([(e["method"], e["status"]) for e in log], [("GET", 200), ("DELETE", 405)])
        self.assertEqual((log[0]["headers"]["Authorization"], log[0]["headers"]["X-Lumivar-Client-Version"]),
                         ("Token " + token, "9.0.21"))
        self.assertEqual(log[0]["body"], None)


if __name__ == "__main__":
    unittest.main()
