// Whole frames of the rasterising scene renderer through FRenderer::RenderScene, read back from
// its output texture: meshes where the camera projects them in their unlit colours, the sky
// box, the background image, the multisample resolves, the reflection history and a demo scene
// collected by the scene model.

#include "SceneRendererFixture.h"

#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

struct FPlacedSquare
{
    std::array<float, 3> Position;
    std::array<float, 3> Color;
};

// Background of a half-float target: "nothing" (1000000) is at least the largest half.
void ExpectBackground(const std::array<float, 4>& texel, float r, float g, float b)
{
    EXPECT_EQ(texel[0], r);
    EXPECT_EQ(texel[1], g);
    EXPECT_EQ(texel[2], b);
    EXPECT_GE(texel[3], 65504.0f);
}
} // namespace

TEST_F(FSceneRendererTest, MeshesAppearWhereTheCameraProjectsThemInTheirUnlitColours)
{
    struct FCase
    {
        int32_t Samples;
        bool Workers;
    };
    for (const FCase& c : {FCase{1, false}, FCase{4, false}, FCase{1, true}, FCase{4, true}})
    {
        SCOPED_TRACE(testing::Message() << "samples " << c.Samples << (c.Workers ? " with workers" : ""));
        if (!Start(64, 48, c.Samples, c.Workers))
            return;
        EXPECT_EQ(Scene->IsMultisampled(), c.Samples == 4);
        const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
        BeginFrame(camera);
        FSceneMeshData* square = Square(1.0f);
        const FPlacedSquare visible[3] = {{{10, 0, 0}, {0.25f, 0.5f, 0.75f}}, {{12, 3, -4}, {1.0f, 0.5f, 0.0f}}, {{20, -4, 6}, {0, 0, 1}}};
        for (const FPlacedSquare& placed : visible)
            AddTestInstance(*Renderer, square, Material(placed.Color[0], placed.Color[1], placed.Color[2]), placed.Position[0],
                placed.Position[1], placed.Position[2]);
        // Behind the first square (hidden by it), behind the camera and beside the view.
        AddTestInstance(*Renderer, square, Material(1, 1, 0), 15, 0, 0);
        AddTestInstance(*Renderer, square, Material(1, 0, 1), -10, 0, 0);
        AddTestInstance(*Renderer, square, Material(0, 1, 1), 10, 0, 30);
        Frame.ClearColor = VectorSet(0.125f, 0.25f, 0.5f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());

        EXPECT_EQ(Scene->OpaqueInstances.size(), 4u) << "the squares behind the camera and beside the view are culled";
        EXPECT_EQ(Scene->ZPrePassInstances.size(), 4u);
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);
        const FTestProjection lens{FOV, 64.0 / 48.0, double(Width), double(Height)};
        for (const FPlacedSquare& placed : visible)
        {
            const uint32_t x = uint32_t(lens.PixelX(placed.Position[0], placed.Position[2]));
            const uint32_t y = uint32_t(lens.PixelY(placed.Position[0], placed.Position[1]));
            // The alpha: the square's view depth.
            EXPECT_EQ(At(pixels, x, y), Rgba(placed.Color[0], placed.Color[1], placed.Color[2], placed.Position[0])) << "pixel " << x << "," << y;
        }
        ExpectBackground(At(pixels, 0, 0), 0.125f, 0.25f, 0.5f);
        ExpectBackground(At(pixels, Width - 1, Height - 1), 0.125f, 0.25f, 0.5f);
        TearDown();
    }
}

// The depth pre-pass is recorded on a worker into the secondary context and executed by the
// primary one; once the GPU is done with it, its command list goes back to the pool and may
// become the primary's. The worker's next recording must not take that list back from under
// the primary (which then drew with its state wiped).
TEST_F(FSceneRendererTest, FramesInARowWithTheWorkerDepthPrePassKeepDrawing)
{
    if (!Start(64, 48, 1, true))
        return;
    const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
    FSceneMeshData* square = Square(1.0f);
    const FTestProjection lens{FOV, 64.0 / 48.0, double(Width), double(Height)};
    for (int frame = 0; frame < 6; ++frame)
    {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        BeginFrame(camera);
        const float red = 0.125f * float(frame + 1);
        AddTestInstance(*Renderer, square, Material(red, 0.5f, 0.25f), 10, 0, 0);
        Frame.Render(FrontEnd, Renderer.Get());
        EXPECT_EQ(Scene->ZPrePassInstances.size(), 1u);
        Device->WaitForGPU();
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);
        EXPECT_EQ(At(pixels, uint32_t(lens.PixelX(10, 0)), uint32_t(lens.PixelY(10, 0))), Rgba(red, 0.5f, 0.25f, 10.0f));
    }
}

