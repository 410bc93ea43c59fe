// Metaballs on the GPU: a ball that follows a gizmo, its surface extracted and read back
// (centred on the gizmo, at the ball's radius) and drawn where the camera sees the gizmo; the
// textures the node shows and saves.

#include "Renderer/Tests/SceneRendererFixture.h"

#include "RHI/RHIBuffer.h"
#include "RHI/RHIContextPrimary.h"
#include "Renderer/VolumeVertex.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneMetaBalls.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"
#include "SceneManager/Scene.h"

#include <cmath>

namespace
{

// Builds a matrix with the uniform scale on the diagonal and the position in the fourth row. For
// example, Placement(3, 10, 0, 0) maps the local cube from -1 to 1 onto the cube of half-size 3
// around (10, 0, 0).
FGenericMatrixXMV4x4 Placement(float scale, float x, float y, float z)
{
    FGenericMatrixXMV4x4 m = MatrixIdentity();
    m.Rows[0] = VectorSet(scale, 0.0f, 0.0f, 0.0f);
    m.Rows[1] = VectorSet(0.0f, scale, 0.0f, 0.0f);
    m.Rows[2] = VectorSet(0.0f, 0.0f, scale, 0.0f);
    m.Rows[3] = VectorSet(x, y, z, 1.0f);
    return m;
}

class FMetaBallsTest : public FSceneRendererTest
{
protected:
    // The extracted vertices in the volume's space.
    std::vector<FVolumeVertex> Surface(FHardVolumeRenderer* volume)
    {
        // The first 4 bytes of the draw-arguments record hold the number of vertices that the
        // extraction wrote.
        const std::vector<uint8_t> record = ReadBufferThrough(Device, volume->GetDrawArguments()->GetResource(), 16, volume->GetDrawArguments());
        uint32_t count = 0;
        memcpy(&count, record.data(), 4);
        // The count is capped at the vertex buffer's capacity, so a larger count never reads past
        // the buffer. A count of 0 skips the second readback.
        std::vector<FVolumeVertex> vertices(std::min(count, volume->GetVertexCount()));
        if (!vertices.empty())
        {
            // Reads 16 bytes per vertex, which is the stride the copy below assumes for each
            // FVolumeVertex.
            const std::vector<uint8_t> bytes =
                ReadBufferThrough(Device, volume->GetVertexBuffer()->GetResource(), vertices.size() * 16, volume->GetVertexBuffer());
            memcpy(vertices.data(), bytes.data(), vertices.size() * 16);
        }
        return vertices;
    }

    // Opens a frame with the test camera at a 64:48 aspect and collects the node from an identity
    // root. It then renders over a clear colour whose green is 0, so any green in a pixel comes
    // from the ball's emission.
    void RenderBlob(FSceneMetaBalls* blob)
    {
        BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        blob->CollectRenderables(*Renderer, root);
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 0.5f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
    }
};
} // namespace

TEST_F(FMetaBallsTest, ABallFollowsItsGizmoInTheExtractedSurfaceAndTheFrame)
{
    // If Start fails, the test ends without any checks.
    if (!Start(64, 48, 1))
        return;
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr);
    FComPointer<FSceneGizmo> hand;
    hand.Attach(new FSceneGizmo(scene.Get(), "Hand"));
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(scene.Get(), "Blob"));
    blob->SetGridSize(40, 40, 40);
    // The volume: a cube of half-size 3 around (10, 0, 0); the ball: radius 0.6 around the hand.
    blob->SetLocalTransform(Placement(3.0f, 10.0f, 0.0f, 0.0f));
    // The fourth component is 0.6/√3 ≈ 0.346. The surface check below expects a radius of 0.2 in
    // the volume's space, which is 0.6 in the world after the volume's scale of 3.
    blob->SetBallValue(0, FVector4DFloat(0.0f, 0.0f, 0.0f, 0.6f / std::sqrt(3.0f)));
    blob->SetBallGizmoName(0, "Hand");
    blob->SetSolidEmission(FVector4DFloat(0.0f, 8.0f, 0.0f, 0.0f));
    // Binds ball 0 to the scene node named "Hand". The assert confirms that the lookup found that
    // gizmo.
    blob->ResolveReferences(scene);
    ASSERT_EQ(blob->GetBallGizmo(0), hand.Get());
    const FTestProjection lens{FOV, 64.0 / 48.0, double(Width), double(Height)};
    struct FPlace
    {
        float Y, Z;
    };
    // The two places put the hand at different pixels. Each pass checks that the pixel of the
    // other place stays empty.
    const FPlace places[2] = {{0.0f, 1.2f}, {-0.9f, -1.5f}};
    for (const FPlace& place : places)
    {
        SCOPED_TRACE(testing::Message() << "hand at y " << place.Y << " z " << place.Z);
        hand->SetLocalTransform(Placement(1.0f, 10.0f, place.Y, place.Z));
        for (FSceneGizmo* node : {hand.Get(), static_cast<FSceneGizmo*>(blob.Get())})
            node->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
        RenderBlob(blob.Get());
        // Rendering has rebuilt the surface for the moved ball, so nothing is left pending.
        EXPECT_FALSE(blob->GetMetaBalls()->NeedsRegeneration());

        const std::vector<FVolumeVertex> surface = Surface(blob->GetMetaBalls());
        ASSERT_GT(surface.size(), 300u);
        // In the volume's space the hand is at (0, y, z) / 3 and the ball's radius 0.2.
        double centre[3] = {0.0, 0.0, 0.0}, worst = 0.0;
        for (const FVolumeVertex& v : surface)
            for (int a = 0; a < 3; ++a)
                centre[a] += v.Position[a] / double(surface.size());
        const double expected[3] = {0.0, place.Y / 3.0, place.Z / 3.0};
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(centre[a], expected[a], 0.01) << "axis " << a;
        for (const FVolumeVertex& v : surface)
        {
            const double d[3] = {v.Position[0] - expected[0], v.Position[1] - expected[1], v.Position[2] - expected[2]};
            // Tracks the largest gap between a vertex's distance from the expected centre and the
            // radius 0.2.
            worst = std::max(worst, std::fabs(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - 0.2));
        }
        // Forty grid points span the 2 units of the volume in 39 cells, so one cell is about
        // 0.051.
        EXPECT_LT(worst, 2.0 / 39.0) << "within a cell of the sphere (8-bit field)";

        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        // The camera looks along x, so the hand at (10, y, z) projects from depth 10 with z across
        // and y up.
        const uint32_t x = uint32_t(lens.PixelX(10.0, place.Z)), y = uint32_t(lens.PixelY(10.0, place.Y));
        EXPECT_GT(At(pixels, x, y)[1], 7.0f) << "the ball at the hand's pixel " << x << "," << y;
        // The other place is picked by comparing addresses within the two-entry array.
        const FPlace& other = &place == &places[0] ? places[1] : places[0];
        const uint32_t ox = uint32_t(lens.PixelX(10.0, other.Z)), oy = uint32_t(lens.PixelY(10.0, other.Y));
        // Green must be exactly 0 here, because the clear colour carries no green.
        EXPECT_EQ(At(pixels, ox, oy)[1], 0.0f) << "nothing where the hand is not";
    }
    // Both nodes leave the scene they were registered with.
    blob->UnregisterFromScene(scene);
    hand->UnregisterFromScene(scene);
}

