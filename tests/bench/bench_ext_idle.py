#!/usr/bin/python3
"""The file-manager extension's steady cost, against its floor in the same run.

    bench_ext_idle.py --client PATH --library PATH --module PATH --watch PATH --dir DIR
                      [--files N] [--seconds S] [--screenshots DIR] [--client-away]

The file manager (nautilus) shows the folder of a synced library of N
files (default 5000) in an Xvfb server of its own, beside the real client
and its daemon signed in to the test server. It runs twice: without any
module in its extension folder (the floor), then with the extension's
module and library (the ones named, so that an older build of them can be
measured by the same script). Each time it is left until it has settled
(its processor use low for a few seconds, and with the module every file
asked about once), then for S seconds (default 60) while nothing changes:

- ext-idle: the processor time of the file manager, the client and the
  daemon, and the questions the client received on its extension pipe.
  The file manager runs with a runtime folder of its own, in which the
  client's pipe is a relay that counts the requests and hands them on
  (the shell's change notifications reach the module's socket there
  through links in the client's runtime folder). Goal: the three
  together at most 1% of one core above the floor. The relay's own
  time is not counted; a module that asks often waits for it a little
  on each question, so its figure is rather low than high.
- ext-emblem-after-lock: with the module, the first file of the folder
  (top left in the file manager's window) is locked through the client's
  extension pipe as the menu's "lock this file" does, and the screen is
  grabbed until that file's emblem shows the lock (bench-colour-watch,
  the emblem's colour): the seconds from the command to the emblem, the
  server's lock and the daemon's notice included. Goal: at most 5 s.

With --client-away the client quits once the library is synced (its
daemon ends with it, its pipe goes) and both runs are made without it:

- ext-away: the processor time of the file manager alone, and how often
  its threads woke (context switches a second), while the module waits
  for a client that does not come; both of the threads alive at the end,
  the time to the nanosecond. Goal: at most 0.1% of one core and 1
  wake-up a second above the floor.

With --screenshots the screen before and after the lock is saved there.
It runs itself again in a mount namespace and a session bus of its own
(the module, or an empty folder, goes over the file manager's extension
folder there only), as the real file-manager test does, whose functions
it uses; as that test, it needs root or user namespaces.
"""

import argparse
import base64
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, "tests", "shell-extension"))
import ext_nautilus_check  # noqa: E402  (installs and runs the file manager)
import tv_client_demo  # noqa: E402
import tv_demo  # noqa: E402
from bench_client_start import result, wait_for  # noqa: E402

NAUTILUS = ext_nautilus_check.NAUTILUS
LIBRARY = "Bench Library"
LOCKED_BY_ME = "7a3fc2"  # the disc of emblem-tindervale-locked-by-me.svg
EXT_PIPE = "lumivar_ext_pipe_"
SETTLE_MIN, SETTLE_MAX = 15, 120


def log(text):
    print("ext-idle: " + text, file=sys.stderr, flush=True)


def cpu_seconds(pid):
    """User and system processor seconds of process `pid`, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def threads(pid):
    """{thread id: (processor seconds, context switches)} of process `pid`
    so far, to the nanosecond: how long each thread ran, and how often it
    slept and woke."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                ran = int(f.read().split()[0]) / 1e9
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                counts[task] = (ran, sum(int(line.split()[-1]) for line in f
                                         if "ctxt_switches:" in line))
        except OSError:
            pass
    return counts


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock):
    """One frame of the extension pipe (a 4-byte little-endian length, then
    the text), header and all; None at the end of the stream."""
    head = read_exact(sock, 4)
    if head is None:
        return None
    n = struct.unpack("<I", head)[0]
    body = read_exact(sock, n) if n else b""
    return None if body is None else head + body


def exchange(sock, text):
    """One request and its reply's frame."""
    data = text.encode()
    sock.sendall(struct.pack("<I", len(data)) + data)
    return read_frame(sock)


