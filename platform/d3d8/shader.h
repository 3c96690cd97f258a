// The one shader program that stands for Direct3D's fixed-function pipeline,
// with its uniforms cached so each is sent only when its value changes.
#pragma once

#include <array>

#include "gl_api.h"

namespace d3d8 {

// Vertex attribute slots.
inline constexpr GLuint kAttribPosition = 0;
inline constexpr GLuint kAttribDiffuse = 2;
inline constexpr GLuint kAttribTexCoord0 = 3;

class ShaderProgram {
public:
    // Compiles and links the program and leaves it in use. False when the
    // context cannot compile it.
    bool Build(const GlApi& gl);
    void Destroy(const GlApi& gl);

    void SetWorldViewProjection(const GlApi& gl, const float* m);  // 16 floats, column-major for GL
    void SetViewport(const GlApi& gl, float width, float height);
    void SetRemapDepth(const GlApi& gl, bool on) { SetInt(gl, kRemapDepth, on); }
    void SetPretransformed(const GlApi& gl, bool on) { SetInt(gl, kPretransformed, on); }
    void SetLighting(const GlApi& gl, bool on) { SetInt(gl, kLighting, on); }
    void SetLitColor(const GlApi& gl, const float* rgba);
    void SetLitVertexAlpha(const GlApi& gl, bool on) { SetInt(gl, kLitVertexAlpha, on); }
    void SetFlat(const GlApi& gl, bool on) { SetInt(gl, kFlat, on); }
    void SetTextured(const GlApi& gl, bool on) { SetInt(gl, kTextured, on); }

private:
    enum IntUniform { kRemapDepth, kPretransformed, kLighting, kLitVertexAlpha, kFlat, kTextured, kIntCount };
    void SetInt(const GlApi& gl, IntUniform which, int value);

    GLuint program_ = 0;
    GLint wvp_ = -1, viewport_ = -1, litColor_ = -1;
    std::array<GLint, kIntCount> intLocations_{};
    std::array<int, kIntCount> intValues_{};
    std::array<float, 16> wvpValue_{};
    std::array<float, 2> viewportValue_{};
    std::array<float, 4> litColorValue_{};
    bool wvpSet_ = false, viewportSet_ = false, litColorSet_ = false;
};

}  // namespace d3d8
