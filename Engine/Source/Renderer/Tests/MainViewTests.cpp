// The main view's stages read back from whole frames: lights with and without a shadow shade
// the same wall, each keeping to its own shadow; transparent instances blend over the opaque
// ones farthest first (expected colours from the blend equation, worked out here); a
// half-resolution instance comes back at full resolution where the lens puts it; and the scene
// colour's alpha holds the view depth, while a scene's post-processed frame has alpha 1.

#include "RecordTestMath.h"
#include "SceneRendererFixture.h"

#include "EffectSystem/Effect.h"
#include "Filesystem/FilesystemManager.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"
#include "SceneManager/MaterialTweakables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
struct FLayer
{
    double R, G, B, A;
};

// The blended materials' state: source-alpha blending of the colour; the alpha, the distance
// of what lies behind, stays.
std::array<double, 4> Over(const FLayer& source, const std::array<double, 4>& destination)
{
    const double colour[3] = {source.R, source.G, source.B};
    std::array<double, 4> result = destination;
    for (int c = 0; c < 3; ++c)
        result[c] = colour[c] * source.A + destination[c] * (1.0 - source.A);
    return result;
}

// A mesh that draws nothing and notes, each time it is asked to draw, the state in which the
// drawing context holds a resource (the colour buffer the draw renders into).
class FStateProbeMesh : public FRendererMeshInterface
{
public:
    explicit FStateProbeMesh(ID3D12Resource* watched) : Watched(watched) {}
    void UpdateGeometry(const FComPointer<FRHIContext>&, const FRendererBlendWeights&, bool) override {}
    void Draw(FRHIContext* context, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override { Note(context); }
    void DrawInstanced(uint32_t, FRHIContext* context, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override
    {
        Note(context);
    }
    uint32_t GetVertexCount() const override { return 0; }
    uint32_t GetTriangleCount() const override { return 0; }

    std::vector<uint32_t> States;

private:
    void Note(FRHIContext* context)
    {
        const auto it = context->GetCurrentStates().find(Watched);
        uint32_t state = ~0u;
        if (it == context->GetCurrentStates().end() || !it->second.Get(0, state))
            state = ~0u;
        States.push_back(state);
    }
    ID3D12Resource* Watched;
};

class FMainViewTest : public FSceneRendererTest
{
protected:
    const FTestProjection Lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};

    void ExpectPixel(const std::vector<std::array<float, 4>>& pixels, double x, double y, const std::array<double, 4>& expected,
        const char* what)
    {
        const std::array<float, 4>& pixel = At(pixels, uint32_t(x), uint32_t(y));
        SCOPED_TRACE(testing::Message() << what << " at (" << uint32_t(x) << ", " << uint32_t(y) << ")");
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(pixel[c], expected[c], 2e-3) << "channel " << c;
    }
};
} // namespace

