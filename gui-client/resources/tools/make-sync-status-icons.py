#!/usr/bin/env python3
"""Draws the sync-status pictures of the library rows into images/sync/.

Each is 16 px (and 32 px as "@2x"), drawn to read at a glance at the right
end of a library row:

  cloud-unsynced.png  not synced on this computer: a grey cloud outline;
  cloud-synced.png    synced: a teal cloud with a white tick;
  cloud-sync.png      syncing: a blue cloud with two white arrows in a circle;
  waiting.png         waiting to sync: a slate disc with a white clock;
  pause.png           automatic sync off: a slate disc with two pause bars;
  exclamation.png     an error: a red disc with a white exclamation mark;
  question.png        unknown state: a grey disc with a white question mark.

Run it from anywhere after changing a design; the PNGs are checked in. It
borrows the colours and the writer of make-service-images.py and the shapes
of make-file-icons.py (standard library only).
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


icons = _load("file_icons", "make-file-icons.py")
service = _load("service_images", "make-service-images.py")

WHITE = service.WHITE
TEAL = service.TEAL
RED = service.RED
GREY = (0x9A, 0xA3, 0xAD)
BLUE = (0x2B, 0x6C, 0xD9)
SLATE = (0x4A, 0x55, 0x63)


def cloud():
    return icons.union(icons.circle(0.33, 0.58, 0.2), icons.circle(0.56, 0.45, 0.26),
                       icons.circle(0.76, 0.62, 0.17), icons.rrect(0.13, 0.58, 0.93, 0.82, 0.12))


def cloud_unsynced():
    shape = cloud()
    return [(icons.subtract(shape, icons.inset(shape, 0.09)), GREY)]


def cloud_synced():
    tick = icons.strokes([[(0.36, 0.62), (0.48, 0.73), (0.68, 0.5)]], 0.09)
    return [(cloud(), TEAL), (tick, WHITE)]


def cloud_sync():
    top = icons.strokes([icons.arc(0.53, 0.62, 0.14, 200, 340, 10)], 0.07)
    bottom = icons.strokes([icons.arc(0.53, 0.62, 0.14, 20, 160, 10)], 0.07)
    head_top = icons.polygon([(0.72, 0.52), (0.6, 0.54), (0.7, 0.64)])
    head_bottom = icons.polygon([(0.34, 0.72), (0.46, 0.7), (0.36, 0.6)])
    return [(cloud(), BLUE), (icons.union(top, bottom, head_top, head_bottom), WHITE)]


def disc(colour, mark):
    return [(icons.circle(0.5, 0.5, 0.47), colour), (mark, WHITE)]


def clock():
    ring = icons.subtract(icons.circle(0.5, 0.5, 0.3), icons.circle(0.5, 0.5, 0.22))
    hands = icons.strokes([[(0.5, 0.33), (0.5, 0.5), (0.62, 0.58)]], 0.08)
    return icons.union(ring, hands)


def pause_bars():
    return icons.strokes([[(0.4, 0.3), (0.4, 0.7)], [(0.6, 0.3), (0.6, 0.7)]], 0.12)


def exclamation():
    return icons.union(icons.strokes([[(0.5, 0.24), (0.5, 0.56)]], 0.13),
                       icons.circle(0.5, 0.74, 0.075))


def question():
    hook = icons.strokes([icons.arc(0.5, 0.37, 0.14, 180, 390, 12) + [(0.5, 0.58)]], 0.11)
    return icons.union(hook, icons.circle(0.5, 0.76, 0.07))


def save(name, layers):
    service.save("sync/" + name, layers, 16, ((1, ""), (2, "@2x")))


def main():
    save("cloud-unsynced", cloud_unsynced())
    save("cloud-synced", cloud_synced())
    save("cloud-sync", cloud_sync())
    save("waiting", disc(SLATE, clock()))
    save("pause", disc(SLATE, pause_bars()))
    save("exclamation", disc(RED, exclamation()))
    save("question", disc(GREY, question()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
