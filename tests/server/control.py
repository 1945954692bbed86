"""Client of the test server's control interface, for Python tests.

    with TestServer() as srv:
        lib = srv.add_repo("a@example.com", {"a.txt": b"hi", "empty/": None})
        files, dirs = srv.tree(lib["repo_id"])

Only the standard library is used here, so any python3 can run tests that
drive the server; the server itself needs Debian's python3 with aiohttp.
"""

import base64
import http.client
import json
import os
import ssl
import subprocess
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("TV_PYTHON3", "/usr/bin/python3")


class ControlError(Exception):
    def __init__(self, status, body):
        super().__init__("%s: %s" % (status, body))
        self.status = status
        self.body = body


def tree_spec(tree):
    """{path: bytes} with folders as "path/": None into the control JSON form."""
    files, dirs = {}, []
    for path, data in tree.items():
        if path.endswith("/"):
            dirs.append(path.rstrip("/"))
        else:
            files[path] = base64.b64encode(data).decode("ascii")
    return {"files": files, "dirs": dirs}


class Reply:
    """A web-API answer: status, headers (names in lower case), body bytes."""

    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "Reply(%d, %r)" % (self.status, self.body[:200])


class TestServer:
    def __init__(self, cert=None, key=None, extra_ports=(), http_too=False):
        self.cert, self.key, self.extra_ports = cert, key, extra_ports
        self.http_too = http_too
        self.proc = None
        self.port = None

    def start(self):
        cmd = [PYTHON, os.path.join(HERE, "server.py"), "--exit-with-stdin"]
        if self.cert:
            cmd += ["--cert", self.cert, "--key", self.key]
        for p in self.extra_ports:
            cmd += ["--extra-port", str(p)]
        if self.http_too:
            cmd += ["--http-too"]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "PORT":
            self.stop()
            raise RuntimeError("test server did not start: %r" % line)
        self.port = int(line[1])
        return self

    def stop(self):
        if self.proc is not None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.cert else "http", self.port)

    def ssl_context(self):
        """A context that trusts the server's own (self-signed) certificate."""
        if not self.cert:
            return None
        ctx = ssl.create_default_context(cafile=self.cert)
        ctx.check_hostname = False
        return ctx

    # ------------------------------------------------------------ raw

    def call(self, method, path, body=None):
        """A control request; the decoded JSON reply. Raises ControlError."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("%s/_test/%s" % (self.url, path), data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=30, context=self.ssl_context()) as resp:
                return json.loads(resp.read())
        except urllib.error.HTTPError as err:
            raise ControlError(err.code, err.read().decode(errors="replace"))

    def web(self, method, path, token=None, form=None, json_body=None, body=None, headers=None,
            query=None):
        """A web-API request to path ("/api2/ping/"); no redirect is followed."""
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Token " + token
        if form is not None:
            body = urllib.parse.urlencode(form, quote_via=urllib.parse.quote).encode()
            h.setdefault("Content-Type", "application/x-www-form-urlencoded")
        elif json_body is not None:
            body = json.dumps(json_body).encode()
            h.setdefault("Content-Type", "application/json")
        if query:
            path += "?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote)
        if self.cert:
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30,
                                               context=self.ssl_context())
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=h)
            resp = conn.getresponse()
            return Reply(resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read())
        finally:
            conn.close()

    # ------------------------------------------------------------ helpers

    def add_user(self, email, **kw):
        return self.call("POST", "users", dict(kw, email=email))

    def add_repo(self, owner, tree=None, **kw):
        body = dict(kw, owner=owner)
        if tree is not None:
            body["tree"] = tree_spec(tree)
        return self.call("POST", "repos", body)

    def tree(self, repo_id, **query):
        """({path: bytes}, [folder paths]) of a library's head (or ?commit=)."""
        q = "&".join("%s=%s" % kv for kv in query.items())
        t = self.call("GET", "repos/%s/tree%s" % (repo_id, "?" + q if q else ""))
        return {p: base64.b64decode(v) for p, v in t["files"].items()}, t["dirs"]

    def info(self, repo_id):
        return self.call("GET", "repos/%s" % repo_id)

    def change(self, repo_id, ops, **kw):
        wire = []
        for op in ops:
            op = dict(op)
            if "data" in op:
                op["content"] = base64.b64encode(op.pop("data")).decode("ascii")
            wire.append(op)
        return self.call("POST", "repos/%s/change" % repo_id, dict(kw, ops=wire))

    def token(self, repo_id, email, permission="rw"):
        return self.call("POST", "repos/%s/tokens" % repo_id,
                         {"email": email, "permission": permission})["token"]

    def settings(self, repo_id, **kw):
        return self.call("PUT", "repos/%s/settings" % repo_id, kw)

    def fault(self, path, **kw):
        return self.call("POST", "faults", dict(kw, path=path))

    def log(self, since=0):
        return self.call("GET", "log?since=%d" % since)

    def ws(self):
        return self.call("GET", "ws")

    def push(self, message=None, **kw):
        body = dict(kw)
        if message is not None:
            body["message"] = message
        return self.call("POST", "ws/push", body)["sent"]
