"""Fault injection, the request log, the notification websocket and TLS."""

import asyncio
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from control import ControlError, TestServer  # noqa: E402


def get(port, path, headers=None, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("GET", path, headers=headers or {})
    resp = conn.getresponse()
    try:
        return resp.status, resp.read()
    finally:
        conn.close()


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = TestServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.srv.call("DELETE", "faults")

    def test_status_count_and_after(self):
        self.srv.fault("/protocol-version$", status=503, body="busy", count=2, after=1)
        got = [get(self.srv.port, "/lumvhttp/protocol-version") for _ in range(4)]
        self.assertEqual([g[0] for g in got], [200, 503, 503, 200])
        self.assertEqual(got[1][1], b"busy")
        self.srv.fault("ping", status=444, method="POST")  # another method: not taken
        self.assertEqual(get(self.srv.port, "/ping")[0], 200)
        self.srv.fault("ping", status=500, body={"error": 1}, count=-1)
        self.assertEqual([get(self.srv.port, "/ping") for _ in range(3)],
                         [(500, b'{"error": 1}')] * 3)
        with self.assertRaises(ControlError):
            self.srv.fault("(", status=500)

    def test_reply_headers_and_client_port(self):
        self.srv.call("DELETE", "log")
        self.srv.fault("^/hop$", status=302, headers={"Location": "/lumvhttp/protocol-version"})
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=10)
        conn.request("GET", "/hop")
        resp = conn.getresponse()
        resp.read()
        self.assertEqual((resp.status, resp.getheader("Location")), (302, "/lumvhttp/protocol-version"))
        conn.request("GET", "/lumvhttp/repo/x/lock-file?p=a%20b%2Fc")
        conn.getresponse().read()
        conn.close()
        log = self.srv.log()
        self.assertEqual(len({e["peer_port"] for e in log}), 1)  # one kept-alive connection
        self.assertEqual((log[1]["query"], log[1]["raw_query"]), ("p=a b/c", "p=a%20b%2Fc"))
        with self.assertRaises(ControlError):
            self.srv.fault("x", status=302, headers=["Location"])

    def test_delay_truncate_drop(self):
        self.srv.fault("protocol-version", delay=0.5)
        start = time.monotonic()
        self.assertEqual(get(self.srv.port, "/protocol-version")[0], 200)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)

        self.srv.fault("protocol-version", truncate=3)
        with self.assertRaises(http.client.IncompleteRead) as cm:
            get(self.srv.port, "/protocol-version")
        self.assertEqual(cm.exception.partial, b'{"v')

        self.srv.fault("protocol-version", drop=True)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            get(self.srv.port, "/protocol-version")
        self.assertEqual(get(self.srv.port, "/protocol-version")[0], 200)
        log = self.srv.log()[-4:]
        self.assertEqual([e["status"] for e in log], [200, "truncated", "dropped", 200])
        self.assertEqual([bool(e["fault"]) for e in log], [True, True, True, False])

    def test_drop_after_the_request_took_effect(self):
        lib = self.srv.add_repo("drop@example.com", {"a.txt": b"a"})
        rid = lib["repo_id"]
        self.srv.fault("/repo/%s/lock-file" % rid, drop_after=True)
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=10)
        conn.request("PUT", "/repo/%s/lock-file?p=a.txt" % rid,
                     headers={"Lumivar-Repo-Token": lib["token"]})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            conn.getresponse()
        conn.close()
        self.assertEqual(self.srv.log()[-1]["status"], "dropped")
        # The lock was taken although no answer came.
        self.assertIn("a.txt", self.srv.call("GET", "repos/%s" % rid)["locked_files"])

    def test_request_log(self):
        self.srv.call("DELETE", "log")
        lib = self.srv.add_repo("u@x", {"a": b"1"})
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port)
        conn.request("POST", "/lumvhttp/repo/%s/check-blocks/?x=1" % lib["repo_id"], body=b'["%s"]' % (b"a" * 40),
                     headers={"User-Agent": "Lumivar/9.0.21 (Windows NT)", "Expect": "",
                              "Lumivar-Repo-Token": lib["token"],
                              "Authorization": "Token " + lib["token"]})
        resp = conn.getresponse()
        self.assertEqual((resp.status, json.loads(resp.read())), (200, ["a" * 40]))
        conn.close()
        log = self.srv.log()
        self.assertEqual(len(log), 1)  # control requests are not logged
        e = log[0]
        self.assertEqual((e["method"], e["path"], e["query"], e["body_size"], e["status"]),
                         ("POST", "/lumvhttp/repo/%s/check-blocks/" % lib["repo_id"], "x=1", 44, 200))
        self.assertEqual(e["headers"]["Expect"], "")
        self.assertEqual(e["headers"]["User-Agent"], "Lumivar/9.0.21 (Windows NT)")
        self.assertEqual(e["headers"]["Authorization"], "Token " + lib["token"])
        self.assertEqual(self.srv.log(e["seq"]), [])


