// The shader effect's record in a composition without a device: its bytes, save -> load ->
// save, older records, and records that are refused.

#include "Core/Tests/LogCapture.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/Tests/DemoPlayerEffectShaderTestSupport.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using FShaderEffect = FDemoPlayerEffectShader;

std::vector<uint8_t> SaveRecord(const FDemoPlayerEffect& effect)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
}

bool LoadRecord(FDemoPlayerEffect& effect, const std::vector<uint8_t>& bytes)
{
    return effect.Load(*MakeReader(bytes));
}

// Overwrites sizeof(T) bytes at the offset with the value's in-memory bytes. The ASSERT_LE ends
// only this helper, so the calling test goes on with the bytes unchanged.
template <typename T>
void Poke(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    ASSERT_LE(offset + sizeof(T), bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Holds one element of most kinds, so the saved record has a filled entry in each list.
const char* const Description = R"(<Effect>
  <Camera Name="Orbit" PositionAndFOV="CamPos" TargetAndRotation="CamTarget" Sensitivity="2"/>
  <CustomPass Name="Blur" ParamName="IN_Blur" RTFormat="1" RTSizeX="256" RTSizeY="128" Persistent="true"/>
  <CustomInstances Name="Sprites" Count="4"/>
  <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
  <Parameter Name="IN_Tint" Type="Color4" Default="0.5,0.25,1,1"/>
  <Parameter Name="IN_Clip" Type="TextureVideo"/>
  <PerFrameCompute Name="Shaders/Feedback.efo.dx11" UAVFormat="1" UAVSizeX="128" UAVSizeY="64" PreDraw="false" PingPong="true"/>
  <FluidSim3D SimSizeX="32" SimSizeY="32" SimSizeZ="32" SurfaceTension="0.25"/>
  <AttractableSystem SimSizeX="16" SimSizeY="8" LifeTime="3"/>
</Effect>)";

class FShaderRecordTest : public ::testing::Test
{
protected:
    FLogCapture Log;
};

// The empty effect's record is built from the same base part written by a post-processing effect,
// followed by each field the shader effect adds, with every count and key at zero.
TEST_F(FShaderRecordTest, AnEmptyEffectWritesItsFixedFieldsAfterThePostprocessingPart)
{
    FShaderEffect effect(10, 200);
    // The same base part, written by the effect with post-processing alone.
    FDemoPlayerEffectWithPP base(10, 200, FDPET_Shader, true);
    // Matches the pass-through setting a new shader effect starts with.
    base.PostprocessingSettings.PassThruOnly = 1;
    const float unit[2] = {0, 1}, signedUnit[2] = {-1, 1}, white[4] = {1, 1, 1, 1}, full[4] = {0, 0, 1, 1};
    // Ids 0 and 1 match the Color and Rect parameters every shader effect creates for itself.
    base.CreateColorParameter(0, "Color", unit, white, 1, false);
    base.CreateVectorParameter(1, "Rect", signedUnit, full, 1, false);
    FByteTable expected;
    expected.Append(SaveRecord(base));
    expected.U32(0);                             // path
    expected.U8(0).U8(1).U8(0);                  // clear targets, post-processing, depth of field
    expected.U32(0x0F800000u).U8(0).U8(0);       // next parameter id, FXAA, FXAA luma
    expected.U8(0);                              // no tweakables
    for (int i = 0; i < 6; ++i)
        expected.U32(0);                         // bindings, cameras, videos, compute, custom, instances
    expected.U8(0).Zeros(6 * 8);                 // no fluid, its six keys
    expected.U32(0).U32(0);                      // attractors, declared keys
    const std::vector<uint8_t> saved = SaveRecord(effect);
    // Sizes are checked first so that the byte loop below stays inside both vectors, and a failure
    // there reports the first differing offset.
    ASSERT_EQ(saved.size(), expected.Bytes.size());
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i], expected.Bytes[i]) << i;
}

