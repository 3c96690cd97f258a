// What the loader makes of .X files, without a device: the table of real
// samples, the three cube encodings, and the merge, split, triangulation,
// colour and material rules on small inline meshes.
#include "xfile_test_support.h"

namespace {

using namespace xtest;

// --- Samples ------------------------------------------------------------------------

struct SampleCase {
    // The expected FVF uses the standard bits: 0x002 for position, 0x010 for normal, 0x040 for
    // diffuse and 0x100 for one texture set. For example, 0x152 means all four.
    const char* path;
    bool loads;
    DWORD faces, vertices, materials, fvf;
    std::vector<const char*> textures;  // per material; nullptr = none
};

// gtest prints a parameter through this, so a failing case is named by its path instead of a dump
// of bytes.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.path; }

class SampleTable : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleTable, LoadsAsExpected) {
    XTEST_REQUIRE_SAMPLES();
    const SampleCase& c = GetParam();
    const Bytes file = Sample(c.path);
    Loaded l = Load(file);
    // A refused file must report failure and leave no faces behind.
    if (!c.loads) {
        EXPECT_TRUE(FAILED(l.hr)) << "expected refusal, got " << l.data.numFaces << " faces";
        EXPECT_EQ(l.data.numFaces, 0u);
        return;
    }
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.numFaces, c.faces);
    EXPECT_EQ(l.data.numVertices, c.vertices);
    EXPECT_EQ(l.data.materials.size(), c.materials);
    EXPECT_EQ(l.data.fvf, c.fvf) << std::hex << l.data.fvf;
    EXPECT_EQ(l.data.stride, D3DXGetFVFVertexSize(c.fvf));
    // A loaded mesh must be consistent: three indices per face, stride * count vertex bytes, every
    // index in range, and every attribute naming an existing material.
    EXPECT_EQ(l.data.indices.size(), std::size_t(c.faces) * 3);
    EXPECT_EQ(l.data.vertices.size(), std::size_t(c.vertices) * l.data.stride);
    ASSERT_EQ(c.textures.size(), l.data.materials.size());
    for (std::size_t i = 0; i < c.textures.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& m = l.data.materials[i];
        if (!c.textures[i]) {
            EXPECT_FALSE(m.hasTexture) << m.textureFilename;
        } else {
            EXPECT_TRUE(m.hasTexture);
            EXPECT_EQ(m.textureFilename, c.textures[i]);
        }
    }
    for (std::uint32_t i : l.data.indices) ASSERT_LT(i, l.data.numVertices);
    for (DWORD a : l.data.attributes) ASSERT_LT(a, l.data.materials.size());
}