class Websocket(unittest.TestCase):
    def test_exchange(self):
        asyncio.run(self._exchange())

    async def _exchange(self):
        import aiohttp
        with TestServer() as srv:
            lib = srv.add_repo("u@x", {"a": b"1"})
            rid = lib["repo_id"]
            status, data = get(srv.port, "/lumvhttp/repo/%s/jwt-token" % rid,
                               {"Lumivar-Repo-Token": lib["token"]})
            jwt = json.loads(data)["jwt_token"]
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(
                        "http://127.0.0.1:%d/notification" % srv.port, protocols=["notif.example"],
                        headers={"User-Agent": "Lumivar/9.0.21 (Windows NT)"}) as ws:
                    self.assertEqual(ws.protocol, "notif.example")

                    async def receive():
                        return json.loads((await ws.receive(timeout=5)).data)

                    await ws.send_str('{"type":"subscribe","content":{"repos":[{"id":"%s","jwt_token":"%s"},'
                                      '{"id":"%s","jwt_token":"bad"}]}}' % (rid, jwt, "0" * 36))
                    self.assertEqual(await receive(), {"type": "jwt-expired",
                                                       "content": {"repo_id": "0" * 36}})
                    conns = srv.ws()["connections"]
                    self.assertEqual([(c["subscribed"], c["user_agent"], c["path"]) for c in conns],
                                     [([rid], "Lumivar/9.0.21 (Windows NT)", "/notification")])
                    # Changes push messages to subscribers.
                    head = srv.change(rid, [{"op": "put", "path": "b", "data": b"2"}])["head_commit_id"]
                    self.assertEqual(await receive(), {"type": "repo-update",
                                                       "content": {"repo_id": rid, "commit_id": head}})
                    srv.call("PUT", "repos/%s/locked-files" % rid, {"files": {"a": "o@x"}})
                    self.assertEqual((await receive())["content"],
                                     {"repo_id": rid, "path": "a", "change_event": "locked",
                                      "lock_user": "o@x"})
                    srv.call("PUT", "repos/%s/folder-perms" % rid,
                             {"user_perms": [{"path": "/x", "permission": "r"}]})
                    self.assertEqual((await receive())["content"],
                                     {"repo_id": rid, "path": "/x", "type": "user",
                                      "change_event": "add", "perm": "r"})
                    # Tests push what they like, even text that is not JSON.
                    self.assertEqual(srv.push(text="not json", conn=conns[0]["id"]), 1)
                    self.assertEqual((await ws.receive(timeout=5)).data, "not json")
                    self.assertEqual(srv.push({"type": "x", "content": {}}, repo_id=rid), 1)
                    self.assertEqual(await receive(), {"type": "x", "content": {}})
                    # A fragmented message arrives whole (the client joins the frames).
                    long_text = "f" * 70000
                    self.assertEqual(srv.push(text=long_text, conn=conns[0]["id"], fragments=3), 1)
                    self.assertEqual((await ws.receive(timeout=5)).data, long_text)
                    self.assertEqual(srv.push(text="ab", conn=conns[0]["id"], fragments=2), 1)
                    self.assertEqual((await ws.receive(timeout=5)).data, "ab")
                    # Expiry tells the subscriber and drops the subscription.
                    self.assertEqual(srv.call("POST", "repos/%s/jwt-expire" % rid, {})["sent"], 1)
                    self.assertEqual(await receive(), {"type": "jwt-expired", "content": {"repo_id": rid}})
                    self.assertEqual(srv.ws()["connections"][0]["subscribed"], [])

                    await ws.send_str('{"type":"unsubscribe","content":{"repos":[{"id":"%s"}]}}' % rid)
                    await ws.send_str("garbage")
                    for _ in range(50):
                        frames = srv.ws()["frames"]
                        if len(frames) == 3:
                            break
                        await asyncio.sleep(0.05)
                    self.assertEqual([f["json"] and f["json"]["type"] for f in frames],
                                     ["subscribe", "unsubscribe", None])
                    self.assertEqual(srv.call("POST", "ws/close", {})["closed"], 1)
                    msg = await ws.receive(timeout=5)
                    self.assertEqual(msg.type, aiohttp.WSMsgType.CLOSE)
                # The file server's own notification port serves the websocket at "/".
                async with session.ws_connect("http://127.0.0.1:%d/" % srv.port):
                    self.assertEqual(srv.ws()["connections"][-1]["path"], "/")
            srv.call("PUT", "config", {"notification": False})
            self.assertEqual(get(srv.port, "/notification", {"Upgrade": "websocket",
                                                             "Connection": "Upgrade"})[0], 404)


