// CRN container inspection, format queries and the decoder's memory conventions.
#include "CRNTestWriter.h"

#include "RHI/CRNFile.h"
#include "RHI/CRNFormat.h"
#include "RHI/CRNMemory.h"
#include "RHI/CRNTexture.h"
#include "RHI/CRNUnpacker.h"
#include "RHI/CRNVector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

using namespace CRNTest;

namespace
{
    // Memory failures are printed to stdout as this prefix, the message, a closing quote and a
    // newline. The tests compare the captured output with that exact text.
    const char* const AssertPrefix = "Engine/Source/RHI/RHITextureLoaderCRN(2989): Assertion failure: \"";

    std::string AssertLine(const char* message)
    {
        return std::string(AssertPrefix) + message + "\"\n";
    }

    // Allocation callbacks that count live blocks and can refuse from the n-th allocation on.
    struct CountingHeap
    {
        // Maps each block handed out to its requested size. Freeing an unknown pointer fails the
        // test, and anything left in the map after a decode is a leak.
        std::map<void*, size_t> live;
        uint32_t allocations = 0;
        // Allocations whose index is at or above failFrom are refused. The default is so large
        // that no test reaches it.
        uint32_t failFrom = 0xFFFFFFFFu;
        uint32_t frees = 0;

        // One callback covers all three cases: a null p allocates, a zero size frees, and anything
        // else resizes.
        static void* Realloc(void* p, size_t size, size_t* actual, bool movable, void* user)
        {
            CountingHeap& heap = *static_cast<CountingHeap*>(user);
            if (!p)
            {
                // The post-increment counts refused allocations too. With failFrom = n,
                // allocations 0 to n-1 succeed and every later one fails, so failFrom = 0 refuses
                // the very first.
                if (heap.allocations++ >= heap.failFrom)
                {
                    if (actual)
                        *actual = 0;
                    return nullptr;
                }
                void* block = std::malloc(size);
                heap.live[block] = size;
                if (actual)
                    *actual = size;
                return block;
            }
            if (size == 0)
            {
                // erase returns 1 only for a block that is in the map, so a double free or a
                // foreign pointer shows up as a test failure.
                EXPECT_EQ(heap.live.erase(p), 1u) << "freeing a block not allocated here";
                ++heap.frees;
                std::free(p);
                if (actual)
                    *actual = 0;
                return nullptr;
            }
            // This heap never grows a block in place: a resize that may not move returns null and
            // leaves the block as it was.
            if (!movable)
                return nullptr;
            void* block = std::realloc(p, size);
            if (block)
            {
                heap.live.erase(p);
                heap.live[block] = size;
            }
            // When realloc fails, the old block stays live, so its recorded size is reported.
            if (actual)
                *actual = block ? size : heap.live[p];
            return block;
        }

        // Reports the size recorded at allocation, not what malloc actually reserved, and 0 for
        // null.
        static size_t MSize(void* p, void* user)
        {
            CountingHeap& heap = *static_cast<CountingHeap*>(user);
            return p ? heap.live[p] : 0;
        }
    };

    // Installs the counting heap for the lifetime of the object. The destructor passes nulls,
    // which restores the decoder's default allocator; MallocRoundsUpAndDefaultsComeBack relies on
    // that.
    struct ScopedHeap
    {
        CountingHeap heap;
        ScopedHeap() { CRNSetMemoryCallbacks(&CountingHeap::Realloc, &CountingHeap::MSize, &heap); }
        ~ScopedHeap() { CRNSetMemoryCallbacks(nullptr, nullptr, nullptr); }
    };
}

