/*
 * Implements a Direct3D 8 device on an OpenGL 3.3 or later context. Creation builds an offscreen
 * framebuffer that serves as the back buffer, with a colour renderbuffer and an optional depth or
 * depth-stencil one, and Present blits it to the surface's default framebuffer. State setters only
 * record Direct3D render, stage, transform, material and light state and raise dirty flags. Each
 * draw goes through PrepareDraw, which turns the flagged groups into GL state and shader settings
 * in a fixed order before binding the vertex layout. Bound resources are compared by serial number
 * so that unchanged bindings are not repeated, draws are checked against buffer sizes before they
 * reach GL, and each frame's calls are counted for GetInfo. Drawing needs BeginScene first, while
 * Clear and Present make the context current on their own.
 */
#include "device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace d3d8 {

namespace {

// The widest vertex GL implementations accept (GL 4.4's minimum limit).
constexpr UINT kMaxStreamStride = 2048;

// All eight comparison functions, reported for both the depth and alpha tests, since CompareFunc
// maps each of them to a GL function.
constexpr DWORD kCmpCapsAll = D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL | D3DPCMPCAPS_LESSEQUAL |
                              D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL | D3DPCMPCAPS_GREATEREQUAL | D3DPCMPCAPS_ALWAYS;

// Point filtering and linear mip filtering are always reported; linear minification and
// magnification are reported only when TOLVANE_D3D8_NO_LINEAR_FILTER is not defined, the same
// switch ApplySampler follows.
constexpr DWORD kTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MIPFPOINT |
                                     D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT
#ifndef TOLVANE_D3D8_NO_LINEAR_FILTER
                                     | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR
#endif
    ;

// Counter behind NextSerial; it is pre-incremented, so the first serial handed out is 1.
std::uint64_t g_serial = 0;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Row-vector product a x b.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    // Starts from zero, so every element is the plain sum of its four products.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            // Element (i, j) is row i of a dotted with column j of b. With row vectors, v * (a *
            // b) applies a first, so Multiply(world, view) takes a vertex through world and then
            // view.
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

// Direct3D's light for an index first enabled without SetLight.
D3DLIGHT8 DefaultLight() {
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = {0, 0, 1};
    return l;
}

// The inverse transpose of m's upper 3 x 3 in row-major order (its cofactors
// over its determinant): what takes a row-vector normal through m. Zero for
// a singular matrix, which leaves normals nothing to light.
void NormalMatrix(const D3DMATRIX& m, float out[9]) {
    // Names the nine elements of the upper 3 x 3 row by row; the fourth row and column
    // (translation and projection terms) play no part in turning normals.
    const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32,
                i = m._33;
    // Each entry is the cofactor of the element at the same place. The inverse is the transposed
    // cofactor matrix over the determinant, so the cofactors themselves over the determinant give
    // the inverse transpose.
    const float cof[9] = {e * i - f * h, f * g - d * i, d * h - e * g,  //
                          c * h - b * i, a * i - c * g, b * g - a * h,  //
                          b * f - c * e, c * d - a * f, a * e - b * d};
    // Determinant expanded along the first row. Example: a uniform scale by 2 has diagonal
    // cofactors 4 and determinant 8, giving a diagonal of 0.5, which is the inverse transpose of
    // 2I.
    const float det = a * cof[0] + b * cof[1] + c * cof[2];
    // A zero, infinite or NaN determinant yields 0, so every output entry is zero rather than
    // infinite or NaN.
    const float inv = det != 0.0f && std::isfinite(det) ? 1.0f / det : 0.0f;
    for (int k = 0; k < 9; ++k) out[k] = cof[k] * inv;
}

// Unknown values fall through to GL_ALWAYS along with D3DCMP_ALWAYS, so a bad comparison value
// passes every pixel instead of failing the draw.
GLenum CompareFunc(DWORD cmp) {
    switch (cmp) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

// Wrap and every value the caps do not report (such as border) fall back to GL_REPEAT.
GLint AddressMode(DWORD mode) {
    switch (mode) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        default: return GL_REPEAT;
    }
}

// GL primitive and vertex count of `primitives` primitives; false for types
// Direct3D does not have.
bool Primitive(D3DPRIMITIVETYPE type, UINT primitives, GLenum& mode, std::uint64_t& vertices) {
    // Widened to 64 bits so that 3 * n or n + 2 cannot overflow: 0xFFFFFFFF triangles in a list is
    // about 12.9 billion vertices, which the draw calls then refuse against GLsizei's limit.
    const std::uint64_t n = primitives;
    switch (type) {
        case D3DPT_POINTLIST: mode = GL_POINTS; vertices = n; return true;
        case D3DPT_LINELIST: mode = GL_LINES; vertices = 2 * n; return true;
        // Strips share vertices: n connected lines need n + 1 vertices, and n strip or fan
        // triangles need n + 2.
        case D3DPT_LINESTRIP: mode = GL_LINE_STRIP; vertices = n + 1; return true;
        case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES; vertices = 3 * n; return true;
        case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; vertices = n + 2; return true;
        case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN; vertices = n + 2; return true;
        default: return false;
    }
}

// Walks the indexed extension list, as core profiles require, and compares whole strings, so a
// name that is only a prefix of another does not match. Null entries are skipped.
bool HasExtension(const GlApi& gl, std::string_view name) {
    GLint count = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* ext = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, GLuint(i)));
        if (ext && name == ext) return true;
    }
    return false;
}

}  // namespace

// Pre-increment means 0 is never handed out until the 64-bit counter wraps, so 0 can stand for
// "nothing bound", as ApplyLayout uses it for a missing index buffer.
std::uint64_t NextSerial() { return ++g_serial; }

// --- Creation -------------------------------------------------------------------

Device::Device(IDirect3D8* d3d, D3DDEVTYPE type, ComRef<ISurface> surface)
    : d3d_(ComRef<IDirect3D8>::Retain(d3d)), type_(type), surface_(std::move(surface)) {}

