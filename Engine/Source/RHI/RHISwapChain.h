#pragma once

#include "DXGI/DXGI.h"
#include "RHI/RHIResource.h"

// The flip-model swap chain of the device with a copy of its description. The object stays
// the same across rebuilds; only the interface it holds changes.
class FRHISwapChain : public FRHIResource
{
public:
    // Takes over the given reference.
    FRHISwapChain(FRHIDevice* device, IDXGISwapChain3* swapChain, bool fullscreen, void* window);
    ~FRHISwapChain() override;

    void Present(bool vsync);
    // True at once for the current size; otherwise resizes the buffers. On failure the
    // description is read back from the swap chain.
    bool Resize(uint32_t width, uint32_t height);
    // Leaves full screen first when the chain was created full screen.
    void ReleaseSwapChain();
    void AttachSwapChain(IDXGISwapChain3* swapChain, void* window, bool fullscreen);
    uint32_t GetCurrentBackBufferIndex() const;

    IDXGISwapChain3* GetSwapChain() const { return SwapChain; }
    const DXGI_SWAP_CHAIN_DESC1& GetDesc() const { return Desc; }
    void* GetWindow() const { return Window; }
    bool IsFullscreen() const { return Fullscreen != 0; }

private:
    DXGI_SWAP_CHAIN_DESC1 Desc{};
    IDXGISwapChain3* SwapChain = nullptr;
    uint8_t Fullscreen = 0;
    void* Window = nullptr;
};
