// ID3DXMesh and the loader's entry points over a recording device: reference
// counts, the buffers handed out, OptimizeInplace(ATTRSORT), the attribute
// table, adjacency, and what DrawSubset asks of the device.
#include "mesh_recording_device.h"
#include "xfile_test_support.h"

#include <algorithm>
#include <random>

namespace {

using namespace xtest;

// A strip of four triangles whose materials alternate 1, 0, 1, 0.
const std::string kStrip = R"(xof 0303txt 0032
Mesh { 6; 0;0;0;, 1;0;0;, 2;0;0;, 0;1;0;, 1;1;0;, 2;1;0;;
  4; 3;0,3,1;, 3;1,3,4;, 3;1,4,2;, 3;2,4,5;;
  MeshMaterialList { 2; 4; 1, 0, 1, 0;;
    Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
    Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "green.png"; } } } })";

// Holds every output of the in-memory loader, with defaults of null and zero so a failed load can
// be checked field by field.
struct Loaded3D {
    HRESULT hr;
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD numMaterials = 0;
};

// Asks for adjacency, materials and the material count; the options default to system memory.
Loaded3D LoadInMemory(const std::string& text, IDirect3DDevice8* device, DWORD options = D3DXMESH_SYSTEMMEM) {
    Loaded3D l;
    l.hr = D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), options, device, &l.adjacency, &l.materials,
                                     &l.numMaterials, &l.mesh);
    return l;
}

