// Scenes assembled from descriptions on the built data: materials of one effect with their
// own values stay apart and keep their meshes through a save and a load, refusals name
// their reason, and the same description always saves the same bytes.

#include "SceneBuilder/SceneAssembler.h"
#include "SceneBuilder/SceneBuilderApplication.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Three materials on one effect: two set their own tint and Plain sets none, so equal effects must
// not merge them, and exactly three materials are expected; the boxes stand 2 apart along X.
const char* const GTwoTints = R"(<Scene name="Tints" end="2">
  <Material name="Red" effect="Shaders/FXDefault.efo"><Parameter name="IN_AlbedoTint" value="1 0 0 1"/></Material>
  <Material name="Blue" effect="Shaders/FXDefault.efo"><Parameter name="IN_AlbedoTint" value="0 0 1 1"/></Material>
  <Material name="Plain" effect="Shaders/FXDefault.efo"/>
  <Mesh name="RedBox" shape="box" material="Red"/>
  <Mesh name="BlueBox" shape="box" material="Blue" position="2 0 0"/>
  <Mesh name="PlainBox" shape="box" material="Plain" position="4 0 0"/>
</Scene>)";

class FSceneAssemblerTest : public ::testing::Test
{
protected:
    // An assertion failing in SetUp skips the test body, so no test runs against an application
    // that is not ready.
    void SetUp() override { ASSERT_TRUE(App.Ready); }

    // A failed read marks the test as failed but does not return early, and its reason is in
    // error; the result is null only when AssembleScene refuses, and error then holds that
    // refusal.
    FComPointer<FScene> Assemble(const std::string& text, std::string& error)
    {
        FSceneDescription description;
        EXPECT_TRUE(ReadSceneDescription(text, description, error)) << error;
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        return AssembleScene(description, *scene, error) ? scene : nullptr;
    }

    std::vector<uint8_t> Save(const FScene& scene)
    {
        std::vector<uint8_t> bytes;
        {
            // The writer lives only inside this block, so it is released before the filled vector
            // is returned.
            FComPointer<FArchiveWrite> writer = App.GetFileSystemManager()->OpenArchiveWriteMemory(bytes);
            scene.Save(*writer);
        }
        return bytes;
    }

    static FSceneMesh* Mesh(const FComPointer<FScene>& scene, const char* name)
    {
        // The cast checks no type, so callers pass only mesh names; a missing name gives a null
        // pointer, which the tests check before using it.
        return static_cast<FSceneMesh*>(scene->FindObject(ComputeNameKey(name)).Get());
    }

    static std::vector<float> Tint(const FSceneMaterial& material)
    {
        float tint[4] = {};
        // The buffer starts zeroed, so a failed read still returns four numbers, all 0, alongside
        // the failed expectation.
        EXPECT_TRUE(material.Tweakables->GetValue(ComputeNameKey("IN_AlbedoTint"), tint, sizeof(tint)));
        return std::vector<float>(tint, tint + 4);
    }

    // Each test gets its own application, set up from the built data.
    FSceneBuilderApplication App{"Data.exe"};
};
} // namespace

TEST_F(FSceneAssemblerTest, MaterialsOfOneEffectWithTheirOwnValuesStayApartThroughASaveAndALoad)
{
    std::string error;
    FComPointer<FScene> scene = Assemble(GTwoTints, error);
    ASSERT_TRUE(scene) << error;
    ASSERT_EQ(scene->GetMaterialCount(), 3u);
    for (const char* name : {"RedBox", "BlueBox", "PlainBox"})
    {
        ASSERT_TRUE(Mesh(scene, name) && Mesh(scene, name)->Material) << name;
        // Filed under the key of the values it holds now.
        EXPECT_EQ(scene->FindMaterial(Mesh(scene, name)->Material->GetDatabaseKey()), Mesh(scene, name)->Material) << name;
    }

    // The scene is saved to memory and read into a fresh scene, so only what the bytes carry
    // survives.
    std::vector<uint8_t> bytes = Save(*scene);
    FComPointer<FScene> loaded = MakeComPointer<FScene>();
    ASSERT_TRUE(loaded->ReadSceneFile(*App.GetFileSystemManager()->OpenArchiveReadMemory(bytes)));
    ASSERT_EQ(loaded->GetMaterialCount(), 3u);
    const std::pair<const char*, std::vector<float>> expected[] = {
        {"RedBox", {1, 0, 0, 1}}, {"BlueBox", {0, 0, 1, 1}}, {"PlainBox", {1, 1, 1, 1}}}; // the description's default tint
    for (const auto& [name, tint] : expected)
    {
        FSceneMesh* mesh = Mesh(loaded, name);
        ASSERT_TRUE(mesh && mesh->Material) << name;
        // After loading, each mesh must hold its own material rather than a fallback, including
        // Plain with no parameters of its own.
        EXPECT_FALSE(mesh->HasDefaultMaterial()) << name;
        EXPECT_EQ(Tint(*mesh->Material), tint) << name;
    }
}

