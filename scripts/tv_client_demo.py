#!/usr/bin/python3
"""The desktop client against the test server.

    scripts/tv_client_demo.py --client PATH [--port N] [--xvfb]
        Starts the test server on 127.0.0.1 with the demo account and its
        libraries, then the client (which starts its own daemon) in a home
        folder of its own under ~/.local/share/tindervale-run/client/, signed
        in to the demo account through the preconfiguration. The client shows
        up in the desktop session; without a display (or with --xvfb) it runs
        in an Xvfb server of its own, and the demo says so. The demo prints
        the client's state changes: its daemon answering, the account it
        signed in with, the libraries its daemon syncs and their sync states,
        until Ctrl-C, which asks the client to stop (it ends its daemon) and
        then stops the server.

        The account has four libraries (scripts/tv_demo_libraries.py): the
        default "Demo Library", an encrypted one (the demo prints its
        password), one shared by a second account and one whose folder a
        person syncs alone. In a desktop session the client offers the
        default library after its first sign-in: accept it to see it sync.
        Under Xvfb nobody can, so the demo hands "Demo Library" and the
        shared library to the client's daemon itself.

    scripts/tv_client_demo.py --smoke --client PATH --grab PATH --screenshot PNG
        From a clean temporary home folder without an account, under Xvfb:
        the client must start, answer "--ping", start its daemon, which must
        answer, and show its sign-in dialog, whose screen is saved as PNG
        (grabbed by the program --grab names), with neither an OpenGL driver
        nor TLS set up in the client; Ctrl-C must end the client, its daemon and the server.
        Exit status 0 when all holds.

    scripts/tv_client_demo.py --smoke --signed-in --client PATH --grab PATH --screenshot PNG
        The same with the demo account: the client must sign in, list the
        account's libraries from the server, and its daemon must have synced
        the libraries the demo handed it; then the screen (the main window
        with the library tree) is saved as PNG and Ctrl-C must stop it all.

The client's own files: its configuration folder is HOME/tovik (logs in
HOME/tovik/logs), its data folder HOME/sync/Tindervale/.tindervale-data.
"""

import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tv_demo  # noqa: E402  (the server, the daemon pipe and the watcher)
import tv_demo_libraries as libraries  # noqa: E402
from tv_demo import DEMO_EMAIL, DEMO_LIBRARY, PYTHON, Rpc, RpcError, Server, say  # noqa: E402

TOP = tv_demo.TOP
DEFAULT_CLIENT = os.path.join(TOP, "build", "gui-client", "tindervale-client")
SCREEN = "1280x1024x24"


def base_dir():
    return os.path.join(tv_demo.base_dir(), "client")


# ------------------------------------------------------------------ the X server