const char* const kBihull = "bihull.bmp";
// kwxport names its textures by absolute Windows paths (as written: doubled
// backslashes).
#define KW_DIR "C:\\\\code\\\\sourceforge\\\\kwxport\\\\trunkMerged\\\\test\\\\data\\\\"

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleTable,
    testing::Values(
        SampleCase{"sdk/tiger/tiger.x", true, 602, 303, 1, 0x102, {"tiger.bmp"}},
        SampleCase{"sdk/airplane/airplane 2.x", true, 596, 1282, 8, 0x112,
                   {kBihull, kBihull, "wings.bmp", kBihull, kBihull, nullptr, kBihull, nullptr}},
        SampleCase{"sdk/cell/cell.x", true, 12, 24, 3, 0x112, {"cellfloor.jpg", "cellwall.jpg", "cellceiling.jpg"}},
        SampleCase{"sdk/misc/Cube.x", true, 12, 24, 1, 0x042, {nullptr}},
        SampleCase{"sdk/misc/heli.x", true, 793, 780, 9, 0x012,
                   {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
        SampleCase{"sdk/misc/teapot.x", true, 2256, 1178, 1, 0x012, {nullptr}},
        SampleCase{"sdk/misc/sphere0.x", true, 108, 56, 1, 0x112, {nullptr}},
        SampleCase{"sdk/prt/cube_on_plane.x", true, 1073, 598, 2, 0x112, {nullptr, nullptr}},
        SampleCase{"assimp/test_cube_text.x", true, 12, 24, 1, 0x112, {nullptr}},
        SampleCase{"assimp/test_cube_binary.x", true, 12, 24, 1, 0x112, {nullptr}},
        SampleCase{"assimp/test_cube_compressed.x", true, 12, 24, 1, 0x112, {nullptr}},
        SampleCase{"assimp/kwxport_test_cubewithvcolors.x", true, 12, 24, 3, 0x152,
                   {KW_DIR "bottom.tga", KW_DIR "top.tga", KW_DIR "updown.tga"}},
        SampleCase{"assimp/test.x", true, 12, 24, 1, 0x112, {".\\\\test.png"}},
        SampleCase{"assimp/malformed_skinweights_oob.x", true, 12, 24, 1, 0x112, {nullptr}},
        SampleCase{"assimp/OV_GetNextToken", false, 0, 0, 0, 0, {}},
        SampleCase{"assimp/empty.x", false, 0, 0, 0, 0, {}}),
    [](const testing::TestParamInfo<SampleCase>& i) {
        // gtest parameter names may hold only letters, digits and underscores, so
        // "sdk/misc/Cube.x" becomes "sdk_misc_Cube_x".
        std::string s = i.param.path;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(SampleTable, EverySampleInTheFolderLoadsOrIsRefusedCleanly) {
    // Also catches samples added later that the table does not list yet.
    XTEST_REQUIRE_SAMPLES();
    int files = 0;
    // Every regular file ending in .x or .X, plus the one sample with no extension, is loaded.
    // Whatever is loaded must have faces with indices in range, and whatever is refused must have
    // none. The table lists 16 such files, hence the floor.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SamplesDir())) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".x" && ext != ".X" && entry.path().filename() != "OV_GetNextToken") continue;
        SCOPED_TRACE(entry.path().string());
        Loaded l = Load(ReadFile(entry.path()));
        if (SUCCEEDED(l.hr)) {
            EXPECT_GT(l.data.numFaces, 0u);
            for (std::uint32_t i : l.data.indices) ASSERT_LT(i, l.data.numVertices);
        } else {
            EXPECT_EQ(l.data.numFaces, 0u);
        }
        ++files;
    }
    EXPECT_GE(files, 16);
}

TEST(CubeEncodings, TextBinaryAndCompressedAgree) {
    XTEST_REQUIRE_SAMPLES();
    Loaded t = Load(Sample("assimp/test_cube_text.x"));
    Loaded b = Load(Sample("assimp/test_cube_binary.x"));
    Loaded z = Load(Sample("assimp/test_cube_compressed.x"));
    for (const Loaded* l : {&t, &b, &z}) ASSERT_EQ(l->hr, S_OK) << Describe(l->error);
    for (const Loaded* l : {&b, &z}) {
        EXPECT_EQ(l->data.numFaces, t.data.numFaces);
        EXPECT_EQ(l->data.numVertices, t.data.numVertices);
        EXPECT_EQ(l->data.fvf, t.data.fvf);
        EXPECT_EQ(l->data.indices, t.data.indices);
        EXPECT_EQ(l->data.attributes, t.data.attributes);
        ASSERT_EQ(l->data.vertices.size(), t.data.vertices.size());
        // Vertex data is compared one 4-byte float at a time within 1e-5, since text parsing and
        // binary floats may differ in the last bits. Indices and attributes must match exactly.
        for (DWORD v = 0; v < t.data.numVertices; ++v)
            for (std::size_t off = 0; off < t.data.stride; off += 4)
                EXPECT_NEAR(VertexFloat(l->data, v, off), VertexFloat(t.data, v, off), 1e-5) << v << "/" << off;
    }
    // The compressed file inflates to exactly the binary file's body.
    const Bytes bin = Sample("assimp/test_cube_binary.x");
    auto inflated = xfile::Inflate(Sample("assimp/test_cube_compressed.x"));
    ASSERT_TRUE(inflated.ok()) << Describe(inflated.error);
    // The first 16 bytes of an .X file are its header, which is not part of the inflated body.
    ASSERT_EQ(inflated.value.size(), bin.size() - 16);
    EXPECT_EQ(0, std::memcmp(inflated.value.data(), bin.data() + 16, inflated.value.size()));
}

TEST(CubeEncodings, FromDiskTheFileIsFreedAndTheMeshIsTheSame) {
    // A binary body is read where it lies, so its bytes may go only after
    // the mesh is built; text and compressed ones go before.
    XTEST_REQUIRE_SAMPLES();
    for (const char* path : {"assimp/test_cube_text.x", "assimp/test_cube_binary.x", "assimp/test_cube_compressed.x"}) {
        SCOPED_TRACE(path);
        d3dx::FileBytes file;
        ASSERT_EQ(d3dx::ReadFileBytes((SamplesDir() / path).c_str(), file), S_OK);
        d3dx::MeshData fromDisk;
        xfile::Error error;
        ASSERT_EQ(d3dx::LoadMeshData(std::move(file), fromDisk, &error), S_OK) << Describe(error);
        // The file is moved into the loader, and after loading its span is empty. The loader kept
        // the bytes only as long as it needed them.
        EXPECT_TRUE(file.span().empty());
        const Loaded inMemory = Load(Sample(path));
        EXPECT_EQ(fromDisk.vertices, inMemory.data.vertices);
        EXPECT_EQ(fromDisk.indices, inMemory.data.indices);
        EXPECT_EQ(fromDisk.attributes, inMemory.data.attributes);
    }
}

TEST(CubeEncodings, OurOwnCompressionOfEveryPlainSampleLoadsTheSame) {
    XTEST_REQUIRE_SAMPLES();
    for (const char* path : {"sdk/misc/teapot.x", "sdk/tiger/tiger.x", "sdk/misc/heli.x"}) {
        SCOPED_TRACE(path);
        const Bytes plain = Sample(path);
        // Bytes 8 to 11 of the header name the body format, so a text sample is recompressed as
        // tzip and a binary one as bzip.
        const bool text = std::memcmp(plain.data() + 8, "txt ", 4) == 0;
        Loaded a = Load(plain), b = Load(Compress(plain, text ? "tzip" : "bzip"));
        ASSERT_EQ(b.hr, S_OK) << Describe(b.error);
        EXPECT_EQ(a.data.vertices, b.data.vertices);
        EXPECT_EQ(a.data.indices, b.data.indices);
    }
}

// --- Rules on inline meshes ---------------------------------------------------------------

TEST(MeshRules, PolygonsBecomeFans) {
    // Each polygon becomes a fan from its first corner. The quad 0,1,3,2 gives (0,1,3) and
    // (0,3,2), and the pentagon gives three triangles.
    Loaded l = LoadText("Mesh { 5; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 0;2;0;; 2; 4;0,1,3,2;, 5;0,1,2,3,4;; }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.numFaces, 2u + 3u);
    EXPECT_EQ(Plain(l.data.indices), (std::vector<std::uint32_t>{0, 1, 3, 0, 3, 2, 0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(l.data.fvf, DWORD(D3DFVF_XYZ));  // no normals invented
}

TEST(MeshRules, FacesWithFewerThanThreeCornersMakeNoTriangles) {
    // A 2-corner face and a 0-corner face are dropped. The triangle is face 1 in the list 0, 1, 0,
    // so it keeps material 1.
    Loaded l = LoadText(
        "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 3; 2;0,1;, 3;0,1,2;, 0;;"
        " MeshMaterialList { 2; 3; 0, 1, 0;; Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } } }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.numFaces, 1u);
    EXPECT_EQ(Plain(l.data.attributes), (std::vector<DWORD>{1}));  // the polygon's own material
}

// The 8-vertex box with one normal per face: every corner after the first
// use of a vertex with another normal gets a copy, 8 + 16 = 24 vertices.
std::string Box(bool duplicateNormalValues) {
    // Without duplicates, each face's four corners use that face's single normal index. With
    // duplicates, each face alternates between two indices of the same value.
    std::string s = "Mesh { 8; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 0;0;1;, 1;0;1;, 1;1;1;, 0;1;1;;\n"
                    "6; 4;0,3,2,1;, 4;4,5,6,7;, 4;0,1,5,4;, 4;2,3,7,6;, 4;0,4,7,3;, 4;1,2,6,5;;\n"
                    "MeshNormals { ";
    if (duplicateNormalValues) {
        // 12 normals, each value twice; faces use both copies of one value.
        s += "12; 0;0;-1;, 0;0;-1;, 0;0;1;, 0;0;1;, 0;-1;0;, 0;-1;0;, 0;1;0;, 0;1;0;, -1;0;0;, -1;0;0;, 1;0;0;, 1;0;0;;\n"
             "6; 4;0,1,0,1;, 4;2,3,2,3;, 4;4,5,4,5;, 4;6,7,6,7;, 4;8,9,8,9;, 4;10,11,10,11;; } }";
    } else {
        s += "6; 0;0;-1;, 0;0;1;, 0;-1;0;, 0;1;0;, -1;0;0;, 1;0;0;;\n"
             "6; 4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;; } }";
    }
    return s;
}

TEST(MeshRules, VertexUsedWithAnotherNormalIsCopied) {
    Loaded l = LoadText(Box(false));
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.fvf, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
    EXPECT_EQ(l.data.numVertices, 24u);
    EXPECT_EQ(l.data.numFaces, 12u);
    // Originals keep file order. Faces 0 and 1 give all eight vertices their
    // first normal; face 2 (0,1,5,4) then copies 0, 1, 5 and 4 in corner
    // order as vertices 8, 9, 10, 11.
    EXPECT_EQ(std::vector<std::uint32_t>(l.data.indices.begin() + 12, l.data.indices.begin() + 18),
              (std::vector<std::uint32_t>{8, 9, 10, 8, 10, 11}));
    // With normals, a vertex is 12 bytes of position and then 12 of normal, so 12 + 4 is normal y.
    // Face 2 has the normal (0, -1, 0).
    for (DWORD v : {8u, 9u, 10u, 11u}) EXPECT_EQ(VertexFloat(l.data, v, 12 + 4), -1.0f) << v;  // normal y
    EXPECT_EQ(VertexFloat(l.data, 8, 0), 0.0f);
    EXPECT_EQ(VertexFloat(l.data, 9, 0), 1.0f);   // copy of vertex 1
    EXPECT_EQ(VertexFloat(l.data, 10, 8), 1.0f);  // copy of vertex 5 (z = 1)
    // Each face's corners carry that face's normal.
    for (DWORD f = 0; f < l.data.numFaces; ++f)
        for (int k = 1; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(VertexFloat(l.data, l.data.indices[f * 3 + k], 12 + 4 * c),
                          VertexFloat(l.data, l.data.indices[f * 3], 12 + 4 * c));
}

TEST(MeshRules, NormalsAreComparedByValueNotIndex) {
    // Same geometry, each normal value present twice under different
    // indices: comparing by value gives the same 24 vertices, not more.
    Loaded a = LoadText(Box(false)), b = LoadText(Box(true));
    ASSERT_EQ(b.hr, S_OK) << Describe(b.error);
    EXPECT_EQ(b.data.numVertices, a.data.numVertices);
    EXPECT_EQ(b.data.indices, a.data.indices);
    EXPECT_EQ(b.data.vertices, a.data.vertices);
}

TEST(MeshRules, FrameTransformsMovePositionsAndTurnNormals) {
    // Scale x by 2, turn 90 degrees about z (x -> y), move by (10, 20, 30).
    Loaded l = LoadText(R"(Frame { FrameTransformMatrix { 0,2,0,0, -1,0,0,0, 0,0,1,0, 10,20,30,1;; }
        Mesh { 3; 1;0;0;, 0;1;0;, 0;0;1;; 1; 3;0,1,2;;
          MeshNormals { 2; 1;0;0;, 0;1;0;; 1; 3;0,1,1;; } } })");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    auto pos = [&](DWORD v, int c) { return VertexFloat(l.data, v, 4 * c); };
    auto nrm = [&](DWORD v, int c) { return VertexFloat(l.data, v, 12 + 4 * c); };
    EXPECT_FLOAT_EQ(pos(0, 0), 10);  // (1,0,0) -> (0,2,0) + t
    EXPECT_FLOAT_EQ(pos(0, 1), 22);
    EXPECT_FLOAT_EQ(pos(1, 0), 9);   // (0,1,0) -> (-1,0,0) + t
    EXPECT_FLOAT_EQ(pos(2, 2), 31);
    // Normals by the inverse transpose, renormalised: (1,0,0) -> (0,1,0).
    EXPECT_NEAR(nrm(0, 0), 0, 1e-6);
    EXPECT_NEAR(nrm(0, 1), 1, 1e-6);
    EXPECT_NEAR(nrm(1, 0), -1, 1e-6);
    EXPECT_NEAR(nrm(1, 1), 0, 1e-6);
}

TEST(MeshRules, TextureCoordinatesAndColours) {
    // Vertex 0 gets colour (0.1, 0.7, 1, 1) and vertex 2 gets (2, -1, 0.5, 0). Vertex 1 has no
    // colour.
    Loaded l = LoadText(R"(Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
        MeshTextureCoords { 3; 0;0;, 0.5;1;, 1;0.25;; }
        MeshVertexColors { 2; 0; 0.1;0.7;1;1;;, 2; 2;-1;0.5;0;; } })");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    // The layout is 12 bytes of position, 4 of colour at offset 12, then u and v at 16 and 20.
    ASSERT_EQ(l.data.fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1));
    ASSERT_EQ(l.data.stride, 24u);
    EXPECT_EQ(VertexU32(l.data, 0, 12), 0xFF1AB3FFu);  // 0.1 -> 0x1A, 0.7 -> 0xB3
    // Red 2 clamps to 0xFF, green -1 to 0, blue 0.5 * 255 = 127.5 rounds to 0x80, and alpha 0
    // gives 0x00.
    EXPECT_EQ(VertexU32(l.data, 2, 12), 0x00FF0080u);  // clamped to 0..1
    EXPECT_EQ(VertexU32(l.data, 1, 12), 0xFFFFFFFFu);  // unlisted: opaque white
    EXPECT_EQ(VertexFloat(l.data, 1, 16), 0.5f);
    EXPECT_EQ(VertexFloat(l.data, 2, 20), 0.25f);
}

TEST(MeshRules, MergedMeshesTakeTheUnionOfComponents) {
    Loaded l = LoadText(R"(
        Mesh A { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshTextureCoords { 3; 0.5;0.5;, 1;1;, 1;1;; } }
        Frame { Mesh B { 3; 5;0;0;, 6;0;0;, 5;1;0;; 1; 3;0,2,1;;
          MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } } })");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    // Mesh A brings texture coordinates and mesh B brings normals. The merged vertex has both:
    // position at 0, normal at 12 and uv at 24, for a stride of 32.
    EXPECT_EQ(l.data.fvf, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    EXPECT_EQ(l.data.numVertices, 6u);
    // B's indices 0, 2, 1 are shifted by A's three vertices, becoming 3, 5, 4.
    EXPECT_EQ(Plain(l.data.indices), (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 4}));
    EXPECT_EQ(VertexFloat(l.data, 0, 12 + 8), 0.0f);  // A has no normals: zero
    EXPECT_EQ(VertexFloat(l.data, 0, 24), 0.5f);
    EXPECT_EQ(VertexFloat(l.data, 3, 12 + 8), 1.0f);
    EXPECT_EQ(VertexFloat(l.data, 3, 24), 0.0f);  // B has no texture coordinates: zero
    EXPECT_EQ(VertexFloat(l.data, 3, 0), 5.0f);
}

// The face colour has alpha 0.5, followed by power 12, specular (0.25, 0.5, 0.75), emissive (0.1,
// 0.2, 0.3) and a texture name.
const char* kRed = "Material { 1;0;0;0.5;; 12; 0.25;0.5;0.75;; 0.1;0.2;0.3;; TextureFilename { \"red.bmp\"; } }";
const char* kGreen = "Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }";

TEST(MeshRules, MaterialsConcatenateAndTheDefaultComesLast) {
    // Lists are joined in mesh order: red 0, green 1, and the third mesh's green 2. The mesh with
    // no list gets a default appended as 3. So the attributes are 1 and 0 from the first mesh, 3
    // from the second, and 0 + 2 from the third.
    Loaded l = LoadText(std::string("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,1;;") +
                        " MeshMaterialList { 2; 2; 1, 0;; " + kRed + kGreen + " } }\n"
                        "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n"
                        "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; " + kGreen + " } }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    ASSERT_EQ(l.data.materials.size(), 4u);
    EXPECT_EQ(Plain(l.data.attributes), (std::vector<DWORD>{1, 0, 3, 2}));
    const D3DMATERIAL8& red = l.data.materials[0].material;
    EXPECT_EQ(red.Diffuse.r, 1.0f);
    EXPECT_EQ(red.Diffuse.a, 0.5f);
    EXPECT_EQ(red.Power, 12.0f);
    EXPECT_EQ(red.Specular.b, 0.75f);
    // The file gives specular and emissive only three components, and alpha comes back as 1.
    EXPECT_EQ(red.Specular.a, 1.0f);
    EXPECT_EQ(red.Emissive.g, 0.2f);
    EXPECT_EQ(red.Emissive.a, 1.0f);
    EXPECT_EQ(red.Ambient.r, 0.0f);  // the library leaves ambient black
    EXPECT_EQ(red.Ambient.a, 1.0f);
    EXPECT_EQ(l.data.materials[0].textureFilename, "red.bmp");
    const D3DMATERIAL8& grey = l.data.materials[3].material;
    EXPECT_EQ(grey.Diffuse.r, 0.5f);
    EXPECT_EQ(grey.Diffuse.a, 0.0f);
    EXPECT_EQ(grey.Specular.g, 0.5f);
    EXPECT_EQ(grey.Power, 0.0f);
    EXPECT_FALSE(l.data.materials[3].hasTexture);
}

TEST(MeshRules, FilesWithoutAnyListShareOneDefaultMaterial) {
    // When no mesh has a material list, only one default material is made, and every face points
    // at it.
    Loaded l = LoadText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.materials.size(), 1u);
    EXPECT_EQ(Plain(l.data.attributes), (std::vector<DWORD>{0, 0}));
}

TEST(MeshRules, ZeroMaterialFixtureReportsZero) {
    // Lists that declare no materials: the file reports zero (the program
    // refuses such a file; see gfx).
    Loaded l = LoadText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 0; 0;; } }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.materials.size(), 0u);
    EXPECT_EQ(l.data.numFaces, 1u);
}

TEST(MeshRules, ShortFaceIndexListsRepeatTheLastIndex) {
    // Four faces but only two face indexes (2 and 1): the last index repeats for faces 2 and 3.
    Loaded l = LoadText(std::string("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 4; 3;0,1,2;, 3;0,1,2;, 3;0,1,2;, 3;0,1,2;;") +
                        " MeshMaterialList { 3; 2; 2, 1;; " + kGreen + kGreen + kGreen + " } }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(Plain(l.data.attributes), (std::vector<DWORD>{2, 1, 1, 1}));
}

TEST(MeshRules, MaterialsBufferRecordsAndNames) {
    Loaded l = LoadText(std::string("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 3; 1; 0;; ") + kRed + kGreen +
                        "Material { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"\"; } } } }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    ID3DXBuffer* buffer = nullptr;
    ASSERT_EQ(d3dx::MakeMaterialsBuffer(l.data.materials, &buffer), S_OK);
    ASSERT_NE(buffer, nullptr);
    // A material is 68 bytes, and with the 8-byte name pointer padded in, a record is 80 bytes.
    static_assert(sizeof(D3DMATERIAL8) == 68);
    static_assert(sizeof(D3DXMATERIAL) == 80);
    auto* base = static_cast<const std::byte*>(buffer->GetBufferPointer());
    const std::byte* end = base + buffer->GetBufferSize();
    auto* m = reinterpret_cast<const D3DXMATERIAL*>(base);
    EXPECT_EQ(m[0].MatD3D.Diffuse.r, 1.0f);
    EXPECT_EQ(m[1].MatD3D.Diffuse.g, 1.0f);
    EXPECT_STREQ(m[0].pTextureFilename, "red.bmp");
    EXPECT_EQ(m[1].pTextureFilename, nullptr);
    ASSERT_NE(m[2].pTextureFilename, nullptr);  // "" is a name, not "no texture"
    EXPECT_STREQ(m[2].pTextureFilename, "");
    // Names live inside the buffer.
    for (int i : {0, 2}) {
        auto* p = reinterpret_cast<const std::byte*>(m[i].pTextureFilename);
        // The names are stored after the three records, in the same allocation, so they live as
        // long as the buffer.
        EXPECT_TRUE(p >= base + 3 * sizeof(D3DXMATERIAL) && p < end) << i;
    }
    EXPECT_EQ(buffer->Release(), 0u);

    // A non-null sentinel shows that an empty list really writes nullptr instead of leaving the
    // output alone.
    ID3DXBuffer* none = reinterpret_cast<ID3DXBuffer*>(1);
    EXPECT_EQ(d3dx::MakeMaterialsBuffer({}, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST(MeshRules, BigMeshesKeepThirtyTwoBitIndices) {
    // 70000 vertices in binary (text would be slow to write here).
    BinaryWriter w;
    // 70000 vertices is more than a 16-bit index can address.
    const std::uint32_t n = 70000;
    std::vector<float> pos(std::size_t(n) * 3);
    for (std::uint32_t i = 0; i < n; ++i) pos[i * 3] = float(i);
    // Brace initialisation makes a one-element vector holding the face count, not a vector of n /
    // 3 zeros. Each face then adds its corner count and three indices.
    std::vector<std::uint32_t> faces{n / 3};
    for (std::uint32_t i = 0; i < n / 3; ++i) faces.insert(faces.end(), {3, 3 * i, 3 * i + 1, 3 * i + 2});
    w.name("Mesh").open().ints({n}).floats(pos).ints(faces).close();
    Loaded l = Load(w.bytes());
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.numVertices, n);
    // There are 23333 faces, and the last one ends at 3 * 23332 + 2 = 69998.
    EXPECT_EQ(l.data.indices.back(), 3 * (n / 3 - 1) + 2);
}

TEST(MeshRules, LargeMeshesPutEveryCornerWhereItBelongs) {
    // Enough vertices that they are written in parts; every vertex used
    // once with each of two normals, so there are as many copies again.
    const std::uint32_t n = 300000;
    std::vector<float> pos, tex;
    for (std::uint32_t i = 0; i < n; ++i) {
        pos.insert(pos.end(), {float(i), float(i % 7), -float(i)});
        tex.insert(tex.end(), {float(i) * 0.5f, float(i) * 0.25f});
    }
    // The two sets of 100000 faces each cover all 300000 vertices once. Set 0 uses normal 0, which
    // is (0,0,1), and set 1 uses normal 1, which is (0,1,0). So every vertex needs a copy, making
    // 2n in all.
    std::vector<std::uint32_t> faces{2 * (n / 3)}, normalFaces{2 * (n / 3)};
    for (std::uint32_t set = 0; set < 2; ++set)
        for (std::uint32_t i = 0; i < n / 3; ++i) {
            faces.insert(faces.end(), {3, 3 * i, 3 * i + 1, 3 * i + 2});
            normalFaces.insert(normalFaces.end(), {3, set, set, set});
        }
    BinaryWriter w;
    // Mesh is left open, so MeshNormals and MeshTextureCoords nest inside it. The final close()
    // ends the Mesh.
    w.name("Mesh").open().ints({n}).floats(pos).ints(faces);
    w.name("MeshNormals").open().ints({2}).floats({0, 0, 1, 0, 1, 0}).ints(normalFaces).close();
    w.name("MeshTextureCoords").open().ints({n}).floats(tex).close().close();
    Loaded l = Load(w.bytes());
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    ASSERT_EQ(l.data.numVertices, 2 * n);
    ASSERT_EQ(l.data.numFaces, 2 * (n / 3));
    int wrong = 0;
    for (std::size_t c = 0; c < std::size_t(l.data.numFaces) * 3 && wrong < 5; ++c) {
        // Skip the face count, then 4 entries per earlier face, then this face's corner count, to
        // reach the file index of this corner.
        const std::uint32_t p = faces[1 + (c / 3) * 4 + 1 + c % 3];  // the corner's vertex in the file
        const DWORD v = l.data.indices[c];
        // Corners from the first half of the faces belong to set 0, with normal y = 0. The rest
        // belong to set 1, with normal y = 1.
        const float normalY = c < std::size_t(n / 3) * 3 ? 0.0f : 1.0f;
        const bool ok = VertexFloat(l.data, v, 0) == float(p) && VertexFloat(l.data, v, 4) == float(p % 7) &&
                        VertexFloat(l.data, v, 8) == -float(p) && VertexFloat(l.data, v, 16) == normalY &&
                        VertexFloat(l.data, v, 24) == float(p) * 0.5f && VertexFloat(l.data, v, 28) == float(p) * 0.25f;
        // The comma expression counts the failure and streams an empty string. The loop stops
        // after five.
        if (!ok) ADD_FAILURE() << "corner " << c << " (file vertex " << p << ") got vertex " << v << (++wrong, "");
    }
}

TEST(MeshFiles, LargeFilesAreReadWhole) {
    // Large files are read in parts; every byte must land in its place.
    const auto path = std::filesystem::temp_directory_path() / "tolvane-large-read.bin";
    // 40 MiB plus 3 bytes, so the size is not a multiple of any power-of-two part. The pattern
    // mixes the offset with its 4096-byte page number, so a part landing in the wrong place
    // changes the bytes.
    std::vector<char> bytes((std::size_t(40) << 20) + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + i / 4096 + 7) & 0xFF);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    d3dx::FileBytes file;
    ASSERT_EQ(d3dx::ReadFileBytes(path.c_str(), file), S_OK);
    std::filesystem::remove(path);
    ASSERT_EQ(file.span().size(), bytes.size());
    EXPECT_EQ(std::memcmp(file.span().data(), bytes.data(), bytes.size()), 0);
}

TEST(FvfSize, Table) {
    // Bits 16 and up give each texture set's size in two bits: 0 means 2 floats, 1 means 3, 2
    // means 4 and 3 means 1. So 0x30102 is 12 + 4 = 16 bytes and 0x10102 is 12 + 12 = 24. 0x00A is
    // a position with three blend weights, 12 + 12 = 24.
    const std::pair<DWORD, UINT> cases[] = {
        {0x002, 12}, {0x012, 24}, {0x102, 20}, {0x112, 32}, {0x042, 16}, {0x152, 36}, {0x004, 16},
        {0x0C2, 20}, {0x022, 16}, {0x202, 28}, {0x10102, 24}, {0x30102, 16}, {0x20102, 28}, {0x00A, 24},
    };
    for (auto [fvf, size] : cases) EXPECT_EQ(D3DXGetFVFVertexSize(fvf), size) << std::hex << fvf;
}

}  // namespace
