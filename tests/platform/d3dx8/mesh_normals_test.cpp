// ID3DXMesh::CloneMeshFVF and D3DXComputeNormals over a recording device:
// the copy's format, parts and subsets, the source left alone, and normals
// weighted by face area and shared at shared vertices.
#include "mesh_recording_device.h"
#include "xfile_test_support.h"

#include <cmath>
#include <cstring>

namespace {

using namespace xtest;

// Four triangles in the z = 0 plane, clockwise seen from -z, materials
// alternating 1, 0, 1, 0, with texture coordinates and vertex colours.
const std::string kStrip = R"(xof 0303txt 0032
Mesh { 6; 0;0;0;, 1;0;0;, 2;0;0;, 0;1;0;, 1;1;0;, 2;1;0;;
  4; 3;0,3,1;, 3;1,3,4;, 3;1,4,2;, 3;2,4,5;;
  MeshTextureCoords { 6; 0;0;, 0.5;0;, 1;0;, 0;1;, 0.5;1;, 1;1;; }
  MeshVertexColors { 6; 0; 1;0;0;1;;, 1; 0;1;0;1;;, 2; 0;0;1;1;;, 3; 1;1;0;1;;, 4; 0;1;1;1;;, 5; 1;1;1;1;;; }
  MeshMaterialList { 2; 4; 1, 0, 1, 0;;
    Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
    Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } } })";

// Vertex 0 is shared by a large face in the z = 0 plane (cross product
// (0, 0, -16)) and a small one in the x = 0 plane ((-1, 0, 0)); vertex 5 has
// only a face of no area.
const std::string kCorner = R"(xof 0303txt 0032
Mesh { 8; 0;0;0;, 0;4;0;, 4;0;0;, 0;0;1;, 0;1;0;, 7;7;7;, 8;8;8;, 9;9;9;;
  3; 3;0,1,2;, 3;0,3,4;, 3;5,6,7;; })";

struct Loaded {
    HRESULT hr;
    ID3DXMesh* mesh = nullptr;
};

// Loads with the adjacency, material and count outputs all left null, so only the mesh and the
// HRESULT come back; the mesh stays null unless the loader sets it.
Loaded Load(const std::string& text, IDirect3DDevice8* device) {
    Loaded l;
    l.hr = D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device, nullptr, nullptr,
                                     nullptr, &l.mesh);
    return l;
}

// Copies the whole vertex buffer under a read-only lock, sized as vertex count times the FVF
// stride (the strip with a normal added gives 6 × 36 = 216 bytes); the copy is taken before
// unlocking, so it stays valid afterwards.
std::vector<BYTE> VertexBytes(ID3DXMesh* mesh) {
    BYTE* p = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &p), S_OK);
    std::vector<BYTE> out(p, p + std::size_t(mesh->GetNumVertices()) * D3DXGetFVFVertexSize(mesh->GetFVF()));
    mesh->UnlockVertexBuffer();
    return out;
}