TEST(CRNFormat, Queries)
{
    struct Row
    {
        uint32_t format;
        const char* fourCC;
        uint32_t fundamental, bitsPerTexel, bytesPerBlock;
    };
    // Each row gives the format code, its FourCC, its fundamental format, its bits per texel and
    // its bytes per 4x4 block.
    const Row rows[] = {
        { 0, "DXT1", 0, 4, 8 },  { 1, "DXT3", 1, 8, 16 }, { 2, "DXT5", 2, 8, 16 },  { 3, "CCxY", 2, 8, 16 },
        { 4, "xGxR", 2, 8, 16 }, { 5, "xGBR", 2, 8, 16 }, { 6, "AGBR", 2, 8, 16 },  { 7, "A2XY", 7, 8, 16 },
        { 8, "ATI2", 8, 8, 16 }, { 9, "ATI1", 9, 4, 8 },  { 10, "ETC1", 10, 4, 8 },
    };
    for (const Row& row : rows)
    {
        uint32_t fourCC;
        // The FourCC is compared as its four characters in memory order, so memcpy turns them into
        // the same integer the query returns on this host.
        std::memcpy(&fourCC, row.fourCC, 4);
        EXPECT_EQ(CRNFormatToFourCC(row.format), fourCC) << row.format;
        EXPECT_EQ(CRNGetFundamentalFormat(row.format), row.fundamental) << row.format;
        EXPECT_EQ(CRNGetBitsPerTexel(row.format), row.bitsPerTexel) << row.format;
        EXPECT_EQ(CRNGetBytesPerBlock(row.format), row.bytesPerBlock) << row.format;
    }
    // Code 11 is past the table: it has no FourCC and 0 bits per texel, and the fundamental-format
    // query returns the code unchanged.
    EXPECT_EQ(CRNFormatToFourCC(11), 0u);
    EXPECT_EQ(CRNGetBitsPerTexel(11), 0u);
    EXPECT_EQ(CRNGetBytesPerBlock(200), 0u);
    EXPECT_EQ(CRNGetFundamentalFormat(11), 11u);

    // The level count comes from halving the larger side down to 1. For 256x64 that is 256 through
    // 1, so 9 levels; for 3x4096 it is 4096 through 1, so 13 levels.
    EXPECT_EQ(CRNGetMaxLevels(0, 0), 0u);
    EXPECT_EQ(CRNGetMaxLevels(1, 1), 1u);
    EXPECT_EQ(CRNGetMaxLevels(256, 64), 9u);
    EXPECT_EQ(CRNGetMaxLevels(3, 4096), 13u);
}

TEST(CRNFile, BasicContainerCheck)
{
    // The arguments after the first are width, height, format and level count, as the texture-info
    // test confirms. This is an 8x8 DXT1 texture with 2 levels.
    const Texture t = RandomTexture(3, 8, 8, 0, 2);
    const std::vector<uint8_t> good = Write(t);
    // On success the header pointer is the start of the buffer itself.
    EXPECT_EQ(CRNGetHeader(good.data(), uint32_t(good.size())), good.data());
    EXPECT_EQ(CRNGetHeader(nullptr, 100), nullptr);
    // A 73-byte buffer is shorter than this file's header, which is 70 bytes plus 4 per level, so
    // 78.
    EXPECT_EQ(CRNGetHeader(good.data(), 73), nullptr);

    std::vector<uint8_t> bad = good;
    // Changing byte 1 alone is enough for the header check to fail.
    bad[1] = 'y';
    EXPECT_EQ(CRNGetHeader(bad.data(), uint32_t(bad.size())), nullptr);
    bad = good;
    // Bytes 2-3 hold the header size in big-endian order, and 73 is refused.
    PutBE(bad, 2, 73, 2);
    EXPECT_EQ(CRNGetHeader(bad.data(), uint32_t(bad.size())), nullptr);
    bad = good;
    // Bytes 6-9 hold the data size; one byte more than the buffer holds is refused.
    PutBE(bad, 6, uint32_t(bad.size() + 1), 4);
    EXPECT_EQ(CRNGetHeader(bad.data(), uint32_t(bad.size())), nullptr);
    // More bytes than the data size are fine.
    bad = good;
    bad.push_back(0);
    EXPECT_EQ(CRNGetHeader(bad.data(), uint32_t(bad.size())), bad.data());
}