TEST_F(FSceneAssemblerTest, AMaterialOrMeshDataUnderAHeldKeyGivesTheHeldOne)
{
    std::string error;
    FComPointer<FScene> scene = Assemble(GTwoTints, error);
    ASSERT_TRUE(scene) << error;
    FComPointer<FSceneMaterial> red = Mesh(scene, "RedBox")->Material;
    // The twin has Red's effect and tint under another name, so AddMaterial hands back the Red
    // already held, and the count stays at 3.
    FComPointer<FSceneMaterial> twin = MakeComPointer<FSceneMaterial>("Twin", "Shaders/FXDefault.efo", false);
    // The parameters are read from the effect's parameter file first, so the tint set below has a
    // place in the twin's tweakables.
    FSceneMaterial::ReadParameterFile(twin.Get(), "Shaders/FXDefault.xml");
    const float tint[4] = {1, 0, 0, 1};
    twin->Tweakables->SetRawValue(ComputeNameKey("IN_AlbedoTint"), tint, sizeof(tint));
    EXPECT_EQ(scene->AddMaterial(twin), red);
    EXPECT_EQ(scene->GetMaterialCount(), 3u);

    // The three boxes share one geometry.
    FComPointer<FSceneMeshData> box = Mesh(scene, "RedBox")->MeshData;
    ASSERT_TRUE(box);
    EXPECT_EQ(Mesh(scene, "BlueBox")->MeshData, box);
    EXPECT_EQ(scene->GetMeshDataCount(), 1u);
    FComPointer<FSceneMeshData> other = MakeComPointer<FSceneMeshData>();
    // Same key as the held box: the held data is returned and nothing is added.
    other->Key = box->Key;
    EXPECT_EQ(scene->AddMeshData(other), box);
    // A key one higher is not held, so the new data itself is returned and the count becomes 2.
    other->Key = box->Key + 1;
    EXPECT_EQ(scene->AddMeshData(other), other);
    EXPECT_EQ(scene->GetMeshDataCount(), 2u);
}

TEST_F(FSceneAssemblerTest, WhatTheEngineRefusesIsReportedWithItsReason)
{
    struct FCase
    {
        const char* Text;
        const char* Reason;
    };
    // Each case fails during assembly, not reading: an effect without a main-view technique, a
    // parameter the effect lacks, and a known parameter given 2 numbers where the tint takes 4.
    const FCase cases[] = {
        {R"(<Scene name="A" end="1"><Material name="M" effect="Shaders/SYSCopy.efo"/></Scene>)",
            "material M: \"Shaders/SYSCopy.efo\" has no main-view technique"},
        {R"(<Scene name="A" end="1"><Material name="M" effect="Shaders/FXDefault.efo"><Parameter name="IN_Nothing" value="1"/></Material></Scene>)",
            "material M: the effect has no parameter IN_Nothing of 1 numbers"},
        {R"(<Scene name="A" end="1"><Material name="M" effect="Shaders/FXDefault.efo"><Parameter name="IN_AlbedoTint" value="1 1"/></Material></Scene>)",
            "material M: the effect has no parameter IN_AlbedoTint of 2 numbers"},
    };
    for (const FCase& entry : cases)
    {
        std::string error;
        EXPECT_FALSE(Assemble(entry.Text, error));
        // The reason must match word for word, including the material name and the count of
        // numbers given.
        EXPECT_EQ(error, entry.Reason);
    }
}

