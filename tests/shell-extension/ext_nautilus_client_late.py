"""The file manager with the extension's module, started before the client,
for ext_real_client_test.py --nautilus-module ... --client-late: in the
private run of ext_nautilus_check (mount namespace, session bus, Xvfb).

A synced library's folder is shown while the client is not running (no
emblems), the client starts (the emblems come, without anything in the
folder changing), the extension is switched off in the client's settings
(the emblems go) and on again (they come back). Then the user quits the
client with the emblems shown, QUITS times: the emblems go every time, and
come back when it is started again. The client's settings are worked
through the accessibility bus, as a person would. Each step saves a
screenshot, SHOT-1-client-away.png ... SHOT-4-switched-on.png, then
SHOT-5-quit-N.png and SHOT-6-started-N.png for quit N, for SHOT the
--screenshot path without ".png"."""

import os
import subprocess
import sys
import time

import ext_nautilus_check as check

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))

CLIENT_APP = "Tindervale Client"
SWITCH = "Enable Explorer Extension"
# What the library's top folder shows once the client answers.
WANTED = {"README.txt": "tindervale-synced"}
# The user quits the client with the emblems shown, this many times.
QUITS = 5


def main(args, Setup, Failed, say, wait_for, emblem_becomes):
    reason = check.missing()
    if reason:
        print("SKIP: %s" % reason, flush=True)
        return check.SKIP
    status = check.run_privately()
    if status is not None:
        return status
    return run(args, Setup, Failed, say, wait_for, emblem_becomes)