TEST(CRNFile, ValidateChecksCrcsAndLimits)
{
    // A 16x8 DXT5 texture with 3 levels.
    Texture t = RandomTexture(5, 16, 8, 2, 3);
    t.userData0 = 0x11223344;
    const std::vector<uint8_t> good = Write(t);

    CRNFileInfo info;
    ASSERT_TRUE(CRNValidateFile(good.data(), uint32_t(good.size()), &info));
    EXPECT_EQ(info.dataSize, good.size());
    // The header is 70 bytes plus a 4-byte offset for each level, so 82 bytes for three levels.
    EXPECT_EQ(info.headerSize, 70u + 4 * 3);
    EXPECT_EQ(info.levelCount, 3u);
    EXPECT_EQ(info.tablesSize, GetBE(good, 65, 2));
    // The four palette sizes are 3-byte big-endian fields at 36, 44, 52 and 60.
    EXPECT_EQ(info.totalPaletteSize, GetBE(good, 36, 3) + GetBE(good, 44, 3) + GetBE(good, 52, 3) + GetBE(good, 60, 3));
    // Each level's size is the next level's offset minus its own; the offsets start at 70 and are
    // 4 bytes apart.
    EXPECT_EQ(info.levelCompressedSize[0], GetBE(good, 74, 4) - GetBE(good, 70, 4));
    // The last level runs to the end of the data.
    EXPECT_EQ(info.levelCompressedSize[2], good.size() - GetBE(good, 78, 4));
    // Entries past the level count stay zero.
    EXPECT_EQ(info.levelCompressedSize[3], 0u);
    EXPECT_EQ(info.colorEndpointPaletteSize, t.colorEndpoints.size());
    EXPECT_EQ(info.colorSelectorPaletteSize, t.colorSelectors.size());
    EXPECT_EQ(info.alphaEndpointPaletteSize, t.alphaEndpoints.size());
    EXPECT_EQ(info.alphaSelectorPaletteSize, t.alphaSelectors.size());

    CRNFileInfo wrongSize;
    // A structSize that does not match the structure makes the call fail even on a good file.
    wrongSize.structSize = 100;
    EXPECT_FALSE(CRNValidateFile(good.data(), uint32_t(good.size()), &wrongSize));

    // A damaged level byte: the data CRC refuses it, the decoder does not look.
    std::vector<uint8_t> bad = good;
    // The last byte belongs to the last level.
    bad.back() ^= 0x5A;
    EXPECT_FALSE(CRNValidateFile(bad.data(), uint32_t(bad.size())));
    uint32_t w, h, levels;
    bool bc3;
    std::vector<uint8_t> blocks;
    // The decoder does not check the data CRC, so it still returns true here.
    EXPECT_TRUE(DecodeCRNTexture(bad.data(), uint32_t(bad.size()), w, h, levels, bc3, blocks));

    struct Patch
    {
        const char* name;
        uint32_t offset, value, size;
    };
    // Each patch breaks one header rule. 16x8 allows at most 5 levels (16, 8, 4, 2, 1), so 6 is
    // too many.
    const Patch patches[] = {
        { "header crc", 4, GetBE(good, 4, 2) ^ 1, 2 },
        { "two faces", 17, 2, 1 },
        { "width 0", 12, 0, 2 },
        { "width 4097", 12, 4097, 2 },
        { "height 4097", 14, 4097, 2 },
        { "no levels", 16, 0, 1 },
        { "more levels than the size allows", 16, 6, 1 },
        { "format 11", 18, 11, 1 },
        { "header larger than the data", 2, uint32_t(good.size() + 1), 2 },
        { "level 1 past the end", 74, uint32_t(good.size()), 4 },
        { "level 2 before level 1", 78, GetBE(good, 74, 4) - 1, 4 },
    };
    for (const Patch& p : patches)
    {
        bad = good;
        PutBE(bad, p.offset, p.value, p.size);
        // FixCrcs recomputes the CRCs so that only the patched rule can fail. The header-CRC case
        // keeps its wrong CRC, since that is what it tests.
        if (std::strcmp(p.name, "header crc") != 0)
            FixCrcs(bad);
        EXPECT_FALSE(CRNValidateFile(bad.data(), uint32_t(bad.size()))) << p.name;
    }
    bad = good;
    // A face count of 6 validates, where 2 was refused above.
    bad[17] = 6;
    FixCrcs(bad);
    EXPECT_TRUE(CRNValidateFile(bad.data(), uint32_t(bad.size())));
}

