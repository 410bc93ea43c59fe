// The ambient occlusion of whole frames, read back from the occlusion target: a wall that
// faces the camera alone stays unoccluded, the corner where a floor meets it darkens on both
// planes, whatever the settings hold, and a nearer surface in front of the dark corner keeps none
// of its darkness. Lit materials take it in by the settings' intensity.

#include "SceneRendererFixture.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace
{
constexpr float WallX = 10.0f, FloorY = -1.0f;

class FAmbientOcclusionTest : public FSceneRendererTest
{
protected:
    // The wall at x = WallX filling the view; with floor, the plane y = FloorY from x = 1 up to
    // the wall. A left-handed camera (z up in its own axes, turned to look along +x with +y up)
    // sees the scene mirrored left to right, which it is about z = 0; its wall then has both
    // windings, as the floor has.
    void RenderWall(bool floor, bool rightHanded = true)
    {
        FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
        if (!rightHanded)
        {
            camera.SetCoordinateSystem(false);
            camera.Transform.Rows[1] = VectorSet(0, 0, 1, 0);
            camera.Transform.Rows[2] = VectorSet(0, 1, 0, 0);
            camera.UpdateMatrices();
        }
        BeginFrame(camera);
        AddTestInstance(*Renderer, rightHanded ? Square(8.0f) : WallMesh(), Material(0.5f, 0.5f, 0.5f), WallX, 0, 0);
        if (floor)
            AddTestInstance(*Renderer, FloorMesh(), Material(0.5f, 0.5f, 0.5f), 0, 0, 0);
        Frame.Render(FrontEnd, Renderer.Get());
    }

    // Square(8) with both windings.
    FSceneMeshData* WallMesh()
    {
        std::vector<FSceneMeshBuildVertex> vertices = {MakeVertex(0, -8, -8), MakeVertex(0, 8, -8), MakeVertex(0, -8, 8), MakeVertex(0, 8, 8)};
        const uint32_t indices[12] = {0, 1, 3, 0, 3, 2, 0, 3, 1, 0, 2, 3};
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device);
        EXPECT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 12, 0x27, nullptr));
        Meshes.push_back(mesh);
        return mesh.Get();
    }

    // The floor from x = nearX up to the wall.
    FSceneMeshData* FloorMesh(float nearX = 1.0f)
    {
        std::vector<FSceneMeshBuildVertex> vertices = {MakeVertex(nearX, FloorY, -8), MakeVertex(WallX, FloorY, -8), MakeVertex(nearX, FloorY, 8),
            MakeVertex(WallX, FloorY, 8)};
        // Both windings: whichever way it faces the camera.
        const uint32_t indices[12] = {0, 1, 3, 0, 3, 2, 0, 3, 1, 0, 2, 3};
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device);
        EXPECT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 12, 0x27, nullptr));
        Meshes.push_back(mesh);
        return mesh.Get();
    }

    // The occlusion target, one byte per pixel (255 unoccluded).
    std::vector<uint8_t> ReadOcclusion() { return ReadTextureThrough(Device, Scene->SSAOTarget.Get()); }
    // What the materials read: the target, or the full-white texture when the pass did not run.
    std::vector<uint8_t> SeenOcclusion()
    {
        return Scene->SSAORendered ? ReadOcclusion() : std::vector<uint8_t>(size_t(FrameWidth) * FrameHeight, 255);
    }

    const FTestProjection Lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
    // Where the ray through a pixel centre's row (column at the centre) meets the wall and the floor.
    double WallHeight(uint32_t row) const { return (1.0 - (row + 0.5) / (FrameHeight * 0.5)) * std::tan(FOV * M_PI / 360.0) * WallX; }
    double FloorDistance(uint32_t row) const { return FloorY / ((1.0 - (row + 0.5) / (FrameHeight * 0.5)) * std::tan(FOV * M_PI / 360.0)); }
};
} // namespace

