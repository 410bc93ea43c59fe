/*
 * Implements the texture base, whose render-target and unordered-access views are made on first
 * request and returned to their allocators on destruction, together with the setup of file-backed
 * textures. The back-buffer texture takes its resource from the swap chain, drops it with
 * ReleaseBuffer so the chain can be resized, and takes it again with AttachBuffer. Each transition
 * records the fence value of the buffer's last use, so that a later transition can wait for the
 * GPU.
 */
#include "RHI/RHITexture.h"

#include "Core/Log.h"
#include "Core/NameKey.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHISwapChain.h"

#include <cstring>

FRHITexture::FRHITexture(int32_t type, FRHIDevice* device) : FRHIGPUResource(type, device)
{
}

FRHITexture::~FRHITexture()
{
    if (Device)
    {
        Device->GetRTVAllocator().Free(RTVIndex);
        Device->GetResourceAllocator().Free(UAVIndex);
        Device->GetResourceAllocator().Free(SRVIndex);
    }
    if (Resource)
        Resource->Release();
    Resource = nullptr;
}

uint32_t FRHITexture::GetRTV()
{
    // A cached index is returned as is; without a resource the result is 0.
    if (RTVIndex || !Resource)
        return RTVIndex;
    const uint32_t index = Device->GetRTVAllocator().Allocate();
    // An allocator result of 0 means no free slot; nothing is cached, so a later call tries again.
    if (!index)
        return 0;
    D3D12_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = FRHIDevice::FormatToDXGI(Format, FRHIRT_Framebuffer, false, SRGB != 0, false);
    // A multisampled view has no mip slice; a plain 2D view renders into FirstMip, which is what
    // makes a mip view target its own first level.
    desc.ViewDimension = SampleCount > 1 ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipSlice = SampleCount > 1 ? 0 : FirstMip;
    Device->GetD3DDevice()->CreateRenderTargetView(Resource, &desc, Device->GetRTVAllocator().GetCPUHandle(index));
    RTVIndex = index;
    return RTVIndex;
}

uint32_t FRHITexture::GetUAV()
{
    // Only unordered-access textures that are not CPU-readable get this view; all other textures
    // always return 0.
    if (UAVIndex || !Resource || !UnorderedAccess || CPUReadable)
        return UAVIndex;
    const uint32_t index = Device->GetResourceAllocator().Allocate();
    if (!index)
        return 0;
    D3D12_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = FRHIDevice::FormatToDXGI(Format, GetType(), false, false, false);
    desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipSlice = FirstMip;
    Device->GetD3DDevice()->CreateUnorderedAccessView(Resource, nullptr, &desc, Device->GetResourceAllocator().GetCPUHandle(index));
    UAVIndex = index;
    return UAVIndex;
}

void FRHITexture::AppendToHash(FMD5Context& context) const
{
    const int32_t type = GetType();
    // The kind is split into little-endian bytes so the hash does not depend on host byte order:
    // for example, 0x0102 feeds 02 01 00 00.
    const uint8_t typeBytes[4] = {uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16), uint8_t(type >> 24)};
    context.UpdateBytes(typeBytes, 4);
    context.UpdateBytes(&SRGB, 1);
    context.UpdatePath(GetFileName());
}

void FRHITexture::LoadFromFile(int32_t)
{
    // The base kind has no file to read and only marks itself loaded.
    Loaded.exchange(1, std::memory_order_acq_rel);
}

void FRHITexture::SetFileSource(const char* fileName, bool generateMips, bool sRGB)
{
    // A null name is stored as an empty one.
    FileName = fileName ? fileName : "";
    GenerateMips = generateMips;
    SRGB = sRGB;
    FileBacked = 1;
}

FRHITexture2D::FRHITexture2D(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB)
    : FRHITexture(FRHIRT_Texture2D, device)
{
    SetFileSource(fileName, generateMips, sRGB);
}

