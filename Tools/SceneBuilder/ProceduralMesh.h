#pragma once

#include "SceneManager/SceneMeshData.h"

#include <cstdint>
#include <vector>

// Geometry made from a few numbers, as build vertices and a triangle list for
// FScene::CreateMeshData. Y is up; every shape carries normals and texture coordinates, so a
// build only derives the tangent frame. Triangles wind clockwise seen from outside in the
// right-handed world of y-up scenes ((b - a) x (c - a) against the normal): front faces.
struct FProceduralMesh
{
    std::vector<FSceneMeshBuildVertex> Vertices;
    std::vector<uint32_t> Indices;
    // What the vertices carry (FSceneVertexRequest bits).
    uint32_t Available = FSVR_Normal | FSVR_TexCoord0;
};

// Largest segment, ring or cell count a description may ask for: meshes stay small.
constexpr uint32_t ProceduralMeshMaxDivisions = 256;

// A box of the given edge lengths centred on the origin: 24 vertices, 36 indices.
FProceduralMesh MakeBoxMesh(float sizeX, float sizeY, float sizeZ);
// A UV sphere about the origin: (segments + 1) x (rings + 1) vertices, the seam and the poles
// doubled for their texture coordinates.
FProceduralMesh MakeSphereMesh(float radius, uint32_t segments, uint32_t rings);
// A torus about the Y axis: (segments + 1) x (sides + 1) vertices; the tube's centre circle
// has the major radius.
FProceduralMesh MakeTorusMesh(float majorRadius, float minorRadius, uint32_t segments, uint32_t sides);
// A plane at y = 0 facing up, centred on the origin: (cellsX + 1) x (cellsZ + 1) vertices.
FProceduralMesh MakePlaneMesh(float sizeX, float sizeZ, uint32_t cellsX, uint32_t cellsZ);
// A square height field of the given size over cells x cells quads; heights from four octaves
// of value noise, 0 to height, the same for the same seed.
FProceduralMesh MakeTerrainMesh(float size, uint32_t cells, float height, uint32_t seed);
// Height of the terrain of MakeTerrainMesh at the lattice point (x, z), 0 <= x, z <= cells.
float TerrainHeight(uint32_t x, uint32_t z, uint32_t cells, float height, uint32_t seed);
// An open tube standing on y = 0, rings + 1 rings of sides + 1 vertices, skinned to `bones`
// bones (1 to 4) spaced evenly along it: bone b sits at y = b x length / bones, and each vertex
// blends the two bones around it, weights summing to 1.
FProceduralMesh MakeTubeMesh(float radius, float length, uint32_t sides, uint32_t rings, uint32_t bones);
// The position delta of a bulge of the given amount along the unit direction d, for a vertex
// with the unit normal n: n x amount x max(0, n.d)^3. The normal delta (delta[3..5]) is 0.
void BulgeDelta(const float normal[3], const float direction[3], float amount, float delta[6]);