TEST(MeshObject, NullDeviceOrOutputIsAnInvalidCall) {
    // Sentinels (1, 1 and 7) show that the failure path actively clears each output rather than
    // leaving it untouched.
    ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
    ID3DXBuffer* adjacency = reinterpret_cast<ID3DXBuffer*>(1);
    DWORD count = 7;
    EXPECT_EQ(D3DXLoadMeshFromXInMemory(kStrip.data(), DWORD(kStrip.size()), D3DXMESH_SYSTEMMEM, nullptr, &adjacency,
                                        nullptr, &count, &mesh),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(adjacency, nullptr);
    EXPECT_EQ(count, 0u);
    // A null device is refused for loading by file name as well.
    EXPECT_EQ(D3DXLoadMeshFromX("whatever.x", D3DXMESH_SYSTEMMEM, nullptr, nullptr, nullptr, nullptr, &mesh),
              D3DERR_INVALIDCALL);
    RecordingDevice device;
    // A null mesh output is refused.
    EXPECT_EQ(D3DXLoadMeshFromX("whatever.x", D3DXMESH_SYSTEMMEM, &device, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // A null file name is refused.
    EXPECT_EQ(D3DXLoadMeshFromX(nullptr, D3DXMESH_SYSTEMMEM, &device, nullptr, nullptr, nullptr, &mesh),
              D3DERR_INVALIDCALL);
    // Still 1: no refused call kept a reference to the device.
    EXPECT_EQ(device.refs, 1u);
}

TEST(MeshObject, FailuresLeaveEveryOutputEmpty) {
    RecordingDevice device;
    // The inputs are a header with no mesh, a mesh declaring three vertices but giving one and no
    // faces, and text that is not an X file.
    for (const std::string& text : {std::string("xof 0303txt 0032"), std::string("xof 0303txt 0032 Mesh { 3; 0;0;0;; }"),
                                    std::string("not an x file at all")}) {
        SCOPED_TRACE(text);
        Loaded3D l = LoadInMemory(text, &device);
        EXPECT_TRUE(FAILED(l.hr));
        EXPECT_EQ(l.mesh, nullptr);
        EXPECT_EQ(l.adjacency, nullptr);
        EXPECT_EQ(l.materials, nullptr);
        EXPECT_EQ(l.numMaterials, 0u);
    }
    ID3DXMesh* mesh = nullptr;
    // A file that cannot be opened gives E_FAIL, not an invalid call.
    EXPECT_EQ(D3DXLoadMeshFromX("/nonexistent/mesh.x", 0, &device, nullptr, nullptr, nullptr, &mesh), E_FAIL);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(device.refs, 1u);
}

TEST(MeshObject, HoldsItsDeviceUntilTheLastReference) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    // The mesh holds one, the unread adjacency buffer keeps the mesh alive.
    EXPECT_EQ(device.refs, 2u);
    // The mesh's own count starts at 2, the test's reference plus the adjacency buffer's, so
    // AddRef returns 3.
    EXPECT_EQ(l.mesh->AddRef(), 3u);
    EXPECT_EQ(l.mesh->Release(), 2u);
    IDirect3DDevice8* got = nullptr;
    // GetDevice adds a device reference (refs becomes 3), which got->Release balances.
    ASSERT_EQ(l.mesh->GetDevice(&got), S_OK);
    EXPECT_EQ(got, &device);
    EXPECT_EQ(device.refs, 3u);
    got->Release();
    // Releasing the materials buffer before the mesh shows that buffer does not keep the mesh
    // alive; only the adjacency buffer does.
    l.materials->Release();
    l.mesh->Release();
    EXPECT_EQ(device.refs, 2u);  // the adjacency buffer still holds the mesh
    // Dropping the adjacency buffer releases the mesh's last reference, and the mesh in turn
    // releases the device.
    l.adjacency->Release();
    EXPECT_EQ(device.refs, 1u);
}

TEST(MeshObject, CountsFormatAndMaterials) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_EQ(l.mesh->GetNumFaces(), 4u);
    EXPECT_EQ(l.mesh->GetNumVertices(), 6u);
    // The strip declares positions only, so the format is XYZ alone.
    EXPECT_EQ(l.mesh->GetFVF(), DWORD(D3DFVF_XYZ));
    // Six vertices fit in 16-bit indices.
    EXPECT_EQ(l.mesh->GetOptions() & D3DXMESH_32BIT, 0u);
    EXPECT_EQ(l.numMaterials, 2u);
    ASSERT_NE(l.materials, nullptr);
    // Two D3DXMATERIAL records, followed by room for the one texture name and its terminating
    // zero.
    EXPECT_EQ(l.materials->GetBufferSize(), 2 * sizeof(D3DXMATERIAL) + sizeof("green.png"));
    auto* m = static_cast<D3DXMATERIAL*>(l.materials->GetBufferPointer());
    // Material 0 has no TextureFilename, so its pointer is null.
    EXPECT_EQ(m[0].pTextureFilename, nullptr);
    EXPECT_STREQ(m[1].pTextureFilename, "green.png");
    BYTE* indices = nullptr;
    ASSERT_EQ(l.mesh->LockIndexBuffer(0, &indices), S_OK);
    std::uint16_t first[3];
    std::memcpy(first, indices, sizeof first);
    l.mesh->UnlockIndexBuffer();
    // The first face comes back as written in the file, 0, 3, 1: loading keeps both face order and
    // winding.
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 3);
    EXPECT_EQ(first[2], 1);
    l.adjacency->Release();
    l.materials->Release();
    l.mesh->Release();
}

TEST(MeshObject, AdjacencyIsThreeNeighboursPerFace) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    // Twelve DWORDs: one neighbour for each of a face's three edges.
    ASSERT_EQ(l.adjacency->GetBufferSize(), 4u * 3 * sizeof(DWORD));
    // Sort first: the buffer still describes the faces as loaded.
    ASSERT_EQ(l.mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
    // The buffer is first read after the sort, yet it must still give neighbours in the loaded
    // face order.
    const auto* a = static_cast<const DWORD*>(l.adjacency->GetBufferPointer());
    ASSERT_NE(a, nullptr);
    // N marks an edge with no neighbouring face.
    const DWORD N = 0xFFFFFFFFu;
    // Face 0 (0,3,1): edge 3-1 shared with face 1. Face 1 (1,3,4): 1-3 with
    // face 0, 4-1 with face 2. Face 2 (1,4,2): 1-4 with 1, 4-2 with 3.
    const std::vector<DWORD> expected{N, 1, N, 0, N, 2, 1, 3, N, 2, N, N};
    EXPECT_EQ(std::vector<DWORD>(a, a + 12), expected);
    l.adjacency->Release();
    l.materials->Release();
    l.mesh->Release();
}