TEST_F(FShaderRecordTest, SaveLoadSaveIsByteIdentical)
{
    FShaderEffect effect(30, 600);
    Read(effect, Description);
    effect.EffectPath = "Shaders/Wave.efx";
    // These fields are set by hand because no description gives them, so their round trip is
    // checked separately.
    effect.ClearCustomTargets = 1;
    effect.DepthOfFieldEnabled = 1;
    effect.FXAAEnabled = 1;
    effect.Cameras[0].HasExtra = 1;
    effect.Cameras[0].ExtraValue0 = 7;
    effect.Cameras[0].ExtraText1 = "rig";
    effect.VideoTextures[0].Path = "Videos/Clip.ivf";
    const float moved[4] = {1, 2, 3, 0};
    // A key at frame 45 on the generated position parameter checks that a parameter made from the
    // description saves its curve as well.
    effect.FindParameter(0x0F800000u)->SetKey(45, moved);
    const std::vector<uint8_t> first = SaveRecord(effect);

    // Built with other frames, so every value checked below must come from the record.
    FShaderEffect loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, first));
    EXPECT_EQ(SaveRecord(loaded), first);

    EXPECT_EQ(loaded.EffectPath, "Shaders/Wave.efx");
    EXPECT_EQ(loaded.NextParameterId, 0x0F800001u);
    ASSERT_EQ(loaded.CustomPasses.size(), 1u);
    EXPECT_EQ(loaded.CustomPasses[0].Width, 256);
    EXPECT_EQ(loaded.CustomPasses[0].Persistent, 1);
    ASSERT_EQ(loaded.ComputePasses.size(), 1u);
    EXPECT_EQ(loaded.ComputePasses[0].PingPong, 1);
    EXPECT_EQ(loaded.ComputePasses[0].PreDraw, 0);
    ASSERT_TRUE(loaded.FluidSim);
    EXPECT_EQ(loaded.FluidSim->SurfaceTension, 0.25f);
    ASSERT_EQ(loaded.Attractors.size(), 1u);
    EXPECT_EQ(loaded.Attractors[0]->LifeTime, 3.0f);
    EXPECT_EQ(loaded.Cameras[0].ExtraText1, "rig");
    EXPECT_EQ(loaded.VideoTextures[0].Path, "Videos/Clip.ivf");
    ASSERT_TRUE(loaded.Tweakables);
    float speed = 0.0f;
    EXPECT_TRUE(loaded.Tweakables->GetValue(ComputeNameKey("IN_Speed"), &speed, 4));
    EXPECT_EQ(speed, 2.5f);
    const FDemoPlayerEffectParam* position = loaded.FindParameter(0x0F800000u);
    ASSERT_NE(position, nullptr);
    EXPECT_TRUE(position->HasKeys());
}

TEST_F(FShaderRecordTest, AVersionOneRecordHasNoPersistentFlags)
{
    FShaderEffect effect(0, 100);
    Read(effect, R"(<Effect><CustomPass Name="Trail" ParamName="IN_Trail" Persistent="true"/></Effect>)");
    std::vector<uint8_t> bytes = SaveRecord(effect);
    // The base record's version is the first 32-bit field.
    Poke<uint32_t>(bytes, 0, 1); // the base record's version
    // After the custom pass: instance count, fluid byte and keys, attractor and key counts.
    const size_t persistentAt = bytes.size() - (4 + 1 + 48 + 4 + 4) - 1;
    // Confirms that the offset really points at the Persistent byte before it is removed.
    ASSERT_EQ(bytes[persistentAt], 1);
    // A version-1 record has no Persistent byte, so it is taken out to match that layout.
    bytes.erase(bytes.begin() + std::ptrdiff_t(persistentAt));

    FShaderEffect loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, bytes));
    ASSERT_EQ(loaded.CustomPasses.size(), 1u);
    EXPECT_EQ(loaded.CustomPasses[0].PassKey, ComputeNameKey("Trail"));
    EXPECT_EQ(loaded.CustomPasses[0].ParamKey, ComputeNameKey("IN_Trail"));
    EXPECT_EQ(loaded.CustomPasses[0].Persistent, 0);
}

// Every shorter prefix, including the empty one, must fail to load.
TEST_F(FShaderRecordTest, ARecordCutAnywhereIsRefused)
{
    FShaderEffect effect(0, 100);
    Read(effect, Description);
    const std::vector<uint8_t> bytes = SaveRecord(effect);
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        FShaderEffect loaded(0, 100);
        EXPECT_FALSE(LoadRecord(loaded, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)))) << size;
    }
}

