#include "Renderer/SceneRendererInterface.h"

#include "Application/Application.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIMapping.h"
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
        // Four texels (one matrix row each) per matrix.
        const uint32_t width = 4 * (large ? LargeSkinCacheMatrices : SmallSkinCacheMatrices);
        FComPointer<FRHITexture2D> texture =
            device->CreateTexture2D(width, 1, FRHIPF_R32G32B32A32Float, 1, true, false, false, false, false, false, false, false, 0, false);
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
    FComPointer<FRHIContext> primary(device->GetPrimaryContext());
    uint32_t rowPitch = 0;
    void* mapped = texture->Map(FRHIMM_SyncWaitWrite, 0, &rowPitch, primary);
    if (!mapped)
        return;
    const size_t count = std::min<size_t>(matrices.size(), large ? LargeSkinCacheMatrices : SmallSkinCacheMatrices);
    memcpy(mapped, matrices.data(), count * sizeof(FGenericMatrixXMV4x4));
    texture->Unmap(0, primary, true);
    out = texture;
}
