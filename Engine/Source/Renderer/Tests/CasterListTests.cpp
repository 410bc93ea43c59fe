// Shadow casters outside the camera's view, read back from a lit frame: a skinned caster
// behind the camera casts its shadow where its bone puts it, not where its mesh lies at rest.

#include "SceneRendererFixture.h"

#include <cmath>

namespace
{

class FCasterListTest : public FSceneRendererTest
{
};
} // namespace

TEST_F(FCasterListTest, ASkinnedCasterOutOfViewCastsItsShadowWhereItsBonePutsIt)
{
    // A spot light at (-10, 0, 0) shining along +x onto a white wall (half size 5) at x = 20;
    // a square caster (half size 1.5) at x = -2, behind the camera, whose bone moves it 3
    // along +z. From the light its shadow grows by 30 / 8: at rest it would cover the wall's
    // middle; moved, it falls 11.25 to the side, beyond the wall.
    const double lightX = -10.0, casterX = -2.0, wallX = 20.0, shift = 3.0, casterHalf = 1.5, wallHalf = 5.0;
    const double scale = (wallX - lightX) / (casterX - lightX);
    ASSERT_GT((shift - casterHalf) * scale, wallHalf) << "the moved shadow misses the wall";
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
        camera.ShadowsFarPlane = 60.0f;
        BeginFrame(camera);
        AddTestInstance(*Renderer, Square(float(wallHalf)), LitWhite(), float(wallX), 0, 0);
        FRendererMeshInstance& caster = AddTestInstance(*Renderer, Square(float(casterHalf), 0), Material(1, 0, 0), float(casterX), 0, 0);
        caster.CastsShadows = 1;
        caster.SkinMatrices = {Translation(0, 0, float(shift))};
        FRendererLight& light = Renderer->AddLight();
        light.Type = FRLT_Spot;
        light.Intensity = 1.0f;
        light.CastsShadows = 1;
        light.AttenuationExp = 1.0f;
        light.Transform = MatrixIdentity();
        // Its local -y (the beam) along +x.
        light.Transform.Rows[0] = VectorSet(0, 1, 0, 0);
        light.Transform.Rows[1] = VectorSet(-1, 0, 0, 0);
        light.Transform.Rows[3] = VectorSet(float(lightX), 0, 0, 1);
        light.InverseTransform = MatrixInverse(light.Transform);
        light.Range = 60.0f;
        light.OuterAngleDeg = 90.0f;
        light.InnerAngleDeg = 80.0f;
        light.UpdateBounds(light.Range);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->VisibleLights.size(), 1u);
        ASSERT_NE(Scene->VisibleLights[0]->ShadowViewIndex, -1);
        EXPECT_TRUE(Scene->OpaqueInstances.size() == 1) << "the caster lies outside the view";

        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
        const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
        // The wall's middle and a point near its edge: both lit (the caster at rest would
        // darken both).
        for (const double z : {0.0, -3.0})
        {
            const std::array<float, 4>& pixel = At(pixels, uint32_t(lens.PixelX(wallX, z)), uint32_t(lens.PixelY(wallX, 1.0)));
            EXPECT_GT(pixel[0], 0.01f) << "wall at z = " << z;
        }
        TearDown();
    }
}
