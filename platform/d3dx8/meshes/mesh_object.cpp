// ID3DXMesh: the mesh object the loader hands out.
//
// The mesh keeps its vertices, indices and attributes in system memory and
// uploads them to device buffers on the first draw (again after a locked
// buffer is unlocked). It holds a reference on its device for its lifetime.
#include "mesh_internal.h"
#include "win/comref.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace d3dx {
namespace {

// D3DXMESHOPT_* bits of this library version that order faces by attribute
// besides ATTRSORT (the vertex-cache and strip orders sort by attribute first).
constexpr DWORD kOptVertexCache = 0x04, kOptStripReorder = 0x08;

// New face -> old face.
using Order = util::LargeVector<DWORD>;

// Where each part of an FVF vertex lies, for copying between formats.
struct VertexParts {
    UINT position = 0;  // bytes of the position (and blend weights)
    // Byte offsets within a vertex; -1 when the FVF lacks that part.
    int normal = -1, psize = -1, diffuse = -1, specular = -1;
    DWORD sets = 0;
    // tex[i] and texBytes[i] are the offset and size of set i, filled only for i < sets.
    int tex[8] = {};
    UINT texBytes[8] = {};
    UINT stride = 0;
};

// Lays the parts out in a fixed order: position, normal, point size, diffuse, specular, then the
// texture sets, each at the running offset. For XYZ with a normal, diffuse and one 2-float set:
// normal at 12, diffuse at 24, tex[0] at 28 with 8 bytes, stride 36.
VertexParts PartsOf(DWORD fvf) {
    VertexParts p;
    p.position = D3DXGetFVFVertexSize(fvf & D3DFVF_POSITION_MASK);
    UINT at = p.position;
    // Records an offset only when the bit is set, so absent parts keep -1 and add no bytes.
    const auto take = [&](DWORD bit, int& where, UINT bytes) {
        if (fvf & bit) {
            where = int(at);
            at += bytes;
        }
    };
    take(D3DFVF_NORMAL, p.normal, 12);
    take(D3DFVF_PSIZE, p.psize, 4);
    take(D3DFVF_DIFFUSE, p.diffuse, 4);
    take(D3DFVF_SPECULAR, p.specular, 4);
    static constexpr UINT kFloats[4] = {2, 3, 4, 1};
    // The count field is clamped to 8 because tex and texBytes hold 8 entries.
    p.sets = std::min<DWORD>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (DWORD i = 0; i < p.sets; ++i) {
        p.tex[i] = int(at);
        // Each set has two size bits starting at bit 16: 0 gives 2 floats (8 bytes), 1 gives 3, 2
        // gives 4 and 3 gives 1.
        p.texBytes[i] = 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
        at += p.texBytes[i];
    }
    p.stride = at;
    return p;
}

// FVF bits a mesh's vertices may have: position types, normal, point size,
// colours, up to 8 texture sets and their sizes.
constexpr DWORD kKnownFvfBits = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                                D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | 0xFFFF0000u;

// Holds system-memory copies of vertices, indices and attributes. wide_ selects which index array
// is live, locked_ blocks optimising, cloning and buffer access, and the dirty flags tell upload
// what to copy to the device.
class Mesh final : public RefCounted<ID3DXMesh> {
public:
    Mesh(MeshData&& data, DWORD options, IDirect3DDevice8* device) noexcept
        : device_(ComRef<IDirect3DDevice8>::Retain(device)), options_(options), fvf_(data.fvf), stride_(data.stride), numVertices_(data.numVertices),
          numFaces_(data.numFaces), vertices_(std::move(data.vertices)), attributes_(std::move(data.attributes)) {
        // A mesh is wide when 32-bit indices are asked for or when a 16-bit index cannot name
        // every vertex: 70000 vertices without D3DXMESH_32BIT still give a wide mesh. The bit is
        // added to options_, so GetOptions and clones report it.
        wide_ = (options & D3DXMESH_32BIT) || numVertices_ > 0xFFFFu;
        if (wide_) options_ |= D3DXMESH_32BIT;
        // Indices always arrive as 32-bit values; finish narrows them when the mesh is not wide.
        indices32_ = std::move(data.indices);
    }

