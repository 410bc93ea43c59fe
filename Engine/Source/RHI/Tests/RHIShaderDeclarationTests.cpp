/*
 * Exercises a vertex declaration's element list and its binary form. Elements are added or
 * removed, then Build computes per-slot strides and the layout key, which the getters read back.
 * Save writes one fixed-size record per element into an archive, and Load replaces the current
 * elements from one. The two helpers round-trip a declaration through a memory-backed archive from
 * a fresh file system manager, so tests can inspect and corrupt the raw bytes.
 */
#include "Filesystem/Archive.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHIVertexDeclaration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
FComPointer<FRHIVertexDeclaration> MakeDeclaration()
{
    return MakeComPointer<FRHIVertexDeclaration>(nullptr);
}

std::vector<uint8_t> SaveToBytes(const FRHIVertexDeclaration& declaration)
{
    std::vector<uint8_t> bytes;
    FComPointer<FFileSystemManager> files = MakeComPointer<FFileSystemManager>();
    {
        // The archive exists only inside this block, so it is released before the vector is
        // returned.
        FComPointer<FArchiveWrite> archive = files->OpenArchiveWriteMemory(bytes);
        declaration.Save(*archive);
    }
    return bytes;
}

// The result is false when no archive opens or when Load refuses the data.
bool LoadFromBytes(FRHIVertexDeclaration& declaration, std::vector<uint8_t> bytes)
{
    FComPointer<FFileSystemManager> files = MakeComPointer<FFileSystemManager>();
    FComPointer<FArchiveRead> archive = files->OpenArchiveReadMemory(bytes);
    return archive && declaration.Load(*archive); // an empty block gives no archive at all
}
} // namespace

TEST(RHIVertexDeclaration, StridesNamesAndRemoval)
{
    FComPointer<FRHIVertexDeclaration> declaration = MakeDeclaration();
    // Slot 0 gets POSITION (12 bytes at offset 0) and TEXCOORD (8 bytes at offset 12), so its
    // stride is 12 + 8 = 20; the step rate 5 is given for a per-vertex element.
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 5);
    declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 12, 0, false, 0);
    // This 40-character semantic is stored cut to its first 31 characters plus the terminator, as
    // the name check below expects.
    declaration->AddElement("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", 1, FRHIPF_R32G32B32A32Float, 0, 1, true, 3);
    // Slot 2 has no elements, so its stride comes only from this call; GetStride reads back 32
    // without the high bit set here.
    declaration->SetStride(2, int32_t(32u | 0x80000000u));
    declaration->Build();
    EXPECT_EQ(declaration->GetStride(0), 20u);
    EXPECT_EQ(declaration->GetStride(1), 16u);
    EXPECT_EQ(declaration->GetStride(2), 32u);
    // Slot 3 has neither elements nor an explicit stride, so it reports 0.
    EXPECT_EQ(declaration->GetStride(3), 0u);
    ASSERT_EQ(declaration->GetElementCount(), 3u);
    EXPECT_EQ(declaration->GetVertexElements()[0].InstanceStepRate, 0); // per-vertex: step rate not kept
    EXPECT_EQ(declaration->GetVertexElements()[2].InstanceStepRate, 3);
    EXPECT_STREQ(declaration->GetElements()[2].SemanticName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_EQ(declaration->GetElements()[1].Format, DXGI_FORMAT_R32G32_FLOAT);
    EXPECT_EQ(declaration->GetElements()[2].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
    // Lookup by semantic ignores case; the same semantic and index asked for in slot 1 is absent
    // and gives -1.
    EXPECT_EQ(declaration->GetElementOffset("texcoord", 0, 0), 12);
    EXPECT_EQ(declaration->GetElementOffset("texcoord", 0, 1), -1);
    EXPECT_EQ(declaration->GetElementFormat("POSITION", 0, 0), uint32_t(FRHIPF_R32G32B32Float));
    // An unknown semantic yields format 0 rather than an error.
    EXPECT_EQ(declaration->GetElementFormat("NORMAL", 0, 0), 0u);

    // Key of the three-element layout, compared with the one rebuilt after the removal.
    const FNameKey before = declaration->GetLayoutKey();
    declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 12, 0, false, 0);
    declaration->RemoveElement("texcoord", 0, 0); // both identical elements go
    // Removing marks the declaration dirty; strides and key are stale until Build runs again.
    EXPECT_TRUE(declaration->IsDirty());
    declaration->Build();
    EXPECT_EQ(declaration->GetElementCount(), 2u);
    // Only POSITION remains in slot 0, so its stride drops from 20 to 12.
    EXPECT_EQ(declaration->GetStride(0), 12u);
    EXPECT_NE(declaration->GetLayoutKey(), before);
}

