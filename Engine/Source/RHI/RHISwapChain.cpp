/*
 * Wraps a DXGI swap chain interface that can be dropped and reattached while this object stays the
 * same. The constructor and destructor go through AttachSwapChain and ReleaseSwapChain, and the
 * other calls do nothing or return defaults while no interface is attached. Desc mirrors the
 * chain's description so that Resize can skip a size that is unchanged.
 */
#include "RHI/RHISwapChain.h"

#include "RHI/RHIDevice.h"

FRHISwapChain::FRHISwapChain(FRHIDevice* device, IDXGISwapChain3* swapChain, bool fullscreen, void* window)
    : FRHIResource(FRHIRT_SwapChain, device)
{
    AttachSwapChain(swapChain, window, fullscreen);
}

FRHISwapChain::~FRHISwapChain()
{
    ReleaseSwapChain();
}

void FRHISwapChain::Present(bool vsync)
{
    if (SwapChain)
        SwapChain->Present(vsync ? 1 : 0, 0);
}

bool FRHISwapChain::Resize(uint32_t width, uint32_t height)
{
    // An unchanged size reports success even when no interface is attached.
    if (width == Desc.Width && height == Desc.Height)
        return true;
    if (!SwapChain)
        return false;
    Desc.Width = width;
    Desc.Height = height;
    if (SUCCEEDED(SwapChain->ResizeBuffers(2, width, height, Desc.Format, Desc.Flags)))
        return true;
    // Desc already holds the requested size, so reading it back restores the chain's real size and
    // keeps a later call with that size from being skipped.
    SwapChain->GetDesc1(&Desc);
    return false;
}

void FRHISwapChain::ReleaseSwapChain()
{
    if (SwapChain)
    {
        // DXGI does not allow a swap chain to be released while it is in full screen.
        if (Fullscreen)
            SwapChain->SetFullscreenState(FALSE, nullptr);
        SwapChain->Release();
    }
    SwapChain = nullptr;
}

void FRHISwapChain::AttachSwapChain(IDXGISwapChain3* swapChain, void* window, bool fullscreen)
{
    SwapChain = swapChain;
    if (SwapChain)
        SwapChain->GetDesc1(&Desc);
    Fullscreen = fullscreen ? 1 : 0;
    Window = window;
}

uint32_t FRHISwapChain::GetCurrentBackBufferIndex() const
{
    return SwapChain ? SwapChain->GetCurrentBackBufferIndex() : 0;
}
