#!/usr/bin/python3
"""Two-way sync demo: the test server, the daemon and one library between them.

    scripts/tv_demo.py [--fresh] [--port N] [--daemon PATH]
        Starts the test server on 127.0.0.1 with a demo account and library,
        starts the daemon on folders under ~/.local/share/tindervale-run/,
        clones the library through the daemon's RPC pipe, then prints one
        line per change of the sync state, per transfer step and per
        notification until Ctrl-C, which stops the daemon and the server.

    scripts/tv_demo.py server ls|cat|put|mkdir|rm|mv ...
        Changes the library on the running demo's server, as another client
        would (scripts/run-server-edit calls this).

    scripts/tv_demo.py --smoke [--daemon PATH]
        Runs the demo as a child process in a temporary HOME: the library
        must arrive in the local folder, a file made there must reach the
        server, a file put on the server must arrive locally, the output must
        show both, Ctrl-C must stop the daemon and the server, and no token
        may appear in the output or the logs. Exit status 0 when all holds.

The server keeps its state in memory only. The daemon's folders are started
afresh every time, because a new server process cannot hold the commits that
an old daemon state refers to: the previous local folder is moved to
previous-worktrees/, and the new server's library is seeded from it under the
same library id (--fresh: from the generated content under a new id).

Only Debian's python3 standard library is used; the test server itself needs
python3-aiohttp. The RPC wire format is spoken here directly: a frame is a
4-byte little-endian length and that many bytes of JSON.
"""

import argparse
import base64
import ctypes
import hashlib
import json
import os
import pwd
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_SCRIPT = os.path.join(TOP, "tests", "server", "server.py")
DEFAULT_DAEMON = os.path.join(TOP, "build", "sync-daemon", "daemon", "tindervale-daemon")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

SERVICE = "lumivar-rpcserver"
DEMO_EMAIL = "demo@example.com"
DEMO_LIBRARY = "Demo Library"
STATE_FILE = "demo.json"              # what the running demo tells `server` commands
SAVED_LIBRARY = "demo-library.json"    # the library id, kept between runs
MAX_FRAME = 64 * 1024 * 1024
SUN_PATH_MAX = 107                    # bytes of a socket path, without the NUL
PARTIAL_COMMIT_BYTES = 100 * 1024 * 1024


def base_dir():
    return os.path.join(os.path.expanduser("~"), ".local", "share", "tindervale-run")


def say(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


def private_output(path):
    """`path` opened for appending, readable by its owner only."""
    return os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600), "ab")


# ------------------------------------------------------------------ RPC pipe

def runtime_dir():
    xdg = os.environ.get("XDG_RUNTIME_DIR")
    if xdg:
        return os.path.join(xdg, "tindervale")
    return "/tmp/tindervale-%d" % os.getuid()


def pipe_socket_path():
    """Socket of the daemon's pipe "\\\\.\\pipe\\lumivar_" + Base64(user name):
    the name after the pipe prefix, '/' turned into '-', in the runtime
    folder; "h-" + SHA-1 hex of the name when the path would be too long."""
    user = pwd.getpwuid(os.getuid()).pw_name.encode("utf-8", "surrogateescape")
    name = "lumivar_" + base64.b64encode(user).decode("ascii")
    runtime = runtime_dir()
    path = runtime + "/" + name.replace("/", "-")
    if len(path.encode()) > SUN_PATH_MAX:
        path = runtime + "/h-" + hashlib.sha1(name.encode()).hexdigest()
    return path


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__("%s (%s)" % (message, code))
        self.code, self.message = code, message


