/*
 * Builds canonical Huffman decoding tables from per-symbol code lengths and owns them through a
 * model object. CRNHuffmanModel::Init copies the lengths and calls PrepareTables. PrepareTables
 * places a CRNDecoderTables in decoder memory and fills it with Build; a failed build frees the
 * tables and leaves the model empty. For each code length, Build derives an exclusive bound on
 * that length's codes, left-aligned to 16 bits, and an offset into a length-sorted symbol list.
 * When the shortest code is short enough, it also builds a direct lookup table. Every array comes
 * from the counted-array allocator.
 */
#include "RHI/CRNHuffman.h"

#include <new>

namespace
{
    // The tables live in decoder memory, so they are constructed in place and must be released
    // through DeleteTables.
    CRNDecoderTables* NewTables()
    {
        void* block = crnd_malloc(sizeof(CRNDecoderTables));
        return block ? new (block) CRNDecoderTables() : nullptr;
    }

    void DeleteTables(CRNDecoderTables* tables)
    {
        if (!tables)
            return;
        tables->~CRNDecoderTables();
        crnd_free(tables);
    }
}

// Examples: 17 symbols give a ceiling log2 of 5, so 6 bits; 256 symbols give 9; 2000 symbols give
// 12, capped at 11.
uint32_t CRNComputeTableBits(uint32_t symbolCount)
{
    if (symbolCount <= 16)
        return 0;
    uint32_t ceilLog2 = 0;
    while ((uint64_t(1) << ceilLog2) < symbolCount)
        ++ceilLog2;
    return 1 + ceilLog2 < CRNMaxTableBits ? 1 + ceilLog2 : CRNMaxTableBits;
}

void CRNDecoderTables::Clear()
{
    CRNFreeArray(lookup);
    lookup = nullptr;
    lookupCapacity = 0;
    CRNFreeArray(sortedSymbols);
    sortedSymbols = nullptr;
    sortedSymbolsCapacity = 0;
}

