/*
 * Tests the device's swap chain against a real native window. It covers the creation parameters,
 * alternating back buffers over several presents, resizing to follow the window with a lower size
 * bound, deferred full-screen switches, and refusing to present into another window. The fixture
 * installs the D3D12 layer options so that a validation message fails the test, opens a 400 by 300
 * window and creates a device on it. It also keeps an extra reference to the raw D3D12 device for
 * the leak check in TearDown. Pixel checks go through a fill-by-copy and readback helper, so they
 * compare what the back buffer really holds.
 */
#include "RHITestSupport.h"
#include "RHINativeTestWindow.h"

class FRHIPresentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FD3D12LayerOptions options;
        options.bEnableValidation = GRHIValidation;
        options.OnValidationMessage = FailOnRHIValidationMessage;
        SetD3D12LayerOptions(options);
        Window = std::make_unique<FNativeTestWindow>(400, 300);
        ASSERT_NE(Window->Window, nullptr);
        Device.Attach(new FRHIDevice);
        ASSERT_TRUE(Device->Init(false, 7, 5, Window.get(), 4, false, 0xFFFFFFFFu, 0xFFFFFFFFu, false));
        D3DDevice = Device->GetD3DDevice();
        // The extra reference keeps the raw device reachable after the RHI device lets go of it,
        // and TearDown hands both to ShutDownAndExpectNoLeaks.
        D3DDevice->AddRef();
    }
    void TearDown() override
    {
        // The device and its swap chain go first, while the window they present to still exists.
        // The layer options are reset last so later tests start from the defaults.
        ShutDownAndExpectNoLeaks(Device, D3DDevice);
        Window.reset();
        SetD3D12LayerOptions(FD3D12LayerOptions{});
    }

    // Fills the current back buffer with one colour through a copy, then reads it back.
    std::vector<uint8_t> FillAndReadBackBuffer(uint32_t color)
    {
        FRHITexture2DBackBuffer* backBuffer = Device->GetBackBuffer(Device->GetCurrentBackBufferIndex());
        // There is one 32-bit value per pixel, so a 400 by 300 buffer takes 120000 values. They
        // are uploaded as the texture's initial contents with a row pitch of Width * 4 bytes.
        std::vector<uint32_t> pixels(size_t(backBuffer->Width) * backBuffer->Height, color);
        FComPointer<FRHITexture2D> source = Device->CreateTexture2D(backBuffer->Width, backBuffer->Height, FRHIPF_R8G8B8A8UNorm,
            1, false, false, false, false, false, false, false, false, 0, false, pixels.data(), backBuffer->Width * 4);
        // A copy writes the colour, not a draw, so the check depends only on the source matching
        // the back buffer's size and R8G8B8A8 format.
        Device->GetPrimaryContext()->CopyResource(backBuffer, source.Get());
        return ReadTextureThrough(Device.Get(), backBuffer);
    }

    std::unique_ptr<FNativeTestWindow> Window;
    FComPointer<FRHIDevice> Device;
    ID3D12Device* D3DDevice = nullptr;
};