TEST(CRNFile, TextureLevelInfoAndLevelData)
{
    // A 40x12 texture in format 9, which uses 8-byte blocks, with 3 levels.
    Texture t = RandomTexture(9, 40, 12, 9, 3);
    t.userData0 = 0xCAFE;
    t.userData1 = 0xBEEF;
    const std::vector<uint8_t> file = Write(t);
    const uint32_t size = uint32_t(file.size());

    CRNTextureInfo info;
    ASSERT_TRUE(CRNGetTextureInfo(file.data(), size, &info));
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 12u);
    EXPECT_EQ(info.levelCount, 3u);
    EXPECT_EQ(info.faceCount, 1u);
    EXPECT_EQ(info.bytesPerBlock, 8u);
    EXPECT_EQ(info.userData0, 0xCAFEu);
    EXPECT_EQ(info.userData1, 0xBEEFu);
    EXPECT_EQ(info.format, 9u);
    // A wrong structSize makes the info query fail.
    info.structSize = 32;
    EXPECT_FALSE(CRNGetTextureInfo(file.data(), size, &info));

    CRNLevelInfo level;
    ASSERT_TRUE(CRNGetLevelInfo(file.data(), size, 2, &level));
    // Level 2 of 40x12 is 10x3 (40, 20, 10 and 12, 6, 3), so it has (10+3)/4 = 3 by (3+3)/4 = 1
    // blocks.
    EXPECT_EQ(level.width, 10u);
    EXPECT_EQ(level.height, 3u);
    EXPECT_EQ(level.blocksX, 3u);
    EXPECT_EQ(level.blocksY, 1u);
    EXPECT_EQ(level.bytesPerBlock, 8u);
    EXPECT_EQ(level.format, 9u);
    // With 3 levels, index 3 is out of range.
    EXPECT_FALSE(CRNGetLevelInfo(file.data(), size, 3, &level));
    level.structSize = 36;
    EXPECT_FALSE(CRNGetLevelInfo(file.data(), size, 0, &level));

    uint32_t levelSize = 0;
    const void* data = CRNGetLevelData(file.data(), size, 1, &levelSize);
    // The level data is a pointer into the caller's buffer, at the offset in the level table;
    // level 1's offset is at byte 74.
    EXPECT_EQ(data, file.data() + GetBE(file, 74, 4));
    EXPECT_EQ(levelSize, GetBE(file, 78, 4) - GetBE(file, 74, 4));
    data = CRNGetLevelData(file.data(), size, 2, &levelSize);
    // The last level reaches to the end of the file.
    EXPECT_EQ(levelSize, size - GetBE(file, 78, 4));
    EXPECT_EQ(CRNGetLevelData(file.data(), size, 3), nullptr);
}

TEST(CRNFile, SegmentedFileUnpacksWithLevelDataGivenSeparately)
{
    const Texture t = RandomTexture(11, 20, 20, 2, 2);
    const std::vector<uint8_t> file = Write(t);
    const uint32_t size = uint32_t(file.size());
    const uint32_t segmentedSize = CRNGetSegmentedFileSize(file.data(), size);
    // The segmented file keeps only the header, tables and palettes.
    EXPECT_EQ(segmentedSize, GetBE(file, 70, 4));   // everything before the first level

    // A destination one byte short is refused.
    std::vector<uint8_t> segmented(segmentedSize - 1);
    EXPECT_FALSE(CRNCreateSegmentedFile(file.data(), size, segmented.data(), uint32_t(segmented.size())));
    segmented.resize(segmentedSize);
    ASSERT_TRUE(CRNCreateSegmentedFile(file.data(), size, segmented.data(), segmentedSize));
    // Segmenting sets bit 0 of byte 20 and rewrites the data size at bytes 6-9 to the shorter
    // length, and the result still validates.
    EXPECT_EQ(segmented[20] & 1, 1);
    EXPECT_EQ(GetBE(segmented, 6, 4), segmentedSize);
    EXPECT_TRUE(CRNValidateFile(segmented.data(), segmentedSize));
    std::vector<uint8_t> again(segmentedSize);
    // A file that is already segmented cannot be segmented again.
    EXPECT_FALSE(CRNCreateSegmentedFile(segmented.data(), segmentedSize, again.data(), segmentedSize));

    // The unpacker sees only the segmented prefix; each level's bytes are passed separately from
    // the full file.
    CRNUnpacker* unpacker = CRNCreateUnpacker(segmented.data(), segmentedSize);
    ASSERT_NE(unpacker, nullptr);
    const void* unpackerData = nullptr;
    uint32_t unpackerSize = 0;
    EXPECT_TRUE(CRNGetUnpackerData(unpacker, &unpackerData, &unpackerSize));
    // The unpacker reports the caller's buffer itself, not a copy of it.
    EXPECT_EQ(unpackerData, segmented.data());
    EXPECT_EQ(unpackerSize, segmentedSize);
    for (uint32_t level = 0; level < 2; ++level)
    {
        uint32_t levelSize = 0;
        const void* levelData = CRNGetLevelData(file.data(), size, level, &levelSize);
        const std::vector<uint8_t> expected = ExpectedLevel(t, level);
        std::vector<uint8_t> out(expected.size());
        void* dst = out.data();
        // dst is an array of one face pointer, filled with the level's decoded blocks.
        ASSERT_TRUE(CRNUnpackLevelSegmented(unpacker, levelData, levelSize, &dst, uint32_t(out.size()), 0, level));
        EXPECT_EQ(out, expected) << level;
    }
    EXPECT_TRUE(CRNDestroyUnpacker(unpacker));
}

