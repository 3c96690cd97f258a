#include "shader.h"

#include <cstring>
#include <new>
#include <string>

namespace d3d8 {

namespace {

// Positions: row vectors times world x view x projection (uploaded as one
// matrix), or for pretransformed vertices screen pixels and 1/w. Depth is
// Direct3D's 0..1; without clip control it is mapped to GL's -1..1 here.
// Colour: the vertex's diffuse colour (white when it has none, set as a
// constant attribute), or with lighting on and no lights Direct3D's result:
// emissive + ambient x global ambient, alpha from the diffuse source.
// With lights, Direct3D's equations in camera space: emissive + ambient x
// (global ambient + lights' ambient) + diffuse x sum of light diffuse x N.L,
// clamped, alpha from the diffuse source; the specular part, specular x sum
// of light specular x (N.H)^power where N.L > 0, goes separately to the
// fragment, which adds it after texturing. Two-sided, a normal pointing away
// from the viewer (along camera +z, the line of sight) is turned round
// before lighting. The line of sight rather than each vertex's own line to
// the eye: a vertex just past the silhouette of a closed model then keeps
// the side a light along the line of sight shades continuously, where the
// vertex's own line would turn it dark.
// The switches (u_pretransformed ...) are constants put before the source.
constexpr const char* kVertexSource = R"(
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_diffuse;
layout(location = 3) in vec4 a_texcoord;
layout(location = 4) in vec4 a_specular;
uniform mat4 u_wvp;
uniform vec2 u_viewport;
uniform vec4 u_litColor;
uniform mat4 u_worldView;
uniform mat3 u_normalMatrix;
uniform vec4 u_material[4];
uniform float u_power;
uniform vec3 u_ambientLight;
uniform ivec4 u_sources;
uniform int u_lightCount;
uniform int u_localViewer;
uniform vec3 u_lightDirection[8];
uniform vec3 u_lightDiffuse[8];
uniform vec3 u_lightSpecular[8];
out vec4 v_color;
flat out vec4 v_flatColor;
out vec3 v_specular;
flat out vec3 v_flatSpecular;
out vec2 v_texcoord;
vec4 Source(int source, vec4 material) {
    return source == 1 ? a_diffuse : source == 2 ? a_specular : material;
}
// Light i's diffuse part (times N.L) into d, its highlight into s.
void AddLight(int i, vec3 n, vec3 toEye, inout vec3 d, inout vec3 s) {
    float nl = dot(n, u_lightDirection[i]);
    if (nl <= 0.0) return;
    d += u_lightDiffuse[i] * nl;
    if (u_specular) {
        vec3 h = toEye + u_lightDirection[i];
        float len = length(h);
        float nh = len > 0.0 ? dot(n, h / len) : 0.0;
        if (nh > 0.0) s += u_lightSpecular[i] * pow(nh, u_power);
    }
}
void main() {
    vec4 p;
    if (u_pretransformed) {
        float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;
        vec2 ndc = vec2((a_position.x + 0.5) / u_viewport.x * 2.0 - 1.0,
                        1.0 - (a_position.y + 0.5) / u_viewport.y * 2.0);
        p = vec4(ndc * w, a_position.z * w, w);
    } else {
        p = u_wvp * vec4(a_position.xyz, 1.0);
    }
    if (u_remapDepth) p.z = 2.0 * p.z - p.w;
    gl_Position = p;
    vec4 c = a_diffuse;
    vec3 s = vec3(0.0);
    if (u_lighting && !u_pretransformed)
        c = vec4(u_litColor.rgb, u_litVertexAlpha ? a_diffuse.a : u_litColor.a);
    if (u_lights && !u_pretransformed) {
        vec4 diffuse = u_materialOnly ? u_material[0] : Source(u_sources.x, u_material[0]);
        vec4 ambient = u_materialOnly ? u_material[1] : Source(u_sources.y, u_material[1]);
        vec4 specular = u_materialOnly ? u_material[2] : Source(u_sources.z, u_material[2]);
        vec4 emissive = u_materialOnly ? u_material[3] : Source(u_sources.w, u_material[3]);
        vec3 n = u_normalMatrix * a_normal;
        if (u_normalize) {
            float len = length(n);
            if (len > 0.0) n /= len;
        }
        if (u_twoSided && n.z > 0.0) n = -n;
        vec3 toEye = vec3(0.0, 0.0, -1.0);
        if (u_specular && u_localViewer != 0) {
            vec3 q = -(u_worldView * vec4(a_position.xyz, 1.0)).xyz;
            float len = length(q);
            toEye = len > 0.0 ? q / len : vec3(0.0);
        }
        vec3 d = vec3(0.0);
        if (u_oneLight) {
            AddLight(0, n, toEye, d, s);
        } else {
            for (int i = 0; i < u_lightCount; ++i) AddLight(i, n, toEye, d, s);
        }
        c = vec4(clamp(emissive.rgb + ambient.rgb * u_ambientLight + diffuse.rgb * d, 0.0, 1.0),
                 diffuse.a);
        s = clamp(specular.rgb * s, 0.0, 1.0);
    }
    if (u_flat) {
        v_flatColor = c;
        if (u_specular) v_flatSpecular = s;
    } else {
        v_color = c;
        if (u_specular) v_specular = s;
    }
    if (u_textured) v_texcoord = a_texcoord.xy;
}
)";

// Stage 0 modulates the texture with the diffuse colour; flat shading takes
// the provoking (first) vertex's colour. The alpha test compares the
// textured alpha in Direct3D's 0..255 (D3DCMP_ order: never, less, equal,
// less-equal, greater, not equal, greater-equal; anything else passes). The
// specular colour is added last.
constexpr const char* kFragmentSource = R"(
in vec4 v_color;
flat in vec4 v_flatColor;
in vec3 v_specular;
flat in vec3 v_flatSpecular;
in vec2 v_texcoord;
uniform sampler2D u_texture;
uniform int u_alphaFunc;
uniform int u_alphaRef;
out vec4 o_color;
bool AlphaPasses(float alpha) {
    int a = int(floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5));
    switch (u_alphaFunc) {
    case 1: return false;
    case 2: return a < u_alphaRef;
    case 3: return a == u_alphaRef;
    case 4: return a <= u_alphaRef;
    case 5: return a > u_alphaRef;
    case 6: return a != u_alphaRef;
    case 7: return a >= u_alphaRef;
    default: return true;
    }
}
void main() {
    vec4 c = u_flat ? v_flatColor : v_color;
    if (u_textured) c *= texture(u_texture, v_texcoord);
    if (u_alphaTest && !AlphaPasses(c.a)) discard;
    if (u_specular) c.rgb = min(c.rgb + (u_flat ? v_flatSpecular : v_specular), vec3(1.0));
    o_color = c;
}
)";

