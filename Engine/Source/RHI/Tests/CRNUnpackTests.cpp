// Level unpacking and DecodeCRNTexture against fixtures of the test-side CRN writer.
#include "CRNTestWriter.h"

#include "RHI/CRNTexture.h"
#include "RHI/CRNUnpacker.h"
#include "RHI/CRNBlockUtils.h"

#include <gtest/gtest.h>

using namespace CRNTest;

namespace
{
    // Holds what DecodeCRNTexture returns through its out-parameters, plus its boolean result in
    // ok.
    struct Decoded
    {
        bool ok = false;
        uint32_t width = 0, height = 0, levels = 0;
        bool bc3 = false;
        std::vector<uint8_t> blocks;
    };

    // Decodes a whole in-memory file and returns all outputs in one value. The fields keep their
    // zero defaults only if the decoder leaves them untouched.
    Decoded Decode(const std::vector<uint8_t>& file)
    {
        Decoded d;
        d.ok = DecodeCRNTexture(file.data(), uint32_t(file.size()), d.width, d.height, d.levels, d.bc3, d.blocks);
        return d;
    }

    // Concatenates face 0 of levels 0 to levels-1 in order, which is the layout the tests expect
    // from DecodeCRNTexture's blocks: each level's tight rows follow the previous level's.
    std::vector<uint8_t> ExpectedTexture(const Texture& t, uint32_t levels)
    {
        std::vector<uint8_t> all;
        for (uint32_t level = 0; level < levels; ++level)
        {
            const std::vector<uint8_t> bytes = ExpectedLevel(t, level);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }
}

TEST(CRNDecode, RandomFixturesDecodeToTheirBlocks)
{
    struct Case
    {
        uint16_t width, height;
        uint8_t format;
        uint32_t levelsInFile, levelsDecoded;
    };
    // levelsDecoded follows the rule these cases encode: level 0 is always kept, and later levels
    // only while both sides stay at least 4. For example, 64x64 with 7 levels keeps 64, 32, 16, 8
    // and 4 and drops 2x2, giving 5. 100x6 keeps only level 0, since level 1 is 50x3.
    const Case cases[] = {
        { 4, 4, 0, 1, 1 },     { 8, 8, 0, 2, 2 },     { 12, 12, 0, 2, 2 },  { 12, 4, 0, 1, 1 },
        { 24, 20, 0, 3, 3 },   { 20, 36, 2, 4, 3 },   { 64, 64, 2, 7, 5 },  { 256, 64, 0, 9, 5 },
        { 4, 4, 2, 3, 1 },     { 2, 1, 0, 2, 1 },     { 33, 17, 2, 6, 3 },  { 100, 6, 0, 7, 1 },
    };
    // Pre-incremented, so the cases use seeds 101 to 112, and each fixture stays reproducible.
    uint32_t seed = 100;
    for (const Case& c : cases)
    {
        const Texture t = RandomTexture(++seed, c.width, c.height, c.format, c.levelsInFile);
        const Decoded d = Decode(Write(t));
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << int(c.format));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.levels, c.levelsDecoded);
        // Format 2 is the only block kind here decoded as BC3; format 0 yields BC1-sized blocks.
        EXPECT_EQ(d.bc3, c.format == 2);
        EXPECT_EQ(d.blocks, ExpectedTexture(t, c.levelsDecoded));
    }
}

TEST(CRNDecode, LevelCountsAndSizes)
{
    // 4 x 4 DXT5 with 3 levels: one 16-byte level.
    Decoded d = Decode(Write(RandomTexture(1, 4, 4, 2, 3)));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.levels, 1u);
    EXPECT_EQ(d.blocks.size(), 16u);
    // 8 x 8 DXT1 with 8 x 8 and 4 x 4: 32 + 8 bytes.
    d = Decode(Write(RandomTexture(2, 8, 8, 0, 2)));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.levels, 2u);
    EXPECT_EQ(d.blocks.size(), 40u);
    // 256 x 64 with 9 levels: 256 x 64 down to 16 x 4.
    d = Decode(Write(RandomTexture(3, 256, 64, 0, 9)));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.levels, 5u);
    // Each term is blocksX times blocksY for one kept level: 256x64 is 64x16 blocks, down to 16x4
    // as 4x1. Multiplied by 8 bytes per BC1 block, that gives 1364 blocks, or 10912 bytes.
    EXPECT_EQ(d.blocks.size(), size_t(8) * (64 * 16 + 32 * 8 + 16 * 4 + 8 * 2 + 4 * 1));
}

