#!/usr/bin/env python3
"""Draws the main window's pictures into images/.

  images/tabs/KIND-normal.png and images/tabs/highlighted/KIND-orange.png
                              the tab icons, grey and orange, 24 px (and
                              48 px as "@2x"): library (a box with a lid),
                              star, history (a clock), search (a lens);
  images/toolbar/NAME.png and NAME-orange.png
                              the account row's icons, grey and orange,
                              20 px (and 40 px): refresh-new (a circling
                              arrow; "refresh-orange" when hovered),
                              settings (a gear), sorts (three bars);
  images/account-checked.png  a tick on a teal disc (the current account,
                              the chosen sort order), 16 px (and 32 px);
  images/account-else.png     an empty ring (the other entries);
  images/account-settings.png a gear; images/logout.png a door with an
                              arrow; images/delete-account.png a cross on a
                              red disc; images/add-account.png a plus on a
                              teal disc (all 16 px, and 32 px);
  images/cancel.png           the search bar's clear button: a white cross
                              on a grey disc, 12 px (and 24 px);
  images/main-panel/download.png, upload.png
                              the footer's arrows, 10 px (and 20 px);
  images/main-panel/network-error.png
                              "not every server answers": a white "!" on a
                              red disc, 10 px (and 20 px).

Run it from anywhere after changing a design; the PNGs are checked in. It
borrows the shapes and the PNG writer of make-file-icons.py (standard
library only).
"""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(os.path.dirname(HERE), "images")

_spec = importlib.util.spec_from_file_location("file_icons", os.path.join(HERE, "make-file-icons.py"))
icons = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(icons)

WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x9B, 0x9B, 0xA3)
ORANGE = (0xFF, 0x9A, 0x2A)
TEAL = (0x1F, 0x8A, 0x84)
RED = (0xD6, 0x3C, 0x3C)
DARK = (0x6B, 0x6B, 0x73)
LIGHT_GREY = (0xC4, 0xC4, 0xCA)


def library():
    lid = icons.rrect(0.12, 0.2, 0.88, 0.36, 0.04)
    box = icons.rrect(0.18, 0.38, 0.82, 0.82, 0.05)
    handle = icons.rrect(0.4, 0.48, 0.6, 0.55, 0.03)
    return icons.subtract(icons.union(lid, box), handle)


def star():
    points = []
    for i in range(10):
        r = 0.4 if i % 2 == 0 else 0.17
        angle = math.radians(-90 + 36 * i)
        points.append((0.5 + r * math.cos(angle), 0.53 + r * math.sin(angle)))
    return icons.inset(icons.polygon(points), -0.02)


def history():
    ring = icons.strokes([icons.arc(0.5, 0.5, 0.32, 0, 360, 40)], 0.08)
    hands = icons.strokes([[(0.5, 0.3), (0.5, 0.5), (0.64, 0.6)]], 0.08)
    return icons.union(ring, hands)


def search():
    lens = icons.strokes([icons.arc(0.44, 0.44, 0.22, 0, 360, 40)], 0.08)
    handle = icons.strokes([[(0.6, 0.6), (0.8, 0.8)]], 0.11)
    return icons.union(lens, handle)


def refresh():
    bend = icons.strokes([icons.arc(0.5, 0.52, 0.3, -60, 230, 30)], 0.1)
    tip = icons.arc(0.5, 0.52, 0.3, -60, -60, 1)[0]
    head = icons.polygon([(tip[0] - 0.16, tip[1] - 0.14), (tip[0] + 0.14, tip[1] - 0.16),
                          (tip[0] + 0.04, tip[1] + 0.14)])
    return icons.union(bend, head)


def gear():
    points = []
    for i in range(32):
        r = 0.44 if (i // 2) % 2 == 0 else 0.32
        angle = math.radians(360 * i / 32 + 5.625)
        points.append((0.5 + r * math.cos(angle), 0.5 + r * math.sin(angle)))
    return icons.subtract(icons.polygon(points), icons.circle(0.5, 0.5, 0.14))


def sorts():
    return icons.strokes([[(0.18, 0.28), (0.82, 0.28)], [(0.18, 0.5), (0.66, 0.5)],
                          [(0.18, 0.72), (0.48, 0.72)]], 0.1)


def disc():
    return icons.circle(0.5, 0.5, 0.46)


def tick():
    return icons.strokes([[(0.28, 0.52), (0.44, 0.68), (0.73, 0.36)]], 0.13)


def cross(size=0.18):
    a, b = 0.5 - size, 0.5 + size
    return icons.strokes([[(a, a), (b, b)], [(b, a), (a, b)]], 0.13)


def plus():
    return icons.strokes([[(0.5, 0.27), (0.5, 0.73)], [(0.27, 0.5), (0.73, 0.5)]], 0.13)


def logout():
    door = icons.strokes([[(0.56, 0.2), (0.2, 0.2), (0.2, 0.8), (0.56, 0.8)]], 0.1)
    arrow = icons.strokes([[(0.4, 0.5), (0.86, 0.5)], [(0.7, 0.34), (0.86, 0.5), (0.7, 0.66)]],
                          0.1)
    return icons.union(door, arrow)


def arrow(down):
    if down:
        return icons.strokes([[(0.5, 0.12), (0.5, 0.86)], [(0.2, 0.56), (0.5, 0.86), (0.8, 0.56)]],
                             0.16)
    return icons.strokes([[(0.5, 0.88), (0.5, 0.14)], [(0.2, 0.44), (0.5, 0.14), (0.8, 0.44)]],
                         0.16)


def exclamation():
    return icons.union(icons.strokes([[(0.5, 0.24), (0.5, 0.56)]], 0.16),
                       icons.circle(0.5, 0.76, 0.09))


def save(name, layers, size):
    for scale, suffix in ((1, ""), (2, "@2x")):
        path = os.path.join(IMAGES, "%s%s.png" % (name, suffix))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        icons.write_png(path, icons.render(layers, size * scale), size * scale)


def main():
    for kind, shape in (("library", library()), ("star", star()), ("history", history()),
                        ("search", search())):
        save("tabs/%s-normal" % kind, [(shape, GREY)], 24)
        save("tabs/highlighted/%s-orange" % kind, [(shape, ORANGE)], 24)
    save("toolbar/refresh-new", [(refresh(), GREY)], 20)
    save("toolbar/refresh-orange", [(refresh(), ORANGE)], 20)
    save("toolbar/settings", [(gear(), GREY)], 20)
    save("toolbar/settings-orange", [(gear(), ORANGE)], 20)
    save("toolbar/sorts", [(sorts(), GREY)], 20)
    save("toolbar/sorts-orange", [(sorts(), ORANGE)], 20)
    save("account-checked", [(disc(), TEAL), (tick(), WHITE)], 16)
    save("account-else", [(icons.strokes([icons.arc(0.5, 0.5, 0.4, 0, 360, 40)], 0.09),
                           LIGHT_GREY)], 16)
    save("account-settings", [(gear(), DARK)], 16)
    save("logout", [(logout(), DARK)], 16)
    save("delete-account", [(disc(), RED), (cross(), WHITE)], 16)
    save("add-account", [(disc(), TEAL), (plus(), WHITE)], 16)
    save("cancel", [(disc(), LIGHT_GREY), (cross(0.16), WHITE)], 12)
    save("main-panel/download", [(arrow(True), GREY)], 10)
    save("main-panel/upload", [(arrow(False), GREY)], 10)
    save("main-panel/network-error", [(disc(), RED), (exclamation(), WHITE)], 10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
