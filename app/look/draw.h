// Drawing the shown mesh as the window and the pictures both draw it: as
// designed while unlit; while lit, on the copy with normals where the mesh
// has none, each subset's material as lighting shows it (an empty material
// of an untextured subset grey) and its highlight only where it asks, vertex
// colours only where they are not all black, and subsets whose texture's
// alpha cuts out (some texels above the cut-off, some below) cut out by the
// alpha test.
#pragma once

#include "app/look/lighting.h"
#include "gfx/DX8XMESH.h"

#include <vector>

// `scratch` keeps the lit materials' storage from frame to frame;
// `drawSubset`, when given, draws each subset (MeshRenderSubsets). While lit,
// D3DRS_COLORVERTEX and D3DRS_ALPHATESTENABLE are set for the mesh and its
// subsets and put back to TRUE and FALSE (Direct3D's defaults) afterwards.
void DrawMesh(const TMeshSource& ms, lighting::TLighting& lighting, std::vector<D3DMATERIAL8>& scratch,
              const TDrawSubset& drawSubset = {});
