/*
 * Builds the cone and sphere light-volume meshes once, on first use, into fixed arrays held by one
 * function-local static, and hands out pointers into it along with the index counts. The
 * constructor runs BuildCone and then BuildSphere. Each places its vertices through SetVertex and
 * then writes its triangle indices by advancing an output pointer. Vertex 0 of each mesh keeps its
 * zero initialiser. The four counts are constants that must match exactly what the builders write,
 * or the index loops run past their arrays.
 */
#include "Renderer/LightVolumeMeshes.h"

#include <cmath>

namespace
{
// 24 rim points, the base centre, the apex and the unused vertex 0 make 27; 24 base and 24 side
// triangles make 144 indices.
constexpr uint32_t ConeVertexCount = 27;
constexpr uint32_t ConeIndexCount = 144;
// Nine rings of ten, the two poles and vertex 0 make 93; 8 bands of 10 quads at 2 triangles each,
// plus 10 triangles per cap, make 180 triangles and 540 indices.
constexpr uint32_t SphereVertexCount = 93;
constexpr uint32_t SphereIndexCount = 540;
constexpr double RadiansPerDegree = 3.14159265358979323846 / 180.0;

struct FLightVolumeMeshes
{
    // Zero-initialised, so vertex 0, which no builder writes, stays at the origin.
    float ConeVertices[ConeVertexCount * 3] = {};
    uint16_t ConeIndices[ConeIndexCount] = {};
    float SphereVertices[SphereVertexCount * 3] = {};
    uint16_t SphereIndices[SphereIndexCount] = {};

    FLightVolumeMeshes()
    {
        BuildCone();
        BuildSphere();
    }

    static void SetVertex(float* vertices, uint32_t index, double x, double y, double z)
    {
        vertices[index * 3 + 0] = float(x);
        vertices[index * 3 + 1] = float(y);
        vertices[index * 3 + 2] = float(z);
    }

    // Rim points 1..24 every 15 degrees, 25 the base centre, 26 the apex.
    void BuildCone()
    {
        // i = 24 gives 360 degrees, the same point as 0 degrees, so the rim has no duplicate; i =
        // 6 lands at (0, -1, -1).
        for (uint32_t i = 1; i <= 24; ++i)
            SetVertex(ConeVertices, i, std::cos(15.0 * i * RadiansPerDegree), -1.0, -std::sin(15.0 * i * RadiansPerDegree));
        SetVertex(ConeVertices, 25, 0.0, -1.0, 0.0);
        SetVertex(ConeVertices, 26, 0.0, 0.0, 0.0);
        uint16_t* out = ConeIndices;
        // The order (next, i, centre) points the base's normal along -y: for i = 6 the cross
        // product of the two edges has only a negative y component.
        for (uint16_t i = 1; i <= 24; ++i)
        {
            // The wrap from 24 back to 1 closes the ring.
            const uint16_t next = i < 24 ? uint16_t(i + 1) : uint16_t(1);
            *out++ = next;
            *out++ = i;
            *out++ = 25;
        }
        for (uint16_t i = 1; i <= 24; ++i)
        {
            const uint16_t next = i < 24 ? uint16_t(i + 1) : uint16_t(1);
            *out++ = i;
            *out++ = next;
            *out++ = 26;
        }
    }

    // Ring r (1..9) at polar angle 18 r degrees from the bottom pole, point k (1..10) at
    // 36 k degrees of longitude; 91 the bottom pole, 92 the top pole.
    void BuildSphere()
    {
        for (uint32_t r = 1; r <= 9; ++r)
            for (uint32_t k = 1; k <= 10; ++k)
            {
                const double polar = 18.0 * r * RadiansPerDegree;
                const double longitude = 36.0 * k * RadiansPerDegree;
                // Ring 1 sits at y = -cos 18 degrees, about -0.95, and ring 9 at about +0.95; the
                // poles close the gaps at either end.
                SetVertex(SphereVertices, (r - 1) * 10 + k, std::sin(polar) * std::cos(longitude), -std::cos(polar),
                    -std::sin(polar) * std::sin(longitude));
            }
        SetVertex(SphereVertices, 91, 0.0, -1.0, 0.0);
        SetVertex(SphereVertices, 92, 0.0, 1.0, 0.0);
        uint16_t* out = SphereIndices;
        auto next = [](uint16_t k) { return k < 10 ? uint16_t(k + 1) : uint16_t(1); };
        // Band r joins ring r to ring r + 1 with two triangles per quad; at r = 1, k = 10 they are
        // (10, 1, 20) and (20, 1, 11).
        for (uint16_t r = 1; r <= 8; ++r)
            for (uint16_t k = 1; k <= 10; ++k)
            {
                const uint16_t a = uint16_t((r - 1) * 10 + k), aNext = uint16_t((r - 1) * 10 + next(k));
                const uint16_t b = uint16_t(r * 10 + k), bNext = uint16_t(r * 10 + next(k));
                *out++ = a;
                *out++ = aNext;
                *out++ = b;
                *out++ = b;
                *out++ = aNext;
                *out++ = bNext;
            }
        // The bottom cap takes ring 1 in the reversed order of the bands, as the cone's base does
        // with its rim.
        for (uint16_t k = 1; k <= 10; ++k)
        {
            *out++ = next(k);
            *out++ = k;
            *out++ = 91;
        }
        // The top cap fans ring 9, indices 81 to 90, to the top pole.
        for (uint16_t k = 1; k <= 10; ++k)
        {
            *out++ = uint16_t(80 + k);
            *out++ = uint16_t(80 + next(k));
            *out++ = 92;
        }
    }
};

// The language initialises the static once, on the first call, even when several threads make that
// first call together.
const FLightVolumeMeshes& GetMeshes()
{
    static const FLightVolumeMeshes meshes;
    return meshes;
}
} // namespace

// The pointers stay valid for the rest of the run, and the count getters return their constants
// without building the meshes.
const float* GetLightVolumeConeVertices() { return GetMeshes().ConeVertices; }
const uint16_t* GetLightVolumeConeIndices() { return GetMeshes().ConeIndices; }
uint32_t GetLightVolumeConeIndexCount() { return ConeIndexCount; }
const float* GetLightVolumeSphereVertices() { return GetMeshes().SphereVertices; }
const uint16_t* GetLightVolumeSphereIndices() { return GetMeshes().SphereIndices; }
uint32_t GetLightVolumeSphereIndexCount() { return SphereIndexCount; }