// The switches' names in the sources, in the order of ShaderProgram::Switch.
constexpr const char* kSwitchNames[] = {"u_remapDepth", "u_pretransformed", "u_lighting",
                                        "u_litVertexAlpha", "u_flat", "u_textured",
                                        "u_lights", "u_specular", "u_normalize",
                                        "u_oneLight", "u_materialOnly", "u_twoSided",
                                        "u_alphaTest"};

GLuint CompileStage(const GlApi& gl, GLenum type, const std::string& source) {
    GLuint shader = gl.CreateShader(type);
    if (!shader) return 0;
    const char* text = source.c_str();
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

unsigned ShaderProgram::Key() const {
    unsigned key = switches_;
    // Pretransformed vertices are never lit; unlit ones take no lit alpha.
    if (key & (1u << kPretransformed)) key &= ~(1u << kLighting);
    if (!(key & (1u << kLighting))) key &= ~((1u << kLitVertexAlpha) | (1u << kLights));
    // With lights the colour sources decide the alpha; specular and
    // normalising serve lights only.
    if (key & (1u << kLights))
        key &= ~(1u << kLitVertexAlpha);
    else
        key &= ~((1u << kSpecular) | (1u << kNormalize) | (1u << kOneLight) | (1u << kMaterialOnly) |
                 (1u << kTwoSided));
    return key;
}

bool ShaderProgram::Compile(const GlApi& gl, unsigned key, Variant& v) {
    std::string header = "#version 330 core\n";
    for (int i = 0; i < kSwitchCount; ++i)
        header += std::string("const bool ") + kSwitchNames[i] + ((key >> i) & 1 ? " = true;\n" : " = false;\n");
    GLuint vs = CompileStage(gl, GL_VERTEX_SHADER, header + kVertexSource);
    GLuint fs = CompileStage(gl, GL_FRAGMENT_SHADER, header + kFragmentSource);
    if (!vs || !fs) {
        if (vs) gl.DeleteShader(vs);
        if (fs) gl.DeleteShader(fs);
        v.failed = true;
        return false;
    }
    GLuint program = gl.CreateProgram();
    if (program) {
        gl.AttachShader(program, vs);
        gl.AttachShader(program, fs);
        gl.LinkProgram(program);
        gl.DetachShader(program, vs);
        gl.DetachShader(program, fs);
    }
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = GL_FALSE;
    if (program) gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        if (program) gl.DeleteProgram(program);
        v.failed = true;
        return false;
    }
    v = Variant{};
    v.key = key;
    v.program = program;
    v.lights = (key >> kLights) & 1;
    v.wvp = gl.GetUniformLocation(program, "u_wvp");
    v.viewport = gl.GetUniformLocation(program, "u_viewport");
    v.litColor = gl.GetUniformLocation(program, "u_litColor");
    v.alphaFunc = gl.GetUniformLocation(program, "u_alphaFunc");
    v.alphaRef = gl.GetUniformLocation(program, "u_alphaRef");
    v.worldView = gl.GetUniformLocation(program, "u_worldView");
    v.normalMatrix = gl.GetUniformLocation(program, "u_normalMatrix");
    v.material = gl.GetUniformLocation(program, "u_material");
    v.power = gl.GetUniformLocation(program, "u_power");
    v.ambientLight = gl.GetUniformLocation(program, "u_ambientLight");
    v.sources = gl.GetUniformLocation(program, "u_sources");
    v.lightCount = gl.GetUniformLocation(program, "u_lightCount");
    v.localViewer = gl.GetUniformLocation(program, "u_localViewer");
    v.lightDirection = gl.GetUniformLocation(program, "u_lightDirection");
    v.lightDiffuse = gl.GetUniformLocation(program, "u_lightDiffuse");
    v.lightSpecular = gl.GetUniformLocation(program, "u_lightSpecular");
    gl.UseProgram(program);
    current_ = program;
    gl.Uniform1i(gl.GetUniformLocation(program, "u_texture"), 0);
    return true;
}

