// Damaged CRN files: every entry point must fail cleanly or decode bounded garbage, never read
// or write outside its buffers (this suite also runs under AddressSanitizer and UBSan).
#include "CRNTestWriter.h"

#include "RHI/CRNFile.h"
#include "RHI/CRNTexture.h"
#include "RHI/CRNUnpacker.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

using namespace CRNTest;

namespace
{
    struct Outcome
    {
        bool decoded = false;
        uint32_t width = 0, height = 0, levels = 0;
        bool bc3 = false;
        std::vector<uint8_t> blocks;
    };

    // Adds up, level by level, the block count times the block size, then halves each side. For
    // 24x20 DXT5 with 3 levels that is 6*5*16 + 3*3*16 + 2*2*16 = 688 bytes.
    size_t DecodedSize(uint32_t width, uint32_t height, uint32_t levels, bool bc3)
    {
        size_t total = 0;
        for (uint32_t level = 0; level < levels; ++level)
        {
            // max(1, ...) keeps at least one block even when a side is 0.
            total += size_t(std::max(1u, (width + 3) / 4)) * std::max(1u, (height + 3) / 4) * (bc3 ? 16 : 8);
            // A side of 3 or less becomes 1, not half of itself.
            width = width > 3 ? width / 2 : 1;
            height = height > 3 ? height / 2 : 1;
        }
        return total;
    }

    // Runs every entry point over an exact-size copy of the bytes, so any read past the end is
    // caught, and returns what DecodeCRNTexture made of them.
    Outcome Exercise(const std::vector<uint8_t>& input)
    {
        // The copy gives a buffer with no spare capacity, even when input was just shrunk by
        // resize, so under AddressSanitizer a read of even one byte past the end is caught.
        const std::vector<uint8_t> bytes(input.begin(), input.end());
        // An empty input is passed as a null pointer.
        const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
        const uint32_t size = uint32_t(bytes.size());

        Outcome out;
        out.decoded = DecodeCRNTexture(data, size, out.width, out.height, out.levels, out.bc3, out.blocks);
        if (out.decoded)
        {
            EXPECT_GE(out.levels, 1u);
            // Any decode that succeeds must fill exactly the block bytes its reported size and
            // levels imply.
            EXPECT_EQ(out.blocks.size(), DecodedSize(out.width, out.height, out.levels, out.bc3));
        }

        CRNFileInfo fileInfo;
        // The results of the following calls are not checked; they run so that the sanitizers
        // watch them on the damaged bytes.
        CRNValidateFile(data, size, &fileInfo);
        CRNTextureInfo textureInfo;
        const bool haveInfo = CRNGetTextureInfo(data, size, &textureInfo);
        std::vector<uint8_t> segmented(size);
        CRNGetSegmentedFileSize(data, size);
        CRNCreateSegmentedFile(data, size, segmented.data(), size);
        // Without texture info there is no level count to loop over.
        if (!haveInfo)
            return out;

        CRNUnpacker* unpacker = CRNCreateUnpacker(data, size);
        // Goes one level past the count, so the out-of-range index is also tried, and stops at 16.
        for (uint32_t level = 0; level <= textureInfo.levelCount && level < 16; ++level)
        {
            uint32_t levelSize = 0;
            CRNGetLevelData(data, size, level, &levelSize);
            CRNLevelInfo levelInfo;
            // CRNGetLevelData runs for every level, even when the unpacker or the level info is
            // missing.
            if (!unpacker || !CRNGetLevelInfo(data, size, level, &levelInfo))
                continue;
            const uint64_t bytesPerFace = uint64_t(levelInfo.blocksX) * levelInfo.blocksY * levelInfo.bytesPerBlock;
            // Skips levels above 4 MiB per face or with more than 6 faces, so a damaged count
            // cannot ask for huge buffers.
            if (bytesPerFace > (1u << 22) || levelInfo.faceCount > 6)
                continue;
            // Every face buffer holds at least 8 bytes, the smallest block.
            std::vector<std::vector<uint8_t>> faces(levelInfo.faceCount, std::vector<uint8_t>(std::max<uint64_t>(bytesPerFace, 8)));
            std::vector<void*> dst;
            for (auto& face : faces)
                dst.push_back(face.data());
            // With no faces, a null array and a size of 8 are passed.
            CRNUnpackLevel(unpacker, dst.empty() ? nullptr : dst.data(), uint32_t(faces.empty() ? 8 : faces[0].size()), 0, level);
        }
        if (unpacker)
            CRNDestroyUnpacker(unpacker);
        return out;
    }