// A white lit wall at x = 20 behind a small occluder at x = 14: a green light that casts
// shadows from (8, 3, 4) (or along the line from there through the occluder's centre) and a
// red point light at the eye, submitted in either order, that casts none (or casts one too,
// hidden behind the occluder from the eye, so that two rows carry a shadow). The wall is white, so
// each channel holds one light: in the occluder's shadow (from (8, 3, 4) through (14, 0, 0) to
// (20, -3, -4), the shadowed-lighting geometry) green is exactly 0 while red is lit; away
// from it both are lit; blue is 0 throughout.
TEST_F(FMainViewTest, ALightWithoutAShadowLightsTheShadowOfAnother)
{
    if (!Start(FrameWidth, FrameHeight, 1, true))
        return;
    const uint32_t shadowX = uint32_t(Lens.PixelX(20, -4)), shadowY = uint32_t(Lens.PixelY(20, -3));
    const uint32_t litX = uint32_t(Lens.PixelX(20, 3)), litY = uint32_t(Lens.PixelY(20, 2));
    const struct
    {
        FRendererLightType Type;
        const char* Name;
    } casters[] = {{FRLT_Spot, "spot"}, {FRLT_Point, "point"}, {FRLT_Directional, "directional"}};
    bool redShadow = false;
    auto addRed = [&]() {
        FRendererLight& light = Renderer->AddLight();
        light.Type = FRLT_Point;
        light.Color = FVector4DFloat(1.0f, 0.0f, 0.0f, 1.0f);
        light.Intensity = 1.0f;
        light.CastsShadows = redShadow ? 1 : 0;
        light.AttenuationExp = 1.0f;
        light.Range = 60.0f;
        light.Transform = MatrixIdentity();
        light.InverseTransform = MatrixIdentity();
        light.UpdateBounds(light.Range);
    };
    auto addGreen = [&](FRendererLightType type) { AddWallLight(type, true).Color = FVector4DFloat(0.0f, 1.0f, 0.0f, 1.0f); };
    for (const auto& caster : casters)
        for (bool redFirst : {true, false})
            for (bool redCasts : {false, true})
            {
                redShadow = redCasts;
                SCOPED_TRACE(testing::Message() << "green " << caster.Name << (redFirst ? ", red light submitted first" : ", red light last")
                                                << (redCasts ? ", red light with a shadow" : ""));
                FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
                camera.ShadowsFarPlane = 60.0f;
                BeginFrame(camera);
                AddTestInstance(*Renderer, Square(5.0f), LitWhite(), 20, 0, 0);
                AddTestInstance(*Renderer, Square(1.0f), Material(1.0f, 0.0f, 0.0f), 14, 0, 0).CastsShadows = 1;
                if (redFirst)
                    addRed();
                addGreen(caster.Type);
                if (!redFirst)
                    addRed();
                Frame.ClearColor = VectorSet(0, 0, 0, 0);
                Frame.Render(FrontEnd, Renderer.Get());
                ASSERT_EQ(Scene->VisibleLights.size(), 2u);
                EXPECT_EQ(Scene->GetViewInputs().ShadowedLights, redCasts ? 2 : 1);

                const std::vector<std::array<float, 4>> pixels = ReadOutput();
                const std::array<float, 4>& shadowed = At(pixels, shadowX, shadowY);
                const std::array<float, 4>& lit = At(pixels, litX, litY);
                EXPECT_EQ(shadowed[1], 0.0f) << "green in the shadow at " << shadowX << "," << shadowY;
                EXPECT_GT(shadowed[0], 0.02f) << "red in the green light's shadow";
                EXPECT_GT(lit[1], 0.02f) << "green at " << litX << "," << litY;
                EXPECT_GT(lit[0], 0.02f) << "red at " << litX << "," << litY;
                EXPECT_EQ(shadowed[2], 0.0f);
                EXPECT_EQ(lit[2], 0.0f);
            }
}

TEST_F(FMainViewTest, TransparentInstancesBlendOverTheOpaqueOnesFarthestFirst)
{
    // An opaque grey wall at x = 20; a green glass (alpha 0.6) at x = 12 over its left half and
    // a red one (alpha 0.3) at x = 8 over its upper half; they overlap in the upper left.
    const FLayer wall{0.5, 0.5, 0.5, 1.0}, green{0.0, 1.0, 0.0, 0.6}, red{1.0, 0.0, 0.0, 0.3};
    for (int32_t samples : {1, 4})
        for (bool nearFirst : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "samples " << samples << (nearFirst ? ", nearer glass submitted first" : ", farther first"));
            if (!Start(FrameWidth, FrameHeight, samples))
                return;
            BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
            FSceneMaterial* wallMaterial = Material(float(wall.R), float(wall.G), float(wall.B));
            FSceneMaterial* greenMaterial = Material(float(green.R), float(green.G), float(green.B), float(green.A), "Shaders/FXUnlitBlend.efo");
            FSceneMaterial* redMaterial = Material(float(red.R), float(red.G), float(red.B), float(red.A), "Shaders/FXUnlitBlend.efo");
            AddTestInstance(*Renderer, Square(20.0f), wallMaterial, 20, 0, 0);
            auto addGreen = [&]() { AddTestInstance(*Renderer, Square(2.0f), greenMaterial, 12, 0, -2.0f); };
            auto addRed = [&]() { AddTestInstance(*Renderer, Square(1.5f), redMaterial, 8, 1.5f, 0); };
            if (nearFirst)
            {
                addRed();
                addGreen();
            }
            else
            {
                addGreen();
                addRed();
            }
            Frame.ClearColor = VectorSet(0, 0, 0, 0);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->TransparentInstances.size(), 2u);

            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
            // The wall's alpha: its view depth.
            const std::array<double, 4> opaque = {wall.R, wall.G, wall.B, 20.0};
            // Points well inside each region, projected from their plane.
            ExpectPixel(pixels, Lens.PixelX(20, 6.0), Lens.PixelY(20, -6.0), opaque, "wall alone");
            ExpectPixel(pixels, Lens.PixelX(12, -3.0), Lens.PixelY(12, -1.0), Over(green, opaque), "green over the wall");
            ExpectPixel(pixels, Lens.PixelX(8, 1.0), Lens.PixelY(8, 2.5), Over(red, opaque), "red over the wall");
            // Farthest first: red over (green over wall), not green over (red over wall).
            ExpectPixel(pixels, Lens.PixelX(8, -0.75), Lens.PixelY(8, 0.7), Over(red, Over(green, opaque)), "red over green over the wall");
            TearDown();
        }
}

