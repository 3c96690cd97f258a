// The bare OpenGL loop the viewer is measured against, doing the viewer's
// work with nothing in between: the same window size, an 800 x 600
// framebuffer object with a 16-bit depth buffer cleared to dark blue, the
// mesh's own vertex buffer (its layout and stride) and indices (16-bit where
// the vertices allow it), faces sorted by material and one draw per material
// in order, each material's texture (read with QImage from the mesh's folder,
// a full mip chain, linear-mipmap-linear filtering, repeat) modulated by the
// vertex colour or white, back faces culled, dithering on as the viewer sets
// it; the result blitted with linear filtering onto the window and swapped
// without waiting for the retrace.
// With --light, the viewer's lighting (L): per vertex, one white directional
// light along the line of sight, ambient light 0x40 grey, each material's
// diffuse (the vertex colour where the mesh has one), ambient = diffuse,
// emissive, and its specular highlight (local viewer) added after texturing
// where its power and colour ask for one; normals renormalised, and for a
// mesh without them computed once at load (area-weighted face normals summed
// at each vertex) into a vertex with a normal after the position.
//   frameloop_bare [file.x] [seconds] [--light]
#include "d3dx8/meshes/mesh_internal.h"

#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

// What one frame draws, taken from the library's loader (no device).
struct Scene {
    DWORD fvf = 0;
    UINT stride = 0;
    DWORD numVertices = 0;
    std::vector<std::byte> vertices;
    bool wide = false;                  // 32-bit indices, as the mesh keeps them
    std::vector<std::uint32_t> indices;  // faces sorted by material, stably
    struct Subset {
        DWORD firstFace = 0, faces = 0;
        std::string texture;  // full path, empty for none
        D3DMATERIAL8 material{};  // ambient set to diffuse, as the viewer does
    };
    std::vector<Subset> subsets;
};

bool LoadScene(const std::string& file, Scene& scene);
// Gives the scene's vertices a normal after the position when they have none.
void AddNormals(Scene& scene);

// CPU time of the whole process (the renderer's threads included).
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Byte offsets of what the shaders read in an FVF vertex; -1 for absent.
struct Layout {
    int normal = -1, diffuse = -1, texcoord = -1;
};
bool DescribeLayout(DWORD fvf, Layout& layout);

const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 diffuse;
layout(location = 2) in vec2 uv;
uniform mat4 mvp;
out vec4 colour;
out vec2 texcoord;
void main() { gl_Position = mvp * vec4(pos, 1.0); colour = diffuse; texcoord = uv; })";
const char* kFragmentPlain = R"(#version 330 core
in vec4 colour;
out vec4 result;
void main() { result = colour; })";
const char* kFragmentTextured = R"(#version 330 core
in vec4 colour;
in vec2 texcoord;
uniform sampler2D tex;
out vec4 result;
void main() { result = colour * texture(tex, texcoord); })";

