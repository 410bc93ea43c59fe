/*
 * Decodes Huffman-coded symbols from an MSB-first bit stream and reads the code descriptions that
 * precede them. Start sets the byte range. GetBits and DecodeSymbol share one left-aligned bit
 * buffer, refilled byte by byte through NextByte, so raw bit reads and symbol decodes can be mixed
 * in any order. ReadHuffmanModel builds a small code for code lengths, decodes the model's lengths
 * with it, then has the model prepare its own tables.
 */
#include "RHI/CRNBitReader.h"

#include "RHI/CRNHuffman.h"

#include <new>

namespace
{
    // The code-length code has 21 symbols: 0 .. 16 are literal lengths and 17 .. 20 are the run
    // codes below.
    constexpr uint32_t CRNCodeLengthSymbols = 21;
    constexpr uint32_t CRNCodeLengthTableBits = 6;
    // The 3-bit lengths of the code-length code are sent in this order. When fewer than 21 are
    // sent, the symbols late in this order keep length 0.
    constexpr uint8_t CRNCodeLengthOrder[CRNCodeLengthSymbols] = {
        17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16
    };
    enum : uint32_t
    {
        CRNSmallZeroRun = 17,
        CRNLargeZeroRun = 18,
        CRNSmallRepeat = 19,
        CRNLargeRepeat = 20,
    };
}

void CRNBitReader::Start(const uint8_t* bytes, uint32_t size)
{
    Bytes = bytes;
    // A null buffer reads as empty, so every byte then comes from the past-the-end path as 0.
    Size = bytes ? size : 0;
    Position = 0;
    BitBuffer = 0;
    BitCount = 0;
}

uint32_t CRNBitReader::GetBits(uint32_t n)
{
    // Returns early because the shift by 32 - n below would be a full-width shift at n = 0.
    if (n == 0)
        return 0;
    // Reads are capped at 24 bits so a refill byte always fits: with at most 23 bits held, the new
    // byte lands at shift 1 or more. For n = 32 this reads 16 bits, then 16 more, and joins them
    // high then low.
    if (n > 24)
    {
        const uint32_t high = GetBits(n - 16);
        return high << 16 | GetBits(16);
    }
    while (BitCount < int32_t(n))
    {
        BitBuffer |= NextByte() << (24 - BitCount);
        BitCount += 8;
    }
    const uint32_t result = BitBuffer >> (32 - n);
    BitBuffer <<= n;
    BitCount -= int32_t(n);
    return result;
}

uint32_t CRNBitReader::DecodeSymbol(const CRNHuffmanModel& model)
{
    const CRNDecoderTables* tables = model.tables;
    if (!tables)
        return 0;

    // Tops the buffer up to at least 24 bits before a lookup, adding two bytes when fewer than 16
    // are held. For example, with 10 bits held the two bytes go in at shift 6, giving 26.
    if (BitCount < 24)
    {
        if (BitCount < 16)
        {
            const uint32_t b0 = NextByte();
            const uint32_t b1 = NextByte();
            BitBuffer |= (b0 << 8 | b1) << (16 - BitCount);
            BitCount += 16;
        }
        else
        {
            BitBuffer |= NextByte() << (24 - BitCount);
            BitCount += 8;
        }
    }

    // k picks the path: up to tableMaxCode the direct table is used, and above it the length
    // search.
    const uint32_t k = (BitBuffer >> 16) + 1;
    uint32_t symbol = 0;
    uint32_t length = 0;
    if (k <= tables->tableMaxCode)
    {
        // Fast path: the top bits index the table directly, and each entry packs the code length
        // above the symbol.
        const uint32_t entry = tables->lookup[BitBuffer >> tables->tableShift];
        if (entry == 0xFFFFFFFFu)
            return 0;
        symbol = entry & 0xFFFF;
        length = entry >> 16;
    }
    else
    {
        // Slow path: the first length whose maxCodes bound reaches k is the code's length. The
        // value pointer then turns the code into an index into the sorted symbols.
        length = tables->decodeStartSize;
        while (tables->maxCodes[length - 1] < k)
            ++length;
        // Length 17 is past every code: the index lands beyond the used symbols.
        const int64_t index = int64_t(BitBuffer >> (32 - length)) + tables->valuePointers[length - 1];
        if (index < 0 || index >= int64_t(tables->usedSymbolCount))
            return 0;
        symbol = tables->sortedSymbols[index];
    }

    // Bits are consumed only after a symbol is found, so a failed decode leaves the buffer as it
    // was.
    BitBuffer <<= length;
    BitCount -= int32_t(length);
    return symbol;
}