TEST_F(FSceneRendererTest, SkinnedMeshesDrawWithTheSkinnedTechniqueAtTheirBonesPlace)
{
    if (!Start(64, 48, 1))
        return;
    const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
    BeginFrame(camera);
    FSceneMeshData* skinned = Square(0.5f, 0);
    ASSERT_TRUE(skinned->HasSkinWeights());
    EXPECT_FALSE(Square(0.5f)->HasSkinWeights());
    // The bone lifts the square by 2 and moves it 3 to the right; the same mesh data without
    // skin matrices stays where its record puts it.
    FRendererMeshInstance& moved = AddTestInstance(*Renderer, skinned, Material(1, 0, 0), 10, 0, 0);
    moved.SkinMatrices = {Translation(0, 2, 3)};
    AddTestInstance(*Renderer, skinned, Material(0, 1, 0), 10, -2, -3);
    Frame.Render(FrontEnd, Renderer.Get());

    const std::vector<std::array<float, 4>> pixels = ReadOutput();
    const FTestProjection lens{FOV, 64.0 / 48.0, double(Width), double(Height)};
    auto pixel = [&](double x, double y, double z) { return At(pixels, uint32_t(lens.PixelX(x, z)), uint32_t(lens.PixelY(x, y))); };
    // Alpha: the squares' view depth.
    EXPECT_EQ(pixel(10, 2, 3), Rgba(1, 0, 0, 10));
    EXPECT_EQ(pixel(10, -2, -3), Rgba(0, 1, 0, 10));
    ExpectBackground(pixel(10, 0, 0), 0, 0, 0);
}

// Skin matrices change every frame while earlier frames are still on the GPU, and two
// passes through one renderer in a frame (two scenes sharing it) reuse the same cache entry
// before the frame is submitted. Each pass's picture, copied out on the GPU as it is drawn and
// read back only at the end, shows that pass's pose and no other.
TEST_F(FSceneRendererTest, SkinnedMeshesInFramesInFlightEachShowTheirOwnPose)
{
    for (const bool workers : {false, true})
    {
        SCOPED_TRACE(workers ? "with workers" : "on the main thread");
        if (!Start(64, 48, 1, workers))
            return;
        const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
        FSceneMeshData* skinned = Square(0.5f, 0);
        FRHIContext* context = Device->GetPrimaryContext();
        constexpr int Frames = 4, PassesPerFrame = 2, Passes = Frames * PassesPerFrame;
        // The bone's offsets (y, z): a grid 4 units apart vertically, 3 across, all in view.
        auto pose = [](int pass) { return std::array<float, 2>{pass % 2 ? 2.0f : -2.0f, -4.5f + 3.0f * float(pass / 2)}; };
        // Alpha: the square's view depth.
        auto colour = [](int pass) { return Rgba(0.125f * float(pass + 1), 1.0f - 0.125f * float(pass), 0.5f, 10.0f); };
        std::vector<FComPointer<FRHITexture2D>> copies;
        for (int frame = 0; frame < Frames; ++frame)
        {
            for (int inFrame = 0; inFrame < PassesPerFrame; ++inFrame)
            {
                const int pass = frame * PassesPerFrame + inFrame;
                BeginFrame(camera);
                const std::array<float, 4> c = colour(pass);
                FRendererMeshInstance& instance = AddTestInstance(*Renderer, skinned, Material(c[0], c[1], c[2]), 10, 0, 0);
                instance.SkinMatrices = {Translation(0, pose(pass)[0], pose(pass)[1])};
                Frame.Render(FrontEnd, Renderer.Get());
                FRHITexture2D* output = Renderer->GetOutputTexture();
                ASSERT_TRUE(output);
                copies.push_back(Device->CreateTexture2D(output->Width, output->Height, output->Format, 1, false, false, false, false,
                    false, false, false, false, 0, false));
                ASSERT_TRUE(copies.back());
                context->CopyResource(copies.back().Get(), output);
            }
            // Submitted without waiting: the next frame records while this one may still run.
            context->Flush();
        }
        Device->WaitForGPU();

        const FTestProjection lens{FOV, 64.0 / 48.0, double(Width), double(Height)};
        for (int pass = 0; pass < Passes; ++pass)
        {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            const std::vector<std::array<float, 4>> pixels = ReadHalfTexels(Device, copies[size_t(pass)].Get());
            ASSERT_EQ(pixels.size(), size_t(Width) * Height);
            for (int other = 0; other < Passes; ++other)
            {
                const uint32_t x = uint32_t(lens.PixelX(10.0, pose(other)[1]));
                const uint32_t y = uint32_t(lens.PixelY(10.0, pose(other)[0]));
                if (other == pass)
                    EXPECT_EQ(At(pixels, x, y), colour(pass)) << "its own pose at " << x << "," << y;
                else
                    ExpectBackground(At(pixels, x, y), 0, 0, 0);
            }
        }
        TearDown();
    }
}