TEST_F(FAmbientOcclusionTest, AWallAloneStaysUnoccludedWhateverTheSettings)
{
    struct FCase
    {
        const char* Name;
        float Distance, Coverage, Exponent;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A radius of 0 or less (or NaN) samples the pixel itself or behind it: the open wall
    // turned black.
    const FCase cases[] = {{"usual", 2.0f, 1.0f, 1.0f}, {"strong", 4.0f, 0.5f, 8.0f}, {"negative distance", -2.0f, 1.0f, 1.0f}, {"no distance", 0.0f, 1.0f, 1.0f},
        {"NaN exponent", 2.0f, 1.0f, nan}, {"NaN distance and coverage", nan, nan, 2.0f}};
    for (int32_t samples : {1, 4})
    {
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Name << ", samples " << samples);
            AO.Intensity = 1.0f;
            AO.Distance = c.Distance;
            AO.Coverage = c.Coverage;
            AO.Exponent = c.Exponent;
            RenderWall(false);
            const std::vector<uint8_t> occlusion = SeenOcclusion();
            ASSERT_EQ(occlusion.size(), size_t(FrameWidth) * FrameHeight);
            size_t occluded = 0;
            for (uint8_t value : occlusion)
                occluded += value != 255;
            EXPECT_EQ(occluded, 0u) << "pixels of the open wall below 1, e.g. the centre at " << int(occlusion[size_t(FrameHeight / 2) * FrameWidth + FrameWidth / 2]);
        }
        TearDown();
    }
}

TEST_F(FAmbientOcclusionTest, TheCornerBetweenFloorAndWallDarkensBothPlanes)
{
    // Either handedness of the camera: a right-handed view looks down its -z axis, a
    // left-handed one down +z, and the occluders' depths weigh alike, so the mirrored frame
    // darkens as much (all its pixels together; the sampling pattern differs per pixel). A
    // coverage of 0.5 weighs a sample's occluder down more steeply with their depth distance.
    struct FCase
    {
        const char* Name;
        bool RightHanded;
        float Coverage;
    };
    const FCase cases[] = {{"right-handed", true, 1.0f}, {"left-handed", false, 1.0f}, {"right-handed, coverage 0.5", true, 0.5f},
        {"left-handed, coverage 0.5", false, 0.5f}};
    for (int32_t samples : {1, 4})
    {
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        double darkening[std::size(cases)] = {};
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const FCase& c = cases[i];
            SCOPED_TRACE(testing::Message() << c.Name << ", samples " << samples);
            AO.Intensity = 1.0f;
            AO.Distance = 2.0f;
            AO.Coverage = c.Coverage;
            AO.Exponent = 1.0f;
            RenderWall(true, c.RightHanded);
            EXPECT_TRUE(Scene->SSAORendered);
            const std::vector<uint8_t> occlusion = ReadOcclusion();
            ASSERT_EQ(occlusion.size(), size_t(FrameWidth) * FrameHeight);
            for (uint8_t value : occlusion)
                darkening[i] += 1.0 - value / 255.0;
            const double cornerRow = Lens.PixelY(WallX, FloorY);
            int checkedNear = 0, checkedFar = 0;
            for (uint32_t row = 0; row < FrameHeight; ++row)
            {
                const bool wall = row + 0.5 < cornerRow;
                // How far the pixel's point lies from the other plane.
                const double gap = wall ? WallHeight(row) - FloorY : WallX - FloorDistance(row);
                const float value = occlusion[size_t(row) * FrameWidth + FrameWidth / 2] / 255.0f;
                SCOPED_TRACE(testing::Message() << "row " << row << (wall ? " (wall)" : " (floor)") << " gap " << gap << " ao " << value);
                // Close to the corner about half the hemisphere lies inside the other plane.
                if (gap < 0.3 && c.Coverage == 1.0f)
                {
                    EXPECT_LT(value, 0.8f);
                    ++checkedNear;
                }
                // Beyond the sampling radius of the other plane nothing can occlude a wall pixel.
                if (wall && gap > AO.Distance * 1.1)
                {
                    EXPECT_EQ(value, 1.0f);
                    ++checkedFar;
                }
            }
            EXPECT_GE(checkedNear, c.Coverage == 1.0f ? 2 : 0);
            EXPECT_GE(checkedFar, 10);

            // A NaN or negative exponent turned the corner white.
            for (float exponent : {std::numeric_limits<float>::quiet_NaN(), -1.0f})
            {
                SCOPED_TRACE(testing::Message() << "exponent " << exponent);
                AO.Exponent = exponent;
                RenderWall(true, c.RightHanded);
                const std::vector<uint8_t> corner = ReadOcclusion();
                ASSERT_EQ(corner.size(), size_t(FrameWidth) * FrameHeight);
                const uint32_t row = uint32_t(cornerRow) - 1;
                const uint8_t value = corner[size_t(row) * FrameWidth + FrameWidth / 2];
                EXPECT_GT(value, 0);
                EXPECT_LT(value, 255);
            }
        }
        for (size_t i = 0; i + 1 < std::size(cases); i += 2)
        {
            SCOPED_TRACE(testing::Message() << cases[i + 1].Name << " against " << cases[i].Name << ", samples " << samples);
            EXPECT_GT(darkening[i], 20.0);
            EXPECT_NEAR(darkening[i + 1], darkening[i], 0.1 * darkening[i]);
        }
        TearDown();
    }
}

