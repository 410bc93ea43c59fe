// The shader-based object's record and its ".efs" parameter description, without a device:
// what the writer puts after the gizmo part, read back through the scene-effect factory byte
// for byte, the records the reader refuses, and the parameters a description declares.

#include "SceneEffectRecordSupport.h"

#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/ShaderBasedEffect.h"
#include "SceneManager/MaterialTweakables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Passes the text with its exact size, so the parser never relies on a terminating NUL, and passes
// null for the last argument, as every description test here does.
FComPointer<FMaterialTweakables> Parse(const std::string& text)
{
    return FShaderBasedEffect::ParseTweakablesDescription(text.c_str(), text.size(), nullptr);
}

// Returns count floats, each -1 unless the named value exists with exactly count * 4 bytes. A
// missing or differently sized value therefore fails the comparison instead of being read. For
// example, IN_Glow with count 3 needs Size 12.
std::vector<float> Floats(const FMaterialTweakables& tweakables, const char* name, size_t count)
{
    std::vector<float> values(count, -1.0f);
    const FTweakableValue* value = tweakables.FindValue(ComputeNameKey(name));
    if (value && value->Size == count * 4)
        memcpy(values.data(), value->Data(), count * 4);
    return values;
}

// Gizmo part, name, casts shadows, has parameters and, when described, the one float "IN_Speed"
// (0.5, range -10..10) as the parameter set's record spells it.
std::vector<uint8_t> ExpectedRecord(const std::string& name, uint8_t castsShadows, bool withSpeed)
{
    FByteTable table;
    table.Append(GizmoPart("Orb", FSRT_ShaderEffect));
    // After the gizmo part come the length-prefixed name, the casts-shadows byte and a
    // has-parameters byte of 0 or 1.
    String(table, name).U8(castsShadows).U8(withSpeed ? 1 : 0);
    if (withSpeed)
    {
        // The same key names the value below and the single parameter-info entry after it.
        const uint64_t key = ComputeNameKey("IN_Speed");
        table.U64(1).U64(key).U32(9).U8(1).Raw("\x01\x00", 2).U32(4).F32(0.5f); // value: key, float, 1 component, count 1, 4 bytes
        table.U64(0).U64(0);                                                    // no textures, no samplers
        // One info entry follows: its key, the name, the UI name, UI type 2 (the type a Float gets
        // in the description test below), then the minimum and maximum.
        table.U64(1).U64(key);
        String(table, "IN_Speed");
        String(table, "Speed").I32(2).F32(-10.0f).F32(10.0f);
    }
    return table.Bytes;
}
} // namespace

TEST(ShaderBasedEffectRecord, FieldsFollowTheGizmoPartAndReadBackToTheSameBytes)
{
    struct FCase
    {
        std::string Name;
        uint8_t CastsShadows;
        bool WithSpeed;
    };
    // The cases are a full record, one with shadows off and no parameters, and one with an empty
    // name, which must also survive the round trip.
    for (const FCase& c : {FCase{"Shaders/FXShaderOrb.efs", 1, true}, FCase{"Shaders/FXShaderOrb.efs", 0, false}, FCase{"", 0, false}})
    {
        SCOPED_TRACE(c.Name + (c.WithSpeed ? " with parameters" : ""));
        // Read through the factory from the bytes spelled out, saved back unchanged.
        const std::vector<uint8_t> expected = ExpectedRecord(c.Name, c.CastsShadows, c.WithSpeed);
        const FComPointer<FSceneGizmo> loaded = LoadObject(expected, FSRT_ShaderEffect);
        ASSERT_TRUE(loaded);
        EXPECT_STREQ(loaded->GetTypeName(), "ShaderEffect");
        const FShaderBasedEffect& orb = static_cast<const FShaderBasedEffect&>(*loaded);
        EXPECT_EQ(orb.GetEffectName(), c.Name);
        EXPECT_EQ(orb.CastsShadows, c.CastsShadows);
        // Asserted, so GetTweakables is dereferenced only in the case that has parameters.
        ASSERT_EQ(orb.GetTweakables() != nullptr, c.WithSpeed);
        if (c.WithSpeed)
        {
            EXPECT_EQ(Floats(*orb.GetTweakables(), "IN_Speed", 1), std::vector<float>{0.5f});
        }
        // The saved bytes must equal the input byte for byte, so any field the writer drops, adds
        // or reorders fails here.
        EXPECT_EQ(SaveObject(orb), expected);
    }
}

