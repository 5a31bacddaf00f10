#!/usr/bin/env python3
"""Writes app/ortanvel.ico: a blue disc with a white ring broken by two gaps (a "sync" sign),
at 16x16, 32x32 and 48x48, 32-bit BGRA in the classic BMP-in-ICO layout."""
import math
import struct
import sys


def pixel(x, y, size):
    c = (size - 1) / 2.0
    dx, dy = x - c, y - c
    r = math.hypot(dx, dy) / (size / 2.0)
    if r > 1.0:
        return (0, 0, 0, 0)
    alpha = 255 if r < 0.94 else int(255 * max(0.0, (1.0 - r) / 0.06))
    angle = math.degrees(math.atan2(dy, dx)) % 360
    in_ring = 0.45 <= r <= 0.68
    in_gap = any(abs((angle - a + 180) % 360 - 180) < 18 for a in (45, 225))
    if in_ring and not in_gap:
        return (255, 255, 255, alpha)
    return (0x3C, 0x78, 0xD8, alpha)  # (r, g, b, a)


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            rows.append(struct.pack("BBBB", b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)  # alpha carries the shape
    return header + b"".join(rows) + mask


def main(path):
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app/ortanvel.ico")