class Relay:
    """The client's extension pipe as the file manager's module reaches it:
    every connection handed on to the client's pipe, every request counted."""

    def __init__(self, path, target):
        self.target = target
        self.count = 0
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def requests(self):
        with self.lock:
            return self.count

    def accept(self):
        while True:
            try:
                ext, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(ext,), daemon=True).start()

    def serve(self, ext):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            client.connect(self.target)
            while True:
                request = read_frame(ext)
                if request is None:
                    return
                client.sendall(request)
                with self.lock:
                    self.count += 1
                reply = read_frame(client)
                if reply is None:
                    return
                ext.sendall(reply)
        except OSError:
            pass
        finally:
            client.close()
            ext.close()


def link_listeners(source, target, stop):
    """Links each module's notification socket in `source` (the file
    manager's runtime folder) into `target` (the client's and the daemon's),
    where they send their notifications, until `stop` is set."""
    while not stop.is_set():
        for name in os.listdir(source):
            if name.startswith("shell-notify-"):
                link = os.path.join(target, "shell-notify-fm-" + name[len("shell-notify-"):])
                if not os.path.lexists(link):
                    os.symlink(os.path.join(source, name), link)
        stop.wait(0.2)


class FileManager:
    """The file manager on the library's folder, with whatever is mounted
    over its extension folder."""

    def __init__(self, env, folder, log_path):
        self.log = open(log_path, "a")
        self.proc = subprocess.Popen([NAUTILUS, "--new-window", folder], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log, env=env,
                                     start_new_session=True)
        self.started = time.monotonic()

    def settle(self, relay=None, files=0):
        """Waits until its processor use over 3 s is below 3% of a core
        and, with a relay, every file was asked about; at least SETTLE_MIN
        and at most SETTLE_MAX seconds. True when it settled."""
        samples = []
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("the file manager exited with %s" % self.proc.returncode)
            now = time.monotonic()
            samples = [s for s in samples if s[0] > now - 3.5] + [(now, cpu_seconds(self.proc.pid))]
            elapsed = now - self.started
            quiet = (samples[-1][0] - samples[0][0] >= 2.9 and
                     (samples[-1][1] - samples[0][1]) / (samples[-1][0] - samples[0][0]) < 0.03)
            asked = relay is None or relay.requests() >= files
            if elapsed >= SETTLE_MIN and quiet and asked:
                return True
            if elapsed >= SETTLE_MAX:
                return False
            time.sleep(0.5)

    def stop(self):
        tv_client_demo.stop_process(self.proc)
        self.log.close()


def measure(pids, seconds, relay):
    """{name: processor seconds} of each process over `seconds` of quiet,
    the questions the relay handed on, the wall seconds, and the processor
    seconds and context switches of the file manager's threads alive at the
    end (those that ended meanwhile are not counted)."""
    start = {name: cpu_seconds(pid) for name, pid in pids.items()}
    before = threads(pids["file manager"])
    asked = relay.requests() if relay else 0
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    used = {name: cpu_seconds(pid) - start[name] for name, pid in pids.items()}
    after = threads(pids["file manager"])
    ran = sum(t[0] - before.get(task, (0, 0))[0] for task, t in after.items())
    woke = sum(t[1] - before.get(task, (0, 0))[1] for task, t in after.items())
    return used, (relay.requests() - asked if relay else 0), wall, (ran, woke)


def share(used, wall):
    """The processor seconds as a percentage of one core."""
    return {name: 100.0 * value / wall for name, value in used.items()}


def describe(shares):
    return "file manager %.2f%%, client %.2f%%, daemon %.2f%%" % (
        shares["file manager"], shares["client"], shares["daemon"])


def make_library(server, count):
    """The account and a library of `count` small files in one folder."""
    token = server.call("POST", "users", {"email": tv_demo.DEMO_EMAIL})["api_token"]
    files = {"file-%05d.txt" % i: {"content": base64.b64encode(b"file %d\n" % i).decode()}
             for i in range(count)}
    seeded = server.call("POST", "repos", {"owner": tv_demo.DEMO_EMAIL, "name": LIBRARY,
                                           "tree": {"files": files}})
    return token, seeded


