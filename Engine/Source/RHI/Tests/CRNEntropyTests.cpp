// CRC, bit reader, Huffman codes and palettes of the CRN decoder.
#include "CRNTestWriter.h"

#include "RHI/CRNBitReader.h"
#include "RHI/CRNFile.h"
#include "RHI/CRNHuffman.h"
#include "RHI/CRNUnpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace CRNTest;

namespace
{
    // Starts a fresh bit reader on the whole buffer and reads exactly one transmitted model from
    // its first bit. The result is the reader's success flag, and the tests check that the model
    // is left empty whenever it is false.
    bool ReadModelFrom(const std::vector<uint8_t>& bytes, CRNHuffmanModel& model)
    {
        CRNBitReader reader;
        reader.Start(bytes.data(), uint32_t(bytes.size()));
        return reader.ReadHuffmanModel(model);
    }

    // A transmitted model written token by token, for streams the writer would never produce.
    struct RawModel
    {
        // Symbol count of the model, written in 14 bits as WriteModel does.
        uint32_t count;
        // Each entry goes out in 3 bits and the vector size in 5 bits, so sizes up to 31 can be
        // written, including the refused sizes 0 and 22.
        std::vector<uint8_t> lengthCodeLengths;   // in transmission order
        // Raw codewords and extra bits are written verbatim after the length code, so each case
        // chooses every token and run length itself.
        std::vector<std::pair<uint32_t, uint32_t>> bits;   // value, width
    };

    // Lays out the same fields in the same order as WriteModel, but with content chosen by the
    // caller. 32 zero bits follow the tokens, and Finish pads the final byte with zeros.
    std::vector<uint8_t> WriteRaw(const RawModel& raw)
    {
        BitWriter writer;
        writer.Put(raw.count, 14);
        writer.Put(uint32_t(raw.lengthCodeLengths.size()), 5);
        for (uint8_t l : raw.lengthCodeLengths)
            writer.Put(l, 3);
        for (const auto& [value, width] : raw.bits)
            writer.Put(value, width);
        writer.Put(0, 32);
        return writer.Finish();
    }

    // Transmission order of the code-length code: 17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12,
    // 3, 13, 2, 14, 1, 15, 16. With lengths 3 for 17, 18, 19, 20, 0, 1, 2, 3 the canonical 3-bit
    // codes are 0:000 1:001 2:010 3:011 17:100 18:101 19:110 20:111.
    const std::vector<uint8_t> EightSymbolLengthCode = { 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 3 };
}

TEST(CRNCrc, CatalogueCheckValues)
{
    // 0xD64E is the check value of CRC-16/GENIBUS over the nine digits, the variant that the test
    // writer's Crc16 computes.
    EXPECT_EQ(CRNCrc16("123456789", 9), 0xD64E);
    EXPECT_EQ(CRNCrc16("abc", 3), 0xAEB5);
    // Chaining through the seed continues the same CRC.
    EXPECT_EQ(CRNCrc16("456789", 6, CRNCrc16("123", 3)), 0xD64E);
}

TEST(CRNBitReader, ReadsMostSignificantBitFirstAndZeroPastTheEnd)
{
    // 0xB4 is 10110100. The top three bits give 101 = 5 and the next five give 10100 = 20. A
    // 24-bit read past the single byte yields zero rather than failing.
    const uint8_t b4 = 0xB4;
    CRNBitReader reader;
    reader.Start(&b4, 1);
    EXPECT_EQ(reader.GetBits(3), 5u);
    EXPECT_EQ(reader.GetBits(5), 20u);
    EXPECT_EQ(reader.GetBits(24), 0u);

    const uint8_t bytes[5] = { 0x12, 0x34, 0x56, 0x78, 0x9A };
    reader.Start(bytes, 5);
    // After the 4-bit read, the 32-bit read straddles five bytes and gives the nibbles 2 3 4 5 6 7
    // 8 9. The last read gets the leftover nibble A and then four zero bits, 0xA0.
    EXPECT_EQ(reader.GetBits(4), 0x1u);
    EXPECT_EQ(reader.GetBits(32), 0x23456789u);
    EXPECT_EQ(reader.GetBits(8), 0xA0u);
}

