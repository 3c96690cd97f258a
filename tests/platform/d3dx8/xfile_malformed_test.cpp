// Damaged input: every case fails the load cleanly with no mesh data, or,
// when the damage is in an object the mesh does not need, loads as if that
// object were absent. Truncation sweeps copy each prefix into a buffer of
// exactly its size, so the address sanitizer sees any read past the end.
#include "xfile_test_support.h"

#include <algorithm>

namespace {

using namespace xtest;

// A valid one-triangle mesh body with three vertices and one face using corners 0, 1 and 2. Most
// snippets append a damaged child object to it, so the only fault in those cases lies in that
// child.
constexpr const char* kTri = "3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;";

// One text case. The test expects exactly the HRESULT `hr` and the error code `code` from the
// load.
struct Snippet {
    const char* name;
    std::string body;  // after a text header
    HRESULT hr;
    xfile::Code code;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Snippet& c, std::ostream* os) { *os << c.name; }

// Concatenates n copies of s, and gives an empty string for n of zero or less. The deep cases use
// it to build 300 levels of nesting.
std::string Repeat(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

class MalformedText : public testing::TestWithParam<Snippet> {};

// Beyond matching the expected result and code, every failed load must leave the face count at
// zero and the vertex, index and material arrays empty. This means a load that fails partway never
// returns partial mesh data.
TEST_P(MalformedText, FailsCleanly) {
    const Snippet& c = GetParam();
    Loaded l = LoadText(c.body);
    EXPECT_EQ(l.hr, c.hr) << Describe(l.error);
    EXPECT_EQ(l.error.code, c.code) << Describe(l.error);
    EXPECT_EQ(l.data.numFaces, 0u);
    EXPECT_TRUE(l.data.vertices.empty() && l.data.indices.empty() && l.data.materials.empty());
}

// The expected result for every snippet except no_triangles.
const HRESULT kBad = D3DXERR_INVALIDDATA;

// Each huge_* count far exceeds the values that follow it and must be refused as TooLarge. The
// deep_unneeded_object case must fail as TooDeep even though the mesh does not need an animation
// set. The no_triangles case has a two-corner face and expects E_FAIL with Code::Ok, because the
// syntax is sound but no triangle results.
INSTANTIATE_TEST_SUITE_P(
    Snippets, MalformedText,
    testing::Values(
        Snippet{"face_index_out_of_range", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }", kBad, xfile::Code::OutOfRange},
        Snippet{"normal_index_out_of_range",
                std::string("Mesh { ") + kTri + " MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }", kBad, xfile::Code::OutOfRange},
        Snippet{"normal_faces_fewer_than_faces",
                std::string("Mesh { ") + kTri + " MeshNormals { 1; 0;0;1;; 0;; } }", kBad, xfile::Code::OutOfRange},
        Snippet{"normal_face_other_corner_count",
                std::string("Mesh { ") + kTri + " MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }", kBad, xfile::Code::OutOfRange},
        Snippet{"material_index_out_of_range",
                std::string("Mesh { ") + kTri + " MeshMaterialList { 1; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
                kBad, xfile::Code::OutOfRange},
        Snippet{"fewer_materials_than_declared",
                std::string("Mesh { ") + kTri + " MeshMaterialList { 2; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
                kBad, xfile::Code::OutOfRange},
        Snippet{"vertex_colour_index_out_of_range",
                std::string("Mesh { ") + kTri + " MeshVertexColors { 1; 3; 1;1;1;1;; } }", kBad, xfile::Code::OutOfRange},
        Snippet{"fewer_texture_coordinates_than_vertices",
                std::string("Mesh { ") + kTri + " MeshTextureCoords { 2; 0;0;, 1;1;; } }", kBad, xfile::Code::OutOfRange},
        Snippet{"huge_vertex_count", "Mesh { 4000000000; 0;0;0;; 1; 3;0,0,0;; }", kBad, xfile::Code::TooLarge},
        Snippet{"huge_face_count", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 4294967295; 3;0,1,2;; }", kBad, xfile::Code::TooLarge},
        Snippet{"huge_face_corner_count", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 2000000000;0,1,2;; }", kBad, xfile::Code::TooLarge},
        Snippet{"huge_normal_count", std::string("Mesh { ") + kTri + " MeshNormals { 3000000000; 0;0;1;; } }", kBad, xfile::Code::TooLarge},
        Snippet{"huge_face_index_count",
                std::string("Mesh { ") + kTri + " MeshMaterialList { 1; 3000000000; 0;; } }", kBad, xfile::Code::TooLarge},
        Snippet{"integer_beyond_32_bits", "Mesh { 99999999999; 0;0;0;; }", kBad, xfile::Code::BadNumber},
        Snippet{"real_where_integer_belongs", "Mesh { 3.5; 0;0;0;; }", kBad, xfile::Code::BadNumber},
        Snippet{"name_where_number_belongs", "Mesh { 3; 0;0;0;, x;0;0;, 0;1;0;; 1; 3;0,1,2;; }", kBad, xfile::Code::Syntax},
        Snippet{"extra_values", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; 7; }", kBad, xfile::Code::Syntax},
        Snippet{"deep_frames", Repeat("Frame {", 300) + "Mesh {" + kTri + "}" + Repeat("}", 300), kBad, xfile::Code::TooDeep},
        Snippet{"deep_unneeded_object", "AnimationSet {" + Repeat("A {", 300) + Repeat("}", 301), kBad, xfile::Code::TooDeep},
        Snippet{"missing_reference",
                std::string("Mesh { ") + kTri + " MeshMaterialList { 1; 1; 0;; { NoSuchMaterial } } }", kBad,
                xfile::Code::MissingReference},
        Snippet{"missing_closing_brace", std::string("Mesh { ") + kTri, kBad, xfile::Code::Truncated},
        Snippet{"unterminated_string",
                std::string("Mesh { ") + kTri +
                    " MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"abc } } } }",
                kBad, xfile::Code::Truncated},
        Snippet{"unterminated_guid", "Mesh { <3D82AB44-62DA", kBad, xfile::Code::Truncated},
        Snippet{"unterminated_skipped_object", "SkinWeights { \"a\"; 1; 0; 1.0; ", kBad, xfile::Code::Truncated},
        Snippet{"stray_value_at_top", "12; Mesh {}", kBad, xfile::Code::Syntax},
        Snippet{"template_without_guid", "template Foo { DWORD a; }", kBad, xfile::Code::Syntax},
        Snippet{"no_triangles", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 2;0,1;; }", E_FAIL, xfile::Code::Ok}),
    [](const testing::TestParamInfo<Snippet>& i) { return std::string(i.param.name); });

