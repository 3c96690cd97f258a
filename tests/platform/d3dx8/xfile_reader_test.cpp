// The .X reader: header, the three body encodings, templates, lexing
// leniencies and references, on inline snippets.
#include "xfile_test_support.h"

namespace {

using namespace xtest;

// Builds a whole file from a header and a body and parses it with Parse's default options. The
// default header ends with a line break; a caller can pass one without it to put the body on the
// header's own line, as BodyRightAfterHeaderAndCommentsEverywhere does.
xfile::Result<xfile::Document> ParseText(std::string_view body, std::string_view header = "xof 0303txt 0032\n") {
    std::string s(header);
    s += body;
    return xfile::Parse(ToBytes(s));
}

// --- Header -------------------------------------------------------------------------

struct HeaderCase {
    // Used both as the printed case name and, through the instantiation's lambda, as the gtest
    // parameter name.
    const char* name;
    std::string_view bytes;
    // The code ReadHeader must report; format and floatBits are compared only when this is Ok.
    xfile::Code code;
    xfile::Format format;
    unsigned floatBits;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ReadsOrRefuses) {
    const HeaderCase& c = GetParam();
    // Only the header bytes are given, so a refusal here comes from ReadHeader itself and never
    // from the body.
    auto h = xfile::ReadHeader(ToBytes(c.bytes));
    EXPECT_EQ(h.error.code, c.code) << Describe(h.error);
    if (c.code == xfile::Code::Ok) {
        EXPECT_EQ(h.value.format, c.format);
        EXPECT_EQ(h.value.floatBits, c.floatBits);
    }
}

// Every accepted header is 16 bytes: "xof ", a four-digit version, a four-character format and a
// four-digit float size. That is why "tzip" and "bzip" follow the version with no space while "txt
// " needs one. "short" stops after 11 bytes and "empty" after none, so both give Truncated instead
// of BadHeader.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    testing::Values(HeaderCase{"text32", "xof 0303txt 0032", xfile::Code::Ok, xfile::Format::Text, 32},
                    HeaderCase{"text64_v0302", "xof 0302txt 0064", xfile::Code::Ok, xfile::Format::Text, 64},
                    HeaderCase{"binary", "xof 0303bin 0032", xfile::Code::Ok, xfile::Format::Binary, 32},
                    HeaderCase{"tzip", "xof 0303tzip0032", xfile::Code::Ok, xfile::Format::TextZip, 32},
                    HeaderCase{"bzip", "xof 0303bzip0064", xfile::Code::Ok, xfile::Format::BinaryZip, 64},
                    HeaderCase{"old_version", "xof 0102txt 0032", xfile::Code::BadHeader, {}, 0},
                    HeaderCase{"documented_cmp", "xof 0303cmp 0032", xfile::Code::BadHeader, {}, 0},
                    HeaderCase{"float_size_16", "xof 0303txt 0016", xfile::Code::BadHeader, {}, 0},
                    HeaderCase{"magic_case", "XOF 0303txt 0032", xfile::Code::BadHeader, {}, 0},
                    HeaderCase{"version_letters", "xof 03a3txt 0032", xfile::Code::BadHeader, {}, 0},
                    HeaderCase{"short", "xof 0303txt", xfile::Code::Truncated, {}, 0},
                    HeaderCase{"empty", "", xfile::Code::Truncated, {}, 0}),
    [](const testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

// A header with no body is a valid document that simply holds no meshes.
TEST(XFileParse, HeaderOnlyParsesWithNoMeshes) {
    auto r = xfile::Parse(ToBytes("xof 0303txt 0032"));
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    EXPECT_TRUE(r.value.meshes.empty());
    // ...and the loader reports E_FAIL for it: there is no mesh.
    EXPECT_EQ(Load(ToBytes("xof 0303txt 0032")).hr, E_FAIL);
}

// --- Text ---------------------------------------------------------------------------

TEST(XFileText, BodyRightAfterHeaderAndCommentsEverywhere) {
    // The header has no line break, so "Mesh" directly follows "0032". A '#' comment and a '//'
    // comment each run to the end of their line, and the second one sits between a vertex and its
    // ',' separator.
    auto r = ParseText("Mesh { # a comment\n 3; 0;0;0;, 1;0;0; // more\n, 0;1;0;; 1; 3;0,1,2;; }",
                       "xof 0303txt 0032");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    ASSERT_EQ(r.value.meshes.size(), 1u);
    EXPECT_EQ(r.value.meshes[0].vertexCount(), 3u);
    // Face data is stored flat as the index count followed by the indices of each face, so one
    // triangle gives {3, 0, 1, 2}.
    EXPECT_EQ(r.value.meshes[0].faces.data.vector(), (std::vector<std::uint32_t>{3, 0, 1, 2}));
    // Positions are stored flat as x, y, z per vertex, so index 3 is the x of the second vertex,
    // (1, 0, 0).
    EXPECT_EQ(r.value.meshes[0].positions[3], 1.0f);
}

TEST(XFileText, OddSeparatorsOfRealExporters) {
    // ';' between array elements, ';;' mid-array, a final ';,', no ',' at
    // all between colours, and "0;;" after an array: values are read by count.
    auto r = ParseText(R"(Mesh mesh-l1grp {
        3; 0;0;0;; 1;0;0;;; 0 1 0 ;,
        1; 3; 0;1;2;;
        MeshMaterialList { 1; 1; 0;; Material { 1;0.5;0.25;1;; 8; 0;0;0;; 0;0;0;; } }
    })");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const auto& m = r.value.meshes.at(0);
    EXPECT_EQ(m.name, "mesh-l1grp");
    // Three vertices are read by count whatever separators follow them, giving 9 floats. The last
    // vertex, written "0 1 0 ;," with spaces, is read as (0, 1, 0).
    EXPECT_EQ(m.positions.vector(), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    ASSERT_EQ(m.materialList.materials.size(), 1u);
    // The face colour is the first four values "1;0.5;0.25;1", so its index 1 is 0.5. The power
    // that follows is 8.
    EXPECT_EQ(m.materialList.materials[0].faceColor[1], 0.5f);
    EXPECT_EQ(m.materialList.materials[0].power, 8.0f);
}

// The C++ literal puts two backslash characters in the file, and the expected name holds the same
// two, so the reader keeps them as they are. The ';' and ',' inside the quotes do not split the
// string, and the 0xFC byte is kept.
TEST(XFileText, StringsAreRawBytesUpToTheNextQuote) {
    auto r = ParseText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                       "MeshMaterialList { 2; 1; 0;;\n"
                       "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"misc\\\\a;b,c\xfc.bmp\"; } }\n"
                       "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFileName { \"\"; } } } }");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const auto& mats = r.value.meshes.at(0).materialList.materials;
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_TRUE(mats[0].hasTexture);
    EXPECT_EQ(mats[0].textureFilename, "misc\\\\a;b,c\xfc.bmp");
    // The second material's child is spelled TextureFileName. It still counts as a texture, and
    // its name is the empty string between the quotes.
    EXPECT_TRUE(mats[1].hasTexture);
    EXPECT_EQ(mats[1].textureFilename, "");
}

