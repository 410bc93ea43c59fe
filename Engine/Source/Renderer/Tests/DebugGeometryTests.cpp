// Debug lines over rendered frames, read back: lines, boxes, crosses and axes land on the pixels
// where the camera projects them (worked out here in double precision from the lens), with
// their colours squared, hidden behind the scene's surfaces when drawn with the scene's depth,
// drawn inside the main view or over a target after the frame, and gone once drawn.

#include "SceneRendererFixture.h"

#include "RHI/RHIContextPrimary.h"

#include <cmath>
#include <functional>

namespace
{
constexpr float DebugWallX = 10.0f;

class FDebugGeometryTest : public FSceneRendererTest
{
protected:
    double Aspect() const { return double(Width) / double(Height); }
    double TanHalf() const { return std::tan(FOV * M_PI / 360.0); }
    // World z and y at depth x (along the camera's +x) that project onto the centre of the
    // pixel column / row.
    double ZAt(double column, double x) const { return ((column + 0.5) / (Width * 0.5) - 1.0) * TanHalf() * Aspect() * x; }
    double YAt(double row, double x) const { return (1.0 - (row + 0.5) / (Height * 0.5)) * TanHalf() * x; }
    FVector3DFloat PointAt(double column, double row, double x) const
    {
        return FVector3DFloat(float(x), float(YAt(row, x)), float(ZAt(column, x)));
    }
    const FTestProjection Lens() const { return FTestProjection{FOV, Aspect(), double(Width), double(Height)}; }

    // A frame of the grey wall at x = DebugWallX filling the view; add queues the debug geometry;
    // debug draws it inside the main view.
    void RenderFrame(const std::function<void()>& add, bool debug)
    {
        BeginFrame(MakeTestCamera(FOV, float(Width) / float(Height)));
        AddTestInstance(*Renderer, Square(8.0f), Material(0.5f, 0.5f, 0.5f), DebugWallX, 0, 0);
        if (add)
            add();
        FComPointer<FRendererRRTI> rrti;
        FrontEnd->RenderScene(Renderer.Get(), Frame.ClearColor, Frame.BackgroundImage, Frame.BackgroundRect, Frame.History,
            Frame.SSRSettings, rrti, debug ? 1 : 0);
    }

    // A render target of the size holding the colour, cleared or with the frame copied in.
    FComPointer<FPooledRendertarget> MakeTarget(uint32_t w, uint32_t h, bool copyFrame, float grey)
    {
        FComPointer<FPooledRendertarget> target =
            FrontEnd->GetPooledRendertarget(int32_t(w), int32_t(h), 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 0, 0, 0, 0, 0);
        EXPECT_TRUE(target);
        FRHIContextPrimary* context = Device->GetPrimaryContext();
        if (copyFrame)
            context->CopyResource(target->GetTexture(), Renderer->GetOutputTexture());
        else
        {
            const float color[4] = {grey, grey, grey, 1.0f};
            target->GetFramebuffer()->ClearColor(context, 0, color);
        }
        return target;
    }

    // The colour a packed byte channel shows after the shader squares it.
    static double Shown(int byte) { return (byte / 255.0) * (byte / 255.0); }
};

bool Near(const std::array<float, 4>& texel, double r, double g, double b, double tolerance = 2.0 / 1024.0)
{
    return std::fabs(texel[0] - r) <= tolerance && std::fabs(texel[1] - g) <= tolerance && std::fabs(texel[2] - b) <= tolerance;
}

std::string Describe(const std::array<float, 4>& texel)
{
    return "(" + std::to_string(texel[0]) + ", " + std::to_string(texel[1]) + ", " + std::to_string(texel[2]) + ")";
}
} // namespace

