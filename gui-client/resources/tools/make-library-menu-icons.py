#!/usr/bin/env python3
"""Draws the pictures of the library tree's row menu into images/.

All grey, 16 px (and 32 px as "@2x"), in the style of the file browser's
"Show in folder" (toolbar/file-gray.png):

  toolbar/download-gray.png  "Sync this library": an arrow into a tray;
  sync_now-gray.png          "Sync now": two arrows chasing round a circle;
  resync.png                 "Resync this library": one arrow round a
                             circle with a down arrow inside;
  clock.png                  "Set sync interval": a clock face;
  info-gray.png              "Show details", "Show sync errors": a white
                             "i" on a disc;
  remove-gray.png            "Cancel download": a white cross on a disc;
  minus-gray.png             "Unsync", "Discard sync errors": a white bar
                             on a disc;
  pause-gray.png             "Disable auto sync": two white bars on a disc;
  play-gray.png              "Enable auto sync": a white triangle on a disc;
  share.png                  "Share to user", "Share to group": three
                             linked dots;
  leave-share.png            "Leave share": an arrow leaving an open box.

Run it from anywhere after changing a design; the PNGs are checked in. It
borrows the shapes of make-file-icons.py and the writer of
make-service-images.py (standard library only).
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
GREY = (0x8A, 0x92, 0x9C)
STROKE = 0.11


def disc_with(mark):
    return [(icons.circle(0.5, 0.5, 0.47), GREY), (mark, WHITE)]


def download():
    arrow = icons.union(icons.strokes([[(0.5, 0.1), (0.5, 0.58)]], STROKE),
                        icons.polygon([(0.28, 0.42), (0.5, 0.68), (0.72, 0.42)]))
    tray = icons.strokes([[(0.12, 0.62), (0.12, 0.88), (0.88, 0.88), (0.88, 0.62)]], STROKE)
    return [(icons.union(arrow, tray), GREY)]


def arrow_head(tip, back_left, back_right):
    return icons.polygon([tip, back_left, back_right])


def sync_now():
    upper = icons.strokes([icons.arc(0.5, 0.5, 0.33, 200, 330)], STROKE)
    lower = icons.strokes([icons.arc(0.5, 0.5, 0.33, 20, 150)], STROKE)
    heads = icons.union(arrow_head((0.86, 0.42), (0.68, 0.3), (0.9, 0.22)),
                        arrow_head((0.14, 0.58), (0.32, 0.7), (0.1, 0.78)))
    return [(icons.union(upper, lower, heads), GREY)]


def resync():
    ring = icons.strokes([icons.arc(0.5, 0.5, 0.36, -60, 230, 24)], STROKE)
    head = arrow_head((0.84, 0.12), (0.64, 0.2), (0.86, 0.38))
    down = icons.union(icons.strokes([[(0.5, 0.32), (0.5, 0.56)]], 0.09),
                       icons.polygon([(0.38, 0.5), (0.5, 0.66), (0.62, 0.5)]))
    return [(icons.union(ring, head, down), GREY)]


def clock():
    face = icons.strokes([icons.arc(0.5, 0.5, 0.38, 0, 360, 40)], STROKE)
    hands = icons.strokes([[(0.5, 0.26), (0.5, 0.5), (0.68, 0.6)]], 0.09)
    return [(icons.union(face, hands), GREY)]


def info():
    dot = icons.circle(0.5, 0.29, 0.07)
    stem = icons.strokes([[(0.5, 0.45), (0.5, 0.74)]], 0.12)
    return disc_with(icons.union(dot, stem))


def remove():
    return disc_with(icons.strokes([[(0.33, 0.33), (0.67, 0.67)], [(0.67, 0.33), (0.33, 0.67)]],
                                   0.12))


def minus():
    return disc_with(icons.strokes([[(0.28, 0.5), (0.72, 0.5)]], 0.13))


def pause():
    return disc_with(icons.union(icons.rrect(0.33, 0.3, 0.45, 0.7, 0.02),
                                 icons.rrect(0.55, 0.3, 0.67, 0.7, 0.02)))


def play():
    return disc_with(icons.polygon([(0.38, 0.28), (0.74, 0.5), (0.38, 0.72)]))


def share():
    links = icons.strokes([[(0.74, 0.22), (0.26, 0.5), (0.74, 0.78)]], 0.08)
    dots = icons.union(icons.circle(0.74, 0.22, 0.15), icons.circle(0.26, 0.5, 0.15),
                       icons.circle(0.74, 0.78, 0.15))
    return [(icons.union(links, dots), GREY)]


def leave_share():
    box = icons.strokes([[(0.5, 0.14), (0.12, 0.14), (0.12, 0.86), (0.5, 0.86)]], STROKE)
    arrow = icons.union(icons.strokes([[(0.32, 0.5), (0.72, 0.5)]], STROKE),
                        arrow_head((0.94, 0.5), (0.68, 0.28), (0.68, 0.72)))
    return [(icons.union(box, arrow), GREY)]


def main():
    both = ((1, ""), (2, "@2x"))
    service.save("toolbar/download-gray", download(), 16, both)
    service.save("sync_now-gray", sync_now(), 16, both)
    service.save("resync", resync(), 16, both)
    service.save("clock", clock(), 16, both)
    service.save("info-gray", info(), 16, both)
    service.save("remove-gray", remove(), 16, both)
    service.save("minus-gray", minus(), 16, both)
    service.save("pause-gray", pause(), 16, both)
    service.save("play-gray", play(), 16, both)
    service.save("share", share(), 16, both)
    service.save("leave-share", leave_share(), 16, both)
    return 0


if __name__ == "__main__":
    sys.exit(main())
