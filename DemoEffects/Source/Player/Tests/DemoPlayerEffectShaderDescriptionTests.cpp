// The shader effect's description without a device: what every element of a description
// becomes, the pass format codes, and descriptions that are refused.

#include "Core/Tests/LogCapture.h"
#include "Player/AttractorSystem3D.h"
#include "Player/Tests/DemoPlayerEffectShaderTestSupport.h"
#include "Player/FluidSim3D.h"
#include "SceneManager/MaterialTweakables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using FShaderEffect = FDemoPlayerEffectShader;

// Every element of the vocabulary, with attributes at their defaults, set, and out of range.
const char* const FullDescription = R"(<?xml version="1.0"?>
<Effect>
  <Camera Name="Orbit" PositionAndFOV="CamPos" TargetAndRotation="CamTarget" Sensitivity="0"/>
  <Camera Name="Half" PositionAndFOV="CamPos"/>
  <Camera Name="Slow" PositionAndFOV="P" TargetAndRotation="T" Sensitivity="0.5"/>
  <CustomPass Name="Blur" ParamName="IN_Blur" RTFormat="1" RTSizeX="256" RTSizeY="99999" Persistent="True"/>
  <CustomPass/>
  <CustomInstances Name="Sprites" Count="4"/>
  <CustomInstances Name="Nothing"/>
  <CustomInstances Name="Flood" Count="2000000000"/>
  <Parameter Name="IN_Speed" UIName="Speed" Type="float" VMin="0" VMax="10" Default="2.5"/>
  <Parameter Name="IN_Steps" Type="Int" VMin="2" VMax="9" Default="5"/>
  <Parameter Name="IN_Tint" Type="Color4" Default="0.5,0.25,1,1"/>
  <Parameter Name="IN_Shape" Type="Float5" Default="1"/>
  <Parameter Type="Float" Default="1"/>
  <Parameter Name="IN_Clip" Type="TextureVideo"/>
  <PerFrameCompute/>
  <PerFrameCompute Name="Shaders/Feedback.efo.dx11" UAVFormat="1" UAVSizeX="128" UAVSizeY="64" DispatchX="16" DispatchY="4"
                   PreDraw="False" PingPong="true" ParamName="IN_Feedback"/>
  <PerFrameCompute Name="Shaders/Loose.efo.dx11" UAVFormat="-1" UAVSizeX="0" UAVSizeY="40000" PreDraw="TRUE" PingPong="yes"/>
  <PerFrameCompute Name="Shaders/NoGroups.efo.dx11" DispatchX="0"/>
  <PerFrameCompute Name="Shaders/NegativeGroups.efo.dx11" DispatchY="-8"/>
  <FluidSim3D DensityName="IN_Density" SimSizeX="40" SimSizeY="200" SurfaceTension="0.25" Gravity="x"/>
  <AttractableSystem SimSizeX="16" LifeTime="3" Gravity="0, -2, 0.5" FullPrecision="True"/>
  <AttractableSystem PositionName="IN_Second" FullPrecision="TRUE"/>
  <Mystery Name="ignored"/>
</Effect>)";

// Each test gets a fresh effect spanning frames 0 to 300, and a log capture whose entries some
// tests count.
class FShaderDescriptionTest : public ::testing::Test
{
protected:
    FLogCapture Log;
    FShaderEffect Effect{0, 300};
};

// "Half" has no TargetAndRotation and is dropped, so three camera elements give two cameras in
// their original order.
TEST_F(FShaderDescriptionTest, CamerasNeedAllThreeNamesAndASensitivityAboveTheFloor)
{
    Read(Effect, FullDescription);
    ASSERT_EQ(Effect.Cameras.size(), 2u);
    EXPECT_EQ(Effect.Cameras[0].Name, "Orbit");
    EXPECT_EQ(Effect.Cameras[0].PositionAndFOVKey, Key("CamPos"));
    EXPECT_EQ(Effect.Cameras[0].TargetAndRotationKey, Key("CamTarget"));
    // The written Sensitivity of 0 is raised to 2^-14 (0.00006103515625), the lowest value a
    // camera keeps.
    EXPECT_EQ(Effect.Cameras[0].Sensitivity, 0.00006103515625f);
    EXPECT_EQ(Effect.Cameras[1].Name, "Slow");
    EXPECT_EQ(Effect.Cameras[1].Sensitivity, 0.5f);
    // The description has no attribute for the field of view, so 90 is the value the reader gives
    // every camera.
    EXPECT_EQ(Effect.Cameras[1].FieldOfView, 90.0f);
}

