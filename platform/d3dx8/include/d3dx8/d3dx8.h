// D3DX 8, as this program uses it: math helpers, buffers, textures from image
// files and meshes from .X files. A static library linked into the program,
// on top of our Direct3D 8 runtime. No exception leaves it.
#pragma once

#include "d3d8/d3d8.h"

// --- Math -------------------------------------------------------------------
struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    constexpr D3DXVECTOR3(float fx, float fy, float fz) : D3DVECTOR{fx, fy, fz} {}
};

struct D3DXMATRIX : D3DMATRIX {};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
// out = a * b (row vectors: first a, then b).
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// Left-handed view matrix: rows (x.x y.x z.x 0) (x.y y.y z.y 0) (x.z y.z z.z 0)
// (-x.eye -y.eye -z.eye 1) with z = norm(at - eye), x = norm(up x z), y = z x x.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);
// Left-handed projection, depth zn -> 0 and zf -> 1.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf);

// --- Buffers -----------------------------------------------------------------
struct ID3DXBuffer : IUnknown {
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

HRESULT D3DXCreateBuffer(DWORD numBytes, ID3DXBuffer** buffer);

// --- Textures ------------------------------------------------------------------
inline constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
inline constexpr DWORD D3DX_FILTER_NONE = 1;
inline constexpr DWORD D3DX_FILTER_POINT = 2;
inline constexpr DWORD D3DX_FILTER_LINEAR = 3;
inline constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
inline constexpr DWORD D3DX_FILTER_BOX = 5;
inline constexpr DWORD D3DX_FILTER_DITHER = 0x00080000;

inline constexpr HRESULT D3DXERR_INVALIDDATA = MakeHResult(0x88760B59u);

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
};

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

// Width, height 0 or D3DX_DEFAULT: from the file, rounded up to powers of two
// where the device's caps say D3DPTEXTURECAPS_POW2, and each side clamped to
// the device's MaxTextureWidth / MaxTextureHeight (the picture resampled into
// that size with `filter`); mipLevels 0 or D3DX_DEFAULT: full chain down to
// 1 x 1; format D3DFMT_UNKNOWN: the file's. Reads BMP (and DIB), JPEG, PNG,
// TGA and DDS, pictures of up to 16384 on a side (a JPEG of any size, decoded
// reduced); other formats (GIF, PSD, HDR, PNM, ...) fail with
// D3DXERR_INVALIDDATA. The file name may be a Windows name: "\" separates
// folders, and letter case may differ from the file on disk. A damaged or
// truncated file, or one whose bytes cannot hold the picture its header
// declares, fails with D3DXERR_INVALIDDATA.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice8* device, LPCSTR srcFile, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                     D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                     IDirect3DTexture8** texture);
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR srcFile, IDirect3DTexture8** texture);

// --- Meshes ---------------------------------------------------------------------
inline constexpr DWORD D3DXMESH_32BIT = 0x001;
inline constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
inline constexpr DWORD D3DXMESH_MANAGED = 0x220;
inline constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x2;  // the value of this library version

struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

// One material of a loaded mesh: 68 bytes of D3DMATERIAL8, then the texture
// file name as written in the file, or null. Records are sizeof apart (80 on
// x86-64).
struct D3DXMATERIAL {
    D3DMATERIAL8 MatD3D;
    char* pTextureFilename;
};

