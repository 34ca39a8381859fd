#!/usr/bin/env python3
"""Draws the updater pages' pictures: backgrounds, product icon, close box and window icon.

Plain Python (zlib and struct only), so the pictures can be redrawn on any machine:
    python3 update/draw_ui_pictures.py update/ui
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def png_bytes(width, height, rows, alpha):
    """rows: list of bytes objects, one per row, RGB or RGBA."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = bytearray()
    previous = None
    for row in rows:
        # Filter "Up" for rows after the first: soft gradients compress far better that way.
        if previous is None:
            raw.append(0)
            raw.extend(row)
        else:
            raw.append(2)
            raw.extend((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def background(width, height, top_left, bottom_right, blobs):
    """A diagonal wash with a few soft round glows; blobs: (cx, cy, radius, colour, strength)."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            t = (x / width * 0.4 + y / height * 0.6)
            c = mix(top_left, bottom_right, t)
            for cx, cy, r, colour, strength in blobs:
                d = math.hypot(x - cx, y - cy) / r
                if d < 1.0:
                    c = mix(c, colour, strength * (1.0 - d) ** 2)
            row.extend(c)
        rows.append(bytes(row))
    return png_bytes(width, height, rows, alpha=False)


def coverage(shape, x, y, samples=4):
    """Share of a pixel covered by shape(px, py) -> bool, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if shape(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_square(size, radius):
    def inside(px, py):
        qx = min(max(px, radius), size - radius)
        qy = min(max(py, radius), size - radius)
        return (px - qx) ** 2 + (py - qy) ** 2 <= radius ** 2
    return inside


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def product_icon(size):
    """A violet rounded tile holding a white clock face: the tool sets times."""
    return png_bytes(size, size, product_icon_rows(size), alpha=True)


def product_icon_rows(size):
    """The product icon's RGBA rows."""
    s = size / 56.0
    tile = rounded_square(size, 12 * s)
    c = size / 2
    face_outer, face_inner = 17 * s, 14.5 * s
    hands = [(c, c, c, c - 10 * s), (c, c, c + 7 * s, c + 4 * s)]
    pen = 1.6 * s
    top, bottom = hex_colour("#8B7BEB"), hex_colour("#5B48C9")

    def ring(px, py):
        d = math.hypot(px - c, py - c)
        return face_inner <= d <= face_outer

    def hand(px, py):
        return any(segment_distance(px, py, *h) <= pen for h in hands) or math.hypot(px - c, py - c) <= 2.2 * s

    rows = []
    for y in range(size):
        row = bytearray()
        base = mix(top, bottom, y / size)
        for x in range(size):
            a = coverage(tile, x, y)
            w = max(coverage(ring, x, y), coverage(hand, x, y))
            colour = mix(base, (255, 255, 255), w)
            row.extend(colour + (round(255 * a),))
        rows.append(bytes(row))
    return rows


def close_box(size):
    """A grey cross on a clear ground."""
    m = size * 0.22
    pen = size * 0.05

    def cross(px, py):
        return (segment_distance(px, py, m, m, size - m, size - m) <= pen
                or segment_distance(px, py, m, size - m, size - m, m) <= pen)

    grey = hex_colour("#666666")
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            row.extend(grey + (round(255 * coverage(cross, x, y)),))
        rows.append(bytes(row))
    return png_bytes(size, size, rows, alpha=True)


def icon_file(rows, size):
    """An .ico holding one 32-bit bitmap image with its mask: the form every icon reader takes
    (PNG-compressed icons are not read everywhere)."""
    pixels = bytearray()
    for row in reversed(rows):  # bitmaps run bottom-up
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels.extend((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # all opaque; the alpha channel decides
    bitmap_header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                                len(pixels) + len(mask), 0, 0, 0, 0)
    image = bitmap_header + bytes(pixels) + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    lavender, white = hex_colour("#ECE9FF"), hex_colour("#FFFFFF")
    glow = hex_colour("#D9D3FF")
    (out / "bkg.png").write_bytes(background(
        1440, 900, lavender, white,
        [(1300, 120, 520, glow, 0.9), (150, 820, 420, glow, 0.6)]))
    (out / "success.png").write_bytes(background(
        1440, 900, white, lavender,
        [(720, 300, 560, hex_colour("#E3DEFF"), 0.8), (1350, 850, 380, glow, 0.5)]))
    (out / "icon.png").write_bytes(product_icon(56))
    (out / "close.png").write_bytes(close_box(36))
    (out / "logo.ico").write_bytes(icon_file(product_icon_rows(32), 32))


if __name__ == "__main__":
    main()
