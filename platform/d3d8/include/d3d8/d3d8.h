// Direct3D 8, as this program and its D3DX use it: records, constants and
// interfaces declared for our own runtime (libd3d8.so, rendering with OpenGL
// 3.3 core). Values are those of Direct3D 8; method order is ours.
#pragma once

#include "win/wintypes.h"

inline constexpr UINT D3D_SDK_VERSION = 120;

// --- Result codes ------------------------------------------------------------
inline constexpr HRESULT D3D_OK = S_OK;
inline constexpr HRESULT D3DERR_INVALIDCALL = MakeHResult(0x8876086Cu);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MakeHResult(0x8876086Au);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeHResult(0x8876017Cu);
inline constexpr HRESULT D3DERR_DEVICELOST = MakeHResult(0x88760868u);

// --- Basic records -------------------------------------------------------------
using D3DCOLOR = DWORD;  // 0xAARRGGBB

struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DVECTOR {
    float x, y, z;
};

struct D3DMATRIX {
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
};

struct D3DMATERIAL8 {
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    float Power;
};
static_assert(sizeof(D3DMATERIAL8) == 68);

// A light as Direct3D 8 describes it. Positions and directions are in world
// space; Range, Falloff, the attenuations, Theta and Phi serve point and spot
// lights only.
using D3DLIGHTTYPE = DWORD;
inline constexpr D3DLIGHTTYPE D3DLIGHT_POINT = 1;
inline constexpr D3DLIGHTTYPE D3DLIGHT_SPOT = 2;
inline constexpr D3DLIGHTTYPE D3DLIGHT_DIRECTIONAL = 3;

struct D3DLIGHT8 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
};
static_assert(sizeof(D3DLIGHT8) == 104);

struct RECT {
    LONG left, top, right, bottom;
};

struct RGNDATA;

struct D3DRECT {
    LONG x1, y1, x2, y2;
};

// --- Enumerations -------------------------------------------------------------
using D3DFORMAT = DWORD;
inline constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
inline constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;
inline constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
inline constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
inline constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
inline constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
inline constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
inline constexpr D3DFORMAT D3DFMT_A4R4G4B4 = 26;
inline constexpr D3DFORMAT D3DFMT_A8 = 28;
inline constexpr D3DFORMAT D3DFMT_L8 = 50;
inline constexpr D3DFORMAT D3DFMT_D16 = 80;
inline constexpr D3DFORMAT D3DFMT_INDEX16 = 101;
inline constexpr D3DFORMAT D3DFMT_INDEX32 = 102;
constexpr D3DFORMAT MakeFourCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}
inline constexpr D3DFORMAT D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1');
inline constexpr D3DFORMAT D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3');
inline constexpr D3DFORMAT D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5');

using D3DDEVTYPE = DWORD;
inline constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
inline constexpr D3DDEVTYPE D3DDEVTYPE_REF = 2;

using D3DPOOL = DWORD;
inline constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
inline constexpr D3DPOOL D3DPOOL_MANAGED = 1;
inline constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;

using D3DSWAPEFFECT = DWORD;
inline constexpr D3DSWAPEFFECT D3DSWAPEFFECT_DISCARD = 1;
inline constexpr D3DSWAPEFFECT D3DSWAPEFFECT_FLIP = 2;
inline constexpr D3DSWAPEFFECT D3DSWAPEFFECT_COPY = 3;

using D3DMULTISAMPLE_TYPE = DWORD;

inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;

inline constexpr DWORD D3DCLEAR_TARGET = 0x00000001;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x00000002;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x00000004;

using D3DTRANSFORMSTATETYPE = DWORD;
inline constexpr D3DTRANSFORMSTATETYPE D3DTS_VIEW = 2;
inline constexpr D3DTRANSFORMSTATETYPE D3DTS_PROJECTION = 3;
inline constexpr D3DTRANSFORMSTATETYPE D3DTS_TEXTURE0 = 16;  // texture 0..7: 16..23
inline constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD = 256;

