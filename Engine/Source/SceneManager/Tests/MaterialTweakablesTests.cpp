/*
 * Tests an FMaterialTweakables set on its own, with no device: the content hash, the key order,
 * reads that fall back from a child set to its parent, and saving and loading records. AddThree
 * fills a set with the same three keys in a chosen order, so two sets can be compared by content
 * alone. The record tests save a known set and then damage copies of the bytes to check that
 * loading refuses them. The malformed-record test installs log hooks at its start and clears them
 * at its end, so the refused loads run under those hooks.
 */
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include "Core/Log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// As unsigned numbers the order is KeyC < KeyA < KeyB. KeyB has its top bit set, so a signed
// comparison would place it first instead of last.
constexpr uint64_t KeyA = 0x0102030405060708ull;
constexpr uint64_t KeyB = 0x8000000000000001ull;
constexpr uint64_t KeyC = 0x0000000000000042ull;

// Installed as the second log hook in the malformed-record test. It ignores the message and
// returns 0.
int32_t ReturnFromFatal(const char*)
{
    return 0;
}

float ReadFloat(const FMaterialTweakables& set, uint64_t key)
{
    // The value starts at -1, so a GetValue that fails without writing would show up as -1.
    float value = -1.0f;
    EXPECT_TRUE(set.GetValue(key, &value));
    return value;
}

// order[i] picks which key is added at step i: 0 adds KeyA (one float, 4 bytes), 1 adds KeyB (four
// floats, 16 bytes) and 2 adds KeyC (one int32, 4 bytes).
void AddThree(FMaterialTweakables& set, const int order[3])
{
    const float a = 1.5f;
    const float b[4] = {1, 2, 3, 4};
    const int32_t c = 7;
    for (int i = 0; i < 3; ++i)
    {
        if (order[i] == 0)
            set.AddValue(KeyA, FRHIVT_Float, 1, 1, 4, &a, nullptr);
        else if (order[i] == 1)
            set.AddValue(KeyB, FRHIVT_Float, 4, 1, 16, b, nullptr);
        else
            set.AddValue(KeyC, FRHIVT_Int32, 1, 1, 4, &c, nullptr);
    }
}
} // namespace

TEST(MaterialTweakables, ContentHashFollowsContentNotOrder)
{
    const int forward[3] = {0, 1, 2};
    const int backward[3] = {2, 1, 0};
    FComPointer<FMaterialTweakables> first = MakeComPointer<FMaterialTweakables>(true);
    FComPointer<FMaterialTweakables> second = MakeComPointer<FMaterialTweakables>(true);
    AddThree(*first, forward);
    AddThree(*second, backward);
    EXPECT_NE(first->ContentHash, 0u);
    // The two sets got the same entries in reverse order, so equal hashes mean the hash depends on
    // content only.
    EXPECT_EQ(first->ContentHash, second->ContentHash);
    // Sorted by unsigned key.
    EXPECT_EQ(first->Values[0].Key, KeyC);
    EXPECT_EQ(first->Values[2].Key, KeyB);

    // Changing KeyA to 1.25 and then back to the 1.5 read from the second set must restore the
    // exact earlier hash.
    const uint64_t before = first->ContentHash;
    const float changed = 1.25f;
    first->SetValue(KeyA, FRHIVT_Float, 1, 1, 4, &changed);
    EXPECT_NE(first->ContentHash, before);
    const float original = ReadFloat(*second, KeyA);
    first->SetValue(KeyA, FRHIVT_Float, 1, 1, 4, &original);
    EXPECT_EQ(first->ContentHash, before);
    // Setting a key nobody holds changes nothing.
    first->SetValue(0x99, FRHIVT_Float, 1, 1, 4, &changed);
    EXPECT_EQ(first->ContentHash, before);
    // Removing an entry changes the hash, just as changing a value does.
    first->RemoveParameter(KeyC);
    EXPECT_NE(first->ContentHash, before);

    // With false the hash stays 0, but the entries are still kept sorted by unsigned key.
    FComPointer<FMaterialTweakables> plain = MakeComPointer<FMaterialTweakables>(false);
    AddThree(*plain, backward);
    EXPECT_EQ(plain->ContentHash, 0u);
    EXPECT_EQ(plain->Values[0].Key, KeyC);
    EXPECT_EQ(plain->Values[1].Key, KeyB);
    EXPECT_EQ(plain->Values[2].Key, KeyA);
}

