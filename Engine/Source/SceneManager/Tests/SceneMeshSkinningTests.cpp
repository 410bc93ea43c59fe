// Skinning: the skin pass that refreshes a ray-traced instance's deformed copy, and the
// material effects' skinned techniques, both reading the bone matrices from a skin-cache
// texture, against a double-precision mix of the bones computed here.

#include "RHI/Tests/RayTracingFakes.h"

#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIComputeShader.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/Tests/MaterialDrawTestSupport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
using FMatrix = std::array<std::array<double, 4>, 4>; // rows, for row vectors
using FVector3 = std::array<double, 3>;

// Rotation by `degrees` about the axis (0 = x, 1 = y, 2 = z), scaled, then moved.
FMatrix Bone(int axis, double degrees, double scale, FVector3 translation)
{
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a) * scale, s = std::sin(a) * scale;
    FMatrix m{};
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    m[axis][axis] = scale;
    m[u][u] = c;
    m[u][v] = s;
    m[v][u] = -s;
    m[v][v] = c;
    for (int i = 0; i < 3; ++i)
        m[3][i] = translation[i];
    m[3][3] = 1.0;
    return m;
}

struct FSkinnedVertex
{
    FVector3 Position;
    FVector3 Normal;
    uint8_t Bones[4];
    float Weights[4];
};

// The weights as the vertex format holds them: w x 255 truncated, read back as a unorm byte.
double StoredWeight(float weight)
{
    return std::floor(std::clamp(double(weight) * 255.0, 0.0, 255.0)) / 255.0;
}

// A unit vector as its 10-bit unorm components of (c + 1) / 2 give it back.
FVector3 StoredDirection(const FVector3& direction)
{
    FVector3 out;
    for (int i = 0; i < 3; ++i)
        out[i] = std::floor(std::clamp((direction[i] + 1.0) * 0.5, 0.0, 1.0) * 1023.5) / 1023.0 * 2.0 - 1.0;
    return out;
}

// Bones from `capacity` on, past the end of the cache, add nothing.
FMatrix BlendedBones(const FSkinnedVertex& vertex, const std::vector<FMatrix>& bones, size_t capacity = 256)
{
    FMatrix blend{};
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 4 && vertex.Bones[k] < std::min(capacity, bones.size()); ++r)
            for (int c = 0; c < 4; ++c)
                blend[r][c] += StoredWeight(vertex.Weights[k]) * bones[vertex.Bones[k]][r][c];
    return blend;
}

FVector3 Transform(const FVector3& v, double w, const FMatrix& m)
{
    FVector3 out;
    for (int c = 0; c < 3; ++c)
        out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + w * m[3][c];
    return out;
}

FVector3 Normalized(FVector3 v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v)
        c /= length;
    return v;
}