using D3DRENDERSTATETYPE = DWORD;
inline constexpr D3DRENDERSTATETYPE D3DRS_ZENABLE = 7;
inline constexpr D3DRENDERSTATETYPE D3DRS_FILLMODE = 8;
inline constexpr D3DRENDERSTATETYPE D3DRS_SHADEMODE = 9;
inline constexpr D3DRENDERSTATETYPE D3DRS_ZWRITEENABLE = 14;
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHATESTENABLE = 15;
inline constexpr D3DRENDERSTATETYPE D3DRS_CULLMODE = 22;
inline constexpr D3DRENDERSTATETYPE D3DRS_ZFUNC = 23;
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHAREF = 24;   // 0..255, against the pixel's alpha x 255
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHAFUNC = 25;  // a D3DCMP_ value: pixel alpha FUNC reference
inline constexpr D3DRENDERSTATETYPE D3DRS_DITHERENABLE = 26;
inline constexpr D3DRENDERSTATETYPE D3DRS_SPECULARENABLE = 29;
// 0..16: a face drawn with a higher bias wins the depth test against one at
// the same depth with a lower bias (a wireframe over its own solid faces).
inline constexpr D3DRENDERSTATETYPE D3DRS_ZBIAS = 47;
inline constexpr D3DRENDERSTATETYPE D3DRS_LIGHTING = 137;
inline constexpr D3DRENDERSTATETYPE D3DRS_AMBIENT = 139;  // global ambient light, D3DCOLOR
inline constexpr D3DRENDERSTATETYPE D3DRS_COLORVERTEX = 141;
inline constexpr D3DRENDERSTATETYPE D3DRS_LOCALVIEWER = 142;
inline constexpr D3DRENDERSTATETYPE D3DRS_NORMALIZENORMALS = 143;
inline constexpr D3DRENDERSTATETYPE D3DRS_DIFFUSEMATERIALSOURCE = 145;
inline constexpr D3DRENDERSTATETYPE D3DRS_SPECULARMATERIALSOURCE = 146;
inline constexpr D3DRENDERSTATETYPE D3DRS_AMBIENTMATERIALSOURCE = 147;
inline constexpr D3DRENDERSTATETYPE D3DRS_EMISSIVEMATERIALSOURCE = 148;
inline constexpr DWORD D3DRS_MAX = 256;  // render state numbers are below this

// --- Render states of our own, beyond Direct3D 8's ------------------------------
// Numbers no Direct3D version uses; a Direct3D program never sets them, so
// they keep their defaults and the device draws as Direct3D 8 does.

// Two-sided lighting (default FALSE): while lit, a vertex whose normal (in
// camera space) points away from the viewer, along the line of sight, is lit
// with the normal turned round, so a face seen from behind its normals is
// lit from the side it is seen from.
inline constexpr D3DRENDERSTATETYPE D3DRS_TOLVANE_TWOSIDEDLIGHTING = 240;

inline constexpr DWORD D3DFILL_POINT = 1;
inline constexpr DWORD D3DFILL_WIREFRAME = 2;
inline constexpr DWORD D3DFILL_SOLID = 3;
inline constexpr DWORD D3DSHADE_FLAT = 1;
inline constexpr DWORD D3DSHADE_GOURAUD = 2;
inline constexpr DWORD D3DCULL_NONE = 1;
inline constexpr DWORD D3DCULL_CW = 2;
inline constexpr DWORD D3DCULL_CCW = 3;
inline constexpr DWORD D3DZB_FALSE = 0;
inline constexpr DWORD D3DZB_TRUE = 1;
// Where a lit colour takes each material colour from (the *MATERIALSOURCE
// states, with D3DRS_COLORVERTEX on): the material, or the vertex's diffuse
// (COLOR1) or specular (COLOR2) colour when the vertex has it.
inline constexpr DWORD D3DMCS_MATERIAL = 0;
inline constexpr DWORD D3DMCS_COLOR1 = 1;
inline constexpr DWORD D3DMCS_COLOR2 = 2;
inline constexpr DWORD D3DCMP_NEVER = 1;
inline constexpr DWORD D3DCMP_LESS = 2;
inline constexpr DWORD D3DCMP_EQUAL = 3;
inline constexpr DWORD D3DCMP_LESSEQUAL = 4;
inline constexpr DWORD D3DCMP_GREATER = 5;
inline constexpr DWORD D3DCMP_NOTEQUAL = 6;
inline constexpr DWORD D3DCMP_GREATEREQUAL = 7;
inline constexpr DWORD D3DCMP_ALWAYS = 8;

