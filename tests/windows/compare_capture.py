#!/usr/bin/env python3
"""Compares two captures of the window (8-bit RGBA PNGs, as --screenshot writes them):
the same size, and the same palette areas, judged tile by tile by each tile's most common
colour. Text may differ (paths are written the system's way), so only a few tiles may.

Usage: compare_capture.py EXPECTED.png ACTUAL.png
"""
import struct
import sys
import zlib
from collections import Counter

TILE = 10
# The share of tiles whose main colour must agree, and how close (per channel) counts.
MIN_AGREEING = 0.97
TOLERANCE = 6


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"{path}: expected 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def main_colours(width, height, rows):
    tiles = {}
    for ty in range(0, height, TILE):
        for tx in range(0, width, TILE):
            count = Counter()
            for y in range(ty, min(ty + TILE, height)):
                row = rows[y]
                for x in range(tx, min(tx + TILE, width)):
                    count[row[x * 4:x * 4 + 3]] += 1
            tiles[(tx, ty)] = count.most_common(1)[0][0]
    return tiles


def main():
    expected_path, actual_path = sys.argv[1], sys.argv[2]
    ew, eh, erows = read_png(expected_path)
    aw, ah, arows = read_png(actual_path)
    if (ew, eh) != (aw, ah):
        sys.exit(f"sizes differ: {ew}x{eh} against {aw}x{ah}")
    expected = main_colours(ew, eh, erows)
    actual = main_colours(aw, ah, arows)
    agreeing = sum(
        1 for key, colour in expected.items()
        if all(abs(x - y) <= TOLERANCE for x, y in zip(colour, actual[key])))
    identical = sum(
        1 for ty in range(0, eh, TILE) for tx in range(0, ew, TILE)
        if all(erows[y][tx * 4:(tx + TILE) * 4] == arows[y][tx * 4:(tx + TILE) * 4]
               for y in range(ty, min(ty + TILE, eh))))
    share = agreeing / len(expected)
    print(f"{ew}x{eh}: {agreeing} of {len(expected)} tiles ({share:.1%}) have the same main "
          f"colour; {identical} ({identical / len(expected):.1%}) are pixel for pixel equal")
    if share < MIN_AGREEING:
        sys.exit(f"fewer than {MIN_AGREEING:.0%} of the tiles agree")


if __name__ == "__main__":
    main()