TEST_F(FShaderDescriptionTest, CustomPassesAndInstanceCounts)
{
    Read(Effect, FullDescription);
    struct FExpected
    {
        uint64_t PassKey, ParamKey;
        uint32_t Format;
        int32_t Width, Height;
        uint8_t Persistent;
    };
    // The second entry is the bare <CustomPass/>: with no names both keys are 0, with no sizes
    // both sides are -1, and the format code is 0.
    const FExpected expected[] = {
        {Key("Blur"), Key("IN_Blur"), 1, 256, 16384, 1}, // the height is brought within a 2D texture's side
        {0, 0, 0, -1, -1, 0},
    };
    ASSERT_EQ(Effect.CustomPasses.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        const FShaderEffect::FCustomPass& pass = Effect.CustomPasses[i];
        EXPECT_EQ(pass.PassKey, expected[i].PassKey);
        EXPECT_EQ(pass.ParamKey, expected[i].ParamKey);
        EXPECT_EQ(pass.FormatCode, expected[i].Format);
        EXPECT_EQ(pass.Width, expected[i].Width);
        EXPECT_EQ(pass.Height, expected[i].Height);
        EXPECT_EQ(pass.Persistent, expected[i].Persistent);
        // Without a device no render target is made, although the pass itself is kept.
        EXPECT_FALSE(pass.Target);
    }
    // The custom target's texture slot is reserved under its parameter name.
    ASSERT_TRUE(Effect.Tweakables);
    EXPECT_EQ(Effect.Tweakables->GetTextureType(Key("IN_Blur")), 1u);

    // "Nothing" has no Count and gets 0. Flood's 2000000000 is cut to 1048576 (2^20).
    const std::pair<uint64_t, uint32_t> counts[] = {{Key("Sprites"), 4}, {Key("Nothing"), 0}, {Key("Flood"), 1048576}};
    ASSERT_EQ(Effect.InstanceCounts.size(), std::size(counts));
    for (size_t i = 0; i < std::size(counts); ++i)
    {
        EXPECT_EQ(Effect.InstanceCounts[i].PassKey, counts[i].first);
        EXPECT_EQ(Effect.InstanceCounts[i].Count, counts[i].second);
    }
}

