// D3DX matrix helpers: row vectors (v' = v * M), left-handed, depth 0..1.
#include "d3dx8/d3dx8.h"

#include <cmath>

namespace {

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A zero vector stays zero rather than turning into NaNs.
D3DXVECTOR3 Normalize(const D3DXVECTOR3& v) {
    const float len = std::sqrt(Dot(v, v));
    if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
    return {v.x / len, v.y / len, v.z / len};
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    if (!out) return nullptr;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
    return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    if (!out || !a || !b) return nullptr;
    // Building into a local and copying it at the end keeps the result right when out is the same
    // matrix as a or b.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a->m[i][k] * b->m[k][j];
            r.m[i][j] = s;
        }
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
    if (!out || !eye || !at || !up) return nullptr;
    const D3DXVECTOR3 z = Normalize(Sub(*at, *eye));
    // If up points along the view direction, this cross product is zero, so x and then y come out
    // as zero vectors instead of NaNs.
    const D3DXVECTOR3 x = Normalize(Cross(*up, z));
    const D3DXVECTOR3 y = Cross(z, x);
    out->_11 = x.x; out->_12 = y.x; out->_13 = z.x; out->_14 = 0.0f;
    out->_21 = x.y; out->_22 = y.y; out->_23 = z.y; out->_24 = 0.0f;
    out->_31 = x.z; out->_32 = y.z; out->_33 = z.z; out->_34 = 0.0f;
    // Each translation entry is minus the eye's coordinate along that axis, so the eye itself maps
    // to the origin.
    out->_41 = -Dot(x, *eye); out->_42 = -Dot(y, *eye); out->_43 = -Dot(z, *eye); out->_44 = 1.0f;
    return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
    if (!out) return nullptr;
    // ys is the cotangent of half the vertical angle: a fovy of pi/2 gives 1, and an aspect of 4/3
    // then gives xs = 0.75.
    const float ys = 1.0f / std::tan(fovy / 2.0f);
    const float xs = ys / aspect;
    // With zn = 1 and zf = 100, q = 100/99. View depth 1 gives (q - q) / 1 = 0, and depth 100
    // gives (100q - q) / 100 = 1.
    const float q = zf / (zf - zn);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = 0.0f;
    out->_11 = xs;
    out->_22 = ys;
    out->_33 = q;
    // Copies view-space z into w for the perspective divide.
    out->_34 = 1.0f;
    out->_43 = -zn * q;
    return out;
}

// Bytes per vertex of a flexible vertex format.
UINT D3DXGetFVFVertexSize(DWORD fvf) {
    UINT size = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    default:
        // XYZB1..XYZB5: position plus 1..5 blend weights.
        if ((fvf & D3DFVF_POSITION_MASK) >= 0x006) size = 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - 0x006) / 2 + 1);
        break;
    }
    if (fvf & D3DFVF_NORMAL) size += 12;
    if (fvf & D3DFVF_PSIZE) size += 4;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_SPECULAR) size += 4;
    // Each set's size comes from two bits starting at bit 16, where codes 0-3 mean 2, 3, 4 and 1
    // floats. XYZ | NORMAL | TEX1 with code 0 gives 12 + 12 + 8 = 32 bytes.
    const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    static constexpr UINT kFloats[4] = {2, 3, 4, 1};
    for (DWORD i = 0; i < sets && i < 8; ++i) size += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
    return size;
}