    bool AllZero(const std::vector<uint8_t>& bytes, size_t begin, size_t end)
    {
        return std::all_of(bytes.begin() + begin, bytes.begin() + end, [](uint8_t b) { return b == 0; });
    }

    std::vector<uint8_t> RawModelStream(uint32_t count, const std::vector<uint8_t>& lengths)
    {
        // A transmitted model whose lengths are sent as literals of an 8-symbol length code
        // (see the entropy tests): 0:000 1:001 2:010 3:011.
        BitWriter writer;
        // The symbol count is sent in 14 bits.
        writer.Put(count, 14);
        const uint8_t lengthCode[19] = { 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 3 };
        // 19 code lengths follow a 5-bit count, each 3 bits long; then one 3-bit length for each
        // symbol of the model.
        writer.Put(19, 5);
        for (uint8_t l : lengthCode)
            writer.Put(l, 3);
        for (uint8_t l : lengths)
            writer.Put(l, 3);
        // The trailing zero bits pad the stream so that reads past the model find data.
        writer.Put(0, 32);
        return writer.Finish();
    }
}

TEST(CRNCorruption, TableOfDamagedFiles)
{
    // A 24x20 DXT5 texture with 3 levels, so 688 bytes once decoded.
    const Texture t = RandomTexture(77, 24, 20, 2, 3);
    WriteReport report;
    const std::vector<uint8_t> good = Write(t, &report);
    const uint32_t size = uint32_t(good.size());
    const size_t level0Bytes = ExpectedLevel(t, 0).size();
    const size_t totalBytes = level0Bytes + ExpectedLevel(t, 1).size() + ExpectedLevel(t, 2).size();

    enum Expect
    {
        Fails,          // DecodeCRNTexture returns false
        Decodes,        // true, blocks not checked further
        Level0Zero,     // true, level 0 left zero
        AllLevelsZero,  // true, every level zero
    };
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        Expect expect;
    };
    // truncate only shortens the buffer. truncateKeepingSize also writes the new length into the
    // data-size field at byte 6, so the container check passes and the damage reaches the later
    // checks.
    auto truncate = [](uint32_t at) { return [at](std::vector<uint8_t>& f) { f.resize(at); }; };
    auto truncateKeepingSize = [](uint32_t at) {
        return [at](std::vector<uint8_t>& f) {
            f.resize(at);
            PutBE(f, 6, at, 4);
        };
    };
    auto patch = [](uint32_t offset, uint32_t value, uint32_t bytes) {
        return [=](std::vector<uint8_t>& f) { PutBE(f, offset, value, bytes); };
    };
    const uint32_t p0 = report.paletteOffsets[0], p1 = report.paletteOffsets[1], p2 = report.paletteOffsets[2],
                   p3 = report.paletteOffsets[3], l0 = report.levelOffsets[0], l2 = report.levelOffsets[2];
    const uint32_t tablesOffset = report.tablesOffset;

    // Level0Zero cases lose only level 0's data: the decode still succeeds and leaves that level
    // zero.
    std::vector<Case> cases = {
        { "empty buffer", truncate(0), Fails },
        { "inside the header", truncate(50), Fails },
        { "inside the level table", truncate(78), Fails },
        { "inside the tables", truncate(tablesOffset + 3), Fails },
        { "inside the colour endpoints", truncate(p0 + 2), Fails },
        { "inside the alpha selectors", truncate(p3 + 2), Fails },
        { "inside level 0", truncate(l0 + 2), Fails },
        { "inside the last level", truncate(size - 1), Fails },
        { "cut in the tables, size fixed", truncateKeepingSize(tablesOffset + 3), Fails },
        { "cut in the colour selectors, size fixed", truncateKeepingSize(p1 + 1), Fails },
        { "cut in the alpha endpoints, size fixed", truncateKeepingSize(p2 + 1), Fails },
        { "cut in level 0, size fixed", truncateKeepingSize(l0 + 1), Level0Zero },
        { "cut in the last level, size fixed", truncateKeepingSize(l2 + 1), Decodes },
        { "tables past the end", patch(67, size, 3), Fails },
        { "tables end past the end", patch(67, size - 2, 3), Fails },
        { "tables offset 24-bit maximum", patch(67, 0xFFFFFF, 3), Fails },
        { "no tables", patch(65, 0, 2), Fails },
        { "colour endpoints past the end", patch(33, size, 3), Fails },
        { "colour selectors end past the end", patch(44, size, 3), Fails },
        { "alpha endpoints empty", patch(52, 0, 3), Fails },
        { "alpha selectors past the end", patch(57, 0xFFFFFF, 3), Fails },
        { "level table past the buffer", patch(16, 255, 1), Fails },
        { "level 0 past the end", patch(70, size, 4), Level0Zero },
        { "level 1 before level 0", patch(74, l0 - 1, 4), Level0Zero },
        { "level 0 offset 0xFFFFFFFF", patch(70, 0xFFFFFFFF, 4), Level0Zero },
        { "last level at the end", patch(78, size, 4), Decodes },
        { "width 65535", patch(12, 65535, 2), Fails },
        { "height 16385", patch(14, 16385, 2), Fails },
        { "width 0", patch(12, 0, 2), Fails },
        { "no levels", patch(16, 0, 1), Fails },
        { "header size 73", patch(2, 73, 2), Fails },
        { "no endpoints at all", [](std::vector<uint8_t>& f) { PutBE(f, 39, 0, 2); PutBE(f, 55, 0, 2); }, Fails },
        { "no colour selectors", patch(47, 0, 2), AllLevelsZero },
        { "no alpha selectors", patch(63, 0, 2), AllLevelsZero },
        { "65535 colour endpoints", patch(39, 65535, 2), Decodes },
        { "65535 alpha selectors", patch(63, 65535, 2), Decodes },
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> file = good;
        c.damage(file);
        const Outcome out = Exercise(file);
        SCOPED_TRACE(c.name);
        if (c.expect == Fails)
        {
            EXPECT_FALSE(out.decoded);
            continue;
        }
        ASSERT_TRUE(out.decoded);
        // Every case that decodes yields the full size of all three levels.
        ASSERT_EQ(out.blocks.size(), totalBytes);
        if (c.expect == Level0Zero)
        {
            EXPECT_TRUE(AllZero(out.blocks, 0, level0Bytes));
        }
        if (c.expect == AllLevelsZero)
        {
            EXPECT_TRUE(AllZero(out.blocks, 0, totalBytes));
        }
    }
}

