"""The file manager with the extension's module, for ext_real_client_test.py
--nautilus-module: run under a private mount namespace and a session bus of
its own, on an Xvfb screen, against the real client of the caller's Setup.
The bench's row of the module's steady cost (tests/bench/bench_ext_idle.py)
installs and runs the file manager with the functions here too."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

NAUTILUS = "/usr/bin/nautilus"
SKIP = 77
# Disc colours of the emblem pictures (shell-extension/emblems/).
COLOURS = {
    "tindervale-synced": (0x2e, 0x9e, 0x44),
    "tindervale-syncing": (0x2f, 0x74, 0xd0),
    "tindervale-locked": (0xe0, 0x7b, 0x00),
    "tindervale-locked-by-me": (0x7a, 0x3f, 0xc2),
}
OTHER = "other@example.com"


def missing():
    """Why the check cannot run here, or None."""
    for program in (NAUTILUS, "/usr/bin/dbus-run-session", "/usr/bin/unshare"):
        if not os.access(program, os.X_OK):
            return "%s is not installed" % program
    if not shutil.which("Xvfb"):
        return "Xvfb is not installed"
    if subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"], capture_output=True).returncode:
        return "python3-pyatspi is not installed"
    if subprocess.run(["pkg-config", "--variable=extensiondir", "libnautilus-extension-4"],
                      capture_output=True).returncode:
        return "the file manager's extension folder is unknown (libnautilus-extension-dev)"
    return None


def extension_dir():
    return subprocess.run(["pkg-config", "--variable=extensiondir", "libnautilus-extension-4"],
                          capture_output=True, text=True).stdout.strip()


def install_module(tmp, home, module, library):
    """The module and the extension library as a user installs them, in a
    folder to mount over the file manager's extension folder: the module
    with the library in "tindervale/" beside it; the emblems go to the
    user's icon folder in `home`. Returns the folder."""
    ext = os.path.join(tmp, "extensions")
    os.makedirs(os.path.join(ext, "tindervale"))
    shutil.copy(module, ext)
    shutil.copy(library, os.path.join(ext, "tindervale", "tindervale_ext64.so"))
    emblems = os.path.join(home, ".local", "share", "icons", "hicolor", "scalable", "emblems")
    os.makedirs(emblems)
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell-extension",
                          "emblems")
    for name in os.listdir(source):
        shutil.copy(os.path.join(source, name), emblems)
    return ext


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError("unexpected PNG format")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = prev[x], prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        prev = line
    return width, height, rows


def emblem_in(rows, box):
    """The emblem whose disc colour fills most of `box` (x, y, w, h)."""
    x0, y0, w, h = box
    counts = dict.fromkeys(COLOURS, 0)
    for y in range(max(y0, 0), min(y0 + h, len(rows))):
        for x in range(max(x0, 0), min(x0 + w, len(rows[y]))):
            r, g, b = rows[y][x]
            for name, (cr, cg, cb) in COLOURS.items():
                if abs(r - cr) + abs(g - cg) + abs(b - cb) < 40:
                    counts[name] += 1
    best = max(counts, key=counts.get)
    return best if counts[best] >= 4 else ""


def main(args, Setup, Failed, say, wait_for, emblem_becomes):
    reason = missing()
    if reason:
        print("SKIP: %s" % reason, flush=True)
        return SKIP
    status = run_privately()
    if status is not None:
        return status
    return run(args, Setup, Failed, say, wait_for, emblem_becomes)


def run_privately():
    """Runs this script again in a mount namespace of its own (the module
    goes over the file manager's extension folder there only) with a
    session bus of its own, and returns its exit status; None when this is
    that run."""
    if os.environ.get("TV_EXT_E2E_NS") == "1":
        return None
    env = dict(os.environ, TV_EXT_E2E_NS="1")
    return subprocess.run(["/usr/bin/unshare", "-m", "/usr/bin/dbus-run-session", "--",
                           "/usr/bin/python3"] + sys.argv, env=env).returncode


def private_desktop(args):
    """In the private run: a home folder, the module installed over the
    file manager's extension folder and an Xvfb screen, all in a new
    temporary folder; (tmp, home, xvfb, display), or None (after saying
    why) when the extension folder cannot be mounted over."""
    tmp = tempfile.mkdtemp(prefix="tv-ext-fm-", dir="/tmp")
    home = os.path.join(tmp, "home")
    os.environ.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
                      XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                      XDG_CACHE_HOME=os.path.join(home, ".cache"), GTK_A11Y="atspi")
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.makedirs(home, mode=0o700)
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)

    ext = install_module(tmp, home, args.nautilus_module, args.library)
    for command in (["mount", "--make-rprivate", "/"], ["mount", "--bind", ext, extension_dir()]):
        if subprocess.run(command, capture_output=True).returncode:
            print("SKIP: no private mount over the extension folder (%s)" % " ".join(command), flush=True)
            shutil.rmtree(tmp, ignore_errors=True)
            return None

    import tv_client_demo
    xvfb, display = tv_client_demo.start_xvfb(os.path.join(tmp, "xvfb.log"))
    os.environ["DISPLAY"] = display
    # Services the bus starts (the accessibility registry, which sends the
    # test's clicks) must see the screen too.
    subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + display], capture_output=True)
    return tmp, home, xvfb, display


