// Generated meshes as the scene renderer draws them: a plane and a terrain seen from the side
// their normals face cover their projected outline (front faces; back faces are culled), over
// the test camera of the renderer fixture (right-handed, y up).

#include "SceneBuilder/ProceduralMesh.h"

#include "Renderer/Tests/SceneRendererFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
constexpr uint32_t Size = 64;

struct FMeshCase
{
    const char* Name;
    std::function<FProceduralMesh()> Make;
    double HalfSize;  // half the edge of the square the mesh spans across its up axis
    double MaxHeight; // how far the surface rises along its up axis
};

class FProceduralMeshRenderTest : public FSceneRendererTest
{
protected:
    FSceneMeshData* Build(const FProceduralMesh& made, const FSceneMaterial& material)
    {
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device);
        EXPECT_TRUE(mesh->Build(made.Vertices.data(), made.Available, uint32_t(made.Vertices.size()), made.Indices.data(),
            uint32_t(made.Indices.size()), material.VertexRequest, nullptr));
        Meshes.push_back(mesh);
        return mesh.Get();
    }
};
} // namespace

TEST_F(FProceduralMeshRenderTest, SurfacesSeenFromAboveCoverTheirOutline)
{
    const FMeshCase cases[] = {
        {"plane", [] { return MakePlaneMesh(8.0f, 8.0f, 4, 4); }, 4.0, 0.0},
        {"terrain", [] { return MakeTerrainMesh(8.0f, 16, 1.0f, 7); }, 4.0, 1.0},
    };
    for (const FMeshCase& meshCase : cases)
    {
        SCOPED_TRACE(meshCase.Name);
        if (!Start(Size, Size, 1))
            return;
        BeginFrame(MakeTestCamera(float(FOV), 1.0f));
        FSceneMaterial* material = Material(0.25f, 0.5f, 1.0f);
        FSceneMeshData* mesh = Build(meshCase.Make(), *material);
        // The mesh turned so that its up axis points at the camera (local y to world -x, local
        // x to world y), its base 10 units in front: it is seen from above.
        const double distance = 10.0;
        FRendererMeshInstance& record = AddTestInstance(*Renderer, mesh, material, 0, 0, 0);
        record.ToWorld.Rows[0] = VectorSet(0, 1, 0, 0);
        record.ToWorld.Rows[1] = VectorSet(-1, 0, 0, 0);
        record.ToWorld.Rows[2] = VectorSet(0, 0, 1, 0);
        record.ToWorld.Rows[3] = VectorSet(float(distance), 0, 0, 1);
        record.ToWorldInverse = MatrixInverse(record.ToWorld);
        record.WorldBoundsMin = mesh->BoundsMin;
        record.WorldBoundsMax = mesh->BoundsMax;
        record.ToWorld.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
        Frame.ClearColor = VectorSet(0, 0, 0, 0);
        Frame.Render(FrontEnd, Renderer.Get());

        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        const FTestProjection lens{FOV, 1.0, double(Size), double(Size)};
        // Its outline at the base (the farthest the surface lies) is covered for certain; past
        // its outline at the highest (nearest) point nothing is. A pixel's margin either way.
        const double innerLow = lens.PixelX(distance, -meshCase.HalfSize) + 1.0;
        const double innerHigh = lens.PixelX(distance, meshCase.HalfSize) - 1.0;
        const double near = distance - meshCase.MaxHeight;
        const double outerLow = lens.PixelX(near, -meshCase.HalfSize) - 1.0;
        const double outerHigh = lens.PixelX(near, meshCase.HalfSize) + 1.0;
        ASSERT_GT(innerHigh - innerLow, 20.0);
        uint32_t covered = 0, inside = 0, stray = 0;
        for (uint32_t y = 0; y < Size; ++y)
            for (uint32_t x = 0; x < Size; ++x)
            {
                // The projection is symmetric: rows span what columns span.
                const double cx = x + 0.5, cy = y + 0.5;
                const std::array<float, 4>& pixel = At(pixels, x, y);
                const bool shows = pixel[0] == 0.25f && pixel[1] == 0.5f && pixel[2] == 1.0f;
                if (cx > innerLow && cx < innerHigh && cy > innerLow && cy < innerHigh)
                {
                    ++inside;
                    covered += shows ? 1 : 0;
                }
                else if (cx < outerLow || cx > outerHigh || cy < outerLow || cy > outerHigh)
                    stray += (pixel[0] != 0.0f || pixel[1] != 0.0f || pixel[2] != 0.0f) ? 1 : 0;
            }
        EXPECT_EQ(covered, inside) << "pixels inside the outline that show the surface";
        EXPECT_EQ(stray, 0u) << "pixels outside the outline that are not the background";
        TearDown();
    }
}