TEST_F(FShaderRecordTest, OutOfRangeFieldsAreRefusedOrClamped)
{
    FShaderEffect effect(0, 100);
    Read(effect, R"(<Effect><PerFrameCompute Name="a"/><CustomInstances Name="Many" Count="3"/></Effect>)");
    const std::vector<uint8_t> bytes = SaveRecord(effect);
    // From the end: declared keys count, attractor count, fluid keys and byte.
    const size_t tail = 4 + 4 + 48 + 1;
    // The one instance entry (key, count), its list's count, then the empty custom pass list.
    const size_t instanceCountAt = bytes.size() - tail - 4;
    // Steps back over the instance entry's 8-byte key, its list's 4-byte count, and then the
    // custom pass list's 4-byte count.
    const size_t customCountAt = instanceCountAt - 8 - 4 - 4;
    // A compute pass's fields end with the group sizes, the result key and the two flags.
    const size_t groupSizeXAt = customCountAt - 1 - 1 - 8 - 4 - 4;

    {
        std::vector<uint8_t> zeroGroups = bytes;
        Poke<uint32_t>(zeroGroups, groupSizeXAt, 0);
        FShaderEffect loaded(0, 100);
        EXPECT_FALSE(LoadRecord(loaded, zeroGroups)) << "a group size of 0 divides the target size";
    }
    {
        std::vector<uint8_t> flood = bytes;
        // An instance count of 0xFFFFFFFF is cut to 1048576 (2^20), the same limit the description
        // reader applies.
        Poke<uint32_t>(flood, instanceCountAt, 0xFFFFFFFFu);
        FShaderEffect loaded(0, 100);
        ASSERT_TRUE(LoadRecord(loaded, flood));
        ASSERT_EQ(loaded.InstanceCounts.size(), 1u);
        EXPECT_EQ(loaded.InstanceCounts[0].Count, 1048576u);
    }
    {
        std::vector<uint8_t> hugeCount = bytes;
        // 0x40000000 keys at 8 bytes each would need 2^33 bytes, yet nothing follows the count.
        Poke<uint32_t>(hugeCount, bytes.size() - 4, 0x40000000u); // declared keys the record cannot hold
        FShaderEffect loaded(0, 100);
        EXPECT_FALSE(LoadRecord(loaded, hugeCount));
    }
    {
        std::vector<uint8_t> wideTarget = bytes;
        // The width and height are the two 32-bit fields before GroupSizeX. A width of 2^20 is cut
        // to 16384, and a height of -7 becomes -1.
        Poke<int32_t>(wideTarget, groupSizeXAt - 8, 1 << 20); // width
        Poke<int32_t>(wideTarget, groupSizeXAt - 4, -7);      // height
        FShaderEffect loaded(0, 100);
        ASSERT_TRUE(LoadRecord(loaded, wideTarget));
        EXPECT_EQ(loaded.ComputePasses[0].Width, 16384);
        EXPECT_EQ(loaded.ComputePasses[0].Height, -1);
    }
}

TEST_F(FShaderRecordTest, TheRegistryMakesShaderEffects)
{
    RegisterDemoPlayerEffectTypes();
    EXPECT_STREQ(GetEffectTypeName(FDPET_Shader), "Shader effect");
    EXPECT_EQ(GetEffectTypeColor(FDPET_Shader), 0xFFAA8080u);
    const FDemoPlayerEffectFactory factory = GetEffectTypeFactory(FDPET_Shader);
    ASSERT_NE(factory, nullptr);
    // The factory returns a new effect, which the unique_ptr owns and deletes.
    std::unique_ptr<FDemoPlayerEffect> effect(factory());
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->TypeId, uint32_t(FDPET_Shader));
    // A shader effect made by the factory spans frames 0 to 100.
    EXPECT_EQ(effect->StartFrame, 0);
    EXPECT_EQ(effect->EndFrame, 100);
    auto* shader = dynamic_cast<FShaderEffect*>(effect.get());
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->UsesPostprocessing());
    EXPECT_FALSE(shader->UsesDepthOfField());
    EXPECT_EQ(shader->PostprocessingSettings.PassThruOnly, 1);
    const FDemoPlayerEffectParam* color = shader->FindParameter(0);
    const FDemoPlayerEffectParam* rect = shader->FindParameter(1);
    ASSERT_NE(color, nullptr);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(color->Name, "Color");
    EXPECT_EQ(rect->Name, "Rect");
    const float white[4] = {1, 1, 1, 1}, full[4] = {0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(color->Value, white, 16), 0);
    EXPECT_EQ(std::memcmp(rect->Value, full, 16), 0);
    // The effect's own Color parameter is not marked as saved.
    EXPECT_FALSE(color->Saved);
}

TEST_F(FShaderRecordTest, OnlyDescriptionPathsAreTaken)
{
    FShaderEffect effect(0, 100);
    Read(effect, Description);
    ASSERT_NE(effect.FindParameter(0x0F800000u), nullptr);
    // ".fx" is refused as a description path. The effect drops everything read from the earlier
    // description and leaves the path empty, but keeps its own parameters 0 and 1.
    effect.SetEffectPath("Shaders/wave.fx");
    EXPECT_EQ(effect.EffectPath, "");
    EXPECT_FALSE(effect.Tweakables);
    EXPECT_TRUE(effect.TweakableBindings.empty());
    EXPECT_TRUE(effect.Cameras.empty());
    EXPECT_EQ(effect.FindParameter(0x0F800000u), nullptr);
    EXPECT_NE(effect.FindParameter(0), nullptr);
    EXPECT_NE(effect.FindParameter(1), nullptr);
    // The upper-case ".EFX" is accepted, so the extension is matched without regard to case.
    effect.SetEffectPath("Shaders/WAVE.EFX");
    EXPECT_EQ(effect.EffectPath, "Shaders/WAVE.EFX");
}
}