TEST(XFileText, MsvcNanTextIsANumber) {
    // "-1.#IND00" and "1.#QNAN0" are the x of vertices 0 and 1, which are positions 0 and 3 of the
    // flat array.
    auto r = ParseText("Mesh { 3; -1.#IND00;0;0;, 1.#QNAN0;0;0;, 0;1;0;; 1; 3;0,1,2;; }");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    EXPECT_TRUE(std::isnan(r.value.meshes.at(0).positions[0]));
    EXPECT_TRUE(std::isnan(r.value.meshes.at(0).positions[3]));
}

TEST(XFileText, ObjectNamesAsRealFilesWriteThem) {
    // Names with '-' and '.', names starting with a digit, and an object
    // named like its template.
    auto r = ParseText("Material Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n"
                       "Frame W-B_Spine4 { Frame 3DS.Box01 { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;"
                       " MeshMaterialList { 1; 1; 0;; { Material } } } } }");
    // The list's "{ Material }" resolves to the top-level object named "Material", so the mesh
    // ends up with that one material.
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    ASSERT_EQ(r.value.meshes.size(), 1u);
    EXPECT_EQ(r.value.meshes[0].materialList.materials.size(), 1u);
}

TEST(XFileText, TemplatesAreRead) {
    auto r = ParseText(R"(template Mesh {
         <3D82AB44-62DA-11cf-AB39-0020AF71E433>
         DWORD nVertices;
         array Vector vertices[nVertices];
         array FLOAT grid[4][4];
         [...]
        }
        template MeshMaterialList { <F6F23F42-7686-11CF-8F52-0040333594A3>
         DWORD nMaterials; [Material <3D82AB4D-62DA-11CF-AB39-0020AF71E433>, TextureFilename] }
        template KeyValuePair { <26e6b1c3-3d4d-4a1d-a437-b33668ffa1c2> STRING key; STRING value; })");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const auto& t = r.value.templates;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].name, "Mesh");
    // The GUID is kept without its angle brackets and in the case the file wrote it.
    EXPECT_EQ(t[0].guid, "3D82AB44-62DA-11cf-AB39-0020AF71E433");
    // Three members: nVertices, vertices and grid. The "[...]" line adds no member; it only sets
    // the restriction.
    ASSERT_EQ(t[0].members.size(), 3u);
    EXPECT_EQ(t[0].members[1].type, "Vector");
    EXPECT_EQ(t[0].members[1].dims, (std::vector<std::string>{"nVertices"}));
    // Array dimensions are kept as strings, whether they name a member like "nVertices" or are
    // literals like "4", and one string is stored per bracket.
    EXPECT_EQ(t[0].members[2].dims, (std::vector<std::string>{"4", "4"}));
    // "[...]" makes a template Open. A bracketed list of names makes it Restricted, with only the
    // names kept in allowed and the GUID after Material dropped. A template with neither is
    // Closed.
    EXPECT_EQ(t[0].restriction, xfile::Template::Restriction::Open);
    EXPECT_EQ(t[1].restriction, xfile::Template::Restriction::Restricted);
    EXPECT_EQ(t[1].allowed, (std::vector<std::string>{"Material", "TextureFilename"}));
    EXPECT_EQ(t[2].restriction, xfile::Template::Restriction::Closed);
}

TEST(XFileTemplates, StandardSetIsBuiltIn) {
    const auto& builtIn = xfile::StandardTemplates();
    for (const char* name : {"Header", "Vector", "Coords2d", "Matrix4x4", "ColorRGBA", "ColorRGB", "IndexedColor",
                             "Material", "TextureFilename", "MeshFace", "MeshTextureCoords", "MeshMaterialList",
                             "MeshNormals", "MeshVertexColors", "Mesh", "FrameTransformMatrix", "Frame"}) {
        SCOPED_TRACE(name);
        auto it = std::find_if(builtIn.begin(), builtIn.end(), [&](const xfile::Template& t) { return t.name == name; });
        ASSERT_NE(it, builtIn.end());
        // Each built-in GUID is in 36-character text form: 32 hex digits and 4 dashes.
        EXPECT_EQ(it->guid.size(), 36u);
    }
}