TEST_F(FMainViewTest, ATransparentMaterialAskingForTheSceneColourReadsTheOpaqueStageAndDrawsOn)
{
    // The blended unlit effect with a request for the scene colour in its slot 0 (the value 3,
    // 0x00000003 as stored), over a red wall that fills the view. Its square has no texture
    // coordinates, so it shows the colour copy's corner texels (red) times its emission, 0.5.
    // A green glass drawn after it in the same stage goes into the colour buffer that the copy
    // read: the buffer must be a render target again by then (our layer keeps its images in
    // one layout whatever the state, so the validation layer alone would not see it; a probe
    // drawn last notes the state the context holds it in).
    FComPointer<FFileSystemManager> archive = MakeComPointer<FFileSystemManager>();
    ASSERT_TRUE(archive->Mount("Data.exe"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(archive->ReadWholeFile("Shaders/FXUnlitBlend.efo.dx11", bytes));
    std::string text(bytes.begin(), bytes.end());
    const size_t root = text.find("<Effect>");
    ASSERT_NE(root, std::string::npos);
    text.insert(root + 8,
        R"(<Parameter Name="IN_TextureSlot0Request" DALType="7" DALArray="1" DALElms="1" DALData="4" RAWValue="AwAAAA=="/>)");
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        FEffectSources sources;
        sources.Device = Device;
        sources.ReadFile = [text](const char*, std::vector<uint8_t>& data) {
            data.assign(text.begin(), text.end());
            return true;
        };
        FComPointer<FEffect> requesting = MakeComPointer<FEffect>("Shaders/FXUnlitBlendRequest.efo", false, 1, sources);
        requesting->Load();
        ASSERT_TRUE(requesting->FindTechnique(ComputeNameKey("MainViewRendering")));
        // Only the emission: a texture of the material's own in slot 0 would replace the copy.
        FComPointer<FMaterialTweakables> lens = MakeComPointer<FMaterialTweakables>(true);
        const float emission[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        lens->AddValue(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission, nullptr);

        BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
        AddTestInstance(*Renderer, Square(40.0f), Material(1, 0, 0), 20, 0, 0);
        FRendererMeshInstance& record = AddTestInstance(*Renderer, Square(2.0f), Material(1, 1, 1, 1, "Shaders/FXUnlitBlend.efo"), 12, 0, -2);
        record.Effect = requesting;
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(lens.Get());
        AddTestInstance(*Renderer, Square(1.0f), Material(0, 1, 0, 1, "Shaders/FXUnlitBlend.efo"), 8, 0, 2);
        FComPointer<FStateProbeMesh> probe = MakeComPointer<FStateProbeMesh>(Scene->ColorBuffer->GetResource());
        AddTestInstance(*Renderer, Square(0.5f), Material(0, 0, 1, 1, "Shaders/FXUnlitBlend.efo"), 4, -1.5f, -1.5f).Mesh = probe;
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->TransparentInstances.size(), 3u);
        EXPECT_EQ(probe->States, (std::vector<uint32_t>{uint32_t(D3D12_RESOURCE_STATE_RENDER_TARGET)}));

        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
        // The alpha everywhere: the wall's view depth, 20.
        ExpectPixel(pixels, Lens.PixelX(20, 15.0), Lens.PixelY(20, 10.0), {1, 0, 0, 20}, "the wall");
        ExpectPixel(pixels, Lens.PixelX(12, -2.0), Lens.PixelY(12, 0.0), {0.5, 0, 0, 20}, "the scene colour through the glass");
        ExpectPixel(pixels, Lens.PixelX(8, 2.0), Lens.PixelY(8, 0.0), {0, 1, 0, 20}, "the glass drawn after the copy");
        Device->WaitForGPU();
        TearDown();
    }
}

// The scene colour's alpha holds the view depth that the materials write: a green square at
// x = 10 and a red one at x = 30 (view depths 10 and 30), a glass (opacity 0.5) at x = 8 over
// part of the near one, which keeps the distance behind it, and nothing behind them all (the
// background's distance, 1000000, which half floats hold as 65504 or more). Multisampled, a
// pixel that the near square's edge crosses keeps its nearest sample's distance. Through the
// post-processing chain as the scene player runs it (alpha not replaced) the frame's alpha is
// 1 everywhere, with depth of field as without, passed through or through the whole chain and
// its post composition. With the focus on the near square its pixels, up to its edges, come
// out as without depth of field, and the far square's edges blur.
TEST_F(FMainViewTest, TheSceneColoursAlphaHoldsTheViewDepthAndTheFramesAlphaIsOneWithOrWithoutDepthOfField)
{
    const double nearX = 10.0, nearZ = -3.0, nearHalf = 1.5, farX = 30.0, farZ = 9.0, farHalf = 5.0;
    const double glassX = 8.0, glassY = 1.0, glassZ = -2.4, glassHalf = 0.6;
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        auto frame = [&]() {
            BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
            AddTestInstance(*Renderer, Square(float(nearHalf)), Material(0, 1, 0), float(nearX), 0, float(nearZ));
            AddTestInstance(*Renderer, Square(float(farHalf)), Material(1, 0, 0), float(farX), 0, float(farZ));
            AddTestInstance(*Renderer, Square(float(glassHalf)), Material(1, 1, 1, 0.5f, "Shaders/FXUnlitBlend.efo"), float(glassX),
                float(glassY), float(glassZ));
            Frame.ClearColor = VectorSet(0, 0, 1, 0);
            Frame.Render(FrontEnd, Renderer.Get());
        };
        frame();
        const std::vector<std::array<float, 4>> scene = ReadOutput();
        ASSERT_EQ(scene.size(), size_t(FrameWidth) * FrameHeight);
        struct FPoint
        {
            const char* What;
            double X, Y, Distance;
        };
        const FPoint points[] = {{"the near square", Lens.PixelX(nearX, nearZ + 1.0), Lens.PixelY(nearX, -1.0), nearX},
            {"the far square", Lens.PixelX(farX, farZ), Lens.PixelY(farX, 0), farX},
            {"the glass over the near square", Lens.PixelX(glassX, glassZ), Lens.PixelY(glassX, glassY), nearX},
            {"the background", 2.0, 2.0, 65504.0}};
        for (const FPoint& point : points)
        {
            const float alpha = At(scene, uint32_t(point.X), uint32_t(point.Y))[3];
            if (point.Distance < 65504.0)
                EXPECT_NEAR(alpha, point.Distance, point.Distance * 2e-3) << point.What;
            else
                EXPECT_GE(alpha, 65504.0f) << point.What;
        }
        {
            // The glass is there, blended by its opacity over the green square.
            const std::array<float, 4>& glass = At(scene, uint32_t(points[2].X), uint32_t(points[2].Y));
            EXPECT_NEAR(glass[0], 0.5f, 2e-3);
            EXPECT_NEAR(glass[1], 1.0f, 2e-3);
        }
        if (samples > 1)
        {
            // Along the near square's middle row, the pixels its left and right edges cross
            // (green and blue mixed) hold the square's distance.
            const uint32_t row = uint32_t(Lens.PixelY(nearX, -1.0));
            int crossed = 0;
            for (uint32_t x = 0; x < FrameWidth; ++x)
            {
                const std::array<float, 4>& pixel = At(scene, x, row);
                if (pixel[1] > 0.05f && pixel[1] < 0.95f && pixel[0] < 0.05f)
                {
                    EXPECT_NEAR(pixel[3], nearX, nearX * 2e-3) << "edge pixel " << x;
                    ++crossed;
                }
            }
            EXPECT_GE(crossed, 2);
        }

        // Through the post-processing chain, as the scene player runs it: alpha not replaced,
        // into a target of half floats that keeps whatever alpha the chain writes.
        auto process = [&](bool passThrough, float scale) {
            frame();
            FPostprocessingSettings settings;
            settings.PassThruOnly = passThrough ? 1 : 0;
            settings.SharpenMask = passThrough ? 0.0f : 0.5f;
            settings.DOFScale = scale;
            settings.DOFFocalDistance = float(nearX);
            settings.DOFFocalRegion = 2.0f;
            settings.DOFNearTransitionRegion = 1.0f;
            settings.DOFFarTransitionRegion = 1.0f;
            settings.DOFBokehIntensity = 0.0f;
            FComPointer<FPooledRendertarget> target = FrontEnd->GetPooledRendertarget(int32_t(FrameWidth), int32_t(FrameHeight), 1,
                FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 0, 0, 0, 0, 0);
            EXPECT_TRUE(target);
            if (!target)
                return std::vector<std::array<float, 4>>();
            FrontEnd->GetPostprocessingEngine()->ProcessScene(Renderer.Get(), settings, target->GetFramebuffer(), nullptr, false, false,
                false, 1.0f);
            return ReadHalfTexels(Device, target->GetTexture());
        };
        std::vector<std::array<float, 4>> sharp, focused;
        for (bool passThrough : {true, false})
            for (float scale : {0.0f, 1.0f})
            {
                SCOPED_TRACE(testing::Message() << (passThrough ? "passed through" : "the whole chain")
                                                << (scale > 0.0f ? ", depth of field" : ", no depth of field"));
                const std::vector<std::array<float, 4>> output = process(passThrough, scale);
                ASSERT_EQ(output.size(), size_t(FrameWidth) * FrameHeight);
                size_t notOne = 0;
                for (const std::array<float, 4>& pixel : output)
                    notOne += pixel[3] != 1.0f;
                EXPECT_EQ(notOne, 0u) << "pixels whose alpha is not 1";
                if (passThrough)
                    (scale > 0.0f ? focused : sharp) = output;
            }
        // Inside each square, its rim one or two pixels wide.
        int nearRim = 0, farRim = 0, farBlurred = 0;
        for (uint32_t y = 0; y < FrameHeight; ++y)
            for (uint32_t x = 0; x < FrameWidth; ++x)
            {
                const double cx = x + 0.5, cy = y + 0.5;
                auto inside = [&](double px, double pz, double half) {
                    return std::min({cx - Lens.PixelX(px, pz - half), Lens.PixelX(px, pz + half) - cx, cy - Lens.PixelY(px, half),
                        Lens.PixelY(px, -half) - cy});
                };
                const size_t at = size_t(y) * FrameWidth + x;
                const double nearInside = inside(nearX, nearZ, nearHalf), farInside = inside(farX, farZ, farHalf);
                if (nearInside > 0.5 && nearInside < 2.0)
                {
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(focused[at][size_t(c)], sharp[at][size_t(c)], 0.008) << "near rim " << x << ", " << y;
                    ++nearRim;
                }
                if (farInside > 0.5 && farInside < 2.0)
                {
                    float difference = 0.0f;
                    for (int c = 0; c < 3; ++c)
                        difference = std::max(difference, std::abs(focused[at][size_t(c)] - sharp[at][size_t(c)]));
                    farBlurred += difference > 0.047f ? 1 : 0;
                    ++farRim;
                }
            }
        EXPECT_GT(nearRim, 10);
        EXPECT_GT(farRim, 20);
        EXPECT_GT(farBlurred, farRim / 2) << "the far square's rim blurs into the background";
        Device->WaitForGPU();
        TearDown();
    }
}

