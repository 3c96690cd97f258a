#!/usr/bin/env python3
"""Writes the sample model shipped with Tolvane: samples/tolvane_crate.x (text
.X, a textured crate with a roof, inside a rotated frame) and its texture
samples/tolvane_crate.bmp. Everything lies between z = 3 and z = 10, in front
of the viewer's start pose (eye at the origin looking along +Z)."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "samples")


def texture(size=64):
    """A wooden crate face: planks, a frame and a diagonal brace, 24-bit BMP."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            border = x < 6 or y < 6 or x >= size - 6 or y >= size - 6
            brace = abs(x - y) < 4 or abs(x - (size - 1 - y)) < 4
            grain = (math.sin(y * 0.9 + math.sin(x * 0.15) * 3) + 1) * 12
            plank = (y // 10) % 2
            if border:
                r, g, b = 120, 72, 30
            elif brace:
                r, g, b = 150, 95, 45
            else:
                r, g, b = 196 - plank * 18 + grain, 146 - plank * 14 + grain * 0.8, 82 - plank * 8
            if (x // 2 + y // 2) % 17 == 0 and not border:
                r, g, b = r * 0.8, g * 0.8, b * 0.8
            row += bytes((int(max(0, min(255, b))), int(max(0, min(255, g))), int(max(0, min(255, r)))))
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))  # bottom-up
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def cube(h):
    """24 vertices (4 per face), outward normals, clockwise front faces."""
    faces = [  # (normal, u axis, v axis)
        ((0, 0, -1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, 1), (-1, 0, 0), (0, 1, 0)),
        ((1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, -1)),
    ]
    verts, normals, uvs, polys = [], [], [], []
    for n, u, v in faces:
        base = len(verts)
        for su, sv, tu, tv in ((-1, -1, 0, 1), (-1, 1, 0, 0), (1, 1, 1, 0), (1, -1, 1, 1)):
            verts.append(tuple(h * (n[i] + su * u[i] + sv * v[i]) for i in range(3)))
            normals.append(n)
            uvs.append((tu, tv))
        polys.append([base, base + 1, base + 2, base + 3])
    return verts, normals, uvs, polys


def roof(h, top):
    """A four-sided pyramid standing on the crate's top face."""
    apex = (0.0, h + top, 0.0)
    corners = [(-h, h, -h), (-h, h, h), (h, h, h), (h, h, -h)]
    verts, normals, polys = [], [], []
    for i in range(4):
        a, b = corners[i], corners[(i + 1) % 4]
        e1 = [b[k] - a[k] for k in range(3)]
        e2 = [apex[k] - a[k] for k in range(3)]
        n = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        ln = math.sqrt(sum(c * c for c in n))
        n = tuple(c / ln for c in n)
        # Outward means away from the crate's axis.
        mid = [(a[k] + b[k]) / 2 for k in range(3)]
        if n[0] * mid[0] + n[2] * mid[2] < 0:
            n = tuple(-c for c in n)
        base = len(verts)
        verts += [a, apex, b]
        normals += [n, n, n]
        # Winding: cross(v1 - v0, v2 - v0) must point outwards.
        v0, v1, v2 = a, apex, b
        c = [(v1[1]-v0[1])*(v2[2]-v0[2])-(v1[2]-v0[2])*(v2[1]-v0[1]),
             (v1[2]-v0[2])*(v2[0]-v0[0])-(v1[0]-v0[0])*(v2[2]-v0[2]),
             (v1[0]-v0[0])*(v2[1]-v0[1])-(v1[1]-v0[1])*(v2[0]-v0[0])]
        tri = [base, base + 1, base + 2] if sum(c[k] * n[k] for k in range(3)) > 0 else [base, base + 2, base + 1]
        polys.append(tri)
    return verts, normals, polys