TEST_F(FRHIPresentTest, PresentsAlternatingBackBuffers)
{
    ASSERT_NE(Device->GetSwapChain(), nullptr);
    const DXGI_SWAP_CHAIN_DESC1& desc = Device->GetSwapChain()->GetDesc();
    EXPECT_EQ(desc.Width, 400u);
    EXPECT_EQ(desc.Height, 300u);
    EXPECT_EQ(desc.BufferCount, 2u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
    EXPECT_EQ(desc.Flags, 0u);
    EXPECT_NE(Device->GetPrimaryFramebuffer(0), nullptr);
    EXPECT_EQ(Device->GetPrimaryFramebuffer(1)->GetColorAttachment(0), Device->GetBackBuffer(1));
    EXPECT_EQ(Device->GetBackBuffer(0)->GetType(), int32_t(FRHIRT_Texture2D));

    // With a two-buffer chain, each present followed by Update must change the current index. The
    // colour changes every frame (frame 3 gives 0xFF000078), so a stale buffer would fail the
    // pixel checks.
    for (int frame = 0; frame < 6; ++frame)
    {
        const uint32_t index = Device->GetCurrentBackBufferIndex();
        const uint32_t color = 0xFF000000u | uint32_t(frame * 40);
        const std::vector<uint8_t> pixels = FillAndReadBackBuffer(color);
        ASSERT_EQ(pixels.size(), 400u * 300u * 4u);
        // The first and last pixels are checked; the last is index 119999 of the 400 by 300 image.
        EXPECT_EQ(PixelAt(pixels, 0), color);
        EXPECT_EQ(PixelAt(pixels, 400 * 300 - 1), color);
        // A false return means the chain was not rebuilt, as the resize test shows for presents
        // that do not change the size.
        EXPECT_FALSE(Device->Present(nullptr, frame % 2 == 0, false));
        Device->Update(0.016f);
        EXPECT_NE(Device->GetCurrentBackBufferIndex(), index);
    }
}

TEST_F(FRHIPresentTest, FollowingTheWindowSizeResizesAtLeastTo320By240)
{
    // A 200 by 100 client area is below the 320 by 240 floor in both directions, so following it
    // clamps to exactly 320 by 240.
    Window->SetClientSize(200, 100);
    EXPECT_FALSE(Device->Present(nullptr, false, false)); // not followed: no resize
    EXPECT_EQ(Device->GetSwapChain()->GetDesc().Width, 400u);
    // With the last argument true, the present follows the window. True reports a rebuild, and the
    // checks below show that the back buffers and the framebuffer were rebuilt with it.
    EXPECT_TRUE(Device->Present(nullptr, false, true));
    EXPECT_EQ(Device->GetSwapChain()->GetDesc().Width, 320u);
    EXPECT_EQ(Device->GetSwapChain()->GetDesc().Height, 240u);
    EXPECT_EQ(Device->GetBackBuffer(0)->Width, 320u);
    EXPECT_TRUE(Device->GetPrimaryFramebuffer(0)->IsFinalized());
    const std::vector<uint8_t> pixels = FillAndReadBackBuffer(0xFF00FF00u);
    EXPECT_EQ(pixels.size(), 320u * 240u * 4u);
    // Pixel 1000 lies in row 3 of the 320-wide image (1000 = 3 * 320 + 40), so the fill reached
    // beyond the first row.
    EXPECT_EQ(PixelAt(pixels, 1000), 0xFF00FF00u);
    // The size already matches the window, so a second following present rebuilds nothing.
    EXPECT_FALSE(Device->Present(nullptr, false, true));
}

TEST_F(FRHIPresentTest, FullscreenRequestsRebuildAtTheNextPresent)
{
    Device->RequestFullscreen(false); // equals the current state: nothing recorded
    EXPECT_FALSE(Device->IsFullscreenRequested());
    // The request is only recorded here; IsFullscreen stays false until the next Present rebuilds
    // the chain.
    Device->RequestFullscreen(true);
    EXPECT_TRUE(Device->IsFullscreenRequested());
    EXPECT_FALSE(Device->IsFullscreen());
    Device->Present(nullptr, false, false); // rebuilt full screen, nothing presented
    EXPECT_TRUE(Device->IsFullscreen());
    EXPECT_TRUE(Device->GetSwapChain()->IsFullscreen());
    // A full-screen chain allows mode switches, and it allows tearing only where the device
    // reports support. The windowed chain further down is back to zero flags.
    const uint32_t expectedFlags =
        DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | (Device->IsTearingSupported() ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
    EXPECT_EQ(Device->GetSwapChain()->GetDesc().Flags, expectedFlags);
    Device->Present(nullptr, false, false);

    // Losing and regaining activation before the next present: the windowed request stands.
    Device->RequestFullscreen(false);
    Device->RequestFullscreen(true);
    // IsFullscreenRequested reports the requested mode. The second call matches the current
    // full-screen state and records nothing, so the pending windowed request survives and the next
    // Present leaves full screen.
    EXPECT_FALSE(Device->IsFullscreenRequested());
    Device->Present(nullptr, false, false);
    EXPECT_FALSE(Device->IsFullscreen());
    EXPECT_EQ(Device->GetSwapChain()->GetDesc().Flags, 0u);
    const std::vector<uint8_t> pixels = FillAndReadBackBuffer(0xFFFF0000u);
    EXPECT_EQ(PixelAt(pixels, 7), 0xFFFF0000u);
    Device->Present(nullptr, false, false);
}

TEST_F(FRHIPresentTest, PresentIntoAnotherWindowIsFatal)
{
    FTestWindow other; // a different handle
    // With FScopedFatalThrow in scope, the fatal path arrives here as an FFatalError exception,
    // which the catch below inspects.
    FScopedFatalThrow fatal;
    try
    {
        Device->Present(&other, false, false);
        ADD_FAILURE() << "presenting into another window must be refused";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "@todo! - Present into external window !");
    }
}

// Starts the device full screen with no fixture. The 1280 by 548 size passed to Init becomes the
// virtual colour texture's size, while the chain itself goes full screen with mode switching
// allowed.
TEST(RHIPresentFullscreen, StartsFullScreenAndLeavesItAtShutdown)
{
    FD3D12LayerOptions options;
    options.bEnableValidation = GRHIValidation;
    options.OnValidationMessage = FailOnRHIValidationMessage;
    SetD3D12LayerOptions(options);
    {
        FNativeTestWindow window(640, 480);
        ASSERT_NE(window.Window, nullptr);
        FComPointer<FRHIDevice> device;
        device.Attach(new FRHIDevice);
        ASSERT_TRUE(device->Init(true, 0, 0, &window, 4, true, 1280, 548, false));
        EXPECT_TRUE(device->IsFullscreen());
        EXPECT_TRUE(device->GetSwapChain()->IsFullscreen());
        EXPECT_NE(device->GetSwapChain()->GetDesc().Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH, 0u);
        EXPECT_EQ(device->GetVirtualColorTexture()->Width, 1280u);
        EXPECT_EQ(device->GetVirtualColorTexture()->Height, 548u);
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_FALSE(device->Present(nullptr, true, false));
        // Losing activation: the next present rebuilds a windowed chain.
        device->RequestFullscreen(false);
        device->Present(nullptr, true, false);
        EXPECT_FALSE(device->IsFullscreen());
        device->Present(nullptr, true, false);
        // Shutdown runs explicitly while the window still exists and before the layer options are
        // reset below.
        device->Shutdown();
    }
    SetD3D12LayerOptions(FD3D12LayerOptions{});
}