TEST(CRNDecode, RefusedFiles)
{
    const std::vector<uint8_t> dxt1 = Write(RandomTexture(4, 8, 8, 0, 1));
    // A 74-byte buffer with a correct header but no tables.
    std::vector<uint8_t> bare(dxt1.begin(), dxt1.begin() + 74);
    // Writes 74, the new buffer length, into the 4-byte big-endian field at offset 6, and zero
    // into the 2-byte field at 65.
    PutBE(bare, 6, 74, 4);
    PutBE(bare, 65, 0, 2);
    EXPECT_FALSE(Decode(bare).ok);

    // Six faces are refused by DecodeCRNTexture, though CRNUnpackLevel itself unpacks cube faces,
    // as OtherBlockKindsAndCubeFaces shows.
    EXPECT_FALSE(Decode(Write(RandomTexture(5, 8, 8, 0, 1, 6))).ok);   // cube map
    for (uint8_t format : { 1, 3, 7, 8, 9, 10, 11 })
    {
        std::vector<uint8_t> other = dxt1;
        // Byte 18 holds the block format; none of these values is accepted by DecodeCRNTexture.
        other[18] = format;
        EXPECT_FALSE(Decode(other).ok) << int(format);
    }
    std::vector<uint8_t> noFaces = dxt1;
    // Byte 17 holds the face count. With zero faces, decoding still succeeds and the 8x8 BC1
    // level's 4 blocks of 8 bytes stay zero-filled.
    noFaces[17] = 0;
    const Decoded d = Decode(noFaces);   // accepted, nothing to unpack
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.blocks, std::vector<uint8_t>(32, 0));
}

TEST(CRNDecode, DamagedLevelStaysZero)
{
    const Texture t = RandomTexture(6, 16, 16, 2, 3);
    std::vector<uint8_t> file = Write(t);
    // Level 1 starts where level 2 starts: it has no data of its own.
    PutBE(file, 74, GetBE(file, 78, 4), 4);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.levels, 3u);
    const std::vector<uint8_t> level0 = ExpectedLevel(t, 0), level2 = ExpectedLevel(t, 2);
    // 16x16 BC3 gives 256 bytes at level 0, 64 at level 1 (2x2 blocks of 16 bytes) and 16 at level
    // 2. The failed level must not abort the decode or shift later levels.
    ASSERT_EQ(d.blocks.size(), level0.size() + 64 + level2.size());
    EXPECT_TRUE(std::equal(level0.begin(), level0.end(), d.blocks.begin()));
    EXPECT_EQ(std::vector<uint8_t>(d.blocks.begin() + level0.size(), d.blocks.begin() + level0.size() + 64),
              std::vector<uint8_t>(64, 0));
    // Levels 0 and 2 keep their data.
    EXPECT_TRUE(std::equal(level2.begin(), level2.end(), d.blocks.end() - level2.size()));
}

TEST(CRNUnpack, ChunkEncodingsComeThreeToASymbolLowestFirst)
{
    // 24 x 8 DXT1: one chunk row of three chunks. Chunk 0 shares its columns (encoding 2),
    // chunks 1 and 2 have four different endpoints (encoding 7): symbol 0x1FA.
    Texture t;
    t.width = 24;
    t.height = 8;
    t.format = 0;
    for (uint8_t i = 0; i < 12; ++i)
        t.colorEndpoints.push_back({ i, uint8_t(2 * i), uint8_t(31 - i), uint8_t(i + 1), 0, 1 });
    t.colorSelectors = { {}, {} };
    t.colorSelectors[1].fill(3);
    std::vector<Block> blocks(12);
    // Blocks are stored row-major, 6 blocks wide, so (x, y) maps to index y * 6 + x.
    auto at = [&](uint32_t x, uint32_t y) -> Block& { return blocks[y * 6 + x]; };
    at(0, 0).colorEndpoint = at(0, 1).colorEndpoint = 5;
    at(1, 0).colorEndpoint = at(1, 1).colorEndpoint = 6;
    uint16_t next = 7;
    // Gives chunk 1 endpoints 7, 8, 9, 10 and chunk 2 endpoints 11, 0, 1, 2: four distinct
    // endpoints in each.
    for (uint32_t x = 2; x < 6; ++x)
        for (uint32_t y = 0; y < 2; ++y)
            at(x, y).colorEndpoint = uint16_t(next++ % 12);
    for (uint32_t i = 0; i < 12; ++i)
        blocks[i].colorSelector = uint16_t(i & 1);
    t.levels = { blocks };

    WriteReport report;
    const std::vector<uint8_t> file = Write(t, &report);
    // Encodings are 3 bits each, with chunk 0 in the lowest bits: 2 + 7 * 8 + 7 * 64 = 506 =
    // 0x1FA.
    ASSERT_EQ(report.chunkSymbols[0], std::vector<uint32_t>{ 0x1FA });
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.blocks, ExpectedLevel(t, 0));
}

