// The bare OpenGL loop the viewer is measured against: the same window size,
// an 800 x 600 framebuffer object with a 16-bit depth buffer, the same
// geometry drawn from GPU buffers with a minimal shader, blitted with linear
// filtering onto the window and swapped without waiting for the retrace.
//   frameloop_bare [file.x] [seconds]
#include "d3dx8/mesh_internal.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

// Positions and indices of an .X file, from the library's loader (no device).
bool LoadGeometry(const std::string& file, std::vector<float>& xyz, std::vector<std::uint32_t>& indices);

const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 pos;
uniform mat4 mvp;
void main() { gl_Position = mvp * vec4(pos, 1.0); })";
const char* kFragment = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); })";

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);

    std::vector<float> xyz;
    std::vector<std::uint32_t> indices;
    if (!file.empty() && !LoadGeometry(file, xyz, indices)) {
        std::printf("bare %s error\n", file.c_str());
        return 1;
    }

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(0);
    format.setDepthBufferSize(0);
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(format);
    window.resize(512, 384);
    window.show();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&window)) {
        std::printf("bare: no OpenGL 3.3 context\n");
        return 1;
    }
    QOpenGLExtraFunctions& gl = *context.extraFunctions();

    GLuint fbo, colour, depth;
    gl.glGenFramebuffers(1, &fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.glGenRenderbuffers(1, &colour);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, colour);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 800, 600);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    gl.glGenRenderbuffers(1, &depth);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, depth);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 800, 600);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);

    auto compile = [&](GLenum type, const char* src) {
        GLuint s = gl.glCreateShader(type);
        gl.glShaderSource(s, 1, &src, nullptr);
        gl.glCompileShader(s);
        return s;
    };
    GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, compile(GL_VERTEX_SHADER, kVertex));
    gl.glAttachShader(program, compile(GL_FRAGMENT_SHADER, kFragment));
    gl.glLinkProgram(program);
    gl.glUseProgram(program);
    // The start pose: eye at the origin looking along +Z, 90 degrees, 512:403.
    const float aspect = 512.0f / 403.0f;
    const float mvp[16] = {1.0f / aspect, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2048.0f / 2047.0f, 1,
                           0, 0, -2048.0f / 2047.0f, 0};
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(program, "mvp"), 1, GL_FALSE, mvp);

    GLuint vao, vbo, ibo;
    gl.glGenVertexArrays(1, &vao);
    gl.glBindVertexArray(vao);
    gl.glGenBuffers(1, &vbo);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(xyz.size() * sizeof(float)), xyz.data(), GL_STATIC_DRAW);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    gl.glGenBuffers(1, &ibo);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glEnable(GL_CULL_FACE);
    gl.glFrontFace(GL_CW);

    using Clock = std::chrono::steady_clock;
    auto frame = [&] {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.glViewport(0, 0, 800, 600);
        gl.glClearColor(0, 0, 0.5f, 1);
        gl.glClearDepthf(1);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!indices.empty()) gl.glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context.defaultFramebufferObject());
        gl.glBlitFramebuffer(0, 0, 800, 600, 0, 0, window.width(), window.height(), GL_COLOR_BUFFER_BIT, GL_LINEAR);
        context.swapBuffers(&window);
        app.processEvents();
    };
    const auto warm = Clock::now();
    while (Clock::now() - warm < std::chrono::milliseconds(1500)) frame();
    long long frames = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while ((elapsed = std::chrono::duration<double>(Clock::now() - start).count()) < seconds) {
        frame();
        ++frames;
    }
    std::printf("bare   mesh=%s fps=%.1f\n", file.empty() ? "(none)" : file.c_str(), frames / elapsed);
    return 0;
}

namespace {

bool LoadGeometry(const std::string& file, std::vector<float>& xyz, std::vector<std::uint32_t>& indices) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return false;
    d3dx::MeshData data;
    if (FAILED(d3dx::LoadMeshData(std::as_bytes(std::span(bytes)), data, nullptr))) return false;
    xyz.resize(size_t(data.numVertices) * 3);
    for (DWORD i = 0; i < data.numVertices; ++i)
        std::memcpy(&xyz[size_t(i) * 3], data.vertices.data() + size_t(i) * data.stride, 12);
    indices.assign(data.indices.begin(), data.indices.end());
    return true;
}

}  // namespace
