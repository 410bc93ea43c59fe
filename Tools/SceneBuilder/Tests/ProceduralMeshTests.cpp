// The mesh generators against closed forms: vertex and index counts, positions on the
// surface each shape describes, unit normals that face out, triangles wound clockwise seen
// from them, terrain heights fixed by the seed, tube skinning weights and the bulge target.

#include "SceneBuilder/ProceduralMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Computed in double so that the 1e-5 and 1e-6 tolerances below are not eaten by float rounding in
// the squares.
double Length(const float v[3])
{
    return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

// Every normal unit length; every non-degenerate triangle clockwise seen from outside in the
// scenes' right-handed world, the winding the renderer draws: (b - a) x (c - a) against its
// normals.
void ExpectUnitNormalsAndOutwardWinding(const FProceduralMesh& mesh)
{
    for (const FSceneMeshBuildVertex& vertex : mesh.Vertices)
        ASSERT_NEAR(Length(vertex.Normal), 1.0, 1e-5);
    ASSERT_EQ(mesh.Indices.size() % 3, 0u);
    // Each group of three indices is one triangle; the edge cross product points against the
    // outward normal when the triangle is clockwise seen from outside in a right-handed world, so
    // the dot product must be negative.
    for (size_t t = 0; t < mesh.Indices.size(); t += 3)
    {
        const float* a = mesh.Vertices[mesh.Indices[t]].Position;
        const float* b = mesh.Vertices[mesh.Indices[t + 1]].Position;
        const float* c = mesh.Vertices[mesh.Indices[t + 2]].Position;
        const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double area = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
        // Skips collapsed triangles, such as those where a sphere's ring shrinks to its pole:
        // their cross product is near zero and has no meaningful direction.
        if (area < 1e-9)
            continue;
        // The triangle is judged by its first vertex's normal only; dividing by the area turns the
        // dot product into a cosine without changing its sign.
        const float* n = mesh.Vertices[mesh.Indices[t]].Normal;
        EXPECT_LT((cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2]) / area, 0.0) << "triangle " << t / 3;
    }
}
} // namespace

TEST(ProceduralMesh, BoxHasFourCornersAFaceOnItsHalfSizes)
{
    const FProceduralMesh box = MakeBoxMesh(2.0f, 4.0f, 6.0f);
    // Faces share no corners, so each corner can carry its own face's normal: 6 faces of 4
    // corners, and 6 faces of 2 triangles of 3 indices.
    ASSERT_EQ(box.Vertices.size(), 24u);
    ASSERT_EQ(box.Indices.size(), 36u);
    for (const FSceneMeshBuildVertex& vertex : box.Vertices)
    {
        // Half the sizes 2, 4 and 6, so every corner sits at plus or minus 1, 2 and 3.
        EXPECT_EQ(std::fabs(vertex.Position[0]), 1.0f);
        EXPECT_EQ(std::fabs(vertex.Position[1]), 2.0f);
        EXPECT_EQ(std::fabs(vertex.Position[2]), 3.0f);
        // The normal is the face's axis: the position's component along it is on that face.
        for (int k = 0; k < 3; ++k)
        {
            if (vertex.Normal[k] != 0.0f)
            {
                // The product is positive only when the normal and the position point the same
                // way, e.g. +1 times +1 on the +x face.
                EXPECT_GT(vertex.Normal[k] * vertex.Position[k], 0.0f);
            }
        }
    }
    ExpectUnitNormalsAndOutwardWinding(box);
}

TEST(ProceduralMesh, SphereVerticesLieAtTheRadiusWithRadialNormals)
{
    const float radius = 2.5f;
    const FProceduralMesh sphere = MakeSphereMesh(radius, 12, 7);
    // A seam column and both pole rows are repeated: (12 + 1) × (7 + 1) = 104 vertices, and 12 × 7
    // quads of two triangles.
    ASSERT_EQ(sphere.Vertices.size(), 13u * 8u);
    ASSERT_EQ(sphere.Indices.size(), 12u * 7u * 6u);
    for (const FSceneMeshBuildVertex& vertex : sphere.Vertices)
    {
        EXPECT_NEAR(Length(vertex.Position), radius, 1e-5);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(vertex.Normal[k], vertex.Position[k] / radius, 1e-5);
    }
    // The first ring is the north pole, the last the south pole.
    EXPECT_NEAR(sphere.Vertices.front().Position[1], radius, 1e-6);
    EXPECT_NEAR(sphere.Vertices.back().Position[1], -radius, 1e-6);
    ExpectUnitNormalsAndOutwardWinding(sphere);
}