TEST(MeshObject, AdjacencyJoinsFacesAcrossSplitVertices) {
    // Two triangles sharing an edge whose vertices are split by normals.
    const std::string text = "xof 0303txt 0032 Mesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 2; 3;0,2,1;, 3;1,2,3;;"
                             " MeshNormals { 2; 0;0;1;, 0;0;-1;; 2; 3;0,0,0;, 3;1,1,1;; } }";
    RecordingDevice device;
    Loaded3D l = LoadInMemory(text, &device);
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_EQ(l.mesh->GetNumVertices(), 6u);
    // Adjacency matches corners by position, so the split copies of vertices 1 and 2 still join
    // the two faces.
    const auto* a = static_cast<const DWORD*>(l.adjacency->GetBufferPointer());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[1], 1u);  // face 0's edge 2-1
    EXPECT_EQ(a[3], 0u);  // face 1's edge 1-2
    l.adjacency->Release();
    l.materials->Release();
    l.mesh->Release();
}

TEST(MeshObject, AttributeSortIsStableAndBuildsTheTable) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    // The sentinel 99 shows that GetAttributeTable reports zero ranges before any sort.
    DWORD tableSize = 99;
    ASSERT_EQ(l.mesh->GetAttributeTable(nullptr, &tableSize), S_OK);
    EXPECT_EQ(tableSize, 0u);
    DWORD faceRemap[4] = {};
    ID3DXBuffer* vertexRemap = nullptr;
    DWORD adjacency[12];
    ASSERT_EQ(l.mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, adjacency, faceRemap, &vertexRemap), S_OK);
    // Attributes 1, 0, 1, 0 sorted stably put the attribute-0 faces (1, 3) first, in their
    // original order, and then the attribute-1 faces (0, 2).
    EXPECT_EQ(std::vector<DWORD>(faceRemap, faceRemap + 4), (std::vector<DWORD>{1, 3, 0, 2}));  // new -> old
    ASSERT_NE(vertexRemap, nullptr);
    ASSERT_EQ(vertexRemap->GetBufferSize(), 6 * sizeof(DWORD));
    const auto* vr = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
    // An identity vertex remap shows that the attribute sort moves faces only.
    for (DWORD i = 0; i < 6; ++i) EXPECT_EQ(vr[i], i);
    // The remap buffer returns with a count of 1, so this release frees it.
    EXPECT_EQ(vertexRemap->Release(), 0u);

    DWORD* attributes = nullptr;
    ASSERT_EQ(l.mesh->LockAttributeBuffer(0, &attributes), S_OK);
    // The attribute buffer itself is rewritten in sorted order.
    EXPECT_EQ(std::vector<DWORD>(attributes, attributes + 4), (std::vector<DWORD>{0, 0, 1, 1}));
    l.mesh->UnlockAttributeBuffer();

    ASSERT_EQ(l.mesh->GetAttributeTable(nullptr, &tableSize), S_OK);
    ASSERT_EQ(tableSize, 2u);
    D3DXATTRIBUTERANGE table[2];
    ASSERT_EQ(l.mesh->GetAttributeTable(table, &tableSize), S_OK);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 2u);
    EXPECT_EQ(table[0].VertexStart, 1u);  // faces (1,3,4), (2,4,5)
    // The vertex range spans from the lowest to the highest index in the subset: 5 − 1 + 1 = 5.
    EXPECT_EQ(table[0].VertexCount, 5u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 2u);
    EXPECT_EQ(table[1].FaceCount, 2u);
    EXPECT_EQ(table[1].VertexStart, 0u);  // faces (0,3,1), (1,4,2)
    // Indices 0 through 4 give 4 − 0 + 1 = 5.
    EXPECT_EQ(table[1].VertexCount, 5u);
    // Adjacency out describes the new order: new face 0 (old 1) neighbours
    // old 0 (new 2) and old 2 (new 3).
    EXPECT_EQ(adjacency[0], 2u);
    EXPECT_EQ(adjacency[2], 3u);

    // A call with no optimisation flag is refused.
    EXPECT_EQ(l.mesh->OptimizeInplace(0, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    l.adjacency->Release();
    l.materials->Release();
    l.mesh->Release();
}

TEST(MeshObject, DrawSubsetUploadsOnceAndDrawsTheSubsetRange) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    l.adjacency->Release();
    ASSERT_EQ(l.mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
    // Three frames of subsets 0, 1 and 2; subset 2 has no faces.
    for (int frame = 0; frame < 3; ++frame)
        for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(l.mesh->DrawSubset(i), S_OK);
    // Nine draw calls create one vertex buffer and one index buffer: the device copies are made
    // once and reused.
    ASSERT_EQ(device.vertexBuffers.size(), 1u);
    ASSERT_EQ(device.indexBuffers.size(), 1u);
    // Both device buffers go to the system-memory pool, following the load option.
    EXPECT_EQ(device.pools, (std::vector<D3DPOOL>{D3DPOOL_SYSTEMMEM, D3DPOOL_SYSTEMMEM}));
    RecordedVB* vb = device.vertexBuffers[0];
    RecordedIB* ib = device.indexBuffers[0];
    // Each buffer is locked once, so the data is copied only on the first draw.
    EXPECT_EQ(vb->locks, 1);
    EXPECT_EQ(ib->locks, 1);
    // Six vertices keep the index format 16-bit.
    EXPECT_EQ(ib->format(), D3DFMT_INDEX16);
    // 6 vertices × 12 bytes, and 4 faces × 3 indices × 2 bytes.
    EXPECT_EQ(vb->data().size(), 6u * 12);
    EXPECT_EQ(ib->data().size(), 4u * 3 * 2);
    // Subset 2 has no faces: nothing drawn for it.
    ASSERT_EQ(device.draws.size(), 6u);
    for (const DrawCall& d : device.draws) {
        EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ));
        EXPECT_EQ(d.stream, vb);
        EXPECT_EQ(d.stride, 12u);
        EXPECT_EQ(d.indices, ib);
        EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
        EXPECT_EQ(d.primitiveCount, 2u);
    }
    // Subset 0 covers sorted faces 0-1, starting at index 0 and using vertices 1 through 5.
    EXPECT_EQ(device.draws[0].startIndex, 0u);
    EXPECT_EQ(device.draws[0].minIndex, 1u);
    EXPECT_EQ(device.draws[0].numVertices, 5u);
    // Subset 1 starts at sorted face 2, which is index 2 × 3 = 6.
    EXPECT_EQ(device.draws[1].startIndex, 6u);
    // The uploaded indices are the sorted ones.
    std::uint16_t uploaded[12];
    std::memcpy(uploaded, ib->data().data(), sizeof uploaded);
    EXPECT_EQ(std::vector<std::uint16_t>(uploaded, uploaded + 12),
              (std::vector<std::uint16_t>{1, 3, 4, 2, 4, 5, 0, 3, 1, 1, 4, 2}));
    EXPECT_EQ(device.refs, 4u);  // mesh + its two buffers
    l.materials->Release();
    l.mesh->Release();
    EXPECT_EQ(device.refs, 1u);
    // Once the mesh is released, the recorded device buffers are gone too.
    EXPECT_EQ(device.vertexBuffers[0], nullptr);
    EXPECT_EQ(device.indexBuffers[0], nullptr);
}