TEST(CRNHuffman, TableBitsRule)
{
    // Sixteen or fewer symbols get no lookup table. Above that the table width grows with the
    // symbol count: 6 bits for 21, 9 for 256 and 11 for 1000.
    EXPECT_EQ(CRNComputeTableBits(4), 0u);
    EXPECT_EQ(CRNComputeTableBits(16), 0u);
    EXPECT_EQ(CRNComputeTableBits(21), 6u);
    EXPECT_EQ(CRNComputeTableBits(256), 9u);
    EXPECT_EQ(CRNComputeTableBits(1000), 11u);
}

TEST(CRNHuffman, ShortCodeDecodesWithoutTable)
{
    CRNHuffmanModel model;
    const uint8_t lengths[4] = { 1, 2, 3, 3 };
    ASSERT_TRUE(model.Init(4, lengths, 16));
    ASSERT_NE(model.tables, nullptr);
    // Lengths 1, 2, 3, 3 form the complete code 0, 10, 110, 111. With tableBits 0, every decode
    // goes through the code walk.
    EXPECT_EQ(model.tables->tableBits, 0u);
    EXPECT_EQ(model.tables->usedSymbolCount, 4u);

    // 0 10 110 111 111 110 10 0 = 01011011 11111101 00 -> 0x5B 0xFD 0x00
    const uint8_t stream[3] = { 0x5B, 0xFD, 0x00 };
    CRNBitReader reader;
    reader.Start(stream, 3);
    const uint32_t expected[8] = { 0, 1, 2, 3, 3, 2, 1, 0 };
    for (uint32_t s : expected)
        EXPECT_EQ(reader.DecodeSymbol(model), s);
}

TEST(CRNHuffman, LongAndShortCodesRoundTrip)
{
    // Skewed frequencies over 300 symbols give lengths from 1 up to the 16-bit limit, so both
    // the lookup table and the long-code walk are used.
    std::vector<uint32_t> freq(300, 0);
    uint32_t f = 1;
    for (uint32_t s = 0; s < 300; s += 7)
    {
        freq[s] = f;
        // Symbols 0, 7, ..., 294 get doubling frequencies. Doubling stops at 2^27, the first power
        // above 10^8, so the tail symbols share one large weight.
        f = f < 100000000 ? f * 2 : f;
    }
    // Symbol 1 joins symbol 0 at frequency 1, giving the two lightest leaves at the bottom of the
    // deepest branch.
    freq[1] = 1;
    Code code;
    code.lengths = BuildCodeLengths(freq, 16);
    code.codes = CanonicalCodes(code.lengths);
    const uint8_t longest = *std::max_element(code.lengths.begin(), code.lengths.end());
    // Codes longer than the 10-bit table checked below force the long-code path.
    EXPECT_GT(longest, 11);   // past the lookup table

    // Only symbols with a nonzero frequency have a code, so the random message draws from these 44
    // symbols.
    std::vector<uint32_t> used;
    for (uint32_t s = 0; s < 300; ++s)
        if (freq[s])
            used.push_back(s);
    std::mt19937 rng(7);
    std::vector<uint32_t> symbols;
    BitWriter writer;
    // The model and the 3000 coded symbols share one stream, so decoding starts right where
    // ReadHuffmanModel stops.
    WriteModel(writer, code.lengths);
    for (int i = 0; i < 3000; ++i)
    {
        symbols.push_back(used[rng() % used.size()]);
        code.Put(writer, symbols.back());
    }
    const std::vector<uint8_t> stream = writer.Finish();

    CRNBitReader reader;
    reader.Start(stream.data(), uint32_t(stream.size()));
    CRNHuffmanModel model;
    ASSERT_TRUE(reader.ReadHuffmanModel(model));
    ASSERT_EQ(model.symbolCount, 300u);
    // This is the expected width for 300 symbols, between the 9 bits for 256 and the 11 bits for
    // 1000 in the table-width test.
    EXPECT_EQ(model.tables->tableBits, 10u);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(model.codeLengths[i], code.lengths[i]) << i;
    for (size_t i = 0; i < symbols.size(); ++i)
        ASSERT_EQ(reader.DecodeSymbol(model), symbols[i]) << i;
}