// Each case writes a binary token stream whose declared count, length or index goes beyond what is
// actually present. Every case must be refused with INVALIDDATA and no vertices.
TEST(MalformedBinary, CountsBeyondTheBytesThatFollow) {
    struct Case {
        const char* name;
        BinaryWriter w;
    };
    std::vector<Case> cases;
    {
        BinaryWriter w;
        w.name("Mesh").open().u16(7).u32(0x40000000u).u32(0);  // float list claiming 1 G items
        cases.push_back({"float_list", w});
    }
    {
        BinaryWriter w;
        // An integer list claiming 0xFFFFFFFF items, with no items after it.
        w.name("Mesh").open().u16(6).u32(0xFFFFFFFFu);
        cases.push_back({"integer_list", w});
    }
    {
        BinaryWriter w;
        // A name token claiming 0x7FFFFFFF bytes when only the four bytes of "Mesh" follow.
        w.u16(1).u32(0x7FFFFFFFu).raw("Mesh");
        cases.push_back({"name", w});
    }
    {
        BinaryWriter w;
        w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2});
        // Inside a material, a string token claims 1000 bytes but is followed by one.
        w.name("MeshMaterialList").open().ints({1, 1, 0}).name("Material").open().u16(2).u32(1000).raw("x");
        cases.push_back({"string", w});
    }
    {
        BinaryWriter w;
        // The mesh declares 0x10000000 vertices but supplies only one vector of three floats.
        w.name("Mesh").open().ints({0x10000000u}).floats({0, 0, 0});
        cases.push_back({"vertex_count", w});
    }
    {
        BinaryWriter w;
        // A token code the reader does not know, placed where the first mesh value belongs.
        w.name("Mesh").open().token(99);
        cases.push_back({"unknown_token", w});
    }
    {
        BinaryWriter w;
        w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2});
        // The normals face refers to normal 5 when only one normal exists.
        w.name("MeshNormals").open().ints({1}).floats({0, 0, 1}).ints({1, 3, 0, 0, 5}).close().close();
        cases.push_back({"normal_index", w});
    }
    {
        BinaryWriter w;
        // The face refers to vertex 3 of a three-vertex mesh, which allows indices 0 to 2.
        w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 3}).close();
        cases.push_back({"face_index", w});
    }
    {
        BinaryWriter w;
        // The face claims 0x7FFFFFFF corners but only three indices follow.
        w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 0x7FFFFFFFu, 0, 1, 2}).close();
        cases.push_back({"face_corner_count", w});
    }
    {
        BinaryWriter w;
        w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2});
        // The face is given material 1 when the list holds one material, which allows index 0
        // only.
        w.name("MeshMaterialList").open().ints({1, 1, 1}).name("Material").open();
        w.floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}).close().close().close();
        cases.push_back({"material_index", w});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(c.w.bytes());
        EXPECT_EQ(l.hr, D3DXERR_INVALIDDATA) << Describe(l.error);
        EXPECT_TRUE(l.data.vertices.empty());
    }
}

// The skin weights name vertices 7, 900000 and 4294967295 on a three-vertex mesh, yet the load
// must succeed with one face, since the mesh does not use skin weights. This contrasts with
// unterminated_skipped_object, where cutting such an object short still fails.
TEST(MalformedText, BadSkinWeightsAreNotNeeded) {
    Loaded l = LoadText(std::string("Mesh { ") + kTri +
                        " SkinWeights { \"Bone\"; 3; 7, 900000, 4294967295; 1, 1, 1; 1;0;0;0;0;1;0;0;0;0;1;0;0;0;0;1;; } }");
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(l.data.numFaces, 1u);
}