TEST_F(FShaderDescriptionTest, ParametersBecomeTweakablesWithTheirDescriptions)
{
    Read(Effect, FullDescription);
    ASSERT_TRUE(Effect.Tweakables);
    const FMaterialTweakables& tweakables = *Effect.Tweakables;

    // The Type text here is "float" in lower case and still gives a float parameter, so this type
    // name is matched without regard to case.
    EXPECT_TRUE(tweakables.HasNumericParameter(Key("IN_Speed"), FRHIVT_Float, 1));
    float speed = 0.0f;
    // The last argument is a byte count: 4 bytes holds one float, and 16 bytes holds the four
    // floats of the colour below.
    EXPECT_TRUE(tweakables.GetValue(Key("IN_Speed"), &speed, 4));
    EXPECT_EQ(speed, 2.5f);
    const FTweakableParameterInfo* info = tweakables.FindParameterInfo(Key("IN_Speed"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->UIName, "Speed");
    EXPECT_EQ(info->UIType, FTUT_Float);
    EXPECT_EQ(info->Minimum, 0.0f);
    EXPECT_EQ(info->Maximum, 10.0f);

    int32_t steps = 0;
    EXPECT_TRUE(tweakables.HasNumericParameter(Key("IN_Steps"), FRHIVT_Int32, 1));
    EXPECT_TRUE(tweakables.GetValue(Key("IN_Steps"), &steps, 4));
    EXPECT_EQ(steps, 5);
    ASSERT_NE(tweakables.FindParameterInfo(Key("IN_Steps")), nullptr);
    EXPECT_EQ(tweakables.FindParameterInfo(Key("IN_Steps"))->UIName, "IN_Steps"); // the name stands in

    float tint[4] = {};
    // The comma-separated Default gives each component in order, so "0.5,0.25,1,1" fills all four
    // floats.
    EXPECT_TRUE(tweakables.GetValue(Key("IN_Tint"), tint, 16));
    EXPECT_EQ(tint[0], 0.5f);
    EXPECT_EQ(tint[1], 0.25f);
    EXPECT_EQ(tint[2], 1.0f);
    EXPECT_EQ(tint[3], 1.0f);

    // An unknown type and a missing name add nothing.
    EXPECT_FALSE(tweakables.HasParameter(Key("IN_Shape")));

    // A video parameter: a texture entry (no device here, so empty), a size vector and a
    // video texture whose decoder never opens.
    EXPECT_EQ(tweakables.GetTextureType(Key("IN_Clip")), 1u);
    // The size vector's key is the parameter's name with "Size" appended, and it holds four
    // floats.
    EXPECT_TRUE(tweakables.HasNumericParameter(Key("IN_ClipSize"), FRHIVT_Float, 4));
    ASSERT_NE(tweakables.FindParameterInfo(Key("IN_Clip")), nullptr);
    EXPECT_EQ(tweakables.FindParameterInfo(Key("IN_Clip"))->UIType, 15);
    ASSERT_EQ(Effect.VideoTextures.size(), 1u);
    EXPECT_EQ(Effect.VideoTextures[0].Name, "IN_Clip");
    EXPECT_EQ(Effect.VideoTextures[0].NameKey, Key("IN_Clip"));
    EXPECT_EQ(Effect.VideoTextures[0].SizeKey, Key("IN_ClipSize"));
    // The description gives no speed, so the video texture's speed defaults to 1.
    EXPECT_EQ(Effect.VideoTextures[0].Speed, 1.0f);
    EXPECT_FALSE(Effect.VideoTextures[0].Decoder);

    // Only parameters that became tweakables are listed, in description order. IN_Shape and the
    // nameless parameter are left out, and so is the attractor's IN_Attr0Pos, even though it is a
    // tweakable.
    const std::vector<uint64_t> declared = {Key("IN_Speed"), Key("IN_Steps"), Key("IN_Tint"), Key("IN_Clip")};
    EXPECT_EQ(Effect.DeclaredTweakableKeys, declared);
}

TEST_F(FShaderDescriptionTest, ComputePassesWithDefaultsFlagsAndRefusedGroupSizes)
{
    Read(Effect, FullDescription);
    struct FExpected
    {
        const char* Path;
        uint32_t Format;
        int32_t Width, Height;
        uint32_t GroupX, GroupY;
        uint64_t ResultKey;
        uint8_t PreDraw, PingPong;
    };
    // The first entry is the bare <PerFrameCompute/>: empty path, sides of -1, 8 by 8 groups, the
    // IN_CSResult result key, PreDraw on and PingPong off. Feedback shows that "False" turns
    // PreDraw off and "true" turns PingPong on.
    const FExpected expected[] = {
        {"", 0, -1, -1, 8, 8, Key("IN_CSResult"), 1, 0},
        {"Shaders/Feedback.efo.dx11", 1, 128, 64, 16, 4, Key("IN_Feedback"), 0, 1},
        // Only the exact texts of a flag count; a side of 0 is the window's, one past the limit is cut.
        {"Shaders/Loose.efo.dx11", 0xFFFFFFFFu, -1, 16384, 8, 8, Key("IN_CSResult"), 1, 0},
    };
    // Five compute elements give three passes, because NoGroups and NegativeGroups are dropped.
    ASSERT_EQ(Effect.ComputePasses.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        const FShaderEffect::FComputePass& pass = Effect.ComputePasses[i];
        EXPECT_EQ(pass.ShaderPath, expected[i].Path);
        EXPECT_EQ(pass.FormatCode, expected[i].Format);
        EXPECT_EQ(pass.Width, expected[i].Width);
        EXPECT_EQ(pass.Height, expected[i].Height);
        EXPECT_EQ(pass.GroupSizeX, expected[i].GroupX);
        EXPECT_EQ(pass.GroupSizeY, expected[i].GroupY);
        EXPECT_EQ(pass.ResultKey, expected[i].ResultKey);
        EXPECT_EQ(pass.PreDraw, expected[i].PreDraw);
        EXPECT_EQ(pass.PingPong, expected[i].PingPong);
        // Without a device nothing is made: the passes are there but never run.
        EXPECT_FALSE(pass.Shader);
        EXPECT_FALSE(pass.Targets[0]);
    }
    // The passes with a group size of 0 or below are left out, and say so. Without a device no
    // shader file is looked for, so none is reported missing.
    int refused = 0, missing = 0;
    // Log lines are counted by a fragment of their message, so each matching entry adds 1 to its
    // counter.
    for (const FLogCapture::FEntry& entry : Log.Entries())
    {
        refused += entry.Message.find("has a group size of") != std::string::npos;
        missing += entry.Message.find("is missing or does not compile; the compute pass is left out") != std::string::npos;
    }
    // One refusal for DispatchX="0" and one for DispatchY="-8".
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(missing, 0);
}

TEST_F(FShaderDescriptionTest, SimulationsTakeTheirKeysAndSettings)
{
    Read(Effect, FullDescription);
    ASSERT_TRUE(Effect.FluidSim);
    EXPECT_EQ(Effect.FluidDensityKey, Key("IN_Density"));
    // The description names only the density. The four position and velocity keys and the size key
    // take fixed IN_FS3D names.
    EXPECT_EQ(Effect.FluidPosition0Key, Key("IN_FS3DPosition0"));
    EXPECT_EQ(Effect.FluidPosition1Key, Key("IN_FS3DPosition1"));
    EXPECT_EQ(Effect.FluidVelocity0Key, Key("IN_FS3DVelocity0"));
    EXPECT_EQ(Effect.FluidVelocity1Key, Key("IN_FS3DVelocity1"));
    EXPECT_EQ(Effect.FluidSimSizeKey, Key("IN_FS3DSimSize"));
    EXPECT_EQ(Effect.FluidSim->SimSizeX, 40u);
    EXPECT_EQ(Effect.FluidSim->SimSizeY, 128u); // the simulation's own limit
    // SimSizeZ and the warm-up steps are absent from the element, so these are the values the
    // simulation already had.
    EXPECT_EQ(Effect.FluidSim->SimSizeZ, 64u);
    EXPECT_EQ(Effect.FluidSim->SimWarmupSteps, 8u);
    EXPECT_EQ(Effect.FluidSim->SurfaceTension, 0.25f);
    EXPECT_EQ(Effect.FluidSim->Gravity, 0.0f); // present but unreadable: the temporary's 0
    EXPECT_EQ(Effect.FluidSim->ForceK, 0.15f);  // absent: the simulation's own value

    ASSERT_EQ(Effect.Attractors.size(), 2u);
    EXPECT_EQ(Effect.Attractors[0]->SimSizeX, 16u);
    // SimSizeY is absent and keeps 32. LifeTime and Gravity come from the element, and Gravity is
    // parsed despite the spaces after its commas.
    EXPECT_EQ(Effect.Attractors[0]->SimSizeY, 32u);
    EXPECT_EQ(Effect.Attractors[0]->LifeTime, 3.0f);
    EXPECT_EQ(Effect.Attractors[0]->Gravity[0], 0.0f);
    EXPECT_EQ(Effect.Attractors[0]->Gravity[1], -2.0f);
    EXPECT_EQ(Effect.Attractors[0]->Gravity[2], 0.5f);
    // "True" sets FullPrecision but the second attractor's "TRUE" leaves it at 0, so this flag is
    // matched on its exact text.
    EXPECT_EQ(Effect.Attractors[0]->FullPrecision, 1);
    EXPECT_EQ(Effect.Attractors[1]->FullPrecision, 0);
    // The second attractor's PositionName replaces only its position key. Its other three keys
    // keep the same index-0 names as the first attractor.
    const std::vector<uint64_t> positions = {Key("IN_Attractable0Positions"), Key("IN_Second")};
    const std::vector<uint64_t> minMax(2, Key("IN_Attractable0MinMax"));
    const std::vector<uint64_t> sizes(2, Key("IN_Attractable0SimSize"));
    const std::vector<uint64_t> binds(2, Key("IN_Attr0Pos"));
    EXPECT_EQ(Effect.AttractorPositionKeys, positions);
    EXPECT_EQ(Effect.AttractorMinMaxKeys, minMax);
    EXPECT_EQ(Effect.AttractorSimSizeKeys, sizes);
    EXPECT_EQ(Effect.AttractorBindKeys, binds);

    // Both attractors share the one position parameter that the first made.
    ASSERT_EQ(Effect.TweakableBindings.size(), 1u);
    // The generated parameter takes the first id in the description's range, and NextParameterId
    // then moves one past it.
    EXPECT_EQ(Effect.TweakableBindings[0].ParameterId, 0x0F800000u);
    EXPECT_EQ(Effect.TweakableBindings[0].Key, Key("IN_Attr0Pos"));
    EXPECT_EQ(Effect.NextParameterId, 0x0F800001u);
    const FDemoPlayerEffectParam* position = Effect.FindParameter(0x0F800000u);
    ASSERT_NE(position, nullptr);
    // The parameter's name is the bind key without its "IN_" prefix, and its range is -100 to 100.
    EXPECT_EQ(position->Name, "Attr0Pos");
    EXPECT_EQ(position->MinValue, -100.0f);
    EXPECT_EQ(position->MaxValue, 100.0f);
    EXPECT_EQ(position->GetCurveType(), FSAVT_Vector);
    // This generated parameter is marked as saved, unlike the effect's own Color parameter, which
    // the registry test shows unsaved.
    EXPECT_TRUE(position->Saved);
    ASSERT_TRUE(Effect.Tweakables->HasNumericParameter(Key("IN_Attr0Pos"), FRHIVT_Float, 4));
    const FTweakableParameterInfo* info = Effect.Tweakables->FindParameterInfo(Key("IN_Attr0Pos"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->UIName, "Attr0Pos");
    EXPECT_EQ(info->UIType, FTUT_Float4);
}

TEST(FShaderDescriptionFormats, PassCodesMapToFormats)
{
    // Codes 0 to 6 each map to one format, while 7 and uint32_t(-1) fall back to the same format
    // as 0.
    const std::pair<uint32_t, FRHIPixelFormat> table[] = {
        {0, FRHIPF_R8G8B8A8UNorm}, {1, FRHIPF_R16G16B16A16Float}, {2, FRHIPF_R16Float}, {3, FRHIPF_R32Float},
        {4, FRHIPF_R32UInt}, {5, FRHIPF_R32G32B32A32Float}, {6, FRHIPF_R32G32B32A32UInt}, {7, FRHIPF_R8G8B8A8UNorm},
        {uint32_t(-1), FRHIPF_R8G8B8A8UNorm}};
    for (const auto& [code, format] : table)
        EXPECT_EQ(MapPassFormatCode(code), format) << code;
    // The numbers of the formats as the description's users know them.
    EXPECT_EQ(uint32_t(MapPassFormatCode(1)), 7u);
    // These pin the enum's underlying values, so renumbering FRHIPixelFormat would change what a
    // description's code means.
    EXPECT_EQ(uint32_t(MapPassFormatCode(2)), 38u);
    EXPECT_EQ(uint32_t(MapPassFormatCode(0)), 19u);
}

TEST_F(FShaderDescriptionTest, ASecondDescriptionReplacesEverythingTheFirstMade)
{
    Read(Effect, FullDescription);
    ASSERT_NE(Effect.FindParameter(0x0F800000u), nullptr);
    Effect.Tweakables.Reset(); // as a new path does before reading
    // The second description holds nothing but one instance entry, so any other list that is not
    // empty after this read would be left over from the first read.
    Read(Effect, R"(<Effect><CustomInstances Name="Only" Count="2"/></Effect>)");
    EXPECT_TRUE(Effect.Cameras.empty());
    EXPECT_TRUE(Effect.CustomPasses.empty());
    EXPECT_TRUE(Effect.ComputePasses.empty());
    EXPECT_TRUE(Effect.VideoTextures.empty());
    EXPECT_TRUE(Effect.Attractors.empty());
    EXPECT_TRUE(Effect.AttractorBindKeys.empty());
    EXPECT_TRUE(Effect.TweakableBindings.empty());
    EXPECT_TRUE(Effect.DeclaredTweakableKeys.empty());
    EXPECT_FALSE(Effect.FluidSim);
    EXPECT_EQ(Effect.FluidDensityKey, 0u);
    // The attractor's generated parameter is removed along with the rest of what the first
    // description made.
    EXPECT_EQ(Effect.FindParameter(0x0F800000u), nullptr);
    ASSERT_EQ(Effect.InstanceCounts.size(), 1u);
    EXPECT_EQ(Effect.InstanceCounts[0].Count, 2u);
    // The effect's own parameters stay.
    EXPECT_NE(Effect.FindParameter(FShaderEffect::ColorParameterId), nullptr);
    EXPECT_NE(Effect.FindParameter(FShaderEffect::RectParameterId), nullptr);
}

TEST_F(FShaderDescriptionTest, BrokenDescriptionsLeaveNothingMadeFromThem)
{
    const std::string full = FullDescription;
    // The last text has 30 of its 31 characters, so it keeps the embedded NUL and what follows it
    // but ends without the final '>'.
    const std::string broken[] = {
        "",
        "not xml at all",
        full.substr(0, full.size() / 2),                 // cut in the middle
        "<Root><CustomPass Name=\"A\"/></Root>",        // no Effect element
        "<Effect><CustomPass Name=\"A\"></Effect>",     // unclosed element
        "<Effect><Parameter Name=\"X\" Type=\"Float\" Default=\"1\"</Effect>",
        std::string("<Effect>\0<CustomPass/></Effect>", 30),
    };
    for (const std::string& text : broken)
    {
        SCOPED_TRACE(text);
        // Every case first reads the full description, so an empty list afterwards shows that the
        // broken read cleared what the full one made.
        Read(Effect, FullDescription);
        // Tweakables is reset first, so a non-null value afterwards could only come from the
        // broken read.
        Effect.Tweakables.Reset();
        Read(Effect, text);
        EXPECT_TRUE(Effect.Cameras.empty());
        EXPECT_TRUE(Effect.CustomPasses.empty());
        EXPECT_TRUE(Effect.InstanceCounts.empty());
        EXPECT_TRUE(Effect.ComputePasses.empty());
        EXPECT_TRUE(Effect.Attractors.empty());
        EXPECT_FALSE(Effect.FluidSim);
        EXPECT_FALSE(Effect.Tweakables);
        // The parameter count equals that of a fresh effect, so only the effect's own parameters
        // remain.
        EXPECT_EQ(Effect.Parameters.size(), FShaderEffect(0, 300).Parameters.size());
    }
}

TEST_F(FShaderDescriptionTest, AMissingDescriptionFileLeavesNothing)
{
    Read(Effect, FullDescription);
    // The file named here is absent, and reading it still clears everything the earlier read made.
    Effect.ReadDescription("Shaders/DoesNotExist.efx");
    EXPECT_TRUE(Effect.CustomPasses.empty());
    EXPECT_TRUE(Effect.Attractors.empty());
    EXPECT_EQ(Effect.FindParameter(0x0F800000u), nullptr);
}
}
