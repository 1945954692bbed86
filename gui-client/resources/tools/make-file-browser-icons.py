#!/usr/bin/env python3
"""Draws the pictures of the cloud file browser's table and search hits.

  filebrowser/locked-by-me.png  badge on a file the user locked: a teal
                                padlock on a white disc (16 px, @2x);
  filebrowser/locked.png        badge on a file someone else locked: a red
                                padlock on a white disc (16 px, @2x);
  sync/status-done.png          the cached copy is the server's version: a
                                teal disc with a white tick (16 px, @2x);
  sync/status-syncing.png       the cached copy is being uploaded: a blue
                                disc with a white up arrow (16 px, @2x);
  toolbar/file-gray.png         "Show in folder": a grey folder with a page
                                (16 px, @2x).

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
TEAL = service.TEAL
RED = service.RED
BLUE = (0x2B, 0x6C, 0xD9)
GREY = (0x8A, 0x92, 0x9C)


def padlock():
    shackle = icons.strokes([[(0.35, 0.5)] + icons.arc(0.5, 0.42, 0.15, 180, 360, 12)
                             + [(0.65, 0.5)]], 0.08)
    body = icons.rrect(0.28, 0.48, 0.72, 0.8, 0.06)
    return icons.union(shackle, body)


def badge(colour):
    return [(icons.circle(0.5, 0.5, 0.48), WHITE), (padlock(), colour)]


def tick_disc():
    tick = icons.strokes([[(0.3, 0.52), (0.44, 0.66), (0.7, 0.38)]], 0.11)
    return [(icons.circle(0.5, 0.5, 0.47), TEAL), (tick, WHITE)]


def upload_disc():
    arrow = icons.union(icons.strokes([[(0.5, 0.3), (0.5, 0.72)]], 0.11),
                        icons.polygon([(0.3, 0.48), (0.5, 0.26), (0.7, 0.48)]))
    return [(icons.circle(0.5, 0.5, 0.47), BLUE), (arrow, WHITE)]


def folder_with_page():
    folder = icons.union(icons.rrect(0.08, 0.3, 0.92, 0.86, 0.06),
                         icons.rrect(0.08, 0.2, 0.42, 0.36, 0.04))
    page = icons.rrect(0.3, 0.42, 0.7, 0.78, 0.02)
    return [(folder, GREY), (page, WHITE)]


def main():
    both = ((1, ""), (2, "@2x"))
    service.save("filebrowser/locked-by-me", badge(TEAL), 16, both)
    service.save("filebrowser/locked", badge(RED), 16, both)
    service.save("sync/status-done", tick_disc(), 16, both)
    service.save("sync/status-syncing", upload_disc(), 16, both)
    service.save("toolbar/file-gray", folder_with_page(), 16, both)
    return 0


if __name__ == "__main__":
    sys.exit(main())
