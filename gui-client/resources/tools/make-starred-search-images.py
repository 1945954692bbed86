#!/usr/bin/env python3
"""Draws the pictures of the starred and search tabs into images/.

  images/main-panel/search-background.png
                              the search tab's idle page: a pale lens,
                              72 px (and 144 px as "@2x");
  images/library-256.png      a starred library: the teal box with a lid
                              of make-service-images.py, 256 px (shown
                              scaled to 36 px);
  images/cloud-gray.png       the menu's "view on Web": a grey cloud, 16 px
                              (and 32 px).

Run it from anywhere after changing a design; the PNGs are checked in. It
borrows the shapes and the PNG writer of make-file-icons.py and the library
box of make-service-images.py (standard library only).
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(os.path.dirname(HERE), "images")


def _load(name, file_name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file_name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


icons = _load("file_icons", "make-file-icons.py")
services = _load("service_images", "make-service-images.py")

PALE = (0xD3, 0xD6, 0xDC)
GREY = (0x8A, 0x8D, 0x96)
WHITE = (0xFF, 0xFF, 0xFF)


def lens():
    ring = icons.strokes([icons.arc(0.42, 0.42, 0.25, 0, 360, 48)], 0.08)
    handle = icons.strokes([[(0.61, 0.61), (0.84, 0.84)]], 0.12)
    return icons.union(ring, handle)



def cloud():
    return icons.union(icons.circle(0.34, 0.58, 0.17), icons.circle(0.55, 0.45, 0.22),
                       icons.circle(0.74, 0.6, 0.15), icons.rrect(0.2, 0.56, 0.86, 0.75, 0.09))


def save(name, layers, size, scales=((1, ""), (2, "@2x"))):
    for scale, suffix in scales:
        path = os.path.join(IMAGES, "%s%s.png" % (name, suffix))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        icons.write_png(path, icons.render(layers, size * scale), size * scale)


def main():
    save("main-panel/search-background", [(lens(), PALE)], 72)
    save("library-256", services.library_box(), 256, ((1, ""),))
    save("cloud-gray", [(cloud(), GREY)], 16)
    return 0


if __name__ == "__main__":
    sys.exit(main())