TEST(CRNHuffman, CopiedModelDecodesTheSame)
{
    CRNHuffmanModel model, copy;
    // These lengths fill the code exactly, 2/4 + 2/8 + 3/16 + 2/32 = 1, with symbols 7 to 17
    // unused.
    const uint8_t lengths[20] = { 2, 2, 3, 3, 4, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4 };
    ASSERT_TRUE(model.Init(20, lengths, 16));
    ASSERT_TRUE(copy.CopyFrom(model));
    // Clearing the source before decoding shows that the copy keeps working without the original's
    // tables.
    model.Clear();
    const std::vector<uint32_t> codes = CanonicalCodes(std::vector<uint8_t>(lengths, lengths + 20));
    BitWriter writer;
    // The writer emits each symbol's canonical code most significant bit first, in the order the
    // reader consumes it.
    for (uint32_t s : { 18u, 0u, 6u, 19u, 2u })
        writer.Put(codes[s], lengths[s]);
    const std::vector<uint8_t> stream = writer.Finish();
    CRNBitReader reader;
    reader.Start(stream.data(), uint32_t(stream.size()));
    for (uint32_t s : { 18u, 0u, 6u, 19u, 2u })
        EXPECT_EQ(reader.DecodeSymbol(copy), s);
}

TEST(CRNHuffman, InitRefusesBadLengthSets)
{
    CRNHuffmanModel model;
    const uint8_t overSubscribed[3] = { 1, 1, 1 };
    // Three 1-bit codes need 3/2 of the code space. The refusal must also leave the model empty.
    EXPECT_FALSE(model.Init(3, overSubscribed, 16));
    EXPECT_TRUE(model.IsEmpty());
    const uint8_t none[3] = { 0, 0, 0 };
    EXPECT_FALSE(model.Init(3, none, 16));
    const uint8_t tooLong[2] = { 1, 5 };
    // A 5-bit length exceeds the cap of 4. With cap 5 the same set is accepted, even though 1/2 +
    // 1/32 leaves the code incomplete.
    EXPECT_FALSE(model.Init(2, tooLong, 4));
    EXPECT_TRUE(model.Init(2, tooLong, 5));
}

TEST(CRNHuffman, CodeNamingNoSymbolDecodesZeroAndConsumesNothing)
{
    // One symbol of length 2 ("00"): every other bit pattern names nothing.
    CRNHuffmanModel model;
    const uint8_t lengths[3] = { 0, 0, 2 };
    ASSERT_TRUE(model.Init(3, lengths, 16));
    const uint8_t stream[2] = { 0x3F, 0xC0 };   // 00 11111111 11...
    CRNBitReader reader;
    reader.Start(stream, 2);
    // 0x3F starts with 00, the only code, so the first decode yields symbol 2 and consumes two
    // bits.
    EXPECT_EQ(reader.DecodeSymbol(model), 2u);
    // The following bits are all ones, which no code begins with. The result 0 equals the index of
    // an unused symbol.
    EXPECT_EQ(reader.DecodeSymbol(model), 0u);
    EXPECT_EQ(reader.GetBits(8), 0xFFu);   // nothing was consumed by the failed decode
}

