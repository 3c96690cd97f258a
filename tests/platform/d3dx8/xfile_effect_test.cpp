// Textures that a material names only in its EffectInstance: the rule that
// picks one among the effect's string parameters, text and binary, and the
// reading that never changes what the file reads as otherwise.
#include "mesh_recording_device.h"
#include "xfile_test_support.h"

#include <unistd.h>

namespace {

using namespace xtest;

xfile::Result<xfile::Document> ParseText(std::string_view body) {
    // The text-format header is prepended, so a body holds only objects.
    return xfile::Parse(ToBytes("xof 0303txt 0032\n" + std::string(body)));
}

// A triangle whose one material holds `children`.
std::string WithMaterial(std::string_view children) {
    // One triangle of three vertices with face 0 using material 0; children goes inside that
    // material's braces.
    return "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n MeshMaterialList { 1; 1; 0;;\n"
           "  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;\n" +
           std::string(children) + "\n  } } }";
}

std::string Param(std::string_view name, std::string_view value) {
    return "EffectParamString { \"" + std::string(name) + "\"; \"" + std::string(value) + "\"; } ";
}

// Every effect names racer.fx as its effect file, and params goes after it.
std::string Effect(std::string_view params) { return "EffectInstance { \"racer.fx\"; " + std::string(params) + "}"; }

TEST(XFileEffectTexture, TheDiffuseOrFirstPlainImageParameterIsTaken) {
    const struct {
        const char* name;
        std::string children;
        std::string expected;
    } rows[] = {
        {"diffuse", Effect(Param("diffuseTexture", "tex.dds")), "tex.dds"},
        {"diffuse in any case, after others", Effect(Param("Texture0", "a.bmp") + Param("g_DIFFUSEmap", "d.TGA")), "d.TGA"},
        {"other maps passed over", Effect(Param("g_txEnvMap", "env.dds") + Param("g_txScene", "scene.bmp")), "scene.bmp"},
        {"every other kind of map",
         Effect(Param("CubeTex", "1.dds") + Param("NormalMap", "2.png") + Param("bump", "3.png") +
                Param("Specular", "4.png") + Param("heightField", "5.png") + Param("LightMap", "6.png") +
                Param("shadowTex", "7.png") + Param("reflection", "8.png")),
         ""},
        {"only images count", Effect(Param("diffuseTexture", "shader.fx") + Param("Tex", "b.JPEG")), "b.JPEG"},
        {"every image extension",
         Effect(Param("a", "x.txt") + Param("b", "bmp") + Param("c", "c.dib")), "c.dib"},
        {"other parameters skipped",
         Effect("EffectParamDWord { \"passes\"; 2; } EffectParamFloats { \"tint\"; 3; 1, 0.5, 0.25; } " +
                Param("diffuseTexture", "car.png")),
         "car.png"},
        {"the first effect only", Effect(Param("glow", "x.fx")) + Effect(Param("diffuse", "late.bmp")), ""},
        {"no effect", "TextureFilename { \"own.bmp\"; }", ""},
        {"a path as written", Effect(Param("DiffuseTexture", "..\\Tex\\Car Body.dds")), "..\\Tex\\Car Body.dds"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto doc = ParseText(WithMaterial(r.children));
        ASSERT_TRUE(doc.ok()) << Describe(doc.error);
        // The result is read from the only material of the only mesh.
        const xfile::Material& m = doc.value.meshes.at(0).materialList.materials.at(0);
        EXPECT_EQ(m.effectTexture, r.expected);
    }
}

TEST(XFileEffectTexture, AMaterialKeepsItsOwnTextureBesideItsEffect) {
    // TextureFilename and EffectInstance sit side by side in one material, and each fills its own
    // field.
    const auto doc = ParseText(WithMaterial("TextureFilename { \"own.bmp\"; } " + Effect(Param("diffuse", "fx.bmp"))));
    ASSERT_TRUE(doc.ok()) << Describe(doc.error);
    const xfile::Material& m = doc.value.meshes.at(0).materialList.materials.at(0);
    EXPECT_TRUE(m.hasTexture);
    EXPECT_EQ(m.textureFilename, "own.bmp");
    EXPECT_EQ(m.effectTexture, "fx.bmp");
}

// An effect that does not read as one is skipped as any unknown object is:
// the file reads, or fails, exactly as with the effect renamed.
TEST(XFileEffectTexture, AnEffectThatDoesNotReadChangesNothing) {
    const struct {
        // reads says whether the file parses at all; texture is what effectTexture holds when it
        // does.
        const char* name;
        std::string effect;
        bool reads;
        const char* texture;
    } rows[] = {
        {"a number for the value", "EffectInstance { \"a.fx\"; EffectParamString { \"diffuse\"; 5; } }", true, ""},
        {"a value too many", "EffectInstance { \"a.fx\"; EffectParamString { \"diffuse\"; \"t.dds\"; \"x\"; } }", true, ""},
        {"no effect file", "EffectInstance { " + Param("diffuse", "t.dds") + "}", true, ""},
        {"comments", "EffectInstance { \"a.fx\"; // \"b.fx\" {\n" + Param("diffuse", "t.dds") + "# }\n}", true, "t.dds"},
        {"cut short", "EffectInstance { \"a.fx\"; EffectParamString { \"diffuse\"; \"t.dds", false, ""},
        {"unbalanced", "EffectInstance { \"a.fx\"; EffectParamString { \"diffuse\"; \"t.dds\"; }", false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string renamed = r.effect;
        // The renamed object is unknown to the reader, so parsing it gives the baseline result.
        renamed.replace(0, 14, "EffectXnstance");  // the same length: the same offsets
        const auto doc = ParseText(WithMaterial(r.effect));
        const auto plain = ParseText(WithMaterial(renamed));
        ASSERT_EQ(doc.ok(), r.reads) << Describe(doc.error);
        // Both the error code and the offset must match the baseline, whether the file parses or
        // fails.
        EXPECT_EQ(doc.error.code, plain.error.code);
        EXPECT_EQ(doc.error.offset, plain.error.offset);
        if (doc.ok()) {
            EXPECT_EQ(doc.value.meshes.at(0).materialList.materials.at(0).effectTexture, r.texture);
        }
    }
}

TEST(XFileEffectTexture, BinaryEffectsAreStringTokens) {
    BinaryWriter w;
    // Three vertices, then one face of three indices.
    w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2});
    // Two materials and one face, which uses material 1.
    w.name("MeshMaterialList").open().ints({2, 1, 1});
    // The first material names only an environment map; the second names a diffuse texture.
    for (const char* texture : {"g_txEnvMap", "DiffuseTexture"}) {
        w.name("Material").open().floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
        w.name("EffectInstance").open().string("car.fx");
        w.name("EffectParamDWord").open().string("passes").ints({1}).close();
        w.name("EffectParamString").open().string(texture).string("body.dds").close();
        // Closes the EffectInstance, then the Material.
        w.close().close();
    }
    // Closes the MeshMaterialList, then the Mesh.
    w.close().close();
    const auto doc = xfile::Parse(w.bytes());
    ASSERT_TRUE(doc.ok()) << Describe(doc.error);
    const auto& mats = doc.value.meshes.at(0).materialList.materials;
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(mats[0].effectTexture, "") << "an environment map is not the material's texture";
    EXPECT_EQ(mats[1].effectTexture, "body.dds");
    EXPECT_FALSE(mats[1].hasTexture);

    // The loader's materials carry it beside their own (absent) texture.
    const Loaded l = Load(w.bytes());
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    ASSERT_EQ(l.data.materials.size(), 2u);
    EXPECT_EQ(l.data.materials[1].effectTexture, "body.dds");
    EXPECT_FALSE(l.data.materials[1].hasTexture);
}

// The loader entry of ours gives the effect textures beside the materials,
// which stay exactly those D3DXLoadMeshFromX gives.
TEST(XFileEffectTexture, TheLoaderEntryGivesThemBesideUnchangedMaterials) {
    // The process id keeps test processes running side by side from sharing one file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tolvane-effect-" + std::to_string(::getpid()) + ".x")).string();
    // The file is written afresh and a new RecordingDevice is used on each call; extra picks our
    // entry point over D3DXLoadMeshFromX.
    const auto load = [&](const std::string& children, bool extra, ID3DXBuffer** materials, ID3DXBuffer** effect) {
        std::ofstream(path) << "xof 0303txt 0032\n" << WithMaterial(children);
        RecordingDevice device;
        ID3DXMesh* mesh = nullptr;
        DWORD count = 0;
        const HRESULT hr = extra ? d3dx::LoadMeshFromXWithEffectTextures(path.c_str(), D3DXMESH_SYSTEMMEM, &device,
                                                                          nullptr, materials, effect, &count, &mesh)
                                 : D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, &device, nullptr, materials,
                                                     &count, &mesh);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(count, 1u);
        if (mesh) mesh->Release();
    };
    ID3DXBuffer *plain = nullptr, *withEffect = nullptr, *effect = nullptr;
    const std::string children = Effect(Param("diffuseTexture", "body.dds"));
    // The same file goes through both entries, so their material buffers can be compared byte for
    // byte.
    load(children, false, &plain, nullptr);
    load(children, true, &withEffect, &effect);
    ASSERT_TRUE(plain && withEffect && effect);
    const auto* a = static_cast<const D3DXMATERIAL*>(plain->GetBufferPointer());
    const auto* b = static_cast<const D3DXMATERIAL*>(withEffect->GetBufferPointer());
    EXPECT_EQ(plain->GetBufferSize(), withEffect->GetBufferSize());
    EXPECT_EQ(std::memcmp(&a->MatD3D, &b->MatD3D, sizeof a->MatD3D), 0);
    EXPECT_EQ(a->pTextureFilename, nullptr) << "D3DX 8 reports no texture for the material";
    EXPECT_EQ(b->pTextureFilename, nullptr);
    // The buffer holds one pointer per material, followed by the string with its terminating NUL:
    // one pointer plus 9 bytes here.
    ASSERT_EQ(effect->GetBufferSize(), sizeof(const char*) + sizeof("body.dds"));
    EXPECT_STREQ(static_cast<const char* const*>(effect->GetBufferPointer())[0], "body.dds");
    for (ID3DXBuffer* buffer : {plain, withEffect, effect}) buffer->Release();

    // Without an effect texture anywhere there is no buffer.
    ID3DXBuffer* none = reinterpret_cast<ID3DXBuffer*>(&effect);  // anything but null
    // The materials buffer may be null while the effect buffer is still requested.
    load("TextureFilename { \"own.bmp\"; }", true, nullptr, &none);
    EXPECT_EQ(none, nullptr);
    std::filesystem::remove(path);
}

}  // namespace
