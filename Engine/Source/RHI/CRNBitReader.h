#pragma once

#include <cstdint>

class CRNHuffmanModel;

// MSB-first reader over one of a CRN file's bit streams. Bytes past the end read as 0, so a
// short stream decodes to bounded garbage, never to a read outside it.
class CRNBitReader
{
public:
    void Start(const uint8_t* bytes, uint32_t size);

    // n is 1 .. 32; reads wider than 24 bits are done in two parts, the first part high.
    uint32_t GetBits(uint32_t n);
    // 0 for an empty model and for a code that names no symbol (then nothing is consumed).
    uint32_t DecodeSymbol(const CRNHuffmanModel& model);
    // Reads a code transmitted as its code lengths, themselves Huffman-coded.
    bool ReadHuffmanModel(CRNHuffmanModel& model);

    uint32_t GetBytesConsumed() const { return Position; }

private:
    bool ReadModel(CRNHuffmanModel& model);
    uint32_t NextByte() { return Position < Size ? Bytes[Position++] : 0; }

    const uint8_t* Bytes = nullptr;
    uint32_t Position = 0;
    uint32_t Size = 0;
    uint32_t BitBuffer = 0;   // next bits left-aligned, first bit in bit 31
    int32_t BitCount = 0;
};