// Without a sort there is no attribute table, so DrawSubset draws each contiguous run of the
// attribute.
TEST(MeshObject, DrawSubsetWithoutTableDrawsEachRunOfTheAttribute) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    l.adjacency->Release();
    EXPECT_EQ(l.mesh->DrawSubset(1), S_OK);
    ASSERT_EQ(device.draws.size(), 2u);  // faces 0 and 2 are apart
    EXPECT_EQ(device.draws[0].startIndex, 0u);
    EXPECT_EQ(device.draws[0].primitiveCount, 1u);
    // The second run is face 2, which starts at index 6.
    EXPECT_EQ(device.draws[1].startIndex, 6u);
    l.materials->Release();
    l.mesh->Release();
}

// A write through LockVertexBuffer reaches the device on the next draw.
TEST(MeshObject, UnlockedVertexDataIsUploadedAgain) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    l.adjacency->Release();
    l.mesh->DrawSubset(0);
    BYTE* v = nullptr;
    ASSERT_EQ(l.mesh->LockVertexBuffer(0, &v), S_OK);
    const float moved = 42;
    std::memcpy(v, &moved, 4);
    l.mesh->UnlockVertexBuffer();
    l.mesh->DrawSubset(0);
    ASSERT_EQ(device.vertexBuffers.size(), 1u);
    // A second lock of the same device buffer means the data was copied again into the existing
    // buffer, not into a new one.
    EXPECT_EQ(device.vertexBuffers[0]->locks, 2);
    float got;
    std::memcpy(&got, device.vertexBuffers[0]->data().data(), 4);
    EXPECT_EQ(got, 42.0f);
    l.materials->Release();
    l.mesh->Release();
}

