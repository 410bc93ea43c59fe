// Shader effects in a composition description: the builder reads their ".efx" descriptions
// through the effect, from the built shaders, and the composition carries the records. Over
// the built pass-check effect (Data/Sources/Shaders/FXPassCheck.*).

#include "CompositionBuilder/CompositionBuilderApplication.h"
#include "CompositionBuilder/CompositionDescription.h"
#include "Core/Tests/LogCapture.h"
#include "Core/Tests/TestDirectory.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectShader.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
// Wraps effect markup in the root element, with the header word the demo's composition carries.
std::string Composition(const std::string& effect)
{
    return "<Composition headerWord=\"6.66\">" + effect + "</Composition>";
}

// The fixture mounts the generated data directory, so shader paths resolve against the built
// shaders; the log capture lets a test check that loading raised no fatal message.
class FCompositionShaderEffectTest : public ::testing::Test
{
protected:
    // Without the mount no description or compiled shader is found, and each test would fail for
    // that reason instead.
    void SetUp() override { ASSERT_TRUE(App.Mounted); }

    // Each call uses a fresh picture list, and Error is cleared so any message comes from this
    // read alone.
    bool Build(const std::string& text, FDemoPlayer& player)
    {
        std::vector<FPictureRequest> pictures;
        Error.clear();
        return ReadCompositionDescription(text, player, pictures, Error);
    }

    // By declaration order, Log is constructed before App and destroyed after it.
    FLogCapture Log;
    FCompositionBuilderApplication App{FWS_GENERATED_DATA_DIR};
    FStoppedClock Clock;
    std::string Error;
};

