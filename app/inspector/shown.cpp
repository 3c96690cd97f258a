/*
 * Splits each subset of the loaded mesh into runs of consecutive faces that belong to one file
 * mesh, and draws only the runs of shown meshes. Build finds the runs once, from the attribute
 * table and the index buffer. SetShown keeps hidden_ equal to the number of false entries in
 * shown_, so AllShown is a counter check. While that count is zero, the whole subset is drawn in
 * one call. runs_ ends up sorted by subset, so DrawSubset can binary-search a subset's first run.
 */
#include "app/inspector/shown.h"
#include "app/look/indices.h"

#include "win/comref.h"

#include <algorithm>
#include <cstring>
#include <new>

void TShownMeshes::Clear() {
    runs_.clear();
    shown_.clear();
    hidden_ = 0;
    faces_ = 0;
}

bool TShownMeshes::Build(ID3DXMesh* mesh, const std::vector<TVertexRange>& meshes) {
    // Starting from Clear means every failure return below leaves everything drawn.
    Clear();
    if (!mesh) return false;
    const DWORD numVertices = mesh->GetNumVertices(), numFaces = mesh->GetNumFaces();
    // The meshes by first vertex, for finding a face's mesh; ranges must lie
    // within the loaded mesh and not overlap.
    std::vector<std::uint32_t> order(meshes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return meshes[a].first < meshes[b].first; });
    std::uint64_t end = 0;
    for (std::uint32_t i : order) {
        const std::uint64_t first = meshes[i].first, last = first + meshes[i].count;
        // With ranges sorted by start, overlap shows as a start below the previous end: {0,10}
        // then {5,5} fails, {0,10} then {10,5} passes. Empty ranges do not advance end.
        if (first < end || last > numVertices) return false;
        if (meshes[i].count) end = last;
    }
    DWORD tableSize = 0;
    if (FAILED(mesh->GetAttributeTable(nullptr, &tableSize))) return false;
    std::vector<D3DXATTRIBUTERANGE> table(tableSize);
    if (tableSize && FAILED(mesh->GetAttributeTable(table.data(), &tableSize))) return false;
    BYTE* indices = nullptr;
    if (FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &indices)) || !indices) return false;
    const bool wide = mesh->GetOptions() & D3DXMESH_32BIT;
    // A face's mesh is judged by its first index alone.
    const auto vertexOf = [&](std::size_t face) { return ReadMeshIndex(indices, wide, face * 3); };
    const auto meshOf = [&](std::uint32_t vertex) -> std::uint32_t {
        auto it = std::upper_bound(order.begin(), order.end(), vertex,
                                   [&](std::uint32_t v, std::uint32_t m) { return v < meshes[m].first; });
        // Example: ranges {0,10} and {20,5}, vertex 12: upper_bound stops at the range starting at
        // 20; the previous range misses, since 12 - 0 is not below 10, so the result is kNoMesh.
        if (it == order.begin()) return kNoMesh;
        const TVertexRange& r = meshes[*std::prev(it)];
        return vertex - r.first < r.count ? *std::prev(it) : kNoMesh;
    };
    try {
        for (const D3DXATTRIBUTERANGE& a : table) {
            // Entries running past the mesh's faces are skipped; the test is written so FaceStart
            // + FaceCount cannot overflow.
            if (a.FaceStart > numFaces || a.FaceCount > numFaces - a.FaceStart) continue;
            for (DWORD f = a.FaceStart; f < a.FaceStart + a.FaceCount;) {
                const std::uint32_t m = meshOf(vertexOf(f));
                DWORD g = f + 1;
                while (g < a.FaceStart + a.FaceCount && meshOf(vertexOf(g)) == m) ++g;
                // Faces of no listed mesh take the attribute entry's own vertex span.
                const DWORD vStart = m == kNoMesh ? a.VertexStart : meshes[m].first;
                const DWORD vCount = m == kNoMesh ? a.VertexCount : meshes[m].count;
                runs_.push_back({a.AttribId, f, g - f, vStart, vCount, m});
                f = g;
            }
            // faces_ is what FacesShown returns while nothing is hidden.
            faces_ += a.FaceCount;
        }
        shown_.assign(meshes.size(), true);
    } catch (const std::bad_alloc&) {
        // The index buffer is still locked here, so it is unlocked before clearing back to all
        // drawn.
        mesh->UnlockIndexBuffer();
        Clear();
        return false;
    }
    mesh->UnlockIndexBuffer();
    // The sort is stable, so faces stay in order within a subset, which the merging in DrawSubset
    // relies on.
    std::stable_sort(runs_.begin(), runs_.end(), [](const TRun& a, const TRun& b) { return a.subset < b.subset; });
    return true;
}

void TShownMeshes::SetShown(std::uint32_t index, bool shown) {
    if (index >= shown_.size() || shown_[index] == shown) return;
    shown_[index] = shown;
    // hidden_ changes only when the state flips, so it cannot go below zero.
    if (shown) --hidden_;
    else ++hidden_;
}

std::uint32_t TShownMeshes::FacesShown() const {
    if (AllShown()) return faces_;
    std::uint32_t n = 0;
    for (const TRun& r : runs_) n += RunShown(r) ? r.faceCount : 0;
    return n;
}

void TShownMeshes::DrawSubset(ID3DXMesh* mesh, DWORD subset) const {
    if (!mesh) return;
    if (AllShown()) {
        mesh->DrawSubset(subset);
        return;
    }
    auto it = std::lower_bound(runs_.begin(), runs_.end(), subset, [](const TRun& r, DWORD s) { return r.subset < s; });
    if (it == runs_.end() || it->subset != subset) return;
    ComRef<IDirect3DDevice8> device;
    ComRef<IDirect3DVertexBuffer8> vb;
    ComRef<IDirect3DIndexBuffer8> ib;
    if (FAILED(mesh->GetDevice(device.put())) || FAILED(mesh->GetVertexBuffer(vb.put())) ||
        FAILED(mesh->GetIndexBuffer(ib.put())) || !device || !vb || !ib)
        return;
    // The buffers are bound by hand because each run is drawn with DrawIndexedPrimitive, not
    // through the mesh.
    device->SetVertexShader(mesh->GetFVF());
    device->SetStreamSource(0, vb.get(), D3DXGetFVFVertexSize(mesh->GetFVF()));
    device->SetIndices(ib.get(), 0);
    for (; it != runs_.end() && it->subset == subset; ++it) {
        if (!RunShown(*it)) continue;
        // Adjacent shown runs go as one draw over the vertices they span.
        DWORD faceEnd = it->faceStart + it->faceCount;
        DWORD vLo = it->vertexStart, vHi = it->vertexStart + it->vertexCount;
        auto next = std::next(it);
        for (; next != runs_.end() && next->subset == subset && RunShown(*next) && next->faceStart == faceEnd; ++next) {
            faceEnd += next->faceCount;
            vLo = std::min(vLo, next->vertexStart);
            vHi = std::max(vHi, next->vertexStart + next->vertexCount);
        }
        // Example: runs of faces 0–9 over vertices 0–99 and faces 10–14 over vertices 100–149 make
        // one draw: start index 0, vertices 0 to 150, 15 triangles.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, vLo, vHi - vLo, it->faceStart * 3, faceEnd - it->faceStart);
        // Stepping back one lets the loop's ++it land on the first run not merged.
        it = std::prev(next);
    }
}
