// ID3DXMesh and the .X mesh loader's entry points.
//
// The mesh keeps its vertices, indices and attributes in system memory and
// uploads them to device buffers on the first draw (again after a locked
// buffer is unlocked). It holds a reference on its device for its lifetime.
#include "filepath.h"
#include "mesh_internal.h"
#include "xfile/parallel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace d3dx {
namespace {

constexpr DWORD kNoNeighbour = 0xFFFFFFFFu;

// D3DXMESHOPT_* bits of this library version that order faces by attribute
// (the vertex-cache and strip orders sort by attribute first).
constexpr DWORD kOptCompact = 0x01, kOptVertexCache = 0x04, kOptStripReorder = 0x08, kOptIgnoreVerts = 0x10;

// New face -> old face.
using Order = xfile::LargeVector<DWORD>;

class Mesh final : public ID3DXMesh {
public:
    Mesh(MeshData&& data, DWORD options, IDirect3DDevice8* device) noexcept
        : device_(device), options_(options), fvf_(data.fvf), stride_(data.stride), numVertices_(data.numVertices),
          numFaces_(data.numFaces), vertices_(std::move(data.vertices)), attributes_(std::move(data.attributes)) {
        device_->AddRef();
        wide_ = (options & D3DXMESH_32BIT) || numVertices_ > 0xFFFFu;
        if (wide_) options_ |= D3DXMESH_32BIT;
        indices32_ = std::move(data.indices);
    }

    // Converts the indices to 16 bits when they fit; separate from the
    // constructor so the allocation failure can be reported.
    bool finish() noexcept {
        if (wide_) return true;
        try {
            indices16_.resize(indices32_.size());
        } catch (...) {
            return false;
        }
        for (std::size_t i = 0; i < indices32_.size(); ++i) indices16_[i] = std::uint16_t(indices32_[i]);
        indices32_.clear();
        indices32_.shrink_to_fit();
        return true;
    }

    ~Mesh() {
        if (vb_) vb_->Release();
        if (ib_) ib_->Release();
        device_->Release();
    }

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    DWORD GetNumFaces() override { return numFaces_; }
    DWORD GetNumVertices() override { return numVertices_; }
    DWORD GetFVF() override { return fvf_; }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(IDirect3DDevice8** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return S_OK;
    }

    HRESULT DrawSubset(DWORD attribId) override {
        if (HRESULT hr = upload(); FAILED(hr)) return hr;
        device_->SetVertexShader(fvf_);
        device_->SetStreamSource(0, vb_, stride_);
        device_->SetIndices(ib_, 0);
        if (!table_.empty()) {
            for (const D3DXATTRIBUTERANGE& r : table_)
                if (r.AttribId == attribId && r.FaceCount)
                    return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, r.VertexStart, r.VertexCount,
                                                         r.FaceStart * 3, r.FaceCount);
            return S_OK;
        }
        // No table: every run of faces with this attribute is drawn.
        HRESULT result = S_OK;
        for (DWORD f = 0; f < numFaces_;) {
            if (attributes_[f] != attribId) {
                ++f;
                continue;
            }
            DWORD end = f;
            while (end < numFaces_ && attributes_[end] == attribId) ++end;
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
        if (flags == 0 || locked_) return D3DERR_INVALIDCALL;
        const bool sort = flags & (D3DXMESHOPT_ATTRSORT | kOptVertexCache | kOptStripReorder);
        (void)kOptCompact;
        (void)kOptIgnoreVerts;
        ID3DXBuffer* remap = nullptr;
        try {
            // Faces stay in place when there is nothing to sort by.
            bool identity = true;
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
            if (faceRemap) std::memcpy(faceRemap, order.data(), order.size() * sizeof(DWORD));
            if (!identity) permuteFaces(std::move(order));
            buildTable();
            if (adjacencyOut) {
                if (!adjacencyIn) {
                    auto idx = indexCopy();
                    ComputeAdjacency(vertices_.data(), stride_, numVertices_, idx.data(), numFaces_, adjacency.data());
                }
                std::memcpy(adjacencyOut, adjacency.data(), adjacency.size() * sizeof(DWORD));
            }
            if (vertexRemap) *vertexRemap = remap;
            ibDirty_ = true;
            return S_OK;
        } catch (const std::bad_alloc&) {
            if (remap) remap->Release();
            return E_OUTOFMEMORY;
        }
    }

    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
        if (size) *size = DWORD(table_.size());
        if (table) std::copy(table_.begin(), table_.end(), table);
        return S_OK;
    }