def start_xvfb(log_path):
    """An Xvfb server on a free display: (process, ":N")."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        raise RuntimeError("no display and no Xvfb: install the package xvfb")
    read_end, write_end = os.pipe()
    log = tv_demo.private_output(log_path)
    proc = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", SCREEN,
                             "-nolisten", "tcp", "-noreset"],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
                            start_new_session=True, preexec_fn=tv_demo.die_with_parent)
    log.close()
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number.isdigit():
        stop_process(proc)
        raise RuntimeError("Xvfb did not start (see %s)" % log_path)
    return proc, ":" + number


def stop_process(proc, limit=10):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ------------------------------------------------------------------ the client

class Client:
    """The client program in a home folder of its own."""

    def __init__(self, program, home, display):
        self.program, self.home, self.display = program, home, display
        self.proc = None
        self.env = tv_demo.no_proxy_env()
        # The desktop session's X server is reached with the user's own
        # authority file, which is looked for in HOME unless named.
        xauthority = os.path.join(os.path.expanduser("~"), ".Xauthority")
        if "XAUTHORITY" not in self.env and os.path.exists(xauthority):
            self.env["XAUTHORITY"] = xauthority
        self.env["HOME"] = home
        # Everything the client keeps goes below its home folder.
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                    "TOVIK_CONF_DIR", "LUMIVAR_DATA_DIR"):
            self.env.pop(key, None)
        if os.getuid() == 0:
            # The web views' renderer refuses to run its sandbox as root.
            self.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        if display:
            self.env["DISPLAY"] = display
            self.env.pop("WAYLAND_DISPLAY", None)
            self.env["QT_QPA_PLATFORM"] = "xcb"

    @property
    def config_dir(self):
        return os.path.join(self.home, "tovik")

    @property
    def sync_dir(self):
        return os.path.join(self.home, "sync")

    @property
    def data_dir(self):
        return os.path.join(self.sync_dir, "Tindervale", ".tindervale-data")

    def applet_log(self):
        try:
            with open(os.path.join(self.config_dir, "logs", "applet.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def preconfigure(self, server_url=None, token=None):
        """~/tindervale.ini: the sync folder, and the account when given."""
        lines = ["[preconfigure]", "PreconfigureDirectory=" + self.sync_dir,
                 "PreconfigureComputerName=tindervale-demo"]
        if token:
            lines += ["PreconfigureUsername=" + DEMO_EMAIL, "PreconfigureUserToken=" + token,
                      "PreconfigureServerAddr=" + server_url]
        path = os.path.join(self.home, "tindervale.ini")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self, log_path):
        log = tv_demo.private_output(log_path)
        self.proc = subprocess.Popen([self.program], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                     env=self.env, cwd=self.home, start_new_session=True,
                                     preexec_fn=tv_demo.die_with_parent)
        log.close()

    def command(self, option):
        """The client run with a one-shot option: the last line it printed
        (the outcome; the toolkit's messages and the start-up's lines come
        before it or go to standard error)."""
        done = subprocess.run([self.program, option], stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, cwd=self.home, timeout=60)
        lines = done.stdout.decode(errors="replace").strip().splitlines()
        return lines[-1].strip() if lines else ""

    def stop(self, limit=30):
        """--stop, then SIGTERM, then SIGKILL; the line --stop printed."""
        if self.proc is None or self.proc.poll() is not None:
            return ""
        line = ""
        try:
            line = self.command("--stop")
            self.proc.wait(limit)
        except (subprocess.TimeoutExpired, OSError):
            pass
        stop_process(self.proc)
        return line


def signed_in_accounts(data_dir):
    """(server, user) rows of the client's account store, read-only."""
    path = os.path.join(data_dir, "accounts.db")
    if not os.path.exists(path):
        return []
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        try:
            return sorted(db.execute("SELECT url, username FROM Accounts").fetchall())
        finally:
            db.close()
    except sqlite3.Error:
        return []


def daemon_connection():
    try:
        return Rpc(tv_demo.pipe_socket_path(), timeout=10)
    except OSError:
        return None


