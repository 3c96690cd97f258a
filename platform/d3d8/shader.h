// The shader programs that stand for Direct3D's fixed-function pipeline: one
// source, compiled once per combination of the switches in use (texturing,
// flat shading, lighting with or without lights, specular, normalised
// normals, two-sided lighting, pretransformed vertices, depth remapping,
// alpha test) with each
// switch a constant, so a draw pays only for what its states ask for. The
// matrix and colours are cached and sent to a program only when changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gl_api.h"

namespace d3d8 {

// Vertex attribute slots.
inline constexpr GLuint kAttribPosition = 0;
inline constexpr GLuint kAttribNormal = 1;
inline constexpr GLuint kAttribDiffuse = 2;
inline constexpr GLuint kAttribTexCoord0 = 3;
inline constexpr GLuint kAttribSpecular = 4;

// The most lights a draw takes at once (the device's MaxActiveLights).
inline constexpr int kMaxLights = 8;

// What lighting with lights needs besides the matrices, in camera space.
// Colour sources: 0 the material's colour, 1 the vertex's diffuse colour, 2
// its specular colour.
struct LightingValues {
    float material[4][4];    // diffuse, ambient, specular, emissive (r, g, b, a)
    float power;
    float ambientLight[3];   // global ambient + every light's ambient colour
    GLint sources[4];        // for diffuse, ambient, specular, emissive
    GLint lightCount;
    GLint localViewer;       // 0: the viewer is infinitely far along -z
    float lightDirection[kMaxLights][3];  // unit vector from the vertex to the light
    float lightDiffuse[kMaxLights][3];
    float lightSpecular[kMaxLights][3];
};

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
    // Lighting with lights (under SetLighting): the world x view matrix
    // (16 floats, as for SetWorldViewProjection), the matrix normals take
    // (9 floats, the inverse transpose of its upper 3 x 3, uploaded as it
    // is) and the light and material values.
    void SetLights(bool on) { SetSwitch(kLights, on); }
    void SetSpecular(bool on) { SetSwitch(kSpecular, on); }
    void SetNormalize(bool on) { SetSwitch(kNormalize, on); }
    // Exactly one light; every colour from the material (none from the
    // vertex). Each makes a cheaper program for the common case.
    void SetOneLight(bool on) { SetSwitch(kOneLight, on); }
    void SetMaterialOnly(bool on) { SetSwitch(kMaterialOnly, on); }
    void SetWorldView(const float* worldView, const float* normalMatrix);
    void SetLightingValues(const LightingValues& values);
    // Lighting with lights from the side each vertex is seen from: a normal
    // pointing away from the viewer (camera +z) is turned round first.
    void SetTwoSided(bool on) { SetSwitch(kTwoSided, on); }
    void SetFlat(bool on) { SetSwitch(kFlat, on); }
    void SetTextured(bool on) { SetSwitch(kTextured, on); }
    // The alpha test: a pixel whose alpha (0..255) fails `func` (a D3DCMP_
    // value) against `reference` is not drawn. Off draws every pixel.
    void SetAlphaTest(bool on, unsigned func, unsigned reference);

    // Makes the program for the current switches current (compiling it on
    // first use) with the current matrix and colours. False when it cannot
    // be compiled.
    bool Use(const GlApi& gl);

private:
    enum Switch {
        kRemapDepth,
        kPretransformed,
        kLighting,
        kLitVertexAlpha,
        kFlat,
        kTextured,
        kLights,
        kSpecular,
        kNormalize,
        kOneLight,
        kMaterialOnly,
        kTwoSided,
        kAlphaTest,
        kSwitchCount
    };
    // A program and the versions of the values it last received (0: none).
    struct Variant {
        unsigned key = 0;
        GLuint program = 0;
        bool failed = false;
        bool lights = false;  // compiled with lights
        GLint wvp = -1, viewport = -1, litColor = -1, alphaFunc = -1, alphaRef = -1;
        GLint worldView = -1, normalMatrix = -1, material = -1, power = -1, ambientLight = -1, sources = -1,
              lightCount = -1, localViewer = -1, lightDirection = -1, lightDiffuse = -1, lightSpecular = -1;
        std::uint64_t wvpVersion = 0, viewportVersion = 0, litColorVersion = 0, worldViewVersion = 0,
                      lightingVersion = 0, alphaVersion = 0;
    };

    void SetSwitch(Switch which, bool on) {
        switches_ = on ? switches_ | (1u << which) : switches_ & ~(1u << which);
    }
    // Switches that make no difference under the others are dropped, so
    // equivalent states share a program.
    unsigned Key() const;
    // The variant for a key, added (not yet compiled) on first use; null
    // when out of memory.
    Variant* Slot(unsigned key);
    bool Compile(const GlApi& gl, unsigned key, Variant& v);

    std::vector<Variant> variants_;  // the keys used so far, in first-use order
    std::size_t last_ = 0;           // the last one found
    unsigned switches_ = 0;
    GLuint current_ = 0;  // the program in use, 0 for none known
    std::array<float, 16> wvpValue_{};
    std::array<float, 2> viewportValue_{};
    std::array<float, 4> litColorValue_{};
    std::array<float, 16> worldViewValue_{};
    std::array<float, 9> normalMatrixValue_{};
    LightingValues lightingValue_{};
    unsigned alphaFunc_ = 0, alphaRef_ = 0;
    std::uint64_t wvpVersion_ = 0, viewportVersion_ = 0, litColorVersion_ = 0, worldViewVersion_ = 0,
                  lightingVersion_ = 0, alphaVersion_ = 0;
};

}  // namespace d3d8
