#include "RHI/RHIDevice.h"

#include <cstdlib>

FRHIDevice::FRHIDevice() : FrameCounter(rand() % 1024)
{
}

FRHIDevice::~FRHIDevice()
{
    Shutdown();
}

bool FRHIDevice::Init(bool fullscreen, uint32_t adapterIndex, uint32_t outputIndex, FWindowInterface* window,
                      uint32_t anisotropy, bool createVirtualFramebuffer, uint32_t virtualWidth,
                      uint32_t virtualHeight, bool enable2D)
{
    if (!window)
        return false;
    Window = window;
    Fullscreen = fullscreen ? 1 : 0;
    RequestedFullscreen = Fullscreen;
    AdapterIndex = adapterIndex;
    OutputIndex = outputIndex;
    Anisotropy = anisotropy;
    CreateVirtualFramebuffer = createVirtualFramebuffer ? 1 : 0;
    VirtualWidth = virtualWidth;
    VirtualHeight = virtualHeight;
    Enable2D = enable2D ? 1 : 0;
    PrimaryContext.Attach(new FRHIContextPrimary("$Main$"));
    return true;
}

void FRHIDevice::Shutdown()
{
    if (!Window)
        return;
    PrimaryContext.Reset();
    Window = nullptr;
}

void FRHIDevice::Update(float frameDelta)
{
    FrameCounter++;
}

bool FRHIDevice::Present(FWindowInterface* targetWindow, bool vsync, bool followWindowSize)
{
    return false;
}

void FRHIDevice::RequestFullscreen(bool fullscreen)
{
    // Without a swap chain there is nothing to switch.
}