TEST_F(FSceneRendererTest, TheSkyBoxFillsWhereNothingIsDrawn)
{
    if (!Start(48, 48, 1))
        return;
    // Six faces of their own colour: +x, -x, +y, -y, +z, -z.
    const float faces[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 0}, {0, 1, 1, 0}, {1, 0, 1, 0}};
    FComPointer<FRHITextureCubemap> cube =
        Device->CreateTextureCubemap(4, FRHIPF_R32G32B32A32Float, 1, true, false, false, false, false, false, false, false, 0);
    ASSERT_TRUE(cube);
    FComPointer<FRHIContext> primary(Device->GetPrimaryContext());
    for (uint32_t face = 0; face < 6; ++face)
    {
        uint32_t pitch = 0;
        uint8_t* texels = static_cast<uint8_t*>(cube->Map(FRHIMM_SyncWaitWrite, face, 0, &pitch, primary));
        ASSERT_NE(texels, nullptr);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                memcpy(texels + y * pitch + x * 16, faces[face], 16);
        cube->Unmap(face, 0, primary, true);
    }
    // A wide lens, so that the view reaches several faces.
    const float fov = 120.0f;
    const FRendererCamera camera = MakeTestCamera(fov, 1.0f);
    Fog.SkylightForce = 0.5f;
    BeginFrame(camera, true, FComPointer<FRHITexture>(cube.Get()));
    AddTestInstance(*Renderer, Square(1.0f), Material(0.25f, 0.25f, 0.25f), 10, 0, 0);
    Frame.Render(FrontEnd, Renderer.Get());

    const std::vector<std::array<float, 4>> pixels = ReadOutput();
    const double t = std::tan(fov * M_PI / 360.0);
    int checked = 0;
    for (uint32_t y = 0; y < Height; y += 3)
        for (uint32_t x = 0; x < Width; x += 3)
        {
            // The pixel's ray in world space (forward +x, up +y, right +z) and the cube lookup
            // the sky takes for a right-handed camera: (y, z, x).
            const double u = (x + 0.5) / Width, v = (y + 0.5) / Height;
            const double ray[3] = {1.0, (1.0 - 2.0 * v) * t, (2.0 * u - 1.0) * t};
            const double lookup[3] = {ray[1], ray[2], ray[0]};
            int major = 0;
            for (int axis = 1; axis < 3; ++axis)
                if (std::fabs(lookup[axis]) > std::fabs(lookup[major]))
                    major = axis;
            double second = 0.0;
            for (int axis = 0; axis < 3; ++axis)
                if (axis != major)
                    second = std::max(second, std::fabs(lookup[axis]));
            const bool onSquare = std::fabs(ray[1] * 10.0) < 1.2 && std::fabs(ray[2] * 10.0) < 1.2;
            // A 4-texel face blends into its neighbours over its outer half texels.
            if (onSquare || second > std::fabs(lookup[major]) * 0.7)
                continue; // the square, or near an edge between faces
            const int face = major * 2 + (lookup[major] < 0.0 ? 1 : 0);
            const std::array<float, 4>& texel = At(pixels, x, y);
            EXPECT_EQ(texel[0], faces[face][0] * 0.5f) << x << "," << y;
            EXPECT_EQ(texel[1], faces[face][1] * 0.5f) << x << "," << y;
            EXPECT_EQ(texel[2], faces[face][2] * 0.5f) << x << "," << y;
            EXPECT_GE(texel[3], 65504.0f);
            ++checked;
        }
    EXPECT_GT(checked, 60);
    EXPECT_EQ(At(pixels, Width / 2, Height / 2), Rgba(0.25f, 0.25f, 0.25f, 10)) << "the square, at view depth 10";
}