TEST_F(FMainViewTest, AHalfResolutionInstanceIsComposedWhereTheLensPutsIt)
{
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
        // A fully opaque red square drawn at half resolution, off centre, over a blue background.
        constexpr double X = 10.0, Y = 1.0, Z = -2.5, HalfSize = 2.0;
        AddTestInstance(*Renderer, Square(float(HalfSize)), HalfResolutionMaterial(1, 0, 0, 1.0f), float(X), float(Y), float(Z));
        Frame.ClearColor = VectorSet(0, 0, 1, 0);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->HalfResolutionInstances.size(), 1u);

        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
        const double left = Lens.PixelX(X, Z - HalfSize), right = Lens.PixelX(X, Z + HalfSize);
        const double top = Lens.PixelY(X, Y + HalfSize), bottom = Lens.PixelY(X, Y - HalfSize);
        // Pixel centres more than 6 pixels (three half-resolution pixels: what the two blur
        // passes and the upsampling reach) inside the square are red, those as far outside blue.
        int red = 0, blue = 0;
        for (uint32_t y = 0; y < FrameHeight; ++y)
            for (uint32_t x = 0; x < FrameWidth; ++x)
            {
                const double cx = x + 0.5, cy = y + 0.5;
                const double inside = std::min({cx - left, right - cx, cy - top, bottom - cy});
                const std::array<float, 4>& pixel = At(pixels, x, y);
                if (inside > 6.0)
                {
                    EXPECT_NEAR(pixel[0], 1.0f, 2e-3) << x << ", " << y;
                    EXPECT_NEAR(pixel[2], 0.0f, 2e-3) << x << ", " << y;
                    ++red;
                }
                else if (inside < -6.0)
                {
                    EXPECT_EQ(pixel[0], 0.0f) << x << ", " << y;
                    EXPECT_EQ(pixel[2], 1.0f) << x << ", " << y;
                    ++blue;
                }
            }
        EXPECT_GT(red, 100);
        EXPECT_GT(blue, 5000);

        // Along the middle row and column the blurred coverage s passes 1/2 at the projected
        // edges, give or take the pixel that the half-resolution raster rounds them by. The
        // compose weighs the scene by the blurred transmittance (1 - s): blue = 1 - s there.
        const uint32_t row = uint32_t((top + bottom) * 0.5), column = uint32_t((left + right) * 0.5);
        auto crossing = [&](bool horizontal, double from, double to) {
            // The position between pixel centres where blue passes 0.5, walking from -> to.
            const int step = to > from ? 1 : -1;
            for (int i = int(from); i != int(to); i += step)
            {
                const float a = horizontal ? At(pixels, uint32_t(i), row)[2] : At(pixels, column, uint32_t(i))[2];
                const float b = horizontal ? At(pixels, uint32_t(i + step), row)[2] : At(pixels, column, uint32_t(i + step))[2];
                if ((a - 0.5f) * (b - 0.5f) <= 0.0f && a != b)
                    return i + 0.5 + step * double(a - 0.5f) / double(a - b);
            }
            return -1.0;
        };
        EXPECT_NEAR(crossing(true, (left + right) * 0.5, 0.0), left, 1.25);
        EXPECT_NEAR(crossing(true, (left + right) * 0.5, FrameWidth - 1.0), right, 1.25);
        EXPECT_NEAR(crossing(false, (top + bottom) * 0.5, 0.0), top, 1.25);
        EXPECT_NEAR(crossing(false, (top + bottom) * 0.5, FrameHeight - 1.0), bottom, 1.25);
        TearDown();
    }
}

