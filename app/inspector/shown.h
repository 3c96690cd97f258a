// Which of a file's meshes are drawn (the inspector's check boxes): all of
// them until one is hidden. The loaded mesh merges the file's meshes into one
// and sorts its faces by subset, so a subset can hold faces of several
// meshes; each mesh's faces name only its own vertices, and the stable sort
// keeps them together within a subset. So each subset splits into runs of
// faces by mesh, found once from the index buffer, and a hidden mesh's runs
// are left out of the draw. Plain C++ over the D3D interfaces; no toolkit.
#pragma once

#include "d3dx8/d3dx8.h"

#include <cstdint>
#include <vector>

class TShownMeshes {
public:
    // One mesh of the file: its vertices in the loaded mesh.
    struct TVertexRange {
        std::uint32_t first = 0, count = 0;
    };

    // Forgets the mesh: everything drawn.
    void Clear();
    // Reads `mesh`'s faces and attribute table once. `meshes` are the file's
    // meshes in the loaded mesh's merge order. False (everything drawn,
    // hiding ignored) when the mesh cannot be read or a range runs past its
    // vertices.
    bool Build(ID3DXMesh* mesh, const std::vector<TVertexRange>& meshes);
    // Hides or shows mesh `index` (ignored out of range).
    void SetShown(std::uint32_t index, bool shown);
    bool Shown(std::uint32_t index) const { return index >= shown_.size() || shown_[index]; }
    bool AllShown() const { return hidden_ == 0; }
    // Faces drawn in all (every face while all are shown).
    std::uint32_t FacesShown() const;

    // Draws subset `subset` of `mesh` (the mesh given to Build, or a copy of
    // it with the same faces): all of it while everything is shown,
    // otherwise the runs of shown meshes, adjacent runs as one draw.
    void DrawSubset(ID3DXMesh* mesh, DWORD subset) const;

private:
    struct TRun {
        DWORD subset, faceStart, faceCount, vertexStart, vertexCount;
        std::uint32_t mesh;  // kNoMesh: faces of no listed mesh (always drawn)
    };
    static constexpr std::uint32_t kNoMesh = 0xFFFFFFFFu;
    bool RunShown(const TRun& r) const { return r.mesh == kNoMesh || Shown(r.mesh); }

    std::vector<TRun> runs_;  // by subset, faces in order
    std::vector<bool> shown_;
    std::uint32_t hidden_ = 0;
    std::uint32_t faces_ = 0;
};
