#!/usr/bin/env python3
"""Draws the tray icon's state pictures into images/tray/.

Each is the client's mark (the teal tile with the white valley, the logo of
make-service-images.py) at 32 px (and 64 px as "@2x"), with a badge in the
lower right corner that tells the state; the tile is cut away around the
badge so that it reads at panel sizes:

  daemon_up.png           the mark alone: running, nothing to report;
  daemon_down.png         the mark on a grey tile: the daemon is not ready;
  auto_sync_disabled.png  a slate badge with two pause bars;
  transfer_1.png          a blue badge with an arrow up;
  transfer_2.png          a blue badge with an arrow down (the animation
                          alternates the two);
  warning.png             an amber triangle with an exclamation mark.

Run it from anywhere after changing a design; the PNGs are checked in. It
borrows the logo of make-service-images.py and the shapes and PNG writer
of make-file-icons.py (standard library only).
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(os.path.dirname(HERE), "images", "tray")


def _load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


icons = _load("file_icons", "make-file-icons.py")
service = _load("service_images", "make-service-images.py")

WHITE = service.WHITE
TEAL = service.TEAL
GREY = (0x8E, 0x96, 0x9E)
SLATE = (0x4A, 0x55, 0x63)
BLUE = (0x2B, 0x6C, 0xD9)
AMBER = (0xF2, 0xA9, 0x1D)
INK = (0x2A, 0x22, 0x10)

# The badge's place: a disc in the lower right corner, and the gap cut
# around it.
BADGE_X, BADGE_Y, BADGE_R = 0.73, 0.73, 0.25
GAP = 0.06


def mark(tile_colour, cut=None):
    """The logo with its tile in `tile_colour`, cut away where `cut` lies."""
    (tile, _), *rest = service.logo()
    layers = [(tile, tile_colour)] + rest
    if cut is None:
        return layers
    return [(icons.subtract(shape, cut), colour) for shape, colour in layers]


def badge_cut():
    return icons.circle(BADGE_X, BADGE_Y, BADGE_R + GAP)


def disc_badge(colour, symbol):
    return mark(TEAL, badge_cut()) + [(icons.circle(BADGE_X, BADGE_Y, BADGE_R), colour),
                                      (symbol, WHITE)]


def pause_bars():
    w = BADGE_R * 0.28
    h = BADGE_R * 0.55
    return icons.strokes([[(BADGE_X - w, BADGE_Y - h), (BADGE_X - w, BADGE_Y + h)],
                          [(BADGE_X + w, BADGE_Y - h), (BADGE_X + w, BADGE_Y + h)]], w * 1.1)


def arrow(up):
    d = -1 if up else 1
    r = BADGE_R * 0.6
    tip = (BADGE_X, BADGE_Y + d * r)
    tail = (BADGE_X, BADGE_Y - d * r)
    head = [(BADGE_X - r * 0.75, BADGE_Y + d * r * 0.1), tip, (BADGE_X + r * 0.75, BADGE_Y + d * r * 0.1)]
    return icons.strokes([[tail, tip], head], BADGE_R * 0.26)


def warning_badge():
    cx, top, bottom, half = BADGE_X, 0.42, 0.98, 0.31
    triangle = icons.inset(icons.polygon([(cx, top), (cx + half, bottom), (cx - half, bottom)]), -0.015)
    cut = icons.inset(icons.polygon([(cx, top), (cx + half, bottom), (cx - half, bottom)]), -GAP)
    bang = icons.union(icons.strokes([[(cx, top + 0.17), (cx, bottom - 0.17)]], 0.065),
                       icons.circle(cx, bottom - 0.075, 0.038))
    return mark(TEAL, cut) + [(triangle, AMBER), (bang, INK)]


def save(name, layers, size=32):
    for scale, suffix in ((1, ""), (2, "@2x")):
        path = os.path.join(IMAGES, "%s%s.png" % (name, suffix))
        icons.write_png(path, icons.render(layers, size * scale), size * scale)


def main():
    os.makedirs(IMAGES, exist_ok=True)
    save("daemon_up", mark(TEAL))
    save("daemon_down", mark(GREY))
    save("auto_sync_disabled", disc_badge(SLATE, pause_bars()))
    save("transfer_1", disc_badge(BLUE, arrow(up=True)))
    save("transfer_2", disc_badge(BLUE, arrow(up=False)))
    save("warning", warning_badge())
    return 0


if __name__ == "__main__":
    sys.exit(main())
