#!/usr/bin/env python3
"""Draws the data grid's pictures and cursors into this folder (run once; the files are kept
in the repository): the indicator pictures (6 x 11), the sort markers (10 x 9) and the two
selection cursors (32 x 32 with their hot spots)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE, BLACK = (255, 255, 255), (0, 0, 0)
TEAL, GREY, FUCHSIA = (128, 128, 0), (128, 128, 128), (255, 0, 255)  # (b, g, r) as stored


def bmp(name, width, height, palette, pixel, bits=1):
    """pixel(x, y) gives a palette index; bits per pixel 1 (2 colours) or 4 (16 colours)."""
    row = ((width * bits + 31) // 32) * 4
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray(row)
        for x in range(width):
            v = pixel(x, y)
            if bits == 1:
                line[x // 8] |= v << (7 - x % 8)
            else:
                line[x // 2] |= v << (4 if x % 2 == 0 else 0)
        data += line
    colours = 1 << bits
    pal = b"".join(bytes(c) + b"\0" for c in palette) + b"\0\0\0\0" * (colours - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835, colours, 0)
    offset = 14 + len(header) + len(pal)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + pal + data)


def triangle(x, y):  # right-pointing, 6 wide at the middle row of 11
    return x <= min(y, 10 - y)


def caret(x, y):
    return (y in (0, 10) and 1 <= x <= 4) or (2 <= x <= 3)


def star(x, y):
    return (2 <= x <= 3 and 2 <= y <= 8) or (y == 5 and 0 <= x <= 5) or (abs(x - 2.5) == abs(y - 5) + 0.5 and 3 <= y <= 7)


def dot(x, y, cx=2.5, cy=5.0, r=2.6):
    return (x + 0.5 - cx - 0.5) ** 2 + (y - cy) ** 2 <= r * r


def arrow_and_dot(x, y):
    return (x <= min(y, 10 - y) and x <= 3 and 2 <= y <= 8) or dot(x, y, 4.5, 5.0, 1.6)


def mono(name, shape):
    bmp(name, 6, 11, [WHITE, BLACK], lambda x, y: 1 if shape(x, y) else 0)


mono("DBGARROWEH.bmp", triangle)
mono("DBEDITEH.bmp", caret)
mono("DBINSERTEH.bmp", star)
mono("DBMULTIDOTEH.bmp", dot)
mono("DBMULTIARROWEH.bmp", arrow_and_dot)
bmp("DBGARROWEHW.bmp", 6, 11, [TEAL, WHITE], lambda x, y: 1 if triangle(x, y) else 0, 4)


def down_marker(x, y):  # edges of a downward triangle: top row 1, apex (4, 8)
    if y == 1 and 0 <= x <= 8:
        return 1
    if y >= 1 and x == (y - 1) * 4 // 7:
        return 1
    if y >= 1 and x == 8 - (y - 1) * 4 // 7:
        return 2
    return 0


def up_marker(x, y):  # apex (4, 0), bottom row 7
    if y == 7 and 0 <= x <= 8:
        return 2
    if y <= 7 and x == 4 - y * 4 // 7:
        return 1
    if y <= 7 and x == 4 + y * 4 // 7:
        return 2
    return 0


bmp("DBSMDOWNEH.bmp", 10, 9, [FUCHSIA, GREY, WHITE], down_marker, 4)
bmp("DBSMUPEH.bmp", 10, 9, [FUCHSIA, GREY, WHITE], up_marker, 4)


def cursor(name, hot, inside):
    """A 32 x 32 cursor: black shape with a white rim, transparent elsewhere."""
    def rim(x, y):
        return not inside(x, y) and any(inside(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1))
    size = 32
    xor = bytearray()
    and_mask = bytearray()
    for y in range(size - 1, -1, -1):
        bits = 0
        for x in range(size):
            if inside(x, y):
                xor += bytes(BLACK)
            elif rim(x, y):
                xor += bytes(WHITE)
            else:
                xor += b"\0\0\0"
                bits |= 1 << (size - 1 - x)
        and_mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(struct.pack("<HHH", 0, 2, 1))
        f.write(struct.pack("<BBBBHHII", size, size, 0, 0, hot[0], hot[1], len(image), 22))
        f.write(image)


def down_arrow(x, y):  # thick shaft, head narrowing to the hot spot (15, 19)
    return (13 <= x <= 17 and 3 <= y <= 12) or (12 < y <= 19 and abs(x - 15) <= 19 - y)


def right_arrow(x, y):  # hot spot (19, 16)
    return (14 <= y <= 18 and 3 <= x <= 12) or (12 < x <= 19 and abs(y - 16) <= 19 - x)


cursor("DOWNCUREH.cur", (15, 19), down_arrow)
cursor("RIGHTCUREH.cur", (19, 16), right_arrow)