TEST(CRNCorruption, DamagedHuffmanTables)
{
    Texture t = RandomTexture(78, 8, 8, 0, 1);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> tables;
    };
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(64);
    for (uint8_t& b : noise)
        b = uint8_t(rng());
    std::vector<uint8_t> bigNoise = noise;
    // The first 14 bits of the tables are the symbol count, and all ones gives 16383.
    bigNoise[0] = 0xFF;   // 16383 symbols
    bigNoise[1] = 0xFC;
    // Three symbols of length 1 cannot form a prefix code, and a model with four zero lengths has
    // no codes at all.
    const Case cases[] = {
        { "over-subscribed chunk model", RawModelStream(3, { 1, 1, 1 }) },
        { "chunk model without codes", RawModelStream(4, { 0, 0, 0, 0 }) },
        { "noise", noise },
        { "noise with 16383 symbols", bigNoise },
    };
    for (const Case& c : cases)
    {
        t.tablesOverride = c.tables;
        const Outcome out = Exercise(Write(t));
        EXPECT_FALSE(out.decoded) << c.name;
    }

    // Tables of empty models are valid: every delta decodes as 0, so every block is made of
    // the first entry of each palette.
    t.tablesOverride = std::vector<uint8_t>(8, 0);
    const Outcome out = Exercise(Write(t));
    ASSERT_TRUE(out.decoded);
    // 8x8 DXT1 with one level is 4 blocks of 8 bytes.
    ASSERT_EQ(out.blocks.size(), 32u);
    for (size_t b = 0; b < 32; b += 8)
    {
        // Each block's first four bytes, read little-endian, are the first colour endpoint entry,
        // and its next four bytes are the first selector entry.
        EXPECT_EQ(out.blocks[b] | out.blocks[b + 1] << 8 | out.blocks[b + 2] << 16 | uint32_t(out.blocks[b + 3]) << 24,
                  ColorEndpointEntry(t.colorEndpoints[0]));
        EXPECT_EQ(out.blocks[b + 4] | out.blocks[b + 5] << 8 | out.blocks[b + 6] << 16 | uint32_t(out.blocks[b + 7]) << 24,
                  ColorSelectorEntry(t.colorSelectors[0]));
    }
}

