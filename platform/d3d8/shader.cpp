#include "shader.h"

#include <cstring>

namespace d3d8 {

namespace {

// Positions: row vectors times world x view x projection (uploaded as one
// matrix), or for pretransformed vertices screen pixels and 1/w. Depth is
// Direct3D's 0..1; without clip control it is mapped to GL's -1..1 here.
// Colour: the vertex's diffuse colour (white when it has none, set as a
// constant attribute), or with lighting on and no lights Direct3D's result:
// emissive + ambient x global ambient, alpha from the diffuse source.
constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec4 a_position;
layout(location = 2) in vec4 a_diffuse;
layout(location = 3) in vec4 a_texcoord;
uniform mat4 u_wvp;
uniform vec2 u_viewport;
uniform bool u_pretransformed;
uniform bool u_remapDepth;
uniform bool u_lighting;
uniform vec4 u_litColor;
uniform bool u_litVertexAlpha;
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
    v_color = c;
    v_flatColor = c;
    v_texcoord = a_texcoord.xy;
}
)";

// Stage 0 modulates the texture with the diffuse colour; flat shading takes
// the provoking (first) vertex's colour.
constexpr const char* kFragmentSource = R"(#version 330 core
in vec4 v_color;
flat in vec4 v_flatColor;
in vec2 v_texcoord;
uniform bool u_flat;
uniform bool u_textured;
uniform sampler2D u_texture;
out vec4 o_color;
void main() {
    vec4 c = u_flat ? v_flatColor : v_color;
    if (u_textured) c *= texture(u_texture, v_texcoord);
    o_color = c;
}
)";

constexpr const char* kIntNames[] = {"u_remapDepth", "u_pretransformed", "u_lighting",
                                     "u_litVertexAlpha", "u_flat", "u_textured"};

GLuint Compile(const GlApi& gl, GLenum type, const char* source) {
    GLuint shader = gl.CreateShader(type);
    if (!shader) return 0;
    gl.ShaderSource(shader, 1, &source, nullptr);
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

bool ShaderProgram::Build(const GlApi& gl) {
    GLuint vs = Compile(gl, GL_VERTEX_SHADER, kVertexSource);
    GLuint fs = Compile(gl, GL_FRAGMENT_SHADER, kFragmentSource);
    if (!vs || !fs) {
        if (vs) gl.DeleteShader(vs);
        if (fs) gl.DeleteShader(fs);
        return false;
    }
    program_ = gl.CreateProgram();
    if (program_) {
        gl.AttachShader(program_, vs);
        gl.AttachShader(program_, fs);
        gl.LinkProgram(program_);
        gl.DetachShader(program_, vs);
        gl.DetachShader(program_, fs);
    }
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = GL_FALSE;
    if (program_) gl.GetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        Destroy(gl);
        return false;
    }
    gl.UseProgram(program_);
    wvp_ = gl.GetUniformLocation(program_, "u_wvp");
    viewport_ = gl.GetUniformLocation(program_, "u_viewport");
    litColor_ = gl.GetUniformLocation(program_, "u_litColor");
    for (int i = 0; i < kIntCount; ++i) {
        intLocations_[i] = gl.GetUniformLocation(program_, kIntNames[i]);
        intValues_[i] = 0;  // GL's initial value of every uniform
    }
    gl.Uniform1i(gl.GetUniformLocation(program_, "u_texture"), 0);
    return true;
}

void ShaderProgram::Destroy(const GlApi& gl) {
    if (program_) gl.DeleteProgram(program_);
    program_ = 0;
}

void ShaderProgram::SetInt(const GlApi& gl, IntUniform which, int value) {
    if (intValues_[which] == value) return;
    intValues_[which] = value;
    gl.Uniform1i(intLocations_[which], value);
}

void ShaderProgram::SetWorldViewProjection(const GlApi& gl, const float* m) {
    if (wvpSet_ && std::memcmp(wvpValue_.data(), m, sizeof(wvpValue_)) == 0) return;
    std::memcpy(wvpValue_.data(), m, sizeof(wvpValue_));
    wvpSet_ = true;
    gl.UniformMatrix4fv(wvp_, 1, GL_FALSE, m);
}

void ShaderProgram::SetViewport(const GlApi& gl, float width, float height) {
    if (viewportSet_ && viewportValue_[0] == width && viewportValue_[1] == height) return;
    viewportValue_ = {width, height};
    viewportSet_ = true;
    gl.Uniform2f(viewport_, width, height);
}

void ShaderProgram::SetLitColor(const GlApi& gl, const float* rgba) {
    if (litColorSet_ && std::memcmp(litColorValue_.data(), rgba, sizeof(litColorValue_)) == 0) return;
    std::memcpy(litColorValue_.data(), rgba, sizeof(litColorValue_));
    litColorSet_ = true;
    gl.Uniform4fv(litColor_, 1, rgba);
}

}  // namespace d3d8