class ClientWatcher:
    """Prints what changed in the client: its daemon, its account, the
    libraries its daemon syncs and their sync and transfer states. The
    daemon's notifications belong to the client's tray: they are left alone."""

    def __init__(self, client):
        self.client = client
        self.rpc = None
        self.accounts = []
        self.libraries = {}
        self.watchers = {}
        self.clones = {}

    def poll(self):
        accounts = signed_in_accounts(self.client.data_dir)
        if accounts != self.accounts:
            for url, user in accounts:
                if (url, user) not in self.accounts:
                    say("signed in: %s on %s" % (user, url))
            self.accounts = accounts
        if self.rpc is None:
            self.rpc = daemon_connection()
            if self.rpc is None:
                return
            say("the client's daemon answers on %s" % tv_demo.pipe_socket_path())
        try:
            self.poll_libraries()
        except (OSError, ConnectionError, RpcError) as e:
            say("the daemon stopped answering (%s)" % e)
            self.rpc.close()
            self.rpc = None
            self.watchers = {}

    def poll_libraries(self):
        listed = {r.get("id"): r.get("name") for r in self.rpc.call("lumivar_get_repo_list", 0, 0) or []}
        for task in self.rpc.call("lumivar_get_clone_tasks") or []:
            state = task.get("state")
            if state == "error":
                state = "error: " + tv_demo.error_text(self.rpc, task.get("error"))
            if self.clones.get(task.get("repo-id")) != state:
                self.clones[task.get("repo-id")] = state
                say("download of \"%s\": %s" % (task.get("repo-name"), state))
        for repo_id, name in listed.items():
            if repo_id not in self.libraries:
                say("library \"%s\" (%s) is synced" % (name, repo_id))
                self.watchers[repo_id] = tv_demo.Watcher(self.rpc, repo_id, name=name)
        for repo_id, name in self.libraries.items():
            if repo_id not in listed:
                say("library \"%s\" is no longer synced" % name)
                self.watchers.pop(repo_id, None)
        self.libraries = listed
        for watcher in self.watchers.values():
            watcher.rpc = self.rpc
            watcher.poll_sync()
            watcher.poll_transfer()


class Demo:
    def __init__(self, args):
        self.args = args
        self.base = args.base or base_dir()
        self.server_proc = self.xvfb_proc = None
        self.client = None
        self.state_file = None

    def path(self, name):
        return os.path.join(self.base, name)

    def start(self):
        if not os.access(self.args.client, os.X_OK):
            raise RuntimeError("no client at %s: build first (scripts/build)" % self.args.client)
        if tv_demo.daemon_alive():
            raise RuntimeError("a daemon already serves %s: stop it (or its client) first"
                               % tv_demo.pipe_socket_path())
        # The server keeps its state in memory: the client starts afresh too.
        shutil.rmtree(self.base, ignore_errors=True)
        os.makedirs(self.path("home"), mode=0o700)
        os.chmod(self.base, 0o700)

        self.server_proc, url = tv_demo.start_server(self.args.port, self.path("server.log"))
        server = Server(url)
        token = server.call("POST", "users", {"email": DEMO_EMAIL})["api_token"]
        self.seeded = tv_demo.seed_server(server)
        server.call("PUT", "users/" + DEMO_EMAIL, {"default_repo": self.seeded["repo_id"]})
        self.more = libraries.seed_more_libraries(server)
        libraries.star_files(server, self.seeded["repo_id"],
                               self.more[libraries.SHARED_LIBRARY]["repo_id"])
        self.server_url = url
        # scripts/run-server-edit changes this server's library.
        os.makedirs(tv_demo.base_dir(), mode=0o700, exist_ok=True)
        self.state_file = os.path.join(tv_demo.base_dir(), tv_demo.STATE_FILE)
        tv_demo.write_private_json(self.state_file, {
            "url": url, "repo_id": self.seeded["repo_id"], "pid": os.getpid(),
            "worktree": os.path.join(self.path("home"), "sync", "Tindervale", DEMO_LIBRARY),
            "libraries": dict({DEMO_LIBRARY: self.seeded["repo_id"]},
                              **{name: seeded["repo_id"] for name, seeded in self.more.items()})})
        say("server %s: account %s, library \"%s\" (%s) as its default library" % (
            url, DEMO_EMAIL, DEMO_LIBRARY, self.seeded["repo_id"]))
        say("more libraries: \"%s\" (encrypted, password \"%s\"), \"%s\" (shared by %s), "
            "\"%s\" (sync its folder \"%s\" alone)" % (
                libraries.ENCRYPTED_LIBRARY, libraries.LIBRARY_PASSWORD, libraries.SHARED_LIBRARY,
                libraries.SHARER_EMAIL, libraries.SUBFOLDER_LIBRARY, libraries.SUBFOLDER))

        display = None
        if self.args.xvfb or not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
            self.xvfb_proc, display = start_xvfb(self.path("xvfb.log"))
            say("no display: the client runs in Xvfb on %s (nothing of it can be seen)" % display)
        self.client = Client(self.args.client, self.path("home"), display)
        if self.client.command("--ping") == "response: pong":
            raise RuntimeError("a client of this user already runs: stop it first "
                               "(tindervale-client --stop)")
        self.client.preconfigure(url, None if self.args.no_account else token)
        self.client.start(self.path("client.out"))
        say("client %d started%s" % (self.client.proc.pid,
                                     "" if display else " in the desktop session"))

    def stop(self):
        if self.client:
            line = self.client.stop()
            if line:
                say("client --stop: " + line)
        tv_demo.stop_server(self.server_proc)
        stop_process(self.xvfb_proc)
        if self.state_file:
            try:
                os.unlink(self.state_file)
            except OSError:
                pass

    def hand_over(self, rpc):
        """Under Xvfb nobody can accept the offers: the demo hands the
        default library and the shared one to the client's daemon."""
        for name, seeded in ((DEMO_LIBRARY, self.seeded),
                             (libraries.SHARED_LIBRARY, self.more[libraries.SHARED_LIBRARY])):
            worktree = os.path.join(self.client.sync_dir, "Tindervale", name)
            say("handing \"%s\" to the client's daemon (nobody can accept the offer under Xvfb)"
                % name)
            if not tv_demo.start_clone(rpc, self.server_url, seeded, worktree, name):
                raise RuntimeError("the client's daemon did not take \"%s\"" % name)

    def print_guide(self):
        print("""
The client runs against the test server %s%s.
The encrypted library "%s" has the password: %s
Client log: %s
Daemon log: %s
Change the server's copy of the library from another terminal with %s.
Ctrl-C stops the client (and its daemon) and the server.
""" % (self.server_url,
       " without an account" if self.args.no_account else ", signed in as " + DEMO_EMAIL,
       libraries.ENCRYPTED_LIBRARY, libraries.LIBRARY_PASSWORD,
       os.path.join(self.client.config_dir, "logs", "applet.log"),
       os.path.join(self.client.config_dir, "logs", "tindervale.log"),
       os.path.join(TOP, "scripts", "run-server-edit")), flush=True)


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted()


