// A lit scene through FRenderer::RenderScene, read back: a white lit wall behind a small
// occluder, lit by a spot, a point or a directional light placed above and beside the camera.
// Where the occluder stands between the light and the wall (worked out here by projecting the
// occluder from the light onto the wall) the wall is black; where it does not, and everywhere
// when the occluder casts no shadow, it is lit. A shadow does not outlive its frame: with the
// occluder moved, the wall is lit where it was shadowed the frame before, nor does it show in
// another renderer's frame (the front end's pool lends them one atlas).

#include "SceneRendererFixture.h"

#include <cmath>

namespace
{

class FShadowedLightingTest : public FSceneRendererTest
{
protected:
    // The wall (half size 5, not casting) at x = 20, the occluder (half size 1) at x = 14, y =
    // occluderY, z = occluderZ.
    void Submit(FRendererLightType type, bool occluderCasts, float occluderZ = 0.0f, float occluderY = 0.0f)
    {
        FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
        camera.ShadowsFarPlane = 60.0f;
        BeginFrame(camera);
        AddTestInstance(*Renderer, Square(5.0f), LitWhite(), 20, 0, 0);
        AddTestInstance(*Renderer, Square(1.0f), Material(1.0f, 0.0f, 0.0f), 14, occluderY, occluderZ).CastsShadows = occluderCasts ? 1 : 0;
        AddWallLight(type, true);
    }
};
} // namespace

TEST_F(FShadowedLightingTest, TheOccluderShadowsTheWallWhereItBlocksTheLight)
{
    if (!Start(FrameWidth, FrameHeight, 1, true))
        return;
    const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
    // The occluder's shadow on the wall: from (8, 3, 4) through its centre (14, 0, 0) lands at
    // (20, -3, -4), twice its size for the point and spot light and its own size for the
    // directional one; the camera at the origin sees that part of the wall (the occluder hides
    // only |y|, |z| <= 20 / 14 of it). (20, 2, 3) is lit by all three.
    const uint32_t shadowX = uint32_t(lens.PixelX(20, -4)), shadowY = uint32_t(lens.PixelY(20, -3));
    const uint32_t litX = uint32_t(lens.PixelX(20, 3)), litY = uint32_t(lens.PixelY(20, 2));
    const struct
    {
        FRendererLightType Type;
        const char* Name;
    } lights[] = {{FRLT_Spot, "spot"}, {FRLT_Point, "point"}, {FRLT_Directional, "directional"}};
    for (const auto& light : lights)
        for (bool casts : {true, false})
        {
            SCOPED_TRACE(testing::Message() << light.Name << (casts ? ", occluder casting" : ", occluder not casting"));
            Submit(light.Type, casts);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), 1u);
            EXPECT_EQ(Scene->VisibleLights[0]->ShadowViewIndex >= 0, casts);
            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            const std::array<float, 4>& lit = At(pixels, litX, litY);
            const std::array<float, 4>& shadowed = At(pixels, shadowX, shadowY);
            EXPECT_GT(lit[0], 0.02f) << "lit pixel " << litX << "," << litY;
            EXPECT_EQ(lit[0], lit[2]) << "white light on a white wall";
            if (casts)
            {
                EXPECT_EQ(shadowed[0], 0.0f) << "shadowed pixel " << shadowX << "," << shadowY;
                EXPECT_EQ(shadowed[1], 0.0f);
            }
            else
                EXPECT_GT(shadowed[0], 0.02f) << "pixel " << shadowX << "," << shadowY << " without a shadow";
        }
}

// A point or rect light's two paraboloid views split the space along the world's up axis
// (view 0 below the light, view 1 above), in the shaders that draw and read them and in the
// caster lists alike. With the world's up axis pointing down (-y), the occluder at (14, 0, 0)
// lies above the light at (8, 3, 4): it belongs to view 1, and shadows the wall at (20, -3, -4)
// as in the first test.
TEST_F(FShadowedLightingTest, ThePointLightsViewsSplitTheCastersAlongTheWorldsUpAxis)
{
    if (!Start(FrameWidth, FrameHeight, 1, false, VectorSet(0.0f, -1.0f, 0.0f, 0.0f)))
        return;
    const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
    const uint32_t shadowX = uint32_t(lens.PixelX(20, -4)), shadowY = uint32_t(lens.PixelY(20, -3));
    const uint32_t litX = uint32_t(lens.PixelX(20, 3)), litY = uint32_t(lens.PixelY(20, 2));
    for (FRendererLightType type : {FRLT_Point, FRLT_Rect})
    {
        SCOPED_TRACE(type == FRLT_Point ? "point" : "rect");
        Submit(type, true);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->VisibleLights.size(), 1u);
        ASSERT_EQ(Scene->VisibleLights[0]->ShadowViewIndex, 0);
        EXPECT_TRUE(Scene->ShadowViews[0].CasterLists[0].empty());
        EXPECT_EQ(Scene->ShadowViews[0].CasterLists[1].size(), 1u);
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        EXPECT_GT(At(pixels, litX, litY)[0], 0.02f) << "lit pixel " << litX << "," << litY;
        EXPECT_EQ(At(pixels, shadowX, shadowY)[0], 0.0f) << "shadowed pixel " << shadowX << "," << shadowY;
    }
}

