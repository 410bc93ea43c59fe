// Scenes imported from ZVE files of the tests' writer on a device with the built material
// effects: meshes with their materials and shared mesh data, the materials' effects,
// parameters and textures by shading model and flags, and the node transforms.

#include "SceneManager/Tests/SceneGPUTestApplication.h"

#include "Core/Tests/TestDirectory.h"
#include "EffectSystem/Effect.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/ZVETestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace
{
constexpr const char* ScenePath = "Scenes/Built.zve";

// The directory (of the test's own) with the built shaders and system textures and the test's
// ZVE file.
void PrepareData(const std::filesystem::path& root, const std::vector<uint8_t>& file)
{
    std::filesystem::create_directories(root / "Scenes");
    for (const char* folder : {"Shaders", "System"})
        std::filesystem::create_directory_symlink(std::filesystem::absolute(std::filesystem::path("GeneratedData") / folder), root / folder);
    std::ofstream(root / ScenePath, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

ZVETest::FWriter BuildScene()
{
    ZVETest::FWriter file = ZVETest::SampleScene();
    file.Materials.push_back({"Rough", 2, 0x0D, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""});
    file.Materials.push_back({"Plain", 2, 0x02, {1, 1, 1, 1}, {0, 0, 0, 1}, {0.5f, 0.5f, 0, 0}, "", "", ""});
    file.Materials.push_back({"Debug", 7, 0x00, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}, {1, 2, 3, 4}, "", "", ""});
    file.MeshData.push_back(ZVETest::FMeshData{0x3F, 0, {}});
    // After Box (mesh 0, Stone), Box (mesh 1, Stone) and Lamp (mesh 0, Glow):
    file.Nodes.push_back({"Box", 0, ZVETest::Identity(), 0, 0});      // shares Box's material and mesh data
    file.Nodes.push_back({"Empty", 0, ZVETest::Identity(), 2, 2});    // no vertices: no object, no material
    file.Nodes.push_back({"Rough", 0, ZVETest::Identity(), 0, 3});
    file.Nodes.push_back({"Plain", 0, ZVETest::Identity(), 0, 4});    // the same geometry and request as Box
    file.Nodes.push_back({"Debug", 0, ZVETest::Identity(), 1, 5});
    return file;
}

class FZVESceneBuildTest : public ::testing::Test
{
protected:
    void SetUp() override { Import(BuildScene()); }
    void TearDown() override { Discard(); }

    // A new device and data directory with this file, imported into Scene.
    void Import(ZVETest::FWriter file)
    {
        Discard();
        Directory = std::make_unique<FTestDirectory>("zve-build");
        PrepareData(Directory->Path(), file.Write());
        App = std::make_unique<FSceneGPUTestApplication>(Directory->Get());
        ASSERT_TRUE(App->DeviceReady);
        ASSERT_TRUE(App->Mounted);
        Scene = MakeComPointer<FScene>();
        Scene->Start(ScenePath, false);
        ASSERT_TRUE(Scene->GetRoot());
    }
    void Discard()
    {
        Scene = nullptr;
        App.reset();
        Directory.reset();
    }

    // The scene as its file holds it after a save, read back into a new scene.
    FComPointer<FScene> SavedAndLoaded() const
    {
        const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& archive) { Scene->Save(archive); });
        FComPointer<FScene> loaded = MakeComPointer<FScene>();
        EXPECT_TRUE(loaded->ReadSceneFile(*MakeReader(bytes)));
        return loaded;
    }

    FSceneMesh* Mesh(const char* name) const { return Mesh(*Scene, name); }
    static FSceneMesh* Mesh(const FScene& scene, const char* name)
    {
        const FComPointer<FSceneResource>& object = scene.FindObject(ComputeNameKey(name));
        EXPECT_TRUE(object) << name;
        EXPECT_TRUE(!object || object->Type == FSRT_Mesh) << name;
        return object && object->Type == FSRT_Mesh ? static_cast<FSceneMesh*>(object.Get()) : nullptr;
    }

    static std::vector<float> Value(const FSceneMaterial& material, const char* name, int count)
    {
        std::vector<float> values(4, -99.0f);
        EXPECT_TRUE(material.Tweakables->GetValue(ComputeNameKey(name), values.data())) << name;
        values.resize(size_t(count));
        return values;
    }

    static void ExpectColor(const FSceneMaterial& material, const char* name, const ZVETest::FRow& stored)
    {
        const std::vector<float> values = Value(material, name, 4);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(values[size_t(i)], ZVETest::DecodeSRGB(stored[size_t(i)]), 1e-5) << name << " " << i;
        EXPECT_EQ(values[3], stored[3]) << name;
    }

    std::unique_ptr<FTestDirectory> Directory;
    std::unique_ptr<FSceneGPUTestApplication> App;
    FComPointer<FScene> Scene;
};
} // namespace