void FRHITexture2D::LoadFromFile(int32_t compressRequest)
{
    // The largest size is 8192; mips are skipped unless they were asked to be generated. Loaded is
    // set afterwards even when the default image was made.
    LoadFileResource(8192, !GenerateMips, D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2D, compressRequest);
    Loaded.exchange(1, std::memory_order_acq_rel);
}

FRHITexture2DBackBuffer::FRHITexture2DBackBuffer(FRHIDevice* device, FRHISwapChain* swapChain, uint32_t index) : FRHITexture2D(device)
{
    RenderTarget = 1;
    Loaded.store(1);
    AttachBuffer(swapChain, index);
}

FRHITexture2DBackBuffer::~FRHITexture2DBackBuffer()
{
    ReleaseBuffer();
}

void FRHITexture2DBackBuffer::AttachBuffer(FRHISwapChain* swapChain, uint32_t index)
{
    // Any buffer held before is dropped first, so reattaching after a resize does not keep the old
    // buffer or its views.
    ReleaseBuffer();
    if (!swapChain || !swapChain->GetSwapChain())
        return;
    if (FAILED(swapChain->GetSwapChain()->GetBuffer(index, IID_ID3D12Resource, reinterpret_cast<void**>(&Resource))))
    {
        Resource = nullptr;
        return;
    }
    const D3D12_RESOURCE_DESC desc = Resource->GetDesc();
    Width = uint32_t(desc.Width);
    Height = desc.Height;
    MipLevels = 1;
    Format = FRHIDevice::FormatFromDXGI(desc.Format);
    SRGB = FRHIDevice::IsDXGIFormatSRGB(desc.Format) ? 1 : 0;
    // A freshly taken buffer has no recorded use, so the next transition does not wait.
    LastFence = 0;
    LastFenceReserved = false;
    Resource->SetName(L"BackBufferTexture");
    // The buffer is registered with the primary context as being in the present state, the state
    // that both transitions start from or return to.
    if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
        primary->RegisterResource(Resource, D3D12_RESOURCE_STATE_PRESENT);
}

void FRHITexture2DBackBuffer::ReleaseBuffer()
{
    if (Device)
    {
        Device->GetRTVAllocator().Free(RTVIndex);
        Device->GetResourceAllocator().Free(UAVIndex);
    }
    // Indices are zeroed so that GetRTV makes a new view for the next attached buffer.
    RTVIndex = UAVIndex = 0;
    if (Resource)
    {
        // The primary context forgets the resource before its reference is released.
        if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
            primary->UnregisterResource(Resource);
        Resource->Release();
    }
    Resource = nullptr;
}

void FRHITexture2DBackBuffer::Transition(FRHIContextPrimary* primary, bool wait, uint32_t state)
{
    if (!primary || !Resource)
        return;
    if (wait && LastFence)
    {
        // A value taken while no submission has followed it yet is signalled by none: the
        // recording that holds the last use is submitted first, or the wait would never end,
        // and its own value is waited for.
        if (LastFenceReserved && primary->GetFenceValue() <= LastFence)
        {
            primary->Flush();
            LastFence = primary->GetFenceValue();
        }
        primary->WaitForFence(LastFence);
    }
    primary->TransitionResource(Resource, -1, state);
    FRHICommandList* list = primary->GetCommandList();
    list->KeepAlive(this);
    list->AddCommand();
    // The value is reserved ahead of submission; MarkSubmitted replaces it with the value of the
    // submission that presents the buffer.
    LastFence = primary->NextFenceValue();
    LastFenceReserved = true;
}

void FRHITexture2DBackBuffer::TransitionToPresent(FRHIContextPrimary* primary, bool wait)
{
    Transition(primary, wait, D3D12_RESOURCE_STATE_PRESENT);
}

void FRHITexture2DBackBuffer::TransitionToRenderTarget(FRHIContextPrimary* primary, bool wait)
{
    Transition(primary, wait, D3D12_RESOURCE_STATE_RENDER_TARGET);
}
