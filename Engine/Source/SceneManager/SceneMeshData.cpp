/*
 * Builds, loads, saves, draws and deforms mesh geometry held in GPU buffers. Build welds a
 * triangle list into unique vertices, using a position grid to find candidates. It derives any
 * requested normals, tangents or binormals the input lacks, pads the bounds, and packs each vertex
 * in GLayout order. It then picks 16- or 32-bit indices, hashes everything into Key and creates
 * the buffers. Read and Save go through FSceneMeshDataRecord; Save pulls each buffer back through
 * a main-thread task. Deformation has two paths: UpdateGeometry morphs a copy of the base stream
 * for raster drawing, while CreateDeformedAccelerationStructure and
 * UpdateDeformedAccelerationStructure extract, morph and skin into a separate position buffer and
 * rebuild a ray-tracing structure.
 */
#include "SceneManager/SceneMeshData.h"

#include "SceneManager/SceneMeshDataRecord.h"

#include "Application/Application.h"
#include "Core/NameKey.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "SceneManager/SceneManager.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHITexture.h"
#include "RHI/RHIVertexDeclaration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

namespace
{
// Plain storage for the four lanes of an SSE vector, so bounds can be fed byte by byte into the
// hash.
struct FFloat4
{
    float V[4];
};

// The unaligned store puts no alignment requirement on the local array.
FFloat4 ToFloat4(FVectorXMV vector)
{
    FFloat4 out;
    _mm_storeu_ps(out.V, vector);
    return out;
}

// ---- Welding ----

bool Within(const float* a, const float* b, int count, float tolerance)
{
    // Fails on the first component whose difference exceeds the tolerance; a NaN difference fails
    // the > test, so NaN components count as within.
    for (int i = 0; i < count; ++i)
        if (std::fabs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

// Two vertices weld only when they share a WeldGroup and have byte-identical blend indices. Every
// compared attribute must also lie within its own tolerance: 0.0001 for positions, 1/1024 for
// directions, one 8-bit step for colours, and 1/4096 for all eight two-float texture sets (16
// floats read from TexCoords[0][0]). Blend weights are not compared.
bool WeldEqual(const FSceneMeshBuildVertex& a, const FSceneMeshBuildVertex& b)
{
    constexpr float DirectionTolerance = 1.0f / 1024.0f;
    return a.WeldGroup == b.WeldGroup && memcmp(a.BlendIndices, b.BlendIndices, 4) == 0 && Within(a.Position, b.Position, 3, 0.0001f) &&
           Within(a.Normal, b.Normal, 3, DirectionTolerance) && Within(a.Tangent, b.Tangent, 3, DirectionTolerance) &&
           Within(a.Binormal, b.Binormal, 3, DirectionTolerance) && Within(a.Color0, b.Color0, 4, 1.0f / 255.0f) &&
           Within(a.Color1, b.Color1, 4, 1.0f / 255.0f) && Within(&a.TexCoords[0][0], &b.TexCoords[0][0], 16, 1.0f / 4096.0f);
}

// Finds, for each vertex, the first earlier unique vertex that it welds with. The answer is
// that of a linear search over the unique list; positions are bucketed into cells larger
// than the position tolerance so that only neighbouring cells are searched. Positions that
// cannot be bucketed (not finite, or huge) fall back to the plain search.
class FWelder
{
public:
    // Holds a reference to Build's growing unique list and stores indices, not pointers, so
    // reallocation of that vector does not invalidate the grid.
    explicit FWelder(const std::vector<FSceneMeshBuildVertex>& unique) : Unique(unique) {}

    // Must be chosen before the first Add; Build sets it once from CanBucket over every referenced
    // position.
    void EnableGrid(bool enable) { Grid = enable; }

    // Returns the lowest matching unique index, or NotFound. The grid search looks at the 27 cells
    // around the position. Because the position tolerance (0.0001) is smaller than a cell (0.001),
    // any match lies in a neighbouring cell. Example: x = 0.00295 falls in cell 2, and a match at
    // 0.00305 sits in cell 3. Keeping the minimum over all cells gives the same answer as the
    // linear scan.
    uint32_t Find(const FSceneMeshBuildVertex& vertex) const
    {
        if (!Grid)
        {
            for (uint32_t i = 0; i < Unique.size(); ++i)
                if (WeldEqual(Unique[i], vertex))
                    return i;
            return NotFound;
        }
        int64_t cell[3];
        CellOf(vertex.Position, cell);
        uint32_t best = NotFound;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz)
                {
                    const auto it = Cells.find(CellKey(cell[0] + dx, cell[1] + dy, cell[2] + dz));
                    if (it == Cells.end())
                        continue;
                    for (uint32_t index : it->second)
                    {
                        // Each cell list is appended in rising index order, so once an index
                        // reaches the best found so far, nothing smaller can follow in this cell.
                        if (index >= best)
                            break; // indices in a cell grow
                        if (WeldEqual(Unique[index], vertex))
                        {
                            best = index;
                            break;
                        }
                    }
                }
        return best;
    }

    // Files a newly added unique vertex under its cell; without the grid, Find scans the list, so
    // nothing is stored.
    void Add(uint32_t index)
    {
        if (!Grid)
            return;
        int64_t cell[3];
        CellOf(Unique[index].Position, cell);
        Cells[CellKey(cell[0], cell[1], cell[2])].push_back(index);
    }

    // The 1e9 bound keeps position / 0.001 (at most 1e12) well inside int64 range, so the cell
    // arithmetic stays finite.
    static bool CanBucket(const float position[3])
    {
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(position[i]) || std::fabs(position[i]) > 1.0e9f)
                return false;
        return true;
    }

    static constexpr uint32_t NotFound = 0xFFFFFFFFu;

private:
    // Ten times the position weld tolerance, which is what lets a search of one ring of
    // neighbouring cells be enough.
    static constexpr double CellSize = 0.001;

    // Divides in double so large coordinates keep their precision; floor sends negatives down, so
    // -0.0005 lands in cell -1 and 0.0005 in cell 0.
    static void CellOf(const float position[3], int64_t cell[3])
    {
        for (int i = 0; i < 3; ++i)
            cell[i] = int64_t(std::floor(double(position[i]) / CellSize));
    }
    // Mixes the three cell coordinates into one 64-bit map key. Two cells that collide only share
    // a candidate list; WeldEqual still decides, and the list stays in rising order because Add is
    // called with increasing indices.
    static uint64_t CellKey(int64_t x, int64_t y, int64_t z)
    {
        uint64_t key = uint64_t(x) * 0x9E3779B97F4A7C15ull;
        key ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (key << 6) + (key >> 2);
        key ^= uint64_t(z) * 0x165667B19E3779F9ull + (key << 6) + (key >> 2);
        return key;
    }

    const std::vector<FSceneMeshBuildVertex>& Unique;
    // Cell key to the unique indices filed there, in the order they were added.
    std::unordered_map<uint64_t, std::vector<uint32_t>> Cells;
    bool Grid = false;
};

// ---- Tangent frame ----

void Sub(const float a[3], const float b[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}
// Results go to temporaries first, so out may be the same array as a or b.
void Cross(const float a[3], const float b[3], float out[3])
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// An infinite squared length gives NaN; a zero vector stays zero.
void Normalize(float v[3])
{
    const float lengthSquared = Dot(v, v);
    if (std::isinf(lengthSquared))
    {
        v[0] = v[1] = v[2] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    // A zero vector is left as is, so a degenerate triangle or an empty sum contributes nothing
    // rather than dividing by zero.
    if (lengthSquared == 0.0f)
        return;
    const float length = std::sqrt(lengthSquared);
    for (int i = 0; i < 3; ++i)
        v[i] /= length;
}
void AddTo(float target[3], const float v[3])
{
    for (int i = 0; i < 3; ++i)
        target[i] += v[i];
}

// Fills only the attributes the request wants and the input did not supply. Existing values for
// those attributes are overwritten; supplied ones are kept.
void ComputeTangentFrame(std::vector<FSceneMeshBuildVertex>& unique, const std::vector<uint32_t>& indices, uint32_t available,
    uint32_t request)
{
    const bool normals = (request & FSVR_Normal) && !(available & FSVR_Normal);
    const bool tangents = (request & FSVR_Tangent) && !(available & FSVR_Tangent);
    const bool binormals = (request & FSVR_Binormal) && !(available & FSVR_Binormal);
    // Shortcut when tangent and binormal are both supplied: each normal becomes normalize(Tangent
    // x Binormal), and nothing else is derived, since tangents and binormals are already
    // available.
    if (normals && (available & FSVR_Tangent) && (available & FSVR_Binormal))
    {
        for (FSceneMeshBuildVertex& vertex : unique)
        {
            Cross(vertex.Tangent, vertex.Binormal, vertex.Normal);
            Normalize(vertex.Normal);
        }
        return;
    }
    if (!normals && !tangents && !binormals)
        return;
    // Clears only the attributes being derived, because they are used as accumulators below.
    for (FSceneMeshBuildVertex& vertex : unique)
    {
        if (normals)
            std::fill(vertex.Normal, vertex.Normal + 3, 0.0f);
        if (tangents)
            std::fill(vertex.Tangent, vertex.Tangent + 3, 0.0f);
        if (binormals)
            std::fill(vertex.Binormal, vertex.Binormal + 3, 0.0f);
    }
    // Visits each whole triangle of the welded index list; unique indices come from the welder, so
    // every lookup is in range.
    for (size_t first = 0; first + 3 <= indices.size(); first += 3)
    {
        FSceneMeshBuildVertex* corners[3] = {&unique[indices[first]], &unique[indices[first + 1]], &unique[indices[first + 2]]};
        float e1[3], e2[3], n[3];
        Sub(corners[1]->Position, corners[0]->Position, e1);
        Sub(corners[2]->Position, corners[0]->Position, e2);
        Cross(e1, e2, n);
        // The face normal is made unit length, so every triangle counts equally in the vertex
        // sums, whatever its area.
        Normalize(n);
        // The tangent frame follows texture set 0 only.
        const float* t0 = corners[0]->TexCoords[0];
        const float* t1 = corners[1]->TexCoords[0];
        const float* t2 = corners[2]->TexCoords[0];
        const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        const float r = 1.0f / (du1 * dv2 - du2 * dv1);
        float tangent[3], binormal0[3], t[3], b[3];
        for (int i = 0; i < 3; ++i)
        {
            // Solves for the position gradients along u and v from the two edges and their UV
            // differences.
            tangent[i] = (e1[i] * dv2 - e2[i] * dv1) * r;
            binormal0[i] = (e2[i] * du1 - e1[i] * du2) * r;
        }
        const float nDotT = Dot(n, tangent);
        for (int i = 0; i < 3; ++i)
            t[i] = tangent[i] - n[i] * nDotT;
        Normalize(t);
        float nCrossT[3];
        Cross(n, t, nCrossT);
        // When the UV-derived bitangent points against n x t, the tangent is flipped, so the frame
        // follows mirrored texture mapping; the binormal is then rebuilt from the corrected
        // tangent.
        if (Dot(binormal0, nCrossT) < 0.0f)
            for (float& c : t)
                c = -c;
        Cross(n, t, b);
        // Adds the face frame to each corner; welded vertices shared by several triangles end up
        // with the sum of all of them.
        for (FSceneMeshBuildVertex* corner : corners)
        {
            if (normals)
                AddTo(corner->Normal, n);
            if (tangents)
                AddTo(corner->Tangent, t);
            if (binormals)
                AddTo(corner->Binormal, b);
        }
    }
    // Turns the per-vertex sums back into unit vectors.
    for (FSceneMeshBuildVertex& vertex : unique)
    {
        if (normals)
            Normalize(vertex.Normal);
        if (tangents)
            Normalize(vertex.Tangent);
        if (binormals)
            Normalize(vertex.Binormal);
    }
}

// ---- Packing ----

// value x scale clamped to [0, scale + 0.5] and truncated; what is not a number packs as 0.
uint32_t Quantize(float value, float scale)
{
    if (!std::isfinite(value))
        return 0;
    // The upper clamp of scale + 0.5 lets 1.0 x 255 = 255 and small overshoots still truncate to
    // 255, while 0.5 x 255 = 127.5 truncates to 127.
    return uint32_t(std::clamp(value * scale, 0.0f, scale + 0.5f));
}

// Channel i goes into bits 8i..8i+7, so values[0] is the lowest byte; each byte is capped at 255.
uint32_t PackBytes(const float values[4])
{
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i)
        packed |= std::min<uint32_t>(Quantize(values[i], 255.0f), 255u) << (8 * i);
    return packed;
}

// One packed vertex element: the request bit that enables it (0 means always present), its shader
// semantic and index, its format and its size in bytes.
struct FLayoutElement
{
    uint32_t Mask;
    const char* Semantic;
    uint32_t Index;
    uint32_t Format;
    uint32_t Size;
};

// The packed vertex in order; skinning adds two elements.
const FLayoutElement GLayout[] = {
    {0, "POSITION", 0, FRHIPF_R32G32B32Float, 12},
    {FSVR_Skinning, "BLENDWEIGHTS", 0, FRHIPF_R8G8B8A8UNorm, 4},
    {FSVR_Skinning, "BLENDINDICES", 0, FRHIPF_R8G8B8A8UInt, 4},
    {FSVR_Color0, "COLOR", 0, FRHIPF_R8G8B8A8UNorm, 4},
    {FSVR_Color1, "COLOR", 1, FRHIPF_R8G8B8A8UNorm, 4},
    {FSVR_Normal, "NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 4},
    {FSVR_Tangent, "TANGENT", 0, FRHIPF_R10G10B10A2UNorm, 4},
    {FSVR_Binormal, "BINORMAL", 0, FRHIPF_R10G10B10A2UNorm, 4},
    {FSVR_TexCoord0 << 0, "TEXCOORD", 0, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 1, "TEXCOORD", 1, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 2, "TEXCOORD", 2, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 3, "TEXCOORD", 3, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 4, "TEXCOORD", 4, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 5, "TEXCOORD", 5, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 6, "TEXCOORD", 6, FRHIPF_R32G32Float, 8},
    {FSVR_TexCoord0 << 7, "TEXCOORD", 7, FRHIPF_R32G32Float, 8},
};

// Both the declaration built in Build and PackVertex depend on this test and on the GLayout order
// agreeing.
bool Requested(const FLayoutElement& element, uint32_t request)
{
    return element.Mask == 0 || (request & element.Mask) != 0;
}

// Writes the requested elements in exactly GLayout's order and sizes, so the byte offsets match
// the declaration Build accumulates. For example, position, normal and set 0 make 12 + 4 + 8 = 24
// bytes. Returns the cursor just past the vertex.
uint8_t* PackVertex(const FSceneMeshBuildVertex& vertex, uint32_t request, uint8_t* out)
{
    auto put = [&out](const void* data, size_t size) {
        memcpy(out, data, size);
        out += size;
    };
    put(vertex.Position, 12);
    if (request & FSVR_Skinning)
    {
        // Blend weights are quantised to bytes; blend indices are copied as raw bytes.
        const uint32_t weights = PackBytes(vertex.BlendWeights);
        put(&weights, 4);
        put(vertex.BlendIndices, 4);
    }
    if (request & FSVR_Color0)
    {
        const uint32_t color = PackBytes(vertex.Color0);
        put(&color, 4);
    }
    if (request & FSVR_Color1)
    {
        const uint32_t color = PackBytes(vertex.Color1);
        put(&color, 4);
    }
    // Normal, tangent and binormal are each packed into one 32-bit word by PackUnitVector, in that
    // order.
    for (uint32_t bit : {uint32_t(FSVR_Normal), uint32_t(FSVR_Tangent), uint32_t(FSVR_Binormal)})
        if (request & bit)
        {
            const float* source = bit == FSVR_Normal ? vertex.Normal : bit == FSVR_Tangent ? vertex.Tangent : vertex.Binormal;
            const uint32_t packed = FSceneMeshData::PackUnitVector(source);
            put(&packed, 4);
        }
    // Texture set s is enabled by bit FSVR_TexCoord0 << s and writes its two floats unconverted.
    for (uint32_t set = 0; set < 8; ++set)
        if (request & (FSVR_TexCoord0 << set))
            put(vertex.TexCoords[set], 8);
    return out;
}

// Creates the buffer with data as its initial contents; the name is set only when creation
// succeeded, and a null result is passed on to the caller.
FComPointer<FRHIVertexBuffer> MakeVertexBuffer(FRHIDevice* device, const std::vector<uint8_t>& data, bool unorderedAccess,
    const wchar_t* name)
{
    FComPointer<FRHIVertexBuffer> buffer = device->CreateVertexBuffer(uint32_t(data.size()), false, false, unorderedAccess,
        !unorderedAccess, false, 0, data.data());
    if (buffer)
        buffer->SetName(name);
    return buffer;
}

// Index size is 2 or 4 bytes to match IndexFormat; a failed creation returns null unnamed.
FComPointer<FRHIIndexBuffer> MakeIndexBuffer(FRHIDevice* device, const std::vector<uint8_t>& data, uint32_t indexSize)
{
    FComPointer<FRHIIndexBuffer> buffer =
        device->CreateIndexBuffer(uint32_t(data.size()), false, false, false, true, indexSize, data.data());
    if (buffer)
        buffer->SetName(L"SceneMeshDataIB");
    return buffer;
}

// Runs the copy to a CPU-readable buffer and the read on the main thread. False, with the
// destination untouched, when the buffer cannot be read back: no device or GPU resource, no
// staging buffer, or a mapping that fails.
bool ReadBackBufferToMemory(FRHIBuffer* buffer, void* destination)
{
    // An empty buffer reads back as success with nothing copied.
    const uint32_t size = buffer->GetSize();
    if (size == 0)
        return true;
    FRHIDevice* device = buffer->GetDevice();
    if (!device || !buffer->GetResource() || !device->GetPrimaryContext())
        return false;
    // A staging buffer of the same size receives a GPU copy, which is then mapped for reading on
    // the primary context.
    FComPointer<FRHIVertexBuffer> staging = device->CreateVertexBuffer(size, false, true, false, false, false, 0, nullptr);
    if (!staging || !staging->GetResource())
        return false;
    staging->SetName(L"StagingBuffer");
    FComPointer<FRHIContext> primary(device->GetPrimaryContext());
    primary->CopyResource(staging.Get(), buffer);
    const void* mapped = staging->Map(FRHIMM_Read, primary);
    if (!mapped)
        return false;
    memcpy(destination, mapped, size);
    // Unmapped only after the bytes are in destination, because the mapped pointer is not used
    // after this.
    staging->Unmap(primary, false);
    return true;
}
} // namespace

// A null device falls back to the application's current device; every later buffer is made on that
// device.
FSceneMeshData::FSceneMeshData(FRHIDevice* device) : Device(device ? device : FApplication::CurrentDevice()) {}

// NeedsGeometryUpdate is set only when Read created a morphed buffer, which happens when the
// record carried base data.
FSceneMeshData::FSceneMeshData(FArchiveRead& archive, FRHIDevice* device) : Device(device ? device : FApplication::CurrentDevice())
{
    Read(archive);
    NeedsGeometryUpdate = MorphedVertexBuffer ? 1 : 0;
}

// Releases the GPU objects in a fixed order: blend targets first, then the acceleration structure,
// the declaration and the buffers.
FSceneMeshData::~FSceneMeshData()
{
    BlendShapes.clear();
    AccelerationStructure = nullptr;
    VertexDeclaration = nullptr;
    IndexBuffer = nullptr;
    BaseVertexBuffer = nullptr;
    MorphedVertexBuffer = nullptr;
    VertexBuffer = nullptr;
}

// Maps each component from [-1, 1] to 0..1023 at bits 10i; the top two bits stay zero. Examples: 0
// gives 0.5 x 1023.5 = 511, 1 gives 1023 and -1 gives 0. A non-finite component leaves 0 bits,
// which unpacks as -1.
uint32_t FSceneMeshData::PackUnitVector(const float vector[3])
{
    uint32_t packed = 0;
    for (int i = 0; i < 3; ++i)
    {
        const float c = vector[i];
        if (!std::isfinite(c))
            continue;
        const uint32_t bits = uint32_t(std::clamp((c + 1.0f) * 0.5f, 0.0f, 1.0f) * 1023.5f) & 0x3FFu;
        packed |= bits << (10 * i);
    }
    return packed;
}

// Inverse of PackUnitVector, but not exact: 511 unpacks to about -0.00098, not 0.
void FSceneMeshData::UnpackUnitVector(uint32_t packed, float vector[3])
{
    for (int i = 0; i < 3; ++i)
        vector[i] = float((packed >> (10 * i)) & 0x3FFu) / 1023.0f * 2.0f - 1.0f;
}

// Turns an indexed triangle list into packed GPU geometry. It returns false before creating
// anything when the device, either pointer or a whole triangle is missing, or when any index is
// not below vertexCount. When bounds is given, the padded box is written to bounds[0] and
// bounds[1].
bool FSceneMeshData::Build(const FSceneMeshBuildVertex* vertices, uint32_t available, uint32_t vertexCount, const uint32_t* indices,
    uint32_t indexCount, uint32_t request, FVectorXMV* bounds)
{
    // A new ID is taken on every call, even one that then fails.
    UniqueID = NextUniqueID();
    // Indices past the last whole triangle draw nothing; keeping them would write an index
    // block that no longer matches the triangle count, and the record would not read back.
    indexCount -= indexCount % 3;
    if (!Device || !vertices || !indices || indexCount == 0)
        return false;
    for (uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount)
            return false;

    // 2. Welding.
    std::vector<FSceneMeshBuildVertex> unique;
    std::vector<uint32_t> output;
    output.reserve(indexCount);
    FWelder welder(unique);
    // The grid is used only if every referenced position can be bucketed; a single non-finite or
    // huge position makes every lookup scan the whole unique list.
    bool grid = true;
    for (uint32_t i = 0; i < indexCount && grid; ++i)
        grid = FWelder::CanBucket(vertices[indices[i]].Position);
    welder.EnableGrid(grid);
    // Walks the indices in order, so unique vertices are numbered by first use. Input vertices
    // that no index references are dropped.
    for (uint32_t i = 0; i < indexCount; ++i)
    {
        const FSceneMeshBuildVertex& vertex = vertices[indices[i]];
        uint32_t found = welder.Find(vertex);
        if (found == FWelder::NotFound)
        {
            found = uint32_t(unique.size());
            unique.push_back(vertex);
            welder.Add(found);
        }
        output.push_back(found);
    }

    // 4. Tangent frame.
    ComputeTangentFrame(unique, output, available, request);

    // 5. Bounds.
    float minimum[3] = {100000000.0f, 100000000.0f, 100000000.0f};
    // The box starts at plus and minus 1e8 and then takes in each unique position; the w lanes are
    // 0.
    float maximum[3] = {-100000000.0f, -100000000.0f, -100000000.0f};
    for (const FSceneMeshBuildVertex& vertex : unique)
        for (int i = 0; i < 3; ++i)
        {
            minimum[i] = std::min(minimum[i], vertex.Position[i]);
            maximum[i] = std::max(maximum[i], vertex.Position[i]);
        }
    // Pads each side by 1/4096 so the box encloses positions that lie exactly on its faces.
    constexpr float Margin = 1.0f / 4096.0f;
    BoundsMin = _mm_setr_ps(minimum[0] - Margin, minimum[1] - Margin, minimum[2] - Margin, 0.0f);
    BoundsMax = _mm_setr_ps(maximum[0] + Margin, maximum[1] + Margin, maximum[2] + Margin, 0.0f);
    if (bounds)
    {
        bounds[0] = BoundsMin;
        bounds[1] = BoundsMax;
    }

    // 6. Counts.
    VertexCount = uint32_t(unique.size());
    TriangleCount = uint32_t(output.size() / 3);

    // 8. Declaration.
    VertexDeclaration = Device->CreateVertexDeclaration();
    // Offsets in stream 0 are the running total of the sizes of requested elements in GLayout
    // order, the same order PackVertex writes them.
    uint32_t stride = 0;
    for (const FLayoutElement& element : GLayout)
        if (Requested(element, request))
        {
            VertexDeclaration->AddElement(element.Semantic, element.Index, element.Format, int32_t(stride), 0, false, 0);
            stride += element.Size;
        }
    VertexDeclaration->Build();

    // One more than the largest blend index any vertex uses, e.g. indices {0, 3, 7, 2} give 8; it
    // is 0 without skinning and is later compared with the skin cache capacity.
    BoneIndexLimit = 0;
    if (request & FSVR_Skinning)
        for (const FSceneMeshBuildVertex& vertex : unique)
            for (uint8_t index : vertex.BlendIndices)
                BoneIndexLimit = std::max<uint32_t>(BoneIndexLimit, index + 1u);

    // 9. Packing.
    std::vector<uint8_t> packed(size_t(stride) * VertexCount);
    uint8_t* cursor = packed.data();
    for (const FSceneMeshBuildVertex& vertex : unique)
        cursor = PackVertex(vertex, request, cursor);

    // 10. Indices.
    const bool wide = VertexCount > 65535;
    IndexFormat = wide ? FRHIPF_R32UInt : FRHIPF_R16UInt;
    const uint32_t indexSize = wide ? 4 : 2;
    std::vector<uint8_t> indexData(output.size() * indexSize);
    for (size_t i = 0; i < output.size(); ++i)
    {
        if (wide)
            memcpy(indexData.data() + i * 4, &output[i], 4);
        else
        {
            // Every index is below VertexCount, which is at most 65535 here, so the narrowing
            // keeps its value.
            const uint16_t narrow = uint16_t(output[i]);
            memcpy(indexData.data() + i * 2, &narrow, 2);
        }
    }

    // 7. Key.
    FMD5Context md5;
    FMD5Context::Begin(&md5);
    md5.UpdateBytes(&VertexCount, 4);
    md5.UpdateBytes(&TriangleCount, 4);
    md5.UpdateBytes(&request, 4);
    const FFloat4 boxMin = ToFloat4(BoundsMin), boxMax = ToFloat4(BoundsMax);
    md5.UpdateBytes(boxMin.V, 16);
    md5.UpdateBytes(boxMax.V, 16);
    md5.UpdateBytes(packed.data(), packed.size());
    md5.UpdateBytes(indexData.data(), indexData.size());
    Key = md5.FinishKey();

    // The buffers are created last; a failed creation leaves that buffer null while Build still
    // returns true.
    VertexBuffer = MakeVertexBuffer(Device.Get(), packed, false, L"SceneMeshDataVB");
    IndexBuffer = MakeIndexBuffer(Device.Get(), indexData, indexSize);
    // Follows whether a morphed buffer exists; Build itself never creates one.
    NeedsGeometryUpdate = MorphedVertexBuffer ? 1 : 0;
    return true;
}

// Loads a saved record. When the record fails or there is no device, both this object and the
// archive are marked damaged and no field is changed.
void FSceneMeshData::Read(FArchiveRead& archive)
{
    FSceneMeshDataRecord record;
    if (!record.Read(archive) || !Device)
    {
        Damaged = true;
        archive.MarkDamaged();
        return;
    }
    Key = record.Key;
    IndexFormat = record.IndexFormat;
    // The declaration is copied from the record and rebuilt on this object's device.
    VertexDeclaration = Device->CreateVertexDeclaration();
    VertexDeclaration->CopyFrom(*record.Declaration);
    VertexDeclaration->Build();
    VertexCount = record.VertexCount;
    TriangleCount = record.TriangleCount;
    BoundsMin = _mm_loadu_ps(record.BoundsMin);
    BoundsMax = _mm_loadu_ps(record.BoundsMax);
    if (!record.VertexData.empty())
        VertexBuffer = MakeVertexBuffer(Device.Get(), record.VertexData, false, L"SceneMeshDataVB");
    // The bone index limit is scanned from the raw stream-0 bytes at the BLENDINDICES offset. This
    // happens only when BLENDWEIGHTS is present too, matching the skinned test used for
    // deformation.
    const int32_t indicesAt = VertexDeclaration->GetElementOffset("BLENDINDICES", 0, 0);
    const uint32_t stride = VertexDeclaration->GetStride(0);
    if (indicesAt >= 0 && FSceneMeshDataRecord::HasElement(*VertexDeclaration, "BLENDWEIGHTS", 0, 0))
        for (uint32_t v = 0; v < VertexCount; ++v)
            for (uint32_t b = 0; b < 4; ++b)
                BoneIndexLimit = std::max<uint32_t>(BoneIndexLimit, record.VertexData[size_t(v) * stride + uint32_t(indicesAt) + b] + 1u);
    // Base data gives two buffers with the same contents: a fixed rest copy and an
    // unordered-access copy that UpdateGeometry overwrites before morphing.
    if (!record.BaseData.empty())
    {
        BaseVertexBuffer = MakeVertexBuffer(Device.Get(), record.BaseData, false, L"SceneMeshDataVBBase");
        MorphedVertexBuffer = MakeVertexBuffer(Device.Get(), record.BaseData, true, L"SceneMeshDataVBEx");
    }
    if (!record.IndexData.empty())
        IndexBuffer = MakeIndexBuffer(Device.Get(), record.IndexData, IndexFormat == FRHIPF_R32UInt ? 4 : 2);
    // Channel c keeps its targets in record order; each target's delta range is measured on the
    // CPU bytes so bounds can grow with the weights.
    BlendShapes.resize(record.Channels.size());
    for (size_t c = 0; c < record.Channels.size(); ++c)
        for (const FSceneMeshDataRecord::FTarget& source : record.Channels[c])
        {
            FSceneMeshBlendTarget target;
            target.StartWeight = source.StartWeight;
            target.FullWeight = source.FullWeight;
            if (!source.Data.empty())
                target.Data = MakeVertexBuffer(Device.Get(), source.Data, false, L"SceneMeshDataVBBShapes");
            GetBlendTargetReach(source.Data, target.DeltaMin, target.DeltaMax);
            BlendShapes[c].push_back(std::move(target));
        }
}

namespace
{
// The buffer's bytes into block (nothing for no buffer); false when they cannot be read back.
bool ReadBackBytes(FRHIBuffer* buffer, std::vector<uint8_t>& block)
{
    block.clear();
    if (!buffer)
        return true;
    FAlignedBlock bytes = FSceneMeshData::ReadBackBuffer(buffer);
    if (!bytes)
        return false;
    block.assign(bytes.get(), bytes.get() + buffer->GetSize());
    return true;
}
} // namespace

// Copies the scalar fields, then reads every GPU buffer back; on the first read that fails it
// returns false and writes nothing to the archive.
bool FSceneMeshData::Save(FArchiveWrite& archive) const
{
    FSceneMeshDataRecord record;
    record.Key = Key;
    record.IndexFormat = IndexFormat;
    if (VertexDeclaration)
        record.Declaration->CopyFrom(*VertexDeclaration);
    record.VertexCount = VertexCount;
    record.TriangleCount = TriangleCount;
    _mm_storeu_ps(record.BoundsMin, BoundsMin);
    _mm_storeu_ps(record.BoundsMax, BoundsMax);
    // Geometry that cannot be read back is not written at all: zeros in its place would read
    // back as a valid, wrong mesh.
    if (!ReadBackBytes(VertexBuffer.Get(), record.VertexData) || !ReadBackBytes(BaseVertexBuffer.Get(), record.BaseData) ||
        !ReadBackBytes(IndexBuffer.Get(), record.IndexData))
        return false;
    record.Channels.resize(BlendShapes.size());
    for (size_t c = 0; c < BlendShapes.size(); ++c)
        for (const FSceneMeshBlendTarget& target : BlendShapes[c])
        {
            // Start and full weights are saved with each target, so loading restores each target's
            // activation range.
            FSceneMeshDataRecord::FTarget saved{target.StartWeight, target.FullWeight, {}};
            if (!ReadBackBytes(target.Data.Get(), saved.Data))
                return false;
            record.Channels[c].push_back(std::move(saved));
        }
    record.Write(archive);
    return true;
}

// Returns a zeroed, 16-byte-aligned copy of the buffer (at least one byte is allocated), or null
// when there is no buffer or the read fails. The copy runs on the main thread, and this call waits
// until that task is done. Without an application, the task runs on the calling thread.
FAlignedBlock FSceneMeshData::ReadBackBuffer(FRHIBuffer* buffer)
{
    if (!buffer)
        return nullptr;
    FAlignedBlock block(static_cast<uint8_t*>(AlignedAllocZeroed(std::max<size_t>(buffer->GetSize(), 1), 16)));
    FMainThreadTask task;
    uint8_t* destination = block.get();
    bool read = false;
    // read is captured by reference, which is valid only because this function waits for the task
    // before returning.
    task.Function = [buffer, destination, &read](void*) { read = ReadBackBufferToMemory(buffer, destination); };
    FApplication* application = FApplication::Get();
    if (!application)
        task.Run();
    else
    {
        application->RunOnMainThread(&task);
        // The acquire load makes the task's writes to read and to the block visible once Done is
        // seen as non-zero.
        while (task.Done.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
    }
    if (!read)
        block.reset();
    return block;
}

// Keeps an existing structure built with the same opacity; otherwise it drops it and creates an
// indexed or non-indexed one. Opacity is recorded only after creation succeeds, so a failure
// leaves none and the next call tries again.
void FSceneMeshData::BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque)
{
    if (AccelerationStructure && AccelerationStructureOpaque == uint8_t(opaque))
        return;
    AccelerationStructure = nullptr;
    if (!Device || !VertexBuffer)
        return;
    if (IndexBuffer)
        AccelerationStructure = Device->CreateBottomAccStructureIndexed(VertexBuffer.Get(), nullptr, VertexCount, 0, 0,
            VertexDeclaration.Get(), IndexBuffer.Get(), 3 * TriangleCount, IndexFormat, 0, false);
    else
        AccelerationStructure =
            Device->CreateBottomAccStructure(VertexBuffer.Get(), nullptr, VertexCount, 0, 0, VertexDeclaration.Get(), false);
    if (!AccelerationStructure)
        return;
    AccelerationStructureOpaque = uint8_t(opaque);
    AccelerationStructure->Build(context, opaque);
}

bool FSceneMeshData::HasSkinWeights() const
{
    // Needs both skinning elements, whereas IsDeformable and the deformation paths look at
    // BLENDWEIGHTS alone.
    return VertexDeclaration && FSceneMeshDataRecord::HasElement(*VertexDeclaration, "BLENDWEIGHTS", 0, 0) &&
           FSceneMeshDataRecord::HasElement(*VertexDeclaration, "BLENDINDICES", 0, 0);
}

bool FSceneMeshData::IsDeformable() const
{
    return (VertexDeclaration && FSceneMeshDataRecord::HasElement(*VertexDeclaration, "BLENDWEIGHTS", 0, 0)) || !BlendShapes.empty();
}

namespace
{
// Targets whose effective weight is at most 1/16384 get no dispatch and do not widen the bounds.
constexpr float NegligibleWeight = 1.0f / 16384.0f;
// Vertices covered by one compute group; GroupCount rounds up, so 300 vertices give 3 groups.
constexpr uint32_t VerticesPerGroup = 128;
// Passed as both the position and normal offsets when slot 1 holds position at 0 and normal at 12.
constexpr int32_t PackedSlotOneMarker = int32_t(0xBAADF00Du);

// Name keys of the deformation shaders' variables, computed once on first use through the
// function-local static below.
struct FDeformationKeys
{
    FNameKey Result = ComputeNameKey("Result");
    FNameKey NumberOfVertices = ComputeNameKey("NumberOfVertices");
    FNameKey VerticesStride = ComputeNameKey("VerticesStride");
    FNameKey MorphWeight = ComputeNameKey("MorphWeight");
    FNameKey BlendShape = ComputeNameKey("BlendShape");
    FNameKey Stream0 = ComputeNameKey("Stream0");
    FNameKey Stream1 = ComputeNameKey("Stream1");
    FNameKey Stream0Stride = ComputeNameKey("Stream0Stride");
    FNameKey Stream1Stride = ComputeNameKey("Stream1Stride");
    FNameKey TargetStride = ComputeNameKey("TargetStride");
    FNameKey PositionOffset = ComputeNameKey("PositionOffset");
    FNameKey NormalOffset = ComputeNameKey("NormalOffset");
    FNameKey TangentOffset = ComputeNameKey("TangentOffset");
    FNameKey BinormalOffset = ComputeNameKey("BinormalOffset");
    FNameKey WeightsOffset = ComputeNameKey("WeightsOffset");
    FNameKey SkinMatrixData = ComputeNameKey("SkinMatrixData");
};

const FDeformationKeys& DeformationKeys()
{
    static const FDeformationKeys keys;
    return keys;
}

uint32_t GroupCount(uint32_t vertexCount)
{
    return (vertexCount + VerticesPerGroup - 1) / VerticesPerGroup;
}

bool IsSkinned(FRHIVertexDeclaration& declaration)
{
    return FSceneMeshDataRecord::HasElement(declaration, "BLENDWEIGHTS", 0, 0);
}
} // namespace

// Reports 0 unless the cache is a 2D float4 texture with a resource and a non-zero height;
// otherwise the capacity is width / 4, so a width of 256 gives 64.
uint32_t FSceneMeshData::GetSkinCacheCapacity(FRHIResource* skinCache)
{
    const FRHITexture2D* texture = dynamic_cast<const FRHITexture2D*>(skinCache);
    if (!texture || !texture->GetResource() || texture->Format != FRHIPF_R32G32B32A32Float || texture->Height == 0)
        return 0;
    return texture->Width / 4;
}

// Returns an empty set when there is no application or scene manager. The pointers are borrowed
// from objects the manager holds and are not owned here.
FSceneMeshDeformationShaders FSceneMeshDeformationShaders::FromSceneManager()
{
    FSceneMeshDeformationShaders shaders;
    FApplication* application = FApplication::Get();
    FSceneManager* manager = application ? application->GetSceneManager() : nullptr;
    if (!manager)
        return shaders;
    shaders.Morph = manager->GetMorphShader().Get();
    shaders.MorphBindings = manager->GetMorphBindings().Get();
    shaders.Extract = manager->GetExtractShader().Get();
    shaders.ExtractBindings = manager->GetExtractBindings().Get();
    shaders.Skin = manager->GetSkinShader().Get();
    shaders.SkinBindings = manager->GetSkinBindings().Get();
    return shaders;
}

FSceneMeshDeformationShaders FSceneMeshData::GetDeformationShaders() const
{
    // A set stored on this object takes precedence over the scene manager's.
    return DeformationShaders ? *DeformationShaders : FSceneMeshDeformationShaders::FromSceneManager();
}

// Linear ramp from start to full weight, clamped to 0 and 1. For example, start 0.2, full 0.6 and
// weight 0.4 give 0.5.
float FSceneMeshData::GetEffectiveWeight(float weight, float startWeight, float fullWeight)
{
    if (weight < startWeight)
        return 0.0f;
    if (weight > fullWeight)
        return 1.0f;
    return (weight - startWeight) / (fullWeight - startWeight);
}

// Sets the result buffer, vertex count and stride once, then dispatches the morph shader once for
// each target that counts, each time with its weight and delta buffer, all writing into result.
// Channels beyond the weights' count are skipped.
void FSceneMeshData::ApplyBlendShapes(const FComPointer<FRHIContext>& context, const FSceneMeshDeformationShaders& shaders,
    FRHIBuffer* result, uint32_t stride, const FRendererBlendWeights& weights) const
{
    if (!shaders.Morph || !shaders.MorphBindings || BlendShapes.empty())
        return;
    const FDeformationKeys& keys = DeformationKeys();
    shaders.Morph->SetResource(keys.Result, shaders.MorphBindings, result);
    shaders.Morph->SetInt(keys.NumberOfVertices, shaders.MorphBindings, int32_t(VertexCount));
    shaders.Morph->SetInt(keys.VerticesStride, shaders.MorphBindings, int32_t(stride));
    // A block with fewer floats than channels leaves the others at rest.
    const size_t channels = std::min<size_t>(weights.GetCount(), BlendShapes.size());
    for (size_t i = 0; i < channels; ++i)
    {
        const float weight = weights.Data[i];
        for (const FSceneMeshBlendTarget& target : BlendShapes[i])
        {
            const float effective = GetEffectiveWeight(weight, target.StartWeight, target.FullWeight);
            // Written as a negated comparison, so a NaN effective weight is skipped along with
            // negligible ones.
            if (!(std::fabs(effective) > NegligibleWeight) || !target.Data)
                continue;
            shaders.Morph->SetFloat(keys.MorphWeight, shaders.MorphBindings, effective);
            shaders.Morph->SetResource(keys.BlendShape, shaders.MorphBindings, target.Data.Get());
            context->Dispatch(shaders.Morph, shaders.MorphBindings, GroupCount(VertexCount), 1, 1);
        }
    }
}

// Reads the first three floats of each BlendTargetStride-byte record as a position delta. The
// range starts at 0, so it always contains zero. Non-finite deltas and a trailing partial record
// are ignored.
void FSceneMeshData::GetBlendTargetReach(const std::vector<uint8_t>& data, float (&deltaMin)[3], float (&deltaMax)[3])
{
    for (int axis = 0; axis < 3; ++axis)
        deltaMin[axis] = deltaMax[axis] = 0.0f;
    for (size_t at = 0; at + FSceneMeshDataRecord::BlendTargetStride <= data.size(); at += FSceneMeshDataRecord::BlendTargetStride)
    {
        float delta[3];
        memcpy(delta, data.data() + at, sizeof(delta));
        for (int axis = 0; axis < 3; ++axis)
            if (std::isfinite(delta[axis]))
            {
                deltaMin[axis] = std::min(deltaMin[axis], delta[axis]);
                deltaMax[axis] = std::max(deltaMax[axis], delta[axis]);
            }
    }
}

// Widens the bounds by each counted target's delta range scaled by its effective weight. For
// example, DeltaMax.y of 2 at weight 0.5 raises the maximum y by 1.
void FSceneMeshData::AddBlendShapeReach(const FRendererBlendWeights& weights, FVectorXMV& boundsMin, FVectorXMV& boundsMax) const
{
    // As ApplyBlendShapes moves them: the channels the weights reach, the targets that count.
    const size_t channels = std::min<size_t>(weights.GetCount(), BlendShapes.size());
    for (size_t i = 0; i < channels; ++i)
        for (const FSceneMeshBlendTarget& target : BlendShapes[i])
        {
            const float effective = GetEffectiveWeight(weights.Data[i], target.StartWeight, target.FullWeight);
            if (!(std::fabs(effective) > NegligibleWeight) || !target.Data)
                continue;
            // The share lies in 0 .. 1.
            const FVectorXMV scale = _mm_set1_ps(effective);
            const FVectorXMV low = _mm_setr_ps(target.DeltaMin[0], target.DeltaMin[1], target.DeltaMin[2], 0.0f);
            const FVectorXMV high = _mm_setr_ps(target.DeltaMax[0], target.DeltaMax[1], target.DeltaMax[2], 0.0f);
            boundsMin = _mm_add_ps(boundsMin, _mm_mul_ps(low, scale));
            boundsMax = _mm_add_ps(boundsMax, _mm_mul_ps(high, scale));
        }
}

// Raster path only: skipped for ray tracing, empty weights, no context, or a missing base or
// morphed buffer.
void FSceneMeshData::UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights& weights, bool rayTraced)
{
    if (rayTraced || weights.Size == 0 || !context || !MorphedVertexBuffer || !BaseVertexBuffer)
        return;
    // Restoring the rest copy first means morphs do not build up from one frame to the next.
    context->CopyResource(MorphedVertexBuffer.Get(), BaseVertexBuffer.Get());
    ApplyBlendShapes(context, GetDeformationShaders(), MorphedVertexBuffer.Get(), FSceneMeshDataRecord::BlendShapeStride, weights);
}

// Builds a ray-tracing structure whose position and normal (plus tangent and binormal when
// skinned) move to slot 1 in a new buffer with a 16- or 24-byte stride. The other elements stay in
// stream 0 of the vertex buffer. Returns null without a device, vertex buffer, declaration or
// position buffer.
FComPointer<FRHIBottomAccStructure> FSceneMeshData::CreateDeformedAccelerationStructure()
{
    if (!Device || !VertexBuffer || !VertexDeclaration)
        return nullptr;
    // The source declaration is rebuilt when dirty so its strides and offsets are current before
    // they are copied.
    if (VertexDeclaration->IsDirty())
        VertexDeclaration->Build();
    const bool skinned = IsSkinned(*VertexDeclaration);
    const uint32_t targetStride = skinned ? 24 : 16;
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->CopyFrom(*VertexDeclaration);
    // These elements are removed from both slots, so copies that came from the base stream are
    // dropped too.
    for (uint32_t slot : {0u, 1u})
    {
        declaration->RemoveElement("POSITION", 0, slot);
        declaration->RemoveElement("NORMAL", 0, slot);
        if (skinned)
        {
            declaration->RemoveElement("TANGENT", 0, slot);
            declaration->RemoveElement("BINORMAL", 0, slot);
        }
    }
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 1, false, 0);
    declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 1, false, 0);
    if (skinned)
    {
        declaration->AddElement("TANGENT", 0, FRHIPF_R10G10B10A2UNorm, 16, 1, false, 0);
        declaration->AddElement("BINORMAL", 0, FRHIPF_R10G10B10A2UNorm, 20, 1, false, 0);
    }
    declaration->SetStride(0, int32_t(0x80000000u | VertexDeclaration->GetStride(0)));
    declaration->SetStride(1, int32_t(0x80000000u | targetStride));
    declaration->Build();
    // Sized targetStride x VertexCount with no initial data; UpdateDeformedAccelerationStructure
    // fills it.
    FComPointer<FRHIVertexBuffer> positions =
        Device->CreateVertexBuffer(targetStride * VertexCount, false, false, true, false, false, 0, nullptr);
    if (!positions)
        return nullptr;
    positions->SetName(L"VertexBufferPO");
    if (IndexBuffer)
        return Device->CreateBottomAccStructureIndexed(VertexBuffer.Get(), positions.Get(), VertexCount, 0, 0, declaration.Get(),
            IndexBuffer.Get(), 3 * TriangleCount, IndexFormat, 0, true);
    return Device->CreateBottomAccStructure(VertexBuffer.Get(), positions.Get(), VertexCount, 0, 0, declaration.Get(), true);
}