TEST(CRNCorruption, GarbageLevelDataStaysInsideThePalettes)
{
    // A 40x24 DXT5 texture with one level, which decodes to 10 by 6 blocks of 16 bytes.
    const Texture t = RandomTexture(79, 40, 24, 2, 1);
    WriteReport report;
    std::vector<uint8_t> file = Write(t, &report);
    std::set<uint16_t> alphaEndpoints;
    std::set<uint64_t> alphaSelectors;
    std::set<uint32_t> colorEndpoints, colorSelectors;
    for (const auto& e : t.alphaEndpoints)
        alphaEndpoints.insert(AlphaEndpointEntry(e));
    for (const auto& s : t.alphaSelectors)
        alphaSelectors.insert(AlphaSelectorEntry(s));
    for (const auto& e : t.colorEndpoints)
        colorEndpoints.insert(ColorEndpointEntry(e));
    for (const auto& s : t.colorSelectors)
        colorSelectors.insert(ColorSelectorEntry(s));

    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round)
    {
        // Each round overwrites every byte from level 0 to the end and leaves the header, tables
        // and palettes intact.
        for (size_t i = report.levelOffsets[0]; i < file.size(); ++i)
            file[i] = uint8_t(rng());
        const Outcome out = Exercise(file);
        ASSERT_TRUE(out.decoded);
        ASSERT_EQ(out.blocks.size(), size_t(10 * 6 * 16));
        // Bytes 0-1 of each block are the alpha endpoints, bytes 2-7 the 48-bit alpha selector,
        // bytes 8-11 the colour endpoints and bytes 12-15 the colour selectors. Each part must be
        // a palette entry.
        for (size_t b = 0; b < out.blocks.size(); b += 16)
        {
            const uint8_t* p = &out.blocks[b];
            uint64_t selector = 0;
            // The selector is built from byte 7 down to byte 2, which reads bytes 2-7 as a
            // little-endian 48-bit value.
            for (int i = 7; i >= 2; --i)
                selector = selector << 8 | p[i];
            ASSERT_TRUE(alphaEndpoints.count(uint16_t(p[0] | p[1] << 8)));
            ASSERT_TRUE(alphaSelectors.count(selector));
            ASSERT_TRUE(colorEndpoints.count(uint32_t(p[8] | p[9] << 8 | p[10] << 16 | uint32_t(p[11]) << 24)));
            ASSERT_TRUE(colorSelectors.count(uint32_t(p[12] | p[13] << 8 | p[14] << 16 | uint32_t(p[15]) << 24)));
        }
    }
}

TEST(CRNCorruption, RandomMutationSweep)
{
    // Deterministic: the same mutations every run.
    std::mt19937 rng(0xC0FFEE);
    const std::vector<uint8_t> fixtures[] = {
        Write(RandomTexture(90, 24, 20, 2, 3)),
        Write(RandomTexture(91, 36, 12, 0, 3)),
        Write(RandomTexture(92, 12, 12, 7, 2)),
        Write(RandomTexture(93, 8, 8, 0, 2, 6)),
    };
    uint32_t decoded = 0;
    for (int i = 0; i < 4000; ++i)
    {
        // The fixtures are used in turn.
        std::vector<uint8_t> file = fixtures[i % 4];
        // Kind 0 truncates to a random shorter length, kind 1 flips single bits, and kinds 2 to 7
        // replace whole bytes.
        const uint32_t kind = rng() % 8;
        if (kind == 0)
            file.resize(rng() % file.size());
        else
        {
            const uint32_t edits = 1 + rng() % 4;
            for (uint32_t e = 0; e < edits; ++e)
            {
                // Half of the edits land in the header, where the offsets and counts live.
                const size_t at = (rng() & 1) ? rng() % std::min<size_t>(file.size(), 82) : rng() % file.size();
                file[at] = kind == 1 ? uint8_t(file[at] ^ (1u << (rng() % 8))) : uint8_t(rng());
            }
        }
        // Keep the sweep fast: a mutated size may ask for a very large texture.
        if (file.size() >= 16 && uint64_t(GetBE(file, 12, 2)) * GetBE(file, 14, 2) > (1u << 20))
            continue;
        decoded += Exercise(file).decoded ? 1 : 0;
    }
    // Only the DXT1 and DXT5 fixtures can decode; much of their damage still leaves a decodable
    // file, so the sweep reaches the unpacking code.
    EXPECT_GT(decoded, 500u);
}