def frame_matrix(yaw, pitch, t):
    """Row-vector matrix: rotate about Y, then about X, then translate."""
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    ry = [[cy, 0, -sy], [0, 1, 0], [sy, 0, cy]]
    rx = [[1, 0, 0], [0, cp, sp], [0, -sp, cp]]
    r = [[sum(ry[i][k] * rx[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return [r[0] + [0], r[1] + [0], r[2] + [0], list(t) + [1]], r


def fmt(v):
    return ("%.6f" % v).rstrip("0").rstrip(".") if "." in "%.6f" % v else "%d" % v


def write_x():
    h = 1.5
    cv, cn, cuv, cp = cube(h)
    rv, rn, rp = roof(h, 1.0)
    verts = cv + rv
    normals = cn + rn
    uvs = cuv + [(0.5, 0.5)] * len(rv)
    polys = cp + [[i + len(cv) for i in p] for p in rp]
    mats = [0] * len(cp) + [1] * len(rp)
    m, r = frame_matrix(math.radians(35), math.radians(-20), (0.0, -0.5, 6.3))

    # Everything must stay between z = 3 and z = 10 once placed.
    for v in verts:
        z = sum(v[k] * r[k][2] for k in range(3)) + 6.3
        assert 3.0 < z < 10.0, z

    out = ["xof 0303txt 0032", "// Tolvane sample: a wooden crate with a red roof (vertex colours).", "",
           "Frame Crate {", "  FrameTransformMatrix {",
           "    " + ",".join(fmt(x) for row in m for x in row) + ";;", "  }", "",
           "  Mesh CrateMesh {", "    %d;" % len(verts)]
    out += ["    %s;%s;%s;%s" % (fmt(v[0]), fmt(v[1]), fmt(v[2]), "," if i < len(verts) - 1 else ";")
            for i, v in enumerate(verts)]
    out.append("    %d;" % len(polys))
    out += ["    %d;%s;%s" % (len(p), ",".join(str(i) for i in p), "," if i < len(polys) - 1 else ";")
            for i, p in enumerate(polys)]
    out += ["", "    MeshMaterialList {", "      2;", "      %d;" % len(mats)]
    out += ["      %d%s" % (a, "," if i < len(mats) - 1 else ";") for i, a in enumerate(mats)]
    out += ["      Material Wood {", "        1.0;1.0;1.0;1.0;;", "        8.0;", "        0.2;0.2;0.2;;",
            "        0.0;0.0;0.0;;", '        TextureFilename { "tolvane_crate.bmp"; }', "      }",
            "      Material Roof {", "        0.78;0.16;0.12;1.0;;", "        4.0;", "        0.1;0.1;0.1;;",
            "        0.0;0.0;0.0;;", "      }", "    }", "",
            "    MeshNormals {", "      %d;" % len(normals)]
    out += ["      %s;%s;%s;%s" % (fmt(n[0]), fmt(n[1]), fmt(n[2]), "," if i < len(normals) - 1 else ";")
            for i, n in enumerate(normals)]
    out.append("      %d;" % len(polys))
    out += ["      %d;%s;%s" % (len(p), ",".join(str(i) for i in p), "," if i < len(polys) - 1 else ";")
            for i, p in enumerate(polys)]
    out += ["    }", "", "    MeshTextureCoords {", "      %d;" % len(uvs)]
    out += ["      %s;%s;%s" % (fmt(t[0]), fmt(t[1]), "," if i < len(uvs) - 1 else ";")
            for i, t in enumerate(uvs)]
    # Lighting is off in the viewer, so colours come from the vertices: white
    # under the crate's texture, red on the roof.
    colours = [(1.0, 1.0, 1.0)] * len(cv) + [(0.78, 0.16, 0.12)] * len(rv)
    out += ["    }", "", "    MeshVertexColors {", "      %d;" % len(colours)]
    out += ["      %d;%s;%s;%s;1.0;;%s" % (i, fmt(c[0]), fmt(c[1]), fmt(c[2]), "," if i < len(colours) - 1 else ";")
            for i, c in enumerate(colours)]
    out += ["    }", "  }", "}", ""]
    return "\n".join(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "tolvane_crate.bmp"), "wb") as f:
        f.write(texture())
    with open(os.path.join(OUT, "tolvane_crate.x"), "w", newline="\n") as f:
        f.write(write_x())


if __name__ == "__main__":
    main()
