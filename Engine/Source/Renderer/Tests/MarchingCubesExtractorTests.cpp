// The marching-cubes extractor and the hard volume renderer: a sphere-shaped field written by
// a test compute shader is extracted on the GPU; the vertices and the draw record are read
// back and checked against what the field implies (a closed surface of genus 0 whose triangle
// count follows from the cut edges of each cell, its area and distance from the centre), and
// the surface is drawn through the scene renderer.

#include "SceneRendererFixture.h"

#include "Renderer/HardVolumeRenderer.h"
#include "Renderer/MarchingCubesExtractor.h"
#include "Renderer/VolumeVertex.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContextPrimary.h"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace
{

// field(p) = 0.5 + Radius - |p - Centre| in the local cube, p of texel i = -1 + 2i / (n - 1):
// above the iso level 0.5 inside the sphere.
const char* const GSphereField = R"(
cbuffer SphereConstants : register(b0)
{
    uint4 Size;
    float4 Sphere;
};
RWTexture3D<float> Field : register(u0);

[numthreads(4, 4, 4)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    if (any(id >= Size.xyz))
        return;
    const float3 p = float3(id) * 2.0 / float3(Size.xyz - 1) - 1.0;
    Field[id] = 0.5 + Sphere.w - length(p - Sphere.xyz);
}
)";

struct FSphere
{
    double X = 0.0, Y = 0.0, Z = 0.0, Radius = 0.5;
};

double SphereField(const FSphere& sphere, uint32_t n, uint32_t i, uint32_t j, uint32_t k)
{
    // The texel position is computed in float, like the shader's, and only then widened, so the
    // CPU samples the same grid points as the GPU: for n = 20, t = 0 gives -1, t = 19 gives 1 and
    // each step is 2/19.
    auto at = [n](uint32_t t) { return double(float(t) * 2.0f / float(n - 1)) - 1.0; };
    const double dx = at(i) - sphere.X, dy = at(j) - sphere.Y, dz = at(k) - sphere.Z;
    // Returns exactly 0.5 on the sphere, more inside and less outside; with the centre at the
    // origin and radius 0.5, the point at the origin gives 1.0 and a corner of the cube gives
    // about -0.73.
    return 0.5 + sphere.Radius - std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Triangles of the surface without any table: a cell whose corners are not all on one side is
// cut along the edges whose ends differ; around a sphere every cut cell holds one polygon
// through those points, which takes (points - 2) triangles.
uint32_t ReferenceTriangleCount(const FSphere& sphere, uint32_t n)
{
    // Corners 0 to 3 run around the face at k and 4 to 7 around the face at k + 1, and the edges
    // list the first face's ring, the second face's ring, then the four edges joining them, each
    // pair naming two corners of this table.
    static const int corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    uint32_t triangles = 0;
    // A grid of n texels per axis has n - 1 cells per axis, and the form k + 1 < n gives no cells
    // at all for n of 0 or 1 instead of wrapping.
    for (uint32_t k = 0; k + 1 < n; ++k)
        for (uint32_t j = 0; j + 1 < n; ++j)
            for (uint32_t i = 0; i + 1 < n; ++i)
            {
                // A corner counts as below when its value is at or under the iso level 0.5, so a
                // corner exactly on the sphere sits with the outside corners.
                bool below[8];
                for (int c = 0; c < 8; ++c)
                    below[c] = SphereField(sphere, n, i + corners[c][0], j + corners[c][1], k + corners[c][2]) <= 0.5;
                // For example, one corner inside cuts its 3 edges and adds 1 triangle, and two
                // corners inside that share an edge cut 4 edges and add 2 triangles.
                uint32_t cut = 0;
                for (const auto& edge : edges)
                    cut += below[edge[0]] != below[edge[1]];
                // A cell with no cut edge adds nothing; without this test cut - 2 would wrap to a
                // huge unsigned count.
                if (cut)
                    triangles += cut - 2;
            }
    return triangles;
}

// A hard volume whose n x n x n single-float field is written by the sphere shader above each time
// the base renderer asks for generation; Generated counts those requests.
class FSphereVolume : public FHardVolumeRenderer
{
public:
    FSphereVolume(FRHIDevice* device, uint32_t n, int32_t maxVertices, const FSphere& sphere)
        : FHardVolumeRenderer(n, n, n, FRHIPF_R32Float, maxVertices, "Shaders/FXDefaultMarchingCubes.efo"), Sphere(sphere)
    {
        // If compilation fails, Shader stays null, no bindings are made and GenerateVolume leaves
        // the field unwritten; the tests that need the surface assert on Shader.
        Shader = device->CreateComputeShaderFromSource(GSphereField, "CSMain", FRHISM_SM51);
        if (Shader)
            Shader->CreateBindingState(Bindings);
    }

    void GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume) override
    {
        // Counted before the checks, so a request still counts when no shader is present.
        ++Generated;
        if (!Shader || !Bindings)
            return;
        // The fourth component pads the shader's uint4 Size, which reads only xyz.
        const int32_t size[4] = {int32_t(volume->Width), int32_t(volume->Height), int32_t(volume->Depth), 0};
        const float sphere[4] = {float(Sphere.X), float(Sphere.Y), float(Sphere.Z), float(Sphere.Radius)};
        Shader->SetIntVector(ComputeNameKey("Size"), Bindings.Get(), size);
        Shader->SetVector(ComputeNameKey("Sphere"), Bindings.Get(), sphere);
        Shader->SetResource(ComputeNameKey("Field"), Bindings.Get(), volume);
        // Groups of 4 are rounded up: 20 texels give 5 groups covering exactly 20, 33 give 9
        // groups covering 36, and the shader returns for the 3 ids past the edge.
        context->Dispatch(Shader.Get(), Bindings.Get(), (volume->Width + 3) / 4, (volume->Height + 3) / 4, (volume->Depth + 3) / 4);
    }

    void Regenerate() { MarkForRegeneration(); }

    FSphere Sphere;
    FComPointer<FRHIComputeShader> Shader;
    FComPointer<FRHIBaseShaderCB> Bindings;
    int Generated = 0;
};