def run(args):
    work = os.path.join(args.dir, "ext-away" if args.client_away else "ext-idle")
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    client_run = os.path.join(work, "run-client")
    manager_run = os.path.join(work, "run-file-manager")
    for folder in (home, client_run, manager_run, os.path.join(manager_run, "tindervale"),
                   os.path.join(work, "no-extensions")):
        os.makedirs(folder, mode=0o700)
    ext = ext_nautilus_check.install_module(work, home, args.module, args.library)
    extension_dir = ext_nautilus_check.extension_dir()
    if subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True).returncode:
        raise RuntimeError("no private mounts here")
    # The client, its daemon and this script share one runtime folder.
    os.environ.update(HOME=home, XDG_RUNTIME_DIR=client_run)
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "WAYLAND_DISPLAY"):
        os.environ.pop(key, None)

    xvfb = server_proc = client = manager = None
    stop_links = threading.Event()
    try:
        xvfb, display = tv_client_demo.start_xvfb(os.path.join(work, "xvfb.log"))
        server_proc, url = tv_demo.start_server(0, os.path.join(work, "server.log"))
        server = tv_demo.Server(url)
        token, seeded = make_library(server, args.files)
        client = tv_client_demo.Client(args.client, home, display)
        client.env["XDG_RUNTIME_DIR"] = client_run
        client.preconfigure(url, token)
        client.start(os.path.join(work, "client.out"))
        rpc = wait_for(lambda: connect(client), 60, "the client's daemon")
        worktree = os.path.join(client.sync_dir, "Tindervale", LIBRARY)
        t0 = time.monotonic()
        if not tv_demo.clone(rpc, url, seeded, worktree, limit=900, name=LIBRARY):
            raise RuntimeError("the library was not cloned")
        log("%d files cloned in %.0f s" % (args.files, time.monotonic() - t0))
        pipes = os.path.join(client_run, "tindervale")
        pipe = wait_for(lambda: next((n for n in os.listdir(pipes) if n.startswith(EXT_PIPE)),
                                     None), 60, "the client's extension pipe")
        if args.client_away:
            # The user quits the client; the file manager's runtime folder
            # never gets its pipe.
            client.stop()
            relay, pids = None, {}
            log("the client quit")
        else:
            relay = Relay(os.path.join(manager_run, "tindervale", pipe), os.path.join(pipes, pipe))
            threading.Thread(target=link_listeners, args=(os.path.join(manager_run, "tindervale"),
                                                          pipes, stop_links), daemon=True).start()
            pids = {"client": client.proc.pid,
                    "daemon": wait_for(lambda: tv_client_demo.daemon_pids(client.config_dir), 30,
                                       "the daemon's process")[0]}
        env = dict(os.environ, XDG_RUNTIME_DIR=manager_run, DISPLAY=display, GTK_A11Y="none",
                   NO_AT_BRIDGE="1")

        figures = {}
        for name, extensions in (("floor", os.path.join(work, "no-extensions")), ("module", ext)):
            if subprocess.run(["mount", "--bind", extensions, extension_dir],
                              capture_output=True).returncode:
                raise RuntimeError("cannot mount over " + extension_dir)
            before = relay.requests() if relay else 0
            manager = FileManager(env, worktree, os.path.join(work, "nautilus-%s.log" % name))
            settled = manager.settle(relay if name == "module" else None, args.files)
            log("%s: %s after %.0f s, %d questions meanwhile"
                % (name, "settled" if settled else "not settled", time.monotonic() - manager.started,
                   (relay.requests() if relay else 0) - before))
            used, asked, wall, (ran, woke) = measure(
                dict(pids, **{"file manager": manager.proc.pid}), args.seconds, relay)
            figures[name] = (share(used, wall), asked / wall, woke / wall, 100.0 * ran / wall)
            if args.client_away:
                log("%s: file manager %.3f%%, %.1f wake-ups/s" % (name, figures[name][3], woke / wall))
            else:
                log("%s: %s, %.1f questions/s" % (name, describe(figures[name][0]), asked / wall))
            if name == "module" and not args.client_away:
                latency = emblem_after_lock(args, display, pipes, pipe, worktree)
            manager.stop()
            manager = None
    finally:
        stop_links.set()
        if manager:
            manager.stop()
        if client:
            client.stop()
        tv_demo.stop_server(server_proc)
        tv_client_demo.stop_process(xvfb)
        shutil.rmtree(work, ignore_errors=True)

    floor, module = figures["floor"][0], figures["module"][0]
    above = sum(module.values()) - sum(floor.values())
    if args.client_away:
        # The clock ticks of the process's figure are too coarse here: its
        # threads' own nanoseconds instead.
        above = figures["module"][3] - figures["floor"][3]
        woke = figures["module"][2] - figures["floor"][2]
        result("ext-away", "%.3f%% of a core above the floor (file manager %.3f%%, %.1f wake-ups/s; "
               "client away; %d files shown)" % (above, figures["module"][3], figures["module"][2],
                                                 args.files),
               "floor %.3f%% of a core (%.1f wake-ups/s; no module)"
               % (figures["floor"][3], figures["floor"][2]),
               "%+.3f%%, %+.1f wake-ups/s" % (above, woke), "<= +0.1% of a core, <= +1 wake-up/s",
               "ok" if above <= 0.1 and woke <= 1 else "MISSED")
        return 0
    result("ext-idle", "%.2f%% of a core above the floor (%s; %.1f questions/s to the client; "
           "%d files shown)" % (above, describe({k: module[k] - floor[k] for k in module}),
                                figures["module"][1], args.files),
           "floor %.2f%% of a core (%s; no module)" % (sum(floor.values()), describe(floor)),
           "%+.2f%%" % above, "<= +1% of a core", "ok" if above <= 1.0 else "MISSED")
    result("ext-emblem-after-lock",
           "%.1f s from \"lock-file\" to the emblem" % latency if latency is not None
           else "no emblem within 15 s", "-", "-", "<= 5 s",
           "ok" if latency is not None and latency <= 5 else "MISSED")
    return 0