TEST(ProceduralMesh, TorusStaysWithinItsBoundsAtTheMinorRadiusFromItsCircle)
{
    const double major = 3.0, minor = 0.75;
    const FProceduralMesh torus = MakeTorusMesh(float(major), float(minor), 24, 8); // a side at the top and bottom
    // As for the sphere, the seam is repeated in both directions: (24 + 1) × (8 + 1) = 225
    // vertices.
    ASSERT_EQ(torus.Vertices.size(), 25u * 9u);
    ASSERT_EQ(torus.Indices.size(), 24u * 8u * 6u);
    double highest = 0.0, widest = 0.0, narrowest = 1e9;
    for (const FSceneMeshBuildVertex& vertex : torus.Vertices)
    {
        const double fromAxis = std::hypot(double(vertex.Position[0]), double(vertex.Position[2]));
        // Measured in the vertex's plane through the Y axis, its distance from the circle of
        // radius major is the minor radius.
        EXPECT_NEAR(std::hypot(fromAxis - major, double(vertex.Position[1])), minor, 1e-5);
        highest = std::max(highest, std::fabs(double(vertex.Position[1])));
        widest = std::max(widest, fromAxis);
        narrowest = std::min(narrowest, fromAxis);
    }
    EXPECT_NEAR(highest, minor, 1e-5);
    // The outer and inner sides reach 3.75 and 2.25 from the axis.
    EXPECT_NEAR(widest, major + minor, 1e-5);
    EXPECT_NEAR(narrowest, major - minor, 1e-5);
    ExpectUnitNormalsAndOutwardWinding(torus);
}

TEST(ProceduralMesh, PlaneCoversItsSizeFacingUp)
{
    const FProceduralMesh plane = MakePlaneMesh(8.0f, 4.0f, 4, 2);
    // 4 × 2 cells give 5 × 3 = 15 vertices and 4 × 2 × 6 = 48 indices.
    ASSERT_EQ(plane.Vertices.size(), 15u);
    ASSERT_EQ(plane.Indices.size(), 48u);
    // Vertices run from the corner at (-4, -2) to the one at (+4, +2).
    EXPECT_EQ(plane.Vertices.front().Position[0], -4.0f);
    EXPECT_EQ(plane.Vertices.front().Position[2], -2.0f);
    EXPECT_EQ(plane.Vertices.back().Position[0], 4.0f);
    EXPECT_EQ(plane.Vertices.back().Position[2], 2.0f);
    for (const FSceneMeshBuildVertex& vertex : plane.Vertices)
    {
        EXPECT_EQ(vertex.Position[1], 0.0f);
        EXPECT_EQ(vertex.Normal[1], 1.0f);
    }
    ExpectUnitNormalsAndOutwardWinding(plane);
}

TEST(ProceduralMesh, TerrainIsFixedByItsSeedWithinItsHeight)
{
    const FProceduralMesh first = MakeTerrainMesh(20.0f, 16, 3.0f, 7);
    const FProceduralMesh again = MakeTerrainMesh(20.0f, 16, 3.0f, 7);
    const FProceduralMesh other = MakeTerrainMesh(20.0f, 16, 3.0f, 8);
    ASSERT_EQ(first.Vertices.size(), 17u * 17u);
    ASSERT_EQ(first.Indices.size(), 16u * 16u * 6u);
    size_t differing = 0;
    for (size_t v = 0; v < first.Vertices.size(); ++v)
    {
        // The same seed must reproduce every vertex byte for byte, normals included.
        EXPECT_EQ(std::memcmp(&first.Vertices[v], &again.Vertices[v], sizeof(FSceneMeshBuildVertex)), 0);
        differing += first.Vertices[v].Position[1] != other.Vertices[v].Position[1];
        EXPECT_GE(first.Vertices[v].Position[1], 0.0f);
        EXPECT_LE(first.Vertices[v].Position[1], 3.0f);
        // The normal of y = h(x, z) leans against the slope: compare with the central difference.
        const uint32_t x = uint32_t(v % 17), z = uint32_t(v / 17);
        // Only interior vertices, since a central difference needs a neighbour on each side.
        if (x > 0 && x < 16 && z > 0 && z < 16)
        {
            // 20 units over 16 cells is 1.25 units between samples.
            const double step = 20.0 / 16.0;
            const double dx = (double(TerrainHeight(x + 1, z, 16, 3.0f, 7)) - TerrainHeight(x - 1, z, 16, 3.0f, 7)) / (2 * step);
            const double dz = (double(TerrainHeight(x, z + 1, 16, 3.0f, 7)) - TerrainHeight(x, z - 1, 16, 3.0f, 7)) / (2 * step);
            // The normal of y = h(x, z) is (-dx, 1, -dz) divided by its length; its x and y parts
            // are checked.
            const double length = std::sqrt(dx * dx + 1.0 + dz * dz);
            EXPECT_NEAR(first.Vertices[v].Normal[0], -dx / length, 1e-5);
            EXPECT_NEAR(first.Vertices[v].Normal[1], 1.0 / length, 1e-5);
        }
    }
    EXPECT_GT(differing, first.Vertices.size() / 2);
    ExpectUnitNormalsAndOutwardWinding(first);
}