// The record is read as an indirect draw's four values: vertex count, instance count, first vertex
// and first instance.
struct FExtracted
{
    std::array<uint32_t, 4> Record = {};
    std::vector<FVolumeVertex> Vertices;
};

class FMarchingCubesTest : public FSceneRendererTest
{
protected:
    void UpdateGeometry(FHardVolumeRenderer* volume)
    {
        const FComPointer<FRHIContext> context(Device->GetPrimaryContext());
        volume->UpdateGeometry(context, {}, false);
    }

    FExtracted ReadBack(FHardVolumeRenderer* volume)
    {
        FExtracted out;
        // The 16 bytes of the draw-argument buffer; if fewer come back, Record stays all zero and
        // the expectation reports it.
        const std::vector<uint8_t> record = ReadBufferThrough(Device, volume->GetDrawArguments()->GetResource(), 16, volume->GetDrawArguments());
        EXPECT_EQ(record.size(), 16u);
        if (record.size() == 16)
            memcpy(out.Record.data(), record.data(), 16);
        // The count is clamped to the vertex buffer's capacity, so a record larger than the buffer
        // never reads past its end; each vertex takes 16 bytes.
        const uint32_t count = std::min(out.Record[0], volume->GetVertexCount());
        if (count)
        {
            const std::vector<uint8_t> bytes =
                ReadBufferThrough(Device, volume->GetVertexBuffer()->GetResource(), uint64_t(count) * 16, volume->GetVertexBuffer());
            out.Vertices.resize(count);
            // Copies no more than was returned, so a short read leaves the last vertices
            // value-initialised.
            memcpy(out.Vertices.data(), bytes.data(), std::min(bytes.size(), size_t(count) * 16));
        }
        return out;
    }
};

std::array<double, 3> Unpack(uint32_t packed)
{
    // Ten bits per axis with x lowest; q = 0 gives -1, q = 1023 about 0.999, and q = 512 about
    // 0.0005.
    auto component = [](uint32_t q) { return q / 1023.5 * 2.0 - 1.0; };
    return {component(packed & 1023), component((packed >> 10) & 1023), component((packed >> 20) & 1023)};
}