TEST_F(FSceneAssemblerTest, TheSameDescriptionSavesTheSameBytes)
{
    // Covers an animated gizmo with a child torus, a seeded terrain, a spot light and a camera, so
    // each of their saved forms must be reproducible.
    const std::string text = R"(<Scene name="Again" end="3">
  <Material name="M" effect="Shaders/FXDefault.efo"/>
  <Gizmo name="Spin"><Track property="Rotation"><Key time="0" value="0 0 0"/><Key time="3" value="0 270 0"/></Track>
    <Mesh name="Ring" shape="torus" material="M" segments="24" sides="6"/>
  </Gizmo>
  <Mesh name="Ground" shape="terrain" size="10" cells="8" height="1" seed="3" material="M"/>
  <Light name="Lamp" kind="spot" target="0 0 0" position="0 5 0"/>
  <Camera name="Eye" position="0 2 -5" target="0 0 0"/>
</Scene>)";
    std::string error;
    FComPointer<FScene> first = Assemble(text, error);
    FComPointer<FScene> second = Assemble(text, error);
    ASSERT_TRUE(first && second) << error;
    const std::vector<uint8_t> bytes = Save(*first);
    EXPECT_EQ(Save(*second), bytes);
    // A second save of the same scene must also match.
    EXPECT_EQ(Save(*first), bytes); // and saving again changes nothing
}

// A camera's viewing axis is its local +X (with +Y up and +Z to the right, as a y-up render
// camera looks), a light's its local -Y; both turned towards their targets as proper rotations.
TEST_F(FSceneAssemblerTest, CamerasAndLightsFaceTheirTargetsAlongTheirViewingAxes)
{
    const std::string text = R"(<Scene name="Aim" end="1">
  <Light name="Lamp" kind="spot" position="3 5 -2" target="0 1 0"/>
  <Camera name="Eye" position="-4 2 -5" target="0 1 0"/>
</Scene>)";
    std::string error;
    FComPointer<FScene> scene = Assemble(text, error);
    ASSERT_TRUE(scene) << error;
    // Updating at time 0 fills WorldTransform, which the checks below read.
    scene->Update(0.0f, true, {});
    struct FCase
    {
        const char* Name;
        double From[3];
        int Axis;
        double Sign;
    };
    // Eye from (-4, 2, -5): to = (4, -1, 5), length √42 ≈ 6.481, so row 0 ≈ (0.617, -0.154,
    // 0.772); Lamp from (3, 5, -2): to = (-3, -4, 2), length √29 ≈ 5.385, so row 1 negated ≈
    // (-0.557, -0.743, 0.371).
    for (const FCase& c : {FCase{"Eye", {-4, 2, -5}, 0, 1.0}, FCase{"Lamp", {3, 5, -2}, 1, -1.0}})
    {
        SCOPED_TRACE(c.Name);
        const FSceneGizmo* object = static_cast<const FSceneGizmo*>(scene->FindObject(ComputeNameKey(c.Name)).Get());
        ASSERT_TRUE(object);
        double rows[3][3];
        for (int r = 0; r < 3; ++r)
        {
            float row[4];
            // Only the first three floats of rows 0 to 2 are kept; the translation row is not
            // read.
            _mm_storeu_ps(row, object->WorldTransform.Rows[r]);
            for (int k = 0; k < 3; ++k)
                rows[r][k] = row[k];
        }
        // The target (0, 1, 0) is written in here, and it matches both objects' target in the
        // description.
        const double to[3] = {0 - c.From[0], 1 - c.From[1], 0 - c.From[2]};
        const double length = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.Sign * rows[c.Axis][k], to[k] / length, 1e-4);
        // The camera's up axis has no downward tilt away from world +Y.
        if (c.Axis == 0)
        {
            EXPECT_GT(rows[1][1], 0.0);
        }
        // A determinant of 1 rules out a mirrored frame, which gives -1, and a scaled one, which
        // moves it away from 1.
        const double determinant = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
                                   rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
                                   rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
        EXPECT_NEAR(determinant, 1.0, 1e-4);
    }
}