TEST(CRNUnpack, SecondChunkRowRunsRightToLeft)
{
    // 16 x 16 DXT1: each chunk has one endpoint; the level's deltas are coded in the walk
    // order (0,0), (1,0), (1,1), (0,1), so a left-to-right reader gets the bottom row swapped.
    Texture t;
    t.width = 16;
    t.height = 16;
    t.format = 0;
    t.colorEndpoints = { { 1, 0, 0, 0, 0, 0 }, { 2, 0, 0, 0, 0, 0 }, { 3, 0, 0, 0, 0, 0 }, { 4, 0, 0, 0, 0, 0 } };
    t.colorSelectors = { {} };
    std::vector<Block> blocks(16);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            blocks[y * 4 + x].colorEndpoint = uint16_t((y / 2) * 2 + x / 2);
    t.levels = { blocks };
    const Decoded d = Decode(Write(t));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.blocks, ExpectedLevel(t, 0));
    // Bottom-left block uses endpoint 2 (red 3), bottom-right endpoint 3 (red 4).
    EXPECT_EQ(d.blocks[(3 * 4 + 0) * 8 + 1] >> 3, 3);
    EXPECT_EQ(d.blocks[(3 * 4 + 3) * 8 + 1] >> 3, 4);
}

TEST(CRNUnpack, OtherBlockKindsAndCubeFaces)
{
    struct Case
    {
        uint8_t format;
        uint8_t faces;
        uint16_t width, height;
    };
    const Case cases[] = {
        { 3, 1, 20, 12 }, { 4, 1, 8, 8 },  { 5, 1, 12, 4 }, { 6, 1, 4, 8 },  { 7, 1, 20, 20 },
        { 8, 1, 12, 28 }, { 9, 1, 36, 8 }, { 0, 6, 12, 12 }, { 2, 6, 8, 8 }, { 9, 6, 4, 4 },
    };
    uint32_t seed = 500;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " faces " << int(c.faces));
        const Texture t = RandomTexture(++seed, c.width, c.height, c.format, 2, c.faces);
        const std::vector<uint8_t> file = Write(t);
        // Uses the unpacker directly, so block kinds and cube maps that DecodeCRNTexture refuses
        // can be checked.
        CRNUnpacker* unpacker = CRNCreateUnpacker(file.data(), uint32_t(file.size()));
        ASSERT_NE(unpacker, nullptr);
        for (uint32_t level = 0; level < 2; ++level)
        {
            const uint32_t levelBytes = uint32_t(ExpectedLevel(t, level).size());
            // Each face gets its own buffer, and dst passes one pointer per face to
            // CRNUnpackLevel.
            std::vector<std::vector<uint8_t>> faces(c.faces, std::vector<uint8_t>(levelBytes));
            std::vector<void*> dst;
            for (auto& face : faces)
                dst.push_back(face.data());
            // A row pitch of 0 gives tight rows, since every face must equal ExpectedLevel's tight
            // output.
            ASSERT_TRUE(CRNUnpackLevel(unpacker, dst.data(), levelBytes, 0, level));
            for (uint32_t f = 0; f < c.faces; ++f)
                EXPECT_EQ(faces[f], ExpectedLevel(t, level, f)) << "level " << level << " face " << f;
        }
        CRNDestroyUnpacker(unpacker);
    }
}

TEST(CRNUnpack, RowPitchAndUnsupportedFormats)
{
    // 8 x 8 DXT1: tight pitch 16.
    const Texture t = RandomTexture(31, 8, 8, 0, 1);
    std::vector<uint8_t> file = Write(t);
    CRNUnpacker* unpacker = CRNCreateUnpacker(file.data(), uint32_t(file.size()));
    ASSERT_NE(unpacker, nullptr);
    // Filled with 0xCD so that the bytes the unpacker must skip can be checked afterwards.
    std::vector<uint8_t> out(40, 0xCD);
    void* dst = out.data();
    EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 40, 10, 0));   // below the tight pitch
    EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 40, 18, 0));   // not a multiple of 4
    EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 39, 20, 0));   // two rows of 20 do not fit
    ASSERT_TRUE(CRNUnpackLevel(unpacker, &dst, 40, 20, 0));
    const std::vector<uint8_t> expected = ExpectedLevel(t, 0);
    for (uint32_t row = 0; row < 2; ++row)
    {
        // With pitch 20, each 16-byte row of 2 blocks lands 20 bytes after the previous one, and
        // the 4 padding bytes keep 0xCD.
        EXPECT_TRUE(std::equal(expected.begin() + row * 16, expected.begin() + row * 16 + 16, out.begin() + row * 20));
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + row * 20 + 16, out.begin() + row * 20 + 20), std::vector<uint8_t>(4, 0xCD));
    }
    CRNDestroyUnpacker(unpacker);

    for (uint8_t format : { 1, 10, 11, 200 })
    {
        std::vector<uint8_t> other = file;
        other[18] = format;
        // The unpacker is still created for these formats; only CRNUnpackLevel refuses them.
        unpacker = CRNCreateUnpacker(other.data(), uint32_t(other.size()));
        ASSERT_NE(unpacker, nullptr);
        EXPECT_FALSE(CRNUnpackLevel(unpacker, &dst, 40, 0, 0)) << int(format);
        CRNDestroyUnpacker(unpacker);
    }
}

