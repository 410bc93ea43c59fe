/*
 * Checks the fixed light-volume meshes against their construction. The cone has 24 rim vertices,
 * 15 degrees apart, in the plane y = -1, a base centre at 25 and an apex at the origin at 26. The
 * sphere has 9 latitude rings of 10 vertices, with poles at 91 and 92. Each test checks positions
 * against trigonometry, checks that every index lies between 1 and the last vertex, and
 * spot-checks a few triangles. It then asserts through ExpectOutward that every triangle winds
 * away from an interior point.
 */
#include "RecordTestMath.h"
#include "Renderer/LightVolumeMeshes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Multiplies a degree count into radians, so 15.0 * i * Degrees is the rim angle of cone vertex i.
constexpr double Degrees = 3.14159265358979323846 / 180.0;

// Triangle t occupies indices 3t, 3t+1 and 3t+2 of the flat index array.
void ExpectTriangle(const uint16_t* indices, int triangle, uint16_t a, uint16_t b, uint16_t c)
{
    EXPECT_EQ(indices[triangle * 3 + 0], a) << "triangle " << triangle;
    EXPECT_EQ(indices[triangle * 3 + 1], b) << "triangle " << triangle;
    EXPECT_EQ(indices[triangle * 3 + 2], c) << "triangle " << triangle;
}

FDVec VertexAt(const float* vertices, uint16_t index)
{
    return {vertices[index * 3], vertices[index * 3 + 1], vertices[index * 3 + 2], 0};
}

// (b - a) x (c - a) points away from a point inside the volume.
void ExpectOutward(const float* vertices, const uint16_t* indices, uint32_t count, const FDVec& inside)
{
    // count is an index count, so t steps one triangle at a time.
    for (uint32_t t = 0; t < count; t += 3)
    {
        const FDVec a = VertexAt(vertices, indices[t]), b = VertexAt(vertices, indices[t + 1]), c = VertexAt(vertices, indices[t + 2]);
        const FDVec normal = DCross({b[0] - a[0], b[1] - a[1], b[2] - a[2], 0}, {c[0] - a[0], c[1] - a[1], c[2] - a[2], 0});
        // The centroid minus the interior point; a positive dot with the normal means the face
        // looks outward.
        const FDVec outward{(a[0] + b[0] + c[0]) / 3 - inside[0], (a[1] + b[1] + c[1]) / 3 - inside[1], (a[2] + b[2] + c[2]) / 3 - inside[2], 0};
        EXPECT_GT(DDot3(normal, outward), 0.0) << "triangle " << t / 3;
    }
}
} // namespace

TEST(LightVolumeMeshesTest, ConeHasItsRimCentreApexAndOutwardTriangles)
{
    const float* vertices = GetLightVolumeConeVertices();
    const uint16_t* indices = GetLightVolumeConeIndices();
    ASSERT_EQ(GetLightVolumeConeIndexCount(), 144u);
    for (int i = 1; i <= 24; ++i)
    {
        EXPECT_FLOAT_EQ(vertices[i * 3], float(std::cos(15.0 * i * Degrees))) << i;
        EXPECT_FLOAT_EQ(vertices[i * 3 + 1], -1.0f) << i;
        // Compared with a tolerance because the float sine at 180 and 360 degrees is only near
        // zero.
        EXPECT_NEAR(vertices[i * 3 + 2], -std::sin(15.0 * i * Degrees), 1e-7) << i;
    }
    EXPECT_EQ(VertexAt(vertices, 25), (FDVec{0, -1, 0, 0}));
    EXPECT_EQ(VertexAt(vertices, 26), (FDVec{0, 0, 0, 0}));
    EXPECT_EQ(VertexAt(vertices, 0), (FDVec{0, 0, 0, 0}));
    for (uint32_t i = 0; i < 144; ++i)
    {
        EXPECT_GE(indices[i], 1);
        EXPECT_LE(indices[i], 26);
    }
    // Triangles 0 to 23 fan the rim around base centre 25, and triangles 24 to 47 fan it to apex
    // 26: 48 triangles, 144 indices.
    ExpectTriangle(indices, 0, 2, 1, 25);
    ExpectTriangle(indices, 23, 1, 24, 25);
    ExpectTriangle(indices, 24, 1, 2, 26);
    ExpectTriangle(indices, 47, 24, 1, 26);
    // Halfway between the apex and the base centre, so it lies inside the cone.
    ExpectOutward(vertices, indices, 144, {0, -0.5, 0, 0});
}

TEST(LightVolumeMeshesTest, SphereHasUnitRingsPolesAndOutwardTriangles)
{
    const float* vertices = GetLightVolumeSphereVertices();
    const uint16_t* indices = GetLightVolumeSphereIndices();
    // 8 bands of 10 quads give 160 triangles, plus 10 per cap: 180 triangles, 540 indices.
    ASSERT_EQ(GetLightVolumeSphereIndexCount(), 540u);
    for (int r = 1; r <= 9; ++r)
        for (int k = 1; k <= 10; ++k)
        {
            const FDVec v = VertexAt(vertices, uint16_t((r - 1) * 10 + k));
            // Ring r sits at latitude 18r - 90, so r = 1 gives -72 degrees and r = 9 gives +72;
            // the poles close both ends.
            const double latitude = (18.0 * r - 90.0) * Degrees, longitude = 36.0 * k * Degrees;
            EXPECT_NEAR(v[0], std::cos(latitude) * std::cos(longitude), 1e-6);
            EXPECT_NEAR(v[1], std::sin(latitude), 1e-6);
            EXPECT_NEAR(v[2], -std::cos(latitude) * std::sin(longitude), 1e-6);
        }
    for (uint16_t i = 1; i <= 92; ++i)
        EXPECT_NEAR(std::sqrt(DDot3(VertexAt(vertices, i), VertexAt(vertices, i))), 1.0, 1e-6) << i;
    EXPECT_EQ(VertexAt(vertices, 91), (FDVec{0, -1, 0, 0}));
    EXPECT_EQ(VertexAt(vertices, 92), (FDVec{0, 1, 0, 0}));
    for (uint32_t i = 0; i < 540; ++i)
    {
        EXPECT_GE(indices[i], 1);
        EXPECT_LE(indices[i], 92);
    }
    ExpectTriangle(indices, 0, 1, 2, 11);
    ExpectTriangle(indices, 1, 11, 2, 12);
    // Triangles 160 to 179 are the caps: the first fans around the south pole 91, the last around
    // the north pole 92.
    ExpectTriangle(indices, 160, 2, 1, 91);
    ExpectTriangle(indices, 179, 90, 81, 92);
    ExpectOutward(vertices, indices, 540, {0, 0, 0, 0});
}