// Lit: the start pose's view is the identity, so camera space is world space
// and the light's direction there is +z (from the vertex to it: -z). The
// vertex colour stands for the diffuse colour where the mesh has one
// (VERTEX_DIFFUSE, put before the source).
const char* kVertexLit = R"(
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 diffuse;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec3 normal;
uniform mat4 mvp;
uniform mat4 worldView;
uniform mat3 normalMatrix;
uniform vec4 matDiffuse;
uniform vec3 matAmbient, matSpecular, matEmissive;
uniform float power;
uniform int specular;
out vec4 colour;
out vec3 highlight;
out vec2 texcoord;
void main() {
    gl_Position = mvp * vec4(pos, 1.0);
    vec3 n = normalize(normalMatrix * normal);
    const vec3 toLight = vec3(0.0, 0.0, -1.0);
    vec4 d = VERTEX_DIFFUSE ? diffuse : matDiffuse;
    float nl = dot(n, toLight);
    vec3 lit = matEmissive + matAmbient * vec3(64.0 / 255.0);
    highlight = vec3(0.0);
    if (nl > 0.0) {
        lit += d.rgb * nl;
        if (specular != 0) {
            vec3 toEye = normalize(-(worldView * vec4(pos, 1.0)).xyz);
            float nh = dot(n, normalize(toEye + toLight));
            if (nh > 0.0) highlight = clamp(matSpecular * pow(nh, power), 0.0, 1.0);
        }
    }
    colour = vec4(clamp(lit, 0.0, 1.0), d.a);
    texcoord = uv;
})";
const char* kFragmentLitPlain = R"(#version 330 core
in vec4 colour;
in vec3 highlight;
out vec4 result;
void main() { result = vec4(min(colour.rgb + highlight, vec3(1.0)), colour.a); })";
const char* kFragmentLitTextured = R"(#version 330 core
in vec4 colour;
in vec3 highlight;
in vec2 texcoord;
uniform sampler2D tex;
out vec4 result;
void main() {
    vec4 c = colour * texture(tex, texcoord);
    result = vec4(min(c.rgb + highlight, vec3(1.0)), c.a);
})";

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const bool light = argc > 3 && std::strcmp(argv[3], "--light") == 0;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);

    Scene scene;
    Layout layout;
    if (!file.empty() && !LoadScene(file, scene)) {
        std::printf("bare %s error\n", file.c_str());
        return 1;
    }
    if (light && !file.empty()) AddNormals(scene);
    if (!file.empty() && !DescribeLayout(scene.fvf, layout)) {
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
    // Direct3D's depth range 0..1, as the viewer's device sets it where GL has it.
    using ClipControlFn = void (*)(GLenum, GLenum);
    if (auto clip = reinterpret_cast<ClipControlFn>(context.getProcAddress("glClipControl"));
        clip && (context.format().version() >= qMakePair(4, 5) || context.hasExtension("GL_ARB_clip_control")))
        clip(GL_LOWER_LEFT, 0x935F /* GL_ZERO_TO_ONE */);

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
    // The start pose: eye at the origin looking along +Z, 90 degrees, 512:403,
    // near 1, far 2048 (Direct3D's left-handed projection, depth 0..1).
    const float aspect = 512.0f / 403.0f;
    const float mvp[16] = {1.0f / aspect, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2048.0f / 2047.0f, 1,
                           0, 0, -2048.0f / 2047.0f, 0};
    GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    auto link = [&](const char* fragment) {
        GLuint program = gl.glCreateProgram();
        gl.glAttachShader(program, vs);
        gl.glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
        gl.glLinkProgram(program);
        GLint linked = GL_FALSE;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            std::printf("bare: a shader does not build\n");
            std::exit(1);
        }
        gl.glUseProgram(program);
        gl.glUniformMatrix4fv(gl.glGetUniformLocation(program, "mvp"), 1, GL_FALSE, mvp);
        if (GLint t = gl.glGetUniformLocation(program, "tex"); t >= 0) gl.glUniform1i(t, 0);
        return program;
    };
    GLuint plain = 0, textured = 0;
    if (light) {
        const std::string header = std::string("#version 330 core\nconst bool VERTEX_DIFFUSE = ") +
                                   (layout.diffuse >= 0 ? "true" : "false") + ";\n";
        vs = compile(GL_VERTEX_SHADER, (header + kVertexLit).c_str());
        const float identity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (GLuint* program : {&plain, &textured}) {
            *program = link(program == &plain ? kFragmentLitPlain : kFragmentLitTextured);
            gl.glUniformMatrix4fv(gl.glGetUniformLocation(*program, "worldView"), 1, GL_FALSE, identity4);
            gl.glUniformMatrix3fv(gl.glGetUniformLocation(*program, "normalMatrix"), 1, GL_FALSE, identity3);
        }
    } else {
        plain = link(kFragmentPlain);
        textured = link(kFragmentTextured);
    }
    // Each program's material uniforms, set per subset every frame as the
    // viewer sets each subset's material.
    struct MaterialSlots {
        GLint diffuse, ambient, specular, emissive, power, specularOn;
    };
    const auto slotsOf = [&](GLuint program) {
        return MaterialSlots{gl.glGetUniformLocation(program, "matDiffuse"), gl.glGetUniformLocation(program, "matAmbient"),
                             gl.glGetUniformLocation(program, "matSpecular"), gl.glGetUniformLocation(program, "matEmissive"),
                             gl.glGetUniformLocation(program, "power"), gl.glGetUniformLocation(program, "specular")};
    };
    const MaterialSlots plainSlots = slotsOf(plain), texturedSlots = slotsOf(textured);

    GLuint vao, vbo, ibo;
    gl.glGenVertexArrays(1, &vao);
    gl.glBindVertexArray(vao);
    gl.glGenBuffers(1, &vbo);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.vertices.size()), scene.vertices.data(), GL_STATIC_DRAW);
    const auto at = [](int bytes) { return reinterpret_cast<const void*>(std::uintptr_t(bytes)); };
    const GLsizei stride = GLsizei(scene.stride);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    if (layout.diffuse >= 0) {
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(layout.diffuse));
    } else {
        gl.glVertexAttrib4f(1, 1, 1, 1, 1);
    }
    if (layout.normal >= 0) {
        gl.glEnableVertexAttribArray(3);
        gl.glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, stride, at(layout.normal));
    } else {
        gl.glVertexAttrib4f(3, 0, 0, 0, 0);
    }
    if (layout.texcoord >= 0) {
        gl.glEnableVertexAttribArray(2);
        gl.glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, at(layout.texcoord));
    } else {
        gl.glVertexAttrib4f(2, 0, 0, 0, 1);
    }
    gl.glGenBuffers(1, &ibo);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    if (scene.wide) {
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(scene.indices.size() * 4), scene.indices.data(),
                        GL_STATIC_DRAW);
    } else {
        const std::vector<std::uint16_t> narrow(scene.indices.begin(), scene.indices.end());
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(narrow.size() * 2), narrow.data(), GL_STATIC_DRAW);
    }
    const GLenum indexType = scene.wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    const std::size_t indexSize = scene.wide ? 4 : 2;

    // One texture per file name, shared between materials; X8R8G8B8 (the
    // loader's format for an image without alpha) or A8R8G8B8, all levels.
    std::map<std::string, GLuint> textures;
    std::vector<GLuint> subsetTexture;
    for (const Scene::Subset& s : scene.subsets) {
        GLuint name = 0;
        if (!s.texture.empty()) {
            if (auto it = textures.find(s.texture); it != textures.end()) {
                name = it->second;
            } else {
                QImage image(QString::fromStdString(s.texture));
                if (image.isNull()) {
                    std::printf("bare: cannot read %s\n", s.texture.c_str());
                    return 1;
                }
                const bool alpha = image.hasAlphaChannel();
                image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
                gl.glGenTextures(1, &name);
                gl.glBindTexture(GL_TEXTURE_2D, name);
                int levels = 1;
                for (int w = image.width(), h = image.height(); w > 1 || h > 1; w /= 2, h /= 2) ++levels;
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
                const GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, alpha ? GL_ALPHA : GL_ONE};
                for (int i = 0; i < 4; ++i) gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R + i, swizzle[i]);
                gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, image.bytesPerLine() / 4);
                gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_BGRA,
                                GL_UNSIGNED_INT_8_8_8_8_REV, image.constBits());
                gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                gl.glGenerateMipmap(GL_TEXTURE_2D);
                textures.emplace(s.texture, name);
            }
        }
        subsetTexture.push_back(name);
    }
    GLuint sampler;
    gl.glGenSamplers(1, &sampler);
    gl.glBindSampler(0, sampler);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);

    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glEnable(GL_CULL_FACE);
    gl.glCullFace(GL_BACK);
    gl.glFrontFace(GL_CW);
    gl.glEnable(GL_DITHER);
    gl.glViewport(0, 0, 800, 600);
    gl.glClearColor(0, 0, 128.0f / 255.0f, 1);
    gl.glClearDepthf(1);

    using Clock = std::chrono::steady_clock;
    auto frame = [&] {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (std::size_t i = 0; i < scene.subsets.size(); ++i) {
            const Scene::Subset& s = scene.subsets[i];
            if (!s.faces) continue;
            if (subsetTexture[i]) {
                gl.glUseProgram(textured);
                gl.glBindTexture(GL_TEXTURE_2D, subsetTexture[i]);
            } else {
                gl.glUseProgram(plain);
            }
            if (light) {
                const MaterialSlots& u = subsetTexture[i] ? texturedSlots : plainSlots;
                const D3DMATERIAL8& m = s.material;
                gl.glUniform4f(u.diffuse, m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a);
                gl.glUniform3f(u.ambient, m.Ambient.r, m.Ambient.g, m.Ambient.b);
                gl.glUniform3f(u.specular, m.Specular.r, m.Specular.g, m.Specular.b);
                gl.glUniform3f(u.emissive, m.Emissive.r, m.Emissive.g, m.Emissive.b);
                gl.glUniform1f(u.power, m.Power);
                const bool wants = m.Power > 0 && (m.Specular.r > 0 || m.Specular.g > 0 || m.Specular.b > 0);
                gl.glUniform1i(u.specularOn, wants ? 1 : 0);
            }
            gl.glDrawElements(GL_TRIANGLES, GLsizei(s.faces * 3), indexType,
                              reinterpret_cast<const void*>(std::uintptr_t(s.firstFace) * 3 * indexSize));
        }
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context.defaultFramebufferObject());
        gl.glBlitFramebuffer(0, 0, 800, 600, 0, 0, window.width(), window.height(), GL_COLOR_BUFFER_BIT, GL_LINEAR);
        context.swapBuffers(&window);
        app.processEvents();
    };
    const auto warm = Clock::now();
    while (Clock::now() - warm < std::chrono::milliseconds(1500)) frame();
    long long frames = 0;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    double elapsed = 0;
    while ((elapsed = std::chrono::duration<double>(Clock::now() - start).count()) < seconds) {
        frame();
        ++frames;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    std::printf("bare   mesh=%s%s cpu_ms_per_frame=%.2f fps=%.1f\n", file.empty() ? "(none)" : file.c_str(),
                light ? " lit" : "", frames ? cpu * 1000 / double(frames) : 0.0, frames / elapsed);
    return 0;
}

