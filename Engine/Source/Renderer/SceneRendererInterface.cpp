#include "Renderer/SceneRendererInterface.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/UnseenSynchronisation.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

#include <algorithm>
#include <cstring>

FSceneRendererInterface::FSceneRendererInterface() = default;

FSceneRendererInterface::~FSceneRendererInterface() = default;

void FSceneRendererInterface::ClearSubmissions()
{
    MeshInstances.clear();
    BoundedItems.clear();
    Lights.clear();
}

void FSceneRendererInterface::SetCamera(const FRendererCamera& camera)
{
    Camera = camera;
    BeginFrame();
}

void FSceneRendererInterface::SetSkyBox(const FComPointer<FRHITexture>& texture, bool use)
{
    UseSkyBox = use;
    SkyBoxTexture = texture;
}

FComPointer<FRHITexture2D> FSceneRendererInterface::TakeSkinCacheEntry(bool large)
{
    std::vector<FComPointer<FRHITexture2D>>& pool = large ? SkinCacheLarge : SkinCacheSmall;
    uint32_t& cursor = large ? SkinCacheLargeCursor : SkinCacheSmallCursor;
    if (cursor == pool.size())
    {
        FRHIDevice* device = FApplication::CurrentDevice();
        if (!device)
            return nullptr;
        // Four texels (one matrix row each) per matrix. Written by copies only, never mapped.
        const uint32_t width = 4 * (large ? LargeSkinCacheMatrices : SmallSkinCacheMatrices);
        FComPointer<FRHITexture2D> texture =
            device->CreateTexture2D(width, 1, FRHIPF_R32G32B32A32Float, 1, false, false, false, false, false, false, false, false, 0, false);
        if (!texture)
            return nullptr;
        texture->SetName(large ? L"SkinCacheLarge" : L"AllocateSkinCacheSmall");
        pool.push_back(texture);
    }
    return pool[cursor++];
}

void FSceneRendererInterface::AllocateSkinMatrices(FComPointer<FRHITexture2D>& out, const std::vector<FGenericMatrixXMV4x4>& matrices)
{
    out = nullptr;
    const bool large = matrices.size() > SmallSkinCacheMatrices;
    FComPointer<FRHITexture2D> texture = TakeSkinCacheEntry(large);
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!texture || !device)
        return;
    FRHIContext* context = device->GetPrimaryContext();
    ID3D12Resource* resource = texture->GetResource();
    if (!context || !resource)
        return;
    const size_t count = std::min<size_t>(matrices.size(), large ? LargeSkinCacheMatrices : SmallSkinCacheMatrices);
    if (count == 0)
    {
        out = texture;
        return;
    }
    // The matrices go up through the frame's temporary upload memory and are copied into the
    // entry on the GPU in submission order, after the draws that read its earlier contents:
    // mapping the entry waited for the GPU to finish the previous frame, which used it too.
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    device->GetD3DDevice()->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, nullptr);
    const uint32_t bytes = uint32_t(count * sizeof(FGenericMatrixXMV4x4));
    FRHITemporaryAllocation memory = device->AllocateTemporaryMemory(bytes + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
    if (!memory.Buffer || !memory.MappedBase)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot upload the skin matrices !");
        return;
    }
    const uint64_t base = memory.Buffer->GetResource()->GetGPUVirtualAddress() + memory.Offset;
    const uint64_t aligned = (base + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1) & ~uint64_t(D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1);
    const uint64_t offset = memory.Offset + (aligned - base);
    {
        [[maybe_unused]] FUnseenSynchronisationScope recycledByFence;
        memcpy(memory.MappedBase + offset, matrices.data(), bytes);
    }
    context->TransitionResource(resource, -1, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = resource;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = memory.Buffer->GetResource();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = footprint;
    src.PlacedFootprint.Offset = offset;
    // Four texels a matrix; the texels past the block keep what they held.
    src.PlacedFootprint.Footprint.Width = uint32_t(count * 4);
    context->GetCommandList()->GetList()->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    context->GetCommandList()->AddCommand();
    context->GetCommandList()->KeepAlive(texture.Get());
    context->GetCommandList()->KeepAlive(memory.Buffer.Get());
    out = texture;
}