FVector3 Cross(const FVector3& a, const FVector3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A normal through the inverse transpose of the matrix's 3x3 part (n M^-1 transposed, for row
// vectors), normalised: what keeps it perpendicular to a surface the matrix moves.
FVector3 TransformNormal(const FVector3& n, const FMatrix& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inverse[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // inverse[r][c] = cofactor of m[c][r] / det
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            inverse[r][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    FVector3 out;
    for (int c = 0; c < 3; ++c)
        out[c] = n[0] * inverse[c][0] + n[1] * inverse[c][1] + n[2] * inverse[c][2];
    return Normalized(out);
}

// The bone scaled along its own axes first: diag(scale) x bone.
FMatrix Stretched(const FVector3& scale, FMatrix bone)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            bone[r][c] *= scale[r];
    return bone;
}

FSceneMeshBuildVertex ToBuildVertex(const FSkinnedVertex& source, const FVector3& tangent)
{
    FSceneMeshBuildVertex vertex{};
    const FVector3 binormal = Cross(source.Normal, tangent);
    for (int i = 0; i < 3; ++i)
    {
        vertex.Position[i] = float(source.Position[i]);
        vertex.Normal[i] = float(source.Normal[i]);
        vertex.Tangent[i] = float(tangent[i]);
        vertex.Binormal[i] = float(binormal[i]);
    }
    memcpy(vertex.BlendIndices, source.Bones, 4);
    memcpy(vertex.BlendWeights, source.Weights, sizeof(vertex.BlendWeights));
    return vertex;
}

// A skin cache as the scene renderers allocate it: R32G32B32A32 float, one texel high, a
// matrix in four texels (one row each); the rows that fit are stored, the texels past the
// bones given stay zero.
FComPointer<FRHITexture2D> MakeSkinCache(FRHIDevice* device, uint32_t width, const std::vector<FMatrix>& bones)
{
    std::vector<float> texels(size_t(width) * 4, 0.0f);
    for (size_t b = 0; b < bones.size(); ++b)
        for (size_t r = 0; r < 4 && (b * 4 + r) < width; ++r)
            for (int c = 0; c < 4; ++c)
                texels[b * 16 + r * 4 + c] = float(bones[b][r][c]);
    return device->CreateTexture2D(width, 1, FRHIPF_R32G32B32A32Float, 1, true, false, false, false, false, false, false, false, 0,
        false, texels.data(), width * 16);
}

FVector3 UnpackDirection(uint32_t bits)
{
    FVector3 out;
    for (int i = 0; i < 3; ++i)
        out[i] = double((bits >> (10 * i)) & 1023u) / 1023.0 * 2.0 - 1.0;
    return out;
}

// Bones that turn, scale and move, so that every weight shows in the result.
const std::vector<FMatrix> GBones = {
    Bone(2, 90.0, 1.0, {1.0, 2.0, 3.0}),
    Bone(0, 30.0, 2.0, {-1.0, 0.0, 0.5}),
    Bone(1, -45.0, 0.5, {0.0, -2.0, 0.25}),
};

// The same bones stretched unevenly (one of them mirrored), so that a normal turned by the
// blend itself would lean away from the surface.
const std::vector<FMatrix> GStretchedBones = {
    Stretched({3.0, 1.0, 0.5}, GBones[0]),
    Stretched({1.0, 0.25, 2.0}, GBones[1]),
    Stretched({-1.5, 1.0, 4.0}, GBones[2]),
};

// Two bones a vertex with different splits, one vertex on a single bone and one on three.
const std::vector<FSkinnedVertex> GVertices = {
    {{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0, 1, 0, 0}, {0.25f, 0.75f, 0.0f, 0.0f}},
    {{0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}, {1, 0, 0, 0}, {0.5f, 0.5f, 0.0f, 0.0f}},
    {{0.0, 0.0, 1.0}, {0.6, 0.0, 0.8}, {2, 1, 0, 0}, {0.3f, 0.7f, 0.0f, 0.0f}},
    {{1.0, 1.0, 0.5}, {0.0, -0.8, 0.6}, {1, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}},
    {{-1.0, 0.5, 2.0}, {1.0, 0.0, 0.0}, {0, 2, 1, 0}, {0.1f, 0.3f, 0.6f, 0.0f}},
};

FVector3 TangentOf(const FVector3& normal)
{
    return Normalized(Cross(std::fabs(normal[0]) < 0.9 ? FVector3{1.0, 0.0, 0.0} : FVector3{0.0, 1.0, 0.0}, normal));
}

class FSceneMeshSkinningTest : public FRayTracingDeviceTest
{
protected:
    void SetUp() override
    {
        FRayTracingDeviceTest::SetUp();
        Archive = MakeComPointer<FFileSystemManager>();
        ASSERT_TRUE(Archive->Mount("Data.exe"));
    }
    void TearDown() override
    {
        SkinBindings = nullptr;
        Skin = nullptr;
        ExtractBindings = nullptr;
        Extract = nullptr;
        Archive = nullptr;
        FRayTracingDeviceTest::TearDown();
    }

    FComPointer<FRHIComputeShader> LoadComputeShader(const char* name, FComPointer<FRHIBaseShaderCB>& bindings)
    {
        std::vector<uint8_t> code;
        EXPECT_TRUE(Archive->ReadWholeFile(name, code)) << name;
        FComPointer<FRHIComputeShader> shader = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
        if (shader)
            shader->CreateBindingState(bindings);
        return shader;
    }

    // The mesh built from GVertices with skinning and the tangent frame, deformed by the scene
    // manager's extract and skin shaders as the data archive holds them.
    FComPointer<FSceneMeshData> BuildSkinnedMesh()
    {
        Extract = LoadComputeShader("Shaders/SYSExtractData.efo.dx11", ExtractBindings);
        Skin = LoadComputeShader("Shaders/SYSComputeSkin.efo.dx11", SkinBindings);
        EXPECT_TRUE(Extract && Skin);
        Shaders.Extract = Extract.Get();
        Shaders.ExtractBindings = ExtractBindings.Get();
        Shaders.Skin = Skin.Get();
        Shaders.SkinBindings = SkinBindings.Get();

        std::vector<FSceneMeshBuildVertex> vertices;
        for (const FSkinnedVertex& vertex : GVertices)
            vertices.push_back(ToBuildVertex(vertex, TangentOf(vertex.Normal)));
        const uint32_t indices[6] = {0, 1, 2, 2, 3, 4};
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
        EXPECT_TRUE(mesh->Build(vertices.data(), FSVR_Normal | FSVR_Tangent | FSVR_Binormal, uint32_t(vertices.size()), indices, 6,
            FSVR_Skinning | FSVR_Normal | FSVR_Tangent | FSVR_Binormal | FSVR_TexCoord0, nullptr));
        EXPECT_EQ(mesh->VertexCount, GVertices.size());
        mesh->DeformationShaders = &Shaders;
        return mesh;
    }

    // "VertexBufferPO" after one refresh with the skin cache: per vertex the position, then
    // the packed normal, tangent and binormal.
    std::vector<uint8_t> Deform(FSceneMeshData* mesh, FRHIResource* skinCache)
    {
        FComPointer<FRHIBottomAccStructure> deformed = mesh->CreateDeformedAccelerationStructure();
        EXPECT_TRUE(deformed);
        if (!deformed)
            return {};
        mesh->UpdateDeformedAccelerationStructure(FComPointer<FRHIContext>(Primary), deformed.Get(), skinCache,
            FRendererBlendWeights{nullptr, 0}, true);
        FRHIVertexBuffer* positions = deformed->GetPositionBuffer();
        EXPECT_EQ(positions->GetSize(), 24u * mesh->VertexCount);
        FAlignedBlock block = FSceneMeshData::ReadBackBuffer(positions);
        return std::vector<uint8_t>(block.get(), block.get() + positions->GetSize());
    }

    FComPointer<FFileSystemManager> Archive;
    FComPointer<FRHIComputeShader> Extract, Skin;
    FComPointer<FRHIBaseShaderCB> ExtractBindings, SkinBindings;
    FSceneMeshDeformationShaders Shaders;
};

FVector3 PositionAt(const std::vector<uint8_t>& bytes, size_t vertex)
{
    float values[3];
    memcpy(values, bytes.data() + vertex * 24, 12);
    return {values[0], values[1], values[2]};
}

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t word = 0;
    memcpy(&word, bytes.data() + offset, 4);
    return word;
}

// One step of the 10-bit packing, plus the float rounding on the way.
constexpr double DirectionTolerance = 2.5 / 1023.0;
} // namespace