// With device buffer creation failing, the load still succeeds because nothing is created on the
// device until a draw.
TEST(MeshObject, BufferCreationFailureIsReportedByDraw) {
    RecordingDevice device;
    device.failCreate = true;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    l.adjacency->Release();
    // The draw reports the failure and records no draw call.
    EXPECT_TRUE(FAILED(l.mesh->DrawSubset(0)));
    EXPECT_TRUE(device.draws.empty());
    l.materials->Release();
    l.mesh->Release();
    // The failed creation leaves no device reference behind.
    EXPECT_EQ(device.refs, 1u);
}

TEST(MeshObject, ManyVerticesGiveThirtyTwoBitIndices) {
    BinaryWriter w;
    // 65537 vertices cannot all be named by 16-bit indices, whose highest value is 65535.
    const std::uint32_t n = 65537;
    std::vector<float> pos(std::size_t(n) * 3, 0.0f);
    // After the positions come the face count 1 and a single face of 3 indices: 0, 65536 and 1.
    w.name("Mesh").open().ints({n}).floats(pos).ints({1, 3, 0, 65536, 1}).close();
    RecordingDevice device;
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromXInMemory(w.bytes().data(), DWORD(w.bytes().size()), D3DXMESH_SYSTEMMEM, &device, nullptr,
                                        nullptr, nullptr, &mesh),
              S_OK);
    // The mesh widens its indices itself, with no 32-bit flag passed in.
    EXPECT_NE(mesh->GetOptions() & D3DXMESH_32BIT, 0u);
    mesh->DrawSubset(0);
    ASSERT_EQ(device.indexBuffers.size(), 1u);
    EXPECT_EQ(device.indexBuffers[0]->format(), D3DFMT_INDEX32);
    std::uint32_t idx[3];
    std::memcpy(idx, device.indexBuffers[0]->data().data(), sizeof idx);
    // 65536 survives only because each index is 4 bytes wide.
    EXPECT_EQ(idx[1], 65536u);
    mesh->Release();
}

