"""A user's hands and eyes on the desktop, through the accessibility bus.

Controls are found as a screen reader finds them, by role and accessible
name in the tree the application publishes on the session's accessibility
bus; they are acted on with the keyboard (key events through the bus's
registry, which sends them to the X server like a keyboard would) and,
where a user would reach for it, the pointer. Nothing here knows the
client's classes.

    d = Desktop("Tindervale Client")
    field = d.wait(role="text", name="Email / Username:", limit=60)
    d.focus(field)
    d.type("me@example.com")
    d.key("Return")

Every wait polls the tree until the condition holds or its limit passes,
so that a loaded machine only makes a run slower, never wrong.
"""

import contextlib
import time

import pyatspi
from gi.repository import GLib

from x_windows import popups_showing

KEYSYMS = {"Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "Down": 0xFF54, "Menu": 0xFF67,
           "space": 0x20}
# Key codes of the X server's default keyboard map, for keys held together.
KEYCODES = {"Control_L": 37, "a": 38, "c": 54}
# The toolkit takes a second press within 400 ms and a few pixels of the
# first as a double click, whatever the buttons: two clicks at one spot are
# kept further apart than that, with room for an X server that takes the
# first one late on a busy machine.
DOUBLE_CLICK_GAP = 0.8
DOUBLE_CLICK_DISTANCE = 10


class Failed(Exception):
    pass


def wait_for(what, check, limit=60, interval=0.2):
    """check()'s first true value; Failed after `limit` seconds."""
    end = time.monotonic() + limit
    while True:
        try:
            value = check()
        except Exception:  # a control that went away while being read
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out after %d s waiting for %s" % (limit, what))
        time.sleep(interval)


def describe(acc):
    try:
        return "%s %r" % (acc.getRoleName(), acc.name)
    except Exception:
        return "(gone)"


