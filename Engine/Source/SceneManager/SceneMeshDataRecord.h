#pragma once

#include "Core/ComPointer.h"
#include "Filesystem/Archive.h"
#include "RHI/RHIVertexDeclaration.h"

#include <cstdint>
#include <vector>

// The archive form of mesh data, held in memory: what the reader checked and the writer
// writes. Buffers are made from it (and read back into it) by FSceneMeshData.
struct FSceneMeshDataRecord
{
    struct FTarget
    {
        float StartWeight = 0.0f;
        float FullWeight = 0.0f;
        std::vector<uint8_t> Data;
    };

    // Slot-1 stride of blend-shaped geometry: position (three floats) and packed normal.
    static constexpr uint32_t BlendShapeStride = 16;
    // Bytes per vertex of a blend-shape target, as the morph shader reads them: position
    // delta, then normal delta, three floats each.
    static constexpr uint32_t BlendTargetStride = 24;

    FSceneMeshDataRecord();

    // Reads one record. Sizes and counts are checked against the bytes that remain and
    // against each other, and every index against the vertex count; false (the archive
    // marked damaged) for a record that fails, which then holds nothing usable.
    bool Read(FArchiveRead& archive);
    void Write(FArchiveWrite& archive) const;

    // Bytes per vertex of a vertex format a mesh declaration may use; 0 for any other.
    static uint32_t GetVertexFormatSize(int32_t format);
    static bool HasElement(const FRHIVertexDeclaration& declaration, const char* semantic, uint32_t index, uint32_t slot);

    uint64_t Key = 0;
    uint32_t IndexFormat = 0;
    FComPointer<FRHIVertexDeclaration> Declaration;
    uint32_t VertexCount = 0;
    uint32_t TriangleCount = 0;
    float BoundsMin[4] = {};
    float BoundsMax[4] = {};
    std::vector<uint8_t> VertexData;
    std::vector<uint8_t> BaseData;
    std::vector<uint8_t> IndexData;
    std::vector<std::vector<FTarget>> Channels;
};
