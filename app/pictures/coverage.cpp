#include "app/pictures/coverage.h"
#include "app/look/parts.h"
#include "app/look/indices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A vertex's place in pixels, or keep: the faces using it are not judged.
struct Projected {
    double x, y;
    bool keep;
};

// The pixel centres i + 0.5 (0 <= i < size) in [lo, hi] widened by the
// margin: first..last, none when first > last.
void CentresWithin(double lo, double hi, int size, double& first, double& last) {
    first = std::max(0.0, std::ceil(lo - kCoverageMargin - 0.5));
    last = std::min(double(size - 1), std::floor(hi + kCoverageMargin - 0.5));
}

// Vertices or faces a part of a pass over them at least (ForParts).
constexpr std::size_t kItemsPerPart = 1u << 18;

// Bounding boxes spanning more centres than this are kept unlooked-at.
constexpr double kMostCentresLooked = 16;

// Whether the face a, b, c widened by the margin (each edge moved out by it)
// holds a pixel centre of the picture.
bool MayCoverCentre(const Projected& a, const Projected& b, const Projected& c, int width, int height) {
    double x0, x1, y0, y1;
    CentresWithin(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), width, x0, x1);
    if (x0 > x1) return false;
    CentresWithin(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), height, y0, y1);
    if (y0 > y1) return false;
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMostCentresLooked) return true;
    // Inside is to the left of each edge for a face wound one way, to the
    // right for the other; a face of no area is the margin about its edges.
    const double turn = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0 ? 1.0 : -1.0;
    const Projected* corner[3] = {&a, &b, &c};
    double ex[3], ey[3], length[3];
    for (int e = 0; e < 3; ++e) {
        const Projected &p = *corner[e], &q = *corner[(e + 1) % 3];
        ex[e] = q.x - p.x;
        ey[e] = q.y - p.y;
        length[e] = std::sqrt(ex[e] * ex[e] + ey[e] * ey[e]);
        if (!(length[e] > 1e-9)) return true;
    }
    for (double y = y0; y <= y1; ++y)
        for (double x = x0; x <= x1; ++x) {
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e) {
                const Projected& p = *corner[e];
                const double cross = ex[e] * (y + 0.5 - p.y) - ey[e] * (x + 0.5 - p.x);
                inside = turn * cross >= -kCoverageMargin * length[e];
            }
            if (inside) return true;
        }
    return false;
}

// Unlocks a mesh's buffers on the way out.
struct Locks {
    ID3DXMesh* mesh;
    bool vertices = false, indices = false, attributes = false;
    ~Locks() {
        if (vertices) mesh->UnlockVertexBuffer();
        if (indices) mesh->UnlockIndexBuffer();
        if (attributes) mesh->UnlockAttributeBuffer();
    }
};

}  // namespace

