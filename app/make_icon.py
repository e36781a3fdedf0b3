#!/usr/bin/env python3
"""Draws the program's icon (a down arrow onto a tray, on a blue tile) and
writes TarvelVers.ico beside this script: 16, 24, 32 and 48 px as 32-bit
DIBs, 256 px as PNG. Needs only the standard library."""
import os
import struct
import zlib

SAMPLES = 4  # per axis, for anti-aliased edges


def inside(x, y):
    """Colour (r, g, b, a) of the point (x, y) in the unit square, y downward."""
    # Rounded tile.
    r = 0.16
    cx = min(max(x, r + 0.03), 0.97 - r)
    cy = min(max(y, r + 0.03), 0.97 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    white = (255, 255, 255, 255)
    # Arrow: shaft and head.
    if 0.42 <= x <= 0.58 and 0.16 <= y <= 0.50:
        return white
    if 0.48 <= y <= 0.70 and abs(x - 0.5) <= (0.70 - y) * 1.15:
        return white
    # Tray.
    if 0.76 <= y <= 0.84 and 0.22 <= x <= 0.78:
        return white
    if 0.62 <= y <= 0.84 and (0.22 <= x <= 0.30 or 0.70 <= x <= 0.78):
        return white
    t = y
    return (int(40 + 30 * t), int(110 + 40 * t), int(200 - 40 * t), 255)


def render(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = inside((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            a = acc[3] / (SAMPLES * SAMPLES)
            rgb = [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            row.append((rgb[0], rgb[1], rgb[2], int(round(a))))
        rows.append(row)
    return rows


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = []
    for size in (16, 24, 32, 48, 256):
        rows = render(size)
        images.append((size, png(size, rows) if size == 256 else dib(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "TarvelVers.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
