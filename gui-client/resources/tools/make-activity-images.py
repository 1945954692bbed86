#!/usr/bin/env python3
"""Draws the pictures of the activity views into images/.

  images/loading-spinner.gif  the spinner of pages that wait for the server:
                              twelve grey dots on a ring, one dark dot
                              going round with a fading tail, 48 px, 12
                              frames of 80 ms, looping, transparent around
                              the dots (shown scaled to 24 px);
  images/folder.png           a folder among the changed paths of an
                              activity, 36 px (and 72 px as "@2x"), the
                              folder of make-file-icons.py.

Run it from anywhere after changing a design; the pictures are checked in.
Standard library only: the GIF writer (LZW) is below.
"""

import importlib.util
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(os.path.dirname(HERE), "images")

_spec = importlib.util.spec_from_file_location("file_icons", os.path.join(HERE, "make-file-icons.py"))
icons = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(icons)

SIZE = 48
FRAMES = 12
DOTS = 12
LEVELS = 63           # grey levels; palette index 0 is transparent
LIGHT = (0xD6, 0xD6, 0xD9)
DARK = (0x55, 0x5A, 0x64)
PAGE = (0xF5, 0xF5, 0xF7)   # what antialiased edges are blended against


def palette():
    colours = [PAGE]
    for i in range(LEVELS):
        t = i / (LEVELS - 1)
        colours.append(tuple(round(LIGHT[k] + (DARK[k] - LIGHT[k]) * t) for k in range(3)))
    return colours


def frame(step):
    """Palette indices of one frame, row by row."""
    dots = []
    for d in range(DOTS):
        angle = 2 * math.pi * d / DOTS - math.pi / 2
        cx = 0.5 + 0.36 * math.cos(angle)
        cy = 0.5 + 0.36 * math.sin(angle)
        behind = (step - d) % DOTS          # 0: the leading dot
        shade = max(0.0, 1.0 - behind / 6.0)
        dots.append((icons.circle(cx, cy, 0.085), shade))
    pixels = []
    for py in range(SIZE):
        y = (py + 0.5) / SIZE
        for px in range(SIZE):
            x = (px + 0.5) / SIZE
            index = 0
            for shape, shade in dots:
                cover = 0.5 - shape(x, y) * SIZE
                if cover <= 0:
                    continue
                if cover < 0.35:
                    break   # the faint rim stays transparent
                index = 1 + round(shade * (LEVELS - 1))
                break
            pixels.append(index)
    return pixels


def lzw(pixels, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    nbits = 0
    code_size = min_code_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    current = (pixels[0],)
    for p in pixels[1:]:
        candidate = current + (p,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            code_size = min_code_size + 1
        current = (p,)
    emit(table[current])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out += bytes((len(part),)) + part
    return bytes(out + b"\0")


def write_gif(path, frames, delay_cs):
    colours = palette()
    depth = 6                               # 64 palette entries
    table = b"".join(bytes(c) for c in colours) + b"\0\0\0" * ((1 << depth) - len(colours))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", SIZE, SIZE, 0x80 | 0x70 | (depth - 1), 0, 0)
    data += table
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"     # loop for ever
    for pixels in frames:
        # Disposal 2 (back to the background) and transparent index 0.
        data += b"\x21\xF9\x04" + struct.pack("<BHB", (2 << 2) | 1, delay_cs, 0) + b"\0"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        data += bytes((depth,)) + sub_blocks(lzw(pixels, depth))
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(bytes(data))


def main():
    os.makedirs(IMAGES, exist_ok=True)
    write_gif(os.path.join(IMAGES, "loading-spinner.gif"), [frame(s) for s in range(FRAMES)], 8)
    for scale, suffix in ((1, ""), (2, "@2x")):
        size = 36 * scale
        icons.write_png(os.path.join(IMAGES, "folder%s.png" % suffix),
                        icons.render(icons.folder_icon(False, False), size), size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
