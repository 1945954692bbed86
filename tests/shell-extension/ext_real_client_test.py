#!/usr/bin/python3
"""The file-manager extension against the real client, its daemon and the
test server, in a home folder of its own.

    ext_real_client_test.py --client PATH --library PATH --probe PATH
        The built extension library, asked through ext-probe as the file
        manager asks it: the overlays of synced, syncing, error (a name a
        library cannot hold), locked (by another user on the server),
        locked-by-me and paused (auto-sync off) paths follow the daemon's
        states, one process of the library asks across a restart of the
        client and reconnects, a path
        outside the library gets none, the menu of a synced file offers its
        entries, and "lock this file" chosen reaches the client, which locks
        the file on the server (its lock table records it).

    ... --nautilus-module PATH --grab PATH --screenshot PNG
        The file manager itself under Xvfb with the module installed over its
        extension folder in a private mount namespace (the script runs itself
        again under `unshare -m`): opened on the synced library it shows the
        emblems of synced, syncing and locked (by the user) files and none on a file
        outside every library (a screenshot, and the emblems read back
        through the accessibility tree), and the menu entry, activated,
        reaches the client (the server's lock table).

    ... --nautilus-module PATH --grab PATH --screenshot PNG --client-late
        The file manager shows the synced library before the client starts:
        no emblems, then the emblems once the client runs, then none while
        the extension is switched off in the client's settings, and back
        when it is switched on; then the client quit with the emblems shown,
        five times: they go every time and come back when it starts again
        (ext_nautilus_client_late.py).

Exit status 0 when all holds, 77 when the machine lacks what the check needs
(the reason is printed), 1 otherwise.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import tv_client_demo  # noqa: E402
import tv_demo  # noqa: E402
from tv_demo import DEMO_EMAIL, DEMO_LIBRARY, Rpc, Server  # noqa: E402

SKIP = 77
OTHER = "other@example.com"


class Failed(Exception):
    pass


def say(text):
    print("ext-e2e: " + text, flush=True)


def wait_for(what, check, limit=60, interval=0.25):
    end = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(interval)


class Setup:
    """Server, client and daemon with the demo library synced."""

    def __init__(self, args, tmp, display):
        self.args, self.tmp = args, tmp
        self.home = os.path.join(tmp, "home")
        self.server_proc = None
        self.client = None
        self.display = display
        # Locks on the server before the library reaches the daemon.
        self.initial_locks = {}

    def start(self):
        self.server_proc, self.url = tv_demo.start_server(0, os.path.join(self.tmp, "server.log"))
        self.server = Server(self.url)
        token = self.server.call("POST", "users", {"email": DEMO_EMAIL})["api_token"]
        self.server.call("POST", "users", {"email": OTHER})
        self.seeded = tv_demo.seed_server(self.server)
        self.repo_id = self.seeded["repo_id"]
        if self.initial_locks:
            self.set_locks(self.initial_locks)
        self.client = tv_client_demo.Client(self.args.client, self.home, self.display)
        if not self.display:
            self.client.env["QT_QPA_PLATFORM"] = "offscreen"
        self.client.preconfigure(self.url, token)
        self.client.start(os.path.join(self.tmp, "client.out"))
        self.rpc = wait_for("the client's daemon", self.connect, 60)
        wait_for("the client's sign-in", lambda: tv_client_demo.signed_in_accounts(self.client.data_dir), 60)
        self.worktree = os.path.join(self.client.sync_dir, "Tindervale", DEMO_LIBRARY)
        if not tv_demo.clone(self.rpc, self.url, self.seeded, self.worktree, limit=120):
            raise Failed("the library was not cloned")
        say("library synced at " + self.worktree)

    def connect(self):
        try:
            return Rpc(tv_demo.pipe_socket_path(), timeout=30)
        except OSError:
            if self.client.proc.poll() is not None:
                raise Failed("the client exited with status %s" % self.client.proc.returncode)
            return None

    def path(self, inside):
        return os.path.join(self.worktree, inside)

    def locks(self):
        return self.server.call("GET", "repos/" + self.repo_id).get("locked_files") or {}

    def set_locks(self, files):
        self.server.call("PUT", "repos/%s/locked-files" % self.repo_id, {"files": files})

    def restart_client(self):
        """The client ended and started again, as after an update; its
        daemon's connection made again."""
        self.client.stop()
        self.client.start(os.path.join(self.tmp, "client-again.out"))
        self.rpc = wait_for("the client's daemon", self.connect, 60)

    def stop(self):
        if self.client:
            self.client.stop()
        if self.server_proc:
            tv_demo.stop_server(self.server_proc)

    def logs(self):
        for name in ("tovik/logs/applet.log", "tovik/logs/tindervale.log", "tindervale_ext.log"):
            try:
                with open(os.path.join(self.home, name), errors="replace") as f:
                    sys.stdout.write("---- %s (last lines)\n%s" % (name, "".join(f.readlines()[-30:])))
            except OSError:
                pass


# ------------------------------------------------------------------ ext-probe

def probe(args, *words):
    done = subprocess.run([args.probe, args.library] + list(words), capture_output=True, timeout=60,
                          text=True)
    if done.returncode == 2:
        raise Failed("ext-probe: " + done.stderr.strip())
    return done.returncode, done.stdout


def emblem(args, path):
    return probe(args, "emblem", path)[1].rstrip("\n").split("\t")[-1]


def emblem_becomes(args, path, wanted, limit=150):
    seen = []

    def check():
        e = emblem(args, path)
        if not seen or seen[-1] != e:
            seen.append(e)
        return e == wanted
    try:
        wait_for("%s to show %r" % (path, wanted), check, limit, 0.5)
    except Failed:
        raise Failed("%s showed %s, never %r" % (path, seen, wanted))
    say("%s shows %s" % (os.path.basename(path) or path, wanted or "no emblem"))