    // Converts the indices to 16 bits when they fit; separate from the
    // constructor so the allocation failure can be reported.
    bool finish() noexcept {
        // Wide meshes keep indices32_ as the live array and indices16_ stays empty.
        if (wide_) return true;
        try {
            indices16_.resize(indices32_.size());
        } catch (...) {
            return false;
        }
        // Each value is cast to 16 bits, then indices32_ is freed, so only one index array holds
        // data afterwards.
        for (std::size_t i = 0; i < indices32_.size(); ++i) indices16_[i] = std::uint16_t(indices32_[i]);
        indices32_.clear();
        indices32_.shrink_to_fit();
        return true;
    }


    DWORD GetNumFaces() override { return numFaces_; }
    DWORD GetNumVertices() override { return numVertices_; }
    DWORD GetFVF() override { return fvf_; }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(IDirect3DDevice8** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = ComRef<IDirect3DDevice8>(device_).detach();
        return S_OK;
    }

    // Uploads first, so the device buffers match the system copies. It then binds the FVF shader,
    // stream 0 and the index buffer with base vertex 0.
    HRESULT DrawSubset(DWORD attribId) override {
        if (HRESULT hr = upload(); FAILED(hr)) return hr;
        device_->SetVertexShader(fvf_);
        device_->SetStreamSource(0, vb_.get(), stride_);
        device_->SetIndices(ib_.get(), 0);
        // With a table, only the first range that has this id and a nonzero face count is drawn,
        // starting at index FaceStart * 3. After an attribute sort each id has one range. An id
        // with no range draws nothing and returns S_OK.
        if (!table_.empty()) {
            for (const D3DXATTRIBUTERANGE& r : table_)
                if (r.AttribId == attribId && r.FaceCount)
                    return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, r.VertexStart, r.VertexCount,
                                                         r.FaceStart * 3, r.FaceCount);
            return S_OK;
        }
        // No table: every run of faces with this attribute is drawn.
        HRESULT result = S_OK;
        // Scans for runs of the id: with attributes 0,0,1,0 and id 0, faces 0-1 are drawn, then
        // face 3, each with its own vertex range. A failure is remembered, later runs are still
        // drawn, and the last failure is returned.
        for (DWORD f = 0; f < numFaces_;) {
            if (attributes_[f] != attribId) {
                ++f;
                continue;
            }
            DWORD end = f;
            while (end < numFaces_ && attributes_[end] == attribId) ++end;
            // The smallest index and the count up to the largest one limit the vertices the device
            // has to process for this run.
            const auto [lo, hi] = vertexRange(f, end);
            HRESULT hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, lo, hi - lo + 1, f * 3, end - f);
            if (FAILED(hr)) result = hr;
            f = end;
        }
        return result;
    }

    HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                            ID3DXBuffer** vertexRemap) override {
        if (vertexRemap) *vertexRemap = nullptr;
        // vertexRemap is cleared before this check, so every failing path leaves it null.
        if (flags == 0 || locked_) return D3DERR_INVALIDCALL;
        // Any of the three sorting bits sorts faces by attribute; other flags only rebuild the
        // table.
        const bool sort = flags & (D3DXMESHOPT_ATTRSORT | kOptVertexCache | kOptStripReorder);
        ID3DXBuffer* remap = nullptr;
        try {
            // Faces stay in place when there is nothing to sort by.
            bool identity = true;
            // A face order is needed to fill faceRemap or to carry given adjacency over to the new
            // face order.
            const bool wantOrder = faceRemap || (adjacencyOut && adjacencyIn);
            Order order = sortedOrder(sort, wantOrder, identity);  // empty when unchanged and not wanted

            if (vertexRemap) {
                // Vertices are not reordered: the remap is the identity.
                remap = NewBuffer(std::size_t(numVertices_) * sizeof(DWORD));
                if (!remap) return E_OUTOFMEMORY;
                auto* r = static_cast<DWORD*>(remap->GetBufferPointer());
                for (DWORD i = 0; i < numVertices_; ++i) r[i] = i;
            }
            std::vector<DWORD> adjacency;
            if (adjacencyOut) {
                adjacency.resize(std::size_t(numFaces_) * 3);
                if (adjacencyIn) {
                    std::vector<DWORD> newOf(numFaces_);
                    // newOf inverts order (old face to new face). With order {2,0,1}: newOf[2]=0,
                    // newOf[0]=1, newOf[1]=2, so a neighbour recorded as face 2 becomes face 0.
                    // Neighbour values of numFaces or more become kNoNeighbour.
                    for (DWORD i = 0; i < numFaces_; ++i) newOf[order[i]] = i;
                    for (DWORD i = 0; i < numFaces_; ++i)
                        for (int k = 0; k < 3; ++k) {
                            const DWORD n = adjacencyIn[std::size_t(order[i]) * 3 + k];
                            adjacency[std::size_t(i) * 3 + k] = n < numFaces_ ? newOf[n] : kNoNeighbour;
                        }
                }
            }

            // Adjacency needs every index to name a vertex (an index buffer
            // written through a lock may not); nothing changes otherwise.
            if (adjacencyOut && !adjacencyIn && !indicesInRange()) {
                if (remap) remap->Release();
                return D3DERR_INVALIDCALL;
            }
            // faceRemap receives new face to old face, one DWORD per face.
            if (faceRemap) std::memcpy(faceRemap, order.data(), order.size() * sizeof(DWORD));
            // The order is moved into permuteFaces, which keeps it as faceOrigin_ or composes it
            // with the existing one.
            if (!identity) permuteFaces(std::move(order));
            // The table is rebuilt even when faces did not move, so an unsorted mesh gets one
            // range per run of equal ids.
            buildTable();
            if (adjacencyOut) {
                if (!adjacencyIn) {
                    auto idx = indexCopy();
                    // Computed after permuting, so it describes the faces in their new order.
                    ComputeAdjacency(vertices_.data(), stride_, numVertices_, idx.data(), numFaces_, adjacency.data());
                }
                std::memcpy(adjacencyOut, adjacency.data(), adjacency.size() * sizeof(DWORD));
            }
            if (vertexRemap) *vertexRemap = remap;
            // Indices may have been reordered; attributes are never uploaded, so no other flag is
            // needed.
            ibDirty_ = true;
            return S_OK;
        } catch (const std::bad_alloc&) {
            // The identity remap is released, so the caller receives no buffer on failure.
            if (remap) remap->Release();
            return E_OUTOFMEMORY;
        }
    }

    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
        // size is written even when table is null, so a caller can ask for the count first and
        // then pass an array of at least that many ranges. The count is 0 until OptimizeInplace or
        // a clone sets a table.
        if (size) *size = DWORD(table_.size());
        if (table) std::copy(table_.begin(), table_.end(), table);
        return S_OK;
    }

    HRESULT GetVertexBuffer(IDirect3DVertexBuffer8** buffer) override {
        if (!buffer) return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        // Refused while locked, because upload would copy data that is still being written.
        // Otherwise upload runs first, so the returned buffer is current.
        if (locked_) return D3DERR_INVALIDCALL;
        if (HRESULT hr = upload(); FAILED(hr)) return hr;
        *buffer = ComRef<IDirect3DVertexBuffer8>(vb_).detach();
        return S_OK;
    }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer8** buffer) override {
        if (!buffer) return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        if (locked_) return D3DERR_INVALIDCALL;
        if (HRESULT hr = upload(); FAILED(hr)) return hr;
        *buffer = ComRef<IDirect3DIndexBuffer8>(ib_).detach();
        return S_OK;
    }

    // Returns the system-memory array itself and ignores the flags. Writes reach the device only
    // after the unlock marks the buffer dirty and a later upload copies it.
    HRESULT LockVertexBuffer(DWORD, BYTE** data) override {
        if (!data) return D3DERR_INVALIDCALL;
        *data = reinterpret_cast<BYTE*>(vertices_.data());
        // One locked_ flag is shared by all three locks, and any unlock clears it.
        locked_ = true;
        return S_OK;
    }
    HRESULT UnlockVertexBuffer() override {
        vbDirty_ = true;
        locked_ = false;
        return S_OK;
    }
    HRESULT LockIndexBuffer(DWORD, BYTE** data) override {
        if (!data) return D3DERR_INVALIDCALL;
        *data = wide_ ? reinterpret_cast<BYTE*>(indices32_.data()) : reinterpret_cast<BYTE*>(indices16_.data());
        locked_ = true;
        return S_OK;
    }
    HRESULT UnlockIndexBuffer() override {
        ibDirty_ = true;
        locked_ = false;
        return S_OK;
    }
    HRESULT LockAttributeBuffer(DWORD, DWORD** data) override {
        if (!data) return D3DERR_INVALIDCALL;
        *data = attributes_.data();
        locked_ = true;
        return S_OK;
    }
    HRESULT UnlockAttributeBuffer() override {
        // Attributes are not uploaded, so nothing is marked dirty. The attribute table stays as it
        // was until OptimizeInplace rebuilds it.
        locked_ = false;
        return S_OK;
    }

    HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, ID3DXMesh** clone) override {
        if (!clone) return D3DERR_INVALIDCALL;
        *clone = nullptr;
        // Refused: unknown FVF bits, a position type other than the source's (positions are copied
        // byte for byte), more than 8 sets, or no position.
        if (!device || locked_ || (fvf & ~kKnownFvfBits) || (fvf & D3DFVF_POSITION_MASK) != (fvf_ & D3DFVF_POSITION_MASK) ||
            ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 8 || (fvf & D3DFVF_POSITION_MASK) == 0)
            return D3DERR_INVALIDCALL;
        // The copy's indices go through the new mesh's own checks on drawing;
        // ones naming no vertex are refused here already.
        if (!indicesInRange()) return D3DERR_INVALIDCALL;
        try {
            const VertexParts from = PartsOf(fvf_), to = PartsOf(fvf);
            MeshData data;
            data.fvf = fvf;
            data.stride = to.stride;
            data.numVertices = numVertices_;
            data.numFaces = numFaces_;
            // Zero-filled, so any part the new format has and the source lacks stays zero.
            data.vertices.assign(std::size_t(numVertices_) * to.stride, std::byte{0});  // parts the source lacks
            // indexCopy gives 32-bit values; the new mesh's finish narrows them unless it is wide.
            data.indices = indexCopy();
            data.attributes = attributes_;
            const auto copyPart = [&](int src, int dst, UINT bytes) {
                if (src < 0 || dst < 0) return;
                for (DWORD v = 0; v < numVertices_; ++v)
                    std::memcpy(data.vertices.data() + std::size_t(v) * to.stride + dst,
                                vertices_.data() + std::size_t(v) * stride_ + src, bytes);
            };
            copyPart(0, 0, from.position);
            copyPart(from.normal, to.normal, 12);
            copyPart(from.psize, to.psize, 4);
            copyPart(from.diffuse, to.diffuse, 4);
            copyPart(from.specular, to.specular, 4);
            // Sets are matched by number, and the smaller size is copied. A 3-float set copied
            // into a 2-float set keeps u and v; the reverse copies 8 bytes and leaves the third
            // float zero.
            for (DWORD i = 0; i < std::min(from.sets, to.sets); ++i)
                copyPart(from.tex[i], to.tex[i], std::min(from.texBytes[i], to.texBytes[i]));
            ID3DXMesh* made = nullptr;
            // The 32-bit bit is carried over, so a clone of a wide mesh stays wide.
            if (HRESULT hr = CreateMesh(std::move(data), options | (options_ & D3DXMESH_32BIT), device, &made);
                FAILED(hr))
                return hr;
            // The cast holds because CreateMesh constructs a Mesh.
            auto* m = static_cast<Mesh*>(made);
            // Faces keep their order in the copy, so the table and the map back to load order
            // still apply to it.
            m->table_ = table_;
            m->faceOrigin_ = faceOrigin_;
            *clone = made;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Adjacency for the faces in the order they were loaded (what the
    // loader's adjacency buffer describes), whatever sorting happened since.
    bool originalAdjacency(DWORD* out) noexcept {
        try {
            auto idx = indexCopy();
            // Faces never moved, so adjacency in the current order is already the load order.
            if (faceOrigin_.empty())
                return ComputeAdjacency(vertices_.data(), stride_, numVertices_, idx.data(), numFaces_, out);
            util::LargeVector<DWORD> now(std::size_t(numFaces_) * 3);
            if (!ComputeAdjacency(vertices_.data(), stride_, numVertices_, idx.data(), numFaces_, now.data())) return false;
            // Each current face's row goes to its load-order row, and each neighbour is renamed
            // the same way. With faceOrigin_ {2,0,1}, current face 0 was loaded as face 2, so its
            // three entries land in out[6..8].
            for (DWORD f = 0; f < numFaces_; ++f)
                for (int k = 0; k < 3; ++k) {
                    const DWORD n = now[std::size_t(f) * 3 + k];
                    out[std::size_t(faceOrigin_[f]) * 3 + k] = n == kNoNeighbour ? kNoNeighbour : faceOrigin_[n];
                }
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    // Reads entry i from whichever array is live.
    std::uint32_t index(std::size_t i) const noexcept { return wide_ ? indices32_[i] : indices16_[i]; }

    // Whether every index names one of the vertices.
    bool indicesInRange() const noexcept {
        if (wide_) return std::all_of(indices32_.begin(), indices32_.end(), [&](std::uint32_t i) { return i < numVertices_; });
        return std::all_of(indices16_.begin(), indices16_.end(), [&](std::uint16_t i) { return i < numVertices_; });
    }

    // A 32-bit copy of numFaces * 3 indices at either width, for ComputeAdjacency and for clones.
    util::LargeVector<std::uint32_t> indexCopy() const {
        util::LargeVector<std::uint32_t> v(std::size_t(numFaces_) * 3);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = index(i);
        return v;
    }

    // Smallest and largest index used by faces [firstFace, endFace). Faces with indices 5, 2 and 9
    // give {2, 9}, so callers pass 9 - 2 + 1 = 8 vertices.
    std::pair<DWORD, DWORD> vertexRange(DWORD firstFace, DWORD endFace) const noexcept {
        const std::size_t from = std::size_t(firstFace) * 3, to = std::size_t(endFace) * 3;
        return wide_ ? Range(indices32_.data() + from, indices32_.data() + to)
                     : Range(indices16_.data() + from, indices16_.data() + to);
    }
    template <class Index>
    static std::pair<DWORD, DWORD> Range(const Index* p, const Index* end) noexcept {
        // lo starts at the largest value, so an empty span would give lo above hi; both callers
        // pass only non-empty runs.
        Index lo = std::numeric_limits<Index>::max(), hi = 0;
        for (; p != end; ++p) {
            lo = std::min(lo, *p);
            hi = std::max(hi, *p);
        }
        return {lo, hi};
    }

    template <class Vector>
    static void Permute(Vector& v, const Order& order, std::size_t per) {
        Vector out(v.size());
        // Block i of the output is block order[i] of the input; per is 3 for indices and 1 for
        // attributes.
        for (std::size_t i = 0; i < order.size(); ++i)
            std::copy_n(v.begin() + std::ptrdiff_t(order[i] * per), per, out.begin() + std::ptrdiff_t(i * per));
        v.swap(out);
    }

    // Faces in ascending attribute order, stable: a counting sort when the
    // ids are small (they are material indices), else a merge sort.
    Order sortedOrder(bool sort, bool wanted, bool& identity) const {
        DWORD maxId = 0;
        bool sorted = true;
        // One pass finds the largest id and whether ids already ascend.
        for (DWORD f = 0; f < numFaces_; ++f) {
            maxId = std::max(maxId, attributes_[f]);
            if (f && attributes_[f] < attributes_[f - 1]) sorted = false;
        }
        // Nothing moves when no sort was asked for or ids already ascend; an order is then built
        // only if the caller wants one.
        identity = !sort || sorted;
        if (identity && !wanted) return {};
        Order order(numFaces_);
        // Ids of 1 << 20 or more would need a very large count array, so stable_sort is used for
        // them instead.
        if (identity || maxId >= (1u << 20)) {
            for (DWORD i = 0; i < numFaces_; ++i) order[i] = i;
            if (!identity)
                std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
            return order;
        }
        // Counts go at id + 1, the prefix sum turns them into each id's first slot, and faces are
        // placed in scan order, which keeps the sort stable. For attributes {1,0,1}: counts
        // {0,1,2}, prefix {0,1,3}, so face 0 goes to slot 1, face 1 to slot 0 and face 2 to slot
        // 2, giving order {1,0,2}.
        std::vector<DWORD> start(std::size_t(maxId) + 2, 0);
        for (DWORD f = 0; f < numFaces_; ++f) ++start[attributes_[f] + 1];
        for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        for (DWORD f = 0; f < numFaces_; ++f) order[start[attributes_[f]]++] = f;
        return order;
    }

    void permuteFaces(Order&& order) {
        if (wide_) Permute(indices32_, order, 3);
        else Permute(indices16_, order, 3);
        Permute(attributes_, order, 1);
        // For a second sort, origin[i] looks up the load-order face of the face now at position i,
        // so faceOrigin_ always maps back to the faces as loaded.
        if (faceOrigin_.empty()) {
            faceOrigin_ = std::move(order);
        } else {
            Order origin(order.size());
            for (std::size_t i = 0; i < order.size(); ++i) origin[i] = faceOrigin_[order[i]];
            faceOrigin_.swap(origin);
        }
    }

    // Makes one range per run of equal ids, so a sorted mesh has one range per id. The vertex span
    // of each range comes from vertexRange.
    void buildTable() {
        table_.clear();
        for (DWORD f = 0; f < numFaces_;) {
            DWORD end = f;
            while (end < numFaces_ && attributes_[end] == attributes_[f]) ++end;
            const auto [lo, hi] = vertexRange(f, end);
            // Fields in order: AttribId, FaceStart, FaceCount, VertexStart, VertexCount.
            table_.push_back({attributes_[f], f, end - f, lo, hi - lo + 1});
            f = end;
        }
    }

    // Creates the device buffers once and copies what changed into them.
    // Indices that name no vertex are never handed to the device.
    HRESULT upload() noexcept {
        // Indices are checked only when they changed since the last upload.
        if (ibDirty_ && !indicesInRange()) return D3DERR_INVALIDCALL;
        const UINT vbBytes = UINT(vertices_.size());
        const UINT ibBytes = UINT(wide_ ? indices32_.size() * 4 : indices16_.size() * 2);
        // A pool is picked only when all of its option bits are set: SYSTEMMEM first, then
        // MANAGED, else DEFAULT.
        const D3DPOOL pool = (options_ & D3DXMESH_SYSTEMMEM) == D3DXMESH_SYSTEMMEM ? D3DPOOL_SYSTEMMEM
                             : (options_ & D3DXMESH_MANAGED) == D3DXMESH_MANAGED ? D3DPOOL_MANAGED
                                                                                 : D3DPOOL_DEFAULT;
        // Buffers are created once, and a new one is marked dirty so it gets filled.
        if (!vb_) {
            if (HRESULT hr = device_->CreateVertexBuffer(vbBytes, D3DUSAGE_WRITEONLY, fvf_, pool, vb_.put()); FAILED(hr)) {
                // Cleared so the next call tries to create the buffer again.
                vb_ = nullptr;
                return hr;
            }
            vbDirty_ = true;
        }
        if (!ib_) {
            const D3DFORMAT format = wide_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
            if (HRESULT hr = device_->CreateIndexBuffer(ibBytes, D3DUSAGE_WRITEONLY, format, pool, ib_.put()); FAILED(hr)) {
                ib_ = nullptr;
                return hr;
            }
            ibDirty_ = true;
        }
        if (vbDirty_) {
            BYTE* p = nullptr;
            // On a failed lock the dirty flag stays set, so the next upload copies again.
            if (HRESULT hr = vb_->Lock(0, vbBytes, &p, 0); FAILED(hr)) return hr;
            std::memcpy(p, vertices_.data(), vbBytes);
            vb_->Unlock();
            vbDirty_ = false;
        }
        if (ibDirty_) {
            BYTE* p = nullptr;
            if (HRESULT hr = ib_->Lock(0, ibBytes, &p, 0); FAILED(hr)) return hr;
            if (wide_) std::memcpy(p, indices32_.data(), ibBytes);
            else std::memcpy(p, indices16_.data(), ibBytes);
            ib_->Unlock();
            ibDirty_ = false;
        }
        return S_OK;
    }

    // Declared first, so released last: the buffers go back before the device.
    ComRef<IDirect3DDevice8> device_;
    DWORD options_;
    DWORD fvf_;
    UINT stride_;
    DWORD numVertices_;
    DWORD numFaces_;
    // Selects indices32_ or indices16_; the other array stays empty.
    bool wide_ = false;
    // Set by any Lock call and cleared by any Unlock call.
    bool locked_ = false;
    util::LargeVector<std::byte> vertices_;
    util::LargeVector<std::uint32_t> indices32_;
    util::LargeVector<std::uint16_t> indices16_;
    util::LargeVector<DWORD> attributes_;
    std::vector<D3DXATTRIBUTERANGE> table_;
    util::LargeVector<DWORD> faceOrigin_;  // current face -> face as loaded; empty: unchanged
    ComRef<IDirect3DVertexBuffer8> vb_;
    ComRef<IDirect3DIndexBuffer8> ib_;
    // Both flags start set; creating a buffer sets its flag again.
    bool vbDirty_ = true;
    bool ibDirty_ = true;
};

}  // namespace

// Builds the mesh, then narrows its indices. If finish fails, the mesh is released and not handed
// out.
HRESULT CreateMesh(MeshData&& data, DWORD options, IDirect3DDevice8* device, ID3DXMesh** out) noexcept {
    *out = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    Mesh* m = new (std::nothrow) Mesh(std::move(data), options, device);
    if (!m) return E_OUTOFMEMORY;
    if (!m->finish()) {
        m->Release();
        return E_OUTOFMEMORY;
    }
    *out = m;
    return S_OK;
}

// The AddRef is matched by the Release in the shared_ptr deleter, which runs when the last copy of
// the lambda is destroyed. If NewLazyBuffer throws, owner's destructor does the same.
ID3DXBuffer* NewLoadedAdjacencyBuffer(ID3DXMesh* mesh) noexcept {
    // Made on first access, since callers often release it unread; the
    // buffer holds a reference on the mesh until then.
    Mesh* m = static_cast<Mesh*>(mesh);
    try {
        m->AddRef();
        std::shared_ptr<Mesh> owner(m, [](Mesh* p) { p->Release(); });
        return NewLazyBuffer(std::size_t(m->GetNumFaces()) * 3 * sizeof(DWORD),
                             [owner](void* out) { return owner->originalAdjacency(static_cast<DWORD*>(out)); });
    } catch (...) {
        return nullptr;
    }
}

}  // namespace d3dx

HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          ID3DXMesh** mesh) {
    if (!mesh) return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    // numFaces * 3 must fit in 32 bits so every index position fits a DWORD; for example,
    // 0x60000000 faces is refused.
    if (!device || numFaces == 0 || numVertices == 0 || (fvf & D3DFVF_POSITION_MASK) == 0 || stride == 0 ||
        std::uint64_t(numFaces) * 3 > 0xFFFFFFFFull)
        return D3DERR_INVALIDCALL;
    d3dx::MeshData data;
    data.fvf = fvf;
    data.stride = stride;
    data.numVertices = numVertices;
    data.numFaces = numFaces;
    try {
        data.vertices.resize(std::size_t(numVertices) * stride);
        data.indices.resize(std::size_t(numFaces) * 3);
        data.attributes.resize(numFaces);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // Large blocks come as they were left: zeroed here.
    std::memset(data.vertices.data(), 0, data.vertices.size());
    std::fill(data.indices.begin(), data.indices.end(), 0u);
    std::fill(data.attributes.begin(), data.attributes.end(), DWORD(0));
    // The indices are narrowed to 16 bits unless 32BIT is asked for or there are more than 65535
    // vertices.
    return d3dx::CreateMesh(std::move(data), options, device, mesh);
}

// The adjacency is not used. Each vertex's position is read as its first three floats, and the
// normal is written at the FVF's normal offset.
HRESULT D3DXComputeNormals(ID3DXMesh* mesh, const DWORD* /*adjacency*/) {
    if (!mesh || !(mesh->GetFVF() & D3DFVF_NORMAL)) return D3DERR_INVALIDCALL;
    const d3dx::VertexParts parts = d3dx::PartsOf(mesh->GetFVF());
    const DWORD numVertices = mesh->GetNumVertices(), numFaces = mesh->GetNumFaces();
    // The width is taken from the options, which match the array that LockIndexBuffer hands out.
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    BYTE* vertices = nullptr;
    BYTE* indices = nullptr;
    if (HRESULT hr = mesh->LockVertexBuffer(0, &vertices); FAILED(hr)) return hr;
    if (HRESULT hr = mesh->LockIndexBuffer(D3DLOCK_READONLY, &indices); FAILED(hr)) {
        // If the index lock fails, the vertex lock is undone so the mesh is not left locked.
        mesh->UnlockVertexBuffer();
        return hr;
    }
    // Reads through memcpy, so the byte pointer needs no particular alignment.
    const auto index = [&](std::size_t i) -> std::uint32_t {
        if (wide) {
            std::uint32_t v;
            std::memcpy(&v, indices + i * 4, 4);
            return v;
        }
        std::uint16_t v;
        std::memcpy(&v, indices + i * 2, 2);
        return v;
    };
    HRESULT result = S_OK;
    // A single out-of-range index refuses the whole call and leaves the normals unwritten, but
    // both buffers are still unlocked.
    for (std::size_t i = 0; i < std::size_t(numFaces) * 3; ++i)
        if (index(i) >= numVertices) result = D3DERR_INVALIDCALL;
    try {
        if (SUCCEEDED(result)) {
            // Sums in double: large meshes add many small faces.
            util::LargeVector<double> sum(std::size_t(numVertices) * 3, 0.0);
            const auto position = [&](std::uint32_t v, double out[3]) {
                float f[3];
                std::memcpy(f, vertices + std::size_t(v) * parts.stride, sizeof f);
                for (int k = 0; k < 3; ++k) out[k] = f[k];
            };
            for (DWORD f = 0; f < numFaces; ++f) {
                const std::uint32_t v[3] = {index(std::size_t(f) * 3), index(std::size_t(f) * 3 + 1),
                                            index(std::size_t(f) * 3 + 2)};
                double p[3][3];
                for (int k = 0; k < 3; ++k) position(v[k], p[k]);
                const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
                const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
                // The cross product's length is twice the face's area: faces
                // weigh by area. Clockwise faces point towards the viewer.
                const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                // Faces whose cross product is not finite add nothing to any vertex.
                if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) continue;
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j) sum[std::size_t(v[k]) * 3 + j] += n[j];
            }
            for (DWORD v = 0; v < numVertices; ++v) {
                const double* n = &sum[std::size_t(v) * 3];
                const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                float out[3] = {0, 0, 0};
                // A vertex whose sum has zero or non-finite length, such as one used by no face,
                // gets a zero normal.
                if (len > 0 && std::isfinite(len))
                    for (int k = 0; k < 3; ++k) out[k] = float(n[k] / len);
                std::memcpy(vertices + std::size_t(v) * parts.stride + parts.normal, out, sizeof out);
            }
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    // Both unlocks mark their buffer dirty, so the next draw uploads the new normals.
    mesh->UnlockIndexBuffer();
    mesh->UnlockVertexBuffer();
    return result;
}
