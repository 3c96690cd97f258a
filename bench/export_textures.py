#!/usr/bin/env python3
"""Stand-in textures for the export benchmark.

    export_textures.py OUT_DIR FILE.x [SIDE]

Copies FILE.x into OUT_DIR and writes beside it, as DDS files, every texture
it names that ends in .dds and has no folder in its name and that the sample
folder does not hold (the SDK's DwarfWithEffectInstance.x comes without its
seven). Each is SIDE x SIDE (default 1024) DXT5 with its full mip chain, as
the SDK's figures ship theirs, with painted-looking content: smooth colour
fields with grain, so deflate sees what it sees on a real texture. Prints
the names written.
"""
import math
import os
import re
import shutil
import struct
import sys


def rgb565(r, g, b):
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def dxt5_level(side, seed):
    blocks = max(1, side // 4)
    out = bytearray()
    # Alpha: opaque block (both ends 255, indices 0) keeps the figure opaque.
    alpha = bytes([255, 255, 0, 0, 0, 0, 0, 0])
    state = seed * 2654435761 & 0xFFFFFFFF
    for by in range(blocks):
        for bx in range(blocks):
            u, v = bx / blocks, by / blocks
            r = int(127 + 100 * math.sin(6.3 * u + seed))
            g = int(127 + 100 * math.sin(4.1 * v + 2 * seed))
            b = int(127 + 100 * math.sin(3.7 * (u + v) + seed))
            c0 = rgb565(min(255, r + 24), min(255, g + 24), min(255, b + 24))
            c1 = rgb565(max(0, r - 24), max(0, g - 24), max(0, b - 24))
            if c0 < c1:
                c0, c1 = c1, c0
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            # Grain: two of every four texels vary, the rest follow the field.
            idx = (state & 0xAAAAAAAA) | 0x11111111 & ~(state >> 1)
            out += alpha + struct.pack('<HHI', c0, c1, idx & 0xFFFFFFFF)
    return bytes(out)


def dds(side, seed):
    levels, s = [], side
    while True:
        levels.append(dxt5_level(s, seed))
        if s == 1:
            break
        s //= 2
    header = struct.pack('<4sIIIIIII44sIIIIIIIIIIIII', b'DDS ', 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000,
                         side, side, len(levels[0]), 0, len(levels), b'\0' * 44,
                         32, 0x4, 0x35545844, 0, 0, 0, 0, 0,  # DDPF_FOURCC, DXT5
                         0x1000 | 0x8 | 0x400000, 0, 0, 0, 0)
    return header + b''.join(levels)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out_dir, xfile = sys.argv[1], sys.argv[2]
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
    os.makedirs(out_dir, exist_ok=True)
    shutil.copy(xfile, out_dir)
    text = open(xfile, 'rb').read().decode('latin-1')
    names = sorted(set(re.findall(r'"([^"\\/]+\.dds)"', text, re.IGNORECASE)))
    for seed, name in enumerate(names):
        if os.path.exists(os.path.join(os.path.dirname(xfile), name)):
            continue
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(dds(side, seed + 1))
        print(name)


if __name__ == '__main__':
    main()