def run_demo(args):
    demo = Demo(args)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    try:
        demo.start()
        demo.print_guide()
        watcher = ClientWatcher(demo.client)
        cloned = args.no_account or not demo.xvfb_proc
        while True:
            watcher.poll()
            if not cloned and watcher.rpc and watcher.accounts:
                cloned = True
                demo.hand_over(watcher.rpc)
            if demo.client.proc.poll() is not None:
                say("the client exited with status %s" % demo.client.proc.returncode)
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
        say("client, daemon and server stopped")


# ------------------------------------------------------------------ smoke test

def daemon_pids(config_dir):
    """Daemons whose command line names `config_dir`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"tindervale-daemon" and config_dir.encode() in argv:
            pids.append(int(entry))
    return pids


def run_smoke(args):
    """The demo without an account, in a clean temporary home under Xvfb."""
    tmp = tempfile.mkdtemp(prefix="tv-client-demo-")
    env = tv_demo.no_proxy_env()
    env["HOME"] = os.path.join(tmp, "home")
    env["XDG_RUNTIME_DIR"] = os.path.join(tmp, "run")
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(key, None)
    os.makedirs(env["HOME"], mode=0o700)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    base = os.path.join(env["HOME"], ".local", "share", "tindervale-run", "client")
    home = os.path.join(base, "home")
    argv = [PYTHON, os.path.abspath(__file__), "--client", args.client, "--interval", "0.2"]
    if not args.signed_in:
        argv.append("--no-account")
    demo = tv_demo.DemoProcess(argv, env)
    ok = False
    try:
        ok = smoke_steps(demo, args, env, home) and smoke_stop(demo, home)
    finally:
        if demo.proc.poll() is None:
            demo.stop(signal.SIGKILL, 5)
        for pid in daemon_pids(os.path.join(home, "tovik")):
            os.kill(pid, signal.SIGKILL)
        if not ok:
            for name in ("tovik/logs/applet.log", "tovik/logs/tindervale.log"):
                try:
                    with open(os.path.join(home, name), errors="replace") as f:
                        sys.stdout.write("---- %s (last lines)\n%s" % (name, "".join(f.readlines()[-40:])))
                except OSError:
                    pass
        shutil.rmtree(tmp, ignore_errors=True)
    say("smoke: passed" if ok else "smoke: FAILED")
    return 0 if ok else 1


def smoke_steps(demo, args, env, home):
    wait_for = tv_demo.wait_for
    if not wait_for("the demo runs the client under Xvfb",
                    lambda: demo.has("no display", "Xvfb") and demo.has("client", "started"), 60):
        return False
    display = next(line.split(" on ")[-1].split()[0] for line in demo.lines if "runs in Xvfb on" in line)
    client = Client(args.client, home, display)
    client.env["XDG_RUNTIME_DIR"] = env["XDG_RUNTIME_DIR"]
    state_file = os.path.join(env["HOME"], ".local", "share", "tindervale-run", tv_demo.STATE_FILE)
    with open(state_file) as f:
        demo.server = Server(json.load(f)["url"])
    if not wait_for("the client answers --ping", lambda: client.command("--ping") == "response: pong", 60):
        return False
    if not wait_for("its daemon answers", lambda: demo.has("the client's daemon answers"), 60):
        return False
    if args.signed_in:
        if not signed_in_steps(demo, demo.server):
            return False
    elif not wait_for("the sign-in dialog is shown",
                      lambda: "showing the sign-in dialog" in client.applet_log(), 60):
        return False
    os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
    grab_env = dict(client.env, QT_QPA_PLATFORM="xcb")
    grabbed = subprocess.run([args.grab, args.screenshot, "30"], env=grab_env, timeout=60,
                             stdin=subprocess.DEVNULL).returncode == 0
    if not grabbed:
        say("smoke: FAILED: the screen could not be grabbed")
        return False
    say("smoke: the screen is saved as %s" % args.screenshot)
    demo.client_pid = next(int(line.split()[2]) for line in demo.lines if " started" in line
                           and line.split()[1] == "client")
    return nothing_set_up_early(demo.client_pid)


# What the started client must not have set up, by the files only that maps,
# each costing megabytes resident. An OpenGL driver (the vendor libraries,
# the DRI driver and the compiler a software renderer brings): the main
# window is plain widgets, only single sign-on's web view needs one. The TLS
# backend (Qt's plugin and the TLS library): the demo's server speaks plain
# http.
SET_UP_EARLY = (("an OpenGL driver", ("libGLX_", "libEGL_", "_dri.so", "libLLVM")),
                ("TLS", ("libqopensslbackend", "libssl.so")))


def nothing_set_up_early(pid):
    with open("/proc/%d/maps" % pid) as f:
        mapped = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    ok = True
    for what, marks in SET_UP_EARLY:
        files = sorted(name for name in mapped if any(mark in name for mark in marks))
        if files:
            say("smoke: FAILED: the client set up %s at start: %s" % (what, ", ".join(files)))
            ok = False
    if ok:
        say("smoke: the client runs without an OpenGL driver and without TLS")
    return ok


def signed_in_steps(demo, server):
    """The account is signed in, the client listed its libraries and the
    libraries the demo handed over are synced."""
    wait_for = tv_demo.wait_for
    if not wait_for("the client signed in", lambda: demo.has("signed in:", DEMO_EMAIL), 60):
        return False

    def listed():
        return any(e["path"].endswith("/api2/repos/") and e["method"] == "GET" and e["status"] == 200
                   for e in server.call("GET", "log"))
    if not wait_for("the client listed the account's libraries", listed, 60):
        return False
    handed = (DEMO_LIBRARY, libraries.SHARED_LIBRARY)
    if not wait_for("the client's daemon synced the libraries the demo handed it",
                    lambda: all(demo.has('"%s" sync: synchronized' % name) for name in handed), 120):
        return False
    # What must never reach the output or a log: the account's token and
    # the libraries' sync and notification tokens.
    demo.secrets = [server.call("GET", "users/" + DEMO_EMAIL)["api_token"]]
    for repo in server.call("GET", "repos"):
        info = server.call("GET", "repos/" + repo["repo_id"])
        demo.secrets += [t["token"] for t in info["tokens"]] + list(info["jwt_tokens"])
    # The library tree asks the daemon once a second: two rounds let it
    # show the synced state before the screen is taken.
    end = time.monotonic() + 2.5
    return wait_for("the library tree had two refresh rounds", lambda: time.monotonic() > end, 10)


def smoke_stop(demo, home):
    config_dir = os.path.join(home, "tovik")
    if not daemon_pids(config_dir):
        say("smoke: FAILED: no daemon of the client's configuration folder runs")
        return False
    status = demo.stop()
    if status != 0:
        say("smoke: FAILED: the demo ended with status %s after Ctrl-C" % status)
        return False
    if tv_demo.pid_alive(demo.client_pid):
        say("smoke: FAILED: the client still runs after Ctrl-C")
        return False
    end = time.monotonic() + 15
    while daemon_pids(config_dir) and time.monotonic() < end:
        time.sleep(0.2)
    if daemon_pids(config_dir):
        say("smoke: FAILED: the client's daemon still runs after Ctrl-C")
        return False
    if not demo.has("client, daemon and server stopped"):
        say("smoke: FAILED: the demo did not report the stop")
        return False
    try:
        demo.server.call("GET", "ping")
        say("smoke: FAILED: the server still answers after Ctrl-C")
        return False
    except (OSError, RuntimeError):
        pass
    say("smoke: Ctrl-C ended the client, its daemon and the server")
    return no_secret_shown(demo, home)


def no_secret_shown(demo, home):
    secrets = [s for s in getattr(demo, "secrets", []) if s]
    if not secrets:
        return True
    texts = {"the demo's output": demo.text()}
    logs = os.path.join(home, "tovik", "logs")
    for name in os.listdir(logs):
        path = os.path.join(logs, name)
        if os.path.isfile(path):
            with open(path, errors="replace") as f:
                texts[name] = f.read()
    leaks = [name for name, text in texts.items() if any(s in text for s in secrets)]
    if leaks:
        say("smoke: FAILED: a token appears in %s" % ", ".join(leaks))
        return False
    say("smoke: none of %d tokens appears in the output or the %d logs" % (len(secrets), len(texts) - 1))
    return True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--client", default=DEFAULT_CLIENT, help="the client program")
    p.add_argument("--base", help="demo folder (default ~/.local/share/tindervale-run/client)")
    p.add_argument("--port", type=int, default=0, help="server port (default: a free one)")
    p.add_argument("--xvfb", action="store_true", help="run the client in Xvfb even with a display")
    p.add_argument("--no-account", action="store_true",
                   help="start without the demo account: the client shows its sign-in dialog")
    p.add_argument("--interval", type=float, default=0.5, help="seconds between polls")
    p.add_argument("--smoke", action="store_true", help="non-interactive check in a temporary HOME")
    p.add_argument("--signed-in", action="store_true",
                   help="--smoke with the demo account: the main window with its libraries")
    p.add_argument("--grab", help="the screen-grab program (--smoke)")
    p.add_argument("--screenshot", help="where --smoke saves the screen")
    args = p.parse_args()
    args.client = os.path.abspath(args.client)
    if args.smoke:
        if not args.grab or not args.screenshot:
            p.error("--smoke needs --grab and --screenshot")
        return run_smoke(args)
    return run_demo(args)


if __name__ == "__main__":
    sys.exit(main())
