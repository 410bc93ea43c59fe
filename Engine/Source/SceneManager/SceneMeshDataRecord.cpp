/*
 * Reads and writes a mesh-data record: key, index format, vertex declaration, counts, bounds, the
 * vertex, base and index blocks, then blend-shape channels of targets. Read accepts a record only
 * after checking each declaration element, block size and index against the others; any failure
 * marks the archive damaged and returns false. Write emits the fields in the same order Read
 * expects.
 */
#include "SceneManager/SceneMeshDataRecord.h"

#include "RHI/RHIFormats.h"

#include <cstring>

namespace
{
bool ReadBlock(FArchiveRead& archive, std::vector<uint8_t>& block)
{
    uint32_t size = 0;
    if (!archive.ReadCount(size, 1))
        return false;
    block.resize(size);
    // An empty block reads no bytes, so data() of an empty vector is never passed on.
    if (size)
        archive.ReadBytes(block.data(), size);
    // Success is judged by the archive's state after the read, not by ReadBytes.
    return !archive.IsDamaged();
}

void WriteBlock(FArchiveWrite& archive, const std::vector<uint8_t>& block)
{
    archive.WriteValue(uint32_t(block.size()));
    if (!block.empty())
        archive.WriteBytes(block.data(), int64_t(block.size()));
}

uint32_t IndexAt(const std::vector<uint8_t>& data, uint64_t i, uint64_t indexSize)
{
    if (indexSize == 2)
    {
        uint16_t narrow = 0;
        memcpy(&narrow, data.data() + i * 2, 2);
        return narrow;
    }
    uint32_t wide = 0;
    memcpy(&wide, data.data() + i * 4, 4);
    return wide;
}
} // namespace

FSceneMeshDataRecord::FSceneMeshDataRecord() : Declaration(MakeComPointer<FRHIVertexDeclaration>(nullptr)) {}

uint32_t FSceneMeshDataRecord::GetVertexFormatSize(int32_t format)
{
    switch (format)
    {
    case FRHIPF_R32G32B32A32Float: return 16;
    case FRHIPF_R32G32B32Float: return 12;
    case FRHIPF_R32G32Float: return 8;
    case FRHIPF_R32Float:
    case FRHIPF_R10G10B10A2UNorm:
    case FRHIPF_R8G8B8A8UNorm:
    case FRHIPF_R8G8B8A8UInt: return 4;
    default: return 0;
    }
}

bool FSceneMeshDataRecord::HasElement(const FRHIVertexDeclaration& declaration, const char* semantic, uint32_t index, uint32_t slot)
{
    for (const FRHIVertexElement& element : declaration.GetVertexElements())
        if (element.SemanticIndex == index && element.InputSlot == slot && strcmp(element.SemanticName, semantic) == 0)
            return true;
    return false;
}

