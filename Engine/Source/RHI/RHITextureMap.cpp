/*
 * Gives a texture CPU access through an upload buffer, plus a readback buffer for GPU-written
 * textures, both laid out with the device's copyable footprints. CreateCPUCopies sizes these
 * buffers to hold every subresource. MapSubresource caches the footprints on first use; for reads
 * of GPU-written content it copies the subresource into the readback buffer and moves its rows
 * into staging, then returns a pointer at that subresource's offset in staging. UnmapSubresource
 * copies the staged subresource back into the texture. CreateCPUCopies must run before mapping,
 * and MapSubresource before UnmapSubresource, which relies on the cached footprints.
 */
#include "RHI/RHIBuffer.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIMapping.h"
#include "RHI/RHITexture.h"

#include "Core/Log.h"

#include <cstring>

namespace
{
// A 3D texture's DepthOrArraySize is its depth, so it counts as one slice: a 2D array of 6 with 10
// mips gives 60 subresources, a 3D texture with 5 mips gives 5.
uint32_t SubresourceCount(const D3D12_RESOURCE_DESC& desc)
{
    const uint32_t arraySize = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize;
    return uint32_t(desc.MipLevels) * arraySize;
}
} // namespace

bool FRHITexture::CreateCPUCopies()
{
    ID3D12Device* device = Device ? Device->GetD3DDevice() : nullptr;
    if (!device || !Resource)
        return false;
    const D3D12_RESOURCE_DESC desc = Resource->GetDesc();
    UINT64 total = 0;
    // Only the total byte size of all subresources is asked for here; the per-subresource layouts
    // are computed later in MapSubresource.
    device->GetCopyableFootprints(&desc, 0, SubresourceCount(desc), 0, nullptr, nullptr, nullptr, &total);
    ID3D12Resource* staging =
        CreateCommittedBuffer(device, D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!staging)
        return false;
    StagingCopy.Attach(new FRHIGPUUploadBuffer(Device.Get(), staging));
    if (IsGPUWritten())
    {
        ID3D12Resource* readback =
            CreateCommittedBuffer(device, D3D12_HEAP_TYPE_READBACK, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
        if (!readback)
        {
            // The upload copy is dropped again so a false return does not leave it attached
            // without its readback partner.
            StagingCopy.Reset();
            return false;
        }
        ReadbackCopy.Attach(new FRHIGPUUploadBuffer(Device.Get(), readback));
    }
    return true;
}

void* FRHITexture::MapSubresource(uint32_t mode, uint32_t subresource, uint32_t* rowPitch, uint32_t* slicePitch,
    FComPointer<FRHIContext>& context)
{
    if (!Resource || !StagingCopy || !context)
        return nullptr;
    const D3D12_RESOURCE_DESC desc = Resource->GetDesc();
    const uint32_t count = SubresourceCount(desc);
    // Footprints are filled once and reused by every later map and by UnmapSubresource;
    // FootprintBytes is the size handed to MapReadbackPair.
    if (Footprints.empty())
    {
        Footprints.resize(count);
        UINT64 total = 0;
        Device->GetD3DDevice()->GetCopyableFootprints(&desc, 0, count, 0, Footprints.data(), nullptr, nullptr, &total);
        FootprintBytes = total;
    }
    // The index is checked after the cache is filled, so a bad index still leaves the footprints
    // computed.
    if (subresource >= count)
        return nullptr;
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint = Footprints[subresource];
    uint8_t* staging = nullptr;
    // Only reads of GPU-written content go through the readback copy; every other case maps the
    // staging buffer directly.
    if (IsGPUWritten() && IsReadingMapMode(mode) && ReadbackCopy)
    {
        FRHIContextPrimary* primary = GetReadbackContext(*context);
        if (!primary)
            return nullptr;
        context->TransitionResource(Resource, -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
        D3D12_TEXTURE_COPY_LOCATION dst{};
        dst.pResource = ReadbackCopy->GetResource();
        dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        // The readback buffer uses the same placed footprint as staging, so a byte offset means
        // the same texel in both, which the row loop below relies on.
        dst.PlacedFootprint = footprint;
        D3D12_TEXTURE_COPY_LOCATION src{};
        src.pResource = Resource;
        src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        src.SubresourceIndex = subresource;
        context->GetCommandList()->GetList()->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        SubmitReadbackCopy(*primary, this);
        uint8_t* readback = nullptr;
        if (!MapReadbackPair(*StagingCopy, *ReadbackCopy, size_t(FootprintBytes), staging, readback))
            return nullptr;
        // Only texel bytes are copied, not the padding up to RowPitch: with a 4-byte format and
        // width 100, rowBytes is 400 while RowPitch is 512 under D3D12's 256-byte pitch alignment.
        const uint64_t rowBytes = uint64_t(FRHIDevice::GetDXGIFormatSize(footprint.Footprint.Format)) * footprint.Footprint.Width;
        const uint64_t pitch = footprint.Footprint.RowPitch;
        for (uint32_t slice = 0; slice < footprint.Footprint.Depth; ++slice)
            for (uint32_t row = 0; row < footprint.Footprint.Height; ++row)
            {
                // Row start from the subresource offset: slice 1, row 3 of a 64-row footprint lies
                // (64 + 3) pitches past footprint.Offset.
                const uint64_t offset = footprint.Offset + (uint64_t(slice) * footprint.Footprint.Height + row) * pitch;
                memcpy(staging + offset, readback + offset, size_t(rowBytes));
            }
        // The empty range tells D3D12 that the CPU wrote nothing into the readback buffer.
        const D3D12_RANGE none{0, 0};
        ReadbackCopy->GetResource()->Unmap(0, &none);
    }
    else
    {
        staging = MapStagingCopy(*Device, *StagingCopy, mode, IsGPUWritten());
        if (!staging)
            return nullptr;
    }
    if (rowPitch)
        *rowPitch = footprint.Footprint.RowPitch;
    // The slice pitch matches the row layout used by the copy loop: RowPitch times the footprint's
    // rows.
    if (slicePitch)
        *slicePitch = footprint.Footprint.RowPitch * footprint.Footprint.Height;
    return staging + footprint.Offset;
}

void FRHITexture::UnmapSubresource(uint32_t subresource, FComPointer<FRHIContext>& context, bool writeBack)
{
    if (!Resource || !StagingCopy || !context)
        return;
    if (!EndStagingMap(*StagingCopy, *context, writeBack))
        return;
    if (Footprints.empty())
    {
        // Footprints are only ever filled by MapSubresource, so without them there is no layout to
        // copy from.
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Map was never called ?!");
        return;
    }
    if (subresource >= Footprints.size())
        return;
    // The texture must be in COPY_DEST before the staged data is copied into it.
    context->TransitionResource(Resource, -1, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = Resource;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = subresource;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = StagingCopy->GetResource();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    // The source is the same cached footprint that MapSubresource returned a pointer into, so what
    // the caller wrote lands in this subresource.
    src.PlacedFootprint = Footprints[subresource];
    context->GetCommandList()->GetList()->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    FinishWriteBackCopy(*context, this, StagingCopy.Get());
}
