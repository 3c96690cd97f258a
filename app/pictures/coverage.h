// The faces a picture can show. A face whose projection holds no pixel
// centre of the picture gives no pixel at all (a triangle is drawn at the
// pixel centres inside it), so leaving it out changes no pixel; on a mesh of
// millions of faces drawn into a thumbnail that is most of them, and most of
// the drawing's time on a software rasterizer.
#pragma once

#include "d3dx8/d3dx8.h"
#include "win/comref.h"

// Pixels a face's projection is widened by before looking for a centre in
// it: far more than the rasterizer's rounding (1/256 of a pixel) and the
// difference between the device's float arithmetic and this double one.
inline constexpr double kCoverageMargin = 1.0 / 64;

// A new mesh with the faces of `mesh` (in their order, with their
// attributes) whose projection through `worldViewProjection` (row vectors,
// as the device's world x view x projection) can hold a pixel centre of a
// width x height picture, and the vertices those use; faces with a corner
// at or behind the eye, or not finite, are kept. Null, to draw the mesh as
// it is, when the mesh has fewer than `minFaces` faces, when fewer than a
// quarter of its faces would go, or when anything fails.
ComRef<ID3DXMesh> FacesInPicture(ID3DXMesh* mesh, const D3DXMATRIX& worldViewProjection, int width, int height,
                                 DWORD minFaces);
