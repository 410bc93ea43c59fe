#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "RHI/RHIContextPrimary.h"

#include <cstdint>

class FWindowInterface;

// The one rendering device of the process. It keeps the settings the application gives
// it and owns the primary context; the GPU device, swap chain and back buffers are not
// created yet, so nothing is shown in the window.
class FRHIDevice : public FComRefCounted
{
public:
    FRHIDevice();
    ~FRHIDevice() override;

    // False without a window. virtualWidth/virtualHeight of 0xFFFFFFFF size the virtual
    // framebuffer after the window.
    bool Init(bool fullscreen, uint32_t adapterIndex, uint32_t outputIndex, FWindowInterface* window,
              uint32_t anisotropy, bool createVirtualFramebuffer, uint32_t virtualWidth, uint32_t virtualHeight,
              bool enable2D);
    // Releases what Init made; a second call does nothing.
    void Shutdown();
    // Per-frame tick; the delta is not used.
    void Update(float frameDelta);
    // Ends the frame. True when the back buffers were recreated with a different size.
    bool Present(FWindowInterface* targetWindow, bool vsync, bool followWindowSize);
    // Asked by the window when a full-screen window gains or loses activation; takes
    // effect at the next Present once a swap chain exists.
    void RequestFullscreen(bool fullscreen);

    FRHIContextPrimary* GetPrimaryContext() const { return PrimaryContext.Get(); }
    FWindowInterface* GetWindow() const { return Window; }
    bool IsFullscreen() const { return Fullscreen != 0; }
    int32_t GetFrameCounter() const { return FrameCounter; }

private:
    FWindowInterface* Window = nullptr;
    uint32_t AdapterIndex = 0;
    uint32_t OutputIndex = 0;
    uint32_t Anisotropy = 0;
    uint8_t Fullscreen = 0;
    uint8_t RequestedFullscreen = 0;
    uint8_t CreateVirtualFramebuffer = 0;
    uint8_t Enable2D = 0;
    uint32_t VirtualWidth = 0;
    uint32_t VirtualHeight = 0;
    int32_t FrameCounter;
    FComPointer<FRHIContextPrimary> PrimaryContext;
};