namespace
{
// What the lit white wall (facing -x, metalness 0, roughness 1, specular level 0.04) sends to
// the eye at the origin from a point p, per unit of a light's linear radiance arriving from
// the direction l: Lambert's (1 - F) / pi plus GGX's D V F / (4 n.v n.l), times n.l.
double LitWallResponse(const FDVec& p, const FDVec& l)
{
    const FDVec n{-1.0, 0.0, 0.0, 0.0};
    const FDVec v = DNormalize(DSubtract({0.0, 0.0, 0.0, 0.0}, p));
    const FDVec h = DNormalize({l[0] + v[0], l[1] + v[1], l[2] + v[2], 0.0});
    const double nDotL = std::max(DDot3(n, l), 0.0), nDotV = std::max(DDot3(n, v), 1e-4);
    const double nDotH = std::max(DDot3(n, h), 0.0), vDotH = std::max(DDot3(v, h), 0.0);
    const double alpha2 = 1.0, k = 0.5;
    const double distribution = alpha2 / (M_PI * std::pow(nDotH * nDotH * (alpha2 - 1.0) + 1.0, 2.0));
    const double visibility = nDotV / (nDotV * (1.0 - k) + k) * (std::max(nDotL, 1e-4) / (std::max(nDotL, 1e-4) * (1.0 - k) + k));
    const double fresnel = 0.04 + 0.96 * std::pow(1.0 - vDotH, 5.0);
    const double specular = distribution * visibility * fresnel / std::max(4.0 * nDotV * std::max(nDotL, 1e-4), 1e-4);
    return ((1.0 - fresnel) / M_PI + specular) * nDotL;
}
} // namespace