TEST_F(FMetaBallsTest, NoBallsSubmitNothingAndStillBallsAreExtractedOnce)
{
    if (!Start(64, 48, 1))
        return;
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(nullptr, "Blob"));
    // The node keeps the one ball it has when new. It sits inside a 16-cubed grid spanning a cube
    // of half-size 2.
    blob->SetGridSize(16, 16, 16);
    blob->SetLocalTransform(Placement(2.0f, 10.0f, 0.0f, 0.0f));
    blob->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    RenderBlob(blob.Get());
    EXPECT_EQ(Renderer->MeshInstances.size(), 1u);
    EXPECT_FALSE(blob->GetMetaBalls()->NeedsRegeneration());
    // A second frame with the ball unmoved must not mark the surface for extraction again.
    BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    blob->CollectRenderables(*Renderer, root);
    EXPECT_FALSE(blob->GetMetaBalls()->NeedsRegeneration()) << "a ball that did not move";
    // With zero balls, collecting submits no mesh instance.
    blob->SetBallCount(0);
    BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
    blob->CollectRenderables(*Renderer, root);
    EXPECT_TRUE(Renderer->MeshInstances.empty());
}

TEST_F(FMetaBallsTest, TheNodeShowsAndSavesTheTexturesOfItsVolume)
{
    if (!Start(32, 32, 1))
        return;
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(nullptr, "Blob"));
    // A new node shows the front end's default albedo and normal map until files are loaded.
    EXPECT_EQ(blob->GetAlbedoTexture().Get(), FrontEnd->GetDefaultAlbedo().Get());
    EXPECT_EQ(blob->GetNormalmapTexture().Get(), FrontEnd->GetDefaultNormalmap().Get());
    blob->LoadAlbedoTexture("System/FluidGradient.dds", true, true);
    blob->LoadNormalmapTexture("System/DefaultMRO.dds", false, true);
    ASSERT_TRUE(blob->GetAlbedoTexture() && blob->GetNormalmapTexture());
    EXPECT_STREQ(blob->GetAlbedoTexture()->GetFileName(), "System/FluidGradient.dds");
    EXPECT_STREQ(blob->GetNormalmapTexture()->GetFileName(), "System/DefaultMRO.dds");
    // The normal map is the same object as the one the node's volume holds.
    EXPECT_EQ(blob->GetNormalmapTexture().Get(), blob->GetMetaBalls()->GetNormalmapTexture().Get());
    // The record names the two files after the one ball of a new node.
    FByteTable expected;
    // The record has the gizmo part, a 64-cubed grid and one ball.
    expected.Append(GizmoPart("Blob", FSRT_MetaBalls)).U32(64).U32(64).U32(64).U32(1);
    // The new ball's value (0, 0, 0, 1) is followed by its empty gizmo name.
    String(Vector4(expected, 0.0f, 0.0f, 0.0f, 1.0f), "");
    String(String(expected, "System/FluidGradient.dds"), "System/DefaultMRO.dds");
    // Four further vectors follow, in the order the writer puts them.
    Vector4(Vector4(expected, 1.0f, 1.0f, 1.0f, 0.0f), 0.0f, 0.0f, 0.0f, 0.0f);
    Vector4(Vector4(expected, 1.0f, 0.0f, 1.0f, 0.0f), 0.5f, 0.5f, 0.5f, 0.0f);
    EXPECT_EQ(SaveObject(*blob), expected.Bytes);
    // An empty name is the default texture again.
    blob->LoadAlbedoTexture("", true, true);
    EXPECT_EQ(blob->GetAlbedoTexture().Get(), FrontEnd->GetDefaultAlbedo().Get());
}