TEST_F(FSceneMeshSkinningTest, TheSkinPassMovesVerticesByTheirBonesAsTheCPUMixDoes)
{
    FComPointer<FSceneMeshData> mesh = BuildSkinnedMesh();
    ASSERT_EQ(mesh->BoneIndexLimit, 3u);
    const struct
    {
        const char* Name;
        const std::vector<FMatrix>& Bones;
    } cases[] = {
        {"even scales", GBones},
        {"uneven scales", GStretchedBones},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Name);
        FComPointer<FRHITexture2D> cache = MakeSkinCache(Device.Get(), 64, entry.Bones);
        ASSERT_TRUE(cache);
        const std::vector<uint8_t> bytes = Deform(mesh.Get(), cache.Get());
        ASSERT_EQ(bytes.size(), 24u * GVertices.size());

        for (size_t v = 0; v < GVertices.size(); ++v)
        {
            SCOPED_TRACE(::testing::Message() << "vertex " << v);
            const FSkinnedVertex& vertex = GVertices[v];
            const FMatrix blend = BlendedBones(vertex, entry.Bones);
            const FVector3 position = Transform(vertex.Position, 1.0, blend);
            const FVector3 got = PositionAt(bytes, v);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], position[c], 1e-5) << "position " << c;

            // The stored unit vectors: tangent and binormal through the blended matrix, the
            // normal through its inverse transpose, each normalised.
            const FVector3 tangent = TangentOf(vertex.Normal);
            const FVector3 expected[3] = {TransformNormal(StoredDirection(vertex.Normal), blend),
                Normalized(Transform(StoredDirection(tangent), 0.0, blend)),
                Normalized(Transform(StoredDirection(Cross(vertex.Normal, tangent)), 0.0, blend))};
            for (int d = 0; d < 3; ++d)
            {
                const FVector3 turned = UnpackDirection(WordAt(bytes, v * 24 + 12 + d * 4));
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(turned[c], expected[d][c], DirectionTolerance) << "direction " << d << " component " << c;
            }
        }
    }
}