// A line in front of the wall shows on its row, one behind the wall is hidden by the scene's
// depth, and where the target has another size there is no depth to hide it.
TEST_F(FDebugGeometryTest, LinesShowWhereTheCameraProjectsThemAndHideBehindTheScene)
{
    enum EPath
    {
        InsideMainView,
        OverTheFrame,
        OverAnotherSize,
    };
    const char* names[] = {"inside the main view", "over the frame after it", "over a target of another size"};
    constexpr uint32_t W = 128, H = 96;
    constexpr uint32_t FrontRow = 30, BackRow = 60;
    for (int32_t samples : {1, 4})
        for (EPath path : {InsideMainView, OverTheFrame, OverAnotherSize})
        {
            SCOPED_TRACE(testing::Message() << names[path] << ", samples " << samples);
            if (!Start(W, H, samples))
                return;
            RenderFrame(nullptr, false);
            const std::vector<std::array<float, 4>> reference = ReadOutput();
            ASSERT_EQ(reference.size(), size_t(W) * H);
            const std::array<float, 4> wall = At(reference, W / 2, H / 2);

            auto add = [&] {
                // Orange in front of the wall (depth 5; green 0.5 packs to 127), blue behind it (depth 20).
                Renderer->AddDebugLine(PointAt(10, FrontRow, 5.0), PointAt(W - 10, FrontRow, 5.0), FVector4DFloat(1.0f, 0.5f, 0.0f, 1.0f));
                Renderer->AddDebugSegment(PointAt(10, BackRow, 20.0), PointAt(W - 10, BackRow, 20.0), FVector4DFloat(0.0f, 0.0f, 1.0f, 1.0f));
            };
            std::vector<std::array<float, 4>> seen;
            double background = wall[0];
            if (path == InsideMainView)
            {
                RenderFrame(add, true);
                EXPECT_FALSE(Renderer->HasDebugGeometry()) << "drawing empties the list";
                seen = ReadOutput();
            }
            else
            {
                RenderFrame(add, false);
                EXPECT_TRUE(Renderer->HasDebugGeometry()) << "the frame without the debug flag keeps the lines";
                EXPECT_TRUE(ReadOutput() == reference) << "and does not draw them";
                // Another size: the frame's pixels in a corner viewport of a larger grey target.
                const bool sameSize = path == OverTheFrame;
                const uint32_t tw = sameSize ? W : W + 40, th = sameSize ? H : H + 24;
                background = 0.25;
                FComPointer<FPooledRendertarget> target = MakeTarget(tw, th, sameSize, float(background));
                const float rect[4] = {0.0f, float(W), 0.0f, float(H)};
                Renderer->RenderDebug(Device->GetPrimaryContext(), target->GetFramebuffer(), sameSize ? nullptr : rect);
                EXPECT_FALSE(Renderer->HasDebugGeometry());
                const std::vector<std::array<float, 4>> all = ReadHalfTexels(Device, target->GetTexture());
                ASSERT_EQ(all.size(), size_t(tw) * th);
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x)
                        seen.push_back(all[size_t(y) * tw + x]);
                if (sameSize)
                    background = wall[0];
            }
            ASSERT_EQ(seen.size(), size_t(W) * H);
            const bool backVisible = path == OverAnotherSize;
            for (uint32_t x = 14; x < W - 14; ++x)
            {
                EXPECT_TRUE(Near(At(seen, x, FrontRow), 1.0, Shown(127), 0.0)) << "front line at column " << x << ": " << Describe(At(seen, x, FrontRow));
                if (backVisible)
                    EXPECT_TRUE(Near(At(seen, x, BackRow), 0.0, 0.0, 1.0)) << "back line at column " << x << ": " << Describe(At(seen, x, BackRow));
                else
                    EXPECT_TRUE(Near(At(seen, x, BackRow), background, background, background))
                        << "the wall hides the back line at column " << x << ": " << Describe(At(seen, x, BackRow));
                // Rows two away from either line keep what was there.
                for (uint32_t row : {FrontRow - 2, FrontRow + 2, BackRow - 2, BackRow + 2})
                    EXPECT_TRUE(Near(At(seen, x, row), background, background, background)) << "row " << row << " column " << x;
            }
            // Nothing left queued: the next frame with the flag has no lines.
            if (path == InsideMainView)
            {
                RenderFrame(nullptr, true);
                EXPECT_TRUE(ReadOutput() == reference);
            }
            TearDown();
        }
}

