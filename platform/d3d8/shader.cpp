#include "shader.h"

#include <cstring>
#include <string>

namespace d3d8 {

namespace {

// Positions: row vectors times world x view x projection (uploaded as one
// matrix), or for pretransformed vertices screen pixels and 1/w. Depth is
// Direct3D's 0..1; without clip control it is mapped to GL's -1..1 here.
// Colour: the vertex's diffuse colour (white when it has none, set as a
// constant attribute), or with lighting on and no lights Direct3D's result:
// emissive + ambient x global ambient, alpha from the diffuse source.
// The switches (u_pretransformed ...) are constants put before the source.
constexpr const char* kVertexSource = R"(
layout(location = 0) in vec4 a_position;
layout(location = 2) in vec4 a_diffuse;
layout(location = 3) in vec4 a_texcoord;
uniform mat4 u_wvp;
uniform vec2 u_viewport;
uniform vec4 u_litColor;
out vec4 v_color;
flat out vec4 v_flatColor;
out vec2 v_texcoord;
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
    if (u_lighting && !u_pretransformed)
        c = vec4(u_litColor.rgb, u_litVertexAlpha ? a_diffuse.a : u_litColor.a);
    if (u_flat)
        v_flatColor = c;
    else
        v_color = c;
    if (u_textured) v_texcoord = a_texcoord.xy;
}
)";

// Stage 0 modulates the texture with the diffuse colour; flat shading takes
// the provoking (first) vertex's colour.
constexpr const char* kFragmentSource = R"(
in vec4 v_color;
flat in vec4 v_flatColor;
in vec2 v_texcoord;
uniform sampler2D u_texture;
out vec4 o_color;
void main() {
    vec4 c = u_flat ? v_flatColor : v_color;
    if (u_textured) c *= texture(u_texture, v_texcoord);
    o_color = c;
}
)";

// The switches' names in the sources, in the order of ShaderProgram::Switch.
constexpr const char* kSwitchNames[] = {"u_remapDepth", "u_pretransformed", "u_lighting",
                                        "u_litVertexAlpha", "u_flat", "u_textured"};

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
    if (!(key & (1u << kLighting))) key &= ~(1u << kLitVertexAlpha);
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
    v.program = program;
    v.wvp = gl.GetUniformLocation(program, "u_wvp");
    v.viewport = gl.GetUniformLocation(program, "u_viewport");
    v.litColor = gl.GetUniformLocation(program, "u_litColor");
    gl.UseProgram(program);
    current_ = program;
    gl.Uniform1i(gl.GetUniformLocation(program, "u_texture"), 0);
    return true;
}

bool ShaderProgram::Build(const GlApi& gl) {
    Variant& v = variants_[Key()];
    if (!v.program && !Compile(gl, Key(), v)) return false;
    gl.UseProgram(v.program);
    current_ = v.program;
    return true;
}

void ShaderProgram::Destroy(const GlApi& gl) {
    for (Variant& v : variants_) {
        if (v.program) gl.DeleteProgram(v.program);
        v = Variant{};
    }
    current_ = 0;
}

bool ShaderProgram::Use(const GlApi& gl) {
    const unsigned key = Key();
    Variant& v = variants_[key];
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

}  // namespace d3d8
