/*
 * Builds small meshes from a few numbers as row-major vertex grids plus triangle index lists in
 * FProceduralMesh. Each maker clamps its counts, writes vertices with positions, normals and first
 * texture coordinates, then hands the grid to AddGridQuads, which splits every quad into two
 * triangles through AddTriangle; AddTriangle picks the winding from the vertex normals, so no
 * maker orders indices by hand. The terrain reuses the plane grid, lifts it with hashed value
 * noise and recomputes its normals. The tube adds two-bone blend data, and BulgeDelta gives the
 * per-vertex offset of a morph target.
 */
#include "SceneBuilder/ProceduralMesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float Pi = std::numbers::pi_v<float>;

// Only position, normal and the first texture coordinate pair are set; every other field keeps the
// state the empty braces give it.
FSceneMeshBuildVertex MakeVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v)
{
    FSceneMeshBuildVertex vertex{};
    vertex.Position[0] = x;
    vertex.Position[1] = y;
    vertex.Position[2] = z;
    vertex.Normal[0] = nx;
    vertex.Normal[1] = ny;
    vertex.Normal[2] = nz;
    vertex.TexCoords[0][0] = u;
    vertex.TexCoords[0][1] = v;
    return vertex;
}

// Appends the triangle wound clockwise seen from the side its vertices' normals face, in the
// scenes' right-handed, y-up world: (b - a) x (c - a) points against the normals. The
// renderer draws clockwise triangles as front faces and culls the others. Degenerate
// triangles (at the poles) keep the given order.
void AddTriangle(FProceduralMesh& mesh, uint32_t a, uint32_t b, uint32_t c)
{
    const float* pa = mesh.Vertices[a].Position;
    const float* pb = mesh.Vertices[b].Position;
    const float* pc = mesh.Vertices[c].Position;
    const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    // Worked case: a = (0,0,0), b = (1,0,0), c = (0,0,1) with all normals (0,1,0) gives e1 x e2 =
    // (0,-1,0), so facing is -3 and the order a, b, c is kept; flip the normals and facing becomes
    // +3, so b and c swap.
    const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // The cross product is tested against the sum of all three normals, not one, so a single
    // vertex with an odd normal does not decide the winding alone.
    float facing = 0.0f;
    for (uint32_t index : {a, b, c})
        for (int k = 0; k < 3; ++k)
            facing += cross[k] * mesh.Vertices[index].Normal[k];
    mesh.Indices.insert(mesh.Indices.end(), {a, facing > 0.0f ? c : b, facing > 0.0f ? b : c});
}

// Two triangles over the grid quad whose top-left vertex is first, rows of rowLength vertices.
void AddGridQuad(FProceduralMesh& mesh, uint32_t first, uint32_t rowLength)
{
    // The quad's corners are first, first + 1 (right), first + rowLength (below) and first +
    // rowLength + 1; with rowLength 2 and first 0 this gives the triangles (0,1,2) and (1,3,2)
    // before AddTriangle fixes their winding.
    AddTriangle(mesh, first, first + 1, first + rowLength);
    AddTriangle(mesh, first + 1, first + rowLength + 1, first + rowLength);
}

void AddGridQuads(FProceduralMesh& mesh, uint32_t columns, uint32_t rows)
{
    // Each row holds columns + 1 vertices, so the quad at (row, column) starts at row * (columns +
    // 1) + column. With 3 columns, row 1 column 0 starts at vertex 4, and the last vertex of a row
    // never starts a quad.
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column)
            AddGridQuad(mesh, row * (columns + 1) + column, columns + 1);
}

uint32_t Clamp(uint32_t count, uint32_t minimum)
{
    // A zero or too small count is raised to minimum, and any count above
    // ProceduralMeshMaxDivisions is lowered to it.
    return std::clamp(count, minimum, ProceduralMeshMaxDivisions);
}

// A value in [0, 1) for the lattice point, from an integer hash of the point and the seed.
float LatticeValue(int32_t x, int32_t z, uint32_t seed)
{
    // Coordinates and seed are mixed by multiplies and xor-shifts; only the low 24 bits are kept
    // and divided by 2^24, so each result is exact in a float and stays below 1.
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(z) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return float(h & 0xFFFFFFu) / float(0x1000000u);
}

float SmoothStep(float t)
{
    // 3t^2 - 2t^3: 0 at t = 0, 1 at t = 1, 0.5 at t = 0.5, with zero slope at both ends, so the
    // noise has no creases along lattice lines.
    return t * t * (3.0f - 2.0f * t);
}

float ValueNoise(float x, float z, uint32_t seed)
{
    // floor, not truncation, keeps negative inputs in the right cell: x = -0.25 gives cell -1 and
    // a fraction of 0.75.
    const float fx = std::floor(x), fz = std::floor(z);
    const int32_t ix = int32_t(fx), iz = int32_t(fz);
    const float tx = SmoothStep(x - fx), tz = SmoothStep(z - fz);
    const float a = LatticeValue(ix, iz, seed), b = LatticeValue(ix + 1, iz, seed);
    const float c = LatticeValue(ix, iz + 1, seed), d = LatticeValue(ix + 1, iz + 1, seed);
    // Interpolates a to b and c to d along x, then the two results along z; since all four corners
    // lie in [0, 1), so does the result.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * tz;
}
} // namespace

