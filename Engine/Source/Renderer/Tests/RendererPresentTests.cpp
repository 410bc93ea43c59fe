// The end-of-frame pass on a real window: the virtual framebuffer is drawn letterboxed onto
// the back buffer that is presented, and the application's UI draws after it.
#include "RendererTestSupport.h"
#include "RHI/Tests/RHINativeTestWindow.h"

namespace
{
class FUIApplication : public FRendererTestApplication
{
public:
    using FRendererTestApplication::FRendererTestApplication;

    // As the demo: 21:9 with the height's low two bits cleared, centred.
    bool GetVirtualFramebufferRect(float rect[4]) override
    {
        const float height = float(uint32_t(int32_t(rect[1] * 0.42857143f)) & 0xFFFCu);
        rect[2] = (rect[3] - height) * 0.5f;
        rect[3] = rect[3] - rect[2];
        return true;
    }
    bool HasUI() override { return true; }
    bool DrawUI(ID3D12GraphicsCommandList* commandList) override
    {
        UILists.push_back(commandList);
        return true;
    }

    std::vector<ID3D12GraphicsCommandList*> UILists;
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