TEST(XFileText, UnneededObjectsAreSkippedWhateverTheyHold) {
    // Skin weights with indices far out of range, an animation, a custom
    // object with strings holding braces, a reference to nothing in a frame.
    auto r = ParseText(R"(
        AnimTicksPerSecond { 24; }
        Frame Root {
          { NoSuchFrame }
          Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
            XSkinMeshHeader { 1; 2; 1; }
            SkinWeights { "Bone"; 2; 99999, 123456; 1.0, 1.0; 1;0;0;0;0;1;0;0;0;0;1;0;0;0;0;1;; }
            KeyValuePair { "a { b"; "}}}"; }
          }
        }
        AnimationSet { Animation { { Root } AnimationKey { 0; 1; 0; 4; 1,0,0,0;;; } } })");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    // Out-of-range skin indices, braces inside strings and a reference to a missing frame all lie
    // in skipped objects, so the parse succeeds and the one mesh is still found.
    ASSERT_EQ(r.value.meshes.size(), 1u);
}

// A skipped object long enough to be passed in blocks, with each mark the
// skip must see (quotes, both comment forms, a '#' after a point that is no
// comment, a lone '/', nested braces) at every place within a block.
TEST(XFileText, LongSkippedObjectsEndWhereTheirClosingBraceIs) {
    // Each mark could end the skip early or late if it were misread: braces inside strings, a '}'
    // after '#', "1.#QNAN" whose '#' is not a comment, a lone '/' in "3/4", a '{' after "//", and
    // nested braces and a reference.
    const std::string marks = "KeyValuePair { \"a { b\"; \"}}}\"; # a } here\n 1.#QNAN; 3/4; // { and {\n"
                              " Inner { { Ref } \"\" } }\n";
    // pad shifts the marks by one byte at a time after the 100 '7's, so across 140 values each
    // mark meets each position of a block boundary.
    for (std::size_t pad = 0; pad < 140; ++pad) {
        SCOPED_TRACE(pad);
        const std::string skipped = "AnimationSet { " + std::string(pad, ' ') + std::string(100, '7') + marks + "}\n";
        // The skipped object comes both before and after the mesh. If it ends at the wrong brace,
        // the mesh is lost or a parse error follows.
        auto r = ParseText(skipped + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n" + skipped);
        ASSERT_TRUE(r.ok()) << Describe(r.error);
        EXPECT_EQ(r.value.meshes.size(), 1u);
        // The closing brace only inside a comment: the file ends inside the object.
        auto open = ParseText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\nAnimationSet { " + std::string(pad, ' ') +
                              std::string(100, '7') + "# }\n" + std::string(70, ' '));
        ASSERT_FALSE(open.ok());
        EXPECT_EQ(open.error.code, xfile::Code::Truncated);
    }
}

// The list names one material by name, one by GUID and one, Blue, that the file defines only after
// the mesh.
TEST(XFileText, MaterialReferencesResolveByNameAndGuid) {
    auto r = ParseText(R"(
        Material Red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
        Material { <11111111-2222-3333-4444-555555555555> 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }
        Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
          MeshMaterialList { 3; 1; 2;; { Red } { <11111111-2222-3333-4444-555555555555> } { Blue } } }
        Material Blue { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; })");
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const auto& mats = r.value.meshes.at(0).materialList.materials;
    ASSERT_EQ(mats.size(), 3u);
    EXPECT_EQ(mats[0].faceColor[0], 1.0f);
    EXPECT_EQ(mats[1].faceColor[1], 1.0f);
    EXPECT_EQ(mats[2].faceColor[2], 1.0f);  // defined after its use
}

// Meshes come out in file order: M1, Before and After.
TEST(XFileText, FrameTransformsCombineParentLast) {
    // Child world = own matrix x parent world (row vectors); a transform
    // applies to the meshes after it in its frame.
    auto r = ParseText(R"(
        Frame A { FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 10,0,0,1;; }
          Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,5,0,1;; }
            Mesh M1 { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } } }
        Frame C { Mesh Before { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
          FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 7,0,0,1;; }
          Mesh After { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } })");
    // For M1, world = B × A. B's translation row (0,5,0) is scaled by A's 2 to give (0,10,0), and
    // A's (10,0,0) is added, giving (10,10,0). w[0] is 1 × 2 = 2.
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    ASSERT_EQ(r.value.meshes.size(), 3u);
    const auto& w = r.value.meshes[0].world.m;
    EXPECT_EQ(w[0], 2.0f);
    EXPECT_EQ(w[12], 10.0f);  // (0,5,0) scaled by A, then moved by A
    EXPECT_EQ(w[13], 10.0f);
    // Before precedes C's matrix, so its world has no translation. After follows it and gets x =
    // 7.
    EXPECT_EQ(r.value.meshes[1].world.m[12], 0.0f);
    EXPECT_EQ(r.value.meshes[2].world.m[12], 7.0f);
}

// --- Binary -------------------------------------------------------------------------

BinaryWriter BinaryTriangle(std::string_view header = "xof 0303bin 0032") {
    // The Mesh object is left open so callers can add children; each caller must close it before
    // parsing.
    BinaryWriter w(header);
    w.name("Mesh").name("Tri").open();
    // The vertex count, then the 9 coordinates, then the face list {1, 3, 0, 1, 2}: one face with
    // 3 indices.
    w.ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2});
    return w;
}

