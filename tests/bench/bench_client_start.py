#!/usr/bin/python3
"""The desktop client's start-up and memory against a minimal Qt window.

    bench_client_start.py --client PATH --minimal PATH --dir DIR [--rounds N] [--libs N]

Both programs run in one Xvfb server of this run's own (platform "xcb"):

- start-up: the real client in a prepared home (signed in to the test server
  by an earlier start, three libraries) from its start until its log says
  that the library list is shown in its main window: its daemon started
  and answering, the account signed in, the main window shown, the list
  fetched and the tree filled. Against `bench-minimal-window` (a
  QMainWindow) from its start until it says its window is exposed and
  painted. Goal: at most 3 times the minimal window's time. The row's
  second figure is the part of it that follows the daemon's first answer
  (the log's "daemon answered"): what the client does once the daemon is
  there, apart from the daemon's start and the waits before the first
  requests.
- memory: the client's resident memory with N libraries (default 1000) two
  seconds after its library tree was filled, against the minimal window's
  resident memory two seconds after it was painted. Goal: at most twice the
  minimal window's plus the rows' own size, taken as the bytes of the
  server's library list. The anonymous and proportional figures are shown
  beside it.

Rounds alternate client and minimal window; medians are kept. The client
runs with a runtime folder of its own, so that clients of other sessions
of the same user do not count as already running.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import tv_demo  # noqa: E402  (the test server)
from tv_client_demo import daemon_pids, start_xvfb, stop_process as stop  # noqa: E402

READY_LINE = b"library list shown in the main window"
ANSWER_LINE = b"daemon answered"
SETTLE = 2.0


def result(name, figure, reference, ratio, goal, verdict):
    print("RESULT %s | %s | %s | %s | %s | %s" % (name, figure, reference, ratio, goal, verdict),
          flush=True)


def milliseconds(seconds):
    return "?" if seconds is None else "%.0f ms" % (seconds * 1e3)


def rss_kib(pid):
    """(resident KiB, of them anonymous KiB, proportional set size KiB: the
    resident pages with those shared with other processes divided among
    them)."""
    values = {}
    for name in ("status", "smaps_rollup"):
        with open("/proc/%d/%s" % (pid, name)) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "RssAnon", "Pss"):
                    values[key] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("RssAnon", 0), values.get("Pss", 0)


def wait_for(check, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.002)
    raise RuntimeError("timed out waiting for " + what)


class Client:
    """The client program in a home of its own, signed in through its
    preconfiguration at the first start."""

    def __init__(self, program, home, display, runtime, server_url, user, token):
        self.program, self.home = program, home
        os.makedirs(home, mode=0o700)
        env = tv_demo.no_proxy_env()
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                    "TOVIK_CONF_DIR", "LUMIVAR_DATA_DIR", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        env.update(HOME=home, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.env = env
        lines = ["[preconfigure]", "PreconfigureDirectory=" + os.path.join(home, "sync"),
                 "PreconfigureComputerName=tindervale-bench", "HideConfigurationWizard=1",
                 "PreconfigureUsername=" + user, "PreconfigureUserToken=" + token,
                 "PreconfigureServerAddr=" + server_url]
        fd = os.open(os.path.join(home, "tindervale.ini"), os.O_WRONLY | os.O_CREAT, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log = os.path.join(home, "tovik", "logs", "applet.log")
        self.proc = None
        self.after_answer = None

    def log_size(self):
        try:
            return os.path.getsize(self.log)
        except OSError:
            return 0

    def log_since(self, offset):
        try:
            with open(self.log, "rb") as f:
                f.seek(offset)
                return f.read()
        except OSError:
            return b""

    def start(self):
        """Seconds from the start until the tree was filled in the shown
        window; `after_answer` is then the seconds of it that followed the
        daemon's first answer (None when the log does not say)."""
        offset = self.log_size()
        out = tv_demo.private_output(os.path.join(self.home, "client.out"))
        t0 = time.monotonic()
        self.proc = subprocess.Popen([self.program], stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=out, env=self.env, cwd=self.home,
                                     start_new_session=True, preexec_fn=tv_demo.die_with_parent)
        out.close()

        answered = None

        def ready():
            nonlocal answered
            if self.proc.poll() is not None:
                raise RuntimeError("the client exited with %s (see %s)"
                                   % (self.proc.returncode, self.log))
            text = self.log_since(offset)
            if answered is None and ANSWER_LINE in text:
                answered = time.monotonic()
            return READY_LINE in text
        wait_for(ready, 120, "the client's library list")
        done = time.monotonic()
        self.after_answer = None if answered is None else done - answered
        return done - t0

    def stop(self):
        if self.proc is None:
            return
        try:
            subprocess.run([self.program, "--stop"], stdin=subprocess.DEVNULL,
                           capture_output=True, env=self.env, cwd=self.home, timeout=60)
            self.proc.wait(30)
        except (subprocess.TimeoutExpired, OSError):
            pass
        stop(self.proc)
        config = os.path.join(self.home, "tovik")
        try:
            wait_for(lambda: not daemon_pids(config), 30, "the client's daemon to end")
        except RuntimeError:
            for pid in daemon_pids(config):
                os.kill(pid, signal.SIGKILL)
        self.proc = None
        self.after_answer = None