TEST(RHIVertexDeclaration, SaveAndLoadKeepTheLayoutKey)
{
    FComPointer<FRHIVertexDeclaration> declaration = MakeDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    declaration->AddElement("COLOR", 2, FRHIPF_R8G8B8A8UNorm, 0, 3, true, 1);
    declaration->SetStride(1, int32_t(48u | 0x80000000u));
    declaration->Build();
    const std::vector<uint8_t> bytes = SaveToBytes(*declaration);
    // A 16-byte header, an 8-byte element count at offset 16, then one 52-byte record per element:
    // 16 + 8 + 2 * 52 = 128 bytes.
    ASSERT_EQ(bytes.size(), 16u + 8u + 2u * 52u);
    // The stored record: name NUL-padded, index at 32, format at 36, slot at 44, flag at 45.
    const uint8_t* second = bytes.data() + 24 + 52;
    EXPECT_EQ(memcmp(second, "COLOR\0\0\0", 8), 0);
    EXPECT_EQ(second[32], 2);
    int32_t format = 0;
    memcpy(&format, second + 36, 4);
    EXPECT_EQ(format, int32_t(FRHIPF_R8G8B8A8UNorm));
    EXPECT_EQ(second[44], 3);
    EXPECT_EQ(second[45], 1);

    FComPointer<FRHIVertexDeclaration> loaded = MakeDeclaration();
    // Load replaces this element rather than appending to it, as the count of 2 below shows.
    loaded->AddElement("OLD", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    ASSERT_TRUE(LoadFromBytes(*loaded, bytes));
    // A loaded declaration needs Build before its key and strides are valid.
    EXPECT_TRUE(loaded->IsDirty());
    loaded->Build();
    EXPECT_EQ(loaded->GetLayoutKey(), declaration->GetLayoutKey());
    EXPECT_EQ(loaded->GetElementCount(), 2u);
    // The explicit slot-1 stride survives the round trip; slot 0 is recomputed from POSITION
    // alone.
    EXPECT_EQ(loaded->GetStride(1), 48u);
    EXPECT_EQ(loaded->GetStride(0), 12u);
}

TEST(RHIVertexDeclaration, BrokenStoredDeclarationsAreRefused)
{
    FComPointer<FRHIVertexDeclaration> source = MakeDeclaration();
    source->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    const std::vector<uint8_t> good = SaveToBytes(*source);
    struct FCase
    {
        const char* Name;
        void (*Break)(std::vector<uint8_t>&);
    };
    // Offsets follow the record layout checked above: byte 24 starts the only record and bytes 16
    // to 23 hold the count.
    const FCase cases[] = {
        {"slot above 3", [](std::vector<uint8_t>& b) { b[24 + 44] = 4; }},
        {"name without NUL", [](std::vector<uint8_t>& b) { memset(b.data() + 24, 'A', 32); }},
        {"count beyond the bytes", [](std::vector<uint8_t>& b) { b[16] = 2; }},
        {"huge count", [](std::vector<uint8_t>& b) { memset(b.data() + 16, 0xFF, 8); }},
        {"cut element", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"cut header", [](std::vector<uint8_t>& b) { b.resize(10); }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    };
    // Each case breaks a fresh copy of the good bytes, and every refusal must leave no element
    // behind, even where the header and first record are intact.
    for (const FCase& test : cases)
    {
        std::vector<uint8_t> bytes = good;
        test.Break(bytes);
        FComPointer<FRHIVertexDeclaration> loaded = MakeDeclaration();
        LoadFromBytes(*loaded, bytes);
        EXPECT_EQ(loaded->GetVertexElements().size(), 0u) << test.Name;
        loaded->Build();
        EXPECT_EQ(loaded->GetElementCount(), 0u) << test.Name;
    }
}