TEST_F(FSceneRendererTest, TheBackgroundImageFillsWhereNothingIsDrawnThroughItsRectangle)
{
    if (!Start(32, 16, 1))
        return;
    // 8 x 2 texels: the left half dark red, the right half light blue.
    std::vector<std::array<float, 4>> texels(16);
    for (uint32_t i = 0; i < 16; ++i)
        texels[i] = (i % 8) < 4 ? Rgba(0.5f, 0, 0, 1) : Rgba(0, 0.5f, 1, 1);
    Frame.BackgroundImage = MakeHalfTexture(Device, 8, 2, texels);
    const FRendererCamera camera = MakeTestCamera(FOV, 2.0f);

    struct FCase
    {
        float Rect[4];
        float LeftRed, RightRed; // the red channel at the left and right quarter of the frame
    };
    const FCase cases[] = {{{0, 1, 0, 1}, 0.5f, 0.0f}, {{0.5f, 1, 0, 1}, 0.0f, 0.0f}, {{0, 0.5f, 0, 1}, 0.5f, 0.5f}};
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rectangle " << c.Rect[0] << " to " << c.Rect[1]);
        memcpy(Frame.BackgroundRect, c.Rect, sizeof(c.Rect));
        BeginFrame(camera);
        Frame.Render(FrontEnd, Renderer.Get());
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        for (uint32_t y = 0; y < Height; ++y)
        {
            EXPECT_EQ(At(pixels, 4, y)[0], c.LeftRed);
            EXPECT_EQ(At(pixels, Width - 5, y)[0], c.RightRed);
            EXPECT_GE(At(pixels, 4, y)[3], 65504.0f);
        }
    }
}

TEST_F(FSceneRendererTest, MultisampleResolvesAverageTheColourAndKeepTheSmallestAlphaAndDepth)
{
    if (!Start(32, 16, 4))
        return;
    if (!Scene->IsMultisampled())
        GTEST_SKIP() << "the device offers no 4x multisampling";
    const float aspect = 2.0f;
    const FRendererCamera camera = MakeTestCamera(FOV, aspect, 0.5f, 200.0f);
    BeginFrame(camera);
    // A large square whose right edge runs through the centres of pixel column 20: per the
    // standard 4x pattern two samples of those pixels lie left of their centre (covered), two
    // right of it.
    const double distance = 10.0;
    const double halfWidth = std::tan(FOV * M_PI / 360.0) * aspect * distance; // half the view's width at that distance
    const double edgeZ = ((20.5 / Width) * 2.0 - 1.0) * halfWidth;
    const float half = 4.0f;
    AddTestInstance(*Renderer, Square(half), Material(1, 0, 0), float(distance), 0, float(edgeZ - half));
    Frame.ClearColor = VectorSet(0, 0, 1, 0);
    Frame.Render(FrontEnd, Renderer.Get());

    const std::vector<std::array<float, 4>> pixels = ReadOutput();
    for (uint32_t y = 4; y < 12; ++y)
    {
        // Alpha: the distance, the square's view depth; the background's is larger.
        EXPECT_EQ(At(pixels, 19, y), Rgba(1, 0, 0, 10));
        EXPECT_EQ(At(pixels, 20, y), Rgba(0.5f, 0, 0.5f, 10)) << "row " << y << ": half the samples, the smallest alpha";
        ExpectBackground(At(pixels, 21, y), 0, 0, 1);
    }

    Scene->ResolveDepth(Device->GetPrimaryContext());
    const std::vector<float> depths = ReadFloatTexels(Device, Scene->DepthBufferCopy.Get());
    // Depth of the square by the right-handed projection: far (d - near) / ((far - near) d).
    const double expected = 200.0 * (distance - 0.5) / ((200.0 - 0.5) * distance);
    for (uint32_t y = 4; y < 12; ++y)
    {
        EXPECT_NEAR(depths[y * Width + 19], expected, 1e-6);
        EXPECT_NEAR(depths[y * Width + 20], expected, 1e-6) << "the smallest depth of the pixel's samples";
        EXPECT_EQ(depths[y * Width + 21], 1.0f);
    }
}