TEST_F(FAmbientOcclusionTest, NoIntensityRunsNoPass)
{
    if (!Start(FrameWidth, FrameHeight, 1))
        return;
    AO.Intensity = 1.0f;
    RenderWall(true);
    EXPECT_TRUE(Scene->SSAORendered);
    AO.Intensity = 0.0f;
    RenderWall(true);
    EXPECT_FALSE(Scene->SSAORendered) << "the materials get the full-white texture instead";
}

// A square hangs at x = 5 with its lower edge over the corner line (y = -0.5 at x = 5 projects
// where the floor meets the wall) and the floor starts at x = 7.5: nothing lies within the sampling
// radius of the square, so every pixel of it stays unoccluded, also those beside the darkened
// corner and the wall pixels that the square itself darkens round its outline.
TEST_F(FAmbientOcclusionTest, ANearerSurfaceInFrontOfTheCornerTakesNoneOfItsDarkness)
{
    constexpr float SquareX = 5.0f, SquareHalf = 1.0f, SquareY = -0.5f + SquareHalf, FloorStart = 7.5f;
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        AO.Intensity = 1.0f;
        AO.Distance = 2.0f;
        AO.Coverage = 1.0f;
        AO.Exponent = 1.0f;
        const FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
        BeginFrame(camera);
        AddTestInstance(*Renderer, Square(8.0f), Material(0.5f, 0.5f, 0.5f), WallX, 0, 0);
        AddTestInstance(*Renderer, FloorMesh(FloorStart), Material(0.5f, 0.5f, 0.5f), 0, 0, 0);
        AddTestInstance(*Renderer, Square(SquareHalf), Material(0.5f, 0.5f, 0.5f), SquareX, SquareY, 0);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_TRUE(Scene->SSAORendered);
        const std::vector<uint8_t> occlusion = ReadOcclusion();
        ASSERT_EQ(occlusion.size(), size_t(FrameWidth) * FrameHeight);

        // The square's pixels, one pixel in from its projected outline (multisampled edges resolve
        // their depth from both sides).
        const double top = Lens.PixelY(SquareX, SquareY + SquareHalf), bottom = Lens.PixelY(SquareX, SquareY - SquareHalf);
        const double left = Lens.PixelX(SquareX, -SquareHalf), right = Lens.PixelX(SquareX, SquareHalf);
        ASSERT_NEAR(bottom, Lens.PixelY(WallX, FloorY), 1e-9);
        int checked = 0;
        size_t darkened = 0;
        for (uint32_t row = 0; row < FrameHeight; ++row)
            for (uint32_t column = 0; column < FrameWidth; ++column)
            {
                const double y = row + 0.5, x = column + 0.5;
                const uint8_t value = occlusion[size_t(row) * FrameWidth + column];
                if (y > top + 1.0 && y < bottom - 1.0 && x > left + 1.0 && x < right - 1.0)
                {
                    EXPECT_EQ(value, 255) << "square pixel at row " << row << ", column " << column;
                    ++checked;
                }
                // Outside the outline, within 3 pixels of it.
                else if ((y < top || y > bottom || x < left || x > right) && y > top - 3.0 && y < bottom + 3.0 && x > left - 3.0 &&
                         x < right + 3.0 && value < 204)
                    ++darkened;
            }
        EXPECT_GE(checked, 200);
        // Darkness round the square for it to take: the wall that the square shadows round its
        // outline, the corner below it.
        EXPECT_GT(darkened, 20u);
        TearDown();
    }
}