class Rpc:
    """One connection to the daemon; calls run one at a time."""

    def __init__(self, path, timeout=30):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)

    def close(self):
        self.sock.close()

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the daemon closed the pipe")
            data += chunk
        return data

    def send(self, fn, *args):
        body = json.dumps({"service": SERVICE, "request": [fn, *args]}).encode()
        self.sock.sendall(struct.pack("<I", len(body)) + body)

    def call(self, fn, *args):
        """The function's result (None for an absent one); RpcError for an
        error reply."""
        self.send(fn, *args)
        (length,) = struct.unpack("<I", self._read(4))
        if length > MAX_FRAME:
            raise ConnectionError("reply frame of %d bytes" % length)
        reply = json.loads(self._read(length))
        if "err_code" in reply:
            raise RpcError(reply["err_code"], reply.get("err_msg", ""))
        return reply.get("ret")


def connect_daemon(proc, limit=30):
    """A connection to the daemon started as `proc`, retried while it starts."""
    path = pipe_socket_path()
    end = time.monotonic() + limit
    while True:
        try:
            return Rpc(path)
        except OSError:
            if proc.poll() is not None:
                raise RuntimeError("the daemon exited with status %s" % proc.returncode)
            if time.monotonic() > end:
                raise RuntimeError("no daemon answers on %s" % path)
            time.sleep(0.1)


def daemon_alive():
    try:
        Rpc(pipe_socket_path(), timeout=2).close()
        return True
    except OSError:
        return False


# ------------------------------------------------------------------ server control

class Server:
    """Client of the test server's control interface."""

    def __init__(self, url):
        self.url = url

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + "/_test/" + path, data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=30) as resp:
                return json.loads(resp.read())
        except urllib.error.HTTPError as err:
            text = err.read().decode(errors="replace")
            try:
                text = json.loads(text).get("error", text)
            except ValueError:
                pass
            raise RuntimeError("server: %s" % text)

    def tree(self, repo_id):
        return self.call("GET", "repos/%s/tree" % repo_id)

    def change(self, repo_id, ops, description=None, creator_name="server-side editor"):
        body = {"ops": ops, "creator_name": creator_name}
        if description:
            body["description"] = description
        return self.call("POST", "repos/%s/change" % repo_id, body)


def no_proxy_env():
    env = dict(os.environ)
    for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(key, None)
    return env


def die_with_parent():
    """In the child: a SIGTERM when the demo process dies, however it dies."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def start_server(port, log_path):
    log = private_output(log_path)
    proc = subprocess.Popen([PYTHON, SERVER_SCRIPT, "--host", "127.0.0.1", "--port", str(port),
                             "--exit-with-stdin"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                            start_new_session=True, preexec_fn=die_with_parent, env=no_proxy_env())
    log.close()
    words = proc.stdout.readline().decode().split()
    if len(words) != 2 or words[0] != "PORT":
        proc.kill()
        proc.wait()
        raise RuntimeError("the test server did not start (see %s)" % log_path)
    return proc, "http://127.0.0.1:%s" % words[1]


def stop_server(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.stdin.close()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def start_daemon(daemon, base):
    out = private_output(os.path.join(base, "daemon.out"))
    proc = subprocess.Popen([daemon, "-c", os.path.join(base, "conf"), "-d", os.path.join(base, "data"),
                             "-w", os.path.join(base, "worktrees")],
                            stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            start_new_session=True, preexec_fn=die_with_parent, env=no_proxy_env())
    out.close()
    return proc


def stop_daemon(proc):
    """lumivar_shutdown, then SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        rpc = Rpc(pipe_socket_path(), timeout=5)
        rpc.send("lumivar_shutdown")
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        rpc.close()
    except OSError:
        pass
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ------------------------------------------------------------------ the library