TEST(CRNHuffman, TransmittedModels)
{
    // n = 0: accepted and empty.
    {
        BitWriter writer;
        // A symbol count of 0 ends the model after its 14 bits.
        writer.Put(0, 14);
        CRNHuffmanModel model;
        EXPECT_TRUE(ReadModelFrom(writer.Finish(), model));
        EXPECT_TRUE(model.IsEmpty());
        EXPECT_EQ(model.symbolCount, 0u);
    }
    // Lengths 1, 2, 3, 3 then zero runs and repeats, written by the test writer.
    {
        // Lengths 1, 2, 3, 3 are followed by 46 zeros, which WriteModel sends as a single 18 token
        // with extra value 35.
        std::vector<uint8_t> lengths = { 1, 2, 3, 3 };
        lengths.resize(40, 0);
        lengths.insert(lengths.end(), 9, 0);
        lengths.push_back(0);
        BitWriter writer;
        WriteModel(writer, lengths);
        CRNHuffmanModel model;
        ASSERT_TRUE(ReadModelFrom(writer.Finish(), model));
        ASSERT_EQ(model.codeLengths.Size(), lengths.size());
        // Comparing bytes relies on codeLengths holding one byte per symbol, as the vector does.
        EXPECT_EQ(0, std::memcmp(model.codeLengths.Data(), lengths.data(), lengths.size()));
    }

    struct Case
    {
        const char* name;
        RawModel raw;
    };
    // Each raw stream uses EightSymbolLengthCode, where 000 to 011 are literal lengths 0 to 3 and
    // 100 to 111 are tokens 17 to 20. For example, the first case sends 110 (token 19) with 2
    // extra bits before any length exists.
    const Case cases[] = {
        // 19 (repeat previous) with no previous length.
        { "repeat first", { 5, EightSymbolLengthCode, { { 6, 3 }, { 0, 2 } } } },
        // A 17 zero run of 3 + 7 = 10 when only 5 lengths remain.
        { "zero run too long", { 5, EightSymbolLengthCode, { { 4, 3 }, { 7, 3 } } } },
        // 18 run of 11 over 5 lengths.
        { "large zero run too long", { 5, EightSymbolLengthCode, { { 5, 3 }, { 0, 7 } } } },
        // Repeat of a zero length.
        { "repeat zero", { 5, EightSymbolLengthCode, { { 0, 3 }, { 6, 3 }, { 0, 2 } } } },
        // Lengths 1, 1, 1: over-subscribed.
        { "over-subscribed", { 3, EightSymbolLengthCode, { { 1, 3 }, { 1, 3 }, { 1, 3 } } } },
        // All lengths zero: a code without symbols.
        { "empty", { 3, EightSymbolLengthCode, { { 0, 3 }, { 0, 3 }, { 0, 3 } } } },
        // The code-length code itself over-subscribed (every length 1).
        { "over-subscribed length code", { 3, std::vector<uint8_t>(21, 1), {} } },
        // The code-length code without any code.
        { "empty length code", { 3, std::vector<uint8_t>(21, 0), {} } },
        // Code-length code count 0 and 22.
        { "no length code", { 3, {}, {} } },
        { "length code count 22", { 3, std::vector<uint8_t>(22, 3), {} } },
    };
    // Every refusal must also leave the model empty rather than half built.
    for (const Case& c : cases)
    {
        CRNHuffmanModel model;
        EXPECT_FALSE(ReadModelFrom(WriteRaw(c.raw), model)) << c.name;
        EXPECT_TRUE(model.IsEmpty()) << c.name;
    }

    // The same raw form with a good sequence is accepted: lengths 1, 2, 3, 3, 0.
    CRNHuffmanModel model;
    // Five 3-bit literals 001, 010, 011, 011, 000 give lengths 1, 2, 3, 3, 0, so only four symbols
    // have codes.
    EXPECT_TRUE(ReadModelFrom(WriteRaw({ 5, EightSymbolLengthCode, { { 1, 3 }, { 2, 3 }, { 3, 3 }, { 3, 3 }, { 0, 3 } } }), model));
    EXPECT_EQ(model.tables->usedSymbolCount, 4u);
}