FProceduralMesh MakeBoxMesh(float sizeX, float sizeY, float sizeZ)
{
    FProceduralMesh mesh;
    const float half[3] = {sizeX * 0.5f, sizeY * 0.5f, sizeZ * 0.5f};
    // Each face: its normal axis and sign, and the two axes across it.
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {1.0f, -1.0f})
        {
            // Cyclic choice of the two axes across the face: X faces span Y and Z, Y faces span Z
            // and X, Z faces span X and Y.
            const int across0 = (axis + 1) % 3, across1 = (axis + 2) % 3;
            const uint32_t first = uint32_t(mesh.Vertices.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                // Bit 0 of the corner picks the side along across0 and bit 1 along across1, so
                // corners 0 to 3 form a 2 x 2 grid; s and t in {-1, 1} become texture coordinates
                // 0 and 1.
                const float s = (corner & 1) ? 1.0f : -1.0f, t = (corner & 2) ? 1.0f : -1.0f;
                float position[3];
                float normal[3] = {0.0f, 0.0f, 0.0f};
                position[axis] = sign * half[axis];
                position[across0] = s * half[across0];
                position[across1] = t * half[across1];
                normal[axis] = sign;
                mesh.Vertices.push_back(MakeVertex(position[0], position[1], position[2], normal[0], normal[1], normal[2],
                    (s + 1.0f) * 0.5f, (t + 1.0f) * 0.5f));
            }
            // Every face gets its own four vertices with the face normal, which keeps the edges
            // sharp: 6 faces x 4 = 24 vertices.
            AddGridQuad(mesh, first, 2);
        }
    return mesh;
}

FProceduralMesh MakeSphereMesh(float radius, uint32_t segments, uint32_t rings)
{
    segments = Clamp(segments, 3);
    rings = Clamp(rings, 2);
    FProceduralMesh mesh;
    for (uint32_t ring = 0; ring <= rings; ++ring)
    {
        // theta runs from 0 at the top pole (y = radius) to pi at the bottom; at both poles
        // sin(theta) is 0, so a whole vertex row collapses onto one point.
        const float theta = Pi * float(ring) / float(rings);
        for (uint32_t segment = 0; segment <= segments; ++segment)
        {
            // The extra column at segment == segments repeats the position of column 0 but carries
            // u = 1, so the texture wraps without a jump at the seam.
            const float phi = 2.0f * Pi * float(segment) / float(segments);
            const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            mesh.Vertices.push_back(MakeVertex(radius * n[0], radius * n[1], radius * n[2], n[0], n[1], n[2],
                float(segment) / float(segments), float(ring) / float(rings)));
        }
    }
    AddGridQuads(mesh, segments, rings);
    return mesh;
}

FProceduralMesh MakeTorusMesh(float majorRadius, float minorRadius, uint32_t segments, uint32_t sides)
{
    segments = Clamp(segments, 3);
    sides = Clamp(sides, 3);
    FProceduralMesh mesh;
    for (uint32_t side = 0; side <= sides; ++side)
    {
        const float psi = 2.0f * Pi * float(side) / float(sides);
        for (uint32_t segment = 0; segment <= segments; ++segment)
        {
            const float phi = 2.0f * Pi * float(segment) / float(segments);
            // The normal depends only on the angles: at psi = 0 and phi = 0 the vertex sits at
            // (major + minor, 0, 0) with normal (1, 0, 0).
            const float n[3] = {std::cos(psi) * std::cos(phi), std::sin(psi), std::cos(psi) * std::sin(phi)};
            const float ring = majorRadius + minorRadius * std::cos(psi);
            mesh.Vertices.push_back(MakeVertex(ring * std::cos(phi), minorRadius * std::sin(psi), ring * std::sin(phi), n[0], n[1],
                n[2], float(segment) / float(segments), float(side) / float(sides)));
        }
    }
    AddGridQuads(mesh, segments, sides);
    return mesh;
}

FProceduralMesh MakePlaneMesh(float sizeX, float sizeZ, uint32_t cellsX, uint32_t cellsZ)
{
    cellsX = Clamp(cellsX, 1);
    cellsZ = Clamp(cellsZ, 1);
    FProceduralMesh mesh;
    for (uint32_t z = 0; z <= cellsZ; ++z)
        for (uint32_t x = 0; x <= cellsX; ++x)
        {
            // Vertex (x, z) lands at index z * (cellsX + 1) + x; with sizeX 4 and 2 cells the x
            // positions are -2, 0 and 2.
            const float u = float(x) / float(cellsX), v = float(z) / float(cellsZ);
            mesh.Vertices.push_back(MakeVertex((u - 0.5f) * sizeX, 0.0f, (v - 0.5f) * sizeZ, 0.0f, 1.0f, 0.0f, u, v));
        }
    AddGridQuads(mesh, cellsX, cellsZ);
    return mesh;
}