// Closed surface: welded by position, every edge belongs to exactly two triangles, and
// V - E + F = 2 for the one sphere.
void ExpectClosedSphere(const std::vector<FVolumeVertex>& vertices)
{
    // Positions rounded to 1/65536 map to one id each, so corners shared by neighbouring triangles
    // become one vertex; emplace returns the existing id when the key is already present.
    std::map<std::tuple<long, long, long>, uint32_t> welded;
    auto id = [&](const FVolumeVertex& v) {
        const auto key = std::make_tuple(std::lround(v.Position[0] * 65536.0), std::lround(v.Position[1] * 65536.0),
            std::lround(v.Position[2] * 65536.0));
        return welded.emplace(key, uint32_t(welded.size())).first->second;
    };
    // Keyed by the sorted pair, so an edge counts the same whichever way a triangle runs along it.
    std::map<std::pair<uint32_t, uint32_t>, int> edgeUses;
    uint32_t degenerate = 0;
    for (size_t t = 0; t + 2 < vertices.size(); t += 3)
    {
        const uint32_t a = id(vertices[t]), b = id(vertices[t + 1]), c = id(vertices[t + 2]);
        // A triangle with two corners welded together is counted as degenerate and adds no edges.
        if (a == b || b == c || a == c)
        {
            ++degenerate;
            continue;
        }
        for (auto [p, q] : {std::make_pair(a, b), std::make_pair(b, c), std::make_pair(c, a)})
            ++edgeUses[std::minmax(p, q)];
    }
    EXPECT_EQ(degenerate, 0u);
    size_t open = 0;
    for (const auto& [edge, uses] : edgeUses)
        open += uses != 2;
    EXPECT_EQ(open, 0u) << "edges not shared by exactly two triangles";
    // F counts every triangle, degenerate ones included; an octahedron, for instance, gives V 6, E
    // 12, F 8 and 6 - 12 + 8 = 2.
    const int64_t v = int64_t(welded.size()), e = int64_t(edgeUses.size()), f = int64_t(vertices.size() / 3);
    EXPECT_EQ(v - e + f, 2) << "V " << v << " E " << e << " F " << f;
}
} // namespace

TEST_F(FMarchingCubesTest, SphereFieldGivesAClosedSurfaceOfTheReferenceTriangleCountAndArea)
{
    // Without a device Start fails and the test ends with nothing checked.
    if (!Start(64, 48, 1))
        return;
    ASSERT_TRUE(FrontEnd->GetMarchingCubesExtractor()->IsReady());
    // 20 and 33 are no multiples of 8: the last group of each axis is partial.
    struct FCase
    {
        uint32_t Size;
        FSphere Sphere;
    };
    for (const FCase& c : {FCase{20, {0.0, 0.0, 0.0, 0.83}}, FCase{33, {0.1, -0.05, 0.2, 0.61}}, FCase{16, {0.0, 0.0, 0.0, 0.55}}})
    {
        SCOPED_TRACE(testing::Message() << "grid " << c.Size);
        FComPointer<FSphereVolume> volume;
        volume.Attach(new FSphereVolume(Device, c.Size, -1, c.Sphere));
        ASSERT_TRUE(volume->Shader);
        UpdateGeometry(volume.Get());
        const FExtracted extracted = ReadBack(volume.Get());
        // One instance, starting at vertex 0 and instance 0.
        EXPECT_EQ(extracted.Record[1], 1u);
        EXPECT_EQ(extracted.Record[2], 0u);
        EXPECT_EQ(extracted.Record[3], 0u);
        // Whole triangles only; stopping here keeps the division below exact.
        ASSERT_EQ(extracted.Record[0] % 3, 0u);
        EXPECT_EQ(extracted.Record[0] / 3, ReferenceTriangleCount(c.Sphere, c.Size));
        // Asserted because ReadBack clamps to the buffer's capacity and the checks below need
        // every counted vertex.
        ASSERT_EQ(extracted.Vertices.size(), extracted.Record[0]);
        ExpectClosedSphere(extracted.Vertices);

        // worstNormal keeps the smallest cosine between a normal and the outward direction from
        // the centre, so it starts at the largest possible value, 1.
        double area = 0.0, worstRadius = 0.0, worstNormal = 1.0;
        for (size_t t = 0; t + 2 < extracted.Vertices.size(); t += 3)
        {
            double p[3][3];
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    p[k][a] = extracted.Vertices[t + k].Position[a];
            const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            // The cross product of two edges; half its length is the triangle's area.
            const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
        for (const FVolumeVertex& vertex : extracted.Vertices)
        {
            const double d[3] = {vertex.Position[0] - c.Sphere.X, vertex.Position[1] - c.Sphere.Y, vertex.Position[2] - c.Sphere.Z};
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            worstRadius = std::max(worstRadius, std::fabs(r - c.Sphere.Radius));
            const std::array<double, 3> normal = Unpack(vertex.Normal);
            // The normal's cosine with the outward radial direction; it is near 1 when the normal
            // points outward, where the field falls.
            worstNormal = std::min(worstNormal, (normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2]) / r);
        }
        // For 20 texels a cell is 2/19, about 0.105, so vertices must lie within about 0.0105 of
        // the radius; for 33 texels within 0.00625.
        const double cellSize = 2.0 / (c.Size - 1);
        // The linear interpolation along an edge puts a vertex within a small part of a cell
        // of the sphere, and the facets together cover a little less than the sphere.
        EXPECT_LT(worstRadius, 0.1 * cellSize);
        const double sphereArea = 4.0 * M_PI * c.Sphere.Radius * c.Sphere.Radius;
        EXPECT_NEAR(area / sphereArea, 1.0, 0.03);
        EXPECT_LT(area, sphereArea);
        EXPECT_GT(worstNormal, 0.95) << "normals point away from the centre, towards falling values";
    }
}