TEST(MaterialTweakables, ChildFallsBackToItsParentAndCopiesOnFirstWrite)
{
    FComPointer<FMaterialTweakables> parent = MakeComPointer<FMaterialTweakables>(true);
    const int order[3] = {0, 1, 2};
    AddThree(*parent, order);
    // The texture entry has a null texture. GetTextureType then gives 1 where an entry exists and
    // 0 where the set has none.
    parent->AddTexture(KeyA, nullptr, nullptr);
    FComPointer<FMaterialTweakables> child = MakeComPointer<FMaterialTweakables>(parent.Get(), true);
    EXPECT_FLOAT_EQ(ReadFloat(*child, KeyA), 1.5f);
    // The read above came from the parent. The child still holds no KeyA entry of its own.
    EXPECT_FALSE(child->HasParameter(KeyA));
    // Texture lookups do not fall back to the parent, so the child reports 0 while the parent
    // reports 1.
    EXPECT_EQ(child->GetTextureType(KeyA), 0u);
    EXPECT_EQ(parent->GetTextureType(KeyA), 1u);
    EXPECT_EQ(parent->GetSamplerType(KeyA), 0u);
    const uint64_t emptyHash = child->ContentHash;

    const float value = 9.0f;
    // The first write copies the entry into the child, which now holds one value. The parent keeps
    // its 1.5.
    child->SetValue(KeyA, FRHIVT_Float, 1, 1, 4, &value);
    EXPECT_TRUE(child->HasNumericParameter(KeyA, FRHIVT_Float, 1));
    // HasNumericParameter also checks the value type, so asking for Int32 fails on a Float entry.
    EXPECT_FALSE(child->HasNumericParameter(KeyA, FRHIVT_Int32, 0));
    EXPECT_EQ(child->Values.size(), 1u);
    EXPECT_FLOAT_EQ(ReadFloat(*child, KeyA), 9.0f);
    EXPECT_FLOAT_EQ(ReadFloat(*parent, KeyA), 1.5f);
    EXPECT_NE(child->ContentHash, emptyHash);

    // A raw write of 4 bytes into a 16-byte entry changes only those bytes.
    const float first = -3.0f;
    // The child has no KeyB yet. This write copies the parent's 16-byte entry and overwrites only
    // its first 4 bytes, so the lanes after it stay 2, 3 and 4 from the parent.
    child->SetRawValue(KeyB, &first, 4);
    float vector[4] = {};
    EXPECT_TRUE(child->GetValue(KeyB, vector));
    EXPECT_FLOAT_EQ(vector[0], -3.0f);
    EXPECT_FLOAT_EQ(vector[1], 2.0f);
    EXPECT_FLOAT_EQ(vector[3], 4.0f);
    EXPECT_FALSE(child->GetValue(0x1234, vector));

    // Texture entries are copied in the same way; a key nobody has stays absent.
    child->SetTexture(KeyA, nullptr);
    EXPECT_EQ(child->GetTextureType(KeyA), 1u);
    // The parent has no sampler under KeyA (see above), so there is nothing to copy and the type
    // stays 0.
    child->SetSampler(KeyA, nullptr);
    EXPECT_EQ(child->GetSamplerType(KeyA), 0u);
}

TEST(MaterialTweakables, BoolsAddsAndInfoOrder)
{
    FComPointer<FMaterialTweakables> set = MakeComPointer<FMaterialTweakables>(true);
    const uint8_t two = 2;
    const FTweakableParameterInfo boolInfo("Flag", "Flag", FTUT_Bool, 0, 1);
    // The byte 2 is stored as the int32 1, so a bool is kept as 0 or 1 in a 4-byte slot.
    set->AddValue(boolInfo.NameKey, FRHIVT_Bool, 1, 1, 4, &two, &boolInfo);
    int32_t stored = 0;
    memcpy(&stored, set->Values[0].Data(), 4);
    EXPECT_EQ(stored, 1);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_TRUE(set->GetValue(boolInfo.NameKey, out));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 9); // one byte only

    // A second add of the key keeps the first value and the first info.
    const FTweakableParameterInfo other("Flag", "Other", FTUT_Bool, 0, 1);
    const uint8_t zero = 0;
    // A second AddValue of the same key does not replace the value or the info, so the info count
    // stays 1.
    set->AddValue(boolInfo.NameKey, FRHIVT_Bool, 1, 1, 4, &zero, &other);
    EXPECT_EQ(set->GetParameterInfoCount(), 1u);
    EXPECT_EQ(set->FindParameterInfo(boolInfo.NameKey)->UIName, "Flag");
    EXPECT_EQ(set->GetParameterInfo(1), nullptr);

    const FTweakableParameterInfo a("A", "A", FTUT_Float, 0, 1);
    const FTweakableParameterInfo c("C", "C", FTUT_Float, 0, 1);
    set->AddValue(a.NameKey, FRHIVT_Float, 1, 1, 4, nullptr, &a);
    set->AddValue(c.NameKey, FRHIVT_Float, 1, 1, 4, nullptr, &c);
    // The order list ranks C at 0 and A at 1. Flag is not listed and takes rank 0, so Flag and C
    // come before A, which ends at index 2.
    set->SortParameterInfos({c.NameKey, a.NameKey});
    // "Flag" is not in the order: position 0, with C.
    EXPECT_EQ(set->GetParameterInfo(2)->Name, "A");
}