TEST(CRNMemory, BadPointersReportAndDoNothing)
{
    ScopedHeap scoped;
    char* block = static_cast<char*>(crnd_malloc(16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(scoped.heap.live.size(), 1u);

    testing::internal::CaptureStdout();
    // block + 4 is not the start of a block, so free prints its message and never calls the
    // callback, which leaves frees at 0.
    crnd_free(block + 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), AssertLine("crnd_free: bad ptr"));
    EXPECT_EQ(scoped.heap.frees, 0u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(crnd_msize(block + 4), 0u);
    // Each bad call prints one line and returns null or 0. The oversized realloc reports through
    // crnd_malloc's message.
    EXPECT_EQ(crnd_realloc(block + 2, 32), nullptr);
    EXPECT_EQ(crnd_malloc(0x7FFF0001u), nullptr);
    EXPECT_EQ(crnd_realloc(block, 0x7FFF0001u), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              AssertLine("crnd_msize: bad ptr") + AssertLine("crnd_realloc: bad ptr") +
                  AssertLine("crnd_malloc: size too big") + AssertLine("crnd_malloc: size too big"));

    // Null is accepted by both msize and free.
    EXPECT_EQ(crnd_msize(nullptr), 0u);
    crnd_free(nullptr);
    // With the counting heap installed, msize returns the 16 bytes recorded at allocation.
    EXPECT_EQ(crnd_msize(block), 16u);
    crnd_free(block);
    EXPECT_TRUE(scoped.heap.live.empty());
}

TEST(CRNMemory, MallocRoundsUpAndDefaultsComeBack)
{
    {
        ScopedHeap scoped;
        size_t actual = 0;
        // Requested sizes are rounded up: 0 becomes 4 and 13 becomes 16.
        void* a = crnd_malloc(0, &actual);
        EXPECT_EQ(actual, 4u);
        void* b = crnd_malloc(13, &actual);
        EXPECT_EQ(actual, 16u);
        crnd_free(a);
        crnd_free(b);
        EXPECT_TRUE(scoped.heap.live.empty());
    }
    // Defaults again: the counting heap is no longer called.
    size_t actual = 0;
    void* p = crnd_malloc(100, &actual);
    ASSERT_NE(p, nullptr);
    // The default allocator may give more than was asked, so only a lower bound is checked.
    EXPECT_GE(actual, 100u);
    EXPECT_GE(crnd_msize(p), 100u);
    // Growing in place or by moving keeps the contents.
    std::memset(p, 0xAB, 100);
    // With movable set to true, the block may move, and its first 100 bytes must still hold 0xAB.
    void* q = crnd_realloc(p, 5000, &actual, true);
    ASSERT_NE(q, nullptr);
    EXPECT_GE(actual, 5000u);
    EXPECT_EQ(static_cast<uint8_t*>(q)[99], 0xAB);
    // An unmovable block that cannot grow in place: null, the block stays.
    EXPECT_EQ(crnd_realloc(q, 1u << 26, &actual, false), nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(q)[99], 0xAB);
    crnd_free(q);
}

TEST(CRNMemory, VectorAndPrefixedArrays)
{
    ScopedHeap scoped;
    {
        CRNVector<uint16_t> v;
        for (uint16_t i = 0; i < 5; ++i)
            ASSERT_TRUE(v.PushBack(i));
        EXPECT_EQ(v.Size(), 5u);
        EXPECT_EQ(v.Capacity(), 8u);   // growth by one rounds up to a power of two
        // Growing to 9 zero-fills the new elements and keeps the old ones.
        ASSERT_TRUE(v.Resize(9));
        EXPECT_EQ(v[4], 4);
        EXPECT_EQ(v[8], 0);
        CRNVector<uint16_t> copy;
        ASSERT_TRUE(copy.CopyFrom(v));
        EXPECT_EQ(copy.Size(), 9u);
        EXPECT_EQ(copy[3], 3);

        // The array is preceded by an 8-byte prefix: the complement of the count, then the count.
        // For 7 that is ~7 and 7, and CRNArrayCount reads the count back.
        uint32_t* array = CRNNewArray<uint32_t>(7);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(CRNArrayCount(array), 7u);
        uint32_t prefix[2];
        std::memcpy(prefix, reinterpret_cast<uint8_t*>(array) - 8, 8);
        EXPECT_EQ(prefix[0], ~7u);
        EXPECT_EQ(prefix[1], 7u);
        CRNFreeArray(array);

        // Sets failFrom to the current allocation count, so the very next allocation is refused.
        scoped.heap.failFrom = scoped.heap.allocations;
        CRNVector<uint32_t> failing;
        testing::internal::CaptureStdout();
        // A refused Resize prints the out-of-memory line, sets the failure flag and leaves the
        // size at 0.
        EXPECT_FALSE(failing.Resize(10));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), AssertLine("crnd_malloc: out of memory"));
        EXPECT_TRUE(failing.AllocationFailed());
        EXPECT_EQ(failing.Size(), 0u);
    }
    // Once the scope ends, the vectors and the prefixed array have returned every block.
    EXPECT_TRUE(scoped.heap.live.empty());
}