// The lit white wall at x = 20 under one light of each kind, in one colour channel each: a
// point light whose radiance falls off as (1 - d / range)^e, a spot light whose edge fades
// between its inner and outer cone, and a directional light that does not fall off. Every
// pixel checked holds the double-precision shading of the model at its centre's point, for the
// textured material (white albedo, flat normal map) and the plain one alike.
TEST_F(FMainViewTest, EachKindOfLightShadesALitWallAsTheModelSays)
{
    if (!Start(FrameWidth, FrameHeight, 1))
        return;
    struct FCase
    {
        const char* Name;
        FRendererLightType Type;
        int Channel;
        FDVec Position; // the place of a point or spot light; toward the directional light
        double Range, Exponent, Intensity, InnerDeg, OuterDeg;
    };
    const FCase cases[] = {
        {"point light, linear falloff", FRLT_Point, 0, {8.0, 3.0, 4.0}, 30.0, 1.0, 2.0, 0.0, 0.0},
        {"point light, squared falloff, near the wall", FRLT_Point, 1, {17.0, -1.0, 2.0}, 12.0, 2.0, 3.0, 0.0, 0.0},
        {"spot light, its cone's edge across the wall", FRLT_Spot, 2, {8.0, 3.0, 4.0}, 40.0, 1.0, 4.0, 20.0, 40.0},
        {"directional light", FRLT_Directional, 0, {-12.0, 6.0, 8.0}, 0.0, 1.0, 1.5, 0.0, 0.0},
    };
    const double halfHeight = std::tan(FOV * M_PI / 360.0), halfWidth = halfHeight * double(FrameWidth) / FrameHeight;
    for (const bool plain : {false, true})
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Name << (plain ? ", plain material" : ", textured material"));
            BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
            AddTestInstance(*Renderer, Square(20.0f), LitWall(plain), 20, 0, 0);
            FRendererLight& light = AddWallLight(c.Type, false);
            light.Color = FVector4DFloat(c.Channel == 0 ? 1.0f : 0.0f, c.Channel == 1 ? 1.0f : 0.0f, c.Channel == 2 ? 1.0f : 0.0f, 1.0f);
            light.Intensity = float(c.Intensity);
            light.AttenuationExp = float(c.Exponent);
            if (c.Type != FRLT_Directional)
            {
                light.Transform.Rows[3] = VectorSet(float(c.Position[0]), float(c.Position[1]), float(c.Position[2]), 1.0f);
                light.InverseTransform = MatrixInverse(light.Transform);
                light.Range = float(c.Range);
                light.InnerAngleDeg = float(c.InnerDeg);
                light.OuterAngleDeg = float(c.OuterDeg);
                light.UpdateBounds(light.Range);
            }
            Frame.ClearColor = VectorSet(0, 0, 0, 0);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), 1u);
            const std::vector<std::array<float, 4>> pixels = ReadOutput();

            int lit = 0;
            for (uint32_t y = 2; y < FrameHeight; y += 5)
                for (uint32_t x = 3; x < FrameWidth; x += 5)
                {
                    // The point of the wall at the pixel's centre.
                    const FDVec p{20.0, (1.0 - (y + 0.5) / (0.5 * FrameHeight)) * halfHeight * 20.0,
                        ((x + 0.5) / (0.5 * FrameWidth) - 1.0) * halfWidth * 20.0, 0.0};
                    FDVec toLight = DNormalize(c.Position);
                    double attenuation = 1.0;
                    if (c.Type != FRLT_Directional)
                    {
                        const FDVec offset = DSubtract(c.Position, p);
                        toLight = DNormalize(offset);
                        attenuation = std::pow(std::clamp(1.0 - std::sqrt(DDot3(offset, offset)) / c.Range, 0.0, 1.0), c.Exponent);
                    }
                    if (c.Type == FRLT_Spot)
                    {
                        // The spot shines along +x: its local +y (the axis toward the light) is -x.
                        const double outer = std::cos(c.OuterDeg * M_PI / 360.0), inner = std::cos(c.InnerDeg * M_PI / 360.0);
                        attenuation *= std::clamp((-toLight[0] - outer) / (inner - outer), 0.0, 1.0);
                    }
                    const double expected = c.Intensity * attenuation * LitWallResponse(p, toLight);
                    const std::array<float, 4>& pixel = At(pixels, x, y);
                    SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << "), wall point (20, " << p[1] << ", " << p[2] << ")");
                    EXPECT_NEAR(pixel[c.Channel], expected, 2e-3 + 0.01 * expected);
                    for (int other = 0; other < 3; ++other)
                        if (other != c.Channel)
                        {
                            EXPECT_EQ(pixel[other], 0.0f) << "channel " << other;
                        }
                    lit += expected > 0.01 ? 1 : 0;
                }
            // Enough of the wall is lit for the values to mean something, and the spot's edge crosses it.
            EXPECT_GT(lit, 10);
        }
}