float TerrainHeight(uint32_t x, uint32_t z, uint32_t cells, float height, uint32_t seed)
{
    // Four octaves from four lattice cells across the terrain, each half as strong.
    float value = 0.0f, amplitude = 0.5f, frequency = 4.0f / float(std::max(cells, 1u));
    for (uint32_t octave = 0; octave < 4; ++octave)
    {
        // Each octave offsets the seed by 101 so that it reads different lattice values from the
        // octaves before it.
        value += amplitude * ValueNoise(float(x) * frequency, float(z) * frequency, seed + octave * 101u);
        amplitude *= 0.5f;
        frequency *= 2.0f;
    }
    return height * value / 0.9375f; // the amplitudes add up to 0.9375
}

FProceduralMesh MakeTerrainMesh(float size, uint32_t cells, float height, uint32_t seed)
{
    cells = Clamp(cells, 1);
    // The plane supplies the x and z positions, texture coordinates and index layout; only heights
    // and normals change below.
    FProceduralMesh mesh = MakePlaneMesh(size, size, cells, cells);
    const float step = size / float(cells);
    // Neighbours off the grid are clamped, so on the border the missing neighbour reads as the
    // border point itself.
    auto heightAt = [&](int32_t x, int32_t z) {
        return TerrainHeight(uint32_t(std::clamp(x, 0, int32_t(cells))), uint32_t(std::clamp(z, 0, int32_t(cells))), cells, height,
            seed);
    };
    for (uint32_t z = 0; z <= cells; ++z)
        for (uint32_t x = 0; x <= cells; ++x)
        {
            FSceneMeshBuildVertex& vertex = mesh.Vertices[z * (cells + 1) + x];
            vertex.Position[1] = heightAt(int32_t(x), int32_t(z));
            // Central differences: the normal of the surface y = h(x, z) is (-dh/dx, 1, -dh/dz).
            const float dx = (heightAt(int32_t(x) + 1, int32_t(z)) - heightAt(int32_t(x) - 1, int32_t(z))) / (2.0f * step);
            const float dz = (heightAt(int32_t(x), int32_t(z) + 1) - heightAt(int32_t(x), int32_t(z) - 1)) / (2.0f * step);
            // A flat spot (dx = dz = 0) gives the normal (0, 1, 0); a slope of dx = 1 gives about
            // (-0.707, 0.707, 0).
            const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
            vertex.Normal[0] = -dx / length;
            vertex.Normal[1] = 1.0f / length;
            vertex.Normal[2] = -dz / length;
        }
    // The plane's triangles were wound against its flat positions and up normals, so they are
    // rebuilt for AddTriangle to judge against the lifted ones.
    mesh.Indices.clear();
    AddGridQuads(mesh, cells, cells);
    return mesh;
}

FProceduralMesh MakeTubeMesh(float radius, float length, uint32_t sides, uint32_t rings, uint32_t bones)
{
    sides = Clamp(sides, 3);
    rings = Clamp(rings, 1);
    bones = std::clamp(bones, 1u, 4u);
    FProceduralMesh mesh;
    // Marks the blend indices and weights as carried, so a build keeps them.
    mesh.Available |= FSVR_Skinning;
    for (uint32_t ring = 0; ring <= rings; ++ring)
    {
        const float v = float(ring) / float(rings);
        // Bone b sits at v = b / bones: blend the one below and the one above.
        const float along = std::min(v * float(bones), float(bones - 1));
        const uint32_t below = uint32_t(along);
        const uint32_t above = std::min(below + 1, bones - 1);
        const float weight = along - float(below);
        for (uint32_t side = 0; side <= sides; ++side)
        {
            const float phi = 2.0f * Pi * float(side) / float(sides);
            FSceneMeshBuildVertex vertex = MakeVertex(radius * std::cos(phi), v * length, radius * std::sin(phi), std::cos(phi), 0.0f,
                std::sin(phi), float(side) / float(sides), v);
            // below and above never exceed 3, so they fit in a byte.
            vertex.BlendIndices[0] = uint8_t(below);
            vertex.BlendIndices[1] = uint8_t(above);
            vertex.BlendWeights[0] = 1.0f - weight;
            vertex.BlendWeights[1] = weight;
            mesh.Vertices.push_back(vertex);
        }
    }
    AddGridQuads(mesh, sides, rings);
    return mesh;
}

void BulgeDelta(const float normal[3], const float direction[3], float amount, float delta[6])
{
    // Vertices facing away from the direction are clamped to 0 and do not move; the cube narrows
    // the bulge. For example, n.d = 0.5 with amount 2 pushes 0.25 along the normal.
    const float facing = std::max(normal[0] * direction[0] + normal[1] * direction[1] + normal[2] * direction[2], 0.0f);
    const float push = amount * facing * facing * facing;
    for (int k = 0; k < 3; ++k)
    {
        delta[k] = normal[k] * push;
        delta[3 + k] = 0.0f;
    }
}
