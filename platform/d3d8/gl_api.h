// The OpenGL 3.3 core functions the device uses, loaded through the surface's
// GetProcAddress. One table per device: addresses belong to a context.
#pragma once

#include <GL/glcorearb.h>

// Declared at global scope, outside namespace d3d8; a reference is all this header needs, while
// Load's definition needs the full type to call GetProcAddress.
class ISurface;

namespace d3d8 {

// S3TC block formats (EXT_texture_compression_s3tc); not core, so not in the
// core header.
inline constexpr GLenum kGlCompressedRgbaDxt1 = 0x83F1;
// The internal format of the D3DFMT_DXT3 row in the texture format table.
inline constexpr GLenum kGlCompressedRgbaDxt3 = 0x83F2;
// The internal format of the D3DFMT_DXT5 row in the texture format table.
inline constexpr GLenum kGlCompressedRgbaDxt5 = 0x83F3;

// Every function the device needs; a context without one of them cannot run it.
#define TOLVANE_GL_REQUIRED(X)                                                 \
    X(PFNGLGETSTRINGPROC, GetString)                                           \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                         \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                       \
    X(PFNGLGETERRORPROC, GetError)                                             \
    X(PFNGLENABLEPROC, Enable)                                                 \
    X(PFNGLDISABLEPROC, Disable)                                               \
    X(PFNGLVIEWPORTPROC, Viewport)                                             \
    X(PFNGLSCISSORPROC, Scissor)                                               \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                         \
    X(PFNGLCLEARDEPTHPROC, ClearDepth)                                         \
    X(PFNGLCLEARSTENCILPROC, ClearStencil)                                     \
    X(PFNGLCLEARPROC, Clear)                                                   \
    X(PFNGLCOLORMASKPROC, ColorMask)                                           \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                           \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                           \
    X(PFNGLCULLFACEPROC, CullFace)                                             \
    X(PFNGLFRONTFACEPROC, FrontFace)                                           \
    X(PFNGLPOLYGONMODEPROC, PolygonMode)                                       \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                                   \
    X(PFNGLPROVOKINGVERTEXPROC, ProvokingVertex)                               \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                       \
    X(PFNGLFLUSHPROC, Flush)                                                   \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                               \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                         \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                               \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)               \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                 \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                             \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                       \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                             \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                       \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                               \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                       \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                 \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                       \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                   \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                         \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D)                     \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                   \
    X(PFNGLTEXPARAMETERIVPROC, TexParameteriv)                                 \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                                       \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                 \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                       \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                           \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                         \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                   \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                         \
    X(PFNGLBUFFERDATAPROC, BufferData)                                         \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                   \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                               \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                         \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                               \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)               \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)             \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                       \
    X(PFNGLVERTEXATTRIB4FPROC, VertexAttrib4f)                                 \
    X(PFNGLCREATESHADERPROC, CreateShader)                                     \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                     \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                   \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                       \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                     \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                   \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                     \
    X(PFNGLDETACHSHADERPROC, DetachShader)                                     \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                       \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                     \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                   \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                         \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                         \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                           \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                           \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                           \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv)                                         \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                         \
    X(PFNGLUNIFORM4IVPROC, Uniform4iv)                                         \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv)                             \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                             \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                         \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)

// Functions used when the context has them.
#define TOLVANE_GL_OPTIONAL(X) X(PFNGLCLIPCONTROLPROC, ClipControl)

// The X-macro lists drive everything here. Each entry X(type, name) becomes a member of that
// pointer type here, and in Load it becomes a lookup of "gl" plus the name. Adding one line to a
// list therefore adds the member, its loading and its missing-name report together. Members carry
// no "gl" prefix. Required members can be called unchecked only after Load returned true. Optional
// members such as ClipControl may still be null after a successful Load, so callers must test them
// first.
struct GlApi {
// Every member starts as nullptr. A fresh table, or one whose Load stopped partway, holds null for
// each function not yet resolved.
#define TOLVANE_GL_MEMBER(type, name) type name = nullptr;
    TOLVANE_GL_REQUIRED(TOLVANE_GL_MEMBER)
    TOLVANE_GL_OPTIONAL(TOLVANE_GL_MEMBER)
#undef TOLVANE_GL_MEMBER

    // Loads every function with the surface's context current. False (and
    // `missing` names the first absent required function) when the context
    // lacks one.
    bool Load(ISurface& surface, const char** missing);

    // Clears every recorded error, so that the next check sees only what
    // follows it.
    void ClearErrors() const {
        // Each GetError call returns and clears one recorded error, so looping until GL_NO_ERROR
        // drains them all. It calls GetError unchecked, so it needs a table that loaded
        // successfully and a current context.
        while (GetError() != GL_NO_ERROR) {
        }
    }
};

}  // namespace d3d8