// The lit white wall under several white point lights at one place, some casting a shadow
// (the only caster stands behind the wall, so none falls on it) and the rest not: every
// light adds its share exactly once, whichever of the material's lighting paths shades it (no
// shadowed light, exactly one, or more), so each pixel holds the light count times the one
// light's double-precision shading; the plain material as the textured one.
TEST_F(FMainViewTest, EveryLightOfAFrameAddsItsShareOnce)
{
    if (!Start(FrameWidth, FrameHeight, 1, true))
        return;
    struct FCase
    {
        int Shadowed, Unshadowed;
    };
    const FCase cases[] = {{0, 1}, {0, 3}, {1, 0}, {1, 1}, {1, 3}, {2, 0}, {2, 2}, {3, 1}};
    const FDVec place{8.0, 3.0, 4.0, 0.0}; // AddWallLight's point light: range 40, linear falloff
    const double range = 40.0;
    const double halfHeight = std::tan(FOV * M_PI / 360.0), halfWidth = halfHeight * double(FrameWidth) / FrameHeight;
    for (const bool plain : {false, true})
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Shadowed << " lights with a shadow, " << c.Unshadowed << " without"
                                            << (plain ? ", plain material" : ", textured material"));
            FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
            camera.ShadowsFarPlane = 60.0f;
            BeginFrame(camera);
            AddTestInstance(*Renderer, Square(20.0f), LitWall(plain), 20, 0, 0);
            // A caster behind the wall, so that the lights with a shadow have one to draw.
            AddTestInstance(*Renderer, Square(1.0f), Material(1.0f, 0.0f, 0.0f), 24, 0, 0).CastsShadows = 1;
            for (int i = 0; i < c.Shadowed + c.Unshadowed; ++i)
                AddWallLight(FRLT_Point, i < c.Shadowed).Color = FVector4DFloat(1.0f, 1.0f, 1.0f, 1.0f);
            Frame.ClearColor = VectorSet(0, 0, 0, 0);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), size_t(c.Shadowed + c.Unshadowed));
            EXPECT_EQ(Scene->GetViewInputs().ShadowedLights, c.Shadowed);
            const std::vector<std::array<float, 4>> pixels = ReadOutput();

            const int count = c.Shadowed + c.Unshadowed;
            for (uint32_t y = 4; y < FrameHeight; y += 9)
                for (uint32_t x = 5; x < FrameWidth; x += 9)
                {
                    const FDVec p{20.0, (1.0 - (y + 0.5) / (0.5 * FrameHeight)) * halfHeight * 20.0,
                        ((x + 0.5) / (0.5 * FrameWidth) - 1.0) * halfWidth * 20.0, 0.0};
                    const FDVec offset = DSubtract(place, p);
                    const double attenuation = std::clamp(1.0 - std::sqrt(DDot3(offset, offset)) / range, 0.0, 1.0);
                    const double expected = count * attenuation * LitWallResponse(p, DNormalize(offset));
                    const std::array<float, 4>& pixel = At(pixels, x, y);
                    SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
                    for (int channel = 0; channel < 3; ++channel)
                        EXPECT_NEAR(pixel[channel], expected, 2e-3 + 0.01 * expected) << "channel " << channel;
                }
        }
}