TEST(CRNBlockUtils, PackingAndPalettes)
{
    const uint8_t white[3] = { 255, 255, 255 };
    EXPECT_EQ(CRNPackColor565(white, true), 0xFFFF);
    // With true, the inputs are 8-bit and clamped, so 300 gives red 31, -5 gives green 0 and 128
    // gives blue 16. With false, as the next line shows, the values are clamped to the 5/6/5-bit
    // ranges: 40 becomes 31 and 70 becomes 63.
    EXPECT_EQ(CRNPackColor565(300, -5, 128, true), uint16_t(31 << 11 | 0 << 5 | 16));
    EXPECT_EQ(CRNPackColor565(40, 70, 31, false), uint16_t(31 << 11 | 63 << 5 | 31));

    uint8_t rgba[4];
    CRNUnpackColor565(uint16_t(16 << 11 | 32 << 5 | 1), rgba, 300, true);
    EXPECT_EQ(rgba[0], 132);   // (16 << 3) + (16 >> 2)
    EXPECT_EQ(rgba[1], 130);   // (32 << 2) + (32 >> 4)
    // Blue 1 expands to (1 << 3) + (1 >> 2) = 8, and the alpha argument of 300 comes back as 255.
    EXPECT_EQ(rgba[2], 8);
    EXPECT_EQ(rgba[3], 255);

    uint8_t colors[4][4];
    // Here color0 > color1, so four colors are returned, the two interpolated ones being 2/3 and
    // 1/3 of the way: 170 and 85.
    EXPECT_EQ(CRNGetDXT1Colors(0xFFFF, 0x0000, colors), 4u);
    EXPECT_EQ(colors[2][0], 170);
    EXPECT_EQ(colors[3][0], 85);
    // Here color0 <= color1, so three colors are returned: the third is the midpoint (127), and
    // the fourth has alpha 0.
    EXPECT_EQ(CRNGetDXT1Colors(0x0000, 0xFFFF, colors), 3u);
    EXPECT_EQ(colors[2][1], 127);
    EXPECT_EQ(colors[3][3], 0);

    uint32_t alphas[8];
    EXPECT_EQ(CRNGetDXT5Alphas(255, 0, alphas), 8u);
    EXPECT_EQ(alphas[2], 218u);   // 6 * 255 / 7
    EXPECT_EQ(alphas[7], 36u);
    // Here a0 <= a1, so six interpolated alphas are returned, with 0 and 255 fixed in slots 6 and
    // 7. Slot 2 is 255 / 5 = 51.
    EXPECT_EQ(CRNGetDXT5Alphas(0, 255, alphas), 6u);
    EXPECT_EQ(alphas[2], 51u);
    EXPECT_EQ(alphas[6], 0u);
    EXPECT_EQ(alphas[7], 255u);

    uint8_t block[8] = {};
    CRNSetDXT3Alpha(block, 3, 2, 255, true);
    CRNSetDXT3Alpha(block, 2, 2, 5, false);
    // Row 2 is bytes 4 and 5. Texel x=2 takes the low nibble of byte 5 (5) and x=3 the high
    // nibble; true scales 255 to 0xF.
    EXPECT_EQ(block[5], 0xF5);
    EXPECT_EQ(CRNGetDXT3Alpha(block, 3, 2, true), 255u);
    EXPECT_EQ(CRNGetDXT3Alpha(block, 2, 2, false), 5u);

    // The first argument is the low half. CRNGetByte counts bytes from the least significant end.
    EXPECT_EQ(CRNPack16To32(0x1234, 0xABCD), 0xABCD1234u);
    EXPECT_EQ(CRNPack8To16(0x12, 0xAB), 0xAB12);
    EXPECT_EQ(CRNGetByte(0x11223344, 2), 0x22);
    EXPECT_EQ(CRNGetPackedColor(0xABCD1234, 1), 0xABCD);
}