TEST(XFileBinary, ListsSpanMembers) {
    BinaryWriter w = BinaryTriangle();
    // One integer list supplies three members at once: 1 material, 1 face index and that face's
    // material 0.
    w.name("MeshMaterialList").open().ints({1, 1, 0});
    // One float list of 11 values spans the face colour (4), the power (8), the specular colour
    // (3) and the emissive colour (3).
    w.name("Material").open().floats({1, 0.5f, 0.25f, 1, 8, 0, 0, 0, 0, 0, 0});
    w.name("TextureFilename").open().string("tex.bmp").close();
    // These three closes end Material, MeshMaterialList and Mesh; TextureFilename was already
    // closed on its own line.
    w.close().close().close();
    auto r = xfile::Parse(w.bytes());
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const auto& m = r.value.meshes.at(0);
    EXPECT_EQ(m.name, "Tri");
    EXPECT_EQ(m.positions.vector(), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    ASSERT_EQ(m.materialList.materials.size(), 1u);
    EXPECT_EQ(m.materialList.materials[0].textureFilename, "tex.bmp");
    EXPECT_EQ(m.materialList.materials[0].power, 8.0f);
}

TEST(XFileBinary, SingleIntegersAndSeparatorsMixWithLists) {
    BinaryWriter w;
    w.name("Mesh").open().integer(3).token(20);
    w.floats({0, 0, 0, 1, 0, 0}).token(19).floats({0, 1, 0}).token(20);
    // The last face is split between a list {3, 0, 1} and a single integer 2, and is still read as
    // one face, 3;0,1,2.
    w.integer(1).token(20).ints({3, 0, 1}).integer(2).token(20).close();
    auto r = xfile::Parse(w.bytes());
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    EXPECT_EQ(r.value.meshes.at(0).faces.data.vector(), (std::vector<std::uint32_t>{3, 0, 1, 2}));
}

TEST(XFileBinary, DoubleFloats) {
    BinaryWriter w("xof 0303bin 0064");
    // With the 64-bit header, coordinates are written as doubles and narrowed to float.
    w.name("Mesh").open().ints({3}).doubles({0, 0, 0, 1.5, 0, 0, 0, 1e300, 0}).ints({1, 3, 0, 1, 2}).close();
    auto r = xfile::Parse(w.bytes());
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    // 1.5 converts to float exactly. 1e300, at position 7 (the y of the third vertex), overflows
    // to infinity and does not cause an error.
    EXPECT_EQ(r.value.meshes.at(0).positions[3], 1.5f);
    EXPECT_TRUE(std::isinf(r.value.meshes.at(0).positions[7]));  // beyond float range
}

TEST(XFileBinary, TemplatesAreRead) {
    // The expected text below is in lower case, unlike the text-format template test, where the
    // GUID keeps the file's case.
    const std::uint8_t g[16] = {0x44, 0xAB, 0x82, 0x3D, 0xDA, 0x62, 0xCF, 0x11, 0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33};
    BinaryWriter w;
    w.token(31).name("Mesh").open().guid(g);
    w.token(41).name("nVertices").token(20);
    w.token(52).name("Vector").name("vertices").token(14).name("nVertices").token(15).token(20);
    w.token(52).token(42).name("m").token(14).integer(16).token(15).token(20);
    w.token(14).token(18).token(18).token(18).token(15).close();
    auto r = xfile::Parse(w.bytes());
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    ASSERT_EQ(r.value.templates.size(), 1u);
    const auto& t = r.value.templates[0];
    EXPECT_EQ(t.guid, "3d82ab44-62da-11cf-ab39-0020af71e433");
    ASSERT_EQ(t.members.size(), 3u);
    EXPECT_EQ(t.members[0].type, "DWORD");
    EXPECT_EQ(t.members[1].dims, (std::vector<std::string>{"nVertices"}));
    EXPECT_EQ(t.members[2].type, "FLOAT");
    // The literal dimension written with integer(16) is stored as the string "16".
    EXPECT_EQ(t.members[2].dims, (std::vector<std::string>{"16"}));
    EXPECT_EQ(t.restriction, xfile::Template::Restriction::Open);
}

TEST(XFileBinary, CopiesOfParsedArraysKeepTheirValues) {
    // Arrays either refer to the body or own their values; a copy of either
    // must read the same values after the original is gone.
    xfile::Values<float> owned;
    // own(n) gives a Values writable storage of n elements of its own.
    float* p = owned.own(3);
    p[0] = 1, p[1] = 2, p[2] = 3;
    xfile::Values<float> copy = owned;
    // The copy made above must not share this storage, since writing 9 here and then clearing must
    // leave the copy at {1, 2, 3}.
    owned.own(3)[2] = 9;
    owned.clear();
    EXPECT_EQ(copy.vector(), (std::vector<float>{1, 2, 3}));
    xfile::Values<float> moved = std::move(copy);
    EXPECT_EQ(moved.vector(), (std::vector<float>{1, 2, 3}));

    const float raw[2] = {4, 5};
    xfile::Values<float> view;
    // A view only refers to the caller's bytes, so raw must outlive every Values made from it.
    view.view(reinterpret_cast<const std::byte*>(raw), 2);
    xfile::Values<float> viewCopy;
    viewCopy = view;
    view.clear();
    // A copy of a view refers to the same bytes and does not copy them, and clearing the original
    // view does not affect it.
    EXPECT_EQ(viewCopy.bytes(), reinterpret_cast<const std::byte*>(raw));
    EXPECT_EQ(viewCopy.vector(), (std::vector<float>{4, 5}));
}

// --- Compressed ---------------------------------------------------------------------

std::string BigTextMesh(int n) {
    // A mesh large enough for several 32 KiB blocks.
    std::string s = "xof 0303txt 0032\nMesh {\n" + std::to_string(n * 3) + ";\n";
    // Vertex i is (i.25, i % 7, 0). Every vertex ends ";," except the last, which ends ";;".
    for (int i = 0; i < n * 3; ++i) s += std::to_string(i) + ".25;" + std::to_string(i % 7) + ";0;" + (i + 1 < n * 3 ? ",\n" : ";\n");
    s += std::to_string(n) + ";\n";
    // Face i is the triangle 3i, 3i+1, 3i+2, so each of the 3n vertices is used once.
    for (int i = 0; i < n; ++i)
        s += "3;" + std::to_string(3 * i) + "," + std::to_string(3 * i + 1) + "," + std::to_string(3 * i + 2) + (i + 1 < n ? ";,\n" : ";;\n");
    return s + "}\n";
}

TEST(XFileCompressed, BlocksInflateWithThePreviousBlockAsDictionary) {
    // 4000 faces means 12000 vertices, which must exceed four 32 KiB blocks so that each block is
    // inflated with its predecessor as its dictionary.
    const Bytes plain = ToBytes(BigTextMesh(4000));
    ASSERT_GT(plain.size(), 4u * 32768);
    {
        const Bytes packed = Compress(plain, "tzip");
        auto inflated = xfile::Inflate(packed);
        ASSERT_TRUE(inflated.ok()) << Describe(inflated.error);
        // Inflate returns the body only. Its size is the plain file less the 16-byte header, and
        // it is compared against the plain bytes from offset 16.
        ASSERT_EQ(inflated.value.size(), plain.size() - 16);
        EXPECT_EQ(0, std::memcmp(inflated.value.data(), plain.data() + 16, inflated.value.size()));
        // The compressed and plain files must parse to the same positions.
        auto a = xfile::Parse(plain), b = xfile::Parse(packed);
        ASSERT_TRUE(a.ok() && b.ok()) << Describe(b.error);
        EXPECT_EQ(a.value.meshes.at(0).positions.vector(), b.value.meshes.at(0).positions.vector());
    }
}

TEST(XFileCompressed, BinaryBodyFromWriter) {
    BinaryWriter w = BinaryTriangle();
    w.close();
    // The 7 passed to Compress is given as a block size, which makes nearly every block depend on
    // the one before it.
    const Bytes packed = Compress(w.bytes(), "bzip", 7);  // tiny blocks: many dictionaries
    auto r = xfile::Parse(packed);
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    EXPECT_EQ(r.value.meshes.at(0).faces.data.vector(), (std::vector<std::uint32_t>{3, 0, 1, 2}));
}

struct ZipDamage {
    const char* name;
    void (*damage)(Bytes&);
    xfile::Code code;
};

void PrintTo(const ZipDamage& c, std::ostream* os) { *os << c.name; }

// Writes v little-endian at byte at; the caller must make sure at + 1 is within b.
void SetU16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::byte(v & 0xFF);
    b[at + 1] = std::byte(v >> 8);
}
// Reads a little-endian 32-bit value at at; at + 3 must be within b.
std::uint32_t GetU32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
    return v;
}
void SetU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::byte(v >> (8 * i));
}