using D3DTEXTURESTAGESTATETYPE = DWORD;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG1 = 2;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG2 = 3;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAOP = 4;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG1 = 5;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG2 = 6;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_TEXCOORDINDEX = 11;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ADDRESSU = 13;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ADDRESSV = 14;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MAGFILTER = 16;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MINFILTER = 17;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MIPFILTER = 18;
inline constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MAXANISOTROPY = 21;
inline constexpr DWORD D3DTSS_MAX = 32;

// Texture stage operations, arguments and addressing.
inline constexpr DWORD D3DTOP_DISABLE = 1;
inline constexpr DWORD D3DTOP_SELECTARG1 = 2;
inline constexpr DWORD D3DTOP_MODULATE = 4;
inline constexpr DWORD D3DTA_CURRENT = 1;
inline constexpr DWORD D3DTA_TEXTURE = 2;
inline constexpr DWORD D3DTADDRESS_WRAP = 1;
inline constexpr DWORD D3DTADDRESS_MIRROR = 2;
inline constexpr DWORD D3DTADDRESS_CLAMP = 3;

using D3DTEXTUREFILTERTYPE = DWORD;
inline constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
inline constexpr D3DTEXTUREFILTERTYPE D3DTEXF_POINT = 1;
inline constexpr D3DTEXTUREFILTERTYPE D3DTEXF_LINEAR = 2;

using D3DPRIMITIVETYPE = DWORD;
inline constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1;
inline constexpr D3DPRIMITIVETYPE D3DPT_LINELIST = 2;
inline constexpr D3DPRIMITIVETYPE D3DPT_LINESTRIP = 3;
inline constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLELIST = 4;
inline constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLESTRIP = 5;
inline constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLEFAN = 6;

// Flexible vertex format bits. Vertex layout in this order: position,
// normal, point size, diffuse, specular, texture coordinate sets.
inline constexpr DWORD D3DFVF_XYZ = 0x002;
inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
inline constexpr DWORD D3DFVF_POSITION_MASK = 0x00E;
inline constexpr DWORD D3DFVF_NORMAL = 0x010;
inline constexpr DWORD D3DFVF_PSIZE = 0x020;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x040;
inline constexpr DWORD D3DFVF_SPECULAR = 0x080;
inline constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
inline constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
inline constexpr DWORD D3DFVF_TEX1 = 0x100;

inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;

inline constexpr DWORD D3DLOCK_READONLY = 0x00000010;
inline constexpr DWORD D3DLOCK_DISCARD = 0x00002000;

// Texture filter capability bits (D3DCAPS8::TextureFilterCaps).
inline constexpr DWORD D3DPTFILTERCAPS_MINFPOINT = 0x00000100;
inline constexpr DWORD D3DPTFILTERCAPS_MINFLINEAR = 0x00000200;
inline constexpr DWORD D3DPTFILTERCAPS_MINFANISOTROPIC = 0x00000400;
inline constexpr DWORD D3DPTFILTERCAPS_MIPFPOINT = 0x00010000;
inline constexpr DWORD D3DPTFILTERCAPS_MIPFLINEAR = 0x00020000;
inline constexpr DWORD D3DPTFILTERCAPS_MAGFPOINT = 0x01000000;
inline constexpr DWORD D3DPTFILTERCAPS_MAGFLINEAR = 0x02000000;
inline constexpr DWORD D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x04000000;

// GetInfo's records. Each describes the last presented frame: what was drawn
// between the two latest Present calls.
inline constexpr DWORD D3DDEVINFOID_VERTEXSTATS = 6;
struct D3DDEVINFO_D3DVERTEXSTATS {
    DWORD NumRenderedTriangles;       // triangles of every list, strip and fan drawn
    DWORD NumExtraClippingTriangles;  // always 0 here: clipping is the GPU's
};
// Beyond Direct3D 8 (an id of our own, far from Direct3D's 1..6): the draw
// calls of the last presented frame, for the viewer's statistics.
inline constexpr DWORD D3DDEVINFOID_TOLVANE_DRAWCALLS = 0x544F0001;
struct D3DDEVINFO_TOLVANE_DRAWCALLS {
    DWORD DrawCalls;  // DrawPrimitive and DrawIndexedPrimitive calls that drew
};

