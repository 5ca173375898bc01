#!/usr/bin/python3
"""Writes pelmora.ico: the program icon, one 32 x 32 image in 24-bit colour.

The picture is a white "P" on a blue rounded square, with an orange network
bus and two nodes running out of the foot of the letter. Edges inside the
square are smoothed by 4 x 4 supersampling; the square's own outline is cut
by the 1-bit transparency mask.

Usage: make_icon.py [OUTPUT]   (default: pelmora.ico beside this script)

Only the standard library is used, and the output is the same on every run.
"""

import os
import struct
import sys

SIZE = 32
SUB = 4  # supersampling factor per axis

CORNER = 6.0  # corner radius of the background square, in pixels

BLUE_TOP = (0x2E, 0x7B, 0xD6)
BLUE_BOTTOM = (0x14, 0x45, 0x86)
WHITE = (0xFF, 0xFF, 0xFF)
ORANGE = (0xF5, 0xA6, 0x23)


def in_rounded_square(x, y):
    """Whether the point lies inside the background square (0..SIZE)."""
    r = CORNER
    cx = min(max(x, r), SIZE - r)
    cy = min(max(y, r), SIZE - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_letter(x, y):
    """The letter P: a stem and a bowl with a hole."""
    # Stem.
    if 7.5 <= x <= 12.5 and 5.5 <= y <= 26.5:
        return True
    # Bowl: a flat part joined to a half disc on the right, minus the hole.
    bowl_cx, bowl_cy = 15.5, 12.5
    outer = ((12.0 <= x <= bowl_cx and 5.5 <= y <= 19.5) or
             (x >= bowl_cx and (x - bowl_cx) ** 2 + (y - bowl_cy) ** 2 <= 7.0 ** 2))
    if not outer:
        return False
    hole = ((12.0 <= x <= bowl_cx and 9.0 <= y <= 16.0) or
            (x >= bowl_cx and (x - bowl_cx) ** 2 + (y - bowl_cy) ** 2 <= 3.5 ** 2))
    return not hole


def in_network(x, y):
    """A bus line from the stem's foot to the right, with two nodes on it."""
    if 12.0 <= x <= 25.5 and 22.5 <= y <= 24.5:
        return True
    for nx, ny, r in ((19.5, 23.5, 2.6), (25.5, 23.5, 3.0)):
        if (x - nx) ** 2 + (y - ny) ** 2 <= r * r:
            return True
    return False


def background(y):
    t = y / (SIZE - 1)
    return tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))


def render():
    """Returns (pixels, opaque): rows top-down of (r, g, b), and a mask."""
    pixels = []
    opaque = []
    for py in range(SIZE):
        row = []
        row_mask = []
        for px in range(SIZE):
            inside = in_rounded_square(px + 0.5, py + 0.5)
            row_mask.append(inside)
            if not inside:
                row.append((0, 0, 0))
                continue
            base = background(py)
            acc = [0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    if in_network(x, y):
                        colour = ORANGE
                    elif in_letter(x, y):
                        colour = WHITE
                    else:
                        colour = base
                    for i in range(3):
                        acc[i] += colour[i]
            n = SUB * SUB
            row.append(tuple((c + n // 2) // n for c in acc))
        pixels.append(row)
        opaque.append(row_mask)
    return pixels, opaque


def ico_bytes(pixels, opaque):
    xor_stride = (SIZE * 3 + 3) & ~3
    and_stride = ((SIZE + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for py in reversed(range(SIZE)):  # bitmap rows run bottom-up
        row = bytearray()
        for r, g, b in pixels[py]:
            row += bytes((b, g, r))
        row += bytes(xor_stride - len(row))
        xor += row
        bits = bytearray(and_stride)
        for px, inside in enumerate(opaque[py]):
            if not inside:  # 1 = transparent
                bits[px // 8] |= 0x80 >> (px % 8)
        mask += bits

    header = struct.pack('<IiiHHIIiiII',
                         40,          # biSize
                         SIZE,        # biWidth
                         SIZE * 2,    # biHeight: XOR bitmap and AND mask
                         1,           # biPlanes
                         24,          # biBitCount
                         0,           # biCompression: BI_RGB
                         len(xor) + len(mask),
                         0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)

    icondir = struct.pack('<HHH', 0, 1, 1)  # reserved, type icon, one image
    entry = struct.pack('<BBBBHHII',
                        SIZE, SIZE,  # width, height
                        0,           # colour count (0: more than 256)
                        0,           # reserved
                        1,           # planes
                        24,          # bits per pixel
                        len(image),
                        6 + 16)      # offset of the image
    return icondir + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'pelmora.ico')
    data = ico_bytes(*render())
    with open(out, 'wb') as f:
        f.write(data)
    print(f'{out}: {len(data)} bytes')


if __name__ == '__main__':
    main()