// The atlas keeps its texels from frame to frame (the pool lends the same target), so each
// frame's maps must start from cleared cells: with the occluder moved 3 units along z, the
// shadow moves on the wall and the old place is lit again.
TEST_F(FShadowedLightingTest, AShadowDoesNotOutliveItsFrame)
{
    if (!Start(FrameWidth, FrameHeight, 1, true))
        return;
    const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
    // From (8, 3, 4) through (14, 0, 3) the ray meets the wall at (20, -3, 2); the directional
    // light's parallel rays move the shadow by the occluder's own 3 units, to (20, -3, -1). The
    // first frame's shadow centre (20, -3, -4) is 2 units (directional: 1) from either new
    // shadow's edge, and outside the occluder's outline seen from the camera.
    const uint32_t oldX = uint32_t(lens.PixelX(20, -4)), oldY = uint32_t(lens.PixelY(20, -3));
    const struct
    {
        FRendererLightType Type;
        const char* Name;
        double NewShadowZ;
    } lights[] = {{FRLT_Spot, "spot", 2.0}, {FRLT_Point, "point", 2.0}, {FRLT_Directional, "directional", -1.0}};
    for (const auto& light : lights)
    {
        SCOPED_TRACE(light.Name);
        const uint32_t newX = uint32_t(lens.PixelX(20, light.NewShadowZ)), newY = uint32_t(lens.PixelY(20, -3));
        Submit(light.Type, true, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        const std::vector<std::array<float, 4>> first = ReadOutput();
        EXPECT_EQ(At(first, oldX, oldY)[0], 0.0f) << "first frame, shadowed pixel " << oldX << "," << oldY;
        EXPECT_GT(At(first, newX, newY)[0], 0.02f) << "first frame, lit pixel " << newX << "," << newY;

        Submit(light.Type, true, 3.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->VisibleLights.size(), 1u);
        EXPECT_GE(Scene->VisibleLights[0]->ShadowViewIndex, 0);
        const std::vector<std::array<float, 4>> second = ReadOutput();
        EXPECT_GT(At(second, oldX, oldY)[0], 0.02f) << "second frame, the first frame's shadow at " << oldX << "," << oldY;
        EXPECT_EQ(At(second, newX, newY)[0], 0.0f) << "second frame, shadowed pixel " << newX << "," << newY;
    }
}

// The front end's pool lends one shadow atlas to each of its scene renderers in turn: what one
// renderer's casters drew there must not shadow another's scene, however the frames alternate.
// The first renderer's occluder at (14, 0, 0) shadows (20, -3, -4) as in the first test; the
// second's, at (14, 2, 3), throws its shadow to (20, 1, 2) (spot and point light, twice its size)
// or (20, -1, -1) (directional), clear of the first's, and leaves (20, -3, -4) lit.
TEST_F(FShadowedLightingTest, RenderersTakingTurnsWithTheAtlasShowOnlyTheirOwnShadows)
{
    if (!Start(FrameWidth, FrameHeight, 1, true))
        return;
    const FComPointer<FSceneRendererInterface> first = Renderer;
    const FComPointer<FSceneRendererInterface> second = FrontEnd->CreateSceneRenderer(Width, Height, 1, 0, VectorSet(0.0f, 1.0f, 0.0f, 0.0f));
    ASSERT_TRUE(second);
    const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
    const uint32_t firstX = uint32_t(lens.PixelX(20, -4)), firstY = uint32_t(lens.PixelY(20, -3));
    const struct
    {
        FRendererLightType Type;
        const char* Name;
        double ShadowY, ShadowZ;
    } lights[] = {{FRLT_Spot, "spot", 1.0, 2.0}, {FRLT_Point, "point", 1.0, 2.0}, {FRLT_Directional, "directional", -1.0, -1.0}};
    for (const auto& light : lights)
    {
        const uint32_t secondX = uint32_t(lens.PixelX(20, light.ShadowZ)), secondY = uint32_t(lens.PixelY(20, light.ShadowY));
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE(testing::Message() << light.Name << ", round " << round);
            // One renderer's turn: its occluder's shadow is dark, the other's place lit.
            const auto turn = [&](const FComPointer<FSceneRendererInterface>& renderer, const char* name, float occluderZ, float occluderY,
                                  uint32_t ownX, uint32_t ownY, uint32_t otherX, uint32_t otherY) {
                Renderer = renderer;
                Submit(light.Type, true, occluderZ, occluderY);
                Frame.Render(FrontEnd, Renderer.Get());
                const std::vector<std::array<float, 4>> pixels = ReadOutput();
                EXPECT_EQ(At(pixels, ownX, ownY)[0], 0.0f) << name << " renderer, its shadow at " << ownX << "," << ownY;
                EXPECT_GT(At(pixels, otherX, otherY)[0], 0.02f) << name << " renderer, the other's shadow at " << otherX << "," << otherY;
            };
            turn(first, "first", 0.0f, 0.0f, firstX, firstY, secondX, secondY);
            turn(second, "second", 3.0f, 2.0f, secondX, secondY, firstX, firstY);
        }
    }
    Renderer = first;
}