// Boxes, crosses and axes through their transforms: the edges and arms in front of the wall lie
// on the rows and columns of the double-precision projection, in their colours.
TEST_F(FDebugGeometryTest, BoxesCrossesAndAxesFollowTheirTransforms)
{
    constexpr uint32_t W = 160, H = 120;
    if (!Start(W, H, 1))
        return;
    RenderFrame(nullptr, false);
    const std::array<float, 4> wall = At(ReadOutput(), W / 2, H / 2);
    const FTestProjection lens = Lens();

    // A row-vector transform: rows 0 to 2 the images of the local axes, row 3 the origin.
    auto transform = [](const double (&rows)[4][3]) {
        FGenericMatrixXMV4x4 m;
        for (int i = 0; i < 4; ++i)
            m.Rows[i] = VectorSet(float(rows[i][0]), float(rows[i][1]), float(rows[i][2]), i == 3 ? 1.0f : 0.0f);
        return m;
    };

    struct FArm
    {
        const char* Name;
        // The arm's screen direction: +1 column or +1 row per step.
        bool Horizontal;
        double R, G, B;
    };
    struct FCase
    {
        const char* Name;
        // Local axes in world space (rows 0 to 2); the origin is placed by the test.
        double Axes[3][3];
        bool Axes3;  // AddDebugAxes rather than AddDebugCross
        FVector4DFloat Color;
        FArm Arms[2];
    };
    const double cyanB = Shown(127);
    const FCase cases[] = {
        // Local x to world z (across), local y up, local z into the view.
        {"axes, x across", {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, true, {}, {{"x red", true, 1, 0, 0}, {"y green", false, 0, 1, 0}}},
        // Local x into the view, local z across.
        {"axes, z across", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true, {}, {{"z blue", true, 0, 0, 1}, {"y green", false, 0, 1, 0}}},
        // A colour out of range packs to (255, 0, 127): red 1, green 0, blue (127/255)^2.
        {"cross, scaled", {{0, 0.5, 0}, {1, 0, 0}, {0, 0, 1.5}}, false, FVector4DFloat(2.0f, -1.0f, 0.5f, 1.0f),
            {{"z across", true, 1, 0, cyanB}, {"x up", false, 1, 0, cyanB}}},
    };
    constexpr double Depth = 6.0, HalfSize = 2.0;
    const uint32_t column = W / 2 + 7, row = H / 2 - 5;
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        double rows[4][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                rows[i][k] = c.Axes[i][k];
        // The centre projects onto the centre of (column, row) at the depth.
        rows[3][0] = Depth;
        rows[3][1] = YAt(row, Depth);
        rows[3][2] = ZAt(column, Depth);
        const FGenericMatrixXMV4x4 m = transform(rows);
        RenderFrame(
            [&] {
                if (c.Axes3)
                    Renderer->AddDebugAxes(VectorSet(0, 0, 0, 1), float(HalfSize), m);
                else
                    Renderer->AddDebugCross(VectorSet(0, 0, 0, 1), float(HalfSize), m, c.Color);
            },
            true);
        const std::vector<std::array<float, 4>> seen = ReadOutput();
        for (const FArm& arm : c.Arms)
        {
            SCOPED_TRACE(arm.Name);
            // How far the arm reaches on screen: the end of the arm through the transform and lens.
            double extent = 0.0;
            for (int axis = 0; axis < 3; ++axis)
            {
                const double ex = rows[3][0] + HalfSize * rows[axis][0], ey = rows[3][1] + HalfSize * rows[axis][1],
                             ez = rows[3][2] + HalfSize * rows[axis][2];
                const double dx = lens.PixelX(ex, ez) - (column + 0.5), dy = lens.PixelY(ex, ey) - (row + 0.5);
                if (arm.Horizontal && std::fabs(dy) < 1e-3)
                    extent = std::max(extent, std::fabs(dx));
                if (!arm.Horizontal && std::fabs(dx) < 1e-3)
                    extent = std::max(extent, std::fabs(dy));
            }
            ASSERT_GT(extent, 6.0);
            int checked = 0;
            for (int step = 2; step < int(extent) - 1; ++step)
                for (int sign : {-1, 1})
                {
                    const uint32_t x = arm.Horizontal ? uint32_t(int(column) + sign * step) : column;
                    const uint32_t y = arm.Horizontal ? row : uint32_t(int(row) + sign * step);
                    ASSERT_TRUE(x < W && y < H);
                    EXPECT_TRUE(Near(At(seen, x, y), arm.R, arm.G, arm.B)) << "at " << x << ", " << y << ": " << Describe(At(seen, x, y));
                    ++checked;
                }
            EXPECT_GE(checked, 8);
            // Beyond the arm's end the wall shows.
            const int beyond = int(extent) + 2;
            const uint32_t x = arm.Horizontal ? column + beyond : column, y = arm.Horizontal ? row : row + beyond;
            ASSERT_TRUE(x < W && y < H);
            EXPECT_TRUE(Near(At(seen, x, y), wall[0], wall[1], wall[2])) << "beyond the end: " << Describe(At(seen, x, y));
        }
    }

    // A box scaled and moved: its near face (local x = -1) is a rectangle whose edges lie on
    // the rows and columns where its corners project; inside it the wall shows.
    {
        constexpr double Near0 = 7.0;
        const uint32_t top = 30, left = 40, b = 70, r = 100;
        // Scales that put the opposite corner on the centre of (r, b).
        const double sy = (YAt(top, Near0) - YAt(b, Near0)) * 0.5, sz = (ZAt(r, Near0) - ZAt(left, Near0)) * 0.5;
        // Local (-1, 1, -1) lands on the pixel centre (left, top) at depth Near0.
        double rows[4][3] = {{1, 0, 0}, {0, sy, 0}, {0, 0, sz}, {Near0 + 1.0, YAt(top, Near0) - sy, ZAt(left, Near0) + sz}};
        const FGenericMatrixXMV4x4 m = transform(rows);
        RenderFrame([&] { Renderer->AddDebugBox(VectorSet(-1, -1, -1, 1), VectorSet(1, 1, 1, 1), m, FVector4DFloat(1, 1, 0, 1)); }, true);
        const std::vector<std::array<float, 4>> seen = ReadOutput();
        // The corners through the transform, in double, then the lens.
        EXPECT_NEAR(lens.PixelX(Near0, rows[3][2] - rows[2][2]), left + 0.5, 1e-9);
        EXPECT_NEAR(lens.PixelY(Near0, rows[3][1] + rows[1][1]), top + 0.5, 1e-9);
        EXPECT_NEAR(lens.PixelX(Near0, rows[3][2] + rows[2][2]), r + 0.5, 1e-9);
        EXPECT_NEAR(lens.PixelY(Near0, rows[3][1] - rows[1][1]), b + 0.5, 1e-9);
        // The depth edges run from the corners toward the back face, which lies inside the
        // near face's rectangle: away from the corners the near edges are alone.
        for (uint32_t x = left + 6; x + 6 < r; ++x)
        {
            EXPECT_TRUE(Near(At(seen, x, top), 1, 1, 0)) << "top edge at " << x << ": " << Describe(At(seen, x, top));
            EXPECT_TRUE(Near(At(seen, x, b), 1, 1, 0)) << "bottom edge at " << x << ": " << Describe(At(seen, x, b));
        }
        for (uint32_t y = top + 6; y + 6 < b; ++y)
        {
            EXPECT_TRUE(Near(At(seen, left, y), 1, 1, 0)) << "left edge at " << y << ": " << Describe(At(seen, left, y));
            EXPECT_TRUE(Near(At(seen, r, y), 1, 1, 0)) << "right edge at " << y << ": " << Describe(At(seen, r, y));
        }
        EXPECT_TRUE(Near(At(seen, left - 3, (top + b) / 2), wall[0], wall[1], wall[2]));
        EXPECT_TRUE(Near(At(seen, r + 3, (top + b) / 2), wall[0], wall[1], wall[2]));
    }
}

// More lines than one vertex buffer holds: every line lands in its own colour, so no chunk was
// drawn from a buffer already refilled for the next one.
TEST_F(FDebugGeometryTest, TwoHundredLinesEachDrawInTheirOwnColour)
{
    constexpr uint32_t W = 256, H = 64, Lines = 200, First = 28;
    if (!Start(W, H, 1))
        return;
    auto colorOf = [](uint32_t i) { return FVector4DFloat(float(i & 15) / 16.0f, float(i >> 4) / 16.0f, 1.0f, 1.0f); };
    RenderFrame(
        [&] {
            for (uint32_t i = 0; i < Lines; ++i)
                Renderer->AddDebugLine(PointAt(First + i, 8, 5.0), PointAt(First + i, H - 8, 5.0), colorOf(i));
            EXPECT_EQ(Scene->DebugLineVertices.size(), size_t(2 * Lines));
        },
        true);
    const std::vector<std::array<float, 4>> seen = ReadOutput();
    ASSERT_EQ(seen.size(), size_t(W) * H);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < Lines; ++i)
    {
        // Packed bytes truncate: k/16 of 255 is k x 15.9375.
        const double r = Shown(int(std::floor((i & 15) * 15.9375))), g = Shown(int(std::floor((i >> 4) * 15.9375)));
        for (uint32_t y : {12u, H / 2, H - 12})
            if (!Near(At(seen, First + i, y), r, g, 1.0))
            {
                ++wrong;
                ADD_FAILURE() << "line " << i << " at row " << y << ": " << Describe(At(seen, First + i, y));
            }
    }
    EXPECT_EQ(wrong, 0u);
}
