#pragma once

#include "RHI/CRNVector.h"

#include <cstdint>

constexpr uint32_t CRNMaxCodeLength = 16;
constexpr uint32_t CRNMaxTableBits = 11;

// Decoding tables of one canonical Huffman code: a lookup table for the short codes and,
// for the longer ones, the largest code of each length.
struct CRNDecoderTables
{
    CRNDecoderTables() = default;
    CRNDecoderTables(const CRNDecoderTables&) = delete;
    CRNDecoderTables& operator=(const CRNDecoderTables&) = delete;
    ~CRNDecoderTables() { Clear(); }

    // Refuses an empty set of lengths and an over-subscribed one (more codes than fit).
    bool Build(uint32_t symbolCount, const uint8_t* codeLengths, uint32_t requestedTableBits);
    bool CopyFrom(const CRNDecoderTables& other);
    void Clear();

    uint32_t symbolCount = 0;
    uint32_t usedSymbolCount = 0;
    uint32_t tableBits = 0;
    uint32_t tableShift = 32;
    uint32_t tableMaxCode = 0;
    uint32_t decodeStartSize = 0;
    uint8_t minCodeSize = 0;
    uint8_t maxCodeSize = 0;
    uint32_t maxCodes[CRNMaxCodeLength + 1] = {};
    int32_t valuePointers[CRNMaxCodeLength + 1] = {};
    uint32_t* lookup = nullptr;           // 2^tableBits entries: symbol | length << 16
    uint32_t lookupCapacity = 0;
    uint16_t* sortedSymbols = nullptr;    // used symbols by code length, then symbol
    uint32_t sortedSymbolsCapacity = 0;
};

// 0 for up to 16 symbols, else min(11, 1 + ceil(log2(symbolCount))).
uint32_t CRNComputeTableBits(uint32_t symbolCount);

// A Huffman code: one length per symbol (0 = no code) and its decoding tables.
class CRNHuffmanModel
{
public:
    CRNHuffmanModel() = default;
    CRNHuffmanModel(const CRNHuffmanModel&) = delete;
    CRNHuffmanModel& operator=(const CRNHuffmanModel&) = delete;
    ~CRNHuffmanModel() { Clear(); }

    // Copies the lengths and builds the tables; the lengths must not exceed min(maxCodeLength, 16).
    bool Init(uint32_t count, const uint8_t* lengths, uint32_t maxCodeLength);
    // (Re)builds the tables from the lengths held.
    bool PrepareTables();
    bool CopyFrom(const CRNHuffmanModel& other);
    void Clear();

    bool IsEmpty() const { return tables == nullptr; }

    uint32_t symbolCount = 0;
    CRNVector<uint8_t> codeLengths;
    CRNDecoderTables* tables = nullptr;
};