TEST_F(FMarchingCubesTest, FieldsAllOnOneSideGiveAnEmptyRecord)
{
    if (!Start(64, 48, 1))
        return;
    // Radius far beyond the cube: every texel is above the iso level; radius so negative that
    // every texel is below it.
    for (double radius : {10.0, -10.0})
    {
        FComPointer<FSphereVolume> volume;
        volume.Attach(new FSphereVolume(Device, 16, -1, {0.0, 0.0, 0.0, radius}));
        UpdateGeometry(volume.Get());
        // No vertices, yet a record of one instance, so the indirect draw still reads a complete
        // record.
        EXPECT_EQ(ReadBack(volume.Get()).Record, (std::array<uint32_t, 4>{0, 1, 0, 0})) << "radius " << radius;
    }
}

TEST_F(FMarchingCubesTest, AFullVertexBufferKeepsWholeTrianglesAndCountsOnlyThoseWritten)
{
    if (!Start(64, 48, 1))
        return;
    const FSphere sphere{0.0, 0.0, 0.0, 0.7};
    // Vertices the whole surface of a 24-texel grid would take, used only to make sure every
    // capacity below falls short.
    const uint32_t needed = ReferenceTriangleCount(sphere, 24) * 3;
    ASSERT_GT(needed, 300u);
    // Room for 100 triangles; a count that is not a multiple of 3 takes whole triangles only.
    for (int32_t capacity : {300, 301, 2})
    {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        FComPointer<FSphereVolume> volume;
        volume.Attach(new FSphereVolume(Device, 24, capacity, sphere));
        // The capacity is rounded down to whole triangles: 300 and 301 both give 300, and 2 gives
        // 0.
        EXPECT_EQ(volume->GetVertexCount(), uint32_t(capacity) / 3 * 3);
        UpdateGeometry(volume.Get());
        const FExtracted extracted = ReadBack(volume.Get());
        EXPECT_EQ(extracted.Record[0], uint32_t(capacity) / 3 * 3) << "the record counts the vertices written, not those asked for";
        for (const FVolumeVertex& vertex : extracted.Vertices)
        {
            const double r = std::sqrt(double(vertex.Position[0]) * vertex.Position[0] + double(vertex.Position[1]) * vertex.Position[1] +
                                       double(vertex.Position[2]) * vertex.Position[2]);
            // Within 0.02 of the radius 0.7: every vertex the record counts holds a surface point
            // of this extraction.
            EXPECT_NEAR(r, sphere.Radius, 0.02) << "every counted vertex was written this time";
        }
    }
}

