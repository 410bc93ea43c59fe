/*
 * Tests of materials without a device: the loose parameter description read from an XML file
 * beside an effect, and the material's saved record. ReadParameterFile fills a material's
 * tweakable set, which ReadBack then inspects by name key, comparing stored bytes against Floats
 * and Int. The record tests compare a save against an FByteTable, load it back, save again for
 * identical bytes, and check that every prefix of the record is refused.
 */
#include "RHI/Tests/RHILooseFilesApplication.h"

#include "SceneManager/SceneMaterial.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The value of a parameter as the set holds it, and its description.
struct FRead
{
    // Empty and VarType 0 when no value carries the key.
    std::vector<uint8_t> Bytes;
    const FTweakableParameterInfo* Info = nullptr;
    uint32_t VarType = 0;
    uint8_t Components = 0;
};

// Takes the last value whose key matches the name; the info lookup is separate, so Info can be set
// while Bytes stays empty.
FRead ReadBack(const FSceneMaterial& material, const char* name)
{
    FRead read;
    const uint64_t key = ComputeNameKey(name);
    for (const FTweakableValue& value : material.Tweakables->Values)
        if (value.Key == key)
        {
            read.Bytes.assign(value.Data(), value.Data() + value.Size);
            read.VarType = value.VarType;
            read.Components = value.Components;
        }
    read.Info = material.Tweakables->FindParameterInfo(key);
    return read;
}

// Raw float bytes in host order, four per value, so {1, 2} is eight bytes.
std::vector<uint8_t> Floats(std::initializer_list<float> values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// The int's four bytes in host order, matching how the set stores Int and BOOL values.
std::vector<uint8_t> Int(int32_t value)
{
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &value, 4);
    return bytes;
}
} // namespace

TEST(SceneMaterial, ParameterDescriptionBesideTheEffectFillsTheSet)
{
    FLooseFilesApplication application("scene-material");
    ASSERT_TRUE(application.Mounted);
    application.Write("Shaders/Stone.xml", R"(<?xml version="1.0"?>
<Effect>
  <Parameter Name="Roughness" UIName="Surface roughness" Type="float" VMin="2" VMax="1"/>
  <Parameter Name="Tint" Type="Color4" Default="1,2"/>
  <Parameter Name="Steps" Type="Int" VMin="0" VMax="10" Default="0x10"/>
  <Parameter Name="Glow" Type="Color3" Default="0.5,0.25,0.125" VMin="-1.5" VMax="3.25"/>
  <Parameter Name="Lit" Type="BOOL" Default="1"/>
  <Parameter Name="Roughness" Type="Float" Default="7"/>
  <Parameter Type="Float" Default="3"/>
  <Parameter Name="Odd" Type="Matrix"/>
  <Other Name="Ignored" Type="Float"/>
  <parameter Name="LowerCaseElement" Type="Float"/>
</Effect>)");
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Stone", "Shaders/Stone.efo", false, nullptr);
    FSceneMaterial::ReadParameterFile(material.Get(), "Shaders/Stone.xml");

    // Five named parameters survive: the repeated Roughness, the nameless entry, the Matrix, and
    // the two non-Parameter elements add nothing.
    EXPECT_EQ(material->Tweakables->Values.size(), 5u);
    EXPECT_EQ(material->Tweakables->GetParameterInfoCount(), 5u);

    const FRead roughness = ReadBack(*material, "Roughness");
    // The first Roughness wins: it has no default, so 0, not the later 7.
    EXPECT_EQ(roughness.Bytes, Floats({0.0f}));
    EXPECT_EQ(roughness.VarType, uint32_t(FRHIVT_Float));
    ASSERT_TRUE(roughness.Info);
    EXPECT_EQ(roughness.Info->UIName, "Surface roughness");
    EXPECT_EQ(roughness.Info->UIType, FTUT_Float);
    EXPECT_EQ(roughness.Info->Minimum, 2.0f);
    // VMax below VMin is not kept as written: the maximum comes out just above the minimum of 2.
    EXPECT_EQ(roughness.Info->Maximum, 2.00006103515625f);

    const FRead tint = ReadBack(*material, "Tint");
    // Default "1,2" fills two of Color4's four components and the rest are zero.
    EXPECT_EQ(tint.Bytes, Floats({1, 2, 0, 0}));
    EXPECT_EQ(tint.Components, 4);
    ASSERT_TRUE(tint.Info);
    EXPECT_EQ(tint.Info->UIName, "Tint");
    // With no VMin or VMax the range is ±1000000.
    EXPECT_EQ(tint.Info->Minimum, -1000000.0f);
    EXPECT_EQ(tint.Info->Maximum, 1000000.0f);

    const FRead steps = ReadBack(*material, "Steps");
    // Default "0x10" is read as hexadecimal, giving 16.
    EXPECT_EQ(steps.Bytes, Int(16));
    EXPECT_EQ(steps.VarType, uint32_t(FRHIVT_Int32));
    ASSERT_TRUE(steps.Info);
    EXPECT_EQ(steps.Info->Minimum, 0.0f);
    EXPECT_EQ(steps.Info->Maximum, 10.0f);

    const FRead glow = ReadBack(*material, "Glow");
    EXPECT_EQ(glow.Bytes, Floats({0.5f, 0.25f, 0.125f}));
    ASSERT_TRUE(glow.Info);
    EXPECT_EQ(glow.Info->Minimum, -1.5f);
    EXPECT_EQ(glow.Info->Maximum, 3.25f);

    const FRead lit = ReadBack(*material, "Lit");
    // BOOL is stored as a four-byte int.
    EXPECT_EQ(lit.Bytes, Int(1));
    EXPECT_EQ(lit.VarType, uint32_t(FRHIVT_Bool));
}