def run(args, Setup, Failed, say, wait_for, emblem_becomes):
    import pyatspi

    desktop = check.private_desktop(args)
    if desktop is None:
        return check.SKIP
    tmp, home, xvfb, display = desktop
    setup = Setup(args, tmp, display)
    shot = args.screenshot[:-len(".png")] if args.screenshot.endswith(".png") else args.screenshot
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    nautilus = None
    ok = False

    def screen(step):
        """A screenshot of this step and the emblems read back from it:
        {file name: [emblem per emblem image]}."""
        path = "%s-%s.png" % (shot, step)
        subprocess.run([args.grab, path, "20"], check=True)
        _, _, rows = check.read_png(path)
        seen = {name: [check.emblem_in(rows, box) for box in boxes]
                for name, boxes in check.emblem_boxes(pyatspi).items() if name in WANTED}
        say("screenshot %s: %s" % (path, seen))
        return seen

    def shows(wanted):
        """True when every file of WANTED shows `wanted` ("" for none) in
        the accessibility tree."""
        boxes = check.emblem_boxes(pyatspi)
        return all(name in boxes and bool(boxes[name]) == bool(wanted) for name in WANTED)

    def none_shown():
        """True when no file of the folder shows an emblem in the
        accessibility tree (the folders in it included)."""
        boxes = check.emblem_boxes(pyatspi)
        return bool(boxes) and not any(boxes.values())

    try:
        setup.start()
        emblem_becomes(args, setup.path("README.txt"), "tindervale-synced")
        # The client (and its daemon) goes; the folder is opened without it.
        setup.client.stop()
        say("the client stopped")
        check.enable_accessibility()
        log = open(os.path.join(tmp, "nautilus.log"), "w")
        nautilus = subprocess.Popen([check.NAUTILUS, "--new-window", setup.worktree], stdout=log,
                                    stderr=log, start_new_session=True)
        wait_for("the file manager's window", lambda: check.grid_cells(pyatspi), 120, 0.5)
        # Long enough for the module to have asked and failed, and for the
        # extension's hold-off to pass more than once.
        time.sleep(5)
        seen = screen("1-client-away")
        if any(any(found) for found in seen.values()) or not shows(""):
            raise Failed("emblems shown while the client was away: %s" % seen)

        # The client starts; nothing in the folder changes.
        setup.client.env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        setup.client.start(os.path.join(tmp, "client-late.out"))
        started = time.monotonic()
        try:
            wait_for("the emblems after the client's start", lambda: shows("emblem"), 60, 0.5)
        except Failed:
            screen("2-client-started")
            raise Failed("no emblems within 60 s of the client's start")
        say("emblems shown %.1f s after the client started" % (time.monotonic() - started))
        time.sleep(1)
        seen = screen("2-client-started")
        for name, emblem in WANTED.items():
            if seen.get(name) != [emblem]:
                raise Failed("after the client started %s shows %s, not %s"
                             % (name, seen.get(name), emblem))

        # Off in the client's settings: the emblems go.
        from desktop_driver import Desktop
        client = Desktop(CLIENT_APP)
        registry = os.path.join(home, ".config", "tindervale", "registry.ini")
        switch_extension(client, wait_for, False, registry)
        switched = time.monotonic()
        try:
            wait_for("the emblems to go", lambda: shows(""), 5, 0.2)
        except Failed:
            screen("3-switched-off")
            raise Failed("emblems shown stayed 5 s after the extension was switched off")
        say("emblems gone %.1f s after the switch" % (time.monotonic() - switched))
        seen = screen("3-switched-off")
        if any(any(found) for found in seen.values()):
            raise Failed("emblems on the screen after the switch: %s" % seen)

        # On again: they come back.
        switch_extension(client, wait_for, True, registry)
        switched = time.monotonic()
        try:
            wait_for("the emblems to come back", lambda: shows("emblem"), 5, 0.2)
        except Failed:
            screen("4-switched-on")
            raise Failed("no emblems 5 s after the extension was switched on")
        say("emblems back %.1f s after the switch" % (time.monotonic() - switched))
        time.sleep(1)
        seen = screen("4-switched-on")
        for name, emblem in WANTED.items():
            if seen.get(name) != [emblem]:
                raise Failed("switched on, %s shows %s, not %s" % (name, seen.get(name), emblem))

        # Quit with the emblems shown (its daemon ends with it): they go,
        # every time; started again, the client gets them back.
        for attempt in range(1, QUITS + 1):
            setup.client.stop()
            stopped = time.monotonic()
            try:
                wait_for("the emblems to go", none_shown, 15, 0.2)
            except Failed:
                screen("5-quit-%d" % attempt)
                raise Failed("quit %d of %d: emblems still shown 15 s after the client quit"
                             % (attempt, QUITS))
            say("quit %d: emblems gone %.1f s after the client quit"
                % (attempt, time.monotonic() - stopped))
            seen = screen("5-quit-%d" % attempt)
            if any(any(found) for found in seen.values()):
                raise Failed("quit %d: emblems on the screen after the quit: %s" % (attempt, seen))
            setup.client.start(os.path.join(tmp, "client-again-%d.out" % attempt))
            started = time.monotonic()
            try:
                wait_for("the emblems after the client's start", lambda: shows("emblem"), 60, 0.5)
            except Failed:
                screen("6-started-%d" % attempt)
                raise Failed("quit %d: no emblems within 60 s of the client's new start" % attempt)
            say("quit %d: emblems back %.1f s after the client started"
                % (attempt, time.monotonic() - started))
            time.sleep(1)
            seen = screen("6-started-%d" % attempt)
            for name, emblem in WANTED.items():
                if seen.get(name) != [emblem]:
                    raise Failed("quit %d: started again, %s shows %s, not %s"
                                 % (attempt, name, seen.get(name), emblem))
        ok = True
    finally:
        check.tear_down(nautilus, setup, xvfb, tmp, ok)
    return 0 if ok else 1


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def act(acc):
    """The control's first action (a button's press, a check box's
    toggle), as an assistive tool performs it."""
    acc.queryAction().doAction(0)


def switch_extension(client, wait_for, on, registry):
    """The client's settings dialog opened from the main window, the
    extension's check box set to `on`, and OK; back once the client wrote
    the switch to `registry`."""
    import pyatspi
    button = client.wait(role="push button", name="Settings", limit=60)
    # The dialog stays after its first use, hidden: the one shown by this press.
    before = client.snapshot()
    act(button)
    dialog = client.wait_window("Settings", limit=30, since=before)
    box = client.wait(root=dialog, role="check box", name=SWITCH, limit=30)
    if box.getState().contains(pyatspi.STATE_CHECKED) != on:
        act(box)
        wait_for("the check box to follow",
                 lambda: box.getState().contains(pyatspi.STATE_CHECKED) == on, 10, 0.2)
    act(client.wait(root=dialog, role="push button", name="OK", limit=30))
    # The dialog is hidden, not destroyed: what OK did is read where it
    # writes.
    wait_for("the switch written", lambda: ("ShellExtDisabled" in read(registry)) != on, 10, 0.1)
