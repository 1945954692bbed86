#!/usr/bin/python3
"""The desktop client end to end, used as a person would use it.

    desktop_e2e.py --client PATH --grab PATH --screenshots DIR

Starts the test server with an account and two libraries, an X server
(Xvfb) and the real client in a clean home folder (the client starts its
daemon), and then acts only through the accessibility bus: controls are
found by role and accessible name and worked with the keyboard, or the
pointer where a user would click. Each step saves a picture of the screen
as DIR/desktop-e2e-NN-step.png; the run fails there when a window shows that
no step opened. What the client did is checked where a user would see it,
or on the server (its control interface) for what reached it.

The script runs itself again under a session bus of its own
(dbus-run-session), the bus the accessibility registry joins. Exit status 0
when every step holds, 77 when the machine lacks what it needs (the reason
is printed), 1 otherwise.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "server"))
SKIP = 77
APP = "Tindervale Client"
EMAIL = "walker@example.com"
PASSWORD = "walk-the-client"


def say(text):
    print("desktop-e2e: " + text, flush=True)


def missing():
    """Why the test cannot run here, or None."""
    for program in ("/usr/bin/dbus-run-session", "/usr/bin/Xvfb"):
        if not os.access(program, os.X_OK):
            return "%s is not installed" % program
    if subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"], capture_output=True).returncode:
        return "python3-pyatspi is not installed"
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        return "at-spi2-core is not installed"
    return None


def start_xvfb(log):
    """An X server on a free display: (process, ":N")."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["/usr/bin/Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             "1280x900x24", "-nolisten", "tcp", "-noreset"], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number.isdigit():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def stop(proc, limit=15):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Run:
    def __init__(self, args, tmp, desk):
        self.args, self.tmp, self.desk = args, tmp, desk
        self.home = os.path.join(tmp, "home")
        self.step_number = 0
        self.email, self.password = EMAIL, PASSWORD
        self.xvfb = self.client = self.server = None

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and not k.startswith("XDG_")
               and k not in ("WAYLAND_DISPLAY", "TOVIK_CONF_DIR", "LUMIVAR_DATA_DIR")}
        # The desktop's opener is a stand-in that notes what it was handed,
        # as a user's editor would get it.
        env["PATH"] = os.path.join(self.tmp, "desktop-bin") + os.pathsep + env.get("PATH", "")
        env.update(HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.tmp, "run"),
                   DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        # Without a desktop's settings service the toolkit would pick its
        # own file dialog anyway; say so, so that every machine gets the same.
        env.pop("QT_QPA_PLATFORMTHEME", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def start(self):
        from control import TestServer
        from steps import LIBRARY, OTHER_LIBRARY
        self.server = TestServer().start()
        self.server.add_user(EMAIL, password=PASSWORD)
        self.library = self.server.add_repo(EMAIL, {
            "notes.txt": b"first notes\n", "plans/garden.md": b"# Garden\n",
            "photos/": None, "meeting-agenda.txt": b"1. budget\n"}, name=LIBRARY)
        self.other = self.server.add_repo(EMAIL, {"soup.txt": b"water, salt\n"}, name=OTHER_LIBRARY)
        os.makedirs(self.home, mode=0o700)
        os.makedirs(os.path.join(self.tmp, "run"), mode=0o700)
        self.opened_log = os.path.join(self.tmp, "opened.log")
        bin_dir = os.path.join(self.tmp, "desktop-bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_log)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.xvfb, self.display = start_xvfb(open(os.path.join(self.tmp, "xvfb.log"), "w"))
        os.environ["DISPLAY"] = self.display
        # The accessibility registry (started by the bus) sends the key
        # events to this screen.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + self.display],
                       capture_output=True)
        log = open(os.path.join(self.tmp, "client.out"), "w")
        self.client = subprocess.Popen([self.args.client], stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=log, env=self.env(), cwd=self.home)

    def stop(self):
        """Ends the client as "--stop" does; its exit status, or None when
        it had to be killed."""
        status = None
        if self.client and self.client.poll() is None:
            try:
                subprocess.run([self.args.client, "--stop"], env=self.env(), cwd=self.home,
                               capture_output=True, timeout=60)
                self.client.wait(30)
            except subprocess.TimeoutExpired:
                pass
            status = self.client.returncode
            stop(self.client)
        if self.server:
            self.server.stop()
        stop(self.xvfb)
        return status

    def shot(self, step, check=True):
        """The screen as the user sees it now, once it holds still; then,
        with `check`, Failed when it shows a window that no step opened."""
        self.step_number += 1
        path = os.path.join(self.args.screenshots, "desktop-e2e-%02d-%s.png" % (self.step_number, step))
        done = subprocess.run([self.args.grab, path, "30"], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True)
        if done.returncode:
            say("no screenshot for %s: %s" % (step, done.stderr.strip()))
        else:
            say("step %d, %s: %s" % (self.step_number, step, path))
        if check:
            self.desk.check_windows()

    def logs(self):
        for name in ("client.out", "home/tovik/logs/applet.log", "home/tovik/logs/tindervale.log"):
            try:
                with open(os.path.join(self.tmp, name), errors="replace") as f:
                    sys.stdout.write("---- %s (last lines)\n%s" % (name, "".join(f.readlines()[-40:])))
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--grab", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    reason = missing()
    if reason:
        print("SKIP: %s" % reason, flush=True)
        return SKIP
    if os.environ.get("TV_DESKTOP_E2E_BUS") != "1":
        env = dict(os.environ, TV_DESKTOP_E2E_BUS="1")
        return subprocess.run(["/usr/bin/dbus-run-session", "--", "/usr/bin/python3"] + sys.argv,
                              env=env).returncode
    os.makedirs(args.screenshots, exist_ok=True)
    import steps
    from desktop_driver import Desktop, Failed
    tmp = tempfile.mkdtemp(prefix="tv-desktop-e2e-", dir="/tmp")
    desk = Desktop(APP)
    run = Run(args, tmp, desk)
    ok = False
    started = time.monotonic()
    try:
        run.start()
        steps.run_all(run, desk)
        desk.check_windows()
        ok = True
    except (Failed, Exception) as err:
        if not isinstance(err, Failed):
            traceback.print_exc()
        say("FAILED: %s" % err)
        try:
            stray = desk.stray_windows()
            if stray and stray != str(err):
                say("FAILED: %s" % stray)
            run.shot("failure", check=False)
            print(desk.dump())
        except Exception as e:  # the report must not hide the failure
            say("no tree: %s" % e)
    finally:
        status = run.stop()
        if ok and status != 0:
            # A crash while quitting with windows open is a fault too.
            say("FAILED: the client ended with status %s after --stop" % status)
            ok = False
        if ok:
            # An object that needs the event loop, made before the
            # application object, never works: Qt says so once, at start.
            with open(os.path.join(tmp, "client.out"), errors="replace") as f:
                early = [line for line in f if "Can only be used with threads" in line]
            if early:
                say("FAILED: the client made objects before its application: %s" % early[0].strip())
                ok = False
        if not ok:
            run.logs()
        if args.keep:
            say("kept " + tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    say("%s in %.0f s" % ("passed" if ok else "failed", time.monotonic() - started))
    return 0 if ok else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