def connect(client):
    try:
        return tv_demo.Rpc(tv_demo.pipe_socket_path(), timeout=30)
    except OSError:
        if client.proc.poll() is not None:
            raise RuntimeError("the client exited with status %s" % client.proc.returncode)
        return None


def emblem_after_lock(args, display, pipes, pipe, worktree):
    """Seconds from the lock command of the folder's first file to its
    emblem on the screen; None when it never showed."""
    shots = [os.path.join(args.screenshots, "ext-idle-%s-lock.png" % when)
             for when in ("before", "after")] if args.screenshots else []
    if shots:
        os.makedirs(args.screenshots, exist_ok=True)
    watch = subprocess.Popen([args.watch, LOCKED_BY_ME, "20", "15"] + shots, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, DISPLAY=display))
    try:
        line = watch.stdout.readline().split()
        if line[:1] != ["before"] or line[1] != "0":
            raise RuntimeError("the screen before the lock: %s" % line)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(os.path.join(pipes, pipe))
        watch.stdin.write("go\n")
        watch.stdin.flush()
        exchange(sock, "lock-file\t" + os.path.join(worktree, "file-00000.txt"))
        sock.close()
        line = watch.stdout.readline().split()
        log("the lock's emblem: %s" % line)
        # It saves the screen after it said so.
        watch.wait(30)
        return int(line[1]) / 1000.0 if line[:1] == ["after"] else None
    finally:
        watch.stdin.close()
        tv_client_demo.stop_process(watch)


def main():
    p = argparse.ArgumentParser()
    for name in ("--client", "--library", "--module", "--watch", "--dir"):
        p.add_argument(name, required=True)
    p.add_argument("--files", type=int, default=5000)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--screenshots")
    p.add_argument("--client-away", action="store_true")
    args = p.parse_args()
    for name in ("client", "library", "module", "watch", "dir", "screenshots"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    reason = ext_nautilus_check.missing()
    if reason:
        print("extension idle bench skipped: %s" % reason, file=sys.stderr)
        return 1
    status = ext_nautilus_check.run_privately()
    if status is not None:
        return status
    try:
        return run(args)
    except (RuntimeError, OSError, tv_demo.RpcError) as e:
        print("extension idle bench failed: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