class Desktop:
    def __init__(self, app_name):
        self.app_name = app_name
        self._last_click = None  # (spot, when)
        # The windows the steps took (wait_window), by their object path.
        self._taken = set()

    # ------------------------------------------------------------ finding

    def app(self):
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == self.app_name:
                return a
        return None

    def windows(self):
        app = self.app()
        if app is None:
            return []
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def window(self, name, role=None):
        """The first window of that name, shown or hidden: the order is the
        toolkit's, not the order of opening. A step that opens a window takes
        it with wait_window instead."""
        for w in self.windows():
            if w is not None and w.name == name and (role is None or w.getRoleName() == role):
                return w
        return None

    def showing_windows(self):
        """The application's windows on the screen (its hidden ones stay in
        the tree; pop-up menus are not in it, tool tips are left out)."""
        found = []
        for w in self.windows():
            try:
                if w is not None and w.getRoleName() != "tool tip" and self.is_showing(w):
                    found.append(w)
            except Exception:  # a window going away
                pass
        return found

    def snapshot(self):
        """What shows now, taken before an action that opens a window, for
        wait_window's `since`."""
        return {w.path for w in self.showing_windows()}

    def opened_windows(self, name, since=None):
        """The windows named `name` that show now and did not at `since` (a
        snapshot taken before the action: a hidden window shown again
        counts); without one, those that no step took yet (the windows the
        client opens by itself)."""
        before = self._taken if since is None else since
        return [w for w in self.showing_windows() if w.name == name and w.path not in before]

    def find_all(self, root=None, role=None, name=None, contains=None, showing=True):
        """Descendants of root (default: every window) that match; `name` is
        the whole accessible name, `contains` a part of it."""
        found = []
        roots = [root] if root is not None else self.windows()

        def visit(acc, depth):
            if acc is None or depth > 50:
                return
            try:
                states = acc.getState()
                if showing and depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
                    return
                ok = ((role is None or acc.getRoleName() == role)
                      and (name is None or acc.name == name)
                      and (contains is None or contains in (acc.name or "")))
                if ok and depth > 0 or ok and root is None:
                    found.append(acc)
                for i in range(acc.childCount):
                    visit(acc.getChildAtIndex(i), depth + 1)
            except Exception:
                return
        for r in roots:
            visit(r, 0)
        return found

    def find(self, **kw):
        hits = self.find_all(**kw)
        return hits[0] if hits else None

    def wait(self, limit=60, **kw):
        what = ", ".join("%s=%r" % kv for kv in kw.items() if kv[0] != "root")
        return wait_for(what, lambda: self.find(**kw), limit)

    def wait_window(self, name, limit=60, since=None):
        """The window an action opened (opened_windows), taken: the window
        check no longer counts it as one that no step opened. Without a
        snapshot, a window the client opens by itself."""
        new = wait_for("the window %r" % name, lambda: self.opened_windows(name, since), limit)
        if len(new) > 1:
            # Which one the action opened would be a guess.
            raise Failed("%d new windows named %r: %s" % (
                len(new), name, "; ".join(self.window_summary(w) for w in new)))
        self._taken.add(new[0].path)
        return new[0]

    def check_windows(self):
        """Failed, naming it, when a window shows that no step took: a stray
        double click, or a client that opens a window by itself, is caught
        here instead of being hidden by the order of the windows."""
        stray = self.stray_windows()
        if stray:
            raise Failed(stray)

    def stray_windows(self):
        """What check_windows fails with, or None: also said after any other
        failure, which such a window may have caused (it takes the focus)."""
        stray = [w for w in self.showing_windows() if w.path not in self._taken]
        if not stray:
            return None
        return "a window that no step opened shows: %s" % "; ".join(
            self.window_summary(w) for w in stray)

    def window_summary(self, window):
        """The window's role and name, and the names of its first few labels
        (a browser shows its library's name there)."""
        try:
            labels = [a.name for a in self.find_all(root=window, role="label") if a.name][:4]
        except Exception:
            labels = []
        return describe(window) + (" showing %s" % labels if labels else "")

    def wait_gone(self, name, limit=60):
        wait_for("the window %r to close" % name, lambda: self.window(name) is None, limit)

    def window_of(self, acc):
        """The top-level window that holds acc."""
        while True:
            parent = acc.parent
            if parent is None or parent.getRoleName() == "application":
                return acc
            acc = parent

    def active_window(self):
        """The name of the application's active window, or None."""
        for w in self.windows():
            try:
                if self.is_active(w):
                    return w.name
            except Exception:  # a window going away
                pass
        return None

    def dump(self, root=None):
        """The tree as indented lines, for a failure's report."""
        out = []
        roots = [root] if root is not None else self.windows()
        for r in roots:
            self._dump(r, 0, out)
        return "\n".join(out)

    def _dump(self, acc, depth, out):
        if acc is None or depth > 30:
            return
        out.append("  " * depth + describe(acc))
        try:
            for i in range(min(acc.childCount, 60)):
                self._dump(acc.getChildAtIndex(i), depth + 1, out)
        except Exception:
            pass

    # ------------------------------------------------------------ acting

    def focus(self, acc):
        """Gives the control the keyboard focus and waits until it has it."""
        acc.queryComponent().grabFocus()
        wait_for("focus on " + describe(acc),
                 lambda: acc.getState().contains(pyatspi.STATE_FOCUSED), 20)

    def click(self, acc):
        """The pointer on the control's middle, then a click."""
        self._click(acc, (0.5, 0.5), "b1c")

    def right_click(self, acc, at=(0.5, 0.5)):
        """The pointer on the control (by default its middle; `at` is where
        across and down, as fractions of its width and height), then a
        right click."""
        self._click(acc, at, "b3c")

    def _click(self, acc, at, button):
        """Every click goes here: one at the spot of the one before is kept
        further from it than a double click, which a view takes as one
        action of its own (a library's row opens its file browser). No step
        means a double click."""
        x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        spot = (x + int(w * at[0]), y + int(h * at[1]))
        if self._last_click:
            (last_x, last_y), when = self._last_click
            if max(abs(spot[0] - last_x), abs(spot[1] - last_y)) <= DOUBLE_CLICK_DISTANCE:
                time.sleep(max(0.0, when + DOUBLE_CLICK_GAP - time.monotonic()))
        pyatspi.Registry.generateMouseEvent(spot[0], spot[1], button)
        self._last_click = (spot, time.monotonic())

    def click_until(self, acc, what, check, limit=30):
        """Clicks the control again every few seconds until check() holds
        (a click that came before the window was placed goes nowhere)."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            self.click(acc)
            try:
                return wait_for(what, check, 5)
            except Failed:
                pass
        raise Failed("clicks on %s never gave %s" % (describe(acc), what))

    def select(self, acc):
        """A row or cell chosen with the pointer, ready for the keys that
        follow: the row selected and its window the active one. This X
        server has no window manager, so once a dialog closes no window is
        active; the click makes its window active only after the click
        itself was taken, and a key sent sooner reaches a window without
        the keyboard's focus (the menu key then opens nothing). The row may
        also have been selected before the click: its selection alone does
        not tell that the click was taken."""
        window = self.window_of(acc)
        self.click_until(acc, "%s selected in the active window" % describe(acc),
                         lambda: self.is_selected(acc) and self.is_active(window))

    def type(self, text):
        """Types printable ASCII text, one key symbol at a time (the bus's
        string synthesis remaps keys behind the X server's back and now and
        then loses a key)."""
        for c in text:
            if not " " <= c <= "~":
                raise ValueError("cannot type %r" % c)
            pyatspi.Registry.generateKeyboardEvent(ord(c), None, pyatspi.KEY_SYM)

    def key(self, name, modifier=None):
        """One key, held with a modifier ("Control_L", "Shift_L") when given.
        A modifier is held by its key code (a key symbol is always pressed
        and released at once)."""
        if modifier:
            pyatspi.Registry.generateKeyboardEvent(KEYCODES[modifier], None, pyatspi.KEY_PRESS)
            pyatspi.Registry.generateKeyboardEvent(KEYCODES[name], None, pyatspi.KEY_PRESSRELEASE)
            pyatspi.Registry.generateKeyboardEvent(KEYCODES[modifier], None, pyatspi.KEY_RELEASE)
        else:
            sym = KEYSYMS[name] if len(name) > 1 else ord(name)
            pyatspi.Registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)

    def open_menu(self, opener, limit=30):
        """opener() (a key, a button) and then a wait until a new pop-up
        shows: a key typed before the menu is up goes to the window behind."""
        before = popups_showing()
        opener()
        try:
            wait_for("a menu on the screen", lambda: popups_showing() - before, limit)
        except Failed as failed:
            # A key reaches only the active window's focus.
            raise Failed("%s (the active window: %r)" % (failed, self.active_window())) from None

    @contextlib.contextmanager
    def shown_menu(self, opener, limit=30):
        """The pop-up menu that opener() opens, as the bus announces it shown
        (the accessible of the menu, for the `with` block):

            with d.shown_menu(lambda: d.key("Menu")) as menu:
                ...
        """
        shown = []

        def on_showing(event):
            try:
                if event.detail1 and event.source.getRoleName() == "popup menu":
                    shown.append(event.source)
            except Exception:  # a source that went away
                pass

        def announced():
            # The bus's events reach this process through its main loop.
            context = GLib.MainContext.default()
            while context.iteration(False):
                pass
            return shown[-1] if shown else None

        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        try:
            before = popups_showing()
            self.open_menu(opener, limit)
            try:
                menu = wait_for("the menu on the accessibility bus", announced, min(limit, 5))
            except Failed:
                # The application learns of a new listener on its own time: on
                # a busy machine it may show the menu before it knows that
                # anyone listens, and announce nothing. Closed and opened
                # again, now that it knows. Each opening is a new menu: what
                # came of the first is read off the bus and dropped, so that
                # a late word of it is not taken for the second.
                print("desktop-e2e: no menu announced within 5 s: opened again", flush=True)
                self.key("Escape")
                wait_for("the menu to close", lambda: not (popups_showing() - before), limit)
                announced()
                shown.clear()
                self.open_menu(opener, limit)
                menu = wait_for("the menu on the accessibility bus", announced, limit)
        finally:
            pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")
        yield menu

    def read_menu(self, opener, limit=30):
        """What a screen reader hears of the pop-up menu that opener() opens:
        the menu the bus announces as shown, then each of its items, in
        order, as (name, enabled); separators and hidden items are left out.
        Failed when an item cannot be read or has no name. The menu is closed again (Escape)
        before this returns."""
        before = popups_showing()
        try:
            with self.shown_menu(opener, limit) as menu:
                items = []
                for i in range(menu.childCount):
                    item = menu.getChildAtIndex(i)
                    try:
                        role = item.getRoleName()
                        name = item.name
                        states = item.getState()
                    except Exception:
                        role = name = None
                    if role is None or role != "separator" and not name:
                        raise Failed("item %d of the menu %r cannot be read (%s)"
                                     % (i, menu.name, describe(item) if item else "null"))
                    if role != "separator" and states.contains(pyatspi.STATE_VISIBLE):
                        items.append((name, states.contains(pyatspi.STATE_ENABLED)))
                return items
        finally:
            self.key("Escape")
            wait_for("the menu to close", lambda: not (popups_showing() - before), limit)

    def choose(self, opener, name, limit=30):
        """Takes the item `name` of the pop-up menu that opener() opens as a
        keyboard user does: Down until the bus reads that item focused (the
        menu's highlight), then Return. Failed, the menu closed, when the
        menu has no such item or the highlight never reaches it."""
        before = popups_showing()
        taken = False
        try:
            with self.shown_menu(opener, limit) as menu:
                items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]

                def highlighted():
                    for item in items:
                        try:
                            if item.getState().contains(pyatspi.STATE_FOCUSED):
                                return item.name
                        except Exception:
                            pass
                    return None
                if name not in [name_of(item) for item in items]:
                    raise Failed("the menu has no item %r" % name)
                for _ in range(len(items)):
                    was = highlighted()
                    self.key("Down")
                    now = wait_for("the menu's highlight to move from %r" % was,
                                   lambda: [highlighted()] if highlighted() != was else None, 10)[0]
                    if now == name:
                        self.key("Return")
                        taken = True
                        break
                if not taken:
                    raise Failed("Down never reached the menu item %r" % name)
        finally:
            if not taken:
                self.key("Escape")
            wait_for("the menu to close", lambda: not (popups_showing() - before), limit)

    def read_menu_twice(self, opener, expected=()):
        """read_menu twice in a row: both times every item reads, the same
        items both times, among them each (name, enabled) of `expected`."""
        first = self.read_menu(opener)
        second = self.read_menu(opener)
        if first != second:
            raise Failed("the menu read %s, then %s" % (first, second))
        missing = [e for e in expected if e not in first]
        if missing:
            raise Failed("the menu %s lacks %s" % (first, missing))
        print("desktop-e2e: a menu read twice: %s" % ", ".join(
            name + ("" if enabled else " (disabled)") for name, enabled in first), flush=True)
        return first

    def menu_key(self):
        """The keyboard's menu key, the menu up when it returns."""
        self.open_menu(lambda: self.key("Menu"))

    def press(self, button):
        """A button pressed from the keyboard: focused, then the space bar."""
        self.focus(button)
        self.key("space")

    def is_active(self, window):
        return window.getState().contains(pyatspi.STATE_ACTIVE)

    def is_showing(self, acc):
        return acc.getState().contains(pyatspi.STATE_SHOWING)

    def is_selected(self, acc):
        return acc.getState().contains(pyatspi.STATE_SELECTED)

    def tab_to(self, acc, most=30):
        """Tab through the focus chain until the control has the focus."""
        for _ in range(most):
            if acc.getState().contains(pyatspi.STATE_FOCUSED):
                return
            before = self.focused_name()
            self.key("Tab")
            wait_for("the focus to move on from %r" % before,
                     lambda: self.focused_name() != before or
                     acc.getState().contains(pyatspi.STATE_FOCUSED), 10)
        raise Failed("Tab never reached " + describe(acc))

    def focused(self):
        hits = self.find_all(role=None, showing=True)
        for acc in hits:
            try:
                if acc.getState().contains(pyatspi.STATE_FOCUSED):
                    return acc
            except Exception:
                pass
        return None

    def focused_name(self):
        acc = self.focused()
        return describe(acc) if acc is not None else None

    def replace_text(self, field, text):
        """Focus, select all, type: what a user does to a filled field."""
        self.focus(field)
        self.key("a", modifier="Control_L")
        self.type(text)
        wait_for("%r in %s" % (text, describe(field)), lambda: text_of(field) == text, 20)


def name_of(acc):
    try:
        return acc.name
    except Exception:  # gone, or not readable
        return None


def text_of(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)