TEST(MaterialTweakables, SmallRecordHoldsTheseBytesAndSaveLoadSaveIsIdentical)
{
    // Hashing is off. The record has four counted sections in this order: values, textures,
    // samplers and parameter infos, each starting with a 64-bit count.
    FComPointer<FMaterialTweakables> set = MakeComPointer<FMaterialTweakables>(false);
    const float gain = 1.5f;
    const FTweakableParameterInfo info("Gain", "Gain UI", FTUT_Float, 0.0f, 2.0f);
    set->AddValue(KeyA, FRHIVT_Float, 1, 1, 4, &gain, &info);
    set->AddTexture(0x10, nullptr, nullptr);
    set->AddSampler(0x20, nullptr, nullptr);
    const uint16_t count = 1;
    FByteTable expected;
    expected.U64(1).U64(KeyA).U32(9).U8(1).Raw(&count, 2).U32(4).F32(1.5f);
    expected.U64(1).U64(0x10).U8(0);
    expected.U64(1).U64(0x20).U8(0);
    expected.U64(1).U64(ComputeNameKey("Gain")).U32(4).Raw("Gain", 5).U32(7).Raw("Gain UI", 8).I32(2).F32(0.0f).F32(2.0f);
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { set->Save(a); });
    EXPECT_EQ(bytes, expected.Bytes);

    // A value too large for the inline storage and a hashing set in between.
    float big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 32 bytes, which is larger than a value's inline storage, so this checks that save and load
    // also carry a value stored elsewhere.
    set->AddValue(KeyB, FRHIVT_Float, 4, 2, 32, big, nullptr);
    const std::vector<uint8_t> first = WriteToBytes([&](FArchiveWrite& a) { set->Save(a); });
    FComPointer<FArchiveRead> reader = MakeReader(first);
    FComPointer<FMaterialTweakables> loaded = MakeComPointer<FMaterialTweakables>(*reader, nullptr, false);
    EXPECT_FALSE(loaded->IsDamaged());
    // No bytes are left over, so load reads exactly what Save wrote. Saving the loaded set again
    // must give the same bytes.
    EXPECT_EQ(reader->GetRemaining(), 0);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { loaded->Save(a); }), first);
    float bigOut[8] = {};
    EXPECT_TRUE(loaded->GetValue(KeyB, bigOut));
    EXPECT_EQ(memcmp(big, bigOut, sizeof(big)), 0);
    EXPECT_EQ(loaded->GetTextureType(0x10), 1u);
    EXPECT_EQ(loaded->GetSamplerType(0x20), 10u);
}

