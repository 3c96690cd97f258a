// Inside the scene loader and poser: the matrix and quaternion arithmetic
// both use (row vectors, D3DX's conventions).
#pragma once

#include "d3dx8/scene.h"

namespace d3dx {

// r = a x b, summed in the order the mesh reader combines frames, so a pose
// of unanimated frames gives exactly the loader's matrices.
inline void MultiplyRows(const float* a, const float* b, float* r) noexcept {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
}

// q (w, x, y, z) scaled to length 1; false when its length is zero or not finite.
bool NormaliseQuaternion(const float in[4], float out[4]) noexcept;

// The rotation matrix of a unit quaternion (w, x, y, z) as the file writes it,
// in the row-vector layout (the upper 3 x 3 of out; the rest untouched).
void RotationMatrix(const float q[4], float out[16]) noexcept;

// A matrix split into scale, rotation (w, x, y, z) and translation, such that
// scale x rotation x translation gives it back (a mirroring matrix gets a
// negative x scale). False when a row of its upper 3 x 3 has length zero or
// a part is not finite.
bool Decompose(const XMatrix& m, float scale[3], float rotation[4], float translation[3]) noexcept;

// scale x rotation x translation.
void Compose(const float scale[3], const float rotation[4], const float translation[3], XMatrix& out) noexcept;

// Spherical-linear interpolation between unit quaternions the shorter way.
void Slerp(const float a[4], const float b[4], float t, float out[4]) noexcept;

}  // namespace d3dx
