// The scene's mesh-data database: equal geometry shared, meshes built from raw vertices
// under a parent, and meshes read from a scene file finding their material and mesh data by
// the keys they were saved with.

#include "Renderer/Tests/PostprocessingTestApplication.h"

#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/SceneMeshData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
FSceneMeshBuildVertex MakeVertex(float x, float y, float z)
{
    FSceneMeshBuildVertex vertex{};
    vertex.Position[0] = x;
    vertex.Position[1] = y;
    vertex.Position[2] = z;
    vertex.Normal[2] = 1.0f;
    vertex.Tangent[0] = 1.0f;
    vertex.Binormal[1] = 1.0f;
    return vertex;
}

std::vector<float> Floats(FVectorXMV vector)
{
    float values[4];
    _mm_storeu_ps(values, vector);
    return std::vector<float>(values, values + 4);
}

const std::vector<FSceneMeshBuildVertex> Triangle = {MakeVertex(0, 0, 0), MakeVertex(1, 0, 0), MakeVertex(0, 2, 0)};
const std::vector<FSceneMeshBuildVertex> OtherTriangle = {MakeVertex(0, 0, 0), MakeVertex(4, 0, 0), MakeVertex(0, 2, 1)};
const std::vector<uint32_t> TriangleIndices = {0, 1, 2};
// Position, normal, tangent and binormal are given.
constexpr uint32_t GivenComponents = 0x7;

class FSceneMeshDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FPostprocessingTestApplication>();
        ASSERT_TRUE(App->DeviceReady);
        ASSERT_TRUE(App->Mounted);
        Scene = MakeComPointer<FScene>();
        Scene->SetRoot(MakeComPointer<FSceneGizmo>(Scene.Get(), "Root", FSRT_Gizmo));
    }
    void TearDown() override
    {
        Scene = nullptr;
        App.reset();
    }

    FComPointer<FSceneMeshData> Create(const std::vector<FSceneMeshBuildVertex>& vertices, const std::vector<uint32_t>& indices,
        uint32_t request = 0, FVectorXMV* bounds = nullptr)
    {
        return Scene->CreateMeshData(vertices.data(), GivenComponents, uint32_t(vertices.size()), indices.data(),
            uint32_t(indices.size()), request, bounds);
    }

    std::unique_ptr<FPostprocessingTestApplication> App;
    FComPointer<FScene> Scene;
};
} // namespace

TEST_F(FSceneMeshDatabaseTest, EqualGeometryIsSharedAndEmptyGeometryMakesNone)
{
    FVectorXMV bounds[2] = {};
    FComPointer<FSceneMeshData> first = Create(Triangle, TriangleIndices, 0, bounds);
    ASSERT_TRUE(first);
    // The box of the three corners, widened by 1/4096 on every side.
    const float margin = 1.0f / 4096.0f;
    EXPECT_EQ(Floats(bounds[0]), (std::vector<float>{-margin, -margin, -margin, 0}));
    EXPECT_EQ(Floats(bounds[1]), (std::vector<float>{1 + margin, 2 + margin, margin, 0}));
    EXPECT_EQ(first->GetTriangleCount(), 1u);
    EXPECT_EQ(Scene->GetMeshDataCount(), 1u);
    EXPECT_EQ(Scene->FindMeshData(first->Key).Get(), first.Get());

    // The always-built components make a request of them alone the same content.
    EXPECT_EQ(Create(Triangle, TriangleIndices).Get(), first.Get());
    EXPECT_EQ(Create(Triangle, TriangleIndices, 0x27).Get(), first.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 1u);

    FComPointer<FSceneMeshData> other = Create(OtherTriangle, TriangleIndices);
    ASSERT_TRUE(other);
    EXPECT_NE(other.Get(), first.Get());
    FComPointer<FSceneMeshData> withColour = Create(Triangle, TriangleIndices, 0x8);
    ASSERT_TRUE(withColour);
    EXPECT_NE(withColour.Get(), first.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 3u);

    EXPECT_FALSE(Create(Triangle, {}));
    EXPECT_FALSE(Create({}, {}));
    EXPECT_FALSE(Create(Triangle, {0, 1, 3}));
    EXPECT_EQ(Scene->GetMeshDataCount(), 3u);
    EXPECT_FALSE(Scene->FindMeshData(first->Key ^ 1));
}

TEST_F(FSceneMeshDatabaseTest, MeshesFromRawVerticesShareTheSceneGeometry)
{
    const FComPointer<FSceneResource>& made = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Wedge", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(made);
    FSceneMesh* mesh = static_cast<FSceneMesh*>(made.Get());
    EXPECT_EQ(mesh->Type, uint32_t(FSRT_Mesh));
    ASSERT_EQ(Scene->GetRoot()->Children.size(), 1u);
    EXPECT_EQ(Scene->GetRoot()->Children[0].Get(), mesh);
    ASSERT_TRUE(mesh->Material);
    EXPECT_EQ(mesh->Material->Name, "WedgeMat");
    EXPECT_FALSE(mesh->HasDefaultMaterial());
    EXPECT_EQ(Scene->FindMaterial(mesh->Material->GetDatabaseKey()).Get(), mesh->Material.Get());
    ASSERT_TRUE(mesh->MeshData);
    EXPECT_EQ(Scene->FindMeshData(mesh->MeshData->Key).Get(), mesh->MeshData.Get());
    const float margin = 1.0f / 4096.0f;
    EXPECT_EQ(Floats(mesh->BoundsMax), (std::vector<float>{1 + margin, 2 + margin, margin, 0}));
    EXPECT_EQ(mesh->CastsShadows, 1);

    // A second mesh of the same corners uses the same mesh data.
    const FComPointer<FSceneResource>& twin = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Twin", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(twin);
    EXPECT_EQ(static_cast<FSceneMesh*>(twin.Get())->MeshData.Get(), mesh->MeshData.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 1u);

    // Without vertices the mesh keeps the unit box and has no geometry; under an absent
    // parent nothing is made; a mesh needs an archive to be created from.
    const FComPointer<FSceneResource>& empty =
        Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Empty", nullptr, GivenComponents, 0, nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(static_cast<FSceneMesh*>(empty.Get())->MeshData);
    EXPECT_EQ(Floats(static_cast<FSceneMesh*>(empty.Get())->BoundsMin), (std::vector<float>{-1, -1, -1, 0}));
    EXPECT_FALSE(Scene->CreateMeshFromVertices(ComputeNameKey("Nowhere"), "Lost", Triangle.data(), GivenComponents, 3,
        TriangleIndices.data(), 3));
    EXPECT_FALSE(Scene->HasObject(ComputeNameKey("Lost")));
    EXPECT_FALSE(Scene->CreateMesh(ComputeNameKey("Root"), "NoArchive", nullptr));
    EXPECT_EQ(Scene->GetRoot()->Children.size(), 3u);
}