// A created mesh: its sizes and format, zero throughout, indices as wide as
// its vertices need, what is written drawn; impossible sizes refused.
TEST(MeshObject, CreatedMeshesAreZeroedAndSizedAsAsked) {
    RecordingDevice device;
    struct Case {
        // wide says whether the mesh should use 32-bit indices: asked for by flag in the second
        // case, forced by 70000 vertices in the third.
        DWORD faces, vertices, options;
        bool wide;
    } cases[] = {{2, 4, D3DXMESH_SYSTEMMEM, false}, {1, 3, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, true},
                 {1, 70000, D3DXMESH_SYSTEMMEM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertices);
        ID3DXMesh* mesh = nullptr;
        const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL;
        ASSERT_EQ(D3DXCreateMeshFVF(c.faces, c.vertices, c.options, fvf, &device, &mesh), S_OK);
        EXPECT_EQ(mesh->GetNumFaces(), c.faces);
        EXPECT_EQ(mesh->GetNumVertices(), c.vertices);
        EXPECT_EQ(mesh->GetFVF(), fvf);
        EXPECT_EQ((mesh->GetOptions() & D3DXMESH_32BIT) != 0, c.wide);
        BYTE* v = nullptr;
        ASSERT_EQ(mesh->LockVertexBuffer(0, &v), S_OK);
        // 24 bytes per vertex: a position plus a normal.
        EXPECT_TRUE(std::all_of(v, v + std::size_t(c.vertices) * 24, [](BYTE b) { return b == 0; }));
        v[0] = 1;  // written through the lock, drawn
        mesh->UnlockVertexBuffer();
        BYTE* i = nullptr;
        ASSERT_EQ(mesh->LockIndexBuffer(0, &i), S_OK);
        // Each index takes 4 bytes when wide and 2 otherwise.
        EXPECT_TRUE(std::all_of(i, i + std::size_t(c.faces) * 3 * (c.wide ? 4 : 2), [](BYTE b) { return b == 0; }));
        mesh->UnlockIndexBuffer();
        DWORD* a = nullptr;
        ASSERT_EQ(mesh->LockAttributeBuffer(0, &a), S_OK);
        EXPECT_TRUE(std::all_of(a, a + c.faces, [](DWORD x) { return x == 0; }));
        mesh->UnlockAttributeBuffer();
        // Clearing the recorded list makes entry 0 this mesh's buffer and not one from an earlier
        // case.
        device.vertexBuffers.clear();
        EXPECT_EQ(mesh->DrawSubset(0), S_OK);
        ASSERT_EQ(device.vertexBuffers.size(), 1u);
        // The byte set through the lock is what the draw uploads.
        EXPECT_EQ(device.vertexBuffers[0]->data()[0], BYTE{1});
        mesh->Release();
    }
    ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
    // Zero faces are refused, and so are zero vertices, a format with no position, and a null
    // device.
    EXPECT_EQ(D3DXCreateMeshFVF(0, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, &device, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 0, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, &device, &mesh), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_NORMAL, &device, &mesh), D3DERR_INVALIDCALL)
        << "no position";
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, nullptr, &mesh), D3DERR_INVALIDCALL);
    // 0x60000000 faces × 3 indices = 0x120000000, more than a 32-bit count can hold.
    EXPECT_EQ(D3DXCreateMeshFVF(0x60000000u, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, &device, &mesh), D3DERR_INVALIDCALL)
        << "more indices than 32 bits count";
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, &device, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device.refs, 1u);
}

TEST(MeshObject, LoadsFromAFileByName) {
    XTEST_REQUIRE_SAMPLES();
    RecordingDevice device;
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD count = 0;
    const std::string path = (SamplesDir() / "sdk/airplane/airplane 2.x").string();
    ASSERT_EQ(D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, &device, nullptr, &materials, &count, &mesh), S_OK);
    EXPECT_EQ(mesh->GetNumFaces(), 596u);
    // The sample file gives 596 faces and 8 materials.
    EXPECT_EQ(count, 8u);
    materials->Release();
    mesh->Release();
    EXPECT_EQ(device.refs, 1u);
}