def run_probe(args, setup):
    readme = setup.path("README.txt")
    emblem_becomes(args, readme, "tindervale-synced")
    emblem_becomes(args, setup.worktree, "tindervale-synced")
    outside = os.path.join(setup.home, "outside.txt")
    with open(outside, "w") as f:
        f.write("not synced\n")
    emblem_becomes(args, outside, "")

    _, menu = probe(args, "menu", readme)
    lines = menu.splitlines()
    labels = [line.split("\t", 1)[1] for line in lines[1:]]
    if lines[:1] != ["Tindervale"] or "lock this file" not in labels or "view file history" not in labels:
        raise Failed("menu of a synced file: %r" % lines)
    say("menu of a synced file: %s" % labels)

    # Locked by someone else, on the server.
    emblem_becomes(args, setup.path("docs/report.csv"), "tindervale-synced")
    setup.set_locks({"docs/report.csv": OTHER})
    emblem_becomes(args, setup.path("docs/report.csv"), "tindervale-locked")

    # Chosen, the command reaches the client, which locks the file on the
    # server and tells the daemon: the overlay follows.
    todo = setup.path("notes/todo.md")
    emblem_becomes(args, todo, "tindervale-synced")
    code, _ = probe(args, "invoke", todo, "lock this file")
    if code != 0:
        raise Failed("no \"lock this file\" in the menu of notes/todo.md")
    wait_for("the server's lock of notes/todo.md", lambda: DEMO_EMAIL in json.dumps(setup.locks()), 30)
    say("the client locked notes/todo.md on the server: %s" % setup.locks())
    emblem_becomes(args, todo, "tindervale-locked-by-me")
    _, menu = probe(args, "menu", todo)
    if "unlock this file" not in menu:
        raise Failed("menu of a file locked by the user: %r" % menu)

    # Syncing: a new file whose blocks the server takes a long time to take.
    setup.server.call("POST", "faults", {"path": "/block/", "method": "PUT", "delay": 40, "count": -1})
    with open(setup.path("big.bin"), "wb") as f:
        f.write(os.urandom(2 * 1024 * 1024))
    emblem_becomes(args, setup.path("big.bin"), "tindervale-syncing")
    setup.server.call("DELETE", "faults")
    emblem_becomes(args, setup.path("big.bin"), "tindervale-synced", 120)

    # An error: a name the library cannot hold (libraries keep the names
    # every system of their users can store).
    with open(setup.path("what?.txt"), "w") as f:
        f.write("refused\n")
    emblem_becomes(args, setup.path("what?.txt"), "tindervale-error", 120)

    reconnect_after_restart(args, setup)

    # Paused: the library's folder shows it, its files show nothing.
    setup.rpc.call("lumivar_disable_auto_sync")
    emblem_becomes(args, setup.worktree, "tindervale-paused")
    emblem_becomes(args, readme, "")


def reconnect_after_restart(args, setup):
    """One process of the library asks across a restart of the client: its
    first question after the restart finds the old connection broken and
    connects again at once."""
    readme = setup.path("README.txt")
    asker = subprocess.Popen([args.probe, args.library, "ask"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)

    def ask(path):
        asker.stdin.write(path + "\n")
        asker.stdin.flush()
        # The library's own lines (its log's start) may come first.
        while True:
            line = asker.stdout.readline()
            if not line:
                raise Failed("ext-probe ask ended")
            if line.startswith(path + "\t"):
                return line.rstrip("\n").split("\t")[-1]
    try:
        if ask(readme) != "tindervale-synced":
            raise Failed("README.txt is not synced before the restart")
        setup.restart_client()
        emblem_becomes(args, readme, "tindervale-synced")
        # The asker's cached answers have aged out (its library list is
        # kept 7 s): its next question goes to the new client.
        time.sleep(7.5)
        shown = ask(readme)
        if shown != "tindervale-synced":
            raise Failed("after the client's restart README.txt showed %r" % shown)
        with open(os.path.join(setup.home, "tindervale_ext.log"), errors="replace") as f:
            if "reconnected to lumivar cient" not in f.read():
                raise Failed("the extension did not say that it reconnected")
        say("one extension process asked across the client's restart; it reconnected")
    finally:
        asker.stdin.close()
        asker.wait(30)


# ------------------------------------------------------------------ main

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--client", required=True)
    p.add_argument("--library", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--nautilus-module")
    p.add_argument("--grab")
    p.add_argument("--screenshot")
    p.add_argument("--client-late", action="store_true",
                   help="with --nautilus-module: the folder shown before the client starts, "
                        "then the extension switched off and on")
    args = p.parse_args()
    for name in ("client", "library", "probe", "nautilus_module", "grab", "screenshot"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    if args.nautilus_module and args.client_late:
        import ext_nautilus_client_late
        return ext_nautilus_client_late.main(args, Setup, Failed, say, wait_for, emblem_becomes)
    if args.nautilus_module:
        import ext_nautilus_check
        return ext_nautilus_check.main(args, Setup, Failed, say, wait_for, emblem_becomes)

    tmp = tempfile.mkdtemp(prefix="tv-ext-e2e-", dir="/tmp")
    os.environ["HOME"] = os.path.join(tmp, "home")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(tmp, "run")
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(key, None)
    os.makedirs(os.environ["HOME"], mode=0o700)
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    setup = Setup(args, tmp, None)
    ok = False
    try:
        setup.start()
        run_probe(args, setup)
        ok = True
    except (Failed, tv_demo.RpcError, OSError, RuntimeError) as e:
        say("FAILED: %s" % e)
        setup.logs()
    finally:
        setup.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    say("passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