TEST_F(FCompositionShaderEffectTest, TheCompositionCarriesTheDescriptionsRecords)
{
    FDemoPlayer builder(&Clock, 0);
    // Gain is given as the constant 2, and BaseColor is keyed from red at frame 60 to green at
    // frame 90.
    ASSERT_TRUE(Build(Composition(R"(
      <Effect type="Shader" start="30" end="330" route="6" path="Shaders/FXPassCheck.efx" postprocessing="false"
              clearCustomTargets="true">
        <Value parameter="Gain" value="2"/>
        <Key parameter="BaseColor" frame="60" value="1 0 0 1"/>
        <Key parameter="BaseColor" frame="90" value="0 1 0 1"/>
      </Effect>)"),
        builder))
        << Error;
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& archive) { builder.SaveComposition(archive); });

    // Read back as the demo reads it, without the description.
    FDemoPlayer player(&Clock, 0);
    // Only the saved bytes pass to this second player; it never sees the description.
    player.LoadComposition(*MakeReader(bytes));
    EXPECT_TRUE(Log.Fatals().empty());
    ASSERT_EQ(player.Effects.size(), 1u);
    auto* shader = dynamic_cast<FDemoPlayerEffectShader*>(player.Effects[0].get());
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->EffectPath, "Shaders/FXPassCheck.efx");
    EXPECT_EQ(shader->StartFrame, 30);
    EXPECT_EQ(shader->RouteMode, 6);
    // postprocessing="false" arrives as 0 and clearCustomTargets="true" as 1.
    EXPECT_EQ(shader->PostprocessingEnabled, 0);
    EXPECT_EQ(shader->ClearCustomTargets, 1);
    EXPECT_FALSE(shader->Effect); // made when the player prepares the effect
    // The composition written again from the loaded player is the same.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); }), bytes);

    // What FXPassCheck.efx declares.
    ASSERT_EQ(shader->CustomPasses.size(), 1u);
    // Pass and parameter names are held as ComputeNameKey keys, so the checks compare keys, not
    // strings.
    EXPECT_EQ(shader->CustomPasses[0].PassKey, ComputeNameKey("Base"));
    EXPECT_EQ(shader->CustomPasses[0].ParamKey, ComputeNameKey("IN_Base"));
    EXPECT_EQ(shader->CustomPasses[0].FormatCode, 1u);
    ASSERT_EQ(shader->InstanceCounts.size(), 1u);
    EXPECT_EQ(shader->InstanceCounts[0].PassKey, ComputeNameKey("Count"));
    EXPECT_EQ(shader->InstanceCounts[0].Count, 4u);
    ASSERT_EQ(shader->ComputePasses.size(), 1u);
    const FDemoPlayerEffectShader::FComputePass& pass = shader->ComputePasses[0];
    EXPECT_EQ(pass.ShaderPath, "Shaders/FXPassCheck_Count.efo.dx11");
    EXPECT_EQ(pass.FormatCode, 1u);
    EXPECT_EQ(pass.Width, 8);
    EXPECT_EQ(pass.Height, 8);
    EXPECT_EQ(pass.PingPong, 1);
    EXPECT_EQ(pass.PreDraw, 1);
    EXPECT_EQ(pass.ResultKey, ComputeNameKey("IN_Feedback"));
    // The declared keys keep the description's order, Gain then BaseColor, and the bindings below
    // follow the same order.
    const std::vector<uint64_t> declared = {ComputeNameKey("IN_Gain"), ComputeNameKey("IN_BaseColor")};
    EXPECT_EQ(shader->DeclaredTweakableKeys, declared);

    // The parameters made from the tweakables, with the composition's value and keys.
    ASSERT_TRUE(shader->Tweakables);
    EXPECT_TRUE(shader->Tweakables->HasNumericParameter(ComputeNameKey("IN_Gain"), FRHIVT_Float, 1));
    ASSERT_EQ(shader->TweakableBindings.size(), 2u);
    const FDemoPlayerEffectParam* gain = shader->FindParameter(shader->TweakableBindings[0].ParameterId);
    const FDemoPlayerEffectParam* base = shader->FindParameter(shader->TweakableBindings[1].ParameterId);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(gain->Name, "Gain");
    EXPECT_EQ(gain->Value[0], 2.0f);
    // The maximum of 4 was not in the composition text, which gave only the value 2.
    EXPECT_EQ(gain->MaxValue, 4.0f);
    EXPECT_EQ(base->Name, "BaseColor");
    EXPECT_TRUE(base->HasKeys());
    // EvaluateParameters takes seconds: frame 90 at 30 frames per second is 3.0, the second key,
    // so BaseColor is pure green.
    shader->EvaluateParameters(90.0f / 30.0f);
    EXPECT_NEAR(base->Value[0], 0.0, 1e-5);
    EXPECT_NEAR(base->Value[1], 1.0, 1e-5);

}