TEST_F(FSceneMeshSkinningTest, ASkinCacheWithoutEveryBoneLeavesTheCopyUnskinned)
{
    FComPointer<FSceneMeshData> mesh = BuildSkinnedMesh();
    const struct
    {
        const char* Name;
        FComPointer<FRHITexture2D> Cache;
    } cases[] = {
        // Two matrices while the vertices name bone 2.
        {"too narrow", MakeSkinCache(Device.Get(), 8, GBones)},
        // Wide enough, but not a float cache.
        {"bytes", Device->CreateTexture2D(64, 1, FRHIPF_R8G8B8A8UNorm, 1, true, false, false, false, false, false, false, false, 0,
                      false)},
        {"none", nullptr},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Name);
        const std::vector<uint8_t> bytes = Deform(mesh.Get(), entry.Cache.Get());
        ASSERT_EQ(bytes.size(), 24u * GVertices.size());
        for (size_t v = 0; v < GVertices.size(); ++v)
        {
            const FVector3 got = PositionAt(bytes, v);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got[c], float(GVertices[v].Position[c])) << v;
            const FVector3 normal = UnpackDirection(WordAt(bytes, v * 24 + 12));
            const FVector3 stored = StoredDirection(GVertices[v].Normal);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(normal[c], stored[c], 1e-6) << v;
        }
    }
    EXPECT_EQ(FSceneMeshData::GetSkinCacheCapacity(MakeSkinCache(Device.Get(), 64, {}).Get()), 16u);
    EXPECT_EQ(FSceneMeshData::GetSkinCacheCapacity(MakeSkinCache(Device.Get(), 512, {}).Get()), 128u);
}

namespace
{
// Pixel centres within this many pixels of an edge are left out: rasterisation rules and
// float rounding decide them.
constexpr double EdgeMargin = 0.01;

// Signed distance in pixels of (x, y) from the edge a -> b.
double EdgeDistance(const FVector3& a, const FVector3& b, double x, double y)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    return ((x - a[0]) * dy - (y - a[1]) * dx) / std::sqrt(dx * dx + dy * dy);
}

