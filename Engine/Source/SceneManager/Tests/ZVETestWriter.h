#pragma once

// A ZVE writer of the tests' own, spelled field by field from the file's layout tables and
// sharing nothing with the engine's reader: the files it makes are what an outside tool
// would hand the engine. It also remembers where each record ends, so tests can cut a file
// at every record boundary.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZVETest
{
using FRow = std::array<float, 4>;

// The sRGB transfer function in double precision (negative values count as 0).
inline double DecodeSRGB(double c)
{
    c = std::max(c, 0.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
using FMatrix = std::array<FRow, 4>;

inline FMatrix Identity()
{
    return {FRow{1, 0, 0, 0}, FRow{0, 1, 0, 0}, FRow{0, 0, 1, 0}, FRow{0, 0, 0, 1}};
}

inline FMatrix Translation(float x, float y, float z)
{
    FMatrix matrix = Identity();
    matrix[3] = {x, y, z, 1};
    return matrix;
}

struct FNode
{
    std::string Name;
    uint32_t CastsShadows = 0;
    FMatrix Transform = Identity();
    uint16_t MeshData = 0;
    uint16_t Material = 0;
};

struct FLight
{
    std::string Name;
    uint32_t CastsShadows = 0;
    FMatrix Transform = Identity();
    uint8_t Kind = 2;
    FRow Color = {1, 1, 1, 1};
    float Intensity = 10;
    float AttenuationExp = 2;
    float AttenuationFar = 100;
    float SourceRadius = 0;
    float SourceLength = 0;
    float InnerHalfAngle = 10;
    float OuterHalfAngle = 20;
};

struct FMaterial
{
    std::string Name;
    uint8_t Model = 2;
    uint8_t Flags = 0;
    FRow A = {1, 1, 1, 1};
    FRow B = {0, 0, 0, 1};
    FRow C = {0, 0, 0, 0};
    std::string Texture1, Texture2, Texture3;
};

// 80 bytes: position, normal, tangent, binormal, colour, two texture coordinate pairs.
struct FVertex
{
    std::array<float, 20> Values{};

    static FVertex At(float x, float y, float z, float u = 0, float v = 0)
    {
        FVertex vertex;
        vertex.Values = {x, y, z, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, u, v, 0, 0};
        return vertex;
    }
};

struct FMeshData
{
    uint16_t Components = 0x3F;
    uint32_t Dropped = 0xDEADBEEF;
    std::vector<FVertex> Vertices;
};

struct FCamera
{
    std::string Name;
    FMatrix Transform = Identity();
    float FieldOfView = 40;
};

// One triangle in the z = 0 plane, scaled.
inline FMeshData Triangle(float size = 1)
{
    FMeshData data;
    data.Vertices = {FVertex::At(0, 0, 0, 0, 0), FVertex::At(size, 0, 0, 1, 0), FVertex::At(0, size, 0, 0, 1)};
    return data;
}

class FWriter
{
public:
    uint32_t Magic = 0x34781203;
    std::vector<FNode> Nodes;
    std::vector<FLight> Lights;
    std::vector<FMaterial> Materials;
    std::vector<FMeshData> MeshData;
    std::vector<FCamera> Cameras;

    // The file, with Boundaries() filled: the offset after the magic, after every count and
    // after every record.
    std::vector<uint8_t> Write()
    {
        Bytes.clear();
        Ends.clear();
        U32(Magic);
        Mark();
        U32(uint32_t(Nodes.size()));
        Mark();
        for (const FNode& node : Nodes)
        {
            String(node.Name);
            U32(node.CastsShadows);
            Matrix(node.Transform);
            U16(node.MeshData);
            U16(node.Material);
            Mark();
        }
        U32(uint32_t(Lights.size()));
        Mark();
        for (const FLight& light : Lights)
        {
            String(light.Name);
            U32(light.CastsShadows);
            Matrix(light.Transform);
            U8(light.Kind);
            Row(light.Color);
            for (float value : {light.Intensity, light.AttenuationExp, light.AttenuationFar, light.SourceRadius, light.SourceLength,
                     light.InnerHalfAngle, light.OuterHalfAngle})
                F32(value);
            Mark();
        }
        U32(uint32_t(Materials.size()));
        Mark();
        for (const FMaterial& material : Materials)
        {
            String(material.Name);
            U8(material.Model);
            U8(material.Flags);
            Row(material.A);
            Row(material.B);
            Row(material.C);
            String(material.Texture1);
            String(material.Texture2);
            String(material.Texture3);
            Mark();
        }
        U32(uint32_t(MeshData.size()));
        Mark();
        for (const FMeshData& data : MeshData)
        {
            U16(data.Components);
            U32(data.Dropped);
            U32(uint32_t(data.Vertices.size()));
            for (const FVertex& vertex : data.Vertices)
                for (float value : vertex.Values)
                    F32(value);
            Mark();
        }
        U32(uint32_t(Cameras.size()));
        Mark();
        for (const FCamera& camera : Cameras)
        {
            String(camera.Name);
            Matrix(camera.Transform);
            F32(camera.FieldOfView);
            Mark();
        }
        return Bytes;
    }

    const std::vector<size_t>& Boundaries() const { return Ends; }

    // Low-level pieces, for files that break the layout on purpose.
    FWriter& U8(uint8_t value) { return Raw(&value, 1); }
    FWriter& U16(uint16_t value) { return Raw(&value, 2); }
    FWriter& U32(uint32_t value) { return Raw(&value, 4); }
    FWriter& F32(float value) { return Raw(&value, 4); }
    FWriter& String(const std::string& text)
    {
        U32(uint32_t(text.size()));
        if (!text.empty())
            Raw(text.c_str(), text.size() + 1);
        return *this;
    }
    FWriter& Row(const FRow& row)
    {
        for (float value : row)
            F32(value);
        return *this;
    }
    FWriter& Matrix(const FMatrix& matrix)
    {
        for (const FRow& row : matrix)
            Row(row);
        return *this;
    }
    FWriter& Raw(const void* data, size_t size)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), bytes, bytes + size);
        return *this;
    }

    std::vector<uint8_t> Bytes;

private:
    void Mark() { Ends.push_back(Bytes.size()); }

    std::vector<size_t> Ends;
};