def generated_library():
    """The demo content: {"files": {path: {"content": b64}}, "dirs": [...]}.
    Made here from a fixed seed, so every fresh start has the same files."""
    rnd = random.Random(20240601)
    text = {
        "README.txt": "Welcome to the demo library.\n\nEdit, add, rename or delete files in this "
                      "folder and watch the demo print how they reach the server.\n",
        "notes/todo.md": "# To do\n\n- [ ] try an edit on each side\n- [ ] rename a folder\n",
        "notes/ideas.txt": "".join("idea %d: %s\n" % (i, rnd.choice(["sync", "share", "keep", "tidy"]))
                                   for i in range(1, 21)),
        "docs/report.csv": "month,files,bytes\n" + "".join(
            "%02d,%d,%d\n" % (m, rnd.randint(10, 99), rnd.randint(1000, 99999)) for m in range(1, 13)),
        "docs/drafts/letter.txt": "Dear reader,\nthis file sits two folders deep.\n",
    }
    files = {p: {"content": base64.b64encode(t.encode()).decode()} for p, t in text.items()}
    # A small picture (portable pixmap) and a file of several blocks.
    pixels = bytes(rnd.randrange(256) for _ in range(32 * 32 * 3))
    files["pictures/noise.ppm"] = {"content": base64.b64encode(b"P6\n32 32\n255\n" + pixels).decode()}
    files["data/random.bin"] = {"content": base64.b64encode(rnd.randbytes(3 * 1024 * 1024 + 12345)).decode()}
    return {"files": files, "dirs": ["empty folder", "pictures/old"]}


def saved_library_id(path):
    """The library id of the last run, or None."""
    try:
        with open(path) as f:
            repo_id = json.load(f).get("repo_id")
        return repo_id if isinstance(repo_id, str) and len(repo_id) == 36 else None
    except (OSError, ValueError, AttributeError):
        return None


def seed_server(server, repo_id=None, folder=None):
    """The demo account and library: the content of `folder` under the id
    `repo_id` when given, else the generated content under a new id."""
    server.call("POST", "users", {"email": DEMO_EMAIL})
    body = {"owner": DEMO_EMAIL, "name": DEMO_LIBRARY, "desc": "generated for the demo"}
    if folder:
        body["repo_id"] = repo_id
        body["folder"] = folder
    else:
        body["tree"] = generated_library()
    return server.call("POST", "repos", body)


def write_private_json(path, value):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(value, f)
    os.replace(tmp, path)


def fresh_daemon_folders(base):
    """Empty conf/, data/ and worktrees/; a worktree with files is kept once
    in previous-worktrees/."""
    worktrees = os.path.join(base, "worktrees")
    kept = None
    if os.path.isdir(worktrees) and any(os.scandir(worktrees)):
        kept = os.path.join(base, "previous-worktrees")
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(worktrees, kept)
    for name in ("conf", "data", "worktrees"):
        shutil.rmtree(os.path.join(base, name), ignore_errors=True)
    for name in ("conf", "conf/logs", "data", "worktrees"):
        os.makedirs(os.path.join(base, name), mode=0o700, exist_ok=True)
    return kept


# ------------------------------------------------------------------ clone and watch

def start_clone(rpc, server_url, seeded, worktree, name=DEMO_LIBRARY):
    """Hands the library `name` to the daemon; True once it took the task."""
    more_info = json.dumps({"server_url": server_url})
    end = time.monotonic() + 20
    while True:
        # The daemon answers nothing, without an error, until its managers run.
        ret = rpc.call("lumivar_clone", seeded["repo_id"], 1, name, worktree, seeded["token"],
                       None, None, DEMO_EMAIL, None, 0, more_info)
        if ret or time.monotonic() > end:
            break
        time.sleep(0.1)
    if not ret:
        say("clone of \"%s\": the daemon did not take the task" % name)
    return bool(ret)


def clone(rpc, server_url, seeded, worktree, limit=120, interval=0.5, name=DEMO_LIBRARY):
    """Asks the daemon to clone the library `name` and waits for the clone
    task to end; prints its states. Returns True when it is done."""
    if not start_clone(rpc, server_url, seeded, worktree, name):
        return False
    last = None
    end = time.monotonic() + limit
    while time.monotonic() < end:
        for task in rpc.call("lumivar_get_clone_tasks") or []:
            if task.get("repo-id") != seeded["repo_id"]:
                continue
            state = task.get("state")
            if state == "error":
                state = "error: " + error_text(rpc, task.get("error"))
            if state != last:
                say("clone of \"%s\": %s" % (name, state))
                last = state
            if state == "done":
                return True
        time.sleep(interval)
    return False