// memcpy out of the byte vector avoids unaligned or type-punned reads at arbitrary offsets.
template <class T>
T At(const std::vector<BYTE>& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

struct Normal {
    float x, y, z;
};

// Offset 12 assumes the format begins with an XYZ position of three floats, so the normal comes
// right after it; for example, vertex 2 at stride 36 has its normal at 72 + 12 = 84.
Normal NormalOf(const std::vector<BYTE>& bytes, DWORD fvf, DWORD vertex) {
    return At<Normal>(bytes, std::size_t(vertex) * D3DXGetFVFVertexSize(fvf) + 12);
}

TEST(MeshClone, AddsANormalAndCopiesEveryOtherPartFacesAndSubsets) {
    RecordingDevice device;
    Loaded l = Load(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    // The attribute sort builds the attribute table that is compared between source and copy
    // further down.
    ASSERT_EQ(l.mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
    const DWORD fvf = l.mesh->GetFVF();
    // Texture coordinates and vertex colours in the file give a stride of 12 + 4 + 8 = 24 bytes.
    ASSERT_EQ(fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1));
    const std::vector<BYTE> before = VertexBytes(l.mesh);

    ID3DXMesh* clone = nullptr;
    ASSERT_EQ(l.mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM, fvf | D3DFVF_NORMAL, &device, &clone), S_OK);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetFVF(), fvf | D3DFVF_NORMAL);
    EXPECT_EQ(clone->GetNumVertices(), 6u);
    EXPECT_EQ(clone->GetNumFaces(), 4u);
    const std::vector<BYTE> copy = VertexBytes(clone);
    // 36 = the source's 24 bytes plus 12 bytes for the added normal.
    ASSERT_EQ(copy.size(), 6u * 36);
    for (DWORD v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        // Source: position 0, diffuse 12, uv 16 (stride 24); copy: position 0,
        // normal 12, diffuse 24, uv 28 (stride 36).
        EXPECT_EQ(std::memcmp(copy.data() + v * 36, before.data() + v * 24, 12), 0) << "position";
        const Normal n = NormalOf(copy, clone->GetFVF(), v);
        // Cloning only makes room for the normal; it computes nothing, so the new field must read
        // as zero.
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_EQ(n.y, 0.0f);
        EXPECT_EQ(n.z, 0.0f);
        EXPECT_EQ(At<DWORD>(copy, v * 36 + 24), At<DWORD>(before, v * 24 + 12)) << "diffuse";
        EXPECT_EQ(std::memcmp(copy.data() + v * 36 + 28, before.data() + v * 24 + 16, 8), 0) << "uv";
    }
    // A full byte comparison with the snapshot shows that cloning neither wrote to nor reordered
    // the source.
    EXPECT_EQ(VertexBytes(l.mesh), before) << "the source is unchanged";
    EXPECT_EQ(l.mesh->GetFVF(), fvf);

    // Same attribute table, same draws.
    DWORD sourceRanges = 0, copyRanges = 0;
    // With a null array, GetAttributeTable only reports how many ranges there are.
    ASSERT_EQ(l.mesh->GetAttributeTable(nullptr, &sourceRanges), S_OK);
    ASSERT_EQ(clone->GetAttributeTable(nullptr, &copyRanges), S_OK);
    ASSERT_EQ(copyRanges, sourceRanges);
    std::vector<D3DXATTRIBUTERANGE> a(sourceRanges), b(copyRanges);
    l.mesh->GetAttributeTable(a.data(), nullptr);
    clone->GetAttributeTable(b.data(), nullptr);
    // A byte-for-byte comparison means every AttribId, face range and vertex range matches.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0);
    // Source and copy draw alternately, so even entries in device.draws come from the source and
    // odd entries from the copy.
    for (DWORD i = 0; i < 2; ++i) {
        ASSERT_EQ(l.mesh->DrawSubset(i), S_OK);
        ASSERT_EQ(clone->DrawSubset(i), S_OK);
    }
    // 2 subsets × 2 meshes: after the sort, each subset is one contiguous range and takes one
    // draw.
    ASSERT_EQ(device.draws.size(), 4u);
    for (std::size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(device.draws[i].startIndex, device.draws[i + 1].startIndex);
        EXPECT_EQ(device.draws[i].primitiveCount, device.draws[i + 1].primitiveCount);
        // The stride tells the two meshes' draws apart: 24 for the source, 36 for the copy.
        EXPECT_EQ(device.draws[i].stride, 24u);
        EXPECT_EQ(device.draws[i + 1].stride, 36u);
        EXPECT_EQ(device.draws[i + 1].fvf, fvf | D3DFVF_NORMAL);
    }

    // Fewer parts: the texture coordinates and colours left out.
    ID3DXMesh* bare = nullptr;
    // Cloning the clone back down to positions only shows the data came through two copies
    // unchanged; the stride drops to 12.
    ASSERT_EQ(clone->CloneMeshFVF(D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, &device, &bare), S_OK);
    const std::vector<BYTE> positions = VertexBytes(bare);
    ASSERT_EQ(positions.size(), 6u * 12);
    for (DWORD v = 0; v < 6; ++v) EXPECT_EQ(std::memcmp(positions.data() + v * 12, before.data() + v * 24, 12), 0);
    bare->Release();
    clone->Release();
    l.mesh->Release();
    // Back to 1: none of the three meshes or their buffers still holds the device.
    EXPECT_EQ(device.refs, 1u);
}