TEST(SceneMaterial, MissingOrMalformedDescriptionsAddNothing)
{
    FLooseFilesApplication application("scene-material-bad");
    ASSERT_TRUE(application.Mounted);
    const char* texts[] = {
        "",
        "<Effect><Parameter Name=\"A\" Type=\"Float\"",
        "<NotEffect><Parameter Name=\"A\" Type=\"Float\"/></NotEffect>",
        "\xEF\xBB\xBF<Effect><Parameter Name=\"\" Type=\"Float\"/><Parameter Name=\"B\"/></Effect>",
        "<Effect><Parameter Name=\"A\" Type=\"Float\" Default=\"&#xFFFFFFFF;\"/>",
    };
    // Each text, then a missing file read into the same material, leaves the set empty.
    for (const char* text : texts)
    {
        application.Write("Shaders/Bad.xml", std::string(text));
        FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Bad", "Shaders/Bad.efo", false, nullptr);
        FSceneMaterial::ReadParameterFile(material.Get(), "Shaders/Bad.xml");
        EXPECT_TRUE(material->Tweakables->Values.empty()) << text;
        FSceneMaterial::ReadParameterFile(material.Get(), "Shaders/Missing.xml");
        EXPECT_TRUE(material->Tweakables->Values.empty()) << text;
    }
}

TEST(SceneMaterial, InstanceIDAndRecordWithoutAnEffect)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Mat", "", false, nullptr);
    // With HasInstanceID unset the ID is 0.
    EXPECT_EQ(material->GetInstanceID(), 0u);
    material->HasInstanceID = 1;
    const uint64_t key = ComputeNameKey("Mat");
    // Otherwise the ID folds the name key's halves with XOR; a key of 0x0000000100000003 would
    // give 1 ^ 3 = 2.
    EXPECT_EQ(material->GetInstanceID(), uint32_t(key >> 32) ^ uint32_t(key & 0xFFFFFFFFu));
    material->IsTwoSided = 1;

    FByteTable expected;
    expected.U32(8).U32(0xF00DBAAD).U32(3).Raw("Mat", 4); // resource record
    expected.U32(0);                                    // no effect name
    expected.U8(1).U8(0).U8(1);                         // instance id, HS variant, two-sided
    expected.U64(0).U64(0).U64(0).U64(0);               // an empty parameter set
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { material->Save(a, false); });
    EXPECT_EQ(bytes, expected.Bytes);
    FComPointer<FSceneMaterial> loaded = MakeComPointer<FSceneMaterial>(*MakeReader(bytes), nullptr, nullptr);
    EXPECT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->Name, "Mat");
    EXPECT_EQ(loaded->HasInstanceID, 1);
    EXPECT_EQ(loaded->IsTwoSided, 1);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { loaded->Save(a, false); }), bytes);

    // A record cut anywhere is refused.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        FComPointer<FSceneMaterial> cut =
            MakeComPointer<FSceneMaterial>(*MakeReader(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(length))));
        EXPECT_TRUE(cut->IsDamaged()) << length;
    }
}