// Lit materials, the textured and the plain one, darken by the occlusion the pass wrote, as much
// as the intensity asks: every pixel of the lit corner is the frame without occlusion (which
// draws the plain one without the occlusion's term) times lerp(1, occlusion, intensity).
TEST_F(FAmbientOcclusionTest, LitMaterialsTakeTheOcclusionByItsIntensity)
{
    if (!Start(FrameWidth, FrameHeight, 1))
        return;
    AO.Distance = 2.0f;
    AO.Coverage = 1.0f;
    AO.Exponent = 1.0f;
    for (const bool plainMaterial : {false, true})
    {
        SCOPED_TRACE(plainMaterial ? "plain material" : "textured material");
        auto render = [&](float intensity) {
            AO.Intensity = intensity;
            const FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
            BeginFrame(camera);
            AddTestInstance(*Renderer, Square(8.0f), LitWall(plainMaterial), WallX, 0, 0);
            AddTestInstance(*Renderer, FloorMesh(), LitWall(plainMaterial), 0, 0, 0);
            // A directional light towards (-1, 1, 0): both planes face it alike.
            FRendererLight& light = Renderer->AddLight();
            light.Type = FRLT_Directional;
            light.Intensity = 1.0f;
            light.CastsShadows = 0;
            light.Transform = MatrixIdentity();
            const FVectorXMV back = Vector3Normalize(VectorSet(-1, 1, 0, 0));
            light.Transform.Rows[1] = back;
            light.Transform.Rows[0] = Vector3Normalize(Vector3Cross(VectorSet(0, 0, 1, 0), back));
            light.Transform.Rows[2] = Vector3Cross(light.Transform.Rows[0], back);
            light.InverseTransform = MatrixInverse(light.Transform);
            light.UpdateBounds(light.Range);
            Frame.Render(FrontEnd, Renderer.Get());
            return ReadOutput();
        };
        const std::vector<std::array<float, 4>> plain = render(0.0f);
        EXPECT_FALSE(Scene->SSAORendered);
        for (float intensity : {1.0f, 0.5f})
        {
            SCOPED_TRACE(testing::Message() << "intensity " << intensity);
            const std::vector<std::array<float, 4>> occluded = render(intensity);
            ASSERT_TRUE(Scene->SSAORendered);
            const std::vector<uint8_t> occlusion = ReadOcclusion();
            size_t darkened = 0;
            for (uint32_t y = 0; y < FrameHeight; ++y)
                for (uint32_t x = 0; x < FrameWidth; ++x)
                {
                    const double factor = 1.0 + (occlusion[size_t(y) * FrameWidth + x] / 255.0 - 1.0) * intensity;
                    const double expected = At(plain, x, y)[0] * factor;
                    ASSERT_NEAR(At(occluded, x, y)[0], expected, 2e-3 + 2e-3 * expected) << "pixel " << x << "," << y;
                    darkened += (factor < 0.8 && At(plain, x, y)[0] > 0.05f) ? 1 : 0;
                }
            // The occlusion's sample pattern turns from frame to frame (36 to 551 of these pixels).
            EXPECT_GT(darkened, 20u) << "the corner's lit pixels darken";
        }
    }
}