class ZipDamageTest : public testing::TestWithParam<ZipDamage> {};

// The damage is applied to a compressed 9000-vertex file. Whatever the code, a refused file must
// leave no mesh in the result.
TEST_P(ZipDamageTest, IsRefused) {
    Bytes packed = Compress(ToBytes(BigTextMesh(3000)), "tzip");
    GetParam().damage(packed);
    auto r = xfile::Parse(packed);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.code, GetParam().code) << Describe(r.error);
    EXPECT_TRUE(r.value.meshes.empty());
}

// The "total" cases rewrite the 32-bit value at byte 16. The block cases rewrite the 16-bit values
// at 20, which block_output_larger_than_declared raises as the declared output, and 22, which
// block_claims_more_than_it_holds raises as what the block holds. cut_after_size leaves 20 bytes,
// so a total remains with no block behind it, and that gives TooLarge.
INSTANTIATE_TEST_SUITE_P(
    Damage, ZipDamageTest,
    testing::Values(
        ZipDamage{"total_beyond_cap", [](Bytes& b) { SetU32(b, 16, 0xFFFFFFF0u); }, xfile::Code::TooLarge},
        ZipDamage{"total_beyond_blocks", [](Bytes& b) { SetU32(b, 16, std::uint32_t(b.size() * 6000)); }, xfile::Code::TooLarge},
        ZipDamage{"total_below_header", [](Bytes& b) { SetU32(b, 16, 3); }, xfile::Code::BadCompression},
        ZipDamage{"total_beyond_data", [](Bytes& b) { SetU32(b, 16, GetU32(b, 16) + 40000); }, xfile::Code::Truncated},
        ZipDamage{"total_short_of_blocks", [](Bytes& b) { SetU32(b, 16, 40000); }, xfile::Code::BadCompression},
        ZipDamage{"block_claims_more_than_it_holds", [](Bytes& b) { SetU16(b, 20, 32768); SetU16(b, 22, 60000); }, xfile::Code::Truncated},
        ZipDamage{"block_output_larger_than_declared", [](Bytes& b) { SetU16(b, 20, 40000); }, xfile::Code::BadCompression},
        ZipDamage{"block_output_shorter_than_stream", [](Bytes& b) { SetU16(b, 20, 100); }, xfile::Code::BadCompression},
        ZipDamage{"zero_block", [](Bytes& b) { SetU16(b, 20, 0); }, xfile::Code::BadCompression},
        ZipDamage{"no_signature", [](Bytes& b) { b[24] = std::byte{'X'}; }, xfile::Code::BadCompression},
        ZipDamage{"garbage_deflate", [](Bytes& b) { for (std::size_t i = 26; i < 60; ++i) b[i] = std::byte(0xFF); }, xfile::Code::BadCompression},
        ZipDamage{"cut_after_size", [](Bytes& b) { b.resize(20); }, xfile::Code::TooLarge},
        ZipDamage{"cut_inside_block", [](Bytes& b) { b.resize(100); }, xfile::Code::Truncated}),
    [](const testing::TestParamInfo<ZipDamage>& i) { return std::string(i.param.name); });

}  // namespace