// Clears the out pointer first so that every failure leaves the caller with nullptr. The device is
// passed to the caller through detach only once Init has succeeded.
HRESULT Device::Create(IDirect3D8* d3d, D3DDEVTYPE type, ComRef<ISurface> surface, UINT width, UINT height,
                       D3DFORMAT format, D3DFORMAT depthFormat, const D3DPRESENT_PARAMETERS& params,
                       IDirect3DDevice8** out) {
    *out = nullptr;
    // A nothrow new turns a failed allocation into a null result and E_OUTOFMEMORY instead of an
    // exception crossing the COM boundary.
    ComRef<Device> device = ComRef<Device>::Adopt(new (std::nothrow) Device(d3d, type, std::move(surface)));
    if (!device) return E_OUTOFMEMORY;
    HRESULT hr = D3DERR_NOTAVAILABLE;
    // Init builds containers that may throw bad_alloc; that is reported as E_OUTOFMEMORY like the
    // allocation above.
    try {
        hr = device->Init(width, height, format, depthFormat, params);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    *out = device.detach();
    return D3D_OK;
}

// The order matters: the context must be current before functions load, the version must be
// checked before any 3.3 call, and the framebuffer must exist before the initial clear. The
// default states come last so that they describe the finished GL state.
HRESULT Device::Init(UINT width, UINT height, D3DFORMAT format, D3DFORMAT depthFormat,
                     const D3DPRESENT_PARAMETERS& params) {
    if (!surface_->MakeCurrent()) return D3DERR_NOTAVAILABLE;
    if (!gl_.Load(*surface_, nullptr)) return D3DERR_NOTAVAILABLE;
    GLint major = 0, minor = 0;
    gl_.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl_.GetIntegerv(GL_MINOR_VERSION, &minor);
    // Rejects anything below 3.3: for example 3.2 fails, while 3.3 and 4.0 pass.
    if (major < 3 || (major == 3 && minor < 3)) return D3DERR_NOTAVAILABLE;
    // A GetProcAddress may answer for functions the context lacks, so clip
    // control is used only where the version or extension promises it.
    clipControl_ = gl_.ClipControl && (major > 4 || (major == 4 && minor >= 5) ||
                                       HasExtension(gl_, "GL_ARB_clip_control"));
    // Recorded here for texture creation; this file only stores it.
    s3tc_ = HasExtension(gl_, "GL_EXT_texture_compression_s3tc");
    // GL's own limit, capped below to the side this device reports in its caps.
    gl_.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    // The largest texture reported and created: 8192 x 8192 A8R8G8B8 with its
    // mip chain is 341 MiB, kept in system memory as well as by GL for the
    // managed pool; 16384 would be 1.3 GiB for one texture. Larger pictures
    // are shrunk to this by D3DX.
    constexpr GLint kMaxTextureSide = 8192;
    maxTextureSize_ = std::min(maxTextureSize_, kMaxTextureSide);
    GLint maxRenderbuffer = 0;
    gl_.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    // Each back buffer side must fit a renderbuffer. A negative reported maximum counts as 0, so
    // any nonzero size is refused.
    if (width > UINT(std::max(maxRenderbuffer, 0)) || height > UINT(std::max(maxRenderbuffer, 0)))
        return D3DERR_NOTAVAILABLE;

    // The caller's parameters are kept, but the size and format actually used replace whatever the
    // caller asked for.
    params_ = params;
    params_.BackBufferWidth = width;
    params_.BackBufferHeight = height;
    params_.BackBufferFormat = format;
    width_ = width;
    height_ = height;
    depthFormat_ = depthFormat;
    // Only D24S8 has stencil bits; Clear refuses stencil clears whenever this is false.
    stencil_ = depthFormat == kFmtD24S8;

    // Drops errors left in the context so that the GetError checks below see only this setup's
    // calls.
    gl_.ClearErrors();

    // The back buffer: colour and depth renderbuffers on our framebuffer.
    gl_.GenFramebuffers(1, &framebuffer_);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_.GenRenderbuffers(1, &colorBuffer_);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(width), GLsizei(height));
    gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    // Any depth format other than D24X8, D32 and D24S8 gets a 16-bit buffer; D3DFMT_UNKNOWN means
    // no depth buffer at all, which leaves depthBuffer_ at 0.
    if (depthFormat != D3DFMT_UNKNOWN) {
        GLenum internal = GL_DEPTH_COMPONENT16;
        GLenum attachment = GL_DEPTH_ATTACHMENT;
        if (depthFormat == kFmtD24X8) internal = GL_DEPTH_COMPONENT24;
        if (depthFormat == kFmtD32) internal = GL_DEPTH_COMPONENT32;
        // Depth and stencil share one renderbuffer and so one combined attachment point.
        if (depthFormat == kFmtD24S8) {
            internal = GL_DEPTH24_STENCIL8;
            attachment = GL_DEPTH_STENCIL_ATTACHMENT;
        }
        gl_.GenRenderbuffers(1, &depthBuffer_);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        gl_.RenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(width), GLsizei(height));
        gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depthBuffer_);
    }
    gl_.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // An incomplete framebuffer, or an error from allocating storage, is taken as a lack of video
    // memory.
    if (gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return D3DERR_OUTOFVIDEOMEMORY;
    if (gl_.GetError() != GL_NO_ERROR) return D3DERR_OUTOFVIDEOMEMORY;

    // The shader is told to remap depth exactly when ClipControl cannot give GL Direct3D's 0 to 1
    // depth range.
    shader_.SetViewport(float(width), float(height));
    shader_.SetRemapDepth(!clipControl_);
    if (!shader_.Build(gl_)) return D3DERR_NOTAVAILABLE;

    // One vertex array and one sampler, both bound here for the device's lifetime. All texturing
    // goes through unit 0, which ApplyTexture and ApplySampler rely on.
    gl_.GenVertexArrays(1, &vertexArray_);
    gl_.BindVertexArray(vertexArray_);
    gl_.GenSamplers(1, &sampler_);
    gl_.BindSampler(0, sampler_);
    gl_.ActiveTexture(GL_TEXTURE0);

    // Fixed GL state: Direct3D's conventions, set once.
    if (clipControl_) gl_.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Direct3D flat shading takes the first vertex's colour; GL defaults to the last.
    gl_.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // Both APIs put clip-space +y at the top of the picture, so a triangle
    // that Direct3D sees clockwise on screen is clockwise for GL too.
    gl_.FrontFace(GL_CW);
    // Rows are tightly packed in both directions, so uploads and reads of narrow textures need no
    // row padding.
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_.Viewport(0, 0, GLsizei(width), GLsizei(height));
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.Disable(GL_BLEND);
    gl_.Disable(GL_DITHER);  // Direct3D's default; GL starts with it on

    // A new back buffer starts opaque black with depth at its far value. The
    // context may hold the state an earlier device left: set what Clear uses.
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.ClearColor(0, 0, 0, 1);
    gl_.ClearDepth(1.0);
    gl_.ClearStencil(0);
    gl_.DepthMask(GL_TRUE);
    // Depth and stencil are cleared only when those buffers exist.
    gl_.Clear(GL_COLOR_BUFFER_BIT | (depthBuffer_ ? GL_DEPTH_BUFFER_BIT : 0u) |
              (stencil_ ? GL_STENCIL_BUFFER_BIT : 0u));
    // The back buffer has the desktop's format, which has no alpha: keep its
    // alpha at 1 so the presented picture is opaque whatever is drawn.
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    // Any error in the fixed state or the clear fails creation instead of leaving a half-set
    // context.
    if (gl_.GetError() != GL_NO_ERROR) return D3DERR_NOTAVAILABLE;

    SetDefaultStates();
    return D3D_OK;
}

