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
#if defined(__SANITIZE_ADDRESS__) // gcc
constexpr bool GRHIValidation = false;
#elif defined(__has_feature) // clang
constexpr bool GRHIValidation = !__has_feature(address_sanitizer);
#else
constexpr bool GRHIValidation = true;
#endif

inline void FailOnRHIValidationMessage(const char* message, void*)
{
    ADD_FAILURE() << "Vulkan validation: " << message;
}

// A buffer in the readback heap, ready to be copied into.
inline ID3D12Resource* CreateReadbackBuffer(ID3D12Device* d3d, UINT64 size)
{
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_READBACK);
    const CD3DX12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(size);
    ID3D12Resource* readback = nullptr;
    EXPECT_EQ(d3d->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                  IID_ID3D12Resource, reinterpret_cast<void**>(&readback)),
        S_OK);
    return readback;
}

// How a read-back moves the texture into the copy-source state.
enum class EReadTransition
{
    Subresource,     // only the subresource read
    EverySubresource // the whole texture
};

// Copies one subresource into a readback buffer through the primary context, waits for the
// GPU and returns its tight rows, every depth slice in turn. `keepAlive` is held by the
// command list until the copy has run.
inline std::vector<uint8_t> ReadSubresourceThrough(FRHIDevice* device, ID3D12Resource* resource, uint32_t subresource,
    EReadTransition transition = EReadTransition::Subresource, FRHIResource* keepAlive = nullptr)
{
    FRHIContextPrimary* primary = device->GetPrimaryContext();
    ID3D12Device* d3d = device->GetD3DDevice();
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout{};
    UINT rows = 0;
    UINT64 rowSize = 0, total = 0;
    d3d->GetCopyableFootprints(&desc, subresource, 1, 0, &layout, &rows, &rowSize, &total);
    ID3D12Resource* readback = CreateReadbackBuffer(d3d, total);
    if (!readback)
        return {};
    layout.Offset = 0;
    primary->TransitionResource(resource, transition == EReadTransition::Subresource ? int32_t(subresource) : -1,
        D3D12_RESOURCE_STATE_COPY_SOURCE);
    const CD3DX12_TEXTURE_COPY_LOCATION dst(readback, layout);
    const CD3DX12_TEXTURE_COPY_LOCATION src(resource, subresource);
    primary->GetCommandList()->GetList()->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    primary->GetCommandList()->AddCommand();
    if (keepAlive)
        primary->GetCommandList()->KeepAlive(keepAlive);
    device->WaitForGPU();
    std::vector<uint8_t> bytes;
    uint8_t* mapped = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
    if (mapped)
    {
        for (UINT slice = 0; slice < layout.Footprint.Depth; ++slice)
            for (UINT row = 0; row < rows; ++row)
            {
                const uint8_t* source = mapped + (UINT64(slice) * rows + row) * layout.Footprint.RowPitch;
                bytes.insert(bytes.end(), source, source + rowSize);
            }
        readback->Unmap(0, nullptr);
    }
    readback->Release();
    return bytes;
}

// The first `size` bytes of a buffer, copied out through the primary context.
inline std::vector<uint8_t> ReadBufferThrough(FRHIDevice* device, ID3D12Resource* resource, uint64_t size, FRHIResource* keepAlive = nullptr)
{
    FRHIContextPrimary* primary = device->GetPrimaryContext();
    ID3D12Resource* readback = CreateReadbackBuffer(device->GetD3DDevice(), size);
    if (!readback)
        return {};
    primary->TransitionResource(resource, -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    primary->GetCommandList()->GetList()->CopyBufferRegion(readback, 0, resource, 0, size);
    primary->GetCommandList()->AddCommand();
    if (keepAlive)
        primary->GetCommandList()->KeepAlive(keepAlive);
    device->WaitForGPU();
    std::vector<uint8_t> bytes(size);
    void* mapped = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    if (mapped)
    {
        memcpy(bytes.data(), mapped, bytes.size());
        readback->Unmap(0, nullptr);
    }
    readback->Release();
    return bytes;
}

// Subresource 0 of a texture, the whole texture moved to the copy-source state.
inline std::vector<uint8_t> ReadTextureThrough(FRHIDevice* device, FRHITexture* texture)
{
    return ReadSubresourceThrough(device, texture->GetResource(), 0, EReadTransition::EverySubresource, texture);
}

// Leaks fail the test: shuts the device down, then its last release (every RHI object holds
// it) and that of the Direct3D 12 device (every layer object holds it; `d3d` is the extra
// reference the fixture took) must find no other owner.
inline void ShutDownAndExpectNoLeaks(FComPointer<FRHIDevice>& device, ID3D12Device*& d3d)
{
    if (device)
    {
        device->Shutdown();
        EXPECT_EQ(device.Detach()->Release(), 0) << "RHI objects are still alive at the end of the test";
    }
    if (d3d)
    {
        EXPECT_EQ(d3d->Release(), 0u) << "Direct3D 12 objects are still alive at the end of the test";
    }
    d3d = nullptr;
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
        ASSERT_TRUE(Device->Init(false, 0, 0, &Window, 4, VirtualFramebuffer, 0xFFFFFFFFu, 0xFFFFFFFFu, Enable2D));
        Primary = Device->GetPrimaryContext();
        D3DDevice = Device->GetD3DDevice();
        D3DDevice->AddRef();
    }

    void TearDown() override
    {
        Primary = nullptr;
        ShutDownAndExpectNoLeaks(Device, D3DDevice);
        SetD3D12LayerOptions(FD3D12LayerOptions{});
    }

    std::vector<uint8_t> ReadTexture(FRHITexture* texture) { return ReadTextureThrough(Device.Get(), texture); }

    FComPointer<FRHITexture2D> MakeTarget(uint32_t width, uint32_t height, bool unorderedAccess = false)
    {
        return Device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, unorderedAccess, false, false,
            false, true, 0, false);
    }

    bool VirtualFramebuffer = false;
    bool Enable2D = false;
    FTestWindow Window;
    FComPointer<FRHIDevice> Device;
    FRHIContextPrimary* Primary = nullptr;
    ID3D12Device* D3DDevice = nullptr;
};

inline uint32_t PixelAt(const std::vector<uint8_t>& bytes, size_t index)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + index * 4, 4);
    return value;
}