def enable_accessibility():
    """The session's accessibility bus on, so that the programs started
    after this publish their controls."""
    subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility",
                    "true"], capture_output=True)
    subprocess.run(["busctl", "--user", "set-property", "org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Status", "IsEnabled", "b", "true"], capture_output=True)


def run(args, Setup, Failed, say, wait_for, emblem_becomes):
    import pyatspi

    desktop = private_desktop(args)
    if desktop is None:
        return SKIP
    tmp, home, xvfb, display = desktop
    setup = Setup(args, tmp, display)
    nautilus = None
    ok = False
    try:
        setup.start()
        # In the library's top folder: a file synced, a file locked, a file
        # on its way up; and a folder outside.
        with open(setup.path("local.txt"), "w") as f:
            f.write("made here\n")
        emblem_becomes(args, setup.path("local.txt"), "tindervale-synced")
        setup.server.call("POST", "faults", {"path": "/block/", "method": "PUT", "delay": 120,
                                             "count": -1})
        with open(setup.path("uploading.bin"), "wb") as f:
            f.write(os.urandom(2 * 1024 * 1024))
        outside = os.path.join(home, "Outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "plain.txt"), "w") as f:
            f.write("not synced\n")
        # README.txt locked by the user, through the extension's menu.
        import ext_real_client_test
        if ext_real_client_test.probe(args, "invoke", setup.path("README.txt"), "lock this file")[0]:
            raise Failed("no \"lock this file\" in the menu of README.txt")
        for path, wanted in ((setup.path("README.txt"), "tindervale-locked-by-me"),
                             (setup.path("uploading.bin"), "tindervale-syncing")):
            emblem_becomes(args, path, wanted)

        enable_accessibility()
        log = open(os.path.join(tmp, "nautilus.log"), "w")
        # The files of the library's top folder and of one outside, side by
        # side in two windows.
        nautilus = subprocess.Popen([NAUTILUS, "--new-window", setup.worktree], stdout=log,
                                    stderr=log, start_new_session=True)
        # Its first start reads every module and icon theme: on two cores
        # beside a compile, once, no window within a minute.
        wait_for("the file manager's window", lambda: grid_cells(pyatspi), 120, 0.5)
        wanted = {"local.txt": "tindervale-synced", "README.txt": "tindervale-locked-by-me",
                  "uploading.bin": "tindervale-syncing"}
        shown = wait_for("emblems on the cells", lambda: emblems_settled(pyatspi, wanted), 60, 1)
        say("emblem images per cell: %s" % shown)
        time.sleep(1)
        os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
        subprocess.run([args.grab, args.screenshot, "20"], check=True)
        say("screenshot " + args.screenshot)
        _, _, rows = read_png(args.screenshot)
        seen = {name: [emblem_in(rows, box) for box in boxes]
                for name, boxes in emblem_boxes(pyatspi).items()}
        say("emblems read back (accessibility tree, then the picture): %s" % seen)
        for name, emblem in wanted.items():
            if seen.get(name) != [emblem]:
                raise Failed("%s shows %s, not %s" % (name, seen.get(name), emblem))

        # The menu entry, activated, reaches the client: it locks the file.
        choose_menu_item(pyatspi, grid_cells(pyatspi)["local.txt"], "Tindervale", "lock this file",
                         wait_for)
        wait_for("the server's lock of local.txt", lambda: "local.txt" in str(setup.locks()), 30)
        locked_at = time.monotonic()
        say("the client locked local.txt on the server: %s" % setup.locks())
        # The emblem follows while the folder stays open, within the few
        # seconds the README promises (the screenshot above is the "before").
        after = args.screenshot.replace(".png", "-after-lock.png")

        def lock_shown():
            subprocess.run([args.grab, after, "20"], check=True)
            _, _, rows = read_png(after)
            boxes = emblem_boxes(pyatspi).get("local.txt") or []
            return [emblem_in(rows, box) for box in boxes] == ["tindervale-locked-by-me"]
        try:
            wait_for("local.txt's emblem to become the lock", lock_shown, 5, 0.2)
        except Failed:
            raise Failed("local.txt did not show its lock within 5 s (last screenshot %s)" % after)
        say("local.txt shows the lock %.1f s after the server's lock; screenshot %s"
            % (time.monotonic() - locked_at, after))

        # A folder outside every library, in a second window: no emblem.
        subprocess.Popen([NAUTILUS, "--new-window", outside], stdout=log, stderr=log,
                         start_new_session=True)
        outside_cells = wait_for("the cell of plain.txt", lambda: emblems_settled(
            pyatspi, {"plain.txt": ""}), 60, 1)
        time.sleep(3)
        if emblem_boxes(pyatspi).get("plain.txt") != []:
            raise Failed("a file outside every library shows an emblem")
        say("plain.txt, outside every library, shows none: %s" % outside_cells)
        ok = True
    finally:
        if not ok:
            # Which programs the accessibility registry knew, for a window
            # that never showed (read while the screen still runs).
            try:
                say("accessible programs: %s" % [a.name for a in pyatspi.Registry.getDesktop(0)
                                                 if a is not None])
            except Exception as e:
                say("accessible programs: not read (%s)" % e)
        tear_down(nautilus, setup, xvfb, tmp, ok)
    return 0 if ok else 1


def tear_down(nautilus, setup, xvfb, tmp, ok):
    """Stops the file manager, the client's set-up and the screen; prints
    the logs of a failed run; removes the run's folder."""
    import tv_client_demo

    if nautilus:
        nautilus.terminate()
    setup.stop()
    tv_client_demo.stop_process(xvfb)
    if not ok:
        setup.logs()
        try:
            with open(os.path.join(tmp, "nautilus.log"), errors="replace") as f:
                sys.stdout.write("---- nautilus.log (last lines)\n%s"
                                 % "".join(f.readlines()[-30:]))
        except OSError:
            pass
    shutil.rmtree(tmp, ignore_errors=True)


def app(pyatspi):
    desktop = pyatspi.Registry.getDesktop(0)
    for a in desktop:
        if a is not None and "Nautilus" in (a.name or ""):
            return a
    return None


def walk(acc, visit, depth=0):
    if acc is None or depth > 60:
        return
    visit(acc)
    for i in range(acc.childCount):
        try:
            walk(acc.getChildAtIndex(i), visit, depth + 1)
        except Exception:
            pass


def grid_cells(pyatspi):
    """{file name: its cell} of the file manager's view."""
    a = app(pyatspi)
    if a is None:
        return None
    cells = {}

    def visit(acc):
        if acc.getRoleName() == "table cell" and acc.name and acc.name != "NautilusGridCell":
            cells[acc.name] = acc
    walk(a, visit)
    return cells or None


def emblem_boxes(pyatspi):
    """{file name: screen boxes of its emblem images}: the images of a cell
    after its thumbnail (a GtkPicture) are its emblems."""
    result = {}
    for name, cell in (grid_cells(pyatspi) or {}).items():
        images = []

        def visit(acc):
            if acc.getRoleName() == "image":
                images.append(acc)
        walk(cell, visit)
        boxes = []
        for image in images:
            if image.name == "GtkPicture":
                continue
            e = image.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            boxes.append((e.x, e.y, e.width, e.height))
        result[name] = boxes
    return result


def choose_menu_item(pyatspi, cell, title, label, wait_for):
    """Opens the cell's context menu with a right click and chooses
    `title` > `label` through the accessibility tree. A menu whose answer
    came too late has no entry: it is closed and opened again."""
    def find(name):
        found = []

        def visit(acc):
            if acc.name == name and "menu" in acc.getRoleName():
                found.append(acc)
        walk(app(pyatspi), visit)
        return found[0] if found else None

    e = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = e.x + e.width // 2, e.y + e.height // 3
    for attempt in range(4):
        pyatspi.Registry.generateMouseEvent(x, y, "b1c")
        time.sleep(0.5)
        pyatspi.Registry.generateMouseEvent(x, y, "b3c")
        try:
            top = wait_for("the menu entry %r" % title, lambda: find(title), 8, 0.3)
            break
        except Exception:
            if attempt == 3:
                menus = []

                def visit(acc):
                    if "menu" in acc.getRoleName() or "popup" in acc.getRoleName():
                        menus.append("%s %r" % (acc.getRoleName(), acc.name))
                walk(app(pyatspi), visit)
                raise RuntimeError("no menu entry %r; menus seen: %s" % (title, menus))
            pyatspi.Registry.generateKeyboardEvent(0xff1b, None, pyatspi.KEY_SYM)
            time.sleep(1)
    top.queryAction().doAction(0)
    item = wait_for("the menu item %r" % label, lambda: find(label), 10, 0.3)
    item.queryAction().doAction(0)


def emblems_settled(pyatspi, wanted):
    boxes = emblem_boxes(pyatspi)
    for name, emblem in wanted.items():
        if name not in boxes or bool(boxes[name]) != bool(emblem):
            return None
    return {name: len(b) for name, b in boxes.items()}