// An integer parameter of a description takes its Value and its Keys as whole numbers, and
// the composition carries them: the value in force outside the keys, the keys at their frames.
TEST(CompositionBuilderIntegers, IntegerParametersTakeValuesAndKeys)
{
    // Builds its own data root with an effect FXSteps, whose compiled file is a copy of the
    // pass-check shader and whose .efx declares a single Int parameter IN_Steps (0 to 50, default
    // 5).
    const FTestDirectory directory("composition-int");
    const std::filesystem::path root = directory.Path();
    std::filesystem::create_directories(root / "Shaders");
    std::filesystem::copy_file(std::string(FWS_GENERATED_DATA_DIR) + "/Shaders/FXPassCheck.efo.dx11", root / "Shaders/FXSteps.efo.dx11");
    std::ofstream(root / "Shaders/FXSteps.efx")
        << R"(<Effect><Parameter Name="IN_Steps" UIName="Steps" Type="Int" VMin="0" VMax="50" Default="5"/></Effect>)";
    // Filled inside the scope, so the application and its mount are gone before the bytes are read
    // back.
    std::vector<uint8_t> bytes;
    {
        FLogCapture log;
        FCompositionBuilderApplication app(root.string());
        ASSERT_TRUE(app.Mounted);
        FStoppedClock clock;
        FDemoPlayer builder(&clock, 0);
        std::vector<FPictureRequest> pictures;
        std::string error;
        // The key value -3 lies below VMin 0 and is still accepted.
        ASSERT_TRUE(ReadCompositionDescription(Composition(R"(
          <Effect type="Shader" start="0" end="300" path="Shaders/FXSteps.efx">
            <Value parameter="Steps" value="7"/>
            <Key parameter="Steps" frame="60" value="12"/>
            <Key parameter="Steps" frame="120" value="-3"/>
          </Effect>)"),
            builder, pictures, error))
            << error;
        EXPECT_TRUE(log.Fatals().empty());
        bytes = WriteToBytes([&](FArchiveWrite& archive) { builder.SaveComposition(archive); });

        // Four children, each refused with "one integer": a fraction, two numbers, a non-number,
        // and 4294967296, one past the largest uint32.
        const std::pair<const char*, const char*> refused[] = {
            {R"(<Value parameter="Steps" value="7.5"/>)", "one integer"},
            {R"(<Value parameter="Steps" value="7 8"/>)", "one integer"},
            {R"(<Key parameter="Steps" frame="10" value="x"/>)", "one integer"},
            {R"(<Value parameter="Steps" value="4294967296"/>)", "one integer"},
        };
        for (const auto& [child, reason] : refused)
        {
            // A new player for each case, so nothing from an earlier read is left in it.
            FDemoPlayer other(&clock, 0);
            error.clear();
            EXPECT_FALSE(ReadCompositionDescription(
                Composition(std::string(R"(<Effect type="Shader" start="0" end="300" path="Shaders/FXSteps.efx">)") + child + "</Effect>"),
                other, pictures, error))
                << child;
            EXPECT_NE(error.find(reason), std::string::npos) << child << ": " << error;
        }
    }
    // The root is removed before loading, so only the composition can supply the parameter.
    std::filesystem::remove_all(root);

    // Read back as the demo reads it, without the description.
    FStoppedClock clock;
    FDemoPlayer player(&clock, 0);
    player.LoadComposition(*MakeReader(bytes));
    ASSERT_EQ(player.Effects.size(), 1u);
    FDemoPlayerEffectParam* steps = nullptr;
    for (const auto& [id, parameter] : player.Effects[0]->Parameters)
        if (parameter->Name == "Steps")
            steps = parameter.get();
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->GetCurveType(), FSAVT_Int);
    EXPECT_EQ(steps->IntValue[0], 7);
    // The given value 7 becomes both the current and the default value, in place of the
    // description's default 5.
    EXPECT_EQ(steps->DefaultIntValue[0], 7);
    // Frame 60 is 2 seconds, the first key (12); frame 120 is 4 seconds, the second key (-3).
    player.Effects[0]->EvaluateParameters(60.0f / 30.0f);
    EXPECT_EQ(steps->IntValue[0], 12);
    player.Effects[0]->EvaluateParameters(120.0f / 30.0f);
    EXPECT_EQ(steps->IntValue[0], -3);
}

TEST_F(FCompositionShaderEffectTest, ShaderEffectsWithoutTheirFilesAreRefused)
{
    // Only a substring of the error is checked. The cases are a missing path, a path that is not
    // an .efx (both "needs the path"), an .efx that is not found, and a parameter the description
    // does not declare.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<Effect type="Shader" start="0" end="10"/>)", "needs the path"},
        {R"(<Effect type="Shader" start="0" end="10" path="Shaders/FXPassCheck.effect"/>)", "needs the path"},
        {R"(<Effect type="Shader" start="0" end="10" path="Shaders/Nowhere.efx"/>)", "not found"},
        {R"(<Effect type="Shader" start="0" end="10" path="Shaders/FXPassCheck.efx"><Value parameter="Nope" value="1"/></Effect>)",
            "unknown"},
    };
    for (const auto& [text, reason] : cases)
    {
        // A new player for each case, so a refused effect cannot carry over into the next case.
        FDemoPlayer builder(&Clock, 0);
        EXPECT_FALSE(Build(Composition(text), builder)) << text;
        EXPECT_NE(Error.find(reason), std::string::npos) << Error;
    }
}
}