_error_texts = {}


def error_text(rpc, err_id):
    if err_id not in _error_texts:
        try:
            _error_texts[err_id] = rpc.call("lumivar_sync_error_id_to_str", err_id or 0)
        except (RpcError, OSError) as e:
            return "error %s (%s)" % (err_id, e)
    return _error_texts[err_id]


def size_text(n):
    return "%.1f MB" % (n / 1e6) if n >= 100000 else "%d bytes" % n


class Watcher:
    """Polls the library's sync task, transfer task, notifications and file
    sync errors, and prints what changed since the last poll."""

    def __init__(self, rpc, repo_id, confirm_deletes=True, name=None):
        self.rpc, self.repo_id, self.confirm_deletes = rpc, repo_id, confirm_deletes
        # With several libraries watched, each line names its library.
        self.prefix = "\"%s\" " % name if name else ""
        self.sync = None
        self.transfer = None
        self.seen_errors = None

    def poll(self):
        self.poll_sync()
        self.poll_transfer()
        self.poll_notifications()
        self.poll_file_errors()

    def poll_sync(self):
        t = self.rpc.call("lumivar_get_repo_sync_task", self.repo_id)
        if not t:
            return
        state = t.get("state")
        line = state
        if state == "error":
            line = "error: " + error_text(self.rpc, t.get("error"))
        if line != self.sync:
            say(self.prefix + "sync: " + line)
            self.sync = line

    def poll_transfer(self):
        t = self.rpc.call("lumivar_find_transfer_task", self.repo_id)
        if not t:
            if self.transfer is not None:
                self.transfer = None
            return
        kind, state, step = t.get("ttype"), t.get("state"), t.get("rt-state")
        done, total, rate = t.get("block-done", 0), t.get("block-total", 0), t.get("rate", 0)
        verb = "uploading" if kind == "upload" else "downloading"
        if state != "normal":
            line = "%s %s" % (kind, state)
        elif step == "data" and kind == "upload" and total < PARTIAL_COMMIT_BYTES:
            line = "uploading %d/%d blocks" % (done, total)
        elif step == "data":
            line = "%s %s of %s" % (verb, size_text(done), size_text(total))
        elif step == "fs" and kind == "download":
            line = "downloading fs objects %d/%d" % (t.get("fs-objects-done", 0), t.get("fs-objects-total", 0))
        else:
            line = "%s: step %s" % (verb, step)
        if rate and state == "normal":
            line += " (%s/s)" % size_text(rate)
        if line != self.transfer:
            say(self.prefix + line)
            self.transfer = line

    def poll_notifications(self):
        for _ in range(200):
            msg = self.rpc.call("lumivar_get_sync_notification")
            if not msg:
                return
            kind, content = msg.get("type"), msg.get("content", "")
            if kind == "transfer":
                continue  # the per-second rates; the transfer task shows them
            if kind in ("sync.done", "sync.multipart_upload"):
                parts = content.split("\t")
                desc = parts[4] if len(parts) > 4 else content
                say("%s %s: %s" % (kind, parts[0], desc.strip().replace("\n", "; ")))
            elif kind == "sync.error":
                try:
                    e = json.loads(content)
                    say("sync.error %s%s: %s" % (e.get("repo_name", ""),
                                                 " /" + e["path"] if e.get("path") else "",
                                                 error_text(self.rpc, e.get("err_id"))))
                except ValueError:
                    say("sync.error " + content)
            elif kind == "sync.del_confirmation":
                self.answer_delete(content)
            else:
                say("%s %s" % (kind, content))

    def answer_delete(self, content):
        try:
            c = json.loads(content)
        except ValueError:
            say("sync.del_confirmation " + content)
            return
        resync = 0 if self.confirm_deletes else 1
        say("sync.del_confirmation %s: %s -- answered: %s" % (
            c.get("repo_name"), c.get("delete_files"),
            "delete them on the server too" if resync == 0 else "bring them back"))
        self.rpc.call("lumivar_add_del_confirmation", c.get("confirmation_id"), resync)

    def poll_file_errors(self):
        rows = self.rpc.call("lumivar_get_file_sync_errors", 0, 50) or []
        ids = {r.get("id") for r in rows}
        if self.seen_errors is None:
            self.seen_errors = ids
            return
        for r in reversed(rows):
            if r.get("id") not in self.seen_errors and r.get("repo-id") == self.repo_id:
                say("file error /%s: %s" % (r.get("path") or "", error_text(self.rpc, r.get("err-id"))))
        self.seen_errors |= ids