bool CRNBitReader::ReadHuffmanModel(CRNHuffmanModel& model)
{
    if (ReadModel(model))
        return true;
    // Clears on failure so a caller never keeps a half-read model.
    model.Clear();
    return false;
}

bool CRNBitReader::ReadModel(CRNHuffmanModel& model)
{
    model.Clear();
    // A count of 0 is a valid empty model, on which DecodeSymbol returns 0.
    const uint32_t count = GetBits(14);
    if (count == 0)
        return true;
    if (!model.codeLengths.Resize(count))
        return false;

    const uint32_t lengthCodeCount = GetBits(5);
    if (lengthCodeCount < 1 || lengthCodeCount > CRNCodeLengthSymbols)
        return false;

    uint8_t lengthCodeLengths[CRNCodeLengthSymbols] = {};
    for (uint32_t j = 0; j < lengthCodeCount; ++j)
        lengthCodeLengths[CRNCodeLengthOrder[j]] = uint8_t(GetBits(3));

    CRNHuffmanModel lengthCode;
    lengthCode.symbolCount = CRNCodeLengthSymbols;
    if (!lengthCode.codeLengths.Resize(CRNCodeLengthSymbols))
        return false;
    for (uint32_t i = 0; i < CRNCodeLengthSymbols; ++i)
        lengthCode.codeLengths[i] = lengthCodeLengths[i];
    lengthCode.tables = static_cast<CRNDecoderTables*>(crnd_malloc(sizeof(CRNDecoderTables)));
    if (!lengthCode.tables)
        return false;
    // Placement new constructs the tables in raw crnd_malloc storage before Build fills them.
    new (lengthCode.tables) CRNDecoderTables();
    if (!lengthCode.tables->Build(CRNCodeLengthSymbols, lengthCodeLengths, CRNCodeLengthTableBits))
        return false;

    uint8_t* lengths = model.codeLengths.Data();
    uint32_t j = 0;
    while (j < count)
    {
        const uint32_t symbol = DecodeSymbol(lengthCode);
        if (symbol <= 16)
        {
            lengths[j++] = uint8_t(symbol);
            continue;
        }

        uint32_t run = 0;
        uint8_t value = 0;
        switch (symbol)
        {
        // Symbol 17 gives 3 .. 10 zeros and 18 gives 11 .. 138 zeros (7 bits of 127 plus 11 is
        // 138). Symbol 19 repeats the previous length 3 .. 6 times and 20 repeats it 7 .. 70
        // times.
        case CRNSmallZeroRun: run = GetBits(3) + 3; break;
        case CRNLargeZeroRun: run = GetBits(7) + 11; break;
        case CRNSmallRepeat:
        case CRNLargeRepeat:
            // A repeat needs a previous non-zero length to copy.
            if (j == 0 || lengths[j - 1] == 0)
                return false;
            run = symbol == CRNSmallRepeat ? GetBits(2) + 3 : GetBits(6) + 7;
            value = lengths[j - 1];
            break;
        default:
            return false;
        }
        // count - j cannot wrap since j < count, so a run may fill the table exactly but never
        // past it.
        if (run > count - j)
            return false;
        for (uint32_t i = 0; i < run; ++i)
            lengths[j++] = value;
    }

    model.symbolCount = count;
    return model.PrepareTables();
}