// What a triangle of screen-space corners (pixels, depth) shows at a pixel centre: nullopt
// too close to an edge to say, else the depth there or 1 (the cleared depth) outside.
std::optional<double> DepthAt(const FVector3 corners[3], double x, double y)
{
    double d[3];
    for (int i = 0; i < 3; ++i)
    {
        d[i] = EdgeDistance(corners[i], corners[(i + 1) % 3], x, y);
        if (std::fabs(d[i]) < EdgeMargin)
            return std::nullopt;
    }
    if ((d[0] > 0) != (d[1] > 0) || (d[1] > 0) != (d[2] > 0))
        return 1.0;
    // Barycentric weights: each corner's share is the distance from the opposite edge.
    double weights[3], total = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        const FVector3& a = corners[(i + 1) % 3];
        const FVector3& b = corners[(i + 2) % 3];
        weights[i] = d[(i + 1) % 3] * std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]));
        total += weights[i];
    }
    return (weights[0] * corners[0][2] + weights[1] * corners[1][2] + weights[2] * corners[2][2]) / total;
}

float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float value = 0.0f;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}
} // namespace

TEST_F(FSceneMeshSkinningTest, ASkinnedQuadDrawnWithTheUnlitMaterialLandsWhereItsBonesPutIt)
{
    FComPointer<FEffectManager> effects = MakeArchiveEffectManager(Device.Get(), Archive.Get());
    {
        FComPointer<FSceneMaterial> material = MakeEmissiveUnlitMaterial(Device.Get(), effects.Get());

        // Bones whose unused entries would throw a vertex far away, so that only bones 3 and 9
        // can put the quad on screen. A 16-matrix cache holds the first 16; one two texels wider
        // also holds half of bone 16, which still lies past its last whole matrix.
        std::vector<FMatrix> bones(17, Bone(2, 0.0, 8.0, {40.0, 40.0, 0.0}));
        bones[3] = Bone(2, 0.0, 1.0, {-0.25, 0.125, 0.0});
        bones[9] = Bone(2, 20.0, 1.0, {0.3, -0.1, 0.0});
        FComPointer<FRHITexture2D> cache = MakeSkinCache(Device.Get(), 64, bones);
        FComPointer<FRHITexture2D> partial = MakeSkinCache(Device.Get(), 66, bones);
        ASSERT_TRUE(cache && partial);

        // Left corners mostly on bone 3, right corners mostly on bone 9; the weights that count
        // add up to less than one, so the depth moves too.
        const std::vector<FSkinnedVertex> corners = {
            {{-0.5, -0.5, 0.5}, {0.0, 0.0, -1.0}, {3, 9, 0, 0}, {0.75f, 0.25f, 0.0f, 0.0f}},
            {{0.5, -0.5, 0.5}, {0.0, 0.0, -1.0}, {3, 9, 0, 0}, {0.25f, 0.75f, 0.0f, 0.0f}},
            {{-0.5, 0.5, 0.5}, {0.0, 0.0, -1.0}, {9, 3, 0, 0}, {0.3f, 0.7f, 0.0f, 0.0f}},
            // Bone 16 is past the caches' last whole matrix: its weight counts for nothing.
            {{0.5, 0.5, 0.5}, {0.0, 0.0, -1.0}, {9, 16, 0, 0}, {0.9f, 0.1f, 0.0f, 0.0f}},
        };
        std::vector<FSceneMeshBuildVertex> vertices;
        for (const FSkinnedVertex& corner : corners)
            vertices.push_back(ToBuildVertex(corner, {1.0, 0.0, 0.0}));
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
        const uint32_t indices[6] = {0, 2, 1, 1, 2, 3}; // clockwise as seen: front faces
        ASSERT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 6, material->VertexRequest | 0x27 | FSVR_Skinning, nullptr));

        constexpr uint32_t Width = 32, Height = 24;
        FMaterialDrawTarget target(Device.Get(), Width, Height);
        const struct
        {
            const char* Technique;
            bool Skinned;
            bool Shades; // else only depth is written
            FRHITexture2D* Cache;
        } cases[] = {
            {"MainViewRenderingSkinned", true, true, cache.Get()},
            {"DepthOnlyRenderingSkinned", true, false, cache.Get()},
            {"MainViewRenderingSkinned", true, true, partial.Get()},
            // The plain techniques draw the same mesh where its vertices were modelled.
            {"MainViewRendering", false, true, cache.Get()},
            {"DepthOnlyRendering", false, false, cache.Get()},
        };
        for (const auto& entry : cases)
        {
            SCOPED_TRACE(::testing::Message() << entry.Technique << ", cache " << entry.Cache->Width << " wide");
            target.Draw(Primary, material.Get(), entry.Technique, mesh.Get(), entry.Cache);
            const std::vector<uint8_t> pixels = ReadTexture(target.Colour.Get());
            const std::vector<uint8_t> depths = ReadTexture(target.Depth.Get());
            ASSERT_EQ(pixels.size(), size_t(Width) * Height * 4);
            ASSERT_EQ(depths.size(), size_t(Width) * Height * 4);

            // Each corner through its blended bones (or left alone), clip space to pixels.
            FVector3 screen[4];
            for (int c = 0; c < 4; ++c)
            {
                const FVector3 clip =
                    entry.Skinned ? Transform(corners[c].Position, 1.0, BlendedBones(corners[c], bones, entry.Cache->Width / 4))
                                  : corners[c].Position;
                screen[c] = {(clip[0] + 1.0) * 0.5 * Width, (1.0 - clip[1]) * 0.5 * Height, clip[2]};
            }
            const FVector3 first[3] = {screen[0], screen[2], screen[1]}, second[3] = {screen[1], screen[2], screen[3]};
            uint32_t inside = 0;
            for (uint32_t y = 0; y < Height; ++y)
                for (uint32_t x = 0; x < Width; ++x)
                {
                    const std::optional<double> a = DepthAt(first, x + 0.5, y + 0.5), b = DepthAt(second, x + 0.5, y + 0.5);
                    if (!a || !b)
                        continue;
                    const double depth = std::min(*a, *b);
                    const bool covered = depth < 1.0;
                    inside += covered;
                    EXPECT_NEAR(FloatAt(depths, (y * Width + x) * 4), depth, 1e-5) << x << "," << y;
                    const uint8_t* pixel = pixels.data() + (y * Width + x) * 4;
                    const bool shaded = covered && entry.Shades;
                    const int expected[4] = {shaded ? 64 : 0, shaded ? 128 : 0, shaded ? 255 : 0, shaded ? 255 : 0};
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(pixel[c], expected[c], 1) << x << "," << y << " channel " << c;
                }
            EXPECT_GT(inside, Width * Height / 8);
        }
    }
    effects->Shutdown();
}