// --- Device records -------------------------------------------------------------
struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

// Thirteen 32-bit fields in Direct3D 8's order (the window handle is 64-bit
// here).
struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT FullScreen_PresentationInterval;
};

// The capability fields this runtime reports; the rest of Direct3D's record
// is left out.
struct D3DCAPS8 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps;
    DWORD Caps2;
    DWORD Caps3;
    DWORD PresentationIntervals;
    DWORD CursorCaps;
    DWORD DevCaps;
    DWORD PrimitiveMiscCaps;
    DWORD RasterCaps;
    DWORD ZCmpCaps;
    DWORD SrcBlendCaps;
    DWORD DestBlendCaps;
    DWORD AlphaCmpCaps;
    DWORD ShadeCaps;
    DWORD TextureCaps;
    DWORD TextureFilterCaps;
    DWORD CubeTextureFilterCaps;
    DWORD VolumeTextureFilterCaps;
    DWORD TextureAddressCaps;
    DWORD VolumeTextureAddressCaps;
    DWORD LineCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
    DWORD MaxVolumeExtent;
    DWORD MaxTextureRepeat;
    DWORD MaxTextureAspectRatio;
    DWORD MaxAnisotropy;
    float MaxVertexW;
    DWORD MaxTextureBlendStages;
    DWORD MaxSimultaneousTextures;
    DWORD VertexProcessingCaps;
    DWORD MaxActiveLights;
    DWORD MaxPrimitiveCount;
    DWORD MaxVertexIndex;
    DWORD MaxStreams;
    DWORD MaxStreamStride;
};

// D3DCAPS8::TextureCaps bits.
inline constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x00000002;
inline constexpr DWORD D3DPTEXTURECAPS_MIPMAP = 0x00004000;
inline constexpr DWORD D3DPTEXTURECAPS_PERSPECTIVE = 0x00000001;
inline constexpr DWORD D3DPTEXTURECAPS_ALPHA = 0x00000004;

// The other D3DCAPS8 bits this runtime reports.
inline constexpr DWORD D3DCAPS2_CANRENDERWINDOWED = 0x00080000;
inline constexpr DWORD D3DPRESENT_INTERVAL_ONE = 0x00000001;
inline constexpr DWORD D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;
inline constexpr DWORD D3DDEVCAPS_EXECUTESYSTEMMEMORY = 0x00000010;
inline constexpr DWORD D3DDEVCAPS_TLVERTEXSYSTEMMEMORY = 0x00000040;
inline constexpr DWORD D3DDEVCAPS_TEXTUREVIDEOMEMORY = 0x00000200;
inline constexpr DWORD D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x00000400;
inline constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x00010000;
inline constexpr DWORD D3DDEVCAPS_HWRASTERIZATION = 0x00080000;
inline constexpr DWORD D3DPMISCCAPS_MASKZ = 0x00000002;
inline constexpr DWORD D3DPMISCCAPS_CULLNONE = 0x00000010;
inline constexpr DWORD D3DPMISCCAPS_CULLCW = 0x00000020;
inline constexpr DWORD D3DPMISCCAPS_CULLCCW = 0x00000040;
inline constexpr DWORD D3DPRASTERCAPS_DITHER = 0x00000001;
inline constexpr DWORD D3DPRASTERCAPS_ZTEST = 0x00000010;
inline constexpr DWORD D3DPCMPCAPS_NEVER = 0x01, D3DPCMPCAPS_LESS = 0x02, D3DPCMPCAPS_EQUAL = 0x04,
                       D3DPCMPCAPS_LESSEQUAL = 0x08, D3DPCMPCAPS_GREATER = 0x10, D3DPCMPCAPS_NOTEQUAL = 0x20,
                       D3DPCMPCAPS_GREATEREQUAL = 0x40, D3DPCMPCAPS_ALWAYS = 0x80;
