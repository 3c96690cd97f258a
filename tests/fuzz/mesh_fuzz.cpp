// Fuzz target for the mesh object behind the .X reader: any bytes go through
// D3DXLoadMeshFromXInMemory (parse and build), then the mesh meets what its
// users do with it: GetAttributeTable, DrawSubset for every attribute and for
// ids it does not have, OptimizeInplace with and without adjacency and remap
// outputs, after the attribute buffer was rewritten with hostile ids taken
// from the input. The device is the do-nothing device with buffers that keep
// their bytes, so every draw is checked against what was uploaded: index
// ranges inside the buffers, every index inside the draw's vertex range.
// Nothing may crash, leak or read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3dx8/d3dx8.h"
#include "mesh_recording_device.h"

namespace {

constexpr DWORD kNone = 0xFFFFFFFFu;

void Check(bool ok) {
    if (!ok) std::abort();
}

// Every draw since `from` stays inside the buffers of the mesh.
void CheckDraws(const xtest::RecordingDevice& device, std::size_t from, DWORD numVertices, UINT stride) {
    for (std::size_t i = from; i < device.draws.size(); ++i) {
        const xtest::DrawCall& d = device.draws[i];
        Check(d.type == D3DPT_TRIANGLELIST);
        const auto* ib = static_cast<const xtest::RecordedIB*>(d.indices);
        const auto* vb = static_cast<const xtest::RecordedVB*>(d.stream);
        Check(ib && vb && d.stride == stride);
        Check(vb->data().size() >= std::size_t(numVertices) * stride);
        const std::size_t width = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
        const std::size_t count = ib->data().size() / width;
        Check(std::uint64_t(d.startIndex) + std::uint64_t(d.primitiveCount) * 3 <= count);
        Check(std::uint64_t(d.minIndex) + d.numVertices <= numVertices);
        for (std::size_t k = d.startIndex; k < d.startIndex + std::size_t(d.primitiveCount) * 3; ++k) {
            std::uint32_t index = 0;
            std::memcpy(&index, ib->data().data() + k * width, width);
            Check(index >= d.minIndex && index < d.minIndex + d.numVertices);
        }
    }
}

void DrawAll(ID3DXMesh* mesh, xtest::RecordingDevice& device, DWORD numMaterials, UINT stride) {
    const std::size_t from = device.draws.size();
    for (DWORD id = 0; id < numMaterials + 2 && id < 64; ++id) mesh->DrawSubset(id);
    mesh->DrawSubset(kNone);
    CheckDraws(device, from, mesh->GetNumVertices(), stride);
}

// The attribute table covers every face once, in order, inside the mesh.
void CheckTable(ID3DXMesh* mesh) {
    DWORD size = 0;
    Check(SUCCEEDED(mesh->GetAttributeTable(nullptr, &size)));
    std::vector<D3DXATTRIBUTERANGE> table(size);
    Check(SUCCEEDED(mesh->GetAttributeTable(table.data(), &size)));
    DWORD next = 0;
    for (const D3DXATTRIBUTERANGE& r : table) {
        Check(r.FaceStart == next && r.FaceCount > 0);
        next += r.FaceCount;
        Check(std::uint64_t(r.VertexStart) + r.VertexCount <= mesh->GetNumVertices());
    }
    Check(table.empty() || next == mesh->GetNumFaces());
}

void CheckAdjacency(const std::vector<DWORD>& adjacency, DWORD numFaces) {
    for (DWORD n : adjacency) Check(n == kNone || n < numFaces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    xtest::RecordingDevice device;
    ID3DXBuffer* adjacencyBuffer = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD numMaterials = 0;
    ID3DXMesh* mesh = nullptr;
    const DWORD options = (size % 3 == 0) ? D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT : D3DXMESH_SYSTEMMEM;
    const HRESULT hr = D3DXLoadMeshFromXInMemory(data, DWORD(size), options, &device, &adjacencyBuffer, &materials,
                                                 &numMaterials, &mesh);
    if (FAILED(hr)) {
        Check(!mesh && !adjacencyBuffer && !materials);
        Check(device.refs == 1);
        return 0;
    }
    Check(mesh != nullptr);
    const DWORD faces = mesh->GetNumFaces(), vertices = mesh->GetNumVertices();
    const UINT stride = D3DXGetFVFVertexSize(mesh->GetFVF());
    Check(stride > 0);

    // What the loader hands out.
    std::vector<DWORD> adjacencyIn;
    if (adjacencyBuffer) {
        Check(adjacencyBuffer->GetBufferSize() == std::size_t(faces) * 3 * sizeof(DWORD));
        const auto* a = static_cast<const DWORD*>(adjacencyBuffer->GetBufferPointer());
        adjacencyIn.assign(a, a + std::size_t(faces) * 3);
        CheckAdjacency(adjacencyIn, faces);
        adjacencyBuffer->Release();
    }
    if (materials) {
        Check(materials->GetBufferSize() >= std::size_t(numMaterials) * sizeof(D3DXMATERIAL));
        const auto* m = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
        for (DWORD i = 0; i < numMaterials; ++i)
            if (m[i].pTextureFilename) (void)std::strlen(m[i].pTextureFilename);
        materials->Release();
    }

    CheckTable(mesh);
    DrawAll(mesh, device, numMaterials, stride);

    // Hostile attribute ids, from the input's own bytes, when its first byte says so.
    if (size > 0 && (data[0] & 1) && faces > 0) {
        DWORD* attributes = nullptr;
        Check(SUCCEEDED(mesh->LockAttributeBuffer(0, &attributes)) && attributes);
        for (DWORD f = 0; f < faces; ++f) {
            const std::uint8_t b = data[(std::size_t(f) * 7 + 1) % size];
            attributes[f] = b == 0xFF ? kNone : b % (numMaterials + 3);
        }
        mesh->UnlockAttributeBuffer();
    }

    // Sort with every output, passing the loader's adjacency in.
    {
        std::vector<DWORD> adjacencyOut(std::size_t(faces) * 3, 0xCDCDCDCDu), faceRemap(faces, 0xCDCDCDCDu);
        ID3DXBuffer* vertexRemap = nullptr;
        if (SUCCEEDED(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, adjacencyIn.empty() ? nullptr : adjacencyIn.data(),
                                            adjacencyOut.data(), faceRemap.data(), &vertexRemap))) {
            CheckAdjacency(adjacencyOut, faces);
            std::vector<bool> seen(faces);
            for (DWORD f : faceRemap) {
                Check(f < faces && !seen[f]);
                seen[f] = true;
            }
            Check(vertexRemap && vertexRemap->GetBufferSize() == std::size_t(vertices) * sizeof(DWORD));
            const auto* r = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
            for (DWORD v = 0; v < vertices; ++v) Check(r[v] < vertices);
        }
        if (vertexRemap) vertexRemap->Release();
    }
    CheckTable(mesh);
    DrawAll(mesh, device, numMaterials, stride);

    // As the program sorts: no adjacency, no face remap, a vertex remap only.
    {
        ID3DXBuffer* vertexRemap = nullptr;
        (void)mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, &vertexRemap);
        if (vertexRemap) vertexRemap->Release();
    }
    // Adjacency computed by the mesh itself; then nothing asked at all.
    {
        std::vector<DWORD> adjacencyOut(std::size_t(faces) * 3);
        if (SUCCEEDED(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, adjacencyOut.data(), nullptr, nullptr)))
            CheckAdjacency(adjacencyOut, faces);
        (void)mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr);
    }
    CheckTable(mesh);
    DrawAll(mesh, device, numMaterials, stride);

    mesh->Release();
    Check(device.refs == 1);  // the mesh and its buffers gave their references back
    return 0;
}