class Ports(unittest.TestCase):
    def test_extra_port_serves_the_same_state(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            extra = s.getsockname()[1]
        with TestServer(extra_ports=[extra]) as srv:
            srv.call("PUT", "config", {"protocol_version": 7})
            self.assertEqual(get(extra, "/protocol-version"), (200, b'{"version": 7}'))


class Tls(unittest.TestCase):
    def test_serves_https_with_given_certificate(self):
        with tempfile.TemporaryDirectory() as tmp:
            cert, key = os.path.join(tmp, "c.pem"), os.path.join(tmp, "k.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", cert], check=True, capture_output=True)
            with TestServer(cert=cert, key=key) as srv:
                self.assertTrue(srv.url.startswith("https://"))
                self.assertEqual(srv.call("GET", "ping"), {"ok": True})
                ctx = ssl.create_default_context(cafile=cert)
                conn = http.client.HTTPSConnection("127.0.0.1", srv.port, context=ctx)
                conn.request("GET", "/lumvhttp/protocol-version")
                self.assertEqual(conn.getresponse().read(), b'{"version": 2}')
                conn.close()
                # A client that trusts only the system store refuses the certificate.
                with self.assertRaises(ssl.SSLCertVerificationError):
                    with socket.create_connection(("127.0.0.1", srv.port)) as s:
                        ssl.create_default_context().wrap_socket(s, server_hostname="127.0.0.1")

    def test_http_too_answers_both_schemes_on_one_port(self):
        with tempfile.TemporaryDirectory() as tmp:
            cert, key = os.path.join(tmp, "c.pem"), os.path.join(tmp, "k.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            with TestServer(cert=cert, key=key, http_too=True) as srv:
                self.assertEqual(get(srv.port, "/protocol-version"), (200, b'{"version": 2}'))
                ctx = ssl.create_default_context(cafile=cert)
                ctx.check_hostname = False
                conn = http.client.HTTPSConnection("127.0.0.1", srv.port, context=ctx)
                conn.request("GET", "/protocol-version")
                self.assertEqual(conn.getresponse().read(), b'{"version": 2}')
                conn.close()
                self.assertEqual([e["path"] for e in srv.log()], ["/protocol-version"] * 2)


if __name__ == "__main__":
    unittest.main()