void Device::SetDefaultStates() {
    // Depth testing starts on only when a depth buffer was created.
    renderStates_[D3DRS_ZENABLE] = depthBuffer_ ? D3DZB_TRUE : D3DZB_FALSE;
    renderStates_[D3DRS_FILLMODE] = D3DFILL_SOLID;
    renderStates_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    renderStates_[D3DRS_ZWRITEENABLE] = TRUE;
    renderStates_[D3DRS_CULLMODE] = D3DCULL_CCW;
    renderStates_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    renderStates_[D3DRS_DITHERENABLE] = FALSE;
    renderStates_[D3DRS_ALPHATESTENABLE] = FALSE;
    renderStates_[D3DRS_ALPHAREF] = 0;
    renderStates_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    renderStates_[D3DRS_LIGHTING] = TRUE;
    renderStates_[D3DRS_AMBIENT] = 0;
    renderStates_[D3DRS_SPECULARENABLE] = FALSE;
    renderStates_[D3DRS_ZBIAS] = 0;
    renderStates_[D3DRS_COLORVERTEX] = TRUE;
    renderStates_[D3DRS_LOCALVIEWER] = TRUE;
    renderStates_[D3DRS_NORMALIZENORMALS] = FALSE;
    renderStates_[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    renderStates_[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    renderStates_[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    renderStates_[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    renderStates_[D3DRS_TOLVANE_TWOSIDEDLIGHTING] = FALSE;
    // Stage 0 modulates the texture with the current colour and takes its alpha from the texture;
    // every later stage starts disabled. Only stage 0 is ever applied.
    for (DWORD s = 0; s < kStages; ++s) {
        DWORD* t = stageStates_[s];
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = s;
        t[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        t[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        t[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        t[D3DTSS_MAXANISOTROPY] = 1;
    }
    // Identity transforms, an all-zero material and no lights: nothing is lit until SetMaterial
    // and the light calls supply values.
    world_ = view_ = projection_ = Identity();
    material_ = D3DMATERIAL8{};
    lights_.clear();
    enabledLights_ = 0;
    // Every dirty flag is raised so that the first PrepareDraw pushes all state to GL and the
    // shader.
    rasterDirty_ = transformDirty_ = lightingDirty_ = samplerDirty_ = worldViewDirty_ = true;
}

Device::~Device() {
    // The result is kept because the GL objects can be deleted only in a current context; without
    // one they are left alone.
    const bool current = surface_->MakeCurrent();
    // Bound resources first: their destructors still need the context.
    for (auto& t : textures_) t.reset();
    stream_.reset();
    indices_.reset();
    if (current) {
        shader_.Destroy(gl_);
        if (vertexArray_) gl_.DeleteVertexArrays(1, &vertexArray_);
        if (sampler_) gl_.DeleteSamplers(1, &sampler_);
        if (framebuffer_) gl_.DeleteFramebuffers(1, &framebuffer_);
        if (colorBuffer_) gl_.DeleteRenderbuffers(1, &colorBuffer_);
        if (depthBuffer_) gl_.DeleteRenderbuffers(1, &depthBuffer_);
    }
}

// Used by BeginScene, by Clear outside a scene, and by Present, so every path into GL starts with
// this device's framebuffer bound.
bool Device::MakeCurrent() {
    if (!surface_->MakeCurrent()) return false;
    // A surface may bind its own framebuffer when made current.
    gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return true;
}

HRESULT Device::GetDirect3D(IDirect3D8** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    *d3d = ComRef<IDirect3D8>(d3d_).detach();
    return D3D_OK;
}

// Zeroes the structure, then reports only what this device does: one texture stage, one stream,
// directional lights only (SetLight refuses the other types), and culling, depth and alpha tests
// with every comparison.
HRESULT Device::GetDeviceCaps(D3DCAPS8* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = D3DCAPS8{};
    caps->DeviceType = type_;
    caps->AdapterOrdinal = 0;
    caps->Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                    D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    caps->RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST;
    caps->ZCmpCaps = kCmpCapsAll;
    caps->AlphaCmpCaps = kCmpCapsAll;
    caps->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB;
    // Any size works on GL 3.3, so neither POW2 nor its conditional form.
    caps->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
    caps->TextureFilterCaps = kTextureFilterCaps;
    caps->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
    caps->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST;
    caps->MaxTextureWidth = DWORD(maxTextureSize_);
    caps->MaxTextureHeight = DWORD(maxTextureSize_);
    // Repeat count and aspect ratio are limited only by the texture side.
    caps->MaxTextureRepeat = DWORD(maxTextureSize_);
    caps->MaxTextureAspectRatio = DWORD(maxTextureSize_);
    caps->MaxAnisotropy = 1;
    caps->MaxVertexW = 1e10f;
    // ApplySampler and ApplyTexture read stage 0 alone.
    caps->MaxTextureBlendStages = 1;
    caps->MaxSimultaneousTextures = 1;
    caps->VertexProcessingCaps =
        D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    // The same limit LightEnable enforces on enabled lights.
    caps->MaxActiveLights = DWORD(kMaxLights);
    caps->MaxPrimitiveCount = 0x00FFFFFF;
    caps->MaxVertexIndex = 0x00FFFFFF;
    caps->MaxStreams = 1;
    // The same limit SetStreamSource checks.
    caps->MaxStreamStride = kMaxStreamStride;
    return D3D_OK;
}

// --- Frame ----------------------------------------------------------------------

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
    // Rectangles are required whenever count is nonzero, and any flag bit outside target, z-buffer
    // and stencil is refused.
    if ((count != 0 && !rects) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_ZBUFFER) && !depthBuffer_) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && !stencil_) return D3DERR_INVALIDCALL;
    // Inside a scene BeginScene has already made the context current; outside one this call does
    // it.
    if (!inScene_ && !MakeCurrent()) return D3DERR_DEVICELOST;

    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        mask |= GL_COLOR_BUFFER_BIT;
        // The back buffer's alpha stays 1: clearing it to 1 with every channel
        // writable keeps the clear a plain fill (a masked clear costs a
        // read-modify-write of every pixel on software rasterisers).
        gl_.ClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                       float(color & 0xFF) / 255.0f, 1.0f);
        gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        mask |= GL_DEPTH_BUFFER_BIT;
        // NaN clears to the far value; anything else is clamped, so z = 1.5 clears to 1.0.
        gl_.ClearDepth(std::isnan(z) ? 1.0 : std::clamp(double(z), 0.0, 1.0));
        // Clearing ignores the depth-write state in Direct3D.
        if (!depthMaskGl_) gl_.DepthMask(GL_TRUE);
    }
    if (flags & D3DCLEAR_STENCIL) {
        mask |= GL_STENCIL_BUFFER_BIT;
        // Only the low 8 bits count, the width of the D24S8 stencil.
        gl_.ClearStencil(GLint(stencil & 0xFF));
    }
    // Flags of 0 clear nothing and still succeed.
    if (mask == 0) return D3D_OK;

    // A count of 0 means the whole back buffer.
    if (count == 0) {
        gl_.Clear(mask);
    } else {
        gl_.Enable(GL_SCISSOR_TEST);
        for (DWORD i = 0; i < count; ++i) {
            // Each rectangle is clamped to the back buffer and skipped if nothing is left. Example
            // on 640 x 480: x1 = -10, x2 = 50, y1 = 20, y2 = 40 becomes a scissor at (0, 440) of
            // size 50 x 20.
            const LONG x1 = std::clamp<LONG>(rects[i].x1, 0, LONG(width_));
            const LONG x2 = std::clamp<LONG>(rects[i].x2, 0, LONG(width_));
            const LONG y1 = std::clamp<LONG>(rects[i].y1, 0, LONG(height_));
            const LONG y2 = std::clamp<LONG>(rects[i].y2, 0, LONG(height_));
            if (x2 <= x1 || y2 <= y1) continue;
            // Rectangles are in Direct3D's top-down rows.
            gl_.Scissor(x1, LONG(height_) - y2, x2 - x1, y2 - y1);
            gl_.Clear(mask);
        }
        gl_.Disable(GL_SCISSOR_TEST);
    }
    // Puts the depth and colour masks back to what ApplyRasterState and Init set, so drawing after
    // the clear sees the same state as before it.
    if ((flags & D3DCLEAR_ZBUFFER) && !depthMaskGl_) gl_.DepthMask(GL_FALSE);
    if (flags & D3DCLEAR_TARGET) gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    // Scenes do not nest; a second BeginScene fails without changing state.
    if (inScene_) return D3DERR_INVALIDCALL;
    // The context is made current once here and stays in use for every draw until EndScene.
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    // Nothing is flushed here; only the flag that gates drawing is lowered.
    inScene_ = false;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                        const RGNDATA* /*dirtyRegion: only a hint*/) {
    // Only the device's own window, or none, may be named as the destination.
    if (destWindowOverride && destWindowOverride != params_.hDeviceWindow) return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    // The frame ends here, shown or not.
    presented_ = counting_;
    // The counts move to presented_ even when nothing is shown, so GetInfo always reports the last
    // frame ended by Present.
    counting_ = {};
    int clientWidth = 0, clientHeight = 0;
    if (!surface_->GetClientSize(clientWidth, clientHeight) || clientWidth <= 0 || clientHeight <= 0)
        return D3D_OK;  // no window to show it in: nothing to do

    // Rectangles are Direct3D's (top-down rows); GL counts rows bottom-up.
    LONG sx1 = 0, sy1 = 0, sx2 = LONG(width_), sy2 = LONG(height_);
    // The source is clamped to the back buffer; the destination is used as given.
    if (source) {
        sx1 = std::clamp<LONG>(source->left, 0, LONG(width_));
        sx2 = std::clamp<LONG>(source->right, 0, LONG(width_));
        sy1 = std::clamp<LONG>(source->top, 0, LONG(height_));
        sy2 = std::clamp<LONG>(source->bottom, 0, LONG(height_));
    }
    LONG dx1 = 0, dy1 = 0, dx2 = clientWidth, dy2 = clientHeight;
    if (dest) {
        dx1 = dest->left;
        dx2 = dest->right;
        dy1 = dest->top;
        dy2 = dest->bottom;
    }
    // Empty or inverted rectangles are refused after clamping.
    if (sx2 <= sx1 || sy2 <= sy1 || dx2 <= dx1 || dy2 <= dy1) return D3DERR_INVALIDCALL;

    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, surface_->DefaultFramebuffer());
    // Top-down rows become bottom-up: a source with top 0 and bottom 100 on a 480-row buffer reads
    // GL rows 380 to 480. Linear filtering smooths a stretched copy.
    gl_.BlitFramebuffer(sx1, LONG(height_) - sy2, sx2, LONG(height_) - sy1, dx1, clientHeight - dy2, dx2,
                        clientHeight - dy1, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    surface_->SwapBuffers();
    // Puts the back buffer on both framebuffer targets again for the next frame's drawing.
    gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return D3D_OK;
}

// --- State ----------------------------------------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    D3DMATRIX* target = nullptr;
    switch (state) {
        case D3DTS_WORLD: target = &world_; break;
        case D3DTS_VIEW: target = &view_; break;
        case D3DTS_PROJECTION: target = &projection_; break;
        default:
            // Texture transforms are accepted and have no effect here.
            return state >= D3DTS_TEXTURE0 && state < D3DTS_TEXTURE0 + kStages ? D3D_OK : D3DERR_INVALIDCALL;
    }
    *target = *matrix;
    // Any accepted world, view or projection change flags both the combined matrix and the
    // world-view matrix; ApplyUniforms recomputes them at the next draw.
    transformDirty_ = worldViewDirty_ = true;
    // Lights are given in world space and lit in camera space.
    if (state == D3DTS_VIEW && enabledLights_ > 0) lightingDirty_ = true;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DTS_WORLD: *matrix = world_; return D3D_OK;
        case D3DTS_VIEW: *matrix = view_; return D3D_OK;
        case D3DTS_PROJECTION: *matrix = projection_; return D3D_OK;
        default:
            if (state >= D3DTS_TEXTURE0 && state < D3DTS_TEXTURE0 + kStages) {
                *matrix = Identity();
                return D3D_OK;
            }
            return D3DERR_INVALIDCALL;
    }
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= D3DRS_MAX) return D3DERR_INVALIDCALL;
    // Setting an unchanged value returns early and marks nothing dirty.
    if (renderStates_[state] == value) return D3D_OK;
    renderStates_[state] = value;
    // Raster states and lighting states each flag their own group; any other state is only stored
    // and read back.
    switch (state) {
        case D3DRS_ZENABLE:
        case D3DRS_FILLMODE:
        case D3DRS_ZWRITEENABLE:
        case D3DRS_CULLMODE:
        case D3DRS_ZFUNC:
        case D3DRS_DITHERENABLE:
        case D3DRS_ALPHATESTENABLE:
        case D3DRS_ALPHAREF:
        case D3DRS_ALPHAFUNC:
        case D3DRS_ZBIAS:
        case D3DRS_SHADEMODE: rasterDirty_ = true; break;
        case D3DRS_LIGHTING:
        case D3DRS_AMBIENT:
        case D3DRS_SPECULARENABLE:
        case D3DRS_COLORVERTEX:
        case D3DRS_LOCALVIEWER:
        case D3DRS_NORMALIZENORMALS:
        case D3DRS_DIFFUSEMATERIALSOURCE:
        case D3DRS_SPECULARMATERIALSOURCE:
        case D3DRS_AMBIENTMATERIALSOURCE:
        case D3DRS_EMISSIVEMATERIALSOURCE:
        case D3DRS_TOLVANE_TWOSIDEDLIGHTING: lightingDirty_ = true; break;
        default: break;
    }
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value || state >= D3DRS_MAX) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= kStages || type >= D3DTSS_MAX) return D3DERR_INVALIDCALL;
    if (stageStates_[stage][type] == value) return D3D_OK;
    stageStates_[stage][type] = value;
    // Only stage 0 reaches GL, so the other stages' values are only stored.
    if (stage == 0) samplerDirty_ = true;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= kStages || type >= D3DTSS_MAX) return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material) {
    if (!material) return D3DERR_INVALIDCALL;
    material_ = *material;
    lightingDirty_ = true;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
}