// Frames in a row on one renderer, as when two scenes share it, each with its own light (red,
// then green, then blue, then a red light with a shadow, then green): the light table goes up
// without waiting for the GPU, so every frame's picture, copied out on the GPU before the next
// frame is recorded, must show its own light alone.
TEST_F(FMainViewTest, FramesInARowShadeWithTheirOwnLights)
{
    if (!Start(FrameWidth, FrameHeight, 1))
        return;
    FSceneMaterial* wall = LitWhite();
    FSceneMeshData* square = Square(20.0f);
    auto frame = [&](int channel, bool shadow) {
        BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
        AddTestInstance(*Renderer, square, wall, 20, 0, 0);
        FRendererLight& light = AddWallLight(FRLT_Point, shadow);
        light.Color = FVector4DFloat(channel == 0 ? 1.0f : 0.0f, channel == 1 ? 1.0f : 0.0f, channel == 2 ? 1.0f : 0.0f, 1.0f);
        Frame.ClearColor = VectorSet(0, 0, 0, 0);
        Frame.Render(FrontEnd, Renderer.Get());
    };
    const std::pair<int, bool> frames[] = {{0, false}, {1, false}, {2, false}, {0, true}, {1, false}};
    std::vector<FComPointer<FRHITexture2D>> copies;
    for (size_t i = 0; i < std::size(frames); ++i)
        copies.push_back(MakeHalfTexture(Device, FrameWidth, FrameHeight,
            std::vector<std::array<float, 4>>(size_t(FrameWidth) * FrameHeight, std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f})));
    // Pipelines and pooled targets are made in the first frames, which may wait.
    frame(0, false);
    frame(0, true);
    Device->WaitForGPU();

    FRHIContextPrimary* context = Device->GetPrimaryContext();
    for (size_t i = 0; i < std::size(frames); ++i)
    {
        frame(frames[i].first, frames[i].second);
        context->CopyResource(copies[i].Get(), Renderer->GetOutputTexture());
    }

    const uint32_t x = uint32_t(Lens.PixelX(20, 3)), y = uint32_t(Lens.PixelY(20, 2));
    for (size_t i = 0; i < copies.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const std::vector<std::array<float, 4>> pixels = ReadHalfTexels(Device, copies[i].Get());
        const std::array<float, 4>& pixel = At(pixels, x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(c == frames[i].first ? pixel[c] > 0.02f : pixel[c] == 0.0f) << "channel " << c << ": " << pixel[c];
    }
}