// Refills the structure's position buffer and rebuilds it, in a fixed order: extract the rest
// data, apply blend shapes, skin, then build. Each later step works on what the earlier one wrote.
void FSceneMeshData::UpdateDeformedAccelerationStructure(const FComPointer<FRHIContext>& context, FRHIBottomAccStructure* deformed,
    FRHIResource* skinCache, const FRendererBlendWeights& weights, bool opaque)
{
    if (!context || !deformed || !VertexDeclaration)
        return;
    FRHIVertexBuffer* positions = deformed->GetPositionBuffer();
    FRHIVertexDeclaration* target = deformed->GetDeclaration();
    if (!positions || !target)
        return;
    const FSceneMeshDeformationShaders shaders = GetDeformationShaders();
    const FDeformationKeys& keys = DeformationKeys();
    const bool skinned = IsSkinned(*VertexDeclaration);
    // The stride comes back from slot 1 of the structure's own declaration, so it matches what
    // CreateDeformedAccelerationStructure chose.
    const uint32_t targetStride = target->GetStride(1);

    // 1. Extract the undeformed data into the deformed layout.
    if (shaders.Extract && shaders.ExtractBindings)
    {
        FRHIBaseShaderCB* bindings = shaders.ExtractBindings;
        shaders.Extract->SetResource(keys.Stream0, bindings, VertexBuffer.Get());
        shaders.Extract->SetResource(keys.Stream1, bindings, BaseVertexBuffer.Get());
        shaders.Extract->SetInt(keys.Stream0Stride, bindings, int32_t(VertexDeclaration->GetStride(0)));
        shaders.Extract->SetInt(keys.Stream1Stride, bindings, int32_t(VertexDeclaration->GetStride(1)));
        shaders.Extract->SetResource(keys.Result, bindings, positions);
        shaders.Extract->SetInt(keys.TargetStride, bindings, int32_t(targetStride));
        shaders.Extract->SetInt(keys.NumberOfVertices, bindings, int32_t(VertexCount));
        int32_t positionOffset = VertexDeclaration->GetElementOffset("POSITION", 0, 0);
        int32_t normalOffset = VertexDeclaration->GetElementOffset("NORMAL", 0, 0);
        // With blend shapes, position and normal are read from stream 1, the base data, instead of
        // stream 0.
        if (!BlendShapes.empty())
        {
            positionOffset = VertexDeclaration->GetElementOffset("POSITION", 0, 1);
            normalOffset = VertexDeclaration->GetElementOffset("NORMAL", 0, 1);
            // The packed slot-1 layout is sent as the marker; any other slot-1 offsets carry bit
            // 0x100.
            if (positionOffset == 0 && normalOffset == 12)
                positionOffset = normalOffset = PackedSlotOneMarker;
            else
            {
                positionOffset |= 0x100;
                normalOffset |= 0x100;
            }
        }
        shaders.Extract->SetInt(keys.PositionOffset, bindings, positionOffset);
        shaders.Extract->SetInt(keys.NormalOffset, bindings, normalOffset);
        // -1 means the element is absent; when the binormal directly follows the tangent, the
        // tangent offset also carries bit 0x8000.
        int32_t tangentOffset = -1, binormalOffset = -1;
        if (skinned)
        {
            tangentOffset = VertexDeclaration->GetElementOffset("TANGENT", 0, 0);
            binormalOffset = VertexDeclaration->GetElementOffset("BINORMAL", 0, 0);
            if (tangentOffset >= 0 && binormalOffset == tangentOffset + 4)
                tangentOffset |= 0x8000;
        }
        shaders.Extract->SetInt(keys.TangentOffset, bindings, tangentOffset);
        shaders.Extract->SetInt(keys.BinormalOffset, bindings, binormalOffset);
        context->Dispatch(shaders.Extract, bindings, GroupCount(VertexCount), 1, 1);
    }

    // 2. Blend shapes.
    ApplyBlendShapes(context, shaders, positions, targetStride, weights);

    // 3. Skinning, when the skin cache holds a matrix for every bone index of the vertices.
    if (skinned && shaders.Skin && shaders.SkinBindings && GetSkinCacheCapacity(skinCache) >= BoneIndexLimit)
    {
        FRHIBaseShaderCB* bindings = shaders.SkinBindings;
        shaders.Skin->SetResource(keys.Stream0, bindings, VertexBuffer.Get());
        shaders.Skin->SetInt(keys.Stream0Stride, bindings, int32_t(VertexDeclaration->GetStride(0)));
        shaders.Skin->SetInt(keys.WeightsOffset, bindings, VertexDeclaration->GetElementOffset("BLENDWEIGHTS", 0, 0));
        shaders.Skin->SetResource(keys.Result, bindings, positions);
        shaders.Skin->SetInt(keys.TargetStride, bindings, int32_t(targetStride));
        shaders.Skin->SetInt(keys.NumberOfVertices, bindings, int32_t(VertexCount));
        shaders.Skin->SetResource(keys.SkinMatrixData, bindings, skinCache);
        context->Dispatch(shaders.Skin, bindings, GroupCount(VertexCount), 1, 1);
    }

    // 4. The structure again from the new positions.
    deformed->Build(context, opaque);
}

