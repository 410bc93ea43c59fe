// The render-target ring and the temporal reprojection pass on our Direct3D 12 layer
// (validation on) over the built data archive: frames written into a half-float texture, the
// pass run, and the frame and the kept history read back. Expected values come from the pass's
// formula (history + (current - history) x 0.1 where the history saw the same surface) with
// the reprojection worked out in double precision from the lens alone.

#include "SceneRendererTestSupport.h"

#include "Renderer/RendererRRTI.h"
#include "Renderer/TemporalReprojector.h"
#include "RHI/RHIContextPrimary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double CurrentWeight = 0.1;
constexpr float Background = 1000000.0f;

FReprojectionView MakeView(const FRendererCamera& camera, bool cut)
{
    FReprojectionView view;
    view.Position = camera.Eye;
    view.Direction = camera.Forward;
    view.CameraMatrix = camera.View;
    view.CameraMatrixInverse = camera.InverseView;
    view.ProjectionMatrix = camera.Projection;
    view.ProjectionMatrixInverse = camera.InverseProjection;
    view.CameraProjectionMatrix = camera.ViewProjection;
    view.CameraProjectionMatrixInverse = camera.InverseViewProjection;
    view.CameraProjectionMatrixInverseWithJitter = camera.InverseViewProjection;
    view.FOV = camera.FOV;
    view.Aspect = camera.Aspect;
    view.FrameParams[0] = camera.NearPlane;
    view.FrameParams[1] = camera.FarPlane;
    view.JitterFlagZ = camera.RightHanded;
    view.JitterFlagW = cut ? 1 : 0;
    return view;
}

class FTemporalReprojectorTest : public ::testing::Test
{
protected:
    // Not a multiple of 8: the last groups are partly outside.
    static constexpr uint32_t Width = 30, Height = 20;
    static constexpr double FOV = 60.0, Aspect = double(Width) / double(Height);

    void SetUp() override
    {
        App = std::make_unique<FSceneRendererTestApplication>();
        ASSERT_TRUE(App->Mounted);
        ASSERT_TRUE(App->DeviceReady);
        Device = App->GetDevice();
        Reprojector = MakeComPointer<FTemporalReprojector>();
        ASSERT_TRUE(Reprojector->Init(Width, Height));
    }

    void TearDown() override
    {
        Reprojector.Reset();
        App.reset();
    }

    FComPointer<FRHITexture2D> MakeFrame(const std::vector<std::array<float, 4>>& texels)
    {
        std::vector<uint16_t> halves(texels.size() * 4);
        for (size_t i = 0; i < texels.size(); ++i)
            for (int c = 0; c < 4; ++c)
                halves[i * 4 + c] = FloatToHalf(texels[i][c]);
        return Device->CreateTexture2D(Width, Height, FRHIPF_R16G16B16A16Float, 1, false, true, false, true, false, false, false, false, 0,
            false, halves.data(), Width * 8);
    }

    // Runs the pass over the texels and returns the frame as the pass left it.
    std::vector<std::array<float, 4>> Run(const std::vector<std::array<float, 4>>& texels, const FReprojectionView& current,
        const FReprojectionView& previous)
    {
        FComPointer<FRHITexture2D> frame = MakeFrame(texels);
        Reprojector->Reproject(Device->GetPrimaryContext(), current, previous, frame.Get(), nullptr);
        return ReadHalfTexels(Device, frame.Get());
    }

    std::vector<std::array<float, 4>> Solid(float r, float g, float b, float distance)
    {
        return std::vector<std::array<float, 4>>(Width * Height, {r, g, b, distance});
    }

    // The distance along pixel (x, y)'s ray of MakeTestCamera moved to (0, 0, eyeZ) to the
    // plane x = planeX, and the tangents of its ray.
    static double PlaneDistance(uint32_t x, uint32_t y, double planeX, double* ty = nullptr, double* tz = nullptr)
    {
        const double t = std::tan(FOV * M_PI / 360.0);
        const double sz = ((x + 0.5) / Width * 2.0 - 1.0) * t * Aspect;
        const double sy = (1.0 - (y + 0.5) / Height * 2.0) * t;
        if (ty)
            *ty = sy;
        if (tz)
            *tz = sz;
        return planeX * std::sqrt(1.0 + sy * sy + sz * sz);
    }

    std::unique_ptr<FSceneRendererTestApplication> App;
    FRHIDevice* Device = nullptr;
    FComPointer<FTemporalReprojector> Reprojector;
};