# ------------------------------------------------------------------ the demo

class Demo:
    def __init__(self, base, daemon, port=0, fresh=False):
        self.base, self.daemon_bin, self.port, self.fresh = base, daemon, port, fresh
        self.server_proc = self.daemon_proc = self.rpc = None
        self.server = self.seeded = None

    @property
    def worktree(self):
        return os.path.join(self.base, "worktrees", DEMO_LIBRARY)

    def path(self, name):
        return os.path.join(self.base, name)

    def start(self):
        if not os.access(self.daemon_bin, os.X_OK):
            raise RuntimeError("no daemon at %s: build first (scripts/build)" % self.daemon_bin)
        if daemon_alive():
            raise RuntimeError("a daemon already serves %s: stop it first" % pipe_socket_path())
        os.makedirs(self.base, mode=0o700, exist_ok=True)
        os.chmod(self.base, 0o700)
        saved_id = None if self.fresh else saved_library_id(self.path(SAVED_LIBRARY))
        kept = fresh_daemon_folders(self.base)
        if kept:
            say("the previous local folder is kept in %s" % kept)
        last = os.path.join(kept, DEMO_LIBRARY) if kept and saved_id else None
        if last and not os.path.isdir(last):
            last = None

        self.server_proc, url = start_server(self.port, self.path("server.log"))
        self.server = Server(url)
        self.seeded = seed_server(self.server, saved_id, last)
        write_private_json(self.path(SAVED_LIBRARY), {"repo_id": self.seeded["repo_id"]})
        write_private_json(self.path(STATE_FILE), {"url": url, "repo_id": self.seeded["repo_id"],
                                                   "worktree": self.worktree, "pid": os.getpid()})
        say("server %s: account %s, library \"%s\" (%s)%s" % (
            url, DEMO_EMAIL, DEMO_LIBRARY, self.seeded["repo_id"],
            ", content of the last run's local folder" if last else ", generated content"))

        self.daemon_proc = start_daemon(self.daemon_bin, self.base)
        self.rpc = connect_daemon(self.daemon_proc)
        say("daemon %d on %s" % (self.daemon_proc.pid, pipe_socket_path()))
        if not self.rpc.call("lumivar_is_auto_sync_enabled"):
            self.rpc.call("lumivar_enable_auto_sync")

    def clone(self, limit=120, interval=0.5):
        listed = self.rpc.call("lumivar_get_repo_list", 0, 0) or []
        if any(r.get("id") == self.seeded["repo_id"] for r in listed):
            return True
        return clone(self.rpc, self.server.url, self.seeded, self.worktree, limit, interval)

    def stop(self):
        if self.rpc:
            self.rpc.close()
            self.rpc = None
        stop_daemon(self.daemon_proc)
        stop_server(self.server_proc)
        try:
            os.unlink(self.path(STATE_FILE))
        except OSError:
            pass

    def print_guide(self):
        print("""
Local folder (edit files here, the daemon uploads them):
    %s
Server side (change the library as another client would):
    %s COMMAND
  with COMMAND one of
    ls                          list the server's files
    cat README.txt              show a file
    put notes/new.txt 'text'    write a file (or: put PATH --from FILE)
    mkdir photos/2025           make a folder
    mv README.txt READ-ME.txt   rename
    rm notes/todo.md            delete
Daemon log: %s
Ctrl-C stops the daemon and the server.
""" % (self.worktree, os.path.join(TOP, "scripts", "run-server-edit"),
       os.path.join(self.base, "conf", "logs", "tindervale.log")), flush=True)


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted()