// --- Large text meshes: normals read ahead on a second thread -------------------------
//
// A text mesh with enough bytes after it has its MeshNormals child read on a
// second thread while its vertices and faces are read. Whatever the file
// holds around or inside that child, the document and the first error must
// be exactly those of reading the file in turn.
namespace ahead {

// The three strings are placed, in order, between the mesh's face list and its closing brace.
struct BigMesh {
    std::string before;   // between the face list and the normals
    std::string normals;  // the normals' body, or a replacement
    std::string after;    // after the normals
};

// 12000 vertices make the file large enough for ExpectSameDocument's 300 KiB minimum.
constexpr int kVertices = 12000;

// Vertex i is (i.5, -(i % 97).25, 0.125). All vertices but the last end ";,".
std::string Vertices() {
    std::string s = std::to_string(kVertices) + ";\n";
    for (int i = 0; i < kVertices; ++i)
        s += "   " + std::to_string(i) + ".5;-" + std::to_string(i % 97) + ".25;0.125" + (i + 1 < kVertices ? ";,\n" : ";;\n");
    return s;
}

// Indices are taken modulo limit, so every index stays below limit. For example, face 499 with
// limit 500 gives 499, 0, 1.
std::string Faces(int count, int limit) {
    std::string s = std::to_string(count) + ";\n";
    for (int f = 0; f < count; ++f)
        s += "   3;" + std::to_string(f % limit) + "," + std::to_string((f + 1) % limit) + "," + std::to_string((f + 2) % limit) +
             (f + 1 < count ? ";,\n" : ";;\n");
    return s;
}

// Normal i has x written as "0." followed by 100000 + i, so normal 499 has x 0.100499. The normal
// faces that follow use Faces with limit count, which keeps every normal index within range.
std::string NormalsBody(int count) {
    std::string s = std::to_string(count) + ";\n";
    for (int i = 0; i < count; ++i)
        s += "   0." + std::to_string(100000 + i) + ";-0.5;0.25" + (i + 1 < count ? ";,\n" : ";;\n");
    return s + Faces(kVertices - 2, count);
}

// The vertex face list always has kVertices - 2 faces with indices below kVertices, so any error
// comes from what m inserts.
std::string Text(const BigMesh& m) {
    return "xof 0303txt 0032\nMesh big {\n" + Vertices() + Faces(kVertices - 2, kVertices) + m.before + m.normals + m.after + "}\n";
}

// Parses once with the default options and once with readAhead off, and requires the same error
// code and offset. When both succeed, every mesh array must match as well.
void ExpectSameDocument(const std::string& text) {
    const Bytes bytes = ToBytes(text);
    // 300 << 10 is 307200 bytes; a smaller file would not exercise reading ahead.
    ASSERT_GE(bytes.size(), std::size_t(300) << 10) << "too small to be read ahead";
    const auto ahead = xfile::Parse(bytes);
    const auto inTurn = xfile::Parse(bytes, {.readAhead = false});
    ASSERT_EQ(ahead.error.code, inTurn.error.code) << Describe(ahead.error) << " against " << Describe(inTurn.error);
    EXPECT_EQ(ahead.error.offset, inTurn.error.offset) << Describe(ahead.error);
    // When both parses fail at the same place, there is no document left to compare.
    if (!inTurn.ok()) return;
    ASSERT_EQ(ahead.value.meshes.size(), inTurn.value.meshes.size());
    for (std::size_t i = 0; i < inTurn.value.meshes.size(); ++i) {
        const xfile::Mesh &a = ahead.value.meshes[i], &b = inTurn.value.meshes[i];
        EXPECT_EQ(a.hasNormals, b.hasNormals);
        EXPECT_EQ(a.positions.vector(), b.positions.vector());
        EXPECT_EQ(a.faces.data.vector(), b.faces.data.vector());
        EXPECT_EQ(a.normals.vector(), b.normals.vector());
        EXPECT_EQ(a.normalFaces.faceCount, b.normalFaces.faceCount);
        EXPECT_EQ(a.normalFaces.data.vector(), b.normalFaces.data.vector());
        EXPECT_EQ(a.texCoords.vector(), b.texCoords.vector());
    }
}

// Five hundred normals and kVertices - 2 normal faces in the standard MeshNormals form.
const std::string kNormals = " MeshNormals {\n" + NormalsBody(500) + " }\n";

TEST(XFileTextReadAhead, NormalsAreThoseOfTheFile) {
    const auto r = xfile::Parse(ToBytes(Text({"", kNormals, ""})));
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const xfile::Mesh& m = r.value.meshes.at(0);
    ASSERT_TRUE(m.hasNormals);
    ASSERT_EQ(m.normals.size(), 1500u);
    // 3 × 499 is the x of normal 499, which was written as "0.100499".
    EXPECT_EQ(m.normals[3 * 499], 0.100499f);
    EXPECT_EQ(m.normals[3 * 499 + 1], -0.5f);
    EXPECT_EQ(m.normalFaces.faceCount, std::uint32_t(kVertices - 2));
    // The last vertex is 11999, whose x is 11999.5.
    EXPECT_EQ(m.positions[3 * (kVertices - 1)], float(kVertices - 1) + 0.5f);
}

TEST(XFileTextReadAhead, AnyFileReadsAsInTurn) {
    // One coordinate pair (0.5, 0.25) per vertex, built by an immediately invoked lambda.
    const std::string texCoords = " MeshTextureCoords {\n" + std::to_string(kVertices) + ";\n" + [] {
        std::string s;
        for (int i = 0; i < kVertices; ++i) s += "0.5;0.25" + std::string(i + 1 < kVertices ? ";,\n" : ";;\n");
        return s;
    }() + " }\n";
    struct Case {
        const char* name;
        BigMesh mesh;
    } cases[] = {
        {"normals, then texture coordinates", {"", kNormals, texCoords}},
        {"texture coordinates first", {texCoords, kNormals, ""}},
        {"a comment naming the normals first", {" // MeshNormals { 1; 0;0;0;; }\n", kNormals, ""}},
        {"a string naming them first", {" Note { \"MeshNormals\"; }\n", kNormals, ""}},
        {"normals nested in an unknown object first", {" Decoy { MeshNormals { 1; 0;0;1;; 0;; } }\n", kNormals, ""}},
        {"normals named in another case first", {" meshnormals {\n" + NormalsBody(3) + " }\n", kNormals, ""}},
        {"two normals children", {"", kNormals, " MeshNormals {\n" + NormalsBody(7) + " }\n"}},
        {"named normals", {"", " MeshNormals norms {\n" + NormalsBody(500) + " }\n", ""}},
        {"no normals at all", {"", "", texCoords}},
        {"a normal index out of range", {"", " MeshNormals {\n" + NormalsBody(500).replace(NormalsBody(500).rfind("3;"), 4, "3;999") + " }\n", ""}},
        {"more normals than written", {"", " MeshNormals {\n90000;\n0;0;1;;\n 0;;\n }\n", ""}},
        {"a bad number among the normals", {"", " MeshNormals {\n" + NormalsBody(500).replace(40, 1, "x") + " }\n", ""}},
        {"normals cut short by the mesh's end", {"", " MeshNormals {\n" + NormalsBody(500).substr(0, 9000), ""}},
        {"an error before the normals", {" 7e;\n", kNormals, ""}},
    };
    // Each case is a file whose meaning the second thread could misjudge. For example, "a normal
    // index out of range" rewrites the last normal face "3;497,498,499" as "3;9997,498,499", which
    // is beyond the 500 normals.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameDocument(Text(c.mesh));
    }
    // A fault in the vertices, before the normals: its error, not theirs.
    std::string broken = Text({"", " MeshNormals {\n90000;\n }\n", ""});
    // The first "5.5;" in the file is the x of vertex 5; its leading digit becomes '?'.
    broken.replace(broken.find("5.5;"), 1, "?");
    SCOPED_TRACE("a bad vertex");
    ExpectSameDocument(broken);
}

}  // namespace ahead

