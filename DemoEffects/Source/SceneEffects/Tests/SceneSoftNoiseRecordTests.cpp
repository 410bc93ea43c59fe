// The soft-noise volume's record: what its writer puts after the gizmo part, read back through
// the scene-effect factory byte for byte, and the records the reader refuses.

#include "SceneEffectRecordSupport.h"

#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneSoftNoise.h"

#include <gtest/gtest.h>

namespace
{
// Gives every field a value different from the others, so a field that is written out of place
// changes the bytes.
FComPointer<FSceneSoftNoise> MakeCloud(const std::string& gradient)
{
    FComPointer<FSceneSoftNoise> cloud;
    cloud.Attach(new FSceneSoftNoise(nullptr, "Cloud"));
    cloud->GridWidth = 64;
    cloud->GridHeight = 32;
    cloud->GridDepth = 17;
    cloud->TimeScale = 0.25f;
    cloud->Frequency = 3.5f;
    cloud->Lacunarity = 2.0f;
    cloud->Gain = 0.5f;
    cloud->OutputScale = 0.75f;
    cloud->OutputBias = -0.125f;
    cloud->GradientName = gradient;
    cloud->Albedo = FVector4DFloat(0.5f, 0.25f, 1.0f, 0.0f);
    cloud->Emission = FVector4DFloat(0.0f, 1.0f, 2.0f, 3.0f);
    cloud->Roughness = 0.875f;
    cloud->Absorption = FVector4DFloat(10.0f, 20.0f, 30.0f, 4.0f);
    cloud->TracingSteps = 48;
    return cloud;
}

// Writes the gizmo part, three grid sizes, six floats, the gradient name, two vectors, the
// roughness, the absorption vector and the step count.
std::vector<uint8_t> ExpectedRecord(const std::string& gradient)
{
    FByteTable table;
    table.Append(GizmoPart("Cloud", FSRT_AerosolVolume)).U32(64).U32(32).U32(17);
    table.F32(0.25f).F32(3.5f).F32(2.0f).F32(0.5f).F32(0.75f).F32(-0.125f);
    String(table, gradient);
    Vector4(table, 0.5f, 0.25f, 1.0f, 0.0f);
    Vector4(table, 0.0f, 1.0f, 2.0f, 3.0f);
    table.F32(0.875f);
    Vector4(table, 10.0f, 20.0f, 30.0f, 4.0f);
    table.I32(48);
    return table.Bytes;
}
} // namespace

TEST(SceneSoftNoiseRecord, FieldsFollowTheGizmoPartAndReadBackToTheSameBytes)
{
    // Covers a named ramp and an empty name, which loads as the default.
    for (const std::string gradient : {"Textures/CloudRamp.dds", ""})
    {
        SCOPED_TRACE(gradient);
        const std::vector<uint8_t> saved = SaveObject(*MakeCloud(gradient));
        EXPECT_EQ(saved, ExpectedRecord(gradient));
        // The fixed fields take 92 bytes. The name adds 4 bytes, plus its characters and one more
        // byte when it is not empty. So the empty case gives 96, and "Textures/CloudRamp.dds" (22
        // characters) gives 119.
        EXPECT_EQ(saved.size() - GizmoPart("Cloud", FSRT_AerosolVolume).size(), gradient.empty() ? 96u : 97u + gradient.size());
        const FComPointer<FSceneGizmo> loaded = LoadObject(saved, FSRT_AerosolVolume);
        ASSERT_TRUE(loaded);
        EXPECT_STREQ(loaded->GetTypeName(), "AerosolVolume");
        const FSceneSoftNoise& cloud = static_cast<const FSceneSoftNoise&>(*loaded);
        if (gradient.empty())
        {
            // On saving again, the default name is written in place of the empty one.
            EXPECT_EQ(cloud.GradientName, FSceneSoftNoise::DefaultGradient) << "an empty name loads the default ramp";
            EXPECT_EQ(SaveObject(cloud), ExpectedRecord(FSceneSoftNoise::DefaultGradient));
        }
        else
            EXPECT_EQ(SaveObject(cloud), saved);
    }
}

TEST(SceneSoftNoiseRecord, ShortOrUnacceptableRecordsAreRefused)
{
    const std::vector<uint8_t> whole = ExpectedRecord("Textures/CloudRamp.dds");
    const size_t gizmo = GizmoPart("Cloud", FSRT_AerosolVolume).size();
    // Every strict prefix is refused, including the empty one.
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(whole.begin(), whole.begin() + length), FSRT_AerosolVolume)) << "cut at " << length;

    struct FCase
    {
        const char* What;
        size_t Offset;
        uint32_t Value;
    };
    // The name follows the three 4-byte sizes (12 bytes) and the six floats (24 bytes).
    const size_t name = gizmo + 36;
    for (const FCase& c : {FCase{"grid width 0", gizmo, 0}, FCase{"grid height above the largest", gizmo + 4, FSceneSoftNoise::MaxGridSize + 1},
             FCase{"grid depth 2^31", gizmo + 8, 0x80000000u}, FCase{"name longer than the rest", name, 1000},
             FCase{"name longer than a path", name, MaxSceneEffectPathLength + 1}})
    {
        SCOPED_TRACE(c.What);
        std::vector<uint8_t> bytes = whole;
        // This case rebuilds the record instead of patching it. It keeps the bytes before the
        // name, writes a name of MaxSceneEffectPathLength + 1 letters, and then appends the rest.
        // The original name took 4 + 23 bytes: the length, 22 characters and one extra byte.
        if (c.Offset == name && c.Value == MaxSceneEffectPathLength + 1)
        {
            // A long name that the record really holds.
            FByteTable table;
            table.Raw(bytes.data(), name);
            String(table, std::string(MaxSceneEffectPathLength + 1, 'a'));
            table.Raw(bytes.data() + name + 4 + 23, bytes.size() - name - 4 - 23);
            bytes = table.Bytes;
        }
        else
            memcpy(bytes.data() + c.Offset, &c.Value, 4);
        EXPECT_FALSE(LoadObject(bytes, FSRT_AerosolVolume));
    }
    // The untouched record loads, so each refusal above comes from its edit.
    EXPECT_TRUE(LoadObject(whole, FSRT_AerosolVolume)) << "the intact record loads";
}

TEST(SceneSoftNoiseRecord, TheFactoryMakesNothingForTypesItDoesNotKnow)
{
    const std::vector<uint8_t> whole = ExpectedRecord("Textures/CloudRamp.dds");
    // These type codes are ones the factory does not recognise, so a valid record still yields no
    // object.
    for (uint32_t type : {uint32_t(FSRT_Custom), uint32_t(FSRT_Custom + 4), uint32_t(FSRT_Custom + 7), 5000u})
        EXPECT_FALSE(LoadObject(whole, type)) << type;
}