def run_demo(args):
    demo = Demo(args.base or base_dir(), args.daemon, args.port, args.fresh)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    try:
        demo.start()
        if not demo.clone(limit=600):
            say("the clone did not finish; see the daemon log")
            return 1
        demo.print_guide()
        watcher = Watcher(demo.rpc, demo.seeded["repo_id"], confirm_deletes=not args.keep_deleted)
        while True:
            watcher.poll()
            if demo.daemon_proc.poll() is not None:
                say("the daemon exited with status %s" % demo.daemon_proc.returncode)
                return 1
            time.sleep(args.interval)
    except Interrupted:
        print(flush=True)
        say("stopping")
        return 0
    except (RuntimeError, RpcError, OSError) as e:
        say("demo failed: %s" % e)
        return 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        demo.stop()
        say("daemon and server stopped")


# ------------------------------------------------------------------ smoke test

def local_tree(root):
    files = {}
    for top, dirs, names in os.walk(root):
        for n in names:
            full = os.path.join(top, n)
            with open(full, "rb") as f:
                files[os.path.relpath(full, root)] = f.read()
    return files


class DemoProcess:
    """The demo run as a user runs it, in its own process; its output lines
    are echoed and kept."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, start_new_session=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            print("  | " + line, flush=True)
            with self.lock:
                self.lines.append(line)

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def has(self, *words):
        """True when one output line holds every word."""
        with self.lock:
            return any(all(w in line for w in words) for line in self.lines)

    def stop(self, sig=signal.SIGINT, limit=30):
        """Sends `sig` as a terminal's Ctrl-C would; the exit status, or None
        when the demo had to be killed."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, sig)
        try:
            self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            return None
        self.reader.join(5)
        return self.proc.returncode


