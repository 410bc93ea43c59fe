/*
 * Tests the Base64, hexadecimal and file-name helpers against literal cases. It also tests the
 * effect manager's sharing and idle purging, using in-memory files and a controlled clock. Under a
 * device fixture, it checks that damaged copies of a compiled effect either load or fail with the
 * expected fatal report. The manager tests run without a device, and effects whose files are
 * missing still count as loaded, just without techniques.
 */
#include "EffectTestSupport.h"
#include "RHI/Tests/RHITestSupport.h"

#include "EffectSystem/EffectFile.h"

#include <tinyxml2.h>

#include <cstring>

TEST(EffectFile, Base64DecodesAndStopsAtItsStorage)
{
    uint8_t out[8] = {};
    // Preset to 99 so that the test sees count being overwritten.
    size_t count = 99;
    ASSERT_TRUE(Base64Decode("QUJD", out, sizeof(out), &count, 0));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(memcmp(out, "ABC", 3), 0);
    ASSERT_TRUE(Base64Decode("QUI=", out, sizeof(out), &count, 0));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(Base64Decode("QU", out, sizeof(out), &count, 0));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0], 'A');
    // The four decoded bytes are read back as a float and must equal 1.0f.
    ASSERT_TRUE(Base64Decode("AACAPw==", out, sizeof(out), &count, 0));
    float one = 0;
    memcpy(&one, out, 4);
    EXPECT_EQ(one, 1.0f);
    // Stops at a character outside the alphabet, and at the end of the storage.
    ASSERT_TRUE(Base64Decode("QUJD*QUJD", out, sizeof(out), &count, 0));
    EXPECT_EQ(count, 3u);
    uint8_t small[2] = {};
    // Twelve characters would give nine bytes, but decoding stops after the two that the buffer
    // holds.
    ASSERT_TRUE(Base64Decode("QUJDREVGR0hJ", small, sizeof(small), &count, 0));
    EXPECT_EQ(count, 2u);
    // With a key the bytes are XORed with its bytes 0, 1, 2, 0, ...
    ASSERT_TRUE(Base64Decode("QUJDQQ", out, sizeof(out), &count, 0x030201));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[0], 'A' ^ 1);
    EXPECT_EQ(out[1], 'B' ^ 2);
    EXPECT_EQ(out[2], 'C' ^ 3);
    EXPECT_EQ(out[3], 'A' ^ 1);
    EXPECT_FALSE(Base64Decode(nullptr, out, sizeof(out), &count, 0));
    // A null output fails even though the capacity is 0.
    EXPECT_FALSE(Base64Decode("QUJD", nullptr, 0, &count, 0));
}

TEST(EffectFile, Base64EncodesWhatDecodingReads)
{
    struct FCase
    {
        const char* Bytes;
        const char* Text;
    };
    // Lengths 0 to 5 cover every remainder modulo 3: no padding, one '=' and two.
    const FCase cases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {"ABCDE", "QUJDREU="}};
    for (const FCase& c : cases)
    {
        const size_t count = strlen(c.Bytes);
        EXPECT_EQ(Base64EncodedLength(count), strlen(c.Text) + 1) << c.Bytes;
        char text[16];
        // Filling with 'x' makes the string comparison depend on the NUL that Base64Encode writes.
        memset(text, 'x', sizeof(text));
        ASSERT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>(c.Bytes), count, text, Base64EncodedLength(count), 0)) << c.Bytes;
        EXPECT_STREQ(text, c.Text);
        // The padding is every character from the first '=' to the end.
        const size_t padding = strchr(c.Text, '=') ? strlen(strchr(c.Text, '=')) : 0;
        EXPECT_EQ(Base64DecodedLength(strlen(c.Text), padding), count) << c.Text;
        // A key is undone by decoding with the same key.
        ASSERT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>(c.Bytes), count, text, sizeof(text), 0x5A3C11));
        uint8_t bytes[8] = {};
        size_t decoded = 0;
        ASSERT_TRUE(Base64Decode(text, bytes, sizeof(bytes), &decoded, 0x5A3C11));
        EXPECT_EQ(decoded, count);
        EXPECT_EQ(memcmp(bytes, c.Bytes, count), 0) << c.Bytes;
    }
    char small[4];
    // Three bytes need five characters including the NUL, one more than this buffer holds.
    EXPECT_FALSE(Base64Encode(reinterpret_cast<const uint8_t*>("ABC"), 3, small, sizeof(small), 0));
    // "QUJDRE": six values give the four bytes 'A', 'B', 'C', 'D' (the last one's low bits
    // come from no seventh value), then the key.
    const uint8_t values[6] = {16, 20, 9, 3, 17, 4};
    EXPECT_EQ(Base64DecodeWord(values, 0), 0x44434241u);
    EXPECT_EQ(Base64DecodeWord(values, 0x01020304u), 0x44434241u ^ 0x01020304u);
}