// A small scene using every record kind: two nodes sharing a material, a light of each
// kind, three materials (the third unused) and two cameras.
inline FWriter SampleScene()
{
    FWriter file;
    file.Materials = {
        {"Stone", 2, 0x10, {1, 0.5f, 0, 1}, {0, 0, 0, 1}, {0.25f, 0.75f, 1, 0}, "", "", ""},
        {"Glow", 1, 0x03, {1, 1, 1, 1}, {0.5f, 0.25f, 1, 1}, {0.5f, 2, 3, 0}, "", "", ""},
        {"Unused", 3, 0, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "Textures/Missing.dds", "", ""},
    };
    file.MeshData = {Triangle(1), Triangle(2)};
    file.Nodes = {
        {"Box", 1, Translation(1, 2, 3), 0, 0},
        {"Box", 0, Identity(), 1, 0},
        {"Lamp", 0, Identity(), 0, 1},
    };
    FLight spot;
    spot.Name = "Spot";
    spot.Kind = 1;
    spot.CastsShadows = 1;
    spot.Color = {1, 0.5f, 0, 1};
    spot.Intensity = 250;
    spot.InnerHalfAngle = 20;
    spot.OuterHalfAngle = 30;
    spot.Transform = Translation(5, 6, 7);
    FLight point;
    point.Name = "Point";
    point.Kind = 2;
    point.SourceRadius = 3;
    FLight sun;
    sun.Name = "Sun";
    sun.Kind = 3;
    FLight rect;
    rect.Name = "Panel";
    rect.Kind = 4;
    rect.SourceRadius = 4;
    rect.SourceLength = 8;
    file.Lights = {spot, point, sun, rect};
    file.Cameras = {{"Main", Translation(0, 10, 20), 40}, {"Side", Identity(), 200}};
    return file;
}
} // namespace ZVETest
