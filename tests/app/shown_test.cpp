// Which faces the inspector's check boxes leave out: the loaded mesh (as the
// program loads it: D3DXLoadMeshFromX and ATTRSORT on a stand-in device)
// split into runs of faces by the file's mesh within each subset, small
// inline files for the shapes that matter.
#include "app/inspector/shown.h"
#include "d3d8/null_device.h"
#include "win/comref.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Two meshes without materials share the default one: one subset holds the
// faces of both (1 face of A, then 2 of B).
const char* kSharedSubset = R"(xof 0303txt 0032
Mesh A { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
Mesh B { 4; 0;0;1;, 1;0;1;, 0;1;1;, 1;1;1;; 2; 3;0,1,2;, 3;1,3,2;; }
)";

// Two meshes with a material each, the first of whose faces use both: the
// subsets interleave the meshes' faces (A's in 0 and 1, B's in 1).
const char* kOwnMaterials = R"(xof 0303txt 0032
Material Red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
Material Green { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }
Mesh A { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 2; 3;0,1,2;, 3;1,3,2;;
  MeshMaterialList { 2; 2; 0, 1;; { Red } { Green } } }
Mesh B { 3; 0;0;1;, 1;0;1;, 0;1;1;; 1; 3;0,1,2;;
  MeshMaterialList { 1; 1; 0;; { Green } } }
)";

class ShownMeshes : public testing::Test {
protected:
    void Load(const char* text) {
        ID3DXMesh* mesh = nullptr;
        const std::string s(text);
        ASSERT_EQ(D3DXLoadMeshFromXInMemory(s.data(), DWORD(s.size()), D3DXMESH_SYSTEMMEM, &device_, nullptr, nullptr,
                                            nullptr, &mesh),
                  S_OK);
        ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
        mesh_ = ComRef<ID3DXMesh>::Adopt(mesh);
    }
    d3d8::NullDevice device_;
    ComRef<ID3DXMesh> mesh_;
    TShownMeshes shown_;
};

TEST_F(ShownMeshes, HidingOneOfTwoMeshesInOneSubsetLeavesOnlyItsFacesOut) {
    Load(kSharedSubset);
    ASSERT_EQ(mesh_->GetNumVertices(), 7u);
    ASSERT_TRUE(shown_.Build(mesh_.get(), {{0, 3}, {3, 4}}));
    EXPECT_TRUE(shown_.AllShown());
    EXPECT_EQ(shown_.FacesShown(), 3u);
    shown_.SetShown(0, false);
    EXPECT_FALSE(shown_.AllShown());
    EXPECT_EQ(shown_.FacesShown(), 2u) << "B's two faces stay";
    shown_.SetShown(1, false);
    EXPECT_EQ(shown_.FacesShown(), 0u);
    shown_.SetShown(0, true);
    shown_.SetShown(0, true);  // twice: still one mesh hidden
    EXPECT_EQ(shown_.FacesShown(), 1u);
    shown_.SetShown(1, true);
    EXPECT_TRUE(shown_.AllShown());
    shown_.SetShown(7, false);  // no such mesh: ignored
    EXPECT_TRUE(shown_.AllShown());
}

TEST_F(ShownMeshes, MeshesSplitAcrossSubsetsAreFoundInEach) {
    Load(kOwnMaterials);
    ASSERT_TRUE(shown_.Build(mesh_.get(), {{0, 4}, {4, 3}}));
    shown_.SetShown(1, false);
    EXPECT_EQ(shown_.FacesShown(), 2u) << "A's faces in both subsets";
    shown_.SetShown(1, true);
    shown_.SetShown(0, false);
    EXPECT_EQ(shown_.FacesShown(), 1u);
}

TEST_F(ShownMeshes, RangesThatDoNotFitTheMeshAreRefusedAndHideNothing) {
    Load(kSharedSubset);
    struct Case {
        const char* name;
        std::vector<TShownMeshes::TVertexRange> ranges;
    };
    const Case cases[] = {{"past the last vertex", {{0, 3}, {3, 5}}},
                          {"overlapping", {{0, 4}, {3, 4}}},
                          {"wrapping", {{0, 3}, {0xFFFFFFFFu, 2}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(shown_.Build(mesh_.get(), c.ranges));
        shown_.SetShown(0, false);
        EXPECT_TRUE(shown_.AllShown());
    }
    EXPECT_FALSE(shown_.Build(nullptr, {}));
}

}  // namespace