TEST(Buffers, CreateBuffer) {
    ID3DXBuffer* b = nullptr;
    // A fresh buffer is zero-filled, starts with a count of 1, and a null output is refused.
    ASSERT_EQ(D3DXCreateBuffer(16, &b), S_OK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    auto* p = static_cast<unsigned char*>(b->GetBufferPointer());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + 16, [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(b->AddRef(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

TEST(Buffers, LazyContentIsMadeOnceOnFirstAccess) {
    int calls = 0;
    // The lambda fills the buffer and counts how often it runs.
    ID3DXBuffer* b = d3dx::NewLazyBuffer(4, [&](void* p) {
        ++calls;
        std::memcpy(p, "abc", 4);
        return true;
    });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetBufferSize(), 4u);
    // The size is known without running the fill.
    EXPECT_EQ(calls, 0);
    EXPECT_STREQ(static_cast<const char*>(b->GetBufferPointer()), "abc");
    EXPECT_STREQ(static_cast<const char*>(b->GetBufferPointer()), "abc");
    // Two pointer requests ran the fill only once.
    EXPECT_EQ(calls, 1);
    b->Release();
    ID3DXBuffer* failing = d3dx::NewLazyBuffer(4, [](void*) { return false; });
    // When the fill reports failure, the pointer comes back null.
    EXPECT_EQ(failing->GetBufferPointer(), nullptr);
    failing->Release();
}

}  // namespace

// --- Adjacency on hostile index data ----------------------------------------------------

namespace adjacency {

// The pairing rule written out plainly: in each run of edges between the
// same two points (in face order), every edge still unpaired takes the first
// later unpaired edge of another face, opposite directions first.
std::vector<DWORD> Reference(const std::vector<float>& xyz, const std::vector<std::uint32_t>& idx) {
    // nv is the number of vertices and nf the number of faces.
    const std::size_t nv = xyz.size() / 3, nf = idx.size() / 3;
    // Each vertex maps to the lowest-index vertex with the same position bytes, so copies at one
    // place count as one point. Because the comparison is on bytes, 0 and −0 differ.
    std::vector<std::uint32_t> rep(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        rep[v] = std::uint32_t(v);
        for (std::size_t u = 0; u < v; ++u)
            if (std::memcmp(&xyz[u * 3], &xyz[v * 3], 12) == 0) {
                rep[v] = std::uint32_t(u);
                break;
            }
    }
    // key packs the lower and higher point into 64 bits, so both directions of an edge share one
    // key; slot is face*3 + k, the output entry; forward records the direction.
    struct E {
        std::uint64_t key;
        std::uint32_t slot;
        bool forward;
    };
    std::vector<E> edges;
    for (std::uint32_t f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = rep[idx[f * 3 + k]], b = rep[idx[f * 3 + (k + 1) % 3]];
            // An edge whose two ends are the same point is dropped and never pairs.
            if (a != b) edges.push_back({std::uint64_t(std::min(a, b)) << 32 | std::max(a, b), f * 3 + std::uint32_t(k), a < b});
        }
    // The stable sort keeps face order within each key, which the "first later edge" rule depends
    // on.
    std::stable_sort(edges.begin(), edges.end(), [](const E& x, const E& y) { return x.key < y.key; });
    std::vector<DWORD> out(nf * 3, 0xFFFFFFFFu);
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j].key == edges[i].key) ++j;
        // Pass 0 pairs only opposite directions; pass 1 pairs whatever is left. With face 0
        // forward, face 1 forward and face 2 backward on one key, 0 pairs with 2 in pass 0, and
        // face 1 stays N.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t x = i; x < j; ++x) {
                if (out[edges[x].slot] != 0xFFFFFFFFu) continue;
                for (std::size_t y = x + 1; y < j; ++y) {
                    if (out[edges[y].slot] != 0xFFFFFFFFu) continue;
                    if (pass == 0 && edges[x].forward == edges[y].forward) continue;
                    // Two edges of the same face on one key never pair, so a face is never its own
                    // neighbour.
                    if (edges[x].slot / 3 == edges[y].slot / 3) continue;
                    out[edges[x].slot] = edges[y].slot / 3;
                    out[edges[y].slot] = edges[x].slot / 3;
                    break;
                }
            }
        i = j;
    }
    return out;
}

std::vector<DWORD> Computed(const std::vector<float>& xyz, const std::vector<std::uint32_t>& idx, bool* ok = nullptr) {
    // The 0xABABABAB fill makes any slot the routine leaves unwritten differ from the reference.
    std::vector<DWORD> out(idx.size(), 0xABABABABu);
    const bool done = d3dx::ComputeAdjacency(reinterpret_cast<const std::byte*>(xyz.data()), 12, DWORD(xyz.size() / 3),
                                             idx.data(), DWORD(idx.size() / 3), out.data());
    if (ok) *ok = done;
    return out;
}

// Few points, many faces, many of them on the same edges and some
// degenerate: every run length and mix of windings.
TEST(MeshAdjacency, CrowdedEdgesPairByTheRule) {
    // The fixed seed makes every round repeatable.
    std::mt19937 rng(1217);
    for (int round = 0; round < 3000; ++round) {
        // Copies put extra vertices at the same positions (copy c's point p sits where copy 0's
        // does), so positions shared across different indices get tested.
        const int points = 3 + int(rng() % 5), copies = 1 + int(rng() % 3);
        std::vector<float> xyz;
        for (int c = 0; c < copies; ++c)
            for (int p = 0; p < points; ++p) xyz.insert(xyz.end(), {float(p), float(p % 2), 0.0f});
        std::vector<std::uint32_t> idx;
        const int faces = 1 + int(rng() % 40);
        // The random indices let faces repeat a vertex, which gives degenerate edges.
        for (int f = 0; f < 3 * faces; ++f) idx.push_back(std::uint32_t(rng() % (xyz.size() / 3)));
        SCOPED_TRACE(round);
        ASSERT_EQ(Computed(xyz, idx), Reference(xyz, idx));
    }
}