TEST(MaterialTweakables, MalformedRecordsAreRefused)
{
    SetLogHooks(nullptr, &ReturnFromFatal);
    FComPointer<FMaterialTweakables> set = MakeComPointer<FMaterialTweakables>(false);
    const float gain = 1.5f;
    const FTweakableParameterInfo info("Gain", "Gain UI", FTUT_Float, 0.0f, 2.0f);
    set->AddValue(KeyA, FRHIVT_Float, 1, 1, 4, &gain, &info);
    set->AddTexture(0x10, nullptr, nullptr);
    set->AddSampler(0x20, nullptr, nullptr);
    const std::vector<uint8_t> good = WriteToBytes([&](FArchiveWrite& a) { set->Save(a); });
    // Returns a copy of the good record with the table's bytes written over it at offset at. The
    // length stays the same.
    auto patched = [&](size_t at, const FByteTable& table) {
        std::vector<uint8_t> copy = good;
        std::copy(table.Bytes.begin(), table.Bytes.end(), copy.begin() + ptrdiff_t(at));
        return copy;
    };
    // Offsets in the good record: value count 0, value size 23, texture count 31, texture
    // presence 47, sampler presence 64, info count 65, info name length 81.
    std::vector<uint8_t> withKind = good;
    withKind[47] = 1;
    FByteTable kind77;
    kind77.U32(77);
    withKind.insert(withKind.begin() + 48, kind77.Bytes.begin(), kind77.Bytes.end());
    // Keeps the record only up to the sampler presence byte, set to 1, so the sampler data it
    // promises is missing.
    std::vector<uint8_t> shortSampler(good.begin(), good.begin() + 65);
    shortSampler[64] = 1;
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        // The number of values a refused load still holds. It is 0 when the value section is
        // damaged and 1 when the damage comes later.
        size_t Values;
    };
    const FCase cases[] = {
        {"empty", {}, 0},
        {"value count past the end", patched(0, FByteTable().U64(~0ull)), 0},
        {"value size past the end", patched(23, FByteTable().U32(0x7FFFFFFF)), 0},
        {"texture count past the end", patched(31, FByteTable().U64(1ull << 60)), 1},
        {"unknown texture kind", withKind, 1},
        {"sampler record cut short", shortSampler, 1},
        {"info count past the end", patched(65, FByteTable().U64(0xFFFFFFFFull)), 1},
        {"info name past the end", patched(81, FByteTable().U32(0xFFFFFFF0u)), 1},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FArchiveRead> reader = MakeReader(c.Bytes);
        FComPointer<FMaterialTweakables> loaded = MakeComPointer<FMaterialTweakables>(*reader, nullptr, true);
        EXPECT_TRUE(loaded->IsDamaged()) << c.Name;
        EXPECT_EQ(loaded->Values.size(), c.Values) << c.Name;
        // No case keeps any parameter info, including the cases that damage the info section.
        EXPECT_TRUE(loaded->ParameterInfos.empty()) << c.Name;
    }
    // Every cut of the good record is refused.
    for (size_t length = 0; length < good.size(); ++length)
    {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(length));
        FComPointer<FArchiveRead> reader = MakeReader(cut);
        FComPointer<FMaterialTweakables> loaded = MakeComPointer<FMaterialTweakables>(*reader, nullptr, true);
        EXPECT_TRUE(loaded->IsDamaged()) << length;
    }
    ClearLogHooks();
}

TEST(MaterialTweakables, CopiesAreBoundedByTheDestination)
{
    // A value larger than the caller's buffer, as a record from a file may hold.
    FComPointer<FMaterialTweakables> set = MakeComPointer<FMaterialTweakables>(false);
    float stored[16];
    for (int i = 0; i < 16; ++i)
        stored[i] = float(i + 1);
    // 64 bytes, which is four times the 16 bytes asked for below.
    set->AddValue(KeyA, FRHIVT_Float, 4, 4, sizeof(stored), stored, nullptr);

    float out[6] = {-1, -1, -1, -1, -1, -1};
    // The size argument limits the copy to 16 bytes, so out[4] and out[5] keep their -1.
    EXPECT_TRUE(set->GetValue(KeyA, out, 16));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[3], 4.0f);
    EXPECT_EQ(out[4], -1.0f) << "nothing past the 16 bytes asked for";
    EXPECT_EQ(out[5], -1.0f);

    // Writes go no further than the stored size either.
    const float source[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // A 4-byte entry. Its value is the first float of stored, which is 1.
    set->AddValue(KeyB, FRHIVT_Float, 1, 1, 4, stored, nullptr);
    // 32 bytes are offered, but only the 4 bytes the entry holds are written, and its Size stays
    // 4.
    set->SetRawValue(KeyB, source, sizeof(source));
    float back[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(set->GetValue(KeyB, back, sizeof(back)));
    EXPECT_EQ(back[0], 9.0f);
    EXPECT_EQ(back[1], -1.0f);
    const FTweakableValue* value = nullptr;
    for (const FTweakableValue& entry : set->Values)
        if (entry.Key == KeyB)
            value = &entry;
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Size, 4u);
}
