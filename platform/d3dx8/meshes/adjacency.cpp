// Face adjacency: which faces share an edge.
#include "mesh_internal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace d3dx {
namespace {

// Position bits of vertex v, for matching vertices at the same place.
inline void PositionKey(const std::byte* vertices, UINT stride, std::uint32_t v, std::uint32_t out[3]) noexcept {
    std::memcpy(out, vertices + std::size_t(v) * stride, 12);
}

struct Edge {
    std::uint64_t key;   // the two end points' representatives, lower first
    std::uint32_t slot;  // face * 3 + k
    bool forward;        // from the lower representative to the higher
};

// Edges of a run waiting for a partner, first in first out.
struct Waiting {
    std::vector<std::uint32_t> items;
    std::size_t head = 0;
    void clear() noexcept {
        items.clear();
        head = 0;
    }
};

struct RunQueues {
    Waiting byDirection[2], left;
    std::vector<std::uint32_t> rest;
};

// Pairs the edges of one run (one edge shared by several faces). In slot
// order, each edge pairs with the earliest earlier edge still unpaired that
// belongs to another face: first only with edges of the opposite direction
// (consistently wound neighbours), then with whatever is left. This is the
// pairing of taking each unpaired edge in turn and giving it the first later
// one, found in time linear in the run, so that thousands of faces on one
// edge cost no more than as many apart. Only a degenerate face has two edges
// in one run, and they are neighbours in slot order: when the earliest
// waiting edge is the other edge of the same face, nothing else waits.
void PairRun(const Edge* run, std::size_t n, DWORD* out, RunQueues& q) {
    auto face = [&](std::uint32_t e) { return run[e].slot / 3; };
    if (n < 2) return;
    if (n == 2) {  // the usual edge between two faces
        if (face(0) != face(1)) {
            out[run[0].slot] = face(1);
            out[run[1].slot] = face(0);
        }
        return;
    }
    // Pairs e with the earliest waiting edge, when that is of another face.
    auto match = [&](Waiting& w, std::uint32_t e) {
        if (w.head == w.items.size() || face(w.items[w.head]) == face(e)) return false;
        const std::uint32_t x = w.items[w.head++];
        out[run[x].slot] = face(e);
        out[run[e].slot] = face(x);
        return true;
    };
    q.byDirection[0].clear();
    q.byDirection[1].clear();
    q.left.clear();
    for (std::uint32_t e = 0; e < n; ++e)
        if (!match(q.byDirection[!run[e].forward], e)) q.byDirection[run[e].forward].items.push_back(e);
    // What is left of both queues, merged back into slot order.
    Waiting& a = q.byDirection[0];
    Waiting& b = q.byDirection[1];
    q.rest.clear();
    std::merge(a.items.begin() + std::ptrdiff_t(a.head), a.items.end(), b.items.begin() + std::ptrdiff_t(b.head),
               b.items.end(), std::back_inserter(q.rest));
    for (const std::uint32_t e : q.rest)
        if (!match(q.left, e)) q.left.items.push_back(e);
}

}  // namespace

bool ComputeAdjacency(const std::byte* vertices, UINT stride, DWORD numVertices, const std::uint32_t* indices,
                      DWORD numFaces, DWORD* out) noexcept {
    try {
        for (std::size_t i = 0; i < std::size_t(numFaces) * 3; ++i)
            if (indices[i] >= numVertices) return false;
        // Point representatives: the first vertex at each position.
        std::vector<std::uint32_t> rep(numVertices);
        {
            std::size_t size = 64;
            while (size < std::size_t(numVertices) * 2) size *= 2;
            std::vector<std::uint32_t> table(size, 0xFFFFFFFFu);
            for (std::uint32_t v = 0; v < numVertices; ++v) {
                std::uint32_t k[3];
                PositionKey(vertices, stride, v, k);
                std::uint64_t h = (std::uint64_t(k[0]) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(k[1]) * 0xC2B2AE3D27D4EB4Full) ^
                                  (std::uint64_t(k[2]) * 0x165667B19E3779F9ull);
                h ^= h >> 31;
                std::size_t s = std::size_t(h) & (size - 1);
                for (;;) {
                    if (table[s] == 0xFFFFFFFFu) {
                        table[s] = v;
                        rep[v] = v;
                        break;
                    }
                    std::uint32_t o[3];
                    PositionKey(vertices, stride, table[s], o);
                    if (std::memcmp(o, k, 12) == 0) {
                        rep[v] = table[s];
                        break;
                    }
                    s = (s + 1) & (size - 1);
                }
            }
        }
        // Edges sorted by their unordered end points; equal runs share an edge.
        std::vector<Edge> edges;
        edges.reserve(std::size_t(numFaces) * 3);
        for (std::size_t i = 0; i < std::size_t(numFaces) * 3; ++i) out[i] = kNoNeighbour;
        for (std::uint32_t f = 0; f < numFaces; ++f)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = rep[indices[f * 3 + k]], b = rep[indices[f * 3 + (k + 1) % 3]];
                if (a == b) continue;
                const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
                edges.push_back({std::uint64_t(lo) << 32 | hi, f * 3 + std::uint32_t(k), a < b});
            }
        std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
            return x.key != y.key ? x.key < y.key : x.slot < y.slot;
        });
        RunQueues runs;
        for (std::size_t i = 0; i < edges.size();) {
            std::size_t j = i;
            while (j < edges.size() && edges[j].key == edges[i].key) ++j;
            PairRun(edges.data() + i, j - i, out, runs);
            i = j;
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace d3dx