TEST(ProceduralMesh, TubeBlendsTheTwoBonesAroundEachRing)
{
    const float length = 3.0f;
    const FProceduralMesh tube = MakeTubeMesh(0.5f, length, 8, 6, 3);
    // Sides 8 and rings 6 give 9 × 7 = 63 vertices, with rings every 0.5 units from y = 0 to y =
    // 3.
    ASSERT_EQ(tube.Vertices.size(), 9u * 7u);
    EXPECT_TRUE(tube.Available & FSVR_Skinning);
    for (const FSceneMeshBuildVertex& vertex : tube.Vertices)
    {
        EXPECT_NEAR(std::hypot(double(vertex.Position[0]), double(vertex.Position[2])), 0.5, 1e-5);
        // Each vertex is carried by two bones whose weights add up to one.
        EXPECT_FLOAT_EQ(vertex.BlendWeights[0] + vertex.BlendWeights[1], 1.0f);
        EXPECT_LT(vertex.BlendIndices[0], 3);
        EXPECT_LT(vertex.BlendIndices[1], 3);
        // Bones at y = 0, 1 and 2: the weighted bone position is the vertex's height up to the last bone.
        const double bonePosition =
            vertex.BlendWeights[0] * double(vertex.BlendIndices[0]) + vertex.BlendWeights[1] * double(vertex.BlendIndices[1]);
        // Bones lie one unit apart, so a bone's index equals its height. Above the last bone, e.g.
        // at y = 2.5, the vertex is held by bone 2 alone, hence the clamp at 2.
        EXPECT_NEAR(bonePosition, std::min(double(vertex.Position[1]), 2.0), 1e-5);
    }
    // Ring 3 of 6 (y = 1.5) is halfway between bones 1 and 2.
    const FSceneMeshBuildVertex& middle = tube.Vertices[3 * 9];
    EXPECT_EQ(middle.BlendIndices[0], 1);
    EXPECT_EQ(middle.BlendIndices[1], 2);
    EXPECT_FLOAT_EQ(middle.BlendWeights[1], 0.5f);
    ExpectUnitNormalsAndOutwardWinding(tube);
}

TEST(ProceduralMesh, BulgePushesOnlyTheFacingSideAlongItsNormals)
{
    FProceduralMesh sphere = MakeSphereMesh(1.0f, 8, 4);
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // Six floats per vertex: a position offset first, then three that the bulge leaves at zero.
    std::vector<float> deltas(sphere.Vertices.size() * 6);
    for (size_t v = 0; v < sphere.Vertices.size(); ++v)
        BulgeDelta(sphere.Vertices[v].Normal, up, 0.5f, &deltas[v * 6]);
    for (size_t v = 0; v < sphere.Vertices.size(); ++v)
    {
        const float* n = sphere.Vertices[v].Normal;
        // The push is the amount times the cube of the normal's upward part, and zero for any
        // normal that points below the horizon.
        const double push = 0.5 * std::pow(std::max(double(n[1]), 0.0), 3.0);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(deltas[v * 6 + k], n[k] * push, 1e-6);
            EXPECT_EQ(deltas[v * 6 + 3 + k], 0.0f);
        }
    }
    EXPECT_NEAR(deltas[1], 0.5f, 1e-6); // the north pole moves up by the whole amount
}
