/*
 * Implements the base renderer's frame bookkeeping and the upload of skin matrices into pooled
 * textures. SetCamera stores the camera and begins the frame, and the default BeginFrame sets both
 * skin-cache cursors back to 0. AllocateSkinMatrices takes an entry through TakeSkinCacheEntry,
 * which creates a texture only when the pool's cursor has reached its end, so textures made in
 * earlier frames are handed out again. The matrices reach the texture through
 * BeginTextureRowsUpload, which carves aligned rows out of the device's temporary memory, and
 * EndTextureRowsUpload, which records the copy on the primary context. The two upload calls are
 * used as a pair on the same texture and upload record.
 */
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
    // Only the three submission lists are emptied; the skin-cache pools and their cursors are left
    // as they are.
    MeshInstances.clear();
    BoundedItems.clear();
    Lights.clear();
}

void FSceneRendererInterface::SetCamera(const FRendererCamera& camera)
{
    Camera = camera;
    // BeginFrame runs after the copy, so an override in a derived renderer already sees the new
    // camera.
    BeginFrame();
}

void FSceneRendererInterface::SetSkyBox(const FComPointer<FRHITexture>& texture, bool use)
{
    UseSkyBox = use;
    SkyBoxTexture = texture;
}

FComPointer<FRHITexture2D> FSceneRendererInterface::TakeSkinCacheEntry(bool large)
{
    // A pool keeps every texture it has made, and the cursor counts the entries handed out since
    // the last reset. Example: with 3 small textures and the cursor at 3, a fourth is created,
    // pushed and returned as index 3, leaving the cursor at 4.
    std::vector<FComPointer<FRHITexture2D>>& pool = large ? SkinCacheLarge : SkinCacheSmall;
    uint32_t& cursor = large ? SkinCacheLargeCursor : SkinCacheSmallCursor;
    // In this code the cursor only advances one step at a time, so reaching pool.size() is where
    // the pool runs out.
    if (cursor == pool.size())
    {
        FRHIDevice* device = FApplication::CurrentDevice();
        if (!device)
            return nullptr;
        // Four texels (one matrix row each) per matrix. Written by copies only, never mapped.
        const uint32_t width = 4 * (large ? LargeSkinCacheMatrices : SmallSkinCacheMatrices);
        FComPointer<FRHITexture2D> texture =
            device->CreateTexture2D(width, 1, FRHIPF_R32G32B32A32Float, 1, false, false, false, false, false, false, false, false, 0, false);
        // On failure nothing is pushed and the cursor stays put, so the next call tries to create
        // the texture again.
        if (!texture)
            return nullptr;
        texture->SetName(large ? L"SkinCacheLarge" : L"AllocateSkinCacheSmall");
        pool.push_back(texture);
    }
    // Returns the entry at the cursor and moves past it; after the next reset the same position
    // hands out the same texture.
    return pool[cursor++];
}

void FSceneRendererInterface::AllocateSkinMatrices(FComPointer<FRHITexture2D>& out, const std::vector<FGenericMatrixXMV4x4>& matrices)
{
    // Cleared first, so every early return leaves the caller with null and not with a texture from
    // an earlier call.
    out = nullptr;
    // Example: 16 matrices take a small entry and 17 take a large one.
    const bool large = matrices.size() > SmallSkinCacheMatrices;
    // The entry is taken before the device checks, so it is used up even when a later step returns
    // early.
    FComPointer<FRHITexture2D> texture = TakeSkinCacheEntry(large);
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!texture || !device)
        return;
    FRHIContext* context = device->GetPrimaryContext();
    if (!context || !texture->GetResource())
        return;
    // Example: 200 matrices take a large entry and copy only the first 128, while 5 matrices take
    // a small entry and copy all 5.
    const size_t count = std::min<size_t>(matrices.size(), large ? LargeSkinCacheMatrices : SmallSkinCacheMatrices);
    // An empty block still hands out the entry, unwritten, so the caller gets a non-null texture.
    if (count == 0)
    {
        out = texture;
        return;
    }
    // Mapping the entry waited for the GPU to finish the previous frame, which used it too.
    FTextureRowsUpload upload;
    // One row is enough because every skin entry is a single row of texels.
    if (!BeginTextureRowsUpload(texture.Get(), 1, upload))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot upload the skin matrices !");
        return;
    }
    {
        [[maybe_unused]] FUnseenSynchronisationScope recycledByFence;
        // The matrices are copied as they lie in memory, so each matrix fills four consecutive
        // texels of the row.
        memcpy(upload.Rows, matrices.data(), count * sizeof(FGenericMatrixXMV4x4));
    }
    // Four texels a matrix; the texels past the block keep what they held.
    EndTextureRowsUpload(context, texture.Get(), uint32_t(count * 4), 1, upload);
    out = texture;
}