TEST_F(FZVESceneBuildTest, NodesBecomeMeshesUnderTheRoot)
{
    std::vector<std::string> names;
    for (const FComPointer<FSceneGizmo>& child : Scene->GetRoot()->Children)
        names.push_back(child->Name);
    // Materials take their names first: Stone, then Box... "Rough", "Plain" and "Debug" are the
    // materials' names before they are the nodes'.
    EXPECT_EQ(names, (std::vector<std::string>{"Box", "Box_01", "Lamp", "Box_02", "Rough_01", "Plain_01", "Debug_01", "Spot",
                         "Point", "Sun", "Panel", "Main", "Side", "DefaultPostProcessVolume", "DefaultFogVolume"}));

    FSceneMesh* box = Mesh("Box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->CastsShadows, 1);
    ASSERT_TRUE(box->MeshData);
    EXPECT_EQ(box->MeshData->GetVertexCount(), 3u);
    EXPECT_EQ(box->MeshData->GetTriangleCount(), 1u);
    // Translation (1, 2, 3) in the file's axes: rows (y, z, -x, w).
    float row[4];
    _mm_storeu_ps(row, box->WorldTransform.Rows[3]);
    EXPECT_EQ(std::vector<float>(row, row + 4), (std::vector<float>{2, 3, -1, 1}));

    // The identity becomes the axis conversion: (1, 0, 0) -> (0, 0, -1), (0, 1, 0) -> (1, 0, 0),
    // (0, 0, 1) -> (0, 1, 0).
    FSceneMesh* second = Mesh("Box_01");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->CastsShadows, 0);
    const float points[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float expected[3][3] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
    for (int p = 0; p < 3; ++p)
    {
        float rows[4][4];
        for (int r = 0; r < 4; ++r)
            _mm_storeu_ps(rows[r], second->WorldTransform.Rows[r]);
        for (int c = 0; c < 3; ++c)
        {
            const float moved = points[p][0] * rows[0][c] + points[p][1] * rows[1][c] + points[p][2] * rows[2][c] + rows[3][c];
            EXPECT_EQ(moved, expected[p][c]) << "point " << p << " axis " << c;
        }
    }
    // The second list is the triangle of size 2 in the file's own axes.
    _mm_storeu_ps(row, second->BoundsMax);
    EXPECT_NEAR(row[0], 2.0f, 1e-3);
    EXPECT_NEAR(row[1], 2.0f, 1e-3);
}

TEST_F(FZVESceneBuildTest, MaterialsAndMeshDataAreSharedByTheirIndices)
{
    FSceneMesh* box = Mesh("Box");
    FSceneMesh* second = Mesh("Box_01");
    FSceneMesh* third = Mesh("Box_02");
    FSceneMesh* lamp = Mesh("Lamp");
    FSceneMesh* plain = Mesh("Plain_01");
    ASSERT_TRUE(box && second && third && lamp && plain);
    // Same material and vertex list: one material and one mesh data.
    EXPECT_EQ(third->Material.Get(), box->Material.Get());
    EXPECT_EQ(third->MeshData.Get(), box->MeshData.Get());
    // Another vertex list with the same material.
    EXPECT_EQ(second->Material.Get(), box->Material.Get());
    EXPECT_NE(second->MeshData.Get(), box->MeshData.Get());
    // The same vertex list with another material builds again; built for the same request it
    // comes out equal and the scene hands out the first.
    EXPECT_NE(plain->Material.Get(), box->Material.Get());
    EXPECT_EQ(plain->MeshData.Get(), box->MeshData.Get());
    // The unlit material asks for less, but normals, the tangent frame and the first
    // texture coordinates are always built: the same content again.
    EXPECT_NE(lamp->Material.Get(), box->Material.Get());
    EXPECT_EQ(lamp->MeshData.Get(), box->MeshData.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 2u);

    // The unused material record and the node without vertices made nothing.
    std::set<std::string> materials;
    for (const FSceneMaterialListEntry& entry : Scene->GetMaterialList())
        materials.insert(entry.Name);
    EXPECT_EQ(materials, (std::set<std::string>{"Stone", "Glow", "Rough", "Plain", "Debug"}));
    EXPECT_FALSE(Scene->HasObject(ComputeNameKey("Empty")));
}

TEST_F(FZVESceneBuildTest, MaterialsTakeTheirEffectParametersAndTextures)
{
    const ZVETest::FWriter file = BuildScene();
    const FSceneMaterial& stone = *Mesh("Box")->Material;
    ASSERT_TRUE(stone.Effect);
    EXPECT_EQ(stone.Effect->GetName(), "Shaders/FXDefault.efo");
    EXPECT_EQ(stone.IsTwoSided, 1);
    ExpectColor(stone, "IN_AlbedoTint", file.Materials[0].A);
    ExpectColor(stone, "IN_SolidEmission", file.Materials[0].B);
    EXPECT_EQ(Value(stone, "IN_MRFactors", 4), (std::vector<float>{0.25f, 0.75f, 1, 0}));
    EXPECT_TRUE(stone.Tweakables->GetTexture(ComputeNameKey("IN_TextureSlot0")));
    EXPECT_TRUE(stone.Tweakables->GetTexture(ComputeNameKey("IN_TextureSlot1")));
    EXPECT_EQ(stone.VertexRequest, 0x27u);

    // Unlit, blended and additive: the additive effect.
    const FSceneMaterial& glow = *Mesh("Lamp")->Material;
    ASSERT_TRUE(glow.Effect);
    EXPECT_EQ(glow.Effect->GetName(), "Shaders/FXUnlitBlendAdd.efo");
    EXPECT_EQ(glow.IsTwoSided, 0);
    ExpectColor(glow, "IN_SolidEmission", file.Materials[1].B);
    EXPECT_EQ(Value(glow, "IN_SolidEmissionSaturation", 1), (std::vector<float>{0.5f}));
    EXPECT_EQ(Value(glow, "IN_SolidEmissionPower", 1), (std::vector<float>{2}));
    EXPECT_EQ(Value(glow, "IN_SolidEmissionMultiplier", 1), (std::vector<float>{3}));
    uint8_t flag = 7;
    EXPECT_TRUE(glow.Tweakables->GetValue(ComputeNameKey("IN_OpacityFromAlbedoAlpha"), &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(glow.Tweakables->GetTexture(ComputeNameKey("IN_TextureSlot0")));

    // Default model, fully rough and blended, opacity from the albedo alpha.
    const FSceneMaterial& rough = *Mesh("Rough_01")->Material;
    ASSERT_TRUE(rough.Effect);
    EXPECT_EQ(rough.Effect->GetName(), "Shaders/FXDefaultFullyRoughBlend.efo");
    flag = 7;
    EXPECT_TRUE(rough.Tweakables->GetValue(ComputeNameKey("IN_OpacityFromAlbedoAlpha"), &flag));
    EXPECT_EQ(flag, 1);

    // Additive alone means nothing to the default model.
    const FSceneMaterial& plain = *Mesh("Plain_01")->Material;
    ASSERT_TRUE(plain.Effect);
    EXPECT_EQ(plain.Effect->GetName(), "Shaders/FXDefault.efo");
    EXPECT_EQ(Value(plain, "IN_MRFactors", 4), (std::vector<float>{0.5f, 0.5f, 0, 0}));

    // Any other model: the PBR debug material, without textures.
    const FSceneMaterial& debug = *Mesh("Debug_01")->Material;
    ASSERT_TRUE(debug.Effect);
    EXPECT_EQ(debug.Effect->GetName(), "Shaders/FXPBRDebug.efo");
    ExpectColor(debug, "IN_AlbedoColor", file.Materials[5].A);
    EXPECT_EQ(Value(debug, "IN_MRSFactors", 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_FALSE(debug.Tweakables->GetTexture(ComputeNameKey("IN_TextureSlot0")));
}

TEST_F(FZVESceneBuildTest, MaterialsThatDifferOnlyInBeingTwoSidedStayApartThroughASaveAndALoad)
{
    ZVETest::FWriter file;
    file.MeshData = {ZVETest::Triangle(1)};
    for (uint8_t model : {1, 2, 3, 7})
    {
        const std::string name = "M" + std::to_string(model);
        file.Materials.push_back({name + "Single", model, 0x00, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""});
        file.Materials.push_back({name + "Double", model, 0x10, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""});
        file.Nodes.push_back({name + "SingleNode", 0, ZVETest::Identity(), 0, uint16_t(file.Materials.size() - 2)});
        file.Nodes.push_back({name + "DoubleNode", 0, ZVETest::Identity(), 0, uint16_t(file.Materials.size() - 1)});
    }
    Import(file);
    FComPointer<FScene> loaded = SavedAndLoaded();
    EXPECT_EQ(loaded->GetMaterialCount(), 8u);
    for (const char* model : {"M1", "M2", "M3", "M7"})
    {
        for (const auto& [kind, twoSided] : {std::pair<std::string, uint8_t>{"Single", 0}, {"Double", 1}})
        {
            const std::string node = model + kind + "Node";
            SCOPED_TRACE(node);
            for (const FScene* scene : {Scene.Get(), loaded.Get()})
            {
                FSceneMesh* mesh = Mesh(*scene, node.c_str());
                ASSERT_TRUE(mesh && mesh->Material);
                EXPECT_EQ(mesh->Material->IsTwoSided, twoSided);
                EXPECT_EQ(mesh->Material->Name, model + kind);
            }
        }
    }
}

TEST_F(FZVESceneBuildTest, MaterialsKeepNamesThatOnlyObjectsHold)
{
    // Materials are not objects: the root's and the default volumes' names are free for them,
    // while nodes of those names (and of a material's name) still take a suffix.
    ZVETest::FWriter file;
    file.MeshData = {ZVETest::Triangle(1)};
    for (const char* name : {"Root", "DefaultPostProcessVolume", "DefaultFogVolume"})
    {
        // Tints of their own keep the three apart in the material database.
        const float tint = 0.25f * float(file.Materials.size());
        file.Materials.push_back({name, 2, 0x00, {1, 1, tint, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""});
        file.Nodes.push_back({name, 0, ZVETest::Identity(), 0, uint16_t(file.Materials.size() - 1)});
    }
    Import(file);
    std::vector<std::string> children;
    for (const FComPointer<FSceneGizmo>& child : Scene->GetRoot()->Children)
        children.push_back(child->Name);
    EXPECT_EQ(children, (std::vector<std::string>{"Root_01", "DefaultPostProcessVolume_01", "DefaultFogVolume_01",
                            "DefaultPostProcessVolume", "DefaultFogVolume"}));
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"Root_01", "Root"}, {"DefaultPostProcessVolume_01", "DefaultPostProcessVolume"}, {"DefaultFogVolume_01", "DefaultFogVolume"}};
    for (const auto& [node, material] : expected)
    {
        FSceneMesh* mesh = Mesh(node);
        ASSERT_TRUE(mesh && mesh->Material) << node;
        EXPECT_EQ(mesh->Material->Name, material);
    }
    std::set<std::string> materials;
    for (const FSceneMaterialListEntry& entry : Scene->GetMaterialList())
        materials.insert(entry.Name);
    EXPECT_EQ(materials, (std::set<std::string>{"Root", "DefaultPostProcessVolume", "DefaultFogVolume"}));
}