inline constexpr DWORD D3DPSHADECAPS_COLORGOURAUDRGB = 0x00000008;
inline constexpr DWORD D3DPTADDRESSCAPS_WRAP = 0x00000001;
inline constexpr DWORD D3DPTADDRESSCAPS_MIRROR = 0x00000002;
inline constexpr DWORD D3DPTADDRESSCAPS_CLAMP = 0x00000004;
inline constexpr DWORD D3DVTXPCAPS_MATERIALSOURCE7 = 0x00000002;
inline constexpr DWORD D3DVTXPCAPS_DIRECTIONALLIGHTS = 0x00000008;
inline constexpr DWORD D3DVTXPCAPS_POSITIONALLIGHTS = 0x00000010;
inline constexpr DWORD D3DVTXPCAPS_LOCALVIEWER = 0x00000020;
inline constexpr DWORD D3DLINECAPS_TEXTURE = 0x00000001;
inline constexpr DWORD D3DLINECAPS_ZTEST = 0x00000002;

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    DWORD Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_RECT {
    INT Pitch;   // bytes per row (per row of 4x4 blocks for DXT formats)
    void* pBits;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    DWORD Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    DWORD Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
};

// --- Interfaces -----------------------------------------------------------------
struct IDirect3D8;
struct IDirect3DDevice8;

// Everything a device creates holds a reference on its device until released.
struct IDirect3DResource8 : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;

protected:
    ~IDirect3DResource8() = default;
};

// A 2D texture with a mip chain. Level data is written with LockRect /
// UnlockRect and reaches the GPU at UnlockRect.
struct IDirect3DTexture8 : IDirect3DResource8 {
    virtual DWORD GetLevelCount() = 0;
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;

protected:
    ~IDirect3DTexture8() = default;
};

// Vertex data in a system copy; Unlock uploads the locked range to the GPU.
struct IDirect3DVertexBuffer8 : IDirect3DResource8 {
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DVertexBuffer8() = default;
};

// 16- or 32-bit indices; same locking rules as vertex buffers.
struct IDirect3DIndexBuffer8 : IDirect3DResource8 {
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DIndexBuffer8() = default;
};

struct IDirect3DDevice8 : IUnknown {
    virtual HRESULT GetDirect3D(IDirect3D8** d3d) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS8* caps) = 0;

    // Frame. The back buffer keeps its contents between frames; Present
    // stretches it onto the window's client area at its current size and
    // never waits for the vertical retrace.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                            const RGNDATA* dirtyRegion) = 0;

    // State. Transforms use row vectors (v' = v * M) and depth 0..1.
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL8* material) = 0;
    // Lights by index. SetLight records a light (a new index starts
    // disabled); LightEnable on an index never set first sets Direct3D's
    // default light (white directional along +z). GetLight of an unset index
    // and enabling more than MaxActiveLights at once fail with
    // D3DERR_INVALIDCALL. GetLightEnable gives TRUE or FALSE.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT8* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
    // The device holds a reference on the bound texture (null unbinds).
    virtual HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) = 0;
    virtual HRESULT GetTexture(DWORD stage, IDirect3DTexture8** texture) = 0;

    // Resources.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DTexture8** texture) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** buffer) = 0;

    // Drawing. SetVertexShader takes an FVF code, as in Direct3D 8. The device
    // holds references on the bound stream and index buffers.
    virtual HRESULT SetVertexShader(DWORD fvf) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) = 0;

    // Statistics of the last presented frame (D3DDEVINFOID_*): fills `data`
    // when `size` is the record's size; E_FAIL for an id it does not know,
    // D3DERR_INVALIDCALL for a null record or a wrong size.
    virtual HRESULT GetInfo(DWORD devInfoId, void* data, DWORD size) = 0;

protected:
    ~IDirect3DDevice8() = default;
};

struct IDirect3D8 : IUnknown {
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) = 0;

protected:
    ~IDirect3D8() = default;
};

// The runtime's one export, looked up by name.
using PFN_Direct3DCreate8 = IDirect3D8* (*)(UINT sdkVersion);
extern "C" IDirect3D8* Direct3DCreate8(UINT sdkVersion);