bool FSceneMeshDataRecord::Read(FArchiveRead& archive)
{
    // Marking the archive damaged lets the caller see the failure through its IsDamaged as well as
    // the return value.
    auto refuse = [&]() {
        archive.MarkDamaged();
        return false;
    };
    archive.ReadValue(Key).ReadValue(IndexFormat);
    if (archive.IsDamaged() || !Declaration->Load(archive) || archive.IsDamaged())
        return refuse();
    archive.ReadValue(VertexCount).ReadValue(TriangleCount).ReadValue(BoundsMin).ReadValue(BoundsMax);
    if (archive.IsDamaged() || !ReadBlock(archive, VertexData) || !ReadBlock(archive, BaseData) || !ReadBlock(archive, IndexData))
        return refuse();

    // Every element is a per-vertex one of a vertex format inside its slot's stride.
    for (const FRHIVertexElement& element : Declaration->GetVertexElements())
        if (GetVertexFormatSize(element.Format) == 0 || element.PerInstance || element.ByteOffset < 0)
            return refuse();
    // Build runs before the stride checks below, which read GetStride.
    Declaration->Build();
    for (const FRHIVertexElement& element : Declaration->GetVertexElements())
        if (uint64_t(element.ByteOffset) + GetVertexFormatSize(element.Format) > Declaration->GetStride(element.InputSlot))
            return refuse();

    // The data holds exactly the counted vertices and indices, and the indices stay below
    // the vertex count. Positions are in slot 0, or in slot 1 beside the base data of
    // blend-shaped geometry.
    const uint64_t stride0 = Declaration->GetStride(0);
    const uint64_t stride1 = Declaration->GetStride(1);
    // Any other index format gives 0, which is refused unless the geometry is empty.
    const uint64_t indexSize = IndexFormat == FRHIPF_R16UInt ? 2 : IndexFormat == FRHIPF_R32UInt ? 4 : 0;
    // Empty geometry must come with all three blocks empty.
    if (VertexCount == 0 && TriangleCount == 0)
    {
        if (!VertexData.empty() || !BaseData.empty() || !IndexData.empty())
            return refuse();
    }
    else
    {
        if (VertexCount == 0 || TriangleCount == 0 || indexSize == 0 || stride0 == 0 ||
            !HasElement(*Declaration, "POSITION", 0, BaseData.empty() ? 0 : 1))
            return refuse();
        // For example, 4 vertices at stride 32 need 128 bytes, and 2 triangles of R16UInt indices
        // need 12.
        if (VertexData.size() != stride0 * VertexCount || IndexData.size() != uint64_t(TriangleCount) * 3 * indexSize)
            return refuse();
        // Declaring slot 1 therefore demands base data, and base data demands a slot-1 stride.
        if (BaseData.size() != stride1 * VertexCount)
            return refuse();
        // The count is widened to 64 bits so that TriangleCount * 3 cannot wrap.
        for (uint64_t i = 0; i < uint64_t(TriangleCount) * 3; ++i)
            if (IndexAt(IndexData, i, indexSize) >= VertexCount)
                return refuse();
    }

    // Blend shapes deform the base data, which must exist in the 16-byte layout; counts against what remains (a
    // channel takes at least 8 bytes, a target 12); each target's data covers every vertex
    // alike.
    uint64_t channelCount = 0;
    // Records with no channels skip the stride check, so geometry without blend shapes may use any
    // slot-1 layout.
    if (!archive.ReadCount(channelCount, 8) || (channelCount && stride1 != BlendShapeStride))
        return refuse();
    Channels.resize(size_t(channelCount));
    for (std::vector<FTarget>& channel : Channels)
    {
        uint64_t targetCount = 0;
        if (!archive.ReadCount(targetCount, 12))
            return refuse();
        channel.resize(size_t(targetCount));
        for (FTarget& target : channel)
        {
            archive.ReadValue(target.StartWeight).ReadValue(target.FullWeight);
            if (archive.IsDamaged() || !ReadBlock(archive, target.Data))
                return refuse();
            // An empty target block is accepted; otherwise it must cover every vertex.
            if (!target.Data.empty() && target.Data.size() != uint64_t(BlendTargetStride) * VertexCount)
                return refuse();
        }
    }
    return true;
}

void FSceneMeshDataRecord::Write(FArchiveWrite& archive) const
{
    archive.WriteValue(Key).WriteValue(IndexFormat);
    Declaration->Save(archive);
    archive.WriteValue(VertexCount).WriteValue(TriangleCount).WriteValue(BoundsMin).WriteValue(BoundsMax);
    WriteBlock(archive, VertexData);
    WriteBlock(archive, BaseData);
    WriteBlock(archive, IndexData);
    // Channel and target counts are written as uint64, matching Read's ReadCount into 64-bit
    // values.
    archive.WriteValue(uint64_t(Channels.size()));
    for (const std::vector<FTarget>& channel : Channels)
    {
        archive.WriteValue(uint64_t(channel.size()));
        for (const FTarget& target : channel)
        {
            archive.WriteValue(target.StartWeight).WriteValue(target.FullWeight);
            WriteBlock(archive, target.Data);
        }
    }
}