bool CRNDecoderTables::Build(uint32_t count, const uint8_t* codeLengths, uint32_t requestedTableBits)
{
    // Symbols are stored in 16 bits.
    if (count == 0 || count > 0x10000 || requestedTableBits > CRNMaxTableBits || !codeLengths)
        return false;
    // A failed build leaves tables that decode nothing.
    symbolCount = count;
    usedSymbolCount = 0;
    tableBits = 0;
    tableShift = 32;
    tableMaxCode = 0;

    // num[l] counts the symbols whose code has length l; num[0] gathers unused symbols and is
    // never treated as a length.
    uint32_t num[CRNMaxCodeLength + 1] = {};
    for (uint32_t s = 0; s < count; ++s)
    {
        const uint32_t length = codeLengths[s];
        if (length > CRNMaxCodeLength)
            return false;
        num[length] += 1;
    }

    uint32_t minCode[CRNMaxCodeLength + 1] = {};
    uint32_t next[CRNMaxCodeLength + 1] = {};
    uint32_t code = 0;
    uint32_t used = 0;
    minCodeSize = 0xFF;
    maxCodeSize = 0;
    // Canonical assignment: the codes of each length are consecutive and start where the previous
    // length ended, doubled for each extra bit. Example with lengths {1, 2, 2}: length 1 gets code
    // 0 and bound 0x8000; length 2 gets codes 2 and 3 and bound ((3 << 14) | 0x3FFF) + 1 =
    // 0x10000.
    for (uint32_t l = 1; l <= CRNMaxCodeLength; ++l)
    {
        const uint32_t n = num[l];
        if (n)
        {
            minCode[l] = code;
            // The bound is one past the last code of this length, shifted up to 16 bits with ones
            // below it, so any 16-bit window that starts with a code of this length or shorter
            // lies below it.
            maxCodes[l - 1] = (((code + n - 1) << (16 - l)) | ((1u << (16 - l)) - 1)) + 1;
            // Until the rebasing further down, this is the sortedSymbols index of the first symbol
            // of this length.
            valuePointers[l - 1] = int32_t(used);
            next[l] = used;
            code += n;
            used += n;
            // More codes of this length than there is room for: no prefix code has these lengths.
            if (code > (1u << l))
                return false;
            if (l < minCodeSize)
                minCodeSize = uint8_t(l);
            maxCodeSize = uint8_t(l);
        }
        else
        {
            maxCodes[l - 1] = 0;
        }
        code <<= 1;
    }
    // Every length is zero, so there is nothing to decode.
    if (used == 0)
        return false;
    usedSymbolCount = used;

    // The array only grows, so a rebuild with fewer used symbols reuses it. Capacity is the next
    // power of two, capped at the symbol count; for example, 5 used symbols out of 6 allocate 6.
    if (sortedSymbolsCapacity < used)
    {
        uint32_t capacity = 1;
        while (capacity < used)
            capacity <<= 1;
        if (capacity > count)
            capacity = count;
        CRNFreeArray(sortedSymbols);
        sortedSymbolsCapacity = 0;
        sortedSymbols = CRNNewArray<uint16_t>(capacity);
        if (!sortedSymbols)
            return false;
        sortedSymbolsCapacity = capacity;
    }
    // Counting sort: walking the symbols in order keeps each length's symbols ascending, which
    // matches the canonical code order within a length.
    for (uint32_t s = 0; s < count; ++s)
    {
        const uint32_t length = codeLengths[s];
        if (length)
            sortedSymbols[next[length]++] = uint16_t(s);
    }

    // A table is built only when the shortest code is shorter than the requested width; otherwise
    // tableBits is 0 and every code goes through the per-length path.
    tableBits = minCodeSize < requestedTableBits ? requestedTableBits : 0;
    if (tableBits)
    {
        const uint32_t entries = 1u << tableBits;
        if (lookupCapacity < entries)
        {
            CRNFreeArray(lookup);
            lookupCapacity = 0;
            lookup = CRNNewArray<uint32_t>(entries);
            if (!lookup)
                return false;
            lookupCapacity = entries;
        }
        // All-ones marks prefixes that begin a code longer than tableBits.
        for (uint32_t i = 0; i < entries; ++i)
            lookup[i] = 0xFFFFFFFFu;

        // Each code c of length l owns the 2^(tableBits - l) entries whose top l bits equal c.
        // Example with tableBits 3 and lengths {1, 2, 2}: code 0 fills entries 0-3, code 2 fills
        // 4-5 and code 3 fills 6-7.
        for (uint32_t l = 1; l <= tableBits; ++l)
        {
            if (!num[l])
                continue;
            // Recovers the last code of length l from its bound.
            const uint32_t lastCode = (maxCodes[l - 1] - 1) >> (16 - l);
            const uint32_t fill = tableBits - l;
            for (uint32_t c = minCode[l]; c <= lastCode; ++c)
            {
                const uint32_t entry = sortedSymbols[uint32_t(valuePointers[l - 1]) + c - minCode[l]] | (l << 16);
                const uint32_t first = c << fill;
                for (uint32_t j = 0; j < (1u << fill); ++j)
                    lookup[first + j] = entry;
            }
        }
    }

    // Rebases each offset so that sortedSymbols[valuePointers[l - 1] + code] is the symbol of a
    // code of length l. In the example, length 2 gets 1 - 2 = -1, so codes 2 and 3 map to indices
    // 1 and 2.
    for (uint32_t l = 1; l <= CRNMaxCodeLength; ++l)
        valuePointers[l - 1] = num[l] ? valuePointers[l - 1] - int32_t(minCode[l]) : 0;

    // tableMaxCode becomes the bound of the longest length that fits the table. decodeStartSize
    // becomes the shortest length beyond the table, or tableBits + 1 when there is none; without a
    // table it is minCodeSize.
    tableMaxCode = 0;
    decodeStartSize = minCodeSize;
    if (tableBits)
    {
        for (uint32_t l = tableBits; l >= 1; --l)
        {
            if (num[l])
            {
                tableMaxCode = maxCodes[l - 1];
                break;
            }
        }
        decodeStartSize = tableBits + 1;
        for (uint32_t l = tableBits + 1; l <= CRNMaxCodeLength; ++l)
        {
            if (num[l])
            {
                decodeStartSize = l;
                break;
            }
        }
    }

    // The entries past the last length hold fixed end values; a bound of all ones exceeds any
    // 16-bit window.
    maxCodes[CRNMaxCodeLength] = 0xFFFFFFFFu;
    valuePointers[CRNMaxCodeLength] = 0xFFFFF;
    // Shifting a 32-bit value right by tableShift keeps its top tableBits bits.
    tableShift = 32 - tableBits;
    return true;
}

