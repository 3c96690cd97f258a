// The shader programs that stand for Direct3D's fixed-function pipeline: one
// source, compiled once per combination of the switches in use (texturing,
// flat shading, lighting, pretransformed vertices, depth remapping) with each
// switch a constant, so a draw pays only for what its states ask for. The
// matrix and colours are cached and sent to a program only when changed.
#pragma once

#include <array>
#include <cstdint>

#include "gl_api.h"

namespace d3d8 {

// Vertex attribute slots.
inline constexpr GLuint kAttribPosition = 0;
inline constexpr GLuint kAttribDiffuse = 2;
inline constexpr GLuint kAttribTexCoord0 = 3;

class ShaderProgram {
public:
    // Compiles and links the program for the initial switches and leaves it
    // in use. False when the context cannot compile it.
    bool Build(const GlApi& gl);
    void Destroy(const GlApi& gl);

    // These only record; Use sends what the chosen program lacks.
    void SetWorldViewProjection(const float* m);  // 16 floats, column-major for GL
    void SetViewport(float width, float height);
    void SetRemapDepth(bool on) { SetSwitch(kRemapDepth, on); }
    void SetPretransformed(bool on) { SetSwitch(kPretransformed, on); }
    void SetLighting(bool on) { SetSwitch(kLighting, on); }
    void SetLitColor(const float* rgba);
    void SetLitVertexAlpha(bool on) { SetSwitch(kLitVertexAlpha, on); }
    void SetFlat(bool on) { SetSwitch(kFlat, on); }
    void SetTextured(bool on) { SetSwitch(kTextured, on); }

    // Makes the program for the current switches current (compiling it on
    // first use) with the current matrix and colours. False when it cannot
    // be compiled.
    bool Use(const GlApi& gl);

private:
    enum Switch { kRemapDepth, kPretransformed, kLighting, kLitVertexAlpha, kFlat, kTextured, kSwitchCount };
    static constexpr unsigned kVariants = 1u << kSwitchCount;
    // A program and the versions of the values it last received (0: none).
    struct Variant {
        GLuint program = 0;
        bool failed = false;
        GLint wvp = -1, viewport = -1, litColor = -1;
        std::uint64_t wvpVersion = 0, viewportVersion = 0, litColorVersion = 0;
    };

    void SetSwitch(Switch which, bool on) {
        switches_ = on ? switches_ | (1u << which) : switches_ & ~(1u << which);
    }
    // Switches that make no difference under the others are dropped, so
    // equivalent states share a program.
    unsigned Key() const;
    bool Compile(const GlApi& gl, unsigned key, Variant& v);

    std::array<Variant, kVariants> variants_{};
    unsigned switches_ = 0;
    GLuint current_ = 0;  // the program in use, 0 for none known
    std::array<float, 16> wvpValue_{};
    std::array<float, 2> viewportValue_{};
    std::array<float, 4> litColorValue_{};
    std::uint64_t wvpVersion_ = 0, viewportVersion_ = 0, litColorVersion_ = 0;
};

}  // namespace d3d8