// lights_ is kept sorted by index, which lower_bound needs: it yields the matching slot or the
// place to insert one so that the order holds.
std::vector<Device::LightSlot>::iterator Device::FindLight(DWORD index) {
    return std::lower_bound(lights_.begin(), lights_.end(), index,
                            [](const LightSlot& s, DWORD i) { return s.index < i; });
}

Device::LightSlot* Device::LightAt(DWORD index) {
    const auto it = FindLight(index);
    // Null when no light was ever set or enabled at that index.
    return it == lights_.end() || it->index != index ? nullptr : &*it;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* light) {
    if (!light) return D3DERR_INVALIDCALL;
    // Point and spot lights are not implemented: refused rather than drawn
    // wrongly (the caps report directional lights only).
    if (light->Type != D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    auto it = FindLight(index);
    try {
        // A new index gets a disabled slot inserted at lower_bound's place, which keeps the list
        // sorted; the insert can throw bad_alloc.
        if (it == lights_.end() || it->index != index) it = lights_.insert(it, LightSlot{index, *light, false});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    it->light = *light;
    // Only an enabled light affects what is drawn, so editing a disabled one leaves lighting
    // clean.
    if (it->enabled) lightingDirty_ = true;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light) {
    const LightSlot* slot = LightAt(index);
    if (!light || !slot) return D3DERR_INVALIDCALL;
    *light = slot->light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
    auto it = FindLight(index);
    if (it == lights_.end() || it->index != index) {
        // Disabling an index that was never set is a no-op that succeeds, and creates no slot.
        if (!enable) return D3D_OK;
        // The limit is checked before inserting so that a refused call leaves no slot behind.
        if (enabledLights_ >= kMaxLights) return D3DERR_INVALIDCALL;
        try {
            it = lights_.insert(it, LightSlot{index, DefaultLight(), false});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    const bool on = enable != FALSE;
    // Repeating the current state returns early, keeping enabledLights_ equal to the number of
    // enabled slots.
    if (it->enabled == on) return D3D_OK;
    if (on && enabledLights_ >= kMaxLights) return D3DERR_INVALIDCALL;
    it->enabled = on;
    // Counts enabled slots, which ApplyUniforms and the caps limit rely on.
    enabledLights_ += on ? 1 : -1;
    lightingDirty_ = true;
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
    const LightSlot* slot = LightAt(index);
    if (!enable || !slot) return D3DERR_INVALIDCALL;
    *enable = slot->enabled ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DTexture8* texture) {
    if (stage >= kStages) return D3DERR_INVALIDCALL;
    Texture* ours = nullptr;
    if (texture) {
        // The cast refuses textures of any other implementation and textures created by another
        // device; a null pointer unbinds the stage.
        ours = dynamic_cast<Texture*>(texture);
        if (!ours || &ours->device() != this) return D3DERR_INVALIDCALL;
    }
    textures_[stage].set(ours);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DTexture8** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (stage >= kStages) return D3DERR_INVALIDCALL;
    if (Texture* t = textures_[stage].get()) {
        // The caller receives its own reference.
        t->AddRef();
        *texture = t;
    }
    return D3D_OK;
}

// --- Resources ------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture8** texture) {
    return Texture::Create(*this, width, height, levels, usage, format, pool, texture);
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** buffer) {
    return VertexBuffer::Create(*this, length, usage, fvf, pool, buffer);
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** buffer) {
    return IndexBuffer::Create(*this, length, usage, format, pool, buffer);
}

// --- Drawing --------------------------------------------------------------------

HRESULT Device::SetVertexShader(DWORD fvf) {
    // The FVF code is turned into attribute offsets and a vertex size. An invalid code is refused
    // and leaves the previous layout in place.
    const FvfLayout layout = DescribeFvf(fvf);
    if (!layout.valid) return D3DERR_INVALIDCALL;
    fvf_ = fvf;
    layout_ = layout;
    lightingDirty_ = true;  // whether the vertex brings a diffuse colour
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
    // Only stream 0 exists; MaxStreams reports 1.
    if (stream != 0) return D3DERR_INVALIDCALL;
    VertexBuffer* ours = nullptr;
    if (buffer) {
        ours = dynamic_cast<VertexBuffer*>(buffer);
        // A bound buffer needs a stride from 1 to 2048. Unbinding sets the stride to 0, and
        // PrepareDraw then refuses draws because no stream is bound.
        if (!ours || &ours->device() != this || stride == 0 || stride > kMaxStreamStride)
            return D3DERR_INVALIDCALL;
    }
    stream_.set(ours);
    stride_ = ours ? stride : 0;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) {
    IndexBuffer* ours = nullptr;
    if (buffer) {
        ours = dynamic_cast<IndexBuffer*>(buffer);
        if (!ours || &ours->device() != this) return D3DERR_INVALIDCALL;
    }
    indices_.set(ours);
    // The base vertex is stored even when unbinding, and DrawIndexedPrimitive adds it to every
    // index.
    baseVertex_ = baseVertexIndex;
    return D3D_OK;
}

void Device::ApplyRasterState() {
    const DWORD* rs = renderStates_;
    // Unknown fill modes draw solid.
    switch (rs[D3DRS_FILLMODE]) {
        case D3DFILL_POINT: gl_.PolygonMode(GL_FRONT_AND_BACK, GL_POINT); break;
        case D3DFILL_WIREFRAME: gl_.PolygonMode(GL_FRONT_AND_BACK, GL_LINE); break;
        default: gl_.PolygonMode(GL_FRONT_AND_BACK, GL_FILL); break;
    }
    // With FrontFace(GL_CW), Direct3D's default CCW culling removes GL back faces and CW culling
    // removes front faces; unknown values cull like CCW.
    switch (rs[D3DRS_CULLMODE]) {
        case D3DCULL_NONE: gl_.Disable(GL_CULL_FACE); break;
        case D3DCULL_CW:
            gl_.Enable(GL_CULL_FACE);
            gl_.CullFace(GL_FRONT);
            break;
        default:
            gl_.Enable(GL_CULL_FACE);
            gl_.CullFace(GL_BACK);
            break;
    }
    // Any ZENABLE value other than false enables the test, but only when a depth buffer exists.
    if (rs[D3DRS_ZENABLE] != D3DZB_FALSE && depthBuffer_) {
        gl_.Enable(GL_DEPTH_TEST);
        gl_.DepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    } else {
        gl_.Disable(GL_DEPTH_TEST);
    }
    // The bias pulls faces towards the eye by whole steps of the depth
    // buffer, and by their slope too, so that lines drawn over their own
    // faces win at any angle (GL offsets polygons drawn as lines or points,
    // not line primitives).
    const DWORD bias = std::min<DWORD>(rs[D3DRS_ZBIAS], 16);
    if (bias > 0) {
        gl_.Enable(GL_POLYGON_OFFSET_FILL);
        gl_.Enable(GL_POLYGON_OFFSET_LINE);
        gl_.Enable(GL_POLYGON_OFFSET_POINT);
        gl_.PolygonOffset(-float(bias), -float(bias));
    } else {
        gl_.Disable(GL_POLYGON_OFFSET_FILL);
        gl_.Disable(GL_POLYGON_OFFSET_LINE);
        gl_.Disable(GL_POLYGON_OFFSET_POINT);
    }
    // Mirrors GL's depth write mask so that Clear can tell whether to lift it for a depth clear.
    depthMaskGl_ = rs[D3DRS_ZWRITEENABLE] != FALSE;
    gl_.DepthMask(depthMaskGl_ ? GL_TRUE : GL_FALSE);
    if (rs[D3DRS_DITHERENABLE])
        gl_.Enable(GL_DITHER);
    else
        gl_.Disable(GL_DITHER);
    shader_.SetFlat(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT);
    // Testing against D3DCMP_ALWAYS (or a value outside the list) passes
    // every pixel: no test at all.
    const DWORD alphaFunc = rs[D3DRS_ALPHAFUNC];
    // The reference is the low byte of ALPHAREF.
    shader_.SetAlphaTest(rs[D3DRS_ALPHATESTENABLE] != FALSE && alphaFunc >= D3DCMP_NEVER && alphaFunc < D3DCMP_ALWAYS,
                         alphaFunc, rs[D3DRS_ALPHAREF] & 0xFFu);
    rasterDirty_ = false;
}

void Device::ApplyUniforms() {
    if (transformDirty_) {
        // Row-vector matrices read column-major are their transposes, which
        // is what GL's column-vector product needs: upload as they are.
        const D3DMATRIX wvp = Multiply(Multiply(world_, view_), projection_);
        shader_.SetWorldViewProjection(&wvp.m[0][0]);
        transformDirty_ = false;
    }
    if (lightingDirty_) {
        // With lighting off the shader is told so, and withLights_ stays false so that no
        // world-view matrix is uploaded.
        const bool lighting = renderStates_[D3DRS_LIGHTING] != FALSE;
        shader_.SetLighting(lighting);
        withLights_ = false;
        if (lighting) {
            // Lights, or material colours taken from the vertex, need the
            // whole equation; otherwise only emissive and ambient light count.
            const bool colorVertex = renderStates_[D3DRS_COLORVERTEX] != FALSE;
            // 0 means the material colour, 1 the vertex diffuse colour and 2 the vertex specular
            // colour. A source falls back to the material when COLORVERTEX is off or the vertex
            // lacks that colour.
            const auto source = [&](D3DRENDERSTATETYPE state) -> GLint {
                if (!colorVertex) return 0;
                if (renderStates_[state] == D3DMCS_COLOR1 && layout_.diffuse >= 0) return 1;
                if (renderStates_[state] == D3DMCS_COLOR2 && layout_.specular >= 0) return 2;
                return 0;
            };
            // Example: no enabled lights with the diffuse source on COLOR1 still takes the
            // constant path, because only the ambient and emissive sources count here.
            withLights_ = enabledLights_ > 0 || source(D3DRS_AMBIENTMATERIALSOURCE) != 0 ||
                          source(D3DRS_EMISSIVEMATERIALSOURCE) != 0;
            const DWORD ambient = renderStates_[D3DRS_AMBIENT];
            // ARGB bytes of the global ambient; its alpha is ignored.
            const float ga[3] = {float((ambient >> 16) & 0xFF) / 255.0f, float((ambient >> 8) & 0xFF) / 255.0f,
                                 float(ambient & 0xFF) / 255.0f};
            if (withLights_) {
                LightingValues v{};
                const D3DCOLORVALUE* colours[4] = {&material_.Diffuse, &material_.Ambient, &material_.Specular,
                                                   &material_.Emissive};
                for (int k = 0; k < 4; ++k) {
                    v.material[k][0] = colours[k]->r;
                    v.material[k][1] = colours[k]->g;
                    v.material[k][2] = colours[k]->b;
                    v.material[k][3] = colours[k]->a;
                }
                v.power = material_.Power;
                v.sources[0] = source(D3DRS_DIFFUSEMATERIALSOURCE);
                v.sources[1] = source(D3DRS_AMBIENTMATERIALSOURCE);
                v.sources[2] = source(D3DRS_SPECULARMATERIALSOURCE);
                v.sources[3] = source(D3DRS_EMISSIVEMATERIALSOURCE);
                v.localViewer = renderStates_[D3DRS_LOCALVIEWER] != FALSE;
                for (int k = 0; k < 3; ++k) v.ambientLight[k] = ga[k];
                // lights_ is sorted, so enabled lights reach the shader in ascending index order.
                for (const LightSlot& slot : lights_) {
                    if (!slot.enabled) continue;
                    const D3DLIGHT8& l = slot.light;
                    const int n = v.lightCount++;
                    // Each light's ambient is folded into the global ambient, which is all a
                    // directional light's ambient contributes.
                    v.ambientLight[0] += l.Ambient.r;
                    v.ambientLight[1] += l.Ambient.g;
                    v.ambientLight[2] += l.Ambient.b;
                    // The direction the light travels, into camera space and
                    // reversed: from the vertex towards the light.
                    const D3DVECTOR& d = l.Direction;
                    float t[3];
                    // The row vector times the view's upper 3 x 3: a direction is rotated and
                    // scaled but not translated.
                    for (int j = 0; j < 3; ++j) t[j] = d.x * view_.m[0][j] + d.y * view_.m[1][j] + d.z * view_.m[2][j];
                    const float len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                    // Example: direction (0, 0, 2) under an identity view has length 2 and scale
                    // -0.5, giving (0, 0, -1). A zero or non-finite length leaves a zero
                    // direction.
                    const float scale = len > 0.0f && std::isfinite(len) ? -1.0f / len : 0.0f;
                    for (int j = 0; j < 3; ++j) v.lightDirection[n][j] = t[j] * scale;
                    v.lightDiffuse[n][0] = l.Diffuse.r;
                    v.lightDiffuse[n][1] = l.Diffuse.g;
                    v.lightDiffuse[n][2] = l.Diffuse.b;
                    v.lightSpecular[n][0] = l.Specular.r;
                    v.lightSpecular[n][1] = l.Specular.g;
                    v.lightSpecular[n][2] = l.Specular.b;
                }
                shader_.SetLightingValues(v);
                // Flags the case of exactly one enabled light.
                shader_.SetOneLight(v.lightCount == 1);
                // True when every colour comes from the material, with none from the vertex.
                shader_.SetMaterialOnly(v.sources[0] == 0 && v.sources[1] == 0 && v.sources[2] == 0 &&
                                        v.sources[3] == 0);
                shader_.SetSpecular(renderStates_[D3DRS_SPECULARENABLE] != FALSE);
                shader_.SetNormalize(renderStates_[D3DRS_NORMALIZENORMALS] != FALSE);
                shader_.SetTwoSided(renderStates_[D3DRS_TOLVANE_TWOSIDEDLIGHTING] != FALSE);
            } else {
                // Without lights the colour is constant: emissive plus ambient times the global
                // ambient per channel, clamped, with alpha from the material diffuse. Example:
                // emissive 0.1, ambient 0.5 and global ambient 0x00808080 give about 0.35.
                const float lit[4] = {
                    std::clamp(material_.Emissive.r + material_.Ambient.r * ga[0], 0.0f, 1.0f),
                    std::clamp(material_.Emissive.g + material_.Ambient.g * ga[1], 0.0f, 1.0f),
                    std::clamp(material_.Emissive.b + material_.Ambient.b * ga[2], 0.0f, 1.0f),
                    std::clamp(material_.Diffuse.a, 0.0f, 1.0f)};
                shader_.SetLitColor(lit);
                shader_.SetLitVertexAlpha(layout_.diffuse >= 0);
            }
        }
        shader_.SetLights(withLights_);
        lightingDirty_ = false;
    }
    // The world-view and normal matrices are uploaded only while lights are in use. The flag
    // otherwise stays raised, so they are sent once lights return.
    if (withLights_ && worldViewDirty_) {
        const D3DMATRIX worldView = Multiply(world_, view_);
        float normal[9];
        NormalMatrix(worldView, normal);
        shader_.SetWorldView(&worldView.m[0][0], normal);
        worldViewDirty_ = false;
    }
    // Set on every draw because it depends only on the current layout.
    shader_.SetPretransformed(layout_.pretransformed);
}

void Device::ApplySampler() {
    const DWORD* t = stageStates_[0];
#ifndef TOLVANE_D3D8_NO_LINEAR_FILTER
    // Any filter value from linear upward counts as linear.
    const bool magLinear = t[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = t[D3DTSS_MINFILTER] >= D3DTEXF_LINEAR;
#else
    // This build reports no linear filtering, and filters as it reports.
    const bool magLinear = false, minLinear = false;
#endif
    // Mip filter none means no mipmapping. Example: linear min with point mip gives
    // GL_LINEAR_MIPMAP_NEAREST.
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (t[D3DTSS_MIPFILTER] == D3DTEXF_POINT)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (t[D3DTSS_MIPFILTER] >= D3DTEXF_LINEAR)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    gl_.SamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    gl_.SamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, minFilter);
    gl_.SamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, AddressMode(t[D3DTSS_ADDRESSU]));
    gl_.SamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, AddressMode(t[D3DTSS_ADDRESSV]));
    samplerDirty_ = false;
}

void Device::ApplyTexture() {
    Texture* t = textures_[0].get();
    // Without coordinates in the vertices the texture is read at (0, 0).
    const bool textured = t && stageStates_[0][D3DTSS_COLOROP] != D3DTOP_DISABLE;
    shader_.SetTextured(textured);
    if (!textured) return;
    // Rebinds only when the serial differs from the last one bound to unit 0.
    if (boundTextureSerial_ != t->serial()) {
        gl_.BindTexture(GL_TEXTURE_2D, t->name());
        boundTextureSerial_ = t->serial();
    }
}

void Device::ApplyLayout() {
    VertexBuffer* vb = stream_.get();
    // The attribute pointers are rebuilt only when the buffer, the FVF or the stride changed.
    // PrepareDraw guarantees a stream is bound here.
    if (layoutStreamSerial_ != vb->serial() || layoutFvf_ != fvf_ || layoutStride_ != stride_) {
        gl_.BindBuffer(GL_ARRAY_BUFFER, vb->name());
        // In GL, attribute pointers into a bound buffer are byte offsets passed as pointers.
        const auto offset = [](int bytes) { return reinterpret_cast<const void*>(std::uintptr_t(bytes)); };
        const GLsizei stride = GLsizei(stride_);
        gl_.EnableVertexAttribArray(kAttribPosition);
        // Pretransformed positions carry four floats (x, y, z and rhw); others carry three.
        gl_.VertexAttribPointer(kAttribPosition, layout_.pretransformed ? 4 : 3, GL_FLOAT, GL_FALSE, stride,
                                offset(layout_.position));
        if (layout_.diffuse >= 0) {
            // D3DCOLOR is B, G, R, A in memory.
            gl_.EnableVertexAttribArray(kAttribDiffuse);
            // GL_BGRA as the size reads the four bytes in that order, normalised to the range 0 to
            // 1.
            gl_.VertexAttribPointer(kAttribDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                    offset(layout_.diffuse));
        } else {
            gl_.DisableVertexAttribArray(kAttribDiffuse);
            gl_.VertexAttrib4f(kAttribDiffuse, 1.0f, 1.0f, 1.0f, 1.0f);  // white
        }
        // Normals and specular colours only lighting reads: zero when absent.
        if (layout_.normal >= 0) {
            gl_.EnableVertexAttribArray(kAttribNormal);
            gl_.VertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride, offset(layout_.normal));
        } else {
            gl_.DisableVertexAttribArray(kAttribNormal);
            gl_.VertexAttrib4f(kAttribNormal, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        if (layout_.specular >= 0) {
            gl_.EnableVertexAttribArray(kAttribSpecular);
            gl_.VertexAttribPointer(kAttribSpecular, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                    offset(layout_.specular));
        } else {
            gl_.DisableVertexAttribArray(kAttribSpecular);
            gl_.VertexAttrib4f(kAttribSpecular, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        if (layout_.texcoord0 >= 0) {
            gl_.EnableVertexAttribArray(kAttribTexCoord0);
            gl_.VertexAttribPointer(kAttribTexCoord0, layout_.texcoord0Floats, GL_FLOAT, GL_FALSE, stride,
                                    offset(layout_.texcoord0));
        } else {
            gl_.DisableVertexAttribArray(kAttribTexCoord0);
            // Absent coordinates read as (0, 0, 0, 1).
            gl_.VertexAttrib4f(kAttribTexCoord0, 0.0f, 0.0f, 0.0f, 1.0f);
        }
        layoutStreamSerial_ = vb->serial();
        layoutFvf_ = fvf_;
        layoutStride_ = stride_;
    }
    // The index binding is tracked on its own, with 0 standing for no index buffer.
    const std::uint64_t indexSerial = indices_ ? indices_->serial() : 0;
    if (layoutIndexSerial_ != indexSerial) {
        gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_ ? indices_->name() : 0);
        layoutIndexSerial_ = indexSerial;
    }
}

HRESULT Device::PrepareDraw() {
    // Drawing is allowed only between BeginScene and EndScene.
    if (!inScene_) return D3DERR_INVALIDCALL;
    // A valid FVF, a bound stream, and a stride at least the FVF's vertex size are all needed.
    if (!layout_.valid || !stream_ || stride_ < layout_.size) return D3DERR_INVALIDCALL;
    // Every shader setting is made before Use, and the layout is bound last against the vertex
    // array already in place.
    if (rasterDirty_) ApplyRasterState();
    ApplyUniforms();
    if (samplerDirty_) ApplySampler();
    ApplyTexture();
    if (!shader_.Use(gl_)) return D3DERR_NOTAVAILABLE;
    ApplyLayout();
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    GLenum mode = 0;
    std::uint64_t count = 0;
    // An unknown type fails even with a zero count; a zero count of a known type succeeds without
    // drawing.
    if (!Primitive(type, primitiveCount, mode, count)) return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;
    if (count > std::uint64_t(std::numeric_limits<GLsizei>::max())) return D3DERR_INVALIDCALL;
    if (HRESULT hr = PrepareDraw(); FAILED(hr)) return hr;
    // Whole vertices in the buffer. Example: 1000 bytes at stride 32 hold 31; starting at vertex
    // 10, 7 list triangles (21 vertices) fit, but 8 (24 vertices) are refused.
    const std::uint64_t vertices = stream_->size() / stride_;
    if (std::uint64_t(startVertex) + count > vertices) return D3DERR_INVALIDCALL;
    gl_.DrawArrays(mode, GLint(startVertex), GLsizei(count));
    Counted(type, primitiveCount);
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT /*minIndex*/, UINT /*numVertices*/,
                                     UINT startIndex, UINT primitiveCount) {
    GLenum mode = 0;
    std::uint64_t count = 0;
    if (!Primitive(type, primitiveCount, mode, count)) return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;
    // minIndex and numVertices are not used; the index data itself bounds the vertices read.
    if (!indices_ || count > std::uint64_t(std::numeric_limits<GLsizei>::max())) return D3DERR_INVALIDCALL;
    // Indices are checked from the system copy, so it must be what the GPU has.
    if (indices_->pending()) return D3DERR_INVALIDCALL;
    // The drawn range must lie within the index buffer.
    if (std::uint64_t(startIndex) + count > indices_->indexCount()) return D3DERR_INVALIDCALL;
    if (HRESULT hr = PrepareDraw(); FAILED(hr)) return hr;
    // GL does not check indices against the buffer: every index drawn must
    // name a vertex that is there.
    const std::uint64_t vertices = stream_->size() / stride_;
    // Example: base vertex 100 with a largest index of 50 reaches vertex 150, which needs at least
    // 151 vertices in the stream.
    const std::uint64_t highest = std::uint64_t(baseVertex_) + indices_->MaxIndex(startIndex, UINT(count));
    // The base vertex must also fit GL's signed parameter.
    if (highest >= vertices || baseVertex_ > UINT(std::numeric_limits<GLint>::max()))
        return D3DERR_INVALIDCALL;
    const UINT size = indices_->indexSize();
    // The byte offset is startIndex times the index size; any size other than 4 is drawn as
    // 16-bit.
    gl_.DrawElementsBaseVertex(mode, GLsizei(count), size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                               reinterpret_cast<const void*>(std::uintptr_t(startIndex) * size),
                               GLint(baseVertex_));
    Counted(type, primitiveCount);
    return D3D_OK;
}

void Device::Counted(D3DPRIMITIVETYPE type, UINT primitives) {
    // Counters saturate: a frame of more than 4 billion triangles reads as 4 billion.
    constexpr DWORD kMax = std::numeric_limits<DWORD>::max();
    if (counting_.drawCalls < kMax) ++counting_.drawCalls;
    // Triangle lists, strips and fans are the values from D3DPT_TRIANGLELIST upward; points and
    // lines count only as draw calls.
    if (type >= D3DPT_TRIANGLELIST)
        counting_.triangles = primitives > kMax - counting_.triangles ? kMax : counting_.triangles + primitives;
}

// Both records report presented_, the frame last ended by Present, and need a size that matches
// exactly.
HRESULT Device::GetInfo(DWORD devInfoId, void* data, DWORD size) {
    switch (devInfoId) {
        case D3DDEVINFOID_VERTEXSTATS: {
            if (!data || size != sizeof(D3DDEVINFO_D3DVERTEXSTATS)) return D3DERR_INVALIDCALL;
            // Only the triangle count is reported; the second field is always 0.
            const D3DDEVINFO_D3DVERTEXSTATS stats{presented_.triangles, 0};
            std::memcpy(data, &stats, sizeof stats);
            return D3D_OK;
        }
        case D3DDEVINFOID_TOLVANE_DRAWCALLS: {
            if (!data || size != sizeof(D3DDEVINFO_TOLVANE_DRAWCALLS)) return D3DERR_INVALIDCALL;
            const D3DDEVINFO_TOLVANE_DRAWCALLS calls{presented_.drawCalls};
            std::memcpy(data, &calls, sizeof calls);
            return D3D_OK;
        }
        // Unknown IDs return E_FAIL rather than D3DERR_INVALIDCALL.
        default: return E_FAIL;
    }
}

}  // namespace d3d8