TEST(EffectFile, HexadecimalAttributesAndFileNames)
{
    tinyxml2::XMLDocument document;
    // A is well formed, B lacks the prefix, C has no hex digits, D is empty, and E is absent.
    ASSERT_EQ(document.Parse("<S A=\"0x0F\" B=\"15\" C=\"0xZZ\" D=\"\"/>"), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* element = document.RootElement();
    uint32_t value = 0xFF;
    EXPECT_EQ(QueryHexValue(element, "A", &value), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(value, 15u);
    value = 0xFF;
    EXPECT_EQ(QueryHexValue(element, "B", &value), tinyxml2::XML_WRONG_ATTRIBUTE_TYPE);
    EXPECT_EQ(QueryHexValue(element, "C", &value), tinyxml2::XML_WRONG_ATTRIBUTE_TYPE);
    EXPECT_EQ(QueryHexValue(element, "D", &value), tinyxml2::XML_WRONG_ATTRIBUTE_TYPE);
    EXPECT_EQ(QueryHexValue(element, "E", &value), tinyxml2::XML_NO_ATTRIBUTE);
    // None of the failures changed the preset value.
    EXPECT_EQ(value, 0xFFu);

    EXPECT_EQ(GetEffectFileName("Shaders/FXDefault.efo", false), "Shaders/FXDefault.efo.dx11");
    EXPECT_EQ(GetEffectFileName("Shaders/Water.efo", true), "Shaders/WaterHS.efo.dx11");
    EXPECT_EQ(GetEffectFileName("Foo", true), "FooHS.efo.dx11");
}

TEST(EffectManager, SharesByNormalisedNameAndVariant)
{
    FEffectFiles files;
    FComPointer<FEffectManager> manager = MakeComPointer<FEffectManager>();
    manager->SetSources(files.Sources(nullptr));
    FComPointer<FEffect> a, b, hs;
    manager->GetEffect(a, "Shaders/A.efo", false);
    // A different case and separator must map to the same key, and so to the same cached object.
    manager->GetEffect(b, "shaders\\A.efo", false);
    manager->GetEffect(hs, "Shaders/A.efo", true);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_NE(a.Get(), hs.Get());
    EXPECT_EQ(hs->GetKey(), a->GetKey() ^ FEffectManager::HSVariantKey);
    // Missing files: loaded, without techniques; each file read once.
    EXPECT_TRUE(a->IsLoaded());
    EXPECT_FALSE(a->FindTechnique(ComputeNameKey("")));
    // The second plain request hit the cache, so only the plain and HS file names were read.
    EXPECT_EQ(*files.Reads, (std::vector<std::string>{"Shaders/A.efo.dx11", "Shaders/AHS.efo.dx11"}));
    manager->Shutdown();
    EXPECT_EQ(manager->GetCachedEffectCount(), 0u);
}

TEST(EffectManager, IdleEffectsAgeOutOnePerPurge)
{
    FEffectFiles files;
    double now = 0;
    FComPointer<FEffectManager> manager = MakeComPointer<FEffectManager>();
    manager->SetSources(files.Sources(nullptr));
    manager->SetClock([&now] { return now; });
    auto purge = [&] {
        // Thirty-two calls contain exactly one purge, whatever value the frame counter started
        // from.
        for (int i = 0; i < 32; ++i)
            manager->Update();
    };
    {
        FComPointer<FEffect> effects[3];
        manager->GetEffect(effects[0], "Shaders/One.efo", false);
        manager->GetEffect(effects[1], "Shaders/Two.efo", false);
        manager->GetEffect(effects[2], "Shaders/Three.efo", false);
        // While the array holds them, each effect's count exceeds 1, so their stamps stay at 0.
        purge(); // held: nothing stamped or dropped
        now = 10;
        purge();
        EXPECT_EQ(manager->GetCachedEffectCount(), 3u);
    }
    // Only the cache holds them now, so this purge stamps all three at 10 s.
    purge(); // first seen idle at 10
    now = 15;
    // The stamps differ by exactly 5000000, which is not more than the limit.
    purge(); // exactly 5 seconds: kept
    EXPECT_EQ(manager->GetCachedEffectCount(), 3u);
    // Requesting one again resets its stamp.
    FComPointer<FEffect> again;
    // The cache hit sets this effect's stamp back to 0. The next purge therefore stamps it at 15.5
    // s instead of dropping it.
    manager->GetEffect(again, "Shaders/Two.efo", false);
    again = nullptr;
    now = 15.5;
    purge();
    // One and Three have been idle for 5.5 s, but only one of them can go per purge.
    EXPECT_EQ(manager->GetCachedEffectCount(), 2u);
    purge();
    EXPECT_EQ(manager->GetCachedEffectCount(), 1u); // at most one per purge
    purge(); // "Two" was stamped again at 15.5: not yet 5 seconds
    EXPECT_EQ(manager->GetCachedEffectCount(), 1u);
    // At 21 s, Two has been idle for 5.5 s since its new stamp.
    now = 21;
    purge();
    EXPECT_EQ(manager->GetCachedEffectCount(), 0u);
    manager->Shutdown();
}

// The fixture supplies the Device used to build real shader and state objects.
class FEffectFileTest : public FRHIDeviceTest
{
};

TEST_F(FEffectFileTest, BrokenEffectFilesAreRefusedWithoutACrash)
{
    const std::string copy = CompileSystemCopyEffect();
    // The + 10 skips the RAWValue=" text itself, leaving the vertex shader's Base64 bytecode
    // between the quotes.
    const size_t rawStart = copy.find("RAWValue=\"", copy.find("<VertexShader")) + 10;
    const std::string vertexRaw = copy.substr(rawStart, copy.find('"', rawStart) - rawStart);
    struct FCase
    {
        const char* Name;
        std::string Text;
        bool PassKept;
        const char* Fatal = nullptr; // bytecode that cannot be reflected is a fatal report
    };
    // Each case alters one thing in the compiled copy. In the huge-size case the old digits move
    // into an extra Old attribute, so BytecodeSize reads 2147483647, and the pass is still
    // expected to be kept.
    const std::vector<FCase> cases = {
        {"not XML", "<<<>>> \x01\x02", false},
        {"empty", "", false},
        {"other root", Patch(Patch(copy, "<Effect>", "<Effects>"), "</Effect>", "</Effects>"), false},
        {"cut in half", copy.substr(0, copy.size() / 2), false},
        {"negative bytecode size", Patch(copy, "<VertexShader BytecodeSize=\"", "<VertexShader BytecodeSize=\"-"), false},
        {"huge bytecode size", Patch(copy, "<VertexShader BytecodeSize=\"", "<VertexShader BytecodeSize=\"2147483647\" Old=\""), true},
        {"unparsable bytecode size", Patch(copy, "<VertexShader BytecodeSize=\"", "<VertexShader BytecodeSize=\"99999999999999"), false},
        {"bytecode cut short", Patch(copy, vertexRaw, vertexRaw.substr(0, vertexRaw.size() / 3)), false, "Cannot reflect VertexShader !"},
        {"bytecode garbage", Patch(copy, vertexRaw, std::string(vertexRaw.size(), 'A')), false, "Cannot reflect VertexShader !"},
        {"bytecode not Base64", Patch(copy, vertexRaw, "!!!!"), false},
        {"no pixel shader bytecode", Patch(copy, "<PixelShader BytecodeSize=\"", "<PixelShader BytecodeSize=\"0"), true},
        {"negative default size", Patch(copy, "DALData=\"4\"", "DALData=\"-4\""), true},
        {"oversized default size", Patch(copy, "DALData=\"4\"", "DALData=\"2000000000\""), true},
        {"default longer than its size", Patch(copy, "DALData=\"4\" RAWValue=\"AACAPw==\"", "DALData=\"2\" RAWValue=\"QUJDREVGR0hJSktM\""),
            true},
        {"big default", Patch(copy, "DALData=\"4\" RAWValue=\"AACAPw==\"", "DALData=\"64\" RAWValue=\"QUJD\""), true},
        {"bad hex", Patch(copy, "StencilReadMask=\"0xFF\"", "StencilReadMask=\"0x\""), true},
        {"unknown elements", Patch(copy, "<Technique", "<Other A=\"1\"><Pass/></Other><Technique"), true},
    };
    FEffectFiles files;
    for (size_t i = 0; i < cases.size(); ++i)
        (*files.Files)["Shaders/Case" + std::to_string(i) + ".efo.dx11"] = cases[i].Text;
    const FEffectSources sources = files.Sources(Device.Get());
    FScopedFatalThrow fatal; // a fatal report becomes an exception instead of ending the run
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Built directly rather than through a manager; the index serves as a distinct key.
        FComPointer<FEffect> effect = MakeComPointer<FEffect>("Shaders/Case" + std::to_string(i) + ".efo", false, i, sources);
        try
        {
            effect->Load();
            EXPECT_FALSE(cases[i].Fatal) << cases[i].Name;
        }
        catch (const FFatalError& error)
        {
            // A fatal report must come from a case that expects one and must carry that case's
            // message.
            EXPECT_TRUE(cases[i].Fatal && std::string(error.what()).find(cases[i].Fatal) != std::string::npos)
                << cases[i].Name << ": " << error.what();
            effect->Unload();
            continue;
        }
        EXPECT_TRUE(effect->IsLoaded()) << cases[i].Name;
        FEffectTechnique* technique = effect->FindTechnique(ComputeNameKey("Copy"));
        // The pass counts as kept only if both the technique and the pass are found.
        const bool kept = technique && technique->FindPass(ComputeNameKey("Main"));
        EXPECT_EQ(kept, cases[i].PassKept) << cases[i].Name;
        if (FEffectParameter* intensity = effect->FindParameter(ComputeNameKey("Intensity")))
        {
            // Whatever size a case declares, the Intensity parameter, when present, must not
            // exceed 0x10000 bytes.
            EXPECT_LE(intensity->ByteSize, 0x10000u) << cases[i].Name;
        }
        effect->Unload(); // passes drop their references to the effect
    }
}
