// GetCopyableFootprints with Direct3D 12's layout: rows aligned to 256 bytes, each
// subresource placed at a multiple of 512 bytes.

#include "D3D12/D3D12Device.h"
#include "D3D12/D3D12Format.h"

#include <algorithm>

namespace
{
// Gives the format one plane is copied in. A single-plane format keeps its own format; for a
// two-plane format, plane 1 is read as 8-bit and every other plane as 32-bit.
DXGI_FORMAT PlaneFormat(DXGI_FORMAT format, uint32_t plane)
{
    if (GetPlaneCount(format) == 1)
        return format;
    if (plane == 1)
        return DXGI_FORMAT_R8_TYPELESS;
    return DXGI_FORMAT_R32_TYPELESS;
}
} // namespace

void FD3D12Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT firstSubresource, UINT numSubresources, UINT64 baseOffset,
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* numRows, UINT64* rowSizes, UINT64* totalBytes)
{
    // On bad input every requested entry, and the total, is filled with all-ones, so the failure
    // shows in whichever outputs the caller asked for.
    auto fail = [&]() {
        for (UINT i = 0; i < numSubresources; ++i)
        {
            if (layouts)
                std::memset(&layouts[i], 0xFF, sizeof(layouts[i]));
            if (numRows)
                numRows[i] = UINT(-1);
            if (rowSizes)
                rowSizes[i] = UINT64(-1);
        }
        if (totalBytes)
            *totalBytes = UINT64(-1);
    };
    if (!desc)
        return fail();

    if (desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
    {
        // A buffer has exactly one subresource. numSubresources 0 is still accepted and gives a
        // total of 0.
        if (firstSubresource != 0 || numSubresources > 1)
            return fail();
        if (numSubresources == 1)
        {
            if (layouts)
            {
                layouts[0].Offset = baseOffset;
                // The footprint is Width x 1 x 1 with the pitch rounded up to 256: Width 100 gives
                // RowPitch 256, but the total stays 100.
                layouts[0].Footprint = D3D12_SUBRESOURCE_FOOTPRINT{DXGI_FORMAT_UNKNOWN, UINT(desc->Width), 1, 1,
                    UINT(AlignUp<UINT64>(desc->Width, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT))};
            }
            if (numRows)
                numRows[0] = 1;
            if (rowSizes)
                rowSizes[0] = desc->Width;
        }
        if (totalBytes)
            *totalBytes = numSubresources ? desc->Width : 0;
        return;
    }

    // MipLevels 0 counts as one level. A 3D texture's DepthOrArraySize is its depth, so it has a
    // single layer.
    const uint32_t mips = desc->MipLevels ? desc->MipLevels : 1;
    const uint32_t layers = desc->Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc->DepthOrArraySize;
    const uint32_t planes = GetPlaneCount(desc->Format);
    const uint64_t subresourceCount = uint64_t(mips) * layers * planes;
    // The sum is taken in 64 bits so first plus count cannot wrap. A format with BlockBytes 0 is
    // unknown and fails.
    if (uint64_t(firstSubresource) + numSubresources > subresourceCount || GetFormatInfo(desc->Format).BlockBytes == 0)
        return fail();

    uint64_t total = 0;
    for (UINT i = 0; i < numSubresources; ++i)
    {
        const uint32_t subresource = firstSubresource + i;
        // Mip varies fastest, then layer, then plane. With 3 mips, 2 layers and 2 planes there are
        // 12 subresources, and index 7 is mip 1 of plane 1.
        const uint32_t mip = subresource % mips;
        const uint32_t plane = subresource / (mips * layers);
        const DXGI_FORMAT format = PlaneFormat(desc->Format, plane);
        const FD3D12FormatInfo& info = GetFormatInfo(format);
        const uint32_t block = info.BlockSize;

        const uint32_t width = std::max<uint32_t>(1, uint32_t(desc->Width >> mip));
        const uint32_t height = desc->Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D ? 1 : std::max<uint32_t>(1, desc->Height >> mip);
        const uint32_t depth =
            desc->Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? std::max<uint32_t>(1, desc->DepthOrArraySize >> mip) : 1;
        // Block counts round up: a width of 5 in a format with 4-wide blocks takes 2 blocks.
        const uint32_t blocksWide = (width + block - 1) / block;
        const uint32_t blocksHigh = (height + block - 1) / block;
        const uint64_t rowSize = uint64_t(blocksWide) * info.BlockBytes;
        const uint64_t rowPitch = AlignUp<uint64_t>(rowSize, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);

        // Each subresource starts at the first 512-byte boundary after the end of the previous
        // one.
        const uint64_t offset = AlignUp<uint64_t>(total, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
        if (layouts)
        {
            layouts[i].Offset = baseOffset + offset;
            layouts[i].Footprint.Format = format;
            layouts[i].Footprint.Width = AlignUp(width, block);
            layouts[i].Footprint.Height = AlignUp(height, block);
            layouts[i].Footprint.Depth = depth;
            layouts[i].Footprint.RowPitch = UINT(rowPitch);
        }
        if (numRows)
            numRows[i] = blocksHigh;
        if (rowSizes)
            rowSizes[i] = rowSize;
        // The last row of the last slice needs no padding.
        total = offset + rowPitch * (uint64_t(blocksHigh) * depth - 1) + rowSize;
    }
    if (totalBytes)
        *totalBytes = total;
}