    HRESULT LockVertexBuffer(DWORD, BYTE** data) override {
        if (!data) return D3DERR_INVALIDCALL;
        *data = reinterpret_cast<BYTE*>(vertices_.data());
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
        locked_ = false;
        return S_OK;
    }

    // Adjacency for the faces in the order they were loaded (what the
    // loader's adjacency buffer describes), whatever sorting happened since.
    bool originalAdjacency(DWORD* out) noexcept {
        try {
            auto idx = indexCopy();
            if (faceOrigin_.empty())
                return ComputeAdjacency(vertices_.data(), stride_, numVertices_, idx.data(), numFaces_, out);
            xfile::LargeVector<DWORD> now(std::size_t(numFaces_) * 3);
            if (!ComputeAdjacency(vertices_.data(), stride_, numVertices_, idx.data(), numFaces_, now.data())) return false;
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
    std::uint32_t index(std::size_t i) const noexcept { return wide_ ? indices32_[i] : indices16_[i]; }

    // Whether every index names one of the vertices.
    bool indicesInRange() const noexcept {
        if (wide_) return std::all_of(indices32_.begin(), indices32_.end(), [&](std::uint32_t i) { return i < numVertices_; });
        return std::all_of(indices16_.begin(), indices16_.end(), [&](std::uint16_t i) { return i < numVertices_; });
    }

    xfile::LargeVector<std::uint32_t> indexCopy() const {
        xfile::LargeVector<std::uint32_t> v(std::size_t(numFaces_) * 3);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = index(i);
        return v;
    }

    std::pair<DWORD, DWORD> vertexRange(DWORD firstFace, DWORD endFace) const noexcept {
        const std::size_t from = std::size_t(firstFace) * 3, to = std::size_t(endFace) * 3;
        return wide_ ? Range(indices32_.data() + from, indices32_.data() + to)
                     : Range(indices16_.data() + from, indices16_.data() + to);
    }
    template <class Index>
    static std::pair<DWORD, DWORD> Range(const Index* p, const Index* end) noexcept {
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
        for (std::size_t i = 0; i < order.size(); ++i)
            std::copy_n(v.begin() + std::ptrdiff_t(order[i] * per), per, out.begin() + std::ptrdiff_t(i * per));
        v.swap(out);
    }

    // Faces in ascending attribute order, stable: a counting sort when the
    // ids are small (they are material indices), else a merge sort.
    Order sortedOrder(bool sort, bool wanted, bool& identity) const {
        DWORD maxId = 0;
        bool sorted = true;
        for (DWORD f = 0; f < numFaces_; ++f) {
            maxId = std::max(maxId, attributes_[f]);
            if (f && attributes_[f] < attributes_[f - 1]) sorted = false;
        }
        identity = !sort || sorted;
        if (identity && !wanted) return {};
        Order order(numFaces_);
        if (identity || maxId >= (1u << 20)) {
            for (DWORD i = 0; i < numFaces_; ++i) order[i] = i;
            if (!identity)
                std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
            return order;
        }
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
        if (faceOrigin_.empty()) {
            faceOrigin_ = std::move(order);
        } else {
            Order origin(order.size());
            for (std::size_t i = 0; i < order.size(); ++i) origin[i] = faceOrigin_[order[i]];
            faceOrigin_.swap(origin);
        }
    }

    void buildTable() {
        table_.clear();
        for (DWORD f = 0; f < numFaces_;) {
            DWORD end = f;
            while (end < numFaces_ && attributes_[end] == attributes_[f]) ++end;
            const auto [lo, hi] = vertexRange(f, end);
            table_.push_back({attributes_[f], f, end - f, lo, hi - lo + 1});
            f = end;
        }
    }

    // Creates the device buffers once and copies what changed into them.
    // Indices that name no vertex are never handed to the device.
    HRESULT upload() noexcept {
        if (ibDirty_ && !indicesInRange()) return D3DERR_INVALIDCALL;
        const UINT vbBytes = UINT(vertices_.size());
        const UINT ibBytes = UINT(wide_ ? indices32_.size() * 4 : indices16_.size() * 2);
        const D3DPOOL pool = (options_ & D3DXMESH_SYSTEMMEM) == D3DXMESH_SYSTEMMEM ? D3DPOOL_SYSTEMMEM
                             : (options_ & D3DXMESH_MANAGED) == D3DXMESH_MANAGED ? D3DPOOL_MANAGED
                                                                                 : D3DPOOL_DEFAULT;
        if (!vb_) {
            if (HRESULT hr = device_->CreateVertexBuffer(vbBytes, D3DUSAGE_WRITEONLY, fvf_, pool, &vb_); FAILED(hr)) {
                vb_ = nullptr;
                return hr;
            }
            vbDirty_ = true;
        }
        if (!ib_) {
            const D3DFORMAT format = wide_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
            if (HRESULT hr = device_->CreateIndexBuffer(ibBytes, D3DUSAGE_WRITEONLY, format, pool, &ib_); FAILED(hr)) {
                ib_ = nullptr;
                return hr;
            }
            ibDirty_ = true;
        }
        if (vbDirty_) {
            BYTE* p = nullptr;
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

    ULONG refs_ = 1;
    IDirect3DDevice8* device_;
    DWORD options_;
    DWORD fvf_;
    UINT stride_;
    DWORD numVertices_;
    DWORD numFaces_;
    bool wide_ = false;
    bool locked_ = false;
    xfile::LargeVector<std::byte> vertices_;
    xfile::LargeVector<std::uint32_t> indices32_;
    xfile::LargeVector<std::uint16_t> indices16_;
    xfile::LargeVector<DWORD> attributes_;
    std::vector<D3DXATTRIBUTERANGE> table_;
    xfile::LargeVector<DWORD> faceOrigin_;  // current face -> face as loaded; empty: unchanged
    IDirect3DVertexBuffer8* vb_ = nullptr;
    IDirect3DIndexBuffer8* ib_ = nullptr;
    bool vbDirty_ = true;
    bool ibDirty_ = true;
};

// Position bits of vertex v, for matching vertices at the same place.
inline void PositionKey(const std::byte* vertices, UINT stride, std::uint32_t v, std::uint32_t out[3]) noexcept {
    std::memcpy(out, vertices + std::size_t(v) * stride, 12);
}

}  // namespace

// The whole file in a block of its own (huge pages when large). It is read,
// not mapped: a file truncated under a mapping would fault the reader.
FileBytes::~FileBytes() { reset(); }

void FileBytes::reset() noexcept {
    xfile::FreeBlock(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

namespace {

constexpr std::size_t kParallelReadBytes = std::size_t(32) << 20;

// Reads bytes [from, to) of the file to the same offsets of `out`; false when
// the file ends early (it shrank under us) or fails.
bool ReadRange(int fd, std::byte* out, std::size_t from, std::size_t to) noexcept {
    while (from < to) {
        const ssize_t n = ::pread(fd, out + from, to - from, off_t(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += std::size_t(n);
    }
    return true;
}

}  // namespace

HRESULT ReadFileBytes(const char* name, FileBytes& out) noexcept {
    std::string path;
    try {
        path = ResolveFileName(name);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (path.empty()) return E_FAIL;
    // Non-blocking, so a FIFO put in the file's place cannot hang the load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return E_FAIL;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return E_FAIL;
    }
    if (std::uint64_t(st.st_size) > kMaxXFileBytes) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    const std::size_t size = std::size_t(st.st_size);
    void* p = nullptr;
    try {
        p = xfile::AllocateBlock(size);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    out.data_ = static_cast<std::byte*>(p);
    out.size_ = size;
    // A large file is read in two halves at once: the copying and the
    // zeroing of fresh pages are most of the time, and there are two cores.
    const std::size_t mid = size >= kParallelReadBytes ? size / 2 / xfile::kLargeBlockBytes * xfile::kLargeBlockBytes : size;
    bool ok = true, secondOk = true;
    if (mid < size)
        xfile::RunInTwo([&] { ok = ReadRange(fd, out.data_, 0, mid); },
                        [&] { secondOk = ReadRange(fd, out.data_, mid, size); });
    else
        ok = ReadRange(fd, out.data_, 0, size);
    ::close(fd);
    return ok && secondOk ? S_OK : E_FAIL;
}

namespace {

// The mesh and buffers of loaded data.
HRESULT Deliver(MeshData&& data, DWORD options, IDirect3DDevice8* device, ID3DXBuffer** adjacency,
                ID3DXBuffer** materials, DWORD* numMaterials, ID3DXMesh** mesh) noexcept {
    ID3DXBuffer* materialBuffer = nullptr;
    if (materials) {
        if (HRESULT hr = MakeMaterialsBuffer(data.materials, &materialBuffer); FAILED(hr)) return hr;
    }
    const DWORD count = DWORD(data.materials.size());
    ID3DXMesh* created = nullptr;
    if (HRESULT hr = CreateMesh(std::move(data), options, device, &created); FAILED(hr)) {
        if (materialBuffer) materialBuffer->Release();
        return hr;
    }
    Mesh* m = static_cast<Mesh*>(created);
    ID3DXBuffer* adjacencyBuffer = nullptr;
    if (adjacency) {
        // Made on first access, since callers often release it unread; the
        // buffer holds a reference on the mesh until then.
        try {
            m->AddRef();
            std::shared_ptr<Mesh> owner(m, [](Mesh* p) { p->Release(); });
            adjacencyBuffer = NewLazyBuffer(std::size_t(m->GetNumFaces()) * 3 * sizeof(DWORD),
                                            [owner](void* out) { return owner->originalAdjacency(static_cast<DWORD*>(out)); });
        } catch (...) {
            adjacencyBuffer = nullptr;
        }
        if (!adjacencyBuffer) {
            if (materialBuffer) materialBuffer->Release();
            m->Release();
            return E_OUTOFMEMORY;
        }
    }
    *mesh = m;
    if (adjacency) *adjacency = adjacencyBuffer;
    if (materials) *materials = materialBuffer;
    if (numMaterials) *numMaterials = count;
    return S_OK;
}

}  // namespace

namespace {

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

}  // namespace d3dx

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
    const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    static constexpr UINT kFloats[4] = {2, 3, 4, 1};
    for (DWORD i = 0; i < sets && i < 8; ++i) size += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
    return size;
}

HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice8* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, DWORD* numMaterials,
                                  ID3DXMesh** mesh) {
    if (adjacency) *adjacency = nullptr;
    if (materials) *materials = nullptr;
    if (numMaterials) *numMaterials = 0;
    if (mesh) *mesh = nullptr;
    if (!data || !mesh || !device) return D3DERR_INVALIDCALL;
    d3dx::MeshData loaded;
    if (HRESULT hr = d3dx::LoadMeshData({static_cast<const std::byte*>(data), size}, loaded, nullptr); FAILED(hr))
        return hr;
    return d3dx::Deliver(std::move(loaded), options, device, adjacency, materials, numMaterials, mesh);
}

HRESULT D3DXLoadMeshFromX(LPCSTR filename, DWORD options, IDirect3DDevice8* device, ID3DXBuffer** adjacency,
                          ID3DXBuffer** materials, DWORD* numMaterials, ID3DXMesh** mesh) {
    if (adjacency) *adjacency = nullptr;
    if (materials) *materials = nullptr;
    if (numMaterials) *numMaterials = 0;
    if (mesh) *mesh = nullptr;
    if (!filename || !mesh || !device) return D3DERR_INVALIDCALL;
    d3dx::FileBytes file;
    if (HRESULT hr = d3dx::ReadFileBytes(filename, file); FAILED(hr)) return hr;
    d3dx::MeshData loaded;
    if (HRESULT hr = d3dx::LoadMeshData(std::move(file), loaded, nullptr); FAILED(hr)) return hr;
    return d3dx::Deliver(std::move(loaded), options, device, adjacency, materials, numMaterials, mesh);
}