namespace {

bool LoadScene(const std::string& file, Scene& scene) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return false;
    d3dx::MeshData data;
    if (FAILED(d3dx::LoadMeshData(std::as_bytes(std::span(bytes)), data, nullptr))) return false;
    if (data.materials.empty() || data.indices.size() != std::size_t(data.numFaces) * 3 ||
        data.attributes.size() != data.numFaces)
        return false;
    scene.fvf = data.fvf;
    scene.stride = data.stride;
    scene.numVertices = data.numVertices;
    scene.vertices.assign(data.vertices.begin(), data.vertices.end());
    scene.wide = data.numVertices > 0xFFFFu;  // the viewer loads without D3DXMESH_32BIT

    // Faces in material order, each material's faces in file order, drawn
    // for materials 0 .. count-1 as the viewer's subset loop does.
    const std::size_t count = data.materials.size();
    std::vector<DWORD> start(count + 1, 0);
    for (DWORD a : data.attributes) {
        if (a >= count) return false;
        ++start[a + 1];
    }
    for (std::size_t i = 1; i <= count; ++i) start[i] += start[i - 1];
    scene.indices.resize(data.indices.size());
    std::vector<DWORD> next(start.begin(), start.end() - 1);
    for (DWORD f = 0; f < data.numFaces; ++f)
        std::memcpy(&scene.indices[std::size_t(next[data.attributes[f]]++) * 3], &data.indices[std::size_t(f) * 3],
                    12);
    const std::string folder = file.find('/') == std::string::npos ? "" : file.substr(0, file.rfind('/') + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const d3dx::LoadedMaterial& m = data.materials[i];
        D3DMATERIAL8 material = m.material;
        material.Ambient = material.Diffuse;
        scene.subsets.push_back({start[i], start[i + 1] - start[i],
                                 m.hasTexture && !m.textureFilename.empty() ? folder + m.textureFilename : "",
                                 material});
    }
    return true;
}

