#pragma once

// Small mesh-data records for the tests and the fuzz seeds: a rigid triangle in slot 0, a
// blend-shaped one with its positions and normals in slot 1 and two channels, or a skinned
// one with weights and bone indices beside its positions.

#include "RHI/RHIFormats.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/SceneMeshDataRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A build vertex facing +z with the tangent frame along x and y.
inline FSceneMeshBuildVertex MakeBuildVertex(float x, float y, float z, float u = 0.0f, float v = 0.0f)
{
    FSceneMeshBuildVertex vertex{};
    vertex.Position[0] = x;
    vertex.Position[1] = y;
    vertex.Position[2] = z;
    vertex.Normal[2] = 1.0f;
    vertex.Tangent[0] = 1.0f;
    vertex.Binormal[1] = 1.0f;
    vertex.TexCoords[0][0] = u;
    vertex.TexCoords[0][1] = v;
    return vertex;
}

inline FSceneMeshDataRecord MakeSampleMeshRecord(bool blendShaped)
{
    FSceneMeshDataRecord record;
    record.Key = blendShaped ? 0x1234 : 0x5678;
    record.IndexFormat = FRHIPF_R16UInt;
    record.VertexCount = 3;
    record.TriangleCount = 1;
    record.IndexData = {0, 0, 1, 0, 2, 0};
    const float boundsMin[4] = {-1, -1, -1, 0}, boundsMax[4] = {1, 1, 1, 0};
    std::copy(boundsMin, boundsMin + 4, record.BoundsMin);
    std::copy(boundsMax, boundsMax + 4, record.BoundsMax);
    if (!blendShaped)
    {
        record.Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
        record.Declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 0, false, 0);
        record.Declaration->Build();
        record.VertexData.resize(48);
        for (size_t i = 0; i < record.VertexData.size(); ++i)
            record.VertexData[i] = uint8_t(3 * i);
        return record;
    }
    record.Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    record.Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 1, false, 0);
    record.Declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 1, false, 0);
    record.Declaration->Build();
    record.VertexData.assign(24, 0x11);
    record.BaseData.resize(48);
    for (size_t i = 0; i < record.BaseData.size(); ++i)
        record.BaseData[i] = uint8_t(i);
    record.Channels.resize(2);
    // Targets: a position and a normal delta (three floats each) per vertex.
    record.Channels[0].push_back({0.0f, 1.0f, std::vector<uint8_t>(72, 0x22)});
    record.Channels[0].push_back({1.0f, 2.0f, std::vector<uint8_t>(72, 0x33)});
    record.Channels[1].push_back({0.5f, 2.0f, {}});
    return record;
}

// A blend-shape target of the tests: its weight range and a position delta per vertex (the
// normal deltas are zero).
struct FTestBlendShape
{
    float Start, Full;
    std::vector<float> Deltas;
};

// The morph pass's target layout: position delta, then normal delta, per vertex.
inline std::vector<uint8_t> BlendTargetBytes(const std::vector<float>& deltas)
{
    std::vector<float> values;
    for (size_t v = 0; v < deltas.size() / 3; ++v)
        values.insert(values.end(), {deltas[v * 3], deltas[v * 3 + 1], deltas[v * 3 + 2], 0.0f, 0.0f, 0.0f});
    std::vector<uint8_t> bytes(values.size() * 4);
    memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Blend-shaped geometry: texture coordinates (zero) in slot 0, the positions (three floats a
// vertex) with one packed normal in slot 1, 16-bit indices, channels of targets; the box of
// the positions.
inline FSceneMeshDataRecord MakeBlendShapedRecord(const std::vector<float>& positions, uint32_t packedNormal,
    const std::vector<uint16_t>& indices, const std::vector<std::vector<FTestBlendShape>>& channels)
{
    FSceneMeshDataRecord record;
    record.IndexFormat = FRHIPF_R16UInt;
    record.Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    record.Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 1, false, 0);
    record.Declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 1, false, 0);
    record.Declaration->Build();
    record.VertexCount = uint32_t(positions.size() / 3);
    record.TriangleCount = uint32_t(indices.size() / 3);
    record.VertexData.assign(8 * record.VertexCount, 0);
    record.BaseData.resize(16 * record.VertexCount);
    for (uint32_t v = 0; v < record.VertexCount; ++v)
    {
        memcpy(record.BaseData.data() + v * 16, &positions[v * 3], 12);
        memcpy(record.BaseData.data() + v * 16 + 12, &packedNormal, 4);
        for (int axis = 0; axis < 3; ++axis)
        {
            record.BoundsMin[axis] = v == 0 ? positions[axis] : std::min(record.BoundsMin[axis], positions[v * 3 + axis]);
            record.BoundsMax[axis] = v == 0 ? positions[axis] : std::max(record.BoundsMax[axis], positions[v * 3 + axis]);
        }
    }
    record.IndexData.resize(indices.size() * 2);
    memcpy(record.IndexData.data(), indices.data(), record.IndexData.size());
    for (const std::vector<FTestBlendShape>& channel : channels)
    {
        record.Channels.emplace_back();
        for (const FTestBlendShape& shape : channel)
            record.Channels.back().push_back({shape.Start, shape.Full, BlendTargetBytes(shape.Deltas)});
    }
    return record;
}

inline FSceneMeshDataRecord MakeSkinnedMeshRecord()
{
    FSceneMeshDataRecord record = MakeSampleMeshRecord(false);
    record.Key = 0x9ABC;
    record.Declaration = MakeComPointer<FRHIVertexDeclaration>(nullptr);
    record.Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    record.Declaration->AddElement("BLENDWEIGHTS", 0, FRHIPF_R8G8B8A8UNorm, 12, 0, false, 0);
    record.Declaration->AddElement("BLENDINDICES", 0, FRHIPF_R8G8B8A8UInt, 16, 0, false, 0);
    record.Declaration->Build();
    // 20 bytes a vertex: position, weights (255, 0, 0, 0), indices (v, 0, 0, 0).
    record.VertexData.assign(60, 0);
    for (uint8_t v = 0; v < 3; ++v)
    {
        record.VertexData[v * 20 + 12] = 255;
        record.VertexData[v * 20 + 16] = v;
    }
    return record;
}