def minimal_window(program, display, runtime):
    """(seconds to a painted window, (resident, anonymous) KiB after the
    settling time)."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    t0 = time.monotonic()
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=env)
    try:
        line = proc.stdout.readline()
        took = time.monotonic() - t0
        if line.strip() != b"ready":
            raise RuntimeError("the minimal window did not start")
        time.sleep(SETTLE)
        return took, rss_kib(proc.pid)
    finally:
        proc.stdin.close()
        stop(proc)


def add_libraries(server, owner, count):
    for i in range(count):
        server.call("POST", "repos", {"owner": owner, "name": "Library %04d" % i,
                                      "tree": {"files": {"readme.txt": "aGVsbG8K"}}})


def list_bytes(url, token):
    req = urllib.request.Request(url + "/api2/repos/", headers={"Authorization": "Token " + token})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=60) as resp:
        return len(resp.read())


def run(args):
    os.makedirs(args.dir, exist_ok=True)
    work = os.path.join(args.dir, "client-start")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, mode=0o700)
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    xvfb = server_proc = None
    clients = []
    try:
        xvfb, display = start_xvfb(os.path.join(work, "xvfb.log"))
        server_proc, url = tv_demo.start_server(0, os.path.join(work, "server.log"))
        server = tv_demo.Server(url)
        few = server.call("POST", "users", {"email": "few@example.test"})["api_token"]
        many = server.call("POST", "users", {"email": "many@example.test"})["api_token"]
        add_libraries(server, "few@example.test", 3)
        add_libraries(server, "many@example.test", args.libs)
        rows = list_bytes(url, many)

        small = Client(args.client, os.path.join(work, "few"), display, runtime, url,
                       "few@example.test", few)
        large = Client(args.client, os.path.join(work, "many"), display, runtime, url,
                       "many@example.test", many)
        clients = [small, large]
        # The first start signs in and makes the home; the rounds start
        # from it as a user's later starts do.
        for client in clients:
            client.start()
            client.stop()
        minimal_window(args.minimal, display, runtime)

        start_times, after_answer, large_times, ref_times, client_mem, ref_mem = \
            [], [], [], [], [], []
        for round_ in range(args.rounds):
            took, mem = minimal_window(args.minimal, display, runtime)
            ref_times.append(took)
            ref_mem.append(mem)
            start_times.append(small.start())
            after_answer.append(small.after_answer)
            small.stop()
            large_times.append(large.start())
            time.sleep(SETTLE)
            client_mem.append(rss_kib(large.proc.pid))
            large.stop()
            print("round %d: client %.0f ms (%s after the daemon's first answer; %d libraries "
                  "%.0f ms, %d KiB, %d anonymous, %d proportional), minimal window %.0f ms, "
                  "%d KiB (%d anonymous, %d proportional)"
                  % (round_, start_times[-1] * 1e3, milliseconds(after_answer[-1]), args.libs,
                     large_times[-1] * 1e3,
                     client_mem[-1][0], client_mem[-1][1], client_mem[-1][2], took * 1e3,
                     mem[0], mem[1], mem[2]),
                  file=sys.stderr, flush=True)
    finally:
        for client in clients:
            client.stop()
        tv_demo.stop_server(server_proc)
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)

    fig, ref = statistics.median(start_times), statistics.median(ref_times)
    ratio = fig / ref
    answered = [t for t in after_answer if t is not None]
    result("client-start-up", "%.0f ms (start to the filled tree in the shown window), "
           "%s from the daemon's first answer to the filled tree (%d libraries: %.0f ms)"
           % (fig * 1e3, milliseconds(statistics.median(answered) if answered else None),
              args.libs, statistics.median(large_times) * 1e3),
           "minimal Qt window %.0f ms" % (ref * 1e3), "%.2f" % ratio, "<= 3",
           "ok" if ratio <= 3 else "MISSED")
    mem = statistics.median(m[0] for m in client_mem)
    base = statistics.median(m[0] for m in ref_mem)
    anon = statistics.median(m[1] for m in client_mem)
    base_anon = statistics.median(m[1] for m in ref_mem)
    pss = statistics.median(m[2] for m in client_mem)
    base_pss = statistics.median(m[2] for m in ref_mem)
    allowed = 2 * base + rows / 1024.0
    result("libraries-%d-memory" % args.libs,
           "%.1f MiB resident, %.1f MiB anonymous, %.1f MiB proportional (the client, tree filled)"
           % (mem / 1024.0, anon / 1024.0, pss / 1024.0),
           "minimal Qt window %.1f MiB, %.1f MiB anonymous, %.1f MiB proportional; rows %.0f KiB"
           % (base / 1024.0, base_anon / 1024.0, base_pss / 1024.0, rows / 1024.0),
           "%.2f" % (mem / base), "<= 2x + rows (%.1f MiB)" % (allowed / 1024.0),
           "ok" if mem <= allowed else "MISSED")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--libs", type=int, default=1000)
    args = parser.parse_args()
    args.client, args.minimal, args.dir = (os.path.abspath(p) for p in (args.client, args.minimal, args.dir))
    try:
        return run(args)
    except (RuntimeError, OSError) as e:
        print("client start-up bench failed: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