void ExpectNear(const std::array<float, 4>& texel, double r, double g, double b, double tolerance = 4e-3)
{
    EXPECT_NEAR(texel[0], r, tolerance);
    EXPECT_NEAR(texel[1], g, tolerance);
    EXPECT_NEAR(texel[2], b, tolerance);
}
} // namespace

TEST(RendererRRTI, SetsSwapEveryFrame)
{
    FSceneRendererTestApplication app;
    ASSERT_TRUE(app.DeviceReady);
    FComPointer<FRendererRRTI> ring = MakeComPointer<FRendererRRTI>();
    ring->AdvanceFrame();
    ASSERT_TRUE(ring->CreateTargets(12, 6));
    EXPECT_EQ(ring->GetFrameCounter(), 0u);
    const uint32_t formats[3] = {FRHIPF_R32G32B32A32Float, FRHIPF_R16G16B16A16Float, FRHIPF_R16G16B16A16Float};
    for (uint32_t i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(ring->Targets[i]);
        EXPECT_EQ(ring->Targets[i]->Width, 12u);
        EXPECT_EQ(ring->Targets[i]->Height, 6u);
        EXPECT_EQ(ring->Targets[i]->Format, formats[i % 3]);
    }
    for (uint32_t frame = 0; frame < 3; ++frame)
    {
        const uint32_t current = frame % 2 == 0 ? 0 : 3, previous = 3 - current;
        for (uint32_t i = 0; i < 3; ++i)
        {
            FComPointer<FRHITexture2D> target;
            ring->GetCurrentTarget(target, i);
            EXPECT_EQ(target.Get(), ring->Targets[current + i].Get());
            ring->GetPreviousTarget(target, i);
            EXPECT_EQ(target.Get(), ring->Targets[previous + i].Get());
        }
        ring->AdvanceFrame();
    }
    FComPointer<FRHITexture2D> none;
    ring->GetCurrentTarget(none, 3);
    EXPECT_FALSE(none);
}

TEST_F(FTemporalReprojectorTest, BlendsWithHistoryAndCameraCutsResetIt)
{
    const FRendererCamera camera = MakeTestCamera(float(FOV), float(Aspect));
    const FReprojectionView cut = MakeView(camera, true), still = MakeView(camera, false);
    // Every pixel on the plane x = 10; per-pixel colours.
    auto frame = [&](double base) {
        std::vector<std::array<float, 4>> texels(Width * Height);
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
                texels[y * Width + x] = {float(base + 0.01 * x), float(0.5 - 0.02 * y), float(base), float(PlaneDistance(x, y, 10.0))};
        return texels;
    };
    // A cut: the frame as it was, and it becomes the history.
    const auto a = frame(0.2);
    auto out = Run(a, cut, cut);
    for (size_t i = 0; i < out.size(); ++i)
        ExpectNear(out[i], a[i][0], a[i][1], a[i][2]);
    const auto history = ReadHalfTexels(Device, Reprojector->GetPreviousTarget());
    for (size_t i = 0; i < out.size(); ++i)
        ExpectNear(history[i], a[i][0], a[i][1], a[i][2]);

    // The same view: history + (current - history) x 0.1, twice over.
    const auto b = Solid(0.9f, 0.1f, 0.6f, 0.0f);
    auto bPlane = frame(0.0);
    for (size_t i = 0; i < bPlane.size(); ++i)
        bPlane[i] = {0.9f, 0.1f, 0.6f, bPlane[i][3]};
    out = Run(bPlane, still, still);
    std::vector<std::array<double, 3>> expected(out.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        for (int c = 0; c < 3; ++c)
            expected[i][c] = a[i][c] + (b[i][c] - a[i][c]) * CurrentWeight;
        ExpectNear(out[i], expected[i][0], expected[i][1], expected[i][2]);
        EXPECT_NEAR(out[i][3], bPlane[i][3], 0.02); // the frame keeps its distance
    }
    out = Run(bPlane, still, still);
    for (size_t i = 0; i < out.size(); ++i)
        ExpectNear(out[i], expected[i][0] + (b[i][0] - expected[i][0]) * CurrentWeight,
            expected[i][1] + (b[i][1] - expected[i][1]) * CurrentWeight, expected[i][2] + (b[i][2] - expected[i][2]) * CurrentWeight);

    // A cut drops all of that: the next blend starts from the cut frame.
    const auto c = frame(0.5);
    out = Run(c, cut, still);
    for (size_t i = 0; i < out.size(); ++i)
        ExpectNear(out[i], c[i][0], c[i][1], c[i][2]);
    out = Run(bPlane, still, cut);
    for (size_t i = 0; i < out.size(); ++i)
        ExpectNear(out[i], c[i][0] + (0.9 - c[i][0]) * CurrentWeight, c[i][1] + (0.1 - c[i][1]) * CurrentWeight,
            c[i][2] + (0.6 - c[i][2]) * CurrentWeight);
}