TEST_F(FMarchingCubesTest, ABufferSmallerThanOneVertexTakesNothing)
{
    if (!Start(64, 48, 1))
        return;
    FComPointer<FSphereVolume> volume;
    volume.Attach(new FSphereVolume(Device, 16, 3, {0.0, 0.0, 0.0, 0.5}));
    // The first update writes the field and extracts into the renderer's own buffer of 3 vertices;
    // the call below extracts again from that field.
    UpdateGeometry(volume.Get()); // the field
    // A buffer of 8 bytes: the limit must not wrap to the largest count.
    FComPointer<FRHIVertexBuffer> tiny = Device->CreateVertexBuffer(8, false, false, true, false, false, 0, nullptr);
    ASSERT_TRUE(tiny);
    FMarchingCubesExtractor* extractor = FrontEnd->GetMarchingCubesExtractor();
    // The 2 is passed where the record's instance count appears, and 0.5 is the shader's iso
    // level.
    extractor->Extract(Device->GetPrimaryContext(), volume->GetVolume(), tiny.Get(), volume->GetDrawArguments(), 2, 0.5f);
    // No vertex fits, so the vertex count is 0, while the instance count given to Extract is still
    // written.
    EXPECT_EQ(ReadBack(volume.Get()).Record, (std::array<uint32_t, 4>{0, 2, 0, 0}));
}

TEST_F(FMarchingCubesTest, TheSurfaceIsExtractedOnceAndDrawnIndirectlyWhereTheCameraSeesIt)
{
    if (!Start(64, 48, 1))
        return;
    FComPointer<FSphereVolume> volume;
    volume.Attach(new FSphereVolume(Device, 24, -1, {0.0, 0.0, 0.0, 0.8}));
    volume->SetSolidEmission(FVector4DFloat(0.0f, 4.0f, 0.0f, 0.0f));
    const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
    for (int frame = 0; frame < 2; ++frame)
    {
        BeginFrame(camera);
        FRendererMeshInstance& record = Renderer->AddMeshInstance();
        // A scale of 2 and a translation of 10 along x: the local sphere of radius 0.8 becomes one
        // of radius 1.6 centred at distance 10 from the camera.
        FGenericMatrixXMV4x4 world = MatrixIdentity();
        world.Rows[0] = VectorSet(2.0f, 0.0f, 0.0f, 0.0f);
        world.Rows[1] = VectorSet(0.0f, 2.0f, 0.0f, 0.0f);
        world.Rows[2] = VectorSet(0.0f, 0.0f, 2.0f, 0.0f);
        world.Rows[3] = VectorSet(10.0f, 0.0f, 0.0f, 1.0f);
        ASSERT_TRUE(volume->FillMeshInstance(record, world, true));
        EXPECT_EQ(record.CastsShadows, 1);
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 0.5f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
    }
    // Two frames of an unchanged field lead to one generation.
    EXPECT_EQ(volume->Generated, 1) << "an unchanged field is extracted once";
    const std::vector<std::array<float, 4>> pixels = ReadOutput();
    ASSERT_EQ(pixels.size(), size_t(Width) * Height);
    // The sphere of radius 1.6 at distance 10: its outline projects to about this many pixels.
    const FTestProjection lens{FOV, 64.0 / 48.0, double(Width), double(Height)};
    const double rim = lens.PixelX(10.0, 1.6) - Width / 2.0;
    // Samples at 0.7 of the projected rim along x and y lie on the sphere; samples at 1.3 lie off
    // it on the background.
    for (const auto& [dx, dy, inside] : {std::make_tuple(0.0, 0.0, true), std::make_tuple(rim * 0.7, 0.0, true),
             std::make_tuple(0.0, -rim * 0.7, true), std::make_tuple(rim * 1.3, 0.0, false), std::make_tuple(0.0, rim * 1.3, false)})
    {
        const std::array<float, 4>& texel = At(pixels, uint32_t(Width / 2.0 + dx), uint32_t(Height / 2.0 + dy));
        if (inside)
        {
            // The surface's green emission is 4.
            EXPECT_GT(texel[1], 3.9f) << dx << "," << dy;
            EXPECT_LT(texel[3], 20.0f) << "a surface distance, not the background's";
        }
        else
            EXPECT_EQ(texel[1], 0.0f) << dx << "," << dy;
    }
}