bool FSceneRendererInterface::BeginTextureRowsUpload(FRHITexture2D* texture, uint32_t rows, FTextureRowsUpload& upload)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    ID3D12Resource* resource = texture ? texture->GetResource() : nullptr;
    if (!device || !resource)
        return false;
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    // The footprint of subresource 0 supplies the row pitch and format that the copy's source must
    // match.
    device->GetD3DDevice()->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, nullptr);
    FRHITemporaryAllocation memory =
        device->AllocateTemporaryMemory(footprint.Footprint.RowPitch * rows + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
    if (!memory.Buffer || !memory.MappedBase)
        return false;
    // A copy's source starts on a placement boundary of the GPU address.
    const uint64_t base = memory.Buffer->GetResource()->GetGPUVirtualAddress() + memory.Offset;
    // Rounds up to a multiple of the alignment, which is a power of two. Example with 512: a base
    // of 0x1234 becomes 0x1400, skipping 0x1CC bytes.
    const uint64_t aligned = (base + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1) & ~uint64_t(D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1);
    // The skip is added both to the buffer offset and to the mapped pointer, so the CPU writes
    // land on the bytes that the GPU copy reads.
    upload.Offset = memory.Offset + (aligned - base);
    upload.Rows = memory.MappedBase + upload.Offset;
    upload.Pitch = footprint.Footprint.RowPitch;
    upload.Buffer = memory.Buffer;
    upload.Format = uint32_t(footprint.Footprint.Format);
    return true;
}

void FSceneRendererInterface::EndTextureRowsUpload(FRHIContext* context, FRHITexture2D* texture, uint32_t width, uint32_t rows,
                                                   FTextureRowsUpload& upload)
{
    // Precondition: BeginTextureRowsUpload returned true for this texture and this upload record.
    ID3D12Resource* resource = texture->GetResource();
    // The texture is put in the copy-destination state on the context before the copy is recorded.
    context->TransitionResource(resource, -1, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = resource;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = upload.Buffer->GetResource();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    // Begin's footprint again, its rows narrowed to what was written.
    src.PlacedFootprint.Offset = upload.Offset;
    src.PlacedFootprint.Footprint.Format = DXGI_FORMAT(upload.Format);
    // The caller's texel count, not the texture's width, so only the texels just written are
    // copied.
    src.PlacedFootprint.Footprint.Width = width;
    src.PlacedFootprint.Footprint.Height = rows;
    src.PlacedFootprint.Footprint.Depth = 1;
    src.PlacedFootprint.Footprint.RowPitch = upload.Pitch;
    // With a null source box the whole narrowed footprint is copied to (0, 0, 0) of subresource 0.
    context->GetCommandList()->GetList()->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    context->GetCommandList()->AddCommand();
    // Both the texture and the upload buffer are handed to the command list that records the copy.
    context->GetCommandList()->KeepAlive(texture);
    context->GetCommandList()->KeepAlive(upload.Buffer.Get());
}