// Stream 1 is bound to the morphed buffer when it exists. An instance count of 0 means a plain
// non-instanced draw; nothing is drawn without buffers or triangles.
void FSceneMeshData::DrawIndexed(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    uint32_t instanceCount)
{
    if (!context || !VertexBuffer || !IndexBuffer || TriangleCount == 0)
        return;
    FRHIVertexBuffer* buffers[2] = {VertexBuffer.Get(), MorphedVertexBuffer.Get()};
    const uint32_t bufferCount = MorphedVertexBuffer ? 2 : 1;
    if (instanceCount == 0)
        context->DrawIndexed(FRHIPT_TriangleList, renderstate, program, VertexDeclaration.Get(), buffers, bufferCount,
            IndexBuffer.Get(), IndexFormat, 0, 3 * TriangleCount, 0, 0);
    else
        context->DrawIndexedInstanced(FRHIPT_TriangleList, renderstate, program, VertexDeclaration.Get(), buffers, bufferCount,
            IndexBuffer.Get(), IndexFormat, 0, 3 * TriangleCount, instanceCount, 0, 0, 0);
}

// The weights are not used here; any morph must already be in the morphed buffer through
// UpdateGeometry.
void FSceneMeshData::Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program, const FRendererBlendWeights&)
{
    DrawIndexed(context, renderstate, program, 0);
}

void FSceneMeshData::DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate,
    FRHILinkedProgram* program, const FRendererBlendWeights&)
{
    // Here a count of 0 draws nothing, whereas DrawIndexed treats 0 as a single non-instanced
    // draw.
    if (instanceCount)
        DrawIndexed(context, renderstate, program, instanceCount);
}
