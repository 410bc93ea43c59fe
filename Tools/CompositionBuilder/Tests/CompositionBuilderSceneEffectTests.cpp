// Scene players in a composition description: the builder fills their record (scene, camera,
// time mapping, background, fog parameters and the passes and tweakables of a compute
// description read from the built shaders), and the composition carries it to the player.

#include "CompositionBuilder/CompositionBuilderApplication.h"
#include "CompositionBuilder/CompositionDescription.h"
#include "Core/Tests/LogCapture.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

namespace
{
class FCompositionSceneEffectTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(App.Mounted); }

    bool Build(const std::string& effect, FDemoPlayer& player)
    {
        std::vector<FPictureRequest> pictures;
        Error.clear();
        return ReadCompositionDescription("<Composition headerWord=\"6.66\">" + effect + "</Composition>", player, pictures, Error);
    }

    FLogCapture Log;
    FCompositionBuilderApplication App{FWS_GENERATED_DATA_DIR};
    FStoppedClock Clock;
    std::string Error;
};
}

TEST_F(FCompositionSceneEffectTest, TheCompositionCarriesTheScenePlayersRecord)
{
    FDemoPlayer builder(&Clock, 0);
    // The pass check's description serves as a compute description: two parameters and one
    // ping-pong pass; its other elements are not for scene players.
    ASSERT_TRUE(Build(R"(
      <Effect type="Scene" start="60" end="600" scene="Scenes/Orbits.zv" camera="Observer" timeScale="0.5" timeOffset="2"
              background="0.1 0.2 0.3 0" compute="Shaders/FXPassCheck.efx" tonemapper="3">
        <Value parameter="Density" value="0.05"/>
        <Key parameter="MaxOpacity" frame="60" value="0"/>
        <Key parameter="MaxOpacity" frame="120" value="0.5"/>
      </Effect>)",
        builder))
        << Error;
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& archive) { builder.SaveComposition(archive); });

    FDemoPlayer player(&Clock, 0);
    player.LoadComposition(*MakeReader(bytes));
    EXPECT_TRUE(Log.Fatals().empty());
    ASSERT_EQ(player.Effects.size(), 1u);
    auto* scene = dynamic_cast<FDemoPlayerEffectPlayScene*>(player.Effects[0].get());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->ScenePath, "Scenes/Orbits.zv");
    EXPECT_EQ(scene->CameraName, "Observer");
    EXPECT_EQ(scene->TimeScale, 0.5f);
    EXPECT_EQ(scene->TimeOffset, 2.0f);
    EXPECT_EQ(scene->BackgroundColor[2], 0.3f);
    EXPECT_EQ(scene->PostprocessingSettings.Tonemapper, 3);
    ASSERT_EQ(scene->ComputePasses.size(), 1u);
    EXPECT_EQ(scene->ComputePasses[0].ShaderPath, "Shaders/FXPassCheck_Count.efo.dx11");
    EXPECT_EQ(scene->ComputePasses[0].ResultKey, ComputeNameKey("IN_Feedback"));
    EXPECT_EQ(scene->ComputePasses[0].PingPong, 1);
    ASSERT_TRUE(scene->Tweakables);
    // Gain and BaseColor came back as bound parameters.
    ASSERT_EQ(scene->TweakableBindings.size(), 2u);
    EXPECT_EQ(scene->TweakableBindings[0].Key, ComputeNameKey("IN_Gain"));
    // Fog: the value as given, the opacity keyed (0.25 halfway between its keys).
    scene->EvaluateParameters(3.0f);
    scene->ApplyFogAndAOParameters();
    EXPECT_EQ(scene->FogSettings.Density, 0.05f);
    EXPECT_NEAR(scene->FogSettings.MaxOpacity, 0.25f, 0.03f);
}

TEST_F(FCompositionSceneEffectTest, SceneEffectsWithoutTheirSceneOrComputeDescriptionAreRefused)
{
    struct FCase
    {
        const char* Effect;
        const char* Reason;
    };
    for (const FCase& c : {FCase{R"(<Effect type="Scene" start="0" end="10"/>)", "a Scene effect needs its scene"},
             FCase{R"(<Effect type="Scene" start="0" end="10" scene="Scenes/A.zv" background="1 2"/>)",
                 "a Scene effect's background is four numbers"},
             FCase{R"(<Effect type="Scene" start="0" end="10" scene="Scenes/A.zv" compute="Shaders/Gone.xml"/>)",
                 "compute description \"Shaders/Gone.xml\" is missing or makes nothing"},
             FCase{R"(<Effect type="Scene" start="0" end="10" scene="Scenes/A.zv" script="Scripts/Gone.as"/>)",
                 "script \"Scripts/Gone.as\" is missing or does not build"},
             // A file that is there but is no script: the compiled effect of a shader.
             FCase{R"(<Effect type="Scene" start="0" end="10" scene="Scenes/A.zv" script="Shaders/FXPlasma.efo.dx11"/>)",
                 "script \"Shaders/FXPlasma.efo.dx11\" is missing or does not build"}})
    {
        FDemoPlayer builder(&Clock, 0);
        EXPECT_FALSE(Build(c.Effect, builder));
        EXPECT_EQ(Error, c.Reason);
    }
}

// The garden's script is compiled by the builder and its path travels with the record.
TEST_F(FCompositionSceneEffectTest, AScriptThatBuildsIsNamedInTheRecord)
{
    FDemoPlayer builder(&Clock, 0);
    ASSERT_TRUE(Build(R"(<Effect type="Scene" start="0" end="10" scene="Scenes/Garden.zv" script="Scripts/Garden.as"/>)", builder))
        << Error;
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& archive) { builder.SaveComposition(archive); });
    FDemoPlayer player(&Clock, 0);
    player.LoadComposition(*MakeReader(bytes));
    ASSERT_EQ(player.Effects.size(), 1u);
    auto* scene = dynamic_cast<FDemoPlayerEffectPlayScene*>(player.Effects[0].get());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->ScriptPath, "Scripts/Garden.as");
}
