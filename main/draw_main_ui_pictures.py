#!/usr/bin/env python3
"""Draws the main screen's pictures (icons, logo, placeholders) as PNG files.

The pictures are simple vector shapes rendered with anti-aliasing by a small scanline filler, so
the set can be redrawn without any image tool: python3 draw_main_ui_pictures.py [folder], the
main screen documents folder (main/ui) unless named.
Every picture is drawn at twice the size the page shows it, so it stays sharp on dense screens.
"""
import math
import os
import struct
import sys
import zlib

SUB = 4  # sub-scanlines per pixel row


def rgba(hex_colour, alpha=1.0):
    h = hex_colour.lstrip("#")
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), alpha)


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # premultiplied

    # -- filling -------------------------------------------------------------------------------
    def fill(self, polygons, colour):
        """Fills the union of polygons (non-zero winding) with colour (r, g, b, a)."""
        edges = []
        ymin, ymax = self.h, 0
        for poly in polygons:
            n = len(poly)
            for i in range(n):
                (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
                if y0 == y1:
                    continue
                wind = 1 if y1 > y0 else -1
                if y0 > y1:
                    x0, y0, x1, y1 = x1, y1, x0, y0
                edges.append((x0, y0, x1, y1, wind))
                ymin, ymax = min(ymin, y0), max(ymax, y1)
        if not edges:
            return
        cover = {}
        first_row = max(0, int(math.floor(ymin)))
        last_row = min(self.h - 1, int(math.ceil(ymax)))
        for row in range(first_row, last_row + 1):
            for s in range(SUB):
                y = row + (s + 0.5) / SUB
                hits = []
                for x0, y0, x1, y1, wind in edges:
                    if y0 <= y < y1:
                        hits.append((x0 + (y - y0) * (x1 - x0) / (y1 - y0), wind))
                if not hits:
                    continue
                hits.sort()
                winding = 0
                start = None
                for x, wind in hits:
                    before = winding
                    winding += wind
                    if before == 0 and winding != 0:
                        start = x
                    elif before != 0 and winding == 0:
                        self._span(cover, row, start, x)
        r, g, b, a = colour
        for (row, col), c in cover.items():
            c = min(1.0, c) * a
            p = self.px[row * self.w + col]
            k = 1.0 - c
            p[0] = r / 255.0 * c + p[0] * k
            p[1] = g / 255.0 * c + p[1] * k
            p[2] = b / 255.0 * c + p[2] * k
            p[3] = c + p[3] * k

    def _span(self, cover, row, x0, x1):
        x0, x1 = max(0.0, x0), min(float(self.w), x1)
        if x1 <= x0:
            return
        c0, c1 = int(x0), min(self.w - 1, int(x1))
        for col in range(c0, c1 + 1):
            part = min(x1, col + 1) - max(x0, col)
            if part > 0:
                cover[(row, col)] = cover.get((row, col), 0.0) + part / SUB

    # -- shapes --------------------------------------------------------------------------------
    def rect(self, x, y, w, h, colour, radius=0):
        self.fill([rounded_rect(x, y, w, h, radius)], colour)

    def circle(self, cx, cy, r, colour):
        self.fill([ellipse(cx, cy, r, r)], colour)

    def ring(self, cx, cy, r, width, colour):
        self.fill([ellipse(cx, cy, r + width / 2, r + width / 2),
                   list(reversed(ellipse(cx, cy, r - width / 2, r - width / 2)))], colour)

    def stroke(self, points, width, colour, closed=False):
        self.fill(stroke_polygons(points, width, closed), colour)

    # -- output --------------------------------------------------------------------------------
    def save(self, path):
        raw = bytearray()
        for row in range(self.h):
            raw.append(0)
            for col in range(self.w):
                r, g, b, a = self.px[row * self.w + col]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                raw += bytes(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as out:
            out.write(png)


def oriented(poly):
    area = sum(poly[i][0] * poly[(i + 1) % len(poly)][1] - poly[(i + 1) % len(poly)][0] * poly[i][1]
               for i in range(len(poly)))
    return poly if area >= 0 else list(reversed(poly))


def ellipse(cx, cy, rx, ry, steps=72):
    return oriented([(cx + rx * math.cos(2 * math.pi * i / steps),
                      cy + ry * math.sin(2 * math.pi * i / steps)) for i in range(steps)])


def rounded_rect(x, y, w, h, r):
    if r <= 0:
        return oriented([(x, y), (x + w, y), (x + w, y + h), (x, y + h)])
    r = min(r, w / 2, h / 2)
    pts = []
    for cx, cy, a0 in ((x + w - r, y + r, -90), (x + w - r, y + h - r, 0),
                       (x + r, y + h - r, 90), (x + r, y + r, 180)):
        for i in range(13):
            a = math.radians(a0 + 90 * i / 12)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return oriented(pts)


def stroke_polygons(points, width, closed):
    polys = []
    half = width / 2
    segs = list(zip(points, points[1:] + ([points[0]] if closed else [])))
    for (x0, y0), (x1, y1) in segs:
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy) or 1
        nx, ny = -dy / length * half, dx / length * half
        polys.append(oriented([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]))
    for x, y in points:
        polys.append(ellipse(x, y, half, half, 24))
    return polys


PURPLE = rgba("#7462DF")
LILAC = rgba("#D8D7FF")
INK = rgba("#0E0C1A")
GREY = rgba("#666666")
DARK = rgba("#363636")
WHITE = rgba("#FFFFFF")
RED = rgba("#E40B0B")
GREEN = rgba("#2DB46B")


def scaled(size, draw, scale=2):
    """A canvas of size (w, h) shown size, drawn at scale with coordinates in shown pixels."""
    w, h = size
    c = Canvas(int(round(w * scale)), int(round(h * scale)))
    draw(ScaledPen(c, scale))
    return c


class ScaledPen:
    def __init__(self, canvas, scale):
        self.c, self.s = canvas, scale

    def _p(self, pts):
        return [(x * self.s, y * self.s) for x, y in pts]

    def rect(self, x, y, w, h, colour, radius=0):
        self.c.rect(x * self.s, y * self.s, w * self.s, h * self.s, colour, radius * self.s)

    def circle(self, cx, cy, r, colour):
        self.c.circle(cx * self.s, cy * self.s, r * self.s, colour)

    def ring(self, cx, cy, r, width, colour):
        self.c.ring(cx * self.s, cy * self.s, r * self.s, width * self.s, colour)

    def stroke(self, pts, width, colour, closed=False):
        self.c.stroke(self._p(pts), width * self.s, colour, closed)

    def poly(self, pts, colour):
        self.c.fill([oriented(self._p(pts))], colour)


# -- the pictures ------------------------------------------------------------------------------

def clock_logo(p, size):
    """The product mark: a purple tile holding a clock whose hands point at a stamp."""
    s = size
    p.rect(0, 0, s, s, PURPLE, s * 0.22)
    p.rect(0, s * 0.5, s, s * 0.5, rgba("#ADA0F8", 0.35), s * 0.22)
    p.ring(s / 2, s / 2, s * 0.30, s * 0.075, WHITE)
    p.stroke([(s / 2, s * 0.30), (s / 2, s / 2), (s * 0.64, s * 0.60)], s * 0.075, WHITE)
    p.circle(s * 0.76, s * 0.26, s * 0.07, rgba("#FFD36B"))


def folder_shape(p, x, y, w, h, colour, tab_colour=None):
    p.rect(x, y, w * 0.45, h * 0.3, tab_colour or colour, h * 0.08)
    p.rect(x, y + h * 0.15, w, h * 0.85, colour, h * 0.1)


def document_shape(p, x, y, w, h, colour, fold_colour):
    f = w * 0.32
    p.poly([(x, y), (x + w - f, y), (x + w, y + f), (x + w, y + h), (x, y + h)], colour)
    p.poly([(x + w - f, y), (x + w, y + f), (x + w - f, y + f)], fold_colour)


def trash_can(p, x, y, s, colour, width):
    p.stroke([(x + s * 0.12, y + s * 0.24), (x + s * 0.88, y + s * 0.24)], width, colour)
    p.stroke([(x + s * 0.38, y + s * 0.24), (x + s * 0.40, y + s * 0.1), (x + s * 0.60, y + s * 0.1),
              (x + s * 0.62, y + s * 0.24)], width, colour)
    p.stroke([(x + s * 0.22, y + s * 0.3), (x + s * 0.28, y + s * 0.9), (x + s * 0.72, y + s * 0.9),
              (x + s * 0.78, y + s * 0.3)], width, colour)
    p.stroke([(x + s * 0.42, y + s * 0.42), (x + s * 0.43, y + s * 0.76)], width * 0.8, colour)
    p.stroke([(x + s * 0.58, y + s * 0.42), (x + s * 0.57, y + s * 0.76)], width * 0.8, colour)


def dots_card(p, w, h, accent, glyph):
    """Loading and editing pictures: a white card with a glyph and three dots."""
    p.rect(1, 1, w - 2, h - 2, WHITE, 12)
    p.rect(1, 1, w - 2, h - 2, rgba("#7462DF", 0.06), 12)
    glyph(p, 34, h / 2)
    for i, alpha in enumerate((1.0, 0.6, 0.3)):
        p.circle(110 + i * 26, h / 2, 7, rgba("#7462DF", alpha))
    p.rect(80, h - 18, w - 110, 4, LILAC, 2)
    p.rect(80, h - 18, (w - 110) * 0.6, 4, accent, 2)


def spinner(p, cx, cy):
    for i in range(8):
        a = 2 * math.pi * i / 8
        p.circle(cx + 16 * math.cos(a), cy + 16 * math.sin(a), 3.6, rgba("#7462DF", 0.25 + 0.75 * i / 7))


def pencil(p, cx, cy):
    p.poly([(cx - 14, cy + 14), (cx - 10, cy + 3), (cx + 8, cy - 15), (cx + 15, cy - 8),
            (cx - 3, cy + 10)], PURPLE)
    p.poly([(cx - 14, cy + 14), (cx - 10, cy + 3), (cx - 3, cy + 10)], rgba("#FFD36B"))


def qr_placeholder(p, w, h):
    """A neutral square pattern in the shape of a two-dimensional code; it encodes nothing."""
    p.rect(0, 0, w, h, WHITE)
    n = 29
    m = min(w, h) * 0.9 / n
    ox, oy = (w - n * m) / 2, (h - n * m) / 2
    seed = 12345
    for row in range(n):
        for col in range(n):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            in_finder = any(r0 <= row < r0 + 8 and c0 <= col < c0 + 8 for r0, c0 in ((0, 0), (0, n - 8), (n - 8, 0)))
            if not in_finder and (seed >> 16) & 1:
                p.rect(ox + col * m, oy + row * m, m, m, INK)
    for r0, c0 in ((0, 0), (0, n - 7), (n - 7, 0)):
        p.rect(ox + c0 * m, oy + r0 * m, 7 * m, 7 * m, INK)
        p.rect(ox + (c0 + 1) * m, oy + (r0 + 1) * m, 5 * m, 5 * m, WHITE)
        p.rect(ox + (c0 + 2) * m, oy + (r0 + 2) * m, 3 * m, 3 * m, INK)
    p.rect(w / 2 - 6 * m, h / 2 - 6 * m, 12 * m, 12 * m, WHITE, 2 * m)
    clock_logo(Offset(p, w / 2 - 5 * m, h / 2 - 5 * m), 10 * m)


class Offset:
    """A pen that draws everything moved by (dx, dy)."""
    def __init__(self, pen, dx, dy):
        self.p, self.dx, self.dy = pen, dx, dy

    def _m(self, pts):
        return [(x + self.dx, y + self.dy) for x, y in pts]

    def rect(self, x, y, w, h, colour, radius=0):
        self.p.rect(x + self.dx, y + self.dy, w, h, colour, radius)

    def circle(self, cx, cy, r, colour):
        self.p.circle(cx + self.dx, cy + self.dy, r, colour)

    def ring(self, cx, cy, r, width, colour):
        self.p.ring(cx + self.dx, cy + self.dy, r, width, colour)

    def stroke(self, pts, width, colour, closed=False):
        self.p.stroke(self._m(pts), width, colour, closed)

    def poly(self, pts, colour):
        self.p.poly(self._m(pts), colour)


def person(p, cx, cy, s, colour):
    p.circle(cx, cy - s * 0.18, s * 0.2, colour)
    p.poly([(cx - s * 0.36, cy + s * 0.42), (cx - s * 0.3, cy + s * 0.14), (cx, cy + s * 0.04),
            (cx + s * 0.3, cy + s * 0.14), (cx + s * 0.36, cy + s * 0.42)], colour)


PICTURES = {
    "icon/logo.png": ((28, 28), lambda p: clock_logo(p, 28), 4),
    "img/logo.png": ((60, 60), lambda p: clock_logo(p, 60), 2),
    "icon/menu.png": ((16, 16), lambda p: [p.stroke([(2.5, y), (13.5, y)], 1.6, DARK) for y in (3.5, 8, 12.5)]),
    "icon/min.png": ((16, 16), lambda p: p.stroke([(2.5, 8.5), (13.5, 8.5)], 1.6, DARK)),
    "icon/expand.png": ((16, 16), lambda p: p.stroke([(2.5, 2.5), (13.5, 2.5), (13.5, 13.5), (2.5, 13.5)], 1.5, DARK, True)),
    "icon/normal.png": ((16, 16), lambda p: (
        p.stroke([(5.5, 3.5), (5.5, 2), (14, 2), (14, 10.5), (12.5, 10.5)], 1.4, DARK),
        p.stroke([(2, 5.5), (10.5, 5.5), (10.5, 14), (2, 14)], 1.4, DARK, True))),
    "icon/close.png": ((16, 16), lambda p: (p.stroke([(3, 3), (13, 13)], 1.6, DARK),
                                           p.stroke([(13, 3), (3, 13)], 1.6, DARK))),
    "icon/file_mode.png": ((19, 24), lambda p: (
        document_shape(p, 1, 1, 17, 22, WHITE, LILAC),
        p.stroke([(1, 1), (12.5, 1), (18, 6.5), (18, 23), (1, 23)], 1.4, PURPLE, True),
        p.stroke([(5, 12), (14, 12)], 1.4, PURPLE), p.stroke([(5, 16.5), (11, 16.5)], 1.4, PURPLE))),
    "icon/folder_mode.png": ((24, 24), lambda p: (
        folder_shape(p, 1, 3, 22, 18, PURPLE, rgba("#ADA0F8")),
        p.rect(3, 10, 18, 9, rgba("#FFFFFF", 0.25), 2))),
    "icon/lisa_1.png": ((20, 20), lambda p: (
        p.ring(10, 10, 8.2, 1.6, WHITE), person(p, 10, 10, 12, WHITE))),
    "icon/lisa_2.png": ((12, 12), lambda p: p.stroke([(4, 2.5), (8, 6), (4, 9.5)], 1.6, WHITE)),
    "icon/add_file.png": ((120, 108), lambda p: (
        document_shape(p, 22, 6, 62, 80, LILAC, rgba("#ADA0F8")),
        p.stroke([(34, 40), (66, 40)], 4, WHITE), p.stroke([(34, 54), (58, 54)], 4, WHITE),
        p.circle(84, 78, 24, PURPLE),
        p.stroke([(84, 66), (84, 90)], 4.5, WHITE), p.stroke([(72, 78), (96, 78)], 4.5, WHITE))),
    "icon/loading.png": ((221, 88), lambda p: dots_card(p, 221, 88, PURPLE, spinner)),
    "icon/editing.png": ((221, 88), lambda p: dots_card(p, 221, 88, rgba("#ADA0F8"), pencil)),
    "icon/prompt.png": ((20, 20), lambda p: (
        p.circle(10, 10, 8.5, rgba("#999999")), p.circle(10, 5.8, 1.4, WHITE),
        p.stroke([(10, 9), (10, 14.5)], 2, WHITE))),
    "icon/tips.png": ((20, 20), lambda p: (
        p.circle(10, 10, 9.5, PURPLE), p.circle(10, 5.6, 1.5, WHITE),
        p.stroke([(10, 9), (10, 15)], 2.2, WHITE))),
    "icon/add.png": ((16, 16), lambda p: (p.stroke([(8, 2.5), (8, 13.5)], 1.8, DARK),
                                         p.stroke([(2.5, 8), (13.5, 8)], 1.8, DARK))),
    "icon/back_2.png": ((16, 16), lambda p: (
        p.stroke([(4, 4.5), (10.5, 4.5)] + [(10.5 + 3.5 * math.sin(math.pi * i / 12), 8 - 3.5 * math.cos(math.pi * i / 12)) for i in range(13)]
                 + [(4, 11.5)], 1.6, DARK),
        p.stroke([(6.5, 2), (4, 4.5), (6.5, 7)], 1.6, DARK))),
    "icon/delete_2.png": ((16, 16), lambda p: trash_can(p, 0, 0, 16, DARK, 1.5)),
    "icon/delete.png": ((16, 16), lambda p: trash_can(p, 0, 0, 16, rgba("#3E5475"), 1.5)),
    "icon/folder.png": ((17, 16), lambda p: (
        p.stroke([(1.5, 3), (6, 3), (7.5, 4.8), (15.5, 4.8), (15.5, 14), (1.5, 14)], 1.4, rgba("#3E5475"), True),
        p.stroke([(1.5, 7.5), (15.5, 7.5)], 1.2, rgba("#3E5475")))),
    "icon/enter.png": ((16, 16), lambda p: (
        p.stroke([(1.5, 3), (6, 3), (7.5, 4.8), (14.5, 4.8), (14.5, 13.5), (1.5, 13.5)], 1.3, PURPLE, True),
        p.circle(5, 9.5, 1, PURPLE), p.circle(8, 9.5, 1, PURPLE), p.circle(11, 9.5, 1, PURPLE))),
    "icon/move.png": ((12, 12), lambda p: (
        p.stroke([(6, 1), (6, 11)], 1.3, WHITE), p.stroke([(1, 6), (11, 6)], 1.3, WHITE),
        p.stroke([(4, 3), (6, 1), (8, 3)], 1.3, WHITE), p.stroke([(4, 9), (6, 11), (8, 9)], 1.3, WHITE),
        p.stroke([(3, 4), (1, 6), (3, 8)], 1.3, WHITE), p.stroke([(9, 4), (11, 6), (9, 8)], 1.3, WHITE))),
    "icon/asce.png": ((16, 10), lambda p: (
        p.poly([(4, 1), (7.5, 5), (0.5, 5)], PURPLE), p.poly([(12, 9), (8.5, 5), (15.5, 5)], rgba("#A5A3EE")))),
    "icon/desc.png": ((16, 10), lambda p: (
        p.poly([(4, 1), (7.5, 5), (0.5, 5)], rgba("#A5A3EE")), p.poly([(12, 9), (8.5, 5), (15.5, 5)], PURPLE))),
    "icon/up.png": ((12, 12), lambda p: (p.stroke([(6, 2.5), (6, 9.5)], 1.5, DARK),
                                        p.stroke([(2.5, 6), (9.5, 6)], 1.5, DARK))),
    "icon/down.png": ((12, 12), lambda p: p.stroke([(2.5, 6), (9.5, 6)], 1.5, DARK)),
    "icon/ok.png": ((36, 36), lambda p: (p.circle(18, 18, 17, GREEN),
                                        p.stroke([(10, 18.5), (15.5, 24), (26, 12.5)], 3, WHITE))),
    "icon/error.png": ((36, 36), lambda p: (p.circle(18, 18, 17, rgba("#F25C54")),
                                           p.stroke([(12, 12), (24, 24)], 3, WHITE),
                                           p.stroke([(24, 12), (12, 24)], 3, WHITE))),
    "icon/qr_code.png": ((334, 329), lambda p: qr_placeholder(p, 334, 329), 1),
}


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "ui")
    for name, spec in PICTURES.items():
        size, draw = spec[0], spec[1]
        scale = spec[2] if len(spec) > 2 else 2
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        scaled(size, draw, scale).save(path)


if __name__ == "__main__":
    main()
