// The end-of-frame pass on a real window: the virtual framebuffer is drawn letterboxed onto
// the back buffer that is presented, and the application's UI draws after it; a picture the
// size of the back buffer without a UI arrives texel for texel.
#include "RendererTestSupport.h"
#include "RHI/Tests/RHINativeTestWindow.h"

namespace
{
class FUIApplication : public FRendererTestApplication
{
public:
    using FRendererTestApplication::FRendererTestApplication;

    // As the demo: 21:9 with the height's low two bits cleared, centred (or the whole canvas
    // when FullCanvas is set).
    bool GetVirtualFramebufferRect(float rect[4]) override
    {
        if (FullCanvas)
            return true;
        const float height = float(uint32_t(int32_t(rect[1] * 0.42857143f)) & 0xFFFCu);
        rect[2] = (rect[3] - height) * 0.5f;
        rect[3] = rect[3] - rect[2];
        return true;
    }
    bool HasUI() override { return UI; }
    bool DrawUI(ID3D12GraphicsCommandList* commandList) override
    {
        UILists.push_back(commandList);
        return true;
    }

    std::vector<ID3D12GraphicsCommandList*> UILists;
    bool FullCanvas = false;
    bool UI = true;
};
} // namespace

TEST(RendererPresentTest, VirtualFramebufferIsLetterboxedOntoThePresentedBackBuffer)
{
    FNativeTestWindow window(400, 300);
    ASSERT_NE(window.Window, nullptr);
    FUIApplication app("", 160, 68, &window);
    ASSERT_TRUE(app.DeviceReady);
    app.WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
    FRenderer* renderer = app.StartRenderer();
    FRHIDevice* device = app.GetDevice();
    for (int frame = 0; frame < 2; ++frame)
    {
        renderer->QueueTexturedQuad({0, 1600, 0, 900}, nullptr, {0, 1, 0, 1}, FVector4DFloat(1, 0, 0, 1), 1, 0, 0);
        renderer->FinishFrame(0, 0);
        // The canvas rectangle (0, 1600, 108, 792) of the 300 rows: 36 to 263.
        FRHITexture2DBackBuffer* backBuffer = device->GetBackBuffer(device->GetCurrentBackBufferIndex());
        const std::vector<uint8_t> pixels = ReadTextureThrough(device, backBuffer);
        ASSERT_EQ(pixels.size(), 400u * 300u * 4u);
        for (uint32_t y : {0u, 35u, 36u, 150u, 263u, 264u, 299u})
            for (uint32_t x : {0u, 200u, 399u})
            {
                const bool inside = y >= 36 && y < 264;
                EXPECT_EQ(TexelAt(pixels, 400, x, y), inside ? (std::array<int, 4>{255, 0, 0, 255}) : (std::array<int, 4>{0, 0, 0, 0}))
                    << "frame " << frame << " at " << x << "," << y;
            }
        EXPECT_FALSE(device->Present(nullptr, false, false));
    }
    ASSERT_EQ(app.UILists.size(), 2u);
    EXPECT_NE(app.UILists[0], nullptr);
}