struct ID3DXMesh : IUnknown {
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetFVF() = 0;
    virtual DWORD GetOptions() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    // Draws the faces of attribute id `attribId` as one indexed triangle list
    // (after ATTRSORT: one range of the attribute table). An id without faces
    // draws nothing.
    virtual HRESULT DrawSubset(DWORD attribId) = 0;
    // D3DXMESHOPT_ATTRSORT: faces ordered by attribute id (stable), attribute
    // table built. Adjacency in/out and face remap may be null; vertexRemap,
    // when not null, receives one DWORD per vertex (new -> old).
    virtual HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                    DWORD* faceRemap, ID3DXBuffer** vertexRemap) = 0;
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;
    // The device buffers the mesh draws from (a reference each), brought up
    // to date with its vertices and indices first, for drawing part of a
    // subset with DrawIndexedPrimitive. What is written through them does not
    // last: the mesh's own data is uploaded again after it is next unlocked.
    // D3DERR_INVALIDCALL while the mesh is locked.
    virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer8** buffer) = 0;
    virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer8** buffer) = 0;
    virtual HRESULT LockVertexBuffer(DWORD flags, BYTE** data) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD flags, BYTE** data) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // A new mesh on `device` with the same faces, attributes and attribute
    // table and the vertices in `fvf`: parts both formats have are copied,
    // parts only `fvf` has are zero. The position type must stay; options
    // as for loading (32-bit indices are kept).
    virtual HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, ID3DXMesh** clone) = 0;

protected:
    ~ID3DXMesh() = default;
};
using LPD3DXMESH = ID3DXMesh*;

// Writes every vertex's normal (the mesh must have D3DFVF_NORMAL): the sum of
// the normals of the faces using the vertex, each the cross product of two
// edges (so faces weigh by their area; clockwise faces face the viewer),
// normalised; zero where the faces add up to nothing. Vertices share normals
// where faces share the vertex. `adjacency` may be null and is not used.
// D3DERR_INVALIDCALL for an index naming no vertex.
HRESULT D3DXComputeNormals(ID3DXMesh* mesh, const DWORD* adjacency);

// A new mesh on `device` of numFaces faces and numVertices vertices in
// `fvf`, every vertex, index and attribute zero, no attribute table; options
// as for loading (32-bit indices when asked or when the vertices need them).
HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          ID3DXMesh** mesh);

// Bytes per vertex of an FVF code.
UINT D3DXGetFVFVertexSize(DWORD fvf);

// Loads every mesh of an .X file (text, binary or compressed) into one mesh,
// frame transforms applied. Out: adjacency (3 DWORDs per face), materials
// (numMaterials D3DXMATERIAL records), the mesh. Any out pointer but mesh may
// be null. Fails with D3DXERR_INVALIDDATA on damaged files, E_FAIL when the
// file holds no mesh.
HRESULT D3DXLoadMeshFromX(LPCSTR filename, DWORD options, IDirect3DDevice8* device,
                          ID3DXBuffer** adjacency, ID3DXBuffer** materials, DWORD* numMaterials,
                          ID3DXMesh** mesh);
HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice8* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials,
                                  DWORD* numMaterials, ID3DXMesh** mesh);

// --- Beyond D3DX 8 --------------------------------------------------------------------
// Additions of ours that D3DX 8 does not have.
namespace d3dx {

// D3DXLoadMeshFromX with the same results, and one more: the textures that
// the materials' EffectInstance objects name (which D3DX 8 does not report;
// D3DX 9 returns them as effect instances). `effectTextures` (may be null)
// receives null when no material has one, else a buffer of numMaterials
// `const char*` in material order, each a texture name as written or null.
// A material's name is, among its first EffectInstance's EffectParamString
// values that name an image file (ending .bmp, .dds, .dib, .jpg, .jpeg, .png
// or .tga), the first whose parameter name contains "diffuse", else the first
// whose parameter name suggests no other map (env, cube, normal, bump, spec,
// height, light, shadow, reflect), letter case ignored throughout. Callers
// use it for a material whose own texture name (pTextureFilename) is null.
HRESULT LoadMeshFromXWithEffectTextures(LPCSTR filename, DWORD options, IDirect3DDevice8* device,
                                        ID3DXBuffer** adjacency, ID3DXBuffer** materials,
                                        ID3DXBuffer** effectTextures, DWORD* numMaterials, ID3DXMesh** mesh);

}  // namespace d3dx