// --- Truncation sweeps ------------------------------------------------------------

// Loads every prefix of `file` from a buffer of exactly its size. Short of the
// whole file, a load may only succeed if the prefix ends at an object boundary
// (binary), and then with no more faces than the whole file gives.
void SweepPrefixes(const Bytes& file, std::size_t stride, bool prefixesMustFail) {
    // The whole file's face count bounds what any successful prefix may yield.
    Loaded whole = Load(file);
    std::size_t checked = 0;
    // n stops short of file.size(), so the complete file is never loaded in this loop. The step is
    // 1 for the first 4096 bytes and `stride` after that.
    for (std::size_t n = 0; n < file.size(); n += (n < 4096 ? 1 : stride)) {
        // At least one byte is allocated, but the loader is told the size is n, so the empty
        // prefix is tested too.
        auto prefix = std::make_unique<std::byte[]>(n ? n : 1);
        std::memcpy(prefix.get(), file.data(), n);
        d3dx::MeshData d;
        xfile::Error e;
        // Calls LoadMeshData on the exact-size buffer rather than going through Load, so that any
        // read past n leaves the allocation.
        const HRESULT hr = d3dx::LoadMeshData({prefix.get(), n}, d, &e);
        if (SUCCEEDED(hr)) {
            EXPECT_FALSE(prefixesMustFail) << "prefix of " << n << " bytes loaded";
            EXPECT_LE(d.numFaces, whole.data.numFaces) << n;
        } else {
            EXPECT_TRUE(d.vertices.empty() && d.indices.empty()) << n;
            // The reported error offset must lie near the prefix. The bound is max(n, 16) + 4, so
            // n = 5 allows up to 20 and n = 100 allows up to 104.
            EXPECT_LE(e.offset, std::max<std::size_t>(n, 16) + 4) << n << ": " << Describe(e);
        }
        ++checked;
    }
    // Fails when the loop never ran.
    EXPECT_GT(checked, 0u);
}

// When `compressed` is true, every proper prefix of the sample must fail to load.
struct SweepCase {
    const char* path;
    bool compressed;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.path; }

class TruncationSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(TruncationSweep, EveryPrefixFailsOrLoadsLess) {
    XTEST_REQUIRE_SAMPLES();
    const Bytes file = Sample(GetParam().path);
    ASSERT_FALSE(file.empty()) << GetParam().path;
    // Every byte up to 4 KiB, then about 1500 more prefixes spread evenly.
    SweepPrefixes(file, std::max<std::size_t>(1, file.size() / 1500), GetParam().compressed);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, TruncationSweep,
    testing::Values(SweepCase{"assimp/test_cube_binary.x", false}, SweepCase{"assimp/test_cube_compressed.x", true},
                    SweepCase{"assimp/OV_GetNextToken", true}, SweepCase{"sdk/misc/sphere0.x", false},
                    SweepCase{"sdk/misc/teapot.x", false}, SweepCase{"sdk/prt/cube_on_plane.x", true}),
    [](const testing::TestParamInfo<SweepCase>& i) {
        // Turns the path into a valid test name by replacing every non-alphanumeric character, so
        // "sdk/misc/teapot.x" becomes "sdk_misc_teapot_x".
        std::string s = i.param.path;
        for (char& c : s)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return s;
    });

TEST(TruncationSweep, TextPrefixesOfAnInlineMesh) {
    // The outer Mesh's closing brace is the last byte of this text. Every proper prefix therefore
    // leaves an object open and must fail, which is why the sweep requires that and uses a stride
    // of 1.
    const std::string text = std::string("xof 0303txt 0032\nMesh { ") + kTri +
                             " MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } MeshMaterialList { 1; 1; 0;; Material {"
                             " 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"t.bmp\"; } } } }";
    SweepPrefixes(ToBytes(text), 1, true);
}

TEST(DamagedSamples, RefusedWithoutACrash) {
    XTEST_REQUIRE_SAMPLES();
    // Both samples must be refused and yield no faces.
    for (const char* path : {"assimp/OV_GetNextToken", "assimp/empty.x"}) {
        SCOPED_TRACE(path);
        Loaded l = Load(Sample(path));
        EXPECT_TRUE(FAILED(l.hr));
        EXPECT_EQ(l.data.numFaces, 0u);
    }
}

// Damages one byte at a time across the whole compressed file. A failed load is acceptable, but a
// load that reports success must produce at least one face.
TEST(DamagedSamples, EveryByteOfTheCompressedCubeFlipped) {
    XTEST_REQUIRE_SAMPLES();
    const Bytes file = Sample("assimp/test_cube_compressed.x");
    ASSERT_FALSE(file.empty());
    for (std::size_t i = 0; i < file.size(); ++i) {
        Bytes damaged = file;
        // Because 0x5A is nonzero, the XOR always changes the byte.
        damaged[i] ^= std::byte{0x5A};
        Loaded l = Load(damaged);
        if (SUCCEEDED(l.hr)) {
            EXPECT_GT(l.data.numFaces, 0u) << i;
        }
    }
}

}  // namespace