ShaderProgram::Variant* ShaderProgram::Slot(unsigned key) {
    if (last_ < variants_.size() && variants_[last_].key == key) return &variants_[last_];
    for (std::size_t i = 0; i < variants_.size(); ++i)
        if (variants_[i].key == key) {
            last_ = i;
            return &variants_[i];
        }
    try {
        variants_.emplace_back().key = key;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    last_ = variants_.size() - 1;
    return &variants_.back();
}

bool ShaderProgram::Build(const GlApi& gl) {
    Variant* slot = Slot(Key());
    if (!slot) return false;
    Variant& v = *slot;
    if (!v.program && !Compile(gl, Key(), v)) return false;
    gl.UseProgram(v.program);
    current_ = v.program;
    return true;
}

void ShaderProgram::Destroy(const GlApi& gl) {
    for (Variant& v : variants_)
        if (v.program) gl.DeleteProgram(v.program);
    variants_.clear();
    last_ = 0;
    current_ = 0;
}

bool ShaderProgram::Use(const GlApi& gl) {
    const unsigned key = Key();
    Variant* slot = Slot(key);
    if (!slot) return false;
    Variant& v = *slot;
    if (!v.program && (v.failed || !Compile(gl, key, v))) return false;
    if (current_ != v.program) {
        gl.UseProgram(v.program);
        current_ = v.program;
    }
    // A version of 0 means never set: GL's initial zeros stand.
    if (v.wvpVersion != wvpVersion_) {
        gl.UniformMatrix4fv(v.wvp, 1, GL_FALSE, wvpValue_.data());
        v.wvpVersion = wvpVersion_;
    }
    if (v.viewportVersion != viewportVersion_) {
        gl.Uniform2f(v.viewport, viewportValue_[0], viewportValue_[1]);
        v.viewportVersion = viewportVersion_;
    }
    if (v.litColorVersion != litColorVersion_) {
        gl.Uniform4fv(v.litColor, 1, litColorValue_.data());
        v.litColorVersion = litColorVersion_;
    }
    if ((key >> kAlphaTest & 1) && v.alphaVersion != alphaVersion_) {
        gl.Uniform1i(v.alphaFunc, GLint(alphaFunc_));
        gl.Uniform1i(v.alphaRef, GLint(alphaRef_));
        v.alphaVersion = alphaVersion_;
    }
    // Programs without lights have none of these (location -1, which GL
    // ignores), and the compiler drops those a program does not read.
    if (v.lights && v.worldViewVersion != worldViewVersion_) {
        gl.UniformMatrix4fv(v.worldView, 1, GL_FALSE, worldViewValue_.data());
        gl.UniformMatrix3fv(v.normalMatrix, 1, GL_FALSE, normalMatrixValue_.data());
        v.worldViewVersion = worldViewVersion_;
    }
    if (v.lights && v.lightingVersion != lightingVersion_) {
        const LightingValues& l = lightingValue_;
        gl.Uniform4fv(v.material, 4, &l.material[0][0]);
        gl.Uniform1f(v.power, l.power);
        gl.Uniform3fv(v.ambientLight, 1, l.ambientLight);
        gl.Uniform4iv(v.sources, 1, l.sources);
        gl.Uniform1i(v.lightCount, l.lightCount);
        gl.Uniform1i(v.localViewer, l.localViewer);
        gl.Uniform3fv(v.lightDirection, kMaxLights, &l.lightDirection[0][0]);
        gl.Uniform3fv(v.lightDiffuse, kMaxLights, &l.lightDiffuse[0][0]);
        gl.Uniform3fv(v.lightSpecular, kMaxLights, &l.lightSpecular[0][0]);
        v.lightingVersion = lightingVersion_;
    }
    return true;
}

void ShaderProgram::SetWorldViewProjection(const float* m) {
    if (wvpVersion_ && std::memcmp(wvpValue_.data(), m, sizeof(wvpValue_)) == 0) return;
    std::memcpy(wvpValue_.data(), m, sizeof(wvpValue_));
    ++wvpVersion_;
}

void ShaderProgram::SetViewport(float width, float height) {
    if (viewportVersion_ && viewportValue_[0] == width && viewportValue_[1] == height) return;
    viewportValue_ = {width, height};
    ++viewportVersion_;
}

void ShaderProgram::SetLitColor(const float* rgba) {
    if (litColorVersion_ && std::memcmp(litColorValue_.data(), rgba, sizeof(litColorValue_)) == 0) return;
    std::memcpy(litColorValue_.data(), rgba, sizeof(litColorValue_));
    ++litColorVersion_;
}

void ShaderProgram::SetAlphaTest(bool on, unsigned func, unsigned reference) {
    SetSwitch(kAlphaTest, on);
    if (!on || (alphaVersion_ && alphaFunc_ == func && alphaRef_ == reference)) return;
    alphaFunc_ = func;
    alphaRef_ = reference;
    ++alphaVersion_;
}

void ShaderProgram::SetWorldView(const float* worldView, const float* normalMatrix) {
    if (worldViewVersion_ && std::memcmp(worldViewValue_.data(), worldView, sizeof(worldViewValue_)) == 0 &&
        std::memcmp(normalMatrixValue_.data(), normalMatrix, sizeof(normalMatrixValue_)) == 0)
        return;
    std::memcpy(worldViewValue_.data(), worldView, sizeof(worldViewValue_));
    std::memcpy(normalMatrixValue_.data(), normalMatrix, sizeof(normalMatrixValue_));
    ++worldViewVersion_;
}

void ShaderProgram::SetLightingValues(const LightingValues& values) {
    if (lightingVersion_ && std::memcmp(&lightingValue_, &values, sizeof(values)) == 0) return;
    lightingValue_ = values;
    ++lightingVersion_;
}

}  // namespace d3d8