bool DescribeLayout(DWORD fvf, Layout& layout) {
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ) return false;
    int offset = 12;
    if (fvf & D3DFVF_NORMAL) {
        layout.normal = offset;
        offset += 12;
    }
    if (fvf & D3DFVF_PSIZE) offset += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        layout.diffuse = offset;
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) offset += 4;
    const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The first set must be two floats (size code 0), as the loader makes them.
    if (sets > 0) {
        if ((fvf >> 16) & 3) return false;
        layout.texcoord = offset;
    }
    return true;
}

void AddNormals(Scene& scene) {
    if (scene.fvf & D3DFVF_NORMAL) return;
    const UINT from = scene.stride, to = from + 12;
    std::vector<double> sum(std::size_t(scene.numVertices) * 3, 0.0);
    const auto position = [&](std::uint32_t v, int k) {
        float f;
        std::memcpy(&f, scene.vertices.data() + std::size_t(v) * from + std::size_t(k) * 4, 4);
        return double(f);
    };
    for (std::size_t f = 0; f + 2 < scene.indices.size(); f += 3) {
        const std::uint32_t v[3] = {scene.indices[f], scene.indices[f + 1], scene.indices[f + 2]};
        double a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = position(v[1], k) - position(v[0], k);
            b[k] = position(v[2], k) - position(v[0], k);
        }
        const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        for (std::uint32_t i : v)
            for (int k = 0; k < 3; ++k) sum[std::size_t(i) * 3 + k] += n[k];
    }
    std::vector<std::byte> out(std::size_t(scene.numVertices) * to);
    for (DWORD v = 0; v < scene.numVertices; ++v) {
        std::byte* d = out.data() + std::size_t(v) * to;
        const std::byte* s = scene.vertices.data() + std::size_t(v) * from;
        std::memcpy(d, s, 12);
        const double* n = &sum[std::size_t(v) * 3];
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const float unit[3] = {len > 0 ? float(n[0] / len) : 0.0f, len > 0 ? float(n[1] / len) : 0.0f,
                               len > 0 ? float(n[2] / len) : 0.0f};
        std::memcpy(d + 12, unit, 12);
        std::memcpy(d + 24, s + 12, from - 12);
    }
    scene.vertices.swap(out);
    scene.stride = to;
    scene.fvf |= D3DFVF_NORMAL;
}

}  // namespace