TEST(ShaderBasedEffectRecord, ShortOrUnacceptableRecordsAreRefused)
{
    const std::vector<uint8_t> whole = ExpectedRecord("Shaders/FXShaderOrb.efs", 1, true);
    // Every proper prefix, from zero bytes to one byte short, must be refused, so each field's
    // read has to check what remains.
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(whole.begin(), whole.begin() + length), FSRT_ShaderEffect)) << "cut at " << length;

    const size_t gizmo = GizmoPart("Orb", FSRT_ShaderEffect).size();
    // The 4 is the name's length field, which is overwritten at gizmo below. The 8-byte value
    // count starts at flag + 1.
    const size_t flag = gizmo + 4 + 24 + 1; // after the name (23 characters and the NUL) and casts shadows
    std::vector<uint8_t> bytes = whole;
    // Only 0 and 1 are accepted for the has-parameters byte.
    bytes[flag] = 2;
    EXPECT_FALSE(LoadObject(bytes, FSRT_ShaderEffect)) << "has-parameters byte 2";
    bytes = whole;
    const uint64_t huge = 1ull << 40;
    // Replaces the value count of 1 with 2^40. This must be refused rather than read or allocated.
    memcpy(&bytes[flag + 1], &huge, 8);
    EXPECT_FALSE(LoadObject(bytes, FSRT_ShaderEffect)) << "more values announced than the record holds";
    bytes = whole;
    const uint32_t longer = 1000;
    // A name length of 1000 runs past the bytes that follow.
    memcpy(&bytes[gizmo], &longer, 4);
    EXPECT_FALSE(LoadObject(bytes, FSRT_ShaderEffect)) << "name longer than the rest";
    FByteTable tooLong;
    tooLong.Append(GizmoPart("Orb", FSRT_ShaderEffect));
    // The record is otherwise complete (no shadows, no parameters), so its refusal comes from the
    // name length alone.
    String(tooLong, std::string(MaxSceneEffectPathLength + 1, 'a')).U8(0).U8(0);
    EXPECT_FALSE(LoadObject(tooLong.Bytes, FSRT_ShaderEffect)) << "name longer than a path";
    // The untouched record loads, so each refusal above comes from its edit.
    EXPECT_TRUE(LoadObject(whole, FSRT_ShaderEffect)) << "the intact record loads";
}