ComRef<ID3DXMesh> FacesInPicture(ID3DXMesh* mesh, const D3DXMATRIX& wvp, int width, int height, DWORD minFaces) {
    if (!mesh || width < 1 || height < 1) return {};
    const DWORD numFaces = mesh->GetNumFaces(), numVertices = mesh->GetNumVertices();
    const DWORD fvf = mesh->GetFVF();
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (numFaces < minFaces || numVertices == 0 || (fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ ||
        stride < 3 * sizeof(float))
        return {};
    const bool wide = mesh->GetOptions() & D3DXMESH_32BIT;
    BYTE* vertices = nullptr;
    BYTE* indices = nullptr;
    DWORD* attributes = nullptr;
    Locks locks{mesh};
    if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertices)) || !vertices) return {};
    locks.vertices = true;
    if (FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &indices)) || !indices) return {};
    locks.indices = true;
    if (FAILED(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes)) || !attributes) return {};
    locks.attributes = true;
    const auto index = [&](std::size_t i) -> DWORD { return ReadMeshIndex(indices, wide, i); };

    std::vector<Projected> place;
    std::vector<DWORD> kept, newIndex;
    try {
        place.resize(numVertices);
        // Window x = (x / w + 1) width / 2, the same for y with the height.
        double m[4][4];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] = wvp.m[r][c];
        ForParts(numVertices, kItemsPerPart, [&](std::size_t first, std::size_t end, unsigned) {
            for (std::size_t v = first; v < end; ++v) {
                float p[3];
                std::memcpy(p, vertices + v * stride, sizeof p);
                double clip[4];
                for (int c = 0; c < 4; ++c) clip[c] = p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + m[3][c];
                Projected& out = place[v];
                out.keep = !(clip[3] > 1e-3) || !std::isfinite(clip[0]) || !std::isfinite(clip[1]) ||
                           !std::isfinite(clip[3]);
                out.x = out.keep ? 0 : (clip[0] / clip[3] + 1) * width / 2;
                out.y = out.keep ? 0 : (clip[1] / clip[3] + 1) * height / 2;
            }
        });
        // The faces kept, in order: each part's list, joined.
        std::vector<DWORD> pieces[kMostParts];
        std::atomic<bool> failed{false};
        const unsigned n = ForParts(numFaces, kItemsPerPart, [&](std::size_t first, std::size_t end, unsigned part) {
            try {
                std::vector<DWORD> piece;  // here, not in pieces: no cache line shared while it runs
                for (std::size_t f = first; f < end; ++f) {
                    const DWORD a = index(3 * f), b = index(3 * f + 1), c = index(3 * f + 2);
                    if (a >= numVertices || b >= numVertices || c >= numVertices) {
                        failed.store(true);
                        return;
                    }
                    const Projected &pa = place[a], &pb = place[b], &pc = place[c];
                    if (pa.keep || pb.keep || pc.keep || MayCoverCentre(pa, pb, pc, width, height))
                        piece.push_back(DWORD(f));
                }
                pieces[part].swap(piece);
            } catch (const std::bad_alloc&) {
                failed.store(true);
            }
        });
        if (failed.load()) return {};
        std::size_t total = 0;
        for (unsigned part = 0; part < n; ++part) total += pieces[part].size();
        if (total == 0 || total > std::size_t(numFaces) / 4 * 3) return {};
        kept.reserve(total);
        for (unsigned part = 0; part < n; ++part) {
            kept.insert(kept.end(), pieces[part].begin(), pieces[part].end());
            pieces[part] = {};
        }
        place = {};
        newIndex.assign(numVertices, 0xFFFFFFFFu);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // The vertices the kept faces use, in their order.
    for (DWORD f : kept)
        for (int k = 0; k < 3; ++k) newIndex[index(3 * std::size_t(f) + k)] = 0;
    DWORD used = 0;
    for (DWORD& to : newIndex)
        if (to == 0) to = used++;
    ComRef<IDirect3DDevice8> device;
    ComRef<ID3DXMesh> out;
    if (FAILED(mesh->GetDevice(device.put())) ||
        FAILED(D3DXCreateMeshFVF(DWORD(kept.size()), used, mesh->GetOptions() & ~D3DXMESH_32BIT, fvf, device.get(),
                                 out.put())))
        return {};
    BYTE* toVertices = nullptr;
    BYTE* toIndices = nullptr;
    DWORD* toAttributes = nullptr;
    Locks outLocks{out.get()};
    if (FAILED(out->LockVertexBuffer(0, &toVertices)) || !toVertices) return {};
    outLocks.vertices = true;
    if (FAILED(out->LockIndexBuffer(0, &toIndices)) || !toIndices) return {};
    outLocks.indices = true;
    if (FAILED(out->LockAttributeBuffer(0, &toAttributes)) || !toAttributes) return {};
    outLocks.attributes = true;
    const bool toWide = out->GetOptions() & D3DXMESH_32BIT;
    for (DWORD v = 0; v < numVertices; ++v)
        if (newIndex[v] != 0xFFFFFFFFu)
            std::memcpy(toVertices + std::size_t(newIndex[v]) * stride, vertices + std::size_t(v) * stride, stride);
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const DWORD f = kept[j];
        toAttributes[j] = attributes[f];
        for (int k = 0; k < 3; ++k) {
            const DWORD to = newIndex[index(3 * std::size_t(f) + k)];
            if (toWide) std::memcpy(toIndices + 4 * (3 * j + k), &to, 4);
            else {
                const std::uint16_t narrow = std::uint16_t(to);
                std::memcpy(toIndices + 2 * (3 * j + k), &narrow, 2);
            }
        }
    }
    return out;
}