// Deep copy: the arrays are reallocated at the source's capacity, and only the used symbols are
// copied.
bool CRNDecoderTables::CopyFrom(const CRNDecoderTables& other)
{
    if (this == &other)
        return true;
    // Clear frees this object's arrays first, so a failed allocation below leaves a null array
    // with zero capacity.
    Clear();
    symbolCount = other.symbolCount;
    usedSymbolCount = other.usedSymbolCount;
    tableBits = other.tableBits;
    tableShift = other.tableShift;
    tableMaxCode = other.tableMaxCode;
    decodeStartSize = other.decodeStartSize;
    minCodeSize = other.minCodeSize;
    maxCodeSize = other.maxCodeSize;
    for (uint32_t i = 0; i <= CRNMaxCodeLength; ++i)
    {
        maxCodes[i] = other.maxCodes[i];
        valuePointers[i] = other.valuePointers[i];
    }
    if (other.lookup)
    {
        lookup = CRNNewArray<uint32_t>(other.lookupCapacity);
        if (!lookup)
            return false;
        lookupCapacity = other.lookupCapacity;
        for (uint32_t i = 0; i < lookupCapacity; ++i)
            lookup[i] = other.lookup[i];
    }
    if (other.sortedSymbols)
    {
        sortedSymbols = CRNNewArray<uint16_t>(other.sortedSymbolsCapacity);
        if (!sortedSymbols)
            return false;
        sortedSymbolsCapacity = other.sortedSymbolsCapacity;
        for (uint32_t i = 0; i < other.usedSymbolCount; ++i)
            sortedSymbols[i] = other.sortedSymbols[i];
    }
    return true;
}

void CRNHuffmanModel::Clear()
{
    symbolCount = 0;
    codeLengths.Clear();
    DeleteTables(tables);
    tables = nullptr;
}

// The lengths are stored before they are checked, so a rejected set still leaves symbolCount and
// codeLengths filled, with no tables.
bool CRNHuffmanModel::Init(uint32_t count, const uint8_t* lengths, uint32_t maxCodeLength)
{
    Clear();
    if (!lengths || !codeLengths.Resize(count))
        return false;
    symbolCount = count;
    // The range covers nonzero lengths only; if every length is zero, largest stays 0 and Init
    // fails.
    uint32_t smallest = 0xFFFFFFFFu, largest = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        codeLengths[i] = lengths[i];
        if (lengths[i])
        {
            smallest = lengths[i] < smallest ? lengths[i] : smallest;
            largest = lengths[i] > largest ? lengths[i] : largest;
        }
    }
    // Example: a maxCodeLength of 20 still limits lengths to 16.
    const uint32_t limit = maxCodeLength < CRNMaxCodeLength ? maxCodeLength : CRNMaxCodeLength;
    if (largest < 1 || largest > 32 || smallest > limit || largest > limit)
        return false;
    return PrepareTables();
}

bool CRNHuffmanModel::PrepareTables()
{
    if (symbolCount == 0 || codeLengths.Size() != symbolCount)
        return false;
    if (!tables)
    {
        tables = NewTables();
        if (!tables)
            return false;
    }
    // The lookup width comes from the symbol count, not from the lengths.
    if (tables->Build(symbolCount, codeLengths.Data(), CRNComputeTableBits(symbolCount)))
        return true;
    DeleteTables(tables);
    tables = nullptr;
    return false;
}

// A source without tables yields a model that has lengths but no tables.
bool CRNHuffmanModel::CopyFrom(const CRNHuffmanModel& other)
{
    if (this == &other)
        return true;
    Clear();
    if (!codeLengths.CopyFrom(other.codeLengths))
        return false;
    symbolCount = other.symbolCount;
    if (other.tables)
    {
        tables = NewTables();
        if (!tables || !tables->CopyFrom(*other.tables))
            return false;
    }
    return true;
}
