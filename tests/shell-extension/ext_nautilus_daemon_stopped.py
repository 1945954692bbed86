#!/usr/bin/python3
"""The file manager with the extension's module while the daemon stops
answering: the real client, its daemon and the test server, in the private
run of ext_nautilus_check (mount namespace, session bus, Xvfb).

    ext_nautilus_daemon_stopped.py --client PATH --library PATH --probe PATH
        --nautilus-module PATH --grab PATH --screenshot PNG

A synced library's folder is shown with its emblems; the daemon is stopped
(SIGSTOP) for 60 s while three new files appear in the folder, one after
another. Meanwhile the file manager keeps asking about them, and the
client's thread count (/proc/PID/task) must stay within a few of where it
was: a daemon that does not answer holds one of the client's threads, not
one per question. After SIGCONT the emblems come back on the files shown
before and on the new ones. Each step saves a screenshot,
SHOT-1-before.png, SHOT-2-daemon-stopped.png and SHOT-3-daemon-resumed.png,
for SHOT the --screenshot path without ".png".

Exit status 0 when all holds, 77 when the machine lacks what the check needs
(the reason is printed), 1 otherwise."""

import argparse
import os
import signal
import subprocess
import sys
import time

import ext_nautilus_check as check
import ext_real_client_test as real
import tv_client_demo

STOPPED_S = 60
# Seconds into the stop at which each new file appears.
NEW_FILES = {"new-1.txt": 5, "new-2.txt": 20, "new-3.txt": 35}
# Threads the client may add over its count before the stop: the one whose
# daemon call is out, and a question or two on their way.
THREAD_MARGIN = 4
SHOWN = {"README.txt": "tindervale-synced"}


def threads(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


def main():
    p = argparse.ArgumentParser()
    for name in ("--client", "--library", "--probe", "--nautilus-module", "--grab",
                 "--screenshot"):
        p.add_argument(name, required=True)
    args = p.parse_args()
    for name in ("client", "library", "probe", "nautilus_module", "grab", "screenshot"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    reason = check.missing()
    if reason:
        print("SKIP: %s" % reason, flush=True)
        return check.SKIP
    status = check.run_privately()
    if status is not None:
        return status
    return run(args)


def run(args):
    import pyatspi

    Failed, say, wait_for = real.Failed, real.say, real.wait_for
    desktop = check.private_desktop(args)
    if desktop is None:
        return check.SKIP
    tmp, home, xvfb, display = desktop
    setup = real.Setup(args, tmp, display)
    shot = args.screenshot[:-len(".png")] if args.screenshot.endswith(".png") else args.screenshot
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    nautilus = None
    daemon = None
    ok = False

    def screen(step, names):
        """A screenshot of this step and the emblems of `names` read back
        from it: {file name: [emblem per emblem image]}."""
        path = "%s-%s.png" % (shot, step)
        subprocess.run([args.grab, path, "20"], check=True)
        _, _, rows = check.read_png(path)
        seen = {name: [check.emblem_in(rows, box) for box in boxes]
                for name, boxes in check.emblem_boxes(pyatspi).items() if name in names}
        say("screenshot %s: %s" % (path, seen))
        return seen

    def settled(wanted):
        """True when each file of `wanted` shows exactly its emblem, in the
        accessibility tree and on the screen."""
        boxes = check.emblem_boxes(pyatspi)
        if not all(len(boxes.get(name) or []) == 1 for name in wanted):
            return False
        path = "%s-3-daemon-resumed.png" % shot
        subprocess.run([args.grab, path, "20"], check=True)
        _, _, rows = check.read_png(path)
        return all([check.emblem_in(rows, box) for box in boxes[name]] == [emblem]
                   for name, emblem in wanted.items())

    try:
        setup.start()
        real.emblem_becomes(args, setup.path("README.txt"), "tindervale-synced")
        pids = tv_client_demo.daemon_pids(setup.client.config_dir)
        if len(pids) != 1:
            raise Failed("the client's daemon not found alone: %s" % pids)
        daemon, client = pids[0], setup.client.proc.pid

        check.enable_accessibility()
        log = open(os.path.join(tmp, "nautilus.log"), "w")
        nautilus = subprocess.Popen([check.NAUTILUS, "--new-window", setup.worktree], stdout=log,
                                    stderr=log, start_new_session=True)
        wait_for("the file manager's window", lambda: check.grid_cells(pyatspi), 120, 0.5)
        wait_for("the emblems", lambda: check.emblems_settled(pyatspi, SHOWN), 60, 1)
        time.sleep(1)
        seen = screen("1-before", SHOWN)
        for name, emblem in SHOWN.items():
            if seen.get(name) != [emblem]:
                raise Failed("before the stop %s shows %s, not %s" % (name, seen.get(name), emblem))
        # The client's threads settle once the folder is shown; the highest
        # of a few looks is where it stands.
        time.sleep(3)
        samples = []
        for _ in range(5):
            samples.append(threads(client))
            time.sleep(0.2)
        before = max(samples)
        say("the client has %d threads" % before)

        os.kill(daemon, signal.SIGSTOP)
        stopped = time.monotonic()
        say("the daemon (%d) stopped" % daemon)
        counts, made = [], []
        while time.monotonic() - stopped < STOPPED_S:
            for name, at in NEW_FILES.items():
                if name not in made and time.monotonic() - stopped >= at:
                    with open(setup.path(name), "w") as f:
                        f.write("made while the daemon was stopped\n")
                    made.append(name)
                    say("%s made %.0f s into the stop" % (name, time.monotonic() - stopped))
            counts.append(threads(client))
            time.sleep(1)
        say("the client's threads while the daemon was stopped: %s" % counts)
        if not all(name in (check.grid_cells(pyatspi) or {}) for name in NEW_FILES):
            raise Failed("the file manager does not show the new files")
        screen("2-daemon-stopped", list(SHOWN) + list(NEW_FILES))
        if max(counts) > before + THREAD_MARGIN:
            raise Failed("the client's threads went from %d to %d while the daemon was stopped"
                         % (before, max(counts)))

        os.kill(daemon, signal.SIGCONT)
        daemon = None
        resumed = time.monotonic()
        say("the daemon goes on")
        wanted = dict(SHOWN, **{name: "tindervale-synced" for name in NEW_FILES})
        try:
            wait_for("the emblems after SIGCONT", lambda: settled(wanted), 90, 1)
        except Failed:
            screen("3-daemon-resumed", wanted)
            raise Failed("the emblems did not come back within 90 s of SIGCONT")
        say("emblems back %.1f s after SIGCONT" % (time.monotonic() - resumed))
        seen = screen("3-daemon-resumed", wanted)
        for name, emblem in wanted.items():
            if seen.get(name) != [emblem]:
                raise Failed("after SIGCONT %s shows %s, not %s" % (name, seen.get(name), emblem))
        after = threads(client)
        say("the client has %d threads after SIGCONT" % after)
        if after > before + THREAD_MARGIN:
            raise Failed("the client kept %d threads after SIGCONT (%d before)" % (after, before))
        ok = True
    except (Failed, OSError, RuntimeError) as e:
        say("FAILED: %s" % e)
    finally:
        if daemon:
            os.kill(daemon, signal.SIGCONT)
        check.tear_down(nautilus, setup, xvfb, tmp, ok)
    say("passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