TEST(ShaderBasedEffectDescription, ParametersTakeTheirTypeRangeAndDefaultFromTheText)
{
    const std::string text = "<?xml version=\"1.0\"?>\n<Effect>\n"
                             "  <Parameter Name=\"IN_Tint\" UIName=\"Tint\" Type=\"color4\" Default=\"0.25,0.5,2,-1\"/>\n"
                             "  <Parameter Name=\"IN_Glow\" Type=\"Color3\" Default=\"1,2\"/>\n"
                             "  <Parameter Name=\"IN_Narrow\" Type=\"Float\" VMin=\"2\" VMax=\"1\" Default=\"3\"/>\n"
                             "  <Parameter Name=\"IN_Count\" Type=\"UINT\" VMin=\"1\" VMax=\"0x10\" Default=\"0x10\"/>\n"
                             "  <Parameter Name=\"IN_Plain\" Type=\"Float\"/>\n"
                             "  <Parameter Type=\"Float\" Default=\"1\"/>\n"
                             "  <Parameter Name=\"\" Type=\"Float\"/>\n"
                             "  <Parameter Name=\"IN_Matrix\" Type=\"float4x4\"/>\n"
                             "  <Parameter Name=\"IN_Video\" Type=\"TextureVideo\"/>\n"
                             "  <parameter Name=\"IN_LowerCase\" Type=\"Float\"/>\n"
                             "  <Group><Parameter Name=\"IN_Nested\" Type=\"Float\"/></Group>\n"
                             "  <Parameter Name=\"IN_Albedo\" UIName=\"Albedo\" Type=\"Texture2DsRGB\"/>\n"
                             "</Effect>\n";
    const FComPointer<FMaterialTweakables> tweakables = Parse(text);
    ASSERT_TRUE(tweakables);
    EXPECT_EQ(Floats(*tweakables, "IN_Tint", 4), (std::vector<float>{0.25f, 0.5f, 2.0f, -1.0f}));
    // Color3 takes three floats. The text gives two, so the third stays 0.
    EXPECT_EQ(Floats(*tweakables, "IN_Glow", 3), (std::vector<float>{1.0f, 2.0f, 0.0f})) << "components the text lacks stay 0";
    // VMin 2 above VMax 1 is not refused: the range collapses as listed below, and the default 3
    // is kept though it lies outside it.
    EXPECT_EQ(Floats(*tweakables, "IN_Narrow", 1), std::vector<float>{3.0f});
    // Without a Default the value is 0.
    EXPECT_EQ(Floats(*tweakables, "IN_Plain", 1), std::vector<float>{0.0f});
    const FTweakableValue* count = tweakables->FindValue(ComputeNameKey("IN_Count"));
    ASSERT_TRUE(count);
    int32_t countValue = 0;
    memcpy(&countValue, count->Data(), 4);
    EXPECT_EQ(countValue, 16) << "integers are read with %i";
    EXPECT_EQ(count->VarType, uint32_t(FRHIVT_UInt32));

    struct FInfo
    {
        const char* Name;
        const char* UIName;
        int32_t UIType;
        float Minimum, Maximum;
    };
    // A missing UIName falls back to Name, as for IN_Glow. A missing VMin or VMax gives -1000000
    // or 1000000. Type names match regardless of case ("color4", "UINT"). The hex VMax "0x10"
    // becomes 16.
    const FInfo infos[] = {{"IN_Tint", "Tint", 6, -1000000.0f, 1000000.0f}, {"IN_Glow", "IN_Glow", 5, -1000000.0f, 1000000.0f},
        {"IN_Narrow", "IN_Narrow", 2, 2.0f, 2.0f + 0.00006103515625f}, {"IN_Count", "IN_Count", 4, 1.0f, 16.0f},
        {"IN_Plain", "IN_Plain", 2, -1000000.0f, 1000000.0f}, {"IN_Albedo", "Albedo", 10, -1000000.0f, 1000000.0f}};
    // Six of the twelve elements remain. The lowercase "parameter" is dropped even though
    // lowercase types are accepted.
    EXPECT_EQ(tweakables->GetParameterInfoCount(), std::size(infos)) << "unnamed, unknown, nested and misspelt elements are skipped";
    for (const FInfo& expected : infos)
    {
        SCOPED_TRACE(expected.Name);
        const FTweakableParameterInfo* info = tweakables->FindParameterInfo(ComputeNameKey(expected.Name));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->UIName, expected.UIName);
        EXPECT_EQ(info->UIType, expected.UIType);
        EXPECT_EQ(info->Minimum, expected.Minimum);
        EXPECT_EQ(info->Maximum, expected.Maximum);
    }
    // Without a device the texture entry stays, empty.
    EXPECT_EQ(tweakables->GetTextureType(ComputeNameKey("IN_Albedo")), 1u);
}

TEST(ShaderBasedEffectDescription, DescriptionsWithoutAcceptedParametersGiveNone)
{
    // Each text lacks a Parameter with an accepted type directly under Effect. That covers no
    // root, an empty Effect, another root, a Sampler type and text that is not XML. Each gives
    // null, not an empty set.
    for (const std::string& text : {std::string(""), std::string("<Effect>"), std::string("<Effect></Effect>"),
             std::string("<Other><Parameter Name=\"IN_A\" Type=\"Float\"/></Other>"),
             std::string("<Effect><Parameter Name=\"IN_A\" Type=\"Sampler\"/></Effect>"), std::string("not xml at all")})
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Parse(text));
    }
    // A null text with a nonzero size also gives null.
    EXPECT_FALSE(FShaderBasedEffect::ParseTweakablesDescription(nullptr, 10, nullptr));
}

TEST(ShaderBasedEffectDescription, OnlyDescriptionNamesAreTaken)
{
    FComPointer<FShaderBasedEffect> orb;
    orb.Attach(new FShaderBasedEffect(nullptr, "Orb"));
    orb->SetEffectName("Shaders/FXShaderOrb.efo");
    // Names not ending in ".efs" are ignored, so the name stays as it was, empty here.
    EXPECT_EQ(orb->GetEffectName(), "");
    orb->SetEffectName("Shaders/FXShaderOrb.efs");
    EXPECT_EQ(orb->GetEffectName(), "Shaders/FXShaderOrb.efs");
    // A valid name alone does not produce an effect without an effect manager.
    EXPECT_FALSE(orb->GetEffect()) << "no effect manager here";
    orb->SetEffectName("Shaders/Other.efo");
    // The ignored ".efo" leaves the earlier ".efs" name in place.
    EXPECT_EQ(orb->GetEffectName(), "Shaders/FXShaderOrb.efs");
    orb->SetEffectName("");
    // The empty string is accepted and clears the name.
    EXPECT_EQ(orb->GetEffectName(), "");
}