TEST(CRNMemory, DecodeReleasesEverythingAndSurvivesEachFailedAllocation)
{
    const Texture t = RandomTexture(21, 16, 16, 2, 3);
    const std::vector<uint8_t> file = Write(t);
    uint32_t w, h, levels;
    bool bc3;
    std::vector<uint8_t> blocks;

    // The first decode counts how many allocations a full decode makes. The loop then refuses each
    // allocation index in turn.
    uint32_t needed = 0;
    {
        ScopedHeap scoped;
        ASSERT_TRUE(DecodeCRNTexture(file.data(), uint32_t(file.size()), w, h, levels, bc3, blocks));
        // A successful decode frees everything it allocated.
        EXPECT_TRUE(scoped.heap.live.empty());
        needed = scoped.heap.allocations;
        EXPECT_GT(needed, 10u);
    }
    for (uint32_t failAt = 0; failAt < needed; ++failAt)
    {
        ScopedHeap scoped;
        scoped.heap.failFrom = failAt;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(DecodeCRNTexture(file.data(), uint32_t(file.size()), w, h, levels, bc3, blocks)) << failAt;
        const std::string printed = testing::internal::GetCapturedStdout();
        // Other assertion lines may also be printed, so the test only looks for the out-of-memory
        // line.
        EXPECT_NE(printed.find(AssertLine("crnd_malloc: out of memory")), std::string::npos) << failAt;
        // No failure point may leak a block.
        EXPECT_TRUE(scoped.heap.live.empty()) << failAt;
    }
}

TEST(CRNMemory, UnpackerHandlesAreChecked)
{
    const Texture t = RandomTexture(2, 8, 8, 0, 1);
    const std::vector<uint8_t> file = Write(t);
    // 61 bytes is too short to create an unpacker from.
    EXPECT_EQ(CRNCreateUnpacker(file.data(), 61), nullptr);
    EXPECT_EQ(CRNCreateUnpacker(nullptr, 100), nullptr);
    CRNUnpacker* unpacker = CRNCreateUnpacker(file.data(), uint32_t(file.size()));
    ASSERT_NE(unpacker, nullptr);
    EXPECT_TRUE(unpacker->IsValid());

    std::vector<uint8_t> out(32);
    void* dst = out.data();
    EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 7, 0, 0));     // destination below one block
    EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 32, 0, 16));   // level past the table
    EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 32, 0, 1));    // level the file does not have
    EXPECT_FALSE(CRNUnpackLevel(nullptr, &dst, 32, 0, 0));
    // Level 0 of an 8x8 DXT1 texture is 2 by 2 blocks of 8 bytes, 32 bytes in all, which fills out
    // exactly.
    EXPECT_TRUE(CRNUnpackLevel(unpacker, &dst, 32, 0, 0));
    EXPECT_EQ(out, ExpectedLevel(t, 0));
    EXPECT_FALSE(CRNGetUnpackerData(nullptr, nullptr, nullptr));
    EXPECT_TRUE(CRNDestroyUnpacker(unpacker));
    // Destroying a null unpacker returns false.
    EXPECT_FALSE(CRNDestroyUnpacker(nullptr));
}