TEST(CRNPalette, ColorEndpointAndSelectorWorkedExamples)
{
    // Entries whose running deltas are the symbols A: 1, B: 2, A: 3, A: 4, B: 5, A: 6 twice.
    Texture t;
    t.width = 4;
    t.height = 4;
    // Format 0 carries only colour endpoints and selectors, so no alpha palettes are written.
    t.format = 0;
    // The second entry minus the first is again 1 to 6, so both entries send the same six deltas.
    // Components 1 and 4 go to the 64-symbol model and the others to the 32-symbol model.
    t.colorEndpoints = { { 1, 2, 3, 4, 5, 6 }, { 2, 4, 6, 8, 10, 12 } };
    std::array<uint8_t, 16> still = {}, stepX = {};
    for (uint32_t k = 0; k < 16; k += 2)
        stepX[k] = 1;
    // Eight symbols 24 (no change), then eight symbols 25 (dx = 1, dy = 0).
    t.colorSelectors = { still, stepX };
    // One 4x4 level holds exactly one block.
    t.levels = { { Block{} } };
    const std::vector<uint8_t> file = Write(t);

    CRNUnpacker* unpacker = CRNCreateUnpacker(file.data(), uint32_t(file.size()));
    ASSERT_NE(unpacker, nullptr);
    ASSERT_EQ(unpacker->colorEndpoints.Size(), 2u);
    // The first colour is 5:6:5 = 1<<11 | 2<<5 | 3 = 0x0843 in the low half. The second is 4<<11 |
    // 5<<5 | 6 = 0x20A6 in the high half.
    EXPECT_EQ(unpacker->colorEndpoints[0], 0x20A60843u);
    EXPECT_EQ(unpacker->colorEndpoints[1], 0x414C1086u);
    ASSERT_EQ(unpacker->colorSelectors.Size(), 2u);
    EXPECT_EQ(unpacker->colorSelectors[0], 0u);
    // stepX puts position 1 (code 2) at every even pixel and position 0 at odd ones, so each byte
    // is 00 10 00 10 = 0x22.
    EXPECT_EQ(unpacker->colorSelectors[1], 0x22222222u);
    EXPECT_TRUE(CRNDestroyUnpacker(unpacker));
}

TEST(CRNPalette, RandomPalettesDecodeToTheirEntries)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        // Odd seeds use format 2, which has both colour and alpha palettes. Even seeds use format
        // 0, which has colour only.
        const Texture t = RandomTexture(seed, 8, 8, seed % 2 ? 2 : 0, 1);
        const std::vector<uint8_t> file = Write(t);
        CRNUnpacker* unpacker = CRNCreateUnpacker(file.data(), uint32_t(file.size()));
        ASSERT_NE(unpacker, nullptr) << seed;
        ASSERT_EQ(unpacker->colorEndpoints.Size(), t.colorEndpoints.size());
        for (uint32_t i = 0; i < t.colorEndpoints.size(); ++i)
            ASSERT_EQ(unpacker->colorEndpoints[i], ColorEndpointEntry(t.colorEndpoints[i])) << seed << " " << i;
        for (uint32_t i = 0; i < t.colorSelectors.size(); ++i)
            ASSERT_EQ(unpacker->colorSelectors[i], ColorSelectorEntry(t.colorSelectors[i])) << seed << " " << i;
        ASSERT_EQ(unpacker->alphaEndpoints.Size(), t.alphaEndpoints.size());
        for (uint32_t i = 0; i < t.alphaEndpoints.size(); ++i)
            ASSERT_EQ(unpacker->alphaEndpoints[i], AlphaEndpointEntry(t.alphaEndpoints[i]));
        // The unpacker stores each 48-bit alpha selector as three 16-bit words, low word first,
        // and the loop reassembles them.
        ASSERT_EQ(unpacker->alphaSelectors.Size(), 3 * t.alphaSelectors.size());
        for (uint32_t i = 0; i < t.alphaSelectors.size(); ++i)
        {
            const uint64_t bits = uint64_t(unpacker->alphaSelectors[3 * i]) | uint64_t(unpacker->alphaSelectors[3 * i + 1]) << 16 |
                                  uint64_t(unpacker->alphaSelectors[3 * i + 2]) << 32;
            ASSERT_EQ(bits, AlphaSelectorEntry(t.alphaSelectors[i]));
        }
        CRNDestroyUnpacker(unpacker);
    }
}