// --- Face lists: triangles read in runs ---------------------------------------------
//
// Triangles are read many at once; a run that holds anything else is read
// again face by face. The faces and the first error must be those of the
// file, wherever in a run (runs are 4096 faces) the odd face lies.
namespace faces {

// 6000 vertices, so any index of 6000 or more is out of range.
constexpr std::uint32_t kVertices = 6000;

struct FaceCase {
    const char* name;
    std::uint32_t count;        // faces in the file
    std::uint32_t declared;     // the face count written before them
    std::uint32_t odd;          // the face given `oddText` instead of a triangle
    const char* oddText;        // e.g. "4;1,2,3,4" (empty: no odd face)
    xfile::Code code;           // Ok, or the error expected...
    std::size_t errorAfter;     // ...this many bytes after the odd face's text starts (or after the list)
    bool cut = false;           // the file ends right after the last face's last index
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

// oddAt and listEnd are byte offsets into text, used to predict where an error is reported.
struct Built {
    std::string text;
    std::size_t oddAt = 0, listEnd = 0;
    std::vector<std::uint32_t> expected;  // count, indices, per face
};

Built Build(const FaceCase& c) {
    Built b;
    b.text = "xof 0303txt 0032\nMesh m {\n" + std::to_string(kVertices) + ";\n";
    // Vertex i is (0.5, 0, i), so every index below 6000 is valid.
    for (std::uint32_t i = 0; i < kVertices; ++i) b.text += "  0.5;0;" + std::to_string(i) + (i + 1 < kVertices ? ";,\n" : ";;\n");
    b.text += " " + std::to_string(c.declared) + ";\n";
    for (std::uint32_t f = 0; f < c.count; ++f) {
        b.text += "  ";
        std::string face;
        // An empty oddText means no face is replaced, whatever odd holds.
        if (*c.oddText && f == c.odd) {
            b.oddAt = b.text.size();
            face = c.oddText;
        } else {
            // For example, face 1000 is the triangle 1000, 1001, 1002, since 7001 % 6000 = 1001
            // and 13002 % 6000 = 1002.
            const std::uint32_t v[3] = {f % kVertices, (f * 7 + 1) % kVertices, (f * 13 + 2) % kVertices};
            face = "3;" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]);
        }
        // With cut set, the last face gets no terminator and nothing follows it, so the file ends
        // on the face's last digit.
        b.text += face + (f + 1 < c.count ? ";,\n" : c.cut ? "" : ";;\n");
        // The expected values: every number of the face's text, in order.
        std::uint32_t n = 0;
        bool in = false;
        for (char ch : face) {
            if (ch >= '0' && ch <= '9') {
                n = n * 10 + std::uint32_t(ch - '0');
                in = true;
            } else if (in) {
                b.expected.push_back(n);
                n = 0;
                in = false;
            }
        }
        // A face that ends in a digit, such as a cut last face, still has its final number
        // recorded.
        if (in) b.expected.push_back(n);
    }
    // listEnd falls just after the last face's separator, so listEnd + 1 is the 'E' of " Extra",
    // where a missing face is expected to be reported.
    b.listEnd = b.text.size();
    // A child the reader skips, so that the list does not lie at the end.
    if (!c.cut) b.text += " Extra { 1; }\n}\n";
    return b;
}