// Eighty thousand faces on one edge: each pairs with the next one of the
// other winding, as the rule says, and the pairing does not take quadratic time.
TEST(MeshAdjacency, ThousandsOfFacesOnOneEdge) {
    const std::uint32_t faces = 80000;
    std::vector<float> xyz{0, 0, 0, 1, 0, 0};
    std::vector<std::uint32_t> idx;
    for (std::uint32_t f = 0; f < faces; ++f) {
        // Every face holds edge 0-1, with even faces wound 0→1 and odd faces 1→0, so face f pairs
        // with f ^ 1: 0 with 1, 2 with 3, and so on.
        xyz.insert(xyz.end(), {0.5f, float(f + 1), 0.0f});
        if (f % 2) idx.insert(idx.end(), {1, 0, f + 2});
        else idx.insert(idx.end(), {0, 1, f + 2});
    }
    const std::vector<DWORD> a = Computed(xyz, idx);
    // Slot f*3 is the 0-1 edge in both windings.
    for (std::uint32_t f = 0; f < faces; ++f) ASSERT_EQ(a[f * 3], f ^ 1u) << "face " << f;
}

TEST(MeshAdjacency, IndicesPastTheVerticesAreRefused) {
    std::vector<float> xyz{0, 0, 0, 1, 0, 0, 0, 1, 0};
    bool ok = true;
    // Index 3 is one past the three vertices.
    Computed(xyz, {0, 1, 3}, &ok);
    EXPECT_FALSE(ok);
    Computed(xyz, {0, 1, 2}, &ok);
    EXPECT_TRUE(ok);
}

// An index written through the lock that names no vertex: the mesh refuses
// what would read past its vertices, and works again once it is mended.
TEST(MeshAdjacency, ALockedIndexPastTheVerticesIsAnInvalidCall) {
    RecordingDevice device;
    Loaded3D l = LoadInMemory(kStrip, &device);
    ASSERT_EQ(l.hr, S_OK);
    BYTE* raw = nullptr;
    ASSERT_EQ(l.mesh->LockIndexBuffer(0, &raw), S_OK);
    std::uint16_t* indices = reinterpret_cast<std::uint16_t*>(raw);
    const std::uint16_t saved = indices[4];
    // 16-bit index 4 is face 1's second corner, which was 3.
    indices[4] = 6;  // the strip has vertices 0..5
    ASSERT_EQ(l.mesh->UnlockIndexBuffer(), S_OK);
    DWORD adjacency[12];
    // The sort and the draw are both refused.
    EXPECT_EQ(l.mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, adjacency, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(l.mesh->DrawSubset(0), D3DERR_INVALIDCALL);
    EXPECT_TRUE(device.draws.empty());
    // The loader's adjacency buffer, read here for the first time, gives null while the bad index
    // is in place.
    EXPECT_EQ(l.adjacency->GetBufferPointer(), nullptr);

    ASSERT_EQ(l.mesh->LockIndexBuffer(0, &raw), S_OK);
    // Once the original index is back, both calls succeed again: the refusal left no lasting
    // state.
    reinterpret_cast<std::uint16_t*>(raw)[4] = saved;
    ASSERT_EQ(l.mesh->UnlockIndexBuffer(), S_OK);
    EXPECT_EQ(l.mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, adjacency, nullptr, nullptr), S_OK);
    EXPECT_EQ(l.mesh->DrawSubset(0), S_OK);
    EXPECT_FALSE(device.draws.empty());
    l.adjacency->Release();
    l.materials->Release();
    l.mesh->Release();
}

}  // namespace adjacency