TEST_F(FTemporalReprojectorTest, HistoryFollowsTheCameraAndIsDroppedWhereTheSurfaceDiffers)
{
    // First frame from the origin: a gradient in x on the plane x = 10.
    const FRendererCamera first = MakeTestCamera(float(FOV), float(Aspect));
    std::vector<std::array<float, 4>> texels(Width * Height);
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
            texels[y * Width + x] = {float((x + 0.5) / Width), 0.5f, 0.0f, float(PlaneDistance(x, y, 10.0))};
    const FReprojectionView firstView = MakeView(first, true);
    Run(texels, firstView, firstView);

    // The camera moves 1.5 to the right (+z): the same plane, except a nearer surface on the
    // left third of the picture, which the history did not see.
    const double shift = 1.5;
    FRendererCamera second = MakeTestCamera(float(FOV), float(Aspect));
    second.Transform = Translation(0.0f, 0.0f, float(shift));
    second.UpdateMatrices();
    std::vector<std::array<float, 4>> current(Width * Height);
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
            current[y * Width + x] = {0.0f, 1.0f, 1.0f, float(x < Width / 3 ? PlaneDistance(x, y, 6.0) : PlaneDistance(x, y, 10.0))};
    const auto out = Run(current, MakeView(second, false), firstView);

    const double t = std::tan(FOV * M_PI / 360.0);
    uint32_t blended = 0, dropped = 0;
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
        {
            SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
            const std::array<float, 4>& texel = out[y * Width + x];
            if (x < Width / 3)
            {
                ExpectNear(texel, 0.0, 1.0, 1.0);
                ++dropped;
                continue;
            }
            double ty = 0, tz = 0;
            PlaneDistance(x, y, 10.0, &ty, &tz);
            // The hit point seen from the first camera, in pixels.
            const double previousX = ((10.0 * tz + shift) / 10.0 / (t * Aspect) + 1.0) * 0.5 * Width;
            if (previousX > Width)
            {
                ExpectNear(texel, 0.0, 1.0, 1.0); // outside the previous view
                ++dropped;
            }
            else if (previousX >= 0.5 && previousX <= Width - 0.5)
            {
                // Linear filtering of a gradient sampled at texel centres gives the gradient.
                const double history = previousX / Width;
                ExpectNear(texel, history * (1.0 - CurrentWeight), 0.5 + 0.5 * CurrentWeight, CurrentWeight);
                ++blended;
            }
        }
    EXPECT_GT(blended, Width * Height / 3);
    EXPECT_GT(dropped, Width * Height / 3);
}

TEST_F(FTemporalReprojectorTest, BackgroundIsReprojectedAsADirection)
{
    // Far away, a sideways move changes nothing: the background blends in place.
    const FRendererCamera first = MakeTestCamera(float(FOV), float(Aspect));
    std::vector<std::array<float, 4>> texels(Width * Height);
    for (uint32_t i = 0; i < Width * Height; ++i)
        texels[i] = {float(i % Width) / Width, float(i / Width) / Height, 0.25f, Background};
    const FReprojectionView firstView = MakeView(first, true);
    Run(texels, firstView, firstView);
    FRendererCamera second = MakeTestCamera(float(FOV), float(Aspect));
    second.Transform = Translation(0.0f, 3.0f, 2.0f);
    second.UpdateMatrices();
    const auto out = Run(Solid(1.0f, 1.0f, 1.0f, Background), MakeView(second, false), firstView);
    for (uint32_t i = 0; i < Width * Height; ++i)
        ExpectNear(out[i], texels[i][0] + (1.0 - texels[i][0]) * CurrentWeight, texels[i][1] + (1.0 - texels[i][1]) * CurrentWeight,
            0.25 + 0.75 * CurrentWeight);
}

TEST_F(FTemporalReprojectorTest, WithoutItsShaderInitFails)
{
    // An archive without "Shaders/SYSTemporalReprojection.efo.dx11".
    Reprojector.Reset();
    App.reset();
    FRendererTestApplication empty("", 16, 16);
    ASSERT_TRUE(empty.DeviceReady);
    FComPointer<FTemporalReprojector> reprojector = MakeComPointer<FTemporalReprojector>();
    EXPECT_FALSE(reprojector->Init(16, 16));
    EXPECT_FALSE(reprojector->GetPreviousTarget());
}
