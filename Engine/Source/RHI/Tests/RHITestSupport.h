#pragma once

// Shared by the RHI tests: fatal messages become exceptions (so a test sees the message
// instead of the process ending), a stand-in window, and a device made on our Direct3D 12
// layer with the Vulkan validation layer on, where any validation message fails the test.

#include "Application/WindowInterface.h"
#include "Core/Log.h"
#include "D3D12/D3D12Layer.h"
#include "RHI/RHIDevice.h"

#include <directx/d3dx12.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

struct FFatalError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

inline int32_t ThrowOnFatal(const char* message)
{
    throw FFatalError(message ? message : "");
}

// Installs the throwing fatal hook for the scope.
struct FScopedFatalThrow
{
    FScopedFatalThrow() { SetLogHooks(nullptr, &ThrowOnFatal); }
    ~FScopedFatalThrow() { ClearLogHooks(); }
};

class FTestWindow : public FWindowInterface
{
public:
    FWindowHandle GetHandle() override { return nullptr; } // off screen
    FWindowRect GetClientRect() override { return Rect; }
    FWindowRect Resize(const FWindowRect& rect) override
    {
        Rect = rect;
        return Rect;
    }
    bool PumpMessages() override { return true; }

    FWindowRect Rect{0, 1600, 0, 900};
};

// The Vulkan validation layer leaves its own allocations behind when it is unloaded, so
// the leak-checking build runs without it (the plain build runs every test with it).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GRHIValidation = false;
#else
constexpr bool GRHIValidation = true;
#endif

inline void FailOnRHIValidationMessage(const char* message, void*)
{
    ADD_FAILURE() << "Vulkan validation: " << message;
}

// Copies subresource 0 of a texture into a readback buffer through the primary
// context (which transitions it), waits for the GPU and returns the tight rows.
inline std::vector<uint8_t> ReadTextureThrough(FRHIDevice* Device, FRHITexture* texture)
{
    FRHIContextPrimary* Primary = Device->GetPrimaryContext();
    ID3D12Device* d3d = Device->GetD3DDevice();
    ID3D12Resource* resource = texture->GetResource();
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout{};
    UINT rows = 0;
    UINT64 rowSize = 0, total = 0;
    d3d->GetCopyableFootprints(&desc, 0, 1, 0, &layout, &rows, &rowSize, &total);
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_READBACK);
    const CD3DX12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(total);
    ID3D12Resource* readback = nullptr;
    EXPECT_EQ(d3d->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                  IID_ID3D12Resource, reinterpret_cast<void**>(&readback)),
        S_OK);
    Primary->TransitionResource(resource, -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    const CD3DX12_TEXTURE_COPY_LOCATION dst(readback, layout);
    const CD3DX12_TEXTURE_COPY_LOCATION src(resource, 0);
    Primary->GetCommandList()->GetList()->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    Primary->GetCommandList()->AddCommand();
    Primary->GetCommandList()->KeepAlive(texture);
    Device->WaitForGPU();
    std::vector<uint8_t> bytes;
    void* mapped = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    for (UINT row = 0; row < rows; ++row)
    {
        const uint8_t* source = static_cast<const uint8_t*>(mapped) + layout.Offset + UINT64(row) * layout.Footprint.RowPitch;
        bytes.insert(bytes.end(), source, source + rowSize);
    }
    readback->Unmap(0, nullptr);
    readback->Release();
    return bytes;
}


class FRHIDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FD3D12LayerOptions options;
        options.bEnableValidation = GRHIValidation;
        options.OnValidationMessage = FailOnRHIValidationMessage;
        SetD3D12LayerOptions(options);
        Device.Attach(new FRHIDevice);
        ASSERT_TRUE(Device->Init(false, 0, 0, &Window, 4, VirtualFramebuffer, 0xFFFFFFFFu, 0xFFFFFFFFu, false));
        Primary = Device->GetPrimaryContext();
    }

    void TearDown() override
    {
        Primary = nullptr;
        if (Device)
            Device->Shutdown();
        Device.Reset();
        SetD3D12LayerOptions(FD3D12LayerOptions{});
    }

    std::vector<uint8_t> ReadTexture(FRHITexture* texture) { return ReadTextureThrough(Device.Get(), texture); }

    FComPointer<FRHITexture2D> MakeTarget(uint32_t width, uint32_t height, bool unorderedAccess = false)
    {
        const float clear[4] = {0, 0, 0, 0};
        return Device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, unorderedAccess, false, false,
            false, clear, false);
    }

    bool VirtualFramebuffer = false;
    FTestWindow Window;
    FComPointer<FRHIDevice> Device;
    FRHIContextPrimary* Primary = nullptr;
};

inline uint32_t PixelAt(const std::vector<uint8_t>& bytes, size_t index)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + index * 4, 4);
    return value;
}