// The letterbox over back buffers that showed a picture on the whole canvas before: the bars
// come out black again, and where a pixel of the back buffer is a texel of the virtual
// framebuffer (400 x 225 window, 400 x 171 picture from row 27) it shows that texel exactly.
TEST(RendererPresentTest, LetterboxBarsAreClearedAndThePictureLandsTexelForTexel)
{
    constexpr uint32_t W = 400, H = 225, PictureH = 171, Top = 27;
    FNativeTestWindow window(W, H);
    ASSERT_NE(window.Window, nullptr);
    FUIApplication app("", W, PictureH, &window);
    ASSERT_TRUE(app.DeviceReady);
    app.WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
    FRenderer* renderer = app.StartRenderer();
    FRHIDevice* device = app.GetDevice();
    const auto texel = [](uint32_t x, uint32_t y) {
        return std::array<int, 4>{int(x % 256), int(y), int((x * 7 + y * 13) % 256), 255};
    };
    std::vector<uint32_t> texels(W * PictureH);
    for (uint32_t y = 0; y < PictureH; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            const std::array<int, 4> t = texel(x, y);
            texels[y * W + x] = PackRGBA8(uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2]), 255);
        }
    FComPointer<FRHITexture2D> picture = device->CreateTexture2D(W, PictureH, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false,
        false, false, false, false, 0, false, texels.data(), W * 4);
    ASSERT_TRUE(picture);
    // Two frames fill both back buffers with the stretched picture, two more letterbox it.
    for (int frame = 0; frame < 4; ++frame)
    {
        app.FullCanvas = frame < 2;
        renderer->QueueTexturedQuad({0, 1600, 0, 900}, picture.Get(), {0, 1, 0, 1}, FVector4DFloat(1, 1, 1, 1), 1, 0, 0);
        renderer->FinishFrame(0, 0);
        if (frame >= 2)
        {
            FRHITexture2DBackBuffer* backBuffer = device->GetBackBuffer(device->GetCurrentBackBufferIndex());
            const std::vector<uint8_t> pixels = ReadTextureThrough(device, backBuffer);
            ASSERT_EQ(pixels.size(), size_t(W) * H * 4);
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                {
                    const bool inside = y >= Top && y < Top + PictureH;
                    ASSERT_EQ(TexelAt(pixels, W, x, y), inside ? texel(x, y - Top) : (std::array<int, 4>{0, 0, 0, 0}))
                        << "frame " << frame << " at " << x << "," << y;
                }
        }
        EXPECT_FALSE(device->Present(nullptr, false, false));
    }
}

// A picture as large as the window, without a UI: every pixel of the presented back buffer is
// its texel, in frames of both back buffers, and nothing is drawn for it.
TEST(RendererPresentTest, APictureTheSizeOfTheWindowArrivesTexelForTexel)
{
    constexpr uint32_t W = 320, H = 180;
    FNativeTestWindow window(W, H);
    ASSERT_NE(window.Window, nullptr);
    FUIApplication app("", W, H, &window);
    ASSERT_TRUE(app.DeviceReady);
    app.FullCanvas = true;
    app.UI = false;
    app.WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
    FRenderer* renderer = app.StartRenderer();
    FRHIDevice* device = app.GetDevice();
    const auto texel = [](uint32_t x, uint32_t y, int frame) {
        return std::array<int, 4>{int((x + frame * 40) % 256), int(y), int((x * 7 + y * 13) % 256), 255};
    };
    for (int frame = 0; frame < 3; ++frame)
    {
        std::vector<uint32_t> texels(W * H);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
            {
                const std::array<int, 4> t = texel(x, y, frame);
                texels[y * W + x] = PackRGBA8(uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2]), uint32_t(t[3]));
            }
        FComPointer<FRHITexture2D> picture = device->CreateTexture2D(W, H, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false,
            false, false, false, 0, false, texels.data(), W * 4);
        ASSERT_TRUE(picture);
        // Copied into the virtual framebuffer as it is, blending nothing.
        renderer->QueueTexturedQuad({0, 1600, 0, 900}, picture.Get(), {0, 1, 0, 1}, FVector4DFloat(1, 1, 1, 1), 1, 0, 0);
        renderer->FinishFrame(0, 0);
        FRHITexture2DBackBuffer* backBuffer = device->GetBackBuffer(device->GetCurrentBackBufferIndex());
        const std::vector<uint8_t> pixels = ReadTextureThrough(device, backBuffer);
        ASSERT_EQ(pixels.size(), size_t(W) * H * 4);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(TexelAt(pixels, W, x, y), texel(x, y, frame)) << "frame " << frame << " at " << x << "," << y;
        EXPECT_FALSE(device->Present(nullptr, false, false));
        // The one draw of the frame is the quad into the virtual framebuffer.
        EXPECT_EQ(device->GetLastFrameDraws(), 1u) << "frame " << frame;
    }
}
