#!/usr/bin/env python3
"""Draws the client's file-type icons into images/files and images/files_v2.

Run it from anywhere after changing a design; the PNGs are checked in and
built into the resource bundle, so the build never runs this. Python's
standard library only.

Two sets, one picture per kind (pdf, image, text, audio, video, ms_word,
ms_ppt, ms_excel, zip, unknown) plus folder and folder_readonly:
  images/files/     a white sheet with a folded corner and a coloured mark,
                    36 px (and 72 px as "@2x");
  images/files_v2/  a flat rounded tile in the kind's colour with a white
                    mark, 28 px (and 56 px as "@2x").

Shapes are signed distance functions in a unit square (y down); a pixel's
coverage is how far its centre lies inside the shape, which gives smooth
edges without supersampling.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(os.path.dirname(HERE), "images")

# ---------------------------------------------------------------- shapes


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    ex, ey = px - (ax + t * dx), py - (ay + t * dy)
    return math.sqrt(ex * ex + ey * ey)


def rrect(x0, y0, x1, y1, r=0.0):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sdf(px, py):
        qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return sdf


def circle(cx, cy, r):
    return lambda px, py: math.hypot(px - cx, py - cy) - r


def polygon(points):
    n = len(points)

    def sdf(px, py):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            d = min(d, seg_dist(px, py, ax, ay, bx, by))
            if (ay > py) != (by > py) and px < (bx - ax) * (py - ay) / (by - ay) + ax:
                inside = not inside
        return -d if inside else d

    return sdf


def strokes(lines, width):
    """Round-capped strokes along polylines (lists of points)."""
    segs = [(a, b) for line in lines for a, b in zip(line, line[1:])]
    half = width / 2

    def sdf(px, py):
        return min(seg_dist(px, py, a[0], a[1], b[0], b[1]) for a, b in segs) - half

    return sdf


def union(*shapes):
    return lambda px, py: min(s(px, py) for s in shapes)


def subtract(shape, cut):
    return lambda px, py: max(shape(px, py), -cut(px, py))


def inset(shape, amount):
    return lambda px, py: shape(px, py) + amount


def arc(cx, cy, r, start, end, steps=14):
    """Points on a circle; angles in degrees, clockwise on screen (y down)."""
    return [(cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
             cy + r * math.sin(math.radians(start + (end - start) * i / steps)))
            for i in range(steps + 1)]

# ---------------------------------------------------------------- letters

# Stroke letters in a box one unit high; (advance width, polylines).
LETTERS = {
    "P": (0.78, [[(0, 1), (0, 0), (0.5, 0)] + arc(0.5, 0.27, 0.27, -90, 90)[1:] + [(0, 0.54)]]),
    "D": (0.86, [[(0, 0), (0, 1), (0.36, 1)] + arc(0.36, 0.5, 0.5, 90, -90)[1:] + [(0, 0)]]),
    "F": (0.7, [[(0.7, 0), (0, 0), (0, 1)], [(0, 0.5), (0.56, 0.5)]]),
    "W": (1.1, [[(0, 0), (0.26, 1), (0.55, 0.3), (0.84, 1), (1.1, 0)]]),
    "X": (0.85, [[(0, 0), (0.85, 1)], [(0.85, 0), (0, 1)]]),
}


def text_mark(text, box, weight=0.2):
    """`text` in stroke letters, centred in box (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box
    gap = 0.32
    width = sum(LETTERS[c][0] for c in text) + gap * (len(text) - 1)
    h = min(y1 - y0, (x1 - x0) / (width + weight))
    h_stroke = h * weight
    h -= h_stroke  # strokes grow by half their width on each side
    left = (x0 + x1) / 2 - width * h / 2
    top = (y0 + y1) / 2 - h / 2
    lines = []
    for c in text:
        advance, polys = LETTERS[c]
        for poly in polys:
            lines.append([(left + x * h, top + y * h) for x, y in poly])
        left += (advance + gap) * h
    return strokes(lines, h_stroke)

# ---------------------------------------------------------------- marks
# Each mark draws into a box (x0, y0, x1, y1) and returns its shape.


def mark_lines(box, count=4, weight=0.09):
    x0, y0, x1, y1 = box
    w = (y1 - y0) * weight
    lines = []
    for i in range(count):
        y = y0 + w / 2 + (y1 - y0 - w) * i / (count - 1)
        right = x1 - w / 2 if i % 3 != 2 else x0 + (x1 - x0) * 0.6
        lines.append([(x0 + w / 2, y), (right, y)])
    return strokes(lines, w)


def mark_picture(box):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    hills = polygon([(x0, y1), (x0 + w * 0.34, y0 + h * 0.42), (x0 + w * 0.56, y0 + h * 0.7),
                     (x0 + w * 0.7, y0 + h * 0.55), (x1, y1)])
    sun = circle(x0 + w * 0.74, y0 + h * 0.2, min(w, h) * 0.15)
    return union(hills, sun)


def mark_note(box):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    stem_w = w * 0.13
    heads = union(circle(x0 + w * 0.22, y0 + h * 0.82, h * 0.16),
                  circle(x0 + w * 0.78, y0 + h * 0.72, h * 0.16))
    stems = strokes([[(x0 + w * 0.33, y0 + h * 0.8), (x0 + w * 0.33, y0 + h * 0.14)],
                     [(x0 + w * 0.89, y0 + h * 0.7), (x0 + w * 0.89, y0 + h * 0.04)]], stem_w)
    beam = polygon([(x0 + w * 0.27, y0 + h * 0.08), (x0 + w * 0.95, y0 - h * 0.02),
                    (x0 + w * 0.95, y0 + h * 0.16), (x0 + w * 0.27, y0 + h * 0.26)])
    return union(heads, stems, beam)


def mark_play(box):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    tri = polygon([(x0 + w * 0.22, y0), (x1, y0 + h / 2), (x0 + w * 0.22, y1)])
    return inset(tri, -min(w, h) * 0.04)  # slightly rounded corners


def mark_zipper(box):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    cx = (x0 + x1) / 2
    teeth = []
    rows = 6
    tooth_h = h * 0.55 / rows
    for i in range(rows):
        ty = y0 + i * tooth_h
        if i % 2 == 0:
            teeth.append(rrect(cx - w * 0.5, ty, cx, ty + tooth_h * 0.8))
        else:
            teeth.append(rrect(cx, ty, cx + w * 0.5, ty + tooth_h * 0.8))
    pull = subtract(rrect(cx - w * 0.45, y0 + h * 0.6, cx + w * 0.45, y1, w * 0.12),
                    rrect(cx - w * 0.2, y0 + h * 0.74, cx + w * 0.2, y1 - h * 0.08, w * 0.05))
    return union(*teeth, pull)


def mark_question(box):
    x0, y0, x1, y1 = box
    h = y1 - y0
    cx = (x0 + x1) / 2
    r = h * 0.24
    hook = arc(cx, y0 + r + h * 0.06, r, 180, 400, 18) + [(cx, y0 + h * 0.58), (cx, y0 + h * 0.68)]
    return union(strokes([hook], h * 0.16), circle(cx, y0 + h * 0.9, h * 0.1))


def mark_grid(box):
    x0, y0, x1, y1 = box
    w = (y1 - y0) * 0.1
    lines = [[(x0, y0 + (y1 - y0) * i / 3), (x1, y0 + (y1 - y0) * i / 3)] for i in range(4)]
    lines += [[(x0 + (x1 - x0) * i / 2, y0), (x0 + (x1 - x0) * i / 2, y1)] for i in range(3)]
    return strokes(lines, w)


def mark_slide(box):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    frame = subtract(rrect(x0, y0, x1, y1, h * 0.1), rrect(x0 + h * 0.14, y0 + h * 0.14,
                                                              x1 - h * 0.14, y1 - h * 0.14))
    bars = union(rrect(x0 + w * 0.25, y0 + h * 0.55, x0 + w * 0.37, y1 - h * 0.22),
                 rrect(x0 + w * 0.45, y0 + h * 0.38, x0 + w * 0.57, y1 - h * 0.22),
                 rrect(x0 + w * 0.65, y0 + h * 0.3, x0 + w * 0.77, y1 - h * 0.22))
    return union(frame, bars)

# ---------------------------------------------------------------- kinds

COLOURS = {
    "pdf": (0xD8, 0x38, 0x2C),
    "ms_word": (0x2B, 0x5C, 0xB8),
    "ms_excel": (0x1F, 0x7A, 0x45),
    "ms_ppt": (0xD3, 0x52, 0x30),
    "zip": (0xC2, 0x8A, 0x16),
    "image": (0x2A, 0x9D, 0x8F),
    "text": (0x5C, 0x6B, 0x7A),
    "audio": (0x8E, 0x44, 0xAD),
    "video": (0xD6, 0x33, 0x6C),
    "unknown": (0x8A, 0x96, 0xA3),
}
WHITE = (0xFF, 0xFF, 0xFF)
SHEET_EDGE = (0xB8, 0xC0, 0xCA)
FOLD = (0xDD, 0xE3, 0xEA)
FOLDER_BACK = (0xD9, 0x9A, 0x0B)
FOLDER_FRONT = (0xF4, 0xBA, 0x30)
LOCK = (0x45, 0x50, 0x5C)

LETTER_KINDS = {"pdf": "PDF", "ms_word": "W", "ms_excel": "X", "ms_ppt": "P"}


def body_mark(kind, box):
    """The main mark of a kind without a letter badge."""
    return {
        "image": mark_picture,
        "text": mark_lines,
        "audio": mark_note,
        "video": mark_play,
        "zip": mark_zipper,
        "unknown": mark_question,
    }[kind](box)


def sheet_icon(kind):
    """Set one: a sheet with a folded corner and the kind's mark."""
    colour = COLOURS[kind]
    l, r, t, b, fold = 0.17, 0.83, 0.04, 0.96, 0.22
    outline = polygon([(l, t), (r - fold, t), (r, t + fold), (r, b), (l, b)])
    sheet = inset(outline, 0.035)
    corner = polygon([(r - fold, t), (r - fold, t + fold), (r, t + fold)])
    layers = [(outline, SHEET_EDGE), (sheet, WHITE), (corner, FOLD)]
    if kind in LETTER_KINDS:
        upper = {"pdf": mark_lines((0.3, 0.3, 0.7, 0.46), 3),
                 "ms_word": mark_lines((0.3, 0.3, 0.7, 0.46), 3),
                 "ms_excel": mark_grid((0.3, 0.28, 0.7, 0.48)),
                 "ms_ppt": mark_slide((0.3, 0.26, 0.7, 0.5))}[kind]
        layers.append((upper, (0xA9, 0xB4, 0xC0)))
        band = rrect(0.06, 0.56, 0.74, 0.86, 0.05)
        layers.append((band, colour))
        letters = LETTER_KINDS[kind]
        width = 0.5 if len(letters) > 1 else 0.36
        layers.append((text_mark(letters, (0.4 - width / 2, 0.62, 0.4 + width / 2, 0.8)), WHITE))
    else:
        box = {"text": (0.3, 0.3, 0.7, 0.82), "image": (0.27, 0.38, 0.73, 0.78),
               "audio": (0.29, 0.36, 0.71, 0.78), "video": (0.32, 0.4, 0.72, 0.78),
               "zip": (0.38, 0.1, 0.62, 0.86), "unknown": (0.3, 0.32, 0.7, 0.84)}[kind]
        if kind == "zip":
            layers.append((rrect(0.38, 0.075, 0.62, 0.925), (0xF7, 0xEB, 0xCF)))
        layers.append((body_mark(kind, box), colour))
    return layers


def tile_icon(kind):
    """Set two: a flat tile in the kind's colour with a white mark."""
    colour = COLOURS[kind]
    layers = [(rrect(0.07, 0.07, 0.93, 0.93, 0.16), colour)]
    if kind in LETTER_KINDS:
        letters = LETTER_KINDS[kind]
        box = (0.2, 0.36, 0.8, 0.64) if len(letters) > 1 else (0.24, 0.28, 0.76, 0.72)
        layers.append((text_mark(letters, box), WHITE))
    else:
        box = {"text": (0.26, 0.28, 0.74, 0.72), "image": (0.22, 0.26, 0.78, 0.72),
               "audio": (0.27, 0.27, 0.73, 0.73), "video": (0.3, 0.26, 0.74, 0.74),
               "zip": (0.38, 0.14, 0.62, 0.86), "unknown": (0.3, 0.22, 0.7, 0.8)}[kind]
        layers.append((body_mark(kind, box), WHITE))
    return layers


def folder_icon(readonly, flat):
    back = polygon([(0.06, 0.2), (0.38, 0.2), (0.46, 0.3), (0.94, 0.3), (0.94, 0.84),
                    (0.06, 0.84)])
    back = inset(back, -0.03)
    front = rrect(0.06, 0.36, 0.94, 0.86, 0.04)
    if flat:
        layers = [(back, FOLDER_BACK), (front, FOLDER_FRONT)]
    else:
        layers = [(back, FOLDER_BACK), (front, FOLDER_FRONT),
                  (rrect(0.06, 0.36, 0.94, 0.42), (0xF8, 0xCF, 0x6A))]
    if readonly:
        shackle = strokes([[(0.655, 0.7)] + arc(0.74, 0.62, 0.085, 180, 360, 10) + [(0.825, 0.7)]],
                          0.05)
        body = rrect(0.6, 0.66, 0.88, 0.9, 0.04)
        halo = inset(union(shackle, body), -0.05)
        layers += [(halo, WHITE), (shackle, LOCK), (body, LOCK),
                   (circle(0.74, 0.77, 0.03), WHITE)]
    return layers

# ---------------------------------------------------------------- output


def render(layers, size):
    rows = []
    for py in range(size):
        row = bytearray(b"\0")  # PNG filter byte: none
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            r = g = b = a = 0.0  # premultiplied
            for shape, colour in layers:
                cover = 0.5 - shape(x, y) * size
                if cover <= 0:
                    continue
                cover = min(cover, 1.0)
                r = colour[0] * cover + r * (1 - cover)
                g = colour[1] * cover + g * (1 - cover)
                b = colour[2] * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def write_png(path, rows, size):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = zlib.compress(b"".join(rows), 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data)
                + chunk(b"IEND", b""))


def save(folder, name, layers, size):
    os.makedirs(os.path.join(IMAGES, folder), exist_ok=True)
    for scale, suffix in ((1, ""), (2, "@2x")):
        path = os.path.join(IMAGES, folder, "file_%s%s.png" % (name, suffix))
        write_png(path, render(layers, size * scale), size * scale)


def main():
    for kind in COLOURS:
        save("files", kind, sheet_icon(kind), 36)
        save("files_v2", kind, tile_icon(kind), 28)
    for readonly, name in ((False, "folder"), (True, "folder_readonly")):
        save("files", name, folder_icon(readonly, flat=False), 36)
        save("files_v2", name, folder_icon(readonly, flat=True), 28)
    return 0


if __name__ == "__main__":
    sys.exit(main())