TEST(MeshClone, RefusesWhatItCannotCopy) {
    RecordingDevice device;
    Loaded l = Load(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    const DWORD fvf = l.mesh->GetFVF();
    // A non-null sentinel shows that each refused call writes null to the output.
    ID3DXMesh* clone = reinterpret_cast<ID3DXMesh*>(1);
    EXPECT_EQ(l.mesh->CloneMeshFVF(0, fvf, nullptr, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(l.mesh->CloneMeshFVF(0, fvf, &device, nullptr), D3DERR_INVALIDCALL);
    // Formats the clone refuses: a pretransformed position, a normal with no position, and three
    // formats carrying extra bits.
    for (DWORD bad : {DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), DWORD(D3DFVF_NORMAL), fvf | 0x1000u, fvf | 0x8000u,
                      DWORD(D3DFVF_XYZ | 0x900u)}) {
        EXPECT_EQ(l.mesh->CloneMeshFVF(0, bad, &device, &clone), D3DERR_INVALIDCALL) << std::hex << bad;
        EXPECT_EQ(clone, nullptr);
    }
    // An index written past the vertices is not copied into a new mesh.
    BYTE* indices = nullptr;
    // The strip has 6 vertices and 16-bit indices, so byte offset 2 is face 0's second index, and
    // 40 names no vertex.
    ASSERT_EQ(l.mesh->LockIndexBuffer(0, &indices), S_OK);
    const std::uint16_t far = 40;
    std::memcpy(indices + 2, &far, 2);
    l.mesh->UnlockIndexBuffer();
    // The indices are checked against the vertex count before any copy is made, and the output is
    // cleared.
    EXPECT_EQ(l.mesh->CloneMeshFVF(0, fvf | D3DFVF_NORMAL, &device, &clone), D3DERR_INVALIDCALL);
    EXPECT_EQ(clone, nullptr);
    l.mesh->Release();
    EXPECT_EQ(device.refs, 1u);
}

TEST(ComputeNormals, FacesWeighByAreaAndSharedVerticesShare) {
    RecordingDevice device;
    struct Case {
        const char* name;
        const std::string* text;
        std::vector<std::pair<DWORD, Normal>> expected;
    };
    // Vertex 0 sums (0, 0, -16) and (-1, 0, 0) into (-1, 0, -16), whose length is √257;
    // normalising gives (-1/√257, 0, -16/√257), so the larger face dominates.
    const float big = 16.0f / std::sqrt(257.0f), small = 1.0f / std::sqrt(257.0f);
    // Vertices 3 and 4 lie only on the x = 0 face. Vertices 5, 6 and 7 lie on one line, so their
    // cross product is zero and their normal stays zero rather than being divided by zero.
    const Case cases[] = {
        {"a flat strip faces the viewer", &kStrip,
         {{0, {0, 0, -1}}, {1, {0, 0, -1}}, {2, {0, 0, -1}}, {3, {0, 0, -1}}, {4, {0, 0, -1}}, {5, {0, 0, -1}}}},
        {"a corner of a large and a small face", &kCorner,
         {{0, {-small, 0, -big}},  // by area; unweighted it would lean 45 degrees
          {1, {0, 0, -1}},
          {2, {0, 0, -1}},
          {3, {-1, 0, 0}},
          {4, {-1, 0, 0}},
          {5, {0, 0, 0}},  // only a face of no area
          {6, {0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(*c.text, &device);
        ASSERT_EQ(l.hr, S_OK);
        ID3DXMesh* lit = nullptr;
        // kCorner loads with positions only, so a normal slot must be added before the normals can
        // be written.
        ASSERT_EQ(l.mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM, l.mesh->GetFVF() | D3DFVF_NORMAL, &device, &lit), S_OK);
        // The adjacency argument is null here.
        ASSERT_EQ(D3DXComputeNormals(lit, nullptr), S_OK);
        const std::vector<BYTE> bytes = VertexBytes(lit);
        for (const auto& [vertex, want] : c.expected) {
            SCOPED_TRACE(vertex);
            const Normal n = NormalOf(bytes, lit->GetFVF(), vertex);
            // The tolerance absorbs rounding in the square root and the division.
            EXPECT_NEAR(n.x, want.x, 1e-6f);
            EXPECT_NEAR(n.y, want.y, 1e-6f);
            EXPECT_NEAR(n.z, want.z, 1e-6f);
        }
        lit->Release();
        l.mesh->Release();
    }
    EXPECT_EQ(device.refs, 1u);
}

TEST(ComputeNormals, RefusesMeshesWithoutNormalsAndIndicesPastTheVertices) {
    RecordingDevice device;
    Loaded l = Load(kCorner, &device);
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_EQ(D3DXComputeNormals(nullptr, nullptr), D3DERR_INVALIDCALL);
    // kCorner as loaded has only XYZ, so there is no field to write a normal into.
    EXPECT_EQ(D3DXComputeNormals(l.mesh, nullptr), D3DERR_INVALIDCALL) << "no normal to write";
    ID3DXMesh* lit = nullptr;
    // The stride becomes 24, with the normal at offset 12.
    ASSERT_EQ(l.mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_NORMAL, &device, &lit), S_OK);
    BYTE* indices = nullptr;
    ASSERT_EQ(lit->LockIndexBuffer(0, &indices), S_OK);
    // The 16-bit index at byte offset 4 is face 0's third index; the mesh has vertices 0..7.
    const std::uint16_t far = 8;  // one past the last vertex
    std::memcpy(indices + 4, &far, 2);
    lit->UnlockIndexBuffer();
    // The snapshot is taken after the bad index is written, so any partial write of normals before
    // the refusal would show up.
    const std::vector<BYTE> before = VertexBytes(lit);
    EXPECT_EQ(D3DXComputeNormals(lit, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(VertexBytes(lit), before) << "nothing written";
    lit->Release();
    l.mesh->Release();
    EXPECT_EQ(device.refs, 1u);
}

}  // namespace