TEST_F(FSceneRendererTest, TheReflectionHistoryHoldsThePreviousFramesColourAndCamera)
{
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(32, 16, samples))
            return;
        Frame.History = MakeComPointer<FRendererSSRHistory>();
        ASSERT_TRUE(Frame.History->CreateTarget(32, 16));
        EXPECT_FALSE(Frame.History->GetHistoryTexture());

        FRendererCamera camera = MakeTestCamera(FOV, 2.0f);
        BeginFrame(camera);
        AddTestInstance(*Renderer, Square(1.0f), Material(0, 1, 0), 10, 0, 0);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_TRUE(Frame.History->GetHistoryTexture());
        const std::vector<std::array<float, 4>> first = ReadOutput();
        EXPECT_EQ(ReadHalfTexels(Device, Frame.History->GetHistoryTexture().Get()), first);
        float expected[16], kept[16];
        memcpy(expected, camera.View.Rows, 64);
        memcpy(kept, Frame.History->GetPreviousView().CameraMatrix.Rows, 64);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(kept[i], expected[i]);

        // A history of another size than the scene colour cannot take a whole copy: it is left
        // as it is.
        FComPointer<FRendererSSRHistory> other = MakeComPointer<FRendererSSRHistory>();
        ASSERT_TRUE(other->CreateTarget(16, 16));
        Frame.History = other;
        BeginFrame(camera);
        Frame.Render(FrontEnd, Renderer.Get());
        EXPECT_FALSE(other->GetHistoryTexture());
        EXPECT_EQ(other->GetCopyCount(), 0u);
        Frame.History.Reset();
        TearDown();
    }
}

TEST_F(FSceneRendererTest, ADemoSceneRendersThroughItsCollection)
{
    App = std::make_unique<FSceneRendererTestApplication>(false, "Data.exe", true);
    ASSERT_TRUE(App->Mounted && App->DeviceReady && App->ScenesReady);
    FrontEnd = App->StartRenderer();
    Device = App->GetDevice();
    Width = 64;
    Height = 36;
    Renderer = FrontEnd->CreateSceneRenderer(Width, Height, 1, 0, VectorSet(0, 1, 0, 0));
    ASSERT_TRUE(Renderer);
    Scene = static_cast<FSceneRenderer*>(Renderer.Get());
    FComPointer<FScene> orbits;
    App->GetSceneManager()->LoadScene(orbits, "Scenes/Orbits.zv", false, nullptr, nullptr);
    ASSERT_TRUE(orbits && orbits->GetRoot());
    orbits->Update(0.0f, true, {});
    FSceneResource* observer = orbits->FindObject(ComputeNameKey("Observer")).Get();
    ASSERT_TRUE(observer && observer->Type == FSRT_Camera);
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    FRendererCamera camera;
    static_cast<FSceneCamera*>(observer)->SetupRendererCamera(root, camera);
    camera.Aspect = float(Width) / float(Height);
    // The scene's camera looks at the origin along its local +z; the render camera of a y-up
    // scene looks along its local +x: its rows become forward, up and right.
    const FVectorXMV eye = camera.Transform.Rows[3];
    const FVectorXMV forward = Vector3Normalize(_mm_sub_ps(VectorSet(0, 0, 0, 1), eye));
    const FVectorXMV right = Vector3Normalize(Vector3Cross(forward, VectorSet(0, 1, 0, 0)));
    camera.Transform.Rows[0] = forward;
    camera.Transform.Rows[1] = Vector3Cross(right, forward);
    camera.Transform.Rows[2] = right;

    BeginFrame(camera);
    Renderer->CollectScene(orbits, root);
    Frame.ClearColor = VectorSet(0, 0, 0, 0);
    Frame.Render(FrontEnd, Renderer.Get());

    // Eight meshes and four lights; the key light and the core's glow are seen, the spot swept
    // to intensity 0 at the start is not.
    EXPECT_EQ(Renderer->MeshInstances.size(), 8u);
    ASSERT_EQ(Renderer->Lights.size(), 4u);
    auto visible = [&](size_t index) {
        return std::find(Scene->VisibleLights.begin(), Scene->VisibleLights.end(), &Renderer->Lights[index]) != Scene->VisibleLights.end();
    };
    EXPECT_TRUE(visible(0));
    EXPECT_FALSE(visible(2));
    EXPECT_TRUE(visible(3));
    // The camera looks at the origin, where the unlit core (emission 1, 0.9, 0.7 over the
    // default albedo) sits: the centre of the frame shows its hue.
    const std::vector<std::array<float, 4>> pixels = ReadOutput();
    const std::array<float, 4>& centre = At(pixels, Width / 2, Height / 2);
    ASSERT_GT(centre[0], 0.1f);
    EXPECT_NEAR(centre[1] / centre[0], 0.9f, 5e-3);
    EXPECT_NEAR(centre[2] / centre[0], 0.7f, 5e-3);
    // Alpha: the view depth of the core's near side, a sphere of radius 1 (its facets lie
    // within a few hundredths of it) about the point the camera looks at.
    EXPECT_NEAR(centre[3], VectorGetX(Vector3Length(eye)) - 1.0f, 0.05f);
    Renderer->ClearSubmissions();
    orbits.Reset();
}