class FaceRunTest : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceRunTest, ReadsAsFaceByFace) {
    const FaceCase& c = GetParam();
    const Built b = Build(c);
    // Read-ahead is turned off so only the face reading is exercised.
    const auto r = xfile::Parse(ToBytes(b.text), {.readAhead = false});
    if (c.code != xfile::Code::Ok) {
        ASSERT_EQ(r.error.code, c.code) << Describe(r.error);
        // The expected offset counts from the odd face's text, or from the list's end when there
        // is no odd face. For "3;1,2.5,3", errorAfter 4 points at the '2' of "2.5".
        EXPECT_EQ(r.error.offset, (*c.oddText ? b.oddAt : b.listEnd) + c.errorAfter) << Describe(r.error);
        return;
    }
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    const xfile::Mesh& m = r.value.meshes.at(0);
    // faceCount is the declared count; the data must equal the numbers in the faces' text.
    EXPECT_EQ(m.faces.faceCount, c.declared);
    EXPECT_EQ(m.faces.data.vector(), b.expected);
}

// With runs of 4096 faces, 9000 faces make three runs (4096, 4096 and 808). Odd face 4095 is the
// last one of the first run, and faces 4097, 4200 and 4500 lie in the second run.
INSTANTIATE_TEST_SUITE_P(
    Faces, FaceRunTest,
    testing::Values(
        FaceCase{"triangles_over_three_runs", 9000, 9000, 0, "", xfile::Code::Ok, 0},
        FaceCase{"quad_in_the_first_run", 5000, 5000, 100, "4;1,2,3,4", xfile::Code::Ok, 0},
        FaceCase{"quad_as_the_last_face_of_a_run", 5000, 5000, 4095, "4;5,6,7,8", xfile::Code::Ok, 0},
        FaceCase{"one_index_face_in_the_second_run", 5000, 5000, 4500, "1;9", xfile::Code::Ok, 0},
        FaceCase{"comment_inside_a_face", 5000, 5000, 3000, "3;1, // one\n 2,3", xfile::Code::Ok, 0},
        FaceCase{"index_out_of_range_in_the_second_run", 5000, 5000, 4200, "3;1,6000,2", xfile::Code::OutOfRange, 1},
        FaceCase{"index_out_of_range_in_the_first_face", 5000, 5000, 0, "3;5999,0,6001", xfile::Code::OutOfRange, 1},
        FaceCase{"real_where_an_index_belongs", 5000, 5000, 4097, "3;1,2.5,3", xfile::Code::BadNumber, 4},
        FaceCase{"fewer_faces_than_counted", 4999, 5000, 0, "", xfile::Code::Syntax, 1},
        FaceCase{"fewer_faces_than_one_run_counts", 100, 200, 0, "", xfile::Code::Syntax, 1},
        FaceCase{"file_ends_inside_the_last_face", 5000, 5000, 4999, "3;1,2", xfile::Code::TooLarge, 1, true}),
    [](const testing::TestParamInfo<FaceCase>& i) { return std::string(i.param.name); });

}  // namespace faces

// --- Storage of a load's arrays -------------------------------------------------------

// Freed blocks are kept for the next load; one handed out again must not
// carry the old contents where zeroed memory was asked for, and must hold
// the size asked for whatever size it was kept at.
TEST(XFileStorage, KeptBlocksComeBackZeroedWhenAskedAndAtTheirNewSize) {
    // One size of 100 KiB and one of 3 MiB.
    for (const std::size_t bytes : {std::size_t(100) << 10, std::size_t(3) << 20}) {
        SCOPED_TRACE(bytes);
        auto* a = static_cast<unsigned char*>(util::AllocateBlock(bytes));
        // The freed block is filled with 0xAB first, so a reused block that was not zeroed shows
        // up in the check below.
        std::memset(a, 0xAB, bytes);
        util::FreeBlock(a, bytes);
        auto* z = static_cast<unsigned char*>(util::AllocateZeroedBlock(bytes));
        EXPECT_TRUE(std::all_of(z, z + bytes, [](unsigned char c) { return c == 0; }));
        util::FreeBlock(z, bytes);
        // A smaller block out of a kept larger one: every byte usable, and
        // freeing it by its own size releases exactly what it holds.
        auto* s = static_cast<unsigned char*>(util::AllocateBlock(bytes / 2));
        std::memset(s, 0x5C, bytes / 2);
        util::FreeBlock(s, bytes / 2);
        // Asking for the full size again after the half-size free, and writing all of it, checks
        // that the block comes back at the size requested and not at the size it was kept at.
        auto* again = static_cast<unsigned char*>(util::AllocateBlock(bytes));
        std::memset(again, 1, bytes);
        util::FreeBlock(again, bytes);
    }
}
