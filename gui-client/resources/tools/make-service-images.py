#!/usr/bin/env python3
"""Draws the built-in pictures of the services and dialogs into images/.

  images/account.png        the avatar shown until a user's own arrives:
                            a head and shoulders on a grey disc, 128 px;
  images/lumivar-24.png     the logo shown when a server names none: a
                            teal tile with a white valley mark, 24 px (and
                            48 px as "@2x");
  images/lumivar-32.png     the same mark at 32 px (and 64 px as "@2x"),
                            the logo in the head band of dialogs;
  images/lumivar.png        the same mark at 64 px, the window icon of
                            every dialog;
  images/sync/done.png      "connected" and "done": a white tick on a green
                            disc, 16 px (and 32 px as "@2x");
  images/remove-red.png     "disconnected": a white cross on a red disc,
                            16 px (and 32 px as "@2x");
  images/download-48.png    the offer to download a library: a teal arrow
                            into a tray, 48 px (and 96 px as "@2x");
  images/main-panel/        the kinds of library in the library lists, 24 px
                            (and 48 px as "@2x"): library-normal.png (a
                            teal box with a lid), library-encrypted.png (the
                            box with a padlock), library-readonly.png (the
                            box with a pencil struck through) and folder.png
                            (a library made of a sub-folder: a folder).

Run it from anywhere after changing a design; the PNGs are checked in. It
borrows the shapes and the PNG writer of make-file-icons.py (standard
library only).
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(os.path.dirname(HERE), "images")

_spec = importlib.util.spec_from_file_location("file_icons", os.path.join(HERE, "make-file-icons.py"))
icons = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(icons)

WHITE = (0xFF, 0xFF, 0xFF)
DISC = (0xB4, 0xBE, 0xC9)
TEAL = (0x1F, 0x8A, 0x84)
GREEN = (0x3C, 0xA5, 0x5C)
RED = (0xD6, 0x3C, 0x3C)
LOCK = (0x4A, 0x55, 0x63)


def account_picture():
    disc = icons.circle(0.5, 0.5, 0.5)
    head = icons.circle(0.5, 0.39, 0.17)
    # Shoulders: a wide rounded body cut off by the disc's edge.
    body = icons.rrect(0.2, 0.62, 0.8, 1.2, 0.26)
    shoulders = icons.subtract(body, lambda x, y: -disc(x, y))
    return [(disc, DISC), (head, WHITE), (shoulders, WHITE)]


def logo():
    tile = icons.rrect(0.04, 0.04, 0.96, 0.96, 0.22)
    valley = icons.strokes([[(0.2, 0.3), (0.5, 0.72), (0.8, 0.3)]], 0.15)
    sun = icons.circle(0.5, 0.3, 0.09)
    return [(tile, TEAL), (valley, WHITE), (sun, WHITE)]


def done_mark():
    disc = icons.circle(0.5, 0.5, 0.47)
    tick = icons.strokes([[(0.27, 0.52), (0.43, 0.68), (0.74, 0.35)]], 0.13)
    return [(disc, GREEN), (tick, WHITE)]


def remove_mark():
    disc = icons.circle(0.5, 0.5, 0.47)
    cross = icons.strokes([[(0.32, 0.32), (0.68, 0.68)], [(0.68, 0.32), (0.32, 0.68)]], 0.13)
    return [(disc, RED), (cross, WHITE)]


def download_picture():
    arrow = icons.strokes([[(0.5, 0.1), (0.5, 0.6)], [(0.3, 0.41), (0.5, 0.61), (0.7, 0.41)]], 0.09)
    tray = icons.strokes([[(0.13, 0.6), (0.13, 0.86), (0.87, 0.86), (0.87, 0.6)]], 0.08)
    return [(icons.union(arrow, tray), TEAL)]


def library_box():
    lid = icons.rrect(0.06, 0.16, 0.94, 0.36, 0.05)
    box = icons.rrect(0.12, 0.34, 0.88, 0.88, 0.06)
    handle = icons.rrect(0.38, 0.46, 0.62, 0.54, 0.04)
    return [(lid, TEAL), (box, TEAL), (handle, WHITE)]


def library_encrypted():
    shackle = icons.strokes([[(0.6, 0.72)] + icons.arc(0.74, 0.64, 0.14, 180, 360, 12)
                             + [(0.88, 0.72)]], 0.06)
    body = icons.rrect(0.52, 0.66, 0.96, 0.98, 0.05)
    halo = icons.inset(icons.union(shackle, body), -0.05)
    return library_box() + [(halo, WHITE), (shackle, LOCK), (body, LOCK),
                            (icons.circle(0.74, 0.81, 0.045), WHITE)]


def library_readonly():
    pencil = icons.strokes([[(0.6, 0.94), (0.92, 0.62)]], 0.1)
    strike = icons.strokes([[(0.56, 0.6), (0.96, 0.98)]], 0.06)
    halo = icons.inset(icons.union(pencil, strike), -0.05)
    return library_box() + [(halo, WHITE), (pencil, LOCK), (strike, RED)]


def save(name, layers, size, scales):
    for scale, suffix in scales:
        path = os.path.join(IMAGES, "%s%s.png" % (name, suffix))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        icons.write_png(path, icons.render(layers, size * scale), size * scale)


def main():
    os.makedirs(IMAGES, exist_ok=True)
    save("account", account_picture(), 128, ((1, ""),))
    save("lumivar-24", logo(), 24, ((1, ""), (2, "@2x")))
    save("lumivar-32", logo(), 32, ((1, ""), (2, "@2x")))
    save("lumivar", logo(), 64, ((1, ""),))
    both = ((1, ""), (2, "@2x"))
    save("sync/done", done_mark(), 16, both)
    save("remove-red", remove_mark(), 16, both)
    save("download-48", download_picture(), 48, both)
    save("main-panel/library-normal", library_box(), 24, both)
    save("main-panel/library-encrypted", library_encrypted(), 24, both)
    save("main-panel/library-readonly", library_readonly(), 24, both)
    save("main-panel/folder", icons.folder_icon(False, False), 24, both)
    return 0


if __name__ == "__main__":
    sys.exit(main())