TEST_F(FSceneMeshSkinningTest, ASkinnedQuadUnderUnevenlyScaledBonesShadesByItsTrueNormal)
{
    FComPointer<FEffectManager> effects = MakeArchiveEffectManager(Device.Get(), Archive.Get());
    {
        // The PBR debug material without specular and metalness, lit from the eye: a pixel shows
        // the white albedo times the cosine between the surface normal and the direction to the eye.
        FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Debug", "Shaders/FXPBRDebug.efo", false, effects.Get());
        const float white[4] = {1, 1, 1, 1}, factors[4] = {0, 0.5f, 0, 0}, eye[4] = {0, 0, -2, 1};
        material->Tweakables->AddValue(ComputeNameKey("IN_AlbedoColor"), FRHIVT_Float, 4, 1, 16, white, nullptr);
        material->Tweakables->AddValue(ComputeNameKey("IN_MRSFactors"), FRHIVT_Float, 4, 1, 16, factors, nullptr);
        material->Tweakables->AddValue(ComputeNameKey("IN_CameraPosition"), FRHIVT_Float, 4, 1, 16, eye, nullptr);
        // Looking along +z: the alpha, the distance along the view (2 or more), is 1 in bytes.
        const float view[4] = {0, 0, 1, 0};
        material->Tweakables->AddValue(ComputeNameKey("IN_CameraDirection"), FRHIVT_Float, 4, 1, 16, view, nullptr);

        // Two bones that stretch x three- and twofold, turned about z (so the quad stays
        // facing the eye), blended a quarter and three quarters at every corner. The modelled
        // normal leans towards +x: stretching x flattens the surface's slope, so the true normal
        // turns towards the eye, while the stretch itself would push it further away.
        const std::vector<FMatrix> bones = {Stretched({3.0, 1.0, 1.0}, Bone(2, 20.0, 1.0, {0.05, 0.0, 0.0})),
            Stretched({2.0, 1.0, 1.0}, Bone(2, 35.0, 1.0, {-0.05, 0.1, 0.1}))};
        FComPointer<FRHITexture2D> cache = MakeSkinCache(Device.Get(), 64, bones);
        ASSERT_TRUE(cache);
        const FVector3 normal = Normalized({0.6, 0.0, -0.8});
        std::vector<FSkinnedVertex> corners;
        for (const auto& [x, y] : {std::pair{-0.2, -0.3}, {0.2, -0.3}, {-0.2, 0.3}, {0.2, 0.3}})
            corners.push_back({{x, y, 0.4}, normal, {0, 1, 0, 0}, {0.25f, 0.75f, 0.0f, 0.0f}});
        std::vector<FSceneMeshBuildVertex> vertices;
        for (const FSkinnedVertex& corner : corners)
            vertices.push_back(ToBuildVertex(corner, TangentOf(normal)));
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
        const uint32_t indices[6] = {0, 2, 1, 1, 2, 3};
        ASSERT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 6, material->VertexRequest | 0x27 | FSVR_Skinning, nullptr));

        constexpr uint32_t Width = 32, Height = 24;
        FMaterialDrawTarget target(Device.Get(), Width, Height);
        target.Draw(Primary, material.Get(), "MainViewRenderingSkinned", mesh.Get(), cache.Get());
        const std::vector<uint8_t> pixels = ReadTexture(target.Colour.Get());
        ASSERT_EQ(pixels.size(), size_t(Width) * Height * 4);

        const FMatrix blend = BlendedBones(corners[0], bones);
        const FVector3 turned = TransformNormal(StoredDirection(normal), blend);
        FVector3 screen[4];
        for (int c = 0; c < 4; ++c)
        {
            const FVector3 clip = Transform(corners[c].Position, 1.0, blend);
            screen[c] = {(clip[0] + 1.0) * 0.5 * Width, (1.0 - clip[1]) * 0.5 * Height, clip[2]};
        }
        const FVector3 first[3] = {screen[0], screen[2], screen[1]}, second[3] = {screen[1], screen[2], screen[3]};
        uint32_t inside = 0;
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
            {
                const std::optional<double> a = DepthAt(first, x + 0.5, y + 0.5), b = DepthAt(second, x + 0.5, y + 0.5);
                if (!a || !b)
                    continue;
                const double depth = std::min(*a, *b);
                const uint8_t* pixel = pixels.data() + (y * Width + x) * 4;
                if (depth >= 1.0)
                {
                    EXPECT_EQ(pixel[3], 0) << x << "," << y;
                    continue;
                }
                ++inside;
                // Identity transforms: the world position is the clip-space position.
                const FVector3 world = {(x + 0.5) / Width * 2.0 - 1.0, 1.0 - (y + 0.5) / Height * 2.0, depth};
                const FVector3 toEye = Normalized({eye[0] - world[0], eye[1] - world[1], eye[2] - world[2]});
                const double cosine = std::clamp(turned[0] * toEye[0] + turned[1] * toEye[1] + turned[2] * toEye[2], 0.0, 1.0);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(pixel[c], cosine * 255.0, 2.0) << x << "," << y << " channel " << c;
                EXPECT_EQ(pixel[3], 255) << x << "," << y;
            }
        EXPECT_GT(inside, Width * Height / 8);
    }
    effects->Shutdown();
}