def wait_for(what, check, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if check():
                say("smoke: " + what)
                return True
        except (OSError, RuntimeError, ValueError, KeyError):
            pass
        time.sleep(0.2)
    say("smoke: FAILED: " + what)
    return False


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def run_smoke(args):
    """The demo in a fresh HOME: the library arrives, a local file reaches the
    server, a server file arrives, the output shows both transfers, Ctrl-C
    stops the daemon and the server, and no secret was printed or logged."""
    tmp = tempfile.mkdtemp(prefix="tv-demo-")
    env = no_proxy_env()
    env["HOME"] = os.path.join(tmp, "home")
    env["XDG_RUNTIME_DIR"] = os.path.join(tmp, "run")
    os.makedirs(env["HOME"], mode=0o700)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    base = os.path.join(env["HOME"], ".local", "share", "tindervale-run")
    demo = DemoProcess([PYTHON, os.path.abspath(__file__), "--daemon", args.daemon, "--interval", "0.2"], env)
    ok = False
    try:
        ok = smoke_steps(demo, base) and smoke_stop(demo, base)
    finally:
        if demo.proc.poll() is None:
            demo.stop(signal.SIGKILL, 5)
        if not ok:
            try:
                with open(os.path.join(base, "conf", "logs", "tindervale.log"), errors="replace") as f:
                    sys.stdout.write("---- daemon log (last lines)\n" + "".join(f.readlines()[-60:]))
            except OSError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    say("smoke: passed" if ok else "smoke: FAILED")
    return 0 if ok else 1


def smoke_steps(demo, base):
    if not wait_for("the demo has cloned the library", lambda: demo.has("Ctrl-C stops"), 60):
        return False
    with open(os.path.join(base, STATE_FILE)) as f:
        state = json.load(f)
    server, repo_id, worktree = Server(state["url"]), state["repo_id"], state["worktree"]
    expected = {p: base64.b64decode(f["content"]) for p, f in generated_library()["files"].items()}
    if not wait_for("the library is in the local folder", lambda: local_tree(worktree) == expected, 15):
        return False

    with open(os.path.join(worktree, "notes", "from-local.txt"), "w") as f:
        f.write("made in the local folder\n")
    def on_server():
        files = server.tree(repo_id)["files"]
        return base64.b64decode(files.get("notes/from-local.txt", "")) == b"made in the local folder\n"
    if not wait_for("a local file reached the server", on_server, 20):
        return False

    # A server change reaches the daemon by the notification push once it
    # has subscribed; before that only the 30-second head check sees it.
    def subscribed():
        conns = server.call("GET", "ws")["connections"]
        return any(c["open"] and repo_id in c["subscribed"] for c in conns)
    if not wait_for("the daemon subscribed to the library's notifications", subscribed, 30):
        return False
    server.change(repo_id, [{"op": "put", "path": "from-server.txt",
                             "content": base64.b64encode(b"made on the server\n").decode()}],
                  description="put from-server.txt")
    def arrived():
        with open(os.path.join(worktree, "from-server.txt"), "rb") as f:
            return f.read() == b"made on the server\n"
    if not wait_for("a server file reached the local folder", arrived, 20):
        return False
    if not wait_for("the demo printed both transfers",
                    lambda: demo.has("sync.done", "from-local.txt") and demo.has("sync.done", "from-server.txt"),
                    10):
        return False

    info = server.call("GET", "repos/%s" % repo_id)
    demo.secrets = [t["token"] for t in info["tokens"]] + list(info["jwt_tokens"])
    demo.server_url = state["url"]
    return True


def smoke_stop(demo, base):
    daemon_pid = None
    for line in demo.lines:
        words = line.split()
        if len(words) > 3 and words[1] == "daemon" and words[3] == "on":
            daemon_pid = int(words[2])
    status = demo.stop()
    if status != 0:
        say("smoke: FAILED: the demo ended with status %s after Ctrl-C" % status)
        return False
    if not demo.has("daemon and server stopped"):
        say("smoke: FAILED: the demo did not report the daemon and the server stopped")
        return False
    if daemon_pid is None or pid_alive(daemon_pid):
        say("smoke: FAILED: the daemon (%s) still runs after Ctrl-C" % daemon_pid)
        return False
    try:
        Server(demo.server_url).call("GET", "ping")
        say("smoke: FAILED: the server still answers after Ctrl-C")
        return False
    except (OSError, RuntimeError):
        pass
    say("smoke: Ctrl-C stopped the daemon and the server")

    # Secrets may sit in the daemon's databases (owner-only), never in what
    # the demo printed or in a log.
    texts = {"the demo's output": demo.text()}
    for top, dirs, names in os.walk(base):
        dirs[:] = [d for d in dirs if os.path.join(top, d) not in
                   (os.path.join(base, "data"), os.path.join(base, "worktrees"))]
        for n in names:
            with open(os.path.join(top, n), errors="replace") as f:
                texts[os.path.relpath(os.path.join(top, n), base)] = f.read()
    leaks = [name for name, text in texts.items() if any(s and s in text for s in demo.secrets)]
    if not demo.secrets or leaks:
        say("smoke: FAILED: a token appears in %s" % (", ".join(leaks) or "(no token to look for)"))
        return False
    say("smoke: no token in the output or in %d files of the demo folder" % (len(texts) - 1))
    return True


# ------------------------------------------------------------------ server-side edits

def run_server_command(args):
    base = args.base or base_dir()
    try:
        with open(os.path.join(base, STATE_FILE)) as f:
            state = json.load(f)
    except (OSError, ValueError):
        print("no demo is running (start it with scripts/run or scripts/run --daemon)", file=sys.stderr)
        return 1
    server, repo_id = Server(state["url"]), state["repo_id"]
    if args.library:
        # The client demo names its other libraries; the default is "Demo Library".
        names = state.get("libraries") or {}
        if args.library not in names:
            print("no library \"%s\" in this demo (it has: %s)" % (
                args.library, ", ".join(sorted(names)) or DEMO_LIBRARY), file=sys.stderr)
            return 1
        repo_id = names[args.library]
    cmd, rest = args.command, args.args
    need = {"ls": 0, "cat": 1, "put": 1, "mkdir": 1, "rm": 1, "mv": 2}
    if len(rest) < need[cmd]:
        print("%s needs %d argument(s)" % (cmd, need[cmd]), file=sys.stderr)
        return 2
    try:
        if cmd == "ls":
            t = server.tree(repo_id)
            for d in t["dirs"]:
                print(d + "/")
            for p in sorted(t["files"]):
                print("%s  (%d bytes)" % (p, t["entries"][p]["size"]))
            return 0
        if cmd == "cat":
            files = server.tree(repo_id)["files"]
            if rest[0] not in files:
                print("no file %s on the server" % rest[0], file=sys.stderr)
                return 1
            sys.stdout.buffer.write(base64.b64decode(files[rest[0]]))
            return 0
        if cmd == "put":
            if len(rest) >= 3 and rest[1] == "--from":
                with open(rest[2], "rb") as f:
                    data = f.read()
            elif len(rest) >= 2:
                data = (rest[1] + "\n").encode()
            else:
                data = sys.stdin.buffer.read()
            op = {"op": "put", "path": rest[0], "content": base64.b64encode(data).decode()}
        elif cmd == "mkdir":
            op = {"op": "mkdir", "path": rest[0]}
        elif cmd == "rm":
            op = {"op": "delete", "path": rest[0]}
        else:
            op = {"op": "rename", "from": rest[0], "to": rest[1]}
        r = server.change(repo_id, [op], description="%s %s" % (cmd, " ".join(rest[:2])))
        print("server head is now %s" % r["head_commit_id"][:10])
        return 0
    except (RuntimeError, OSError) as e:
        print(e, file=sys.stderr)
        return 1


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "server":
        p = argparse.ArgumentParser(prog="run-server-edit",
                                    description="Change the demo library on the running demo's server.")
        p.add_argument("--base", help="demo folder (default ~/.local/share/tindervale-run)")
        p.add_argument("--library", help="the library to change (default \"%s\")" % DEMO_LIBRARY)
        p.add_argument("command", choices=["ls", "cat", "put", "mkdir", "rm", "mv"])
        p.add_argument("args", nargs=argparse.REMAINDER)
        return run_server_command(p.parse_args(sys.argv[2:]))

    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--daemon", default=DEFAULT_DAEMON, help="the daemon program")
    p.add_argument("--base", help="demo folder (default ~/.local/share/tindervale-run)")
    p.add_argument("--port", type=int, default=0, help="server port (default: a free one)")
    p.add_argument("--fresh", action="store_true", help="forget the library of the last run")
    p.add_argument("--keep-deleted", action="store_true",
                   help="answer delete confirmations with a resync instead of deleting on the server")
    p.add_argument("--interval", type=float, default=0.3, help="seconds between polls")
    p.add_argument("--smoke", action="store_true", help="non-interactive check in a temporary HOME")
    args = p.parse_args()
    return run_smoke(args) if args.smoke else run_demo(args)


if __name__ == "__main__":
    sys.exit(main())
