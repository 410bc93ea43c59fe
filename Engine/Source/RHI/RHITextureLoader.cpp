/*
 * Turns DDS files, CRN data or other decoded images into Direct3D 12 textures with a shader
 * resource view. Each path through CreateTextureFromMemory that gets past decoding ends in
 * CreateTextureFromDDS. DDS bytes reach it through ReadDDSFileHeader, while CRN blocks and decoded
 * RGBA pixels get a synthesised DDS header. CreateTextureFromDDS runs ParseDDSLayout to check
 * dimensions and format, BuildDDSSubresourceTable to point each taken mip of each slice into the
 * data, and CreateDDSResourceAndView to make the resource and view, then uploads and registers the
 * texture. Decoded images can first gain box-filtered mips and BC1/BC3 compression.
 */
#include "RHI/RHITextureLoader.h"

#include "Core/Memory.h"
#include "RHI/CRNTexture.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace
{
// Packs four characters with the first one in the lowest byte, which is the byte order of a FourCC
// read from a little-endian DDS header.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) | (uint32_t(uint8_t(d)) << 24);
}

// Combined state so both pixel and non-pixel shader stages can read an uploaded texture without a
// further transition.
constexpr uint32_t LoadedTextureState = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

// Relies on the DXGI_FORMAT enum ordering, in which each BC family's typeless, UNORM and sRGB or
// SNORM variants are consecutive. BC1 and BC4 store each 4x4 block in 8 bytes.
bool IsBlockCompressed8(uint32_t format)
{
    return (format >= DXGI_FORMAT_BC1_TYPELESS && format <= DXGI_FORMAT_BC1_UNORM_SRGB) ||
           (format >= DXGI_FORMAT_BC4_TYPELESS && format <= DXGI_FORMAT_BC4_SNORM);
}

// BC2, BC3, BC5, BC6H and BC7 store each 4x4 block in 16 bytes.
bool IsBlockCompressed16(uint32_t format)
{
    return (format >= DXGI_FORMAT_BC2_TYPELESS && format <= DXGI_FORMAT_BC3_UNORM_SRGB) ||
           (format >= DXGI_FORMAT_BC5_TYPELESS && format <= DXGI_FORMAT_BC5_SNORM) ||
           (format >= DXGI_FORMAT_BC6H_TYPELESS && format <= DXGI_FORMAT_BC7_UNORM_SRGB);
}

// Only applied when forceSRGB is set. Formats with no sRGB counterpart, such as BC4, BC5 or float
// formats, come back unchanged.
DXGI_FORMAT MakeSRGB(DXGI_FORMAT format)
{
    switch (format)
    {
    case DXGI_FORMAT_R8G8B8A8_UNORM: return DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    case DXGI_FORMAT_BC1_UNORM: return DXGI_FORMAT_BC1_UNORM_SRGB;
    case DXGI_FORMAT_BC2_UNORM: return DXGI_FORMAT_BC2_UNORM_SRGB;
    case DXGI_FORMAT_BC3_UNORM: return DXGI_FORMAT_BC3_UNORM_SRGB;
    case DXGI_FORMAT_B8G8R8A8_UNORM: return DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    case DXGI_FORMAT_B8G8R8X8_UNORM: return DXGI_FORMAT_B8G8R8X8_UNORM_SRGB;
    case DXGI_FORMAT_BC7_UNORM: return DXGI_FORMAT_BC7_UNORM_SRGB;
    default: return format;
    }
}

// Names the resource before dropping the reference, handles a null resource, and always leaves the
// caller's pointer null.
void ReleaseNamed(ID3D12Resource** resource, const wchar_t* name)
{
    if (*resource)
    {
        (*resource)->SetName(name);
        (*resource)->Release();
    }
    *resource = nullptr;
}
} // namespace

// Returns bits per pixel, or 0 for an unknown format, which GetDDSSurfaceInfo and ParseDDSLayout
// treat as unsupported. The range checks rely on DXGI_FORMAT values being grouped by size. Block
// formats report their average: 4 bits for 8-byte blocks and 8 bits for 16-byte blocks.
uint32_t GetDXGIFormatBits(uint32_t format)
{
    if (format == 0 || format > 115)
        return 0;
    if (format <= 4)
        return 128;
    if (format <= 8)
        return 96;
    if (format <= 22)
        return 64;
    if (format <= 47)
        return 32;
    if (format <= 59)
        return 16;
    if (format <= 65)
        return 8;
    switch (format)
    {
    case DXGI_FORMAT_R1_UNORM: return 1;
    case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
    case DXGI_FORMAT_R8G8_B8G8_UNORM:
    case DXGI_FORMAT_G8R8_G8B8_UNORM: return 32;
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM: return 16;
    case DXGI_FORMAT_AYUV:
    case DXGI_FORMAT_Y410:
    case DXGI_FORMAT_YUY2: return 32;
    case DXGI_FORMAT_Y416:
    case DXGI_FORMAT_Y210:
    case DXGI_FORMAT_Y216: return 64;
    case DXGI_FORMAT_NV12:
    case DXGI_FORMAT_420_OPAQUE:
    // Planar 4:2:0-style formats average 12 bits per pixel over the luma and chroma planes
    // together.
    case DXGI_FORMAT_NV11: return 12;
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016: return 24;
    case DXGI_FORMAT_AI44:
    case DXGI_FORMAT_IA44:
    case DXGI_FORMAT_P8: return 8;
    case DXGI_FORMAT_A8P8:
    case DXGI_FORMAT_B4G4R4A4_UNORM: return 16;
    default: break;
    }
    if (IsBlockCompressed8(format))
        return 4;
    if (IsBlockCompressed16(format))
        return 8;
    return 32; // B8G8R8A8 family and R10G10B10_XR_BIAS_A2 (87..93)
}

// Gives the bytes in one row and one 2D slice of a mip level. Block formats count rows of 4x4
// blocks, so the values are block rows, not pixel rows. Sides above 2^24 are rejected to keep
// later products within 64 bits.
bool GetDDSSurfaceInfo(uint64_t width, uint64_t height, uint32_t format, uint64_t& rowBytes, uint64_t& sliceBytes)
{
    rowBytes = sliceBytes = 0;
    const uint32_t bits = GetDXGIFormatBits(format);
    if (!bits || width > (1u << 24) || height > (1u << 24))
        return false;
    if (IsBlockCompressed8(format) || IsBlockCompressed16(format))
    {
        const uint64_t block = IsBlockCompressed8(format) ? 8 : 16;
        // A side smaller than 4 still needs a whole block. For BC1 at 10x6: (10+3)/4 = 3 blocks of
        // 8 bytes gives 24 bytes per row, and (6+3)/4 = 2 block rows gives 48 bytes.
        rowBytes = width ? block * std::max<uint64_t>(1, (width + 3) / 4) : 0;
        sliceBytes = height ? rowBytes * std::max<uint64_t>(1, (height + 3) / 4) : 0;
        return true;
    }
    switch (format)
    {
    case DXGI_FORMAT_R8G8_B8G8_UNORM:
    case DXGI_FORMAT_G8R8_G8B8_UNORM:
    case DXGI_FORMAT_YUY2:
        // Two pixels share one 4-byte group, so odd widths round up. For example, YUY2 at width 5
        // uses 3 groups, which is 12 bytes.
        rowBytes = ((width + 1) / 2) * 4;
        sliceBytes = rowBytes * height;
        return true;
    case DXGI_FORMAT_Y210:
    case DXGI_FORMAT_Y216:
        rowBytes = ((width + 1) / 2) * 8;
        sliceBytes = rowBytes * height;
        return true;
    case DXGI_FORMAT_NV12:
    case DXGI_FORMAT_420_OPAQUE:
        rowBytes = ((width + 1) / 2) * 2;
        // Full-height luma plane followed by a chroma plane of half the rows. For NV12 at 4x4:
        // rowBytes 4, so the slice is 16 + 8 = 24 bytes.
        sliceBytes = rowBytes * height + rowBytes * height / 2;
        return true;
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016:
        rowBytes = ((width + 1) / 2) * 4;
        sliceBytes = rowBytes * height + rowBytes * height / 2;
        return true;
    case DXGI_FORMAT_NV11:
        rowBytes = ((width + 3) / 4) * 4;
        sliceBytes = rowBytes * height * 2;
        return true;
    default:
        // Rounds the bit count up to whole bytes. For example, a 1-bit format at width 10 gives
        // (10+7)/8 = 2 bytes.
        rowBytes = (width * bits + 7) / 8;
        sliceBytes = rowBytes * height;
        return true;
    }
}

// Maps a legacy DDS pixel format to a DXGI format by exact channel masks or FourCC. Anything
// unmatched returns DXGI_FORMAT_UNKNOWN, which the caller treats as not supported. The flag checks
// run in order RGB, luminance, alpha, FourCC, so the first matching flag decides.
uint32_t DDSPixelFormatToDXGI(const FDDSPixelFormat& pf)
{
    auto masks = [&pf](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return pf.RBitMask == r && pf.GBitMask == g && pf.BBitMask == b && pf.ABitMask == a;
    };
    if (pf.Flags & DDPF_RGB)
    {
        if (pf.RGBBitCount == 32)
        {
            if (masks(0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000))
                return DXGI_FORMAT_R8G8B8A8_UNORM;
            if (masks(0x0000FFFF, 0xFFFF0000, 0, 0))
                return DXGI_FORMAT_R16G16_UNORM;
            if (masks(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000))
                return DXGI_FORMAT_B8G8R8A8_UNORM;
            if (masks(0x00FF0000, 0x0000FF00, 0x000000FF, 0))
                return DXGI_FORMAT_B8G8R8X8_UNORM;
            if (masks(0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000))
                return DXGI_FORMAT_R10G10B10A2_UNORM;
            if (masks(0xFFFFFFFF, 0, 0, 0))
                return DXGI_FORMAT_R32_FLOAT;
        }
        else if (pf.RGBBitCount == 16)
        {
            if (masks(0x7C00, 0x03E0, 0x001F, 0x8000))
                return DXGI_FORMAT_B5G5R5A1_UNORM;
            if (masks(0xF800, 0x07E0, 0x001F, 0))
                return DXGI_FORMAT_B5G6R5_UNORM;
            if (masks(0x0F00, 0x00F0, 0x000F, 0xF000))
                return DXGI_FORMAT_B4G4R4A4_UNORM;
        }
        return DXGI_FORMAT_UNKNOWN;
    }
    if (pf.Flags & DDPF_LUMINANCE)
    {
        if (pf.RGBBitCount == 8 && masks(0xFF, 0, 0, 0))
            return DXGI_FORMAT_R8_UNORM;
        if (pf.RGBBitCount == 16 && masks(0xFFFF, 0, 0, 0))
            return DXGI_FORMAT_R16_UNORM;
        if (pf.RGBBitCount == 16 && masks(0x00FF, 0, 0, 0xFF00))
            return DXGI_FORMAT_R8G8_UNORM;
        return DXGI_FORMAT_UNKNOWN;
    }
    if (pf.Flags & DDPF_ALPHA)
        return pf.RGBBitCount == 8 ? DXGI_FORMAT_A8_UNORM : DXGI_FORMAT_UNKNOWN;
    if (pf.Flags & DDPF_FOURCC)
    {
        switch (pf.FourCC)
        {
        case MakeFourCC('D', 'X', 'T', '1'): return DXGI_FORMAT_BC1_UNORM;
        case MakeFourCC('D', 'X', 'T', '2'):
        case MakeFourCC('D', 'X', 'T', '3'): return DXGI_FORMAT_BC2_UNORM;
        case MakeFourCC('D', 'X', 'T', '4'):
        case MakeFourCC('D', 'X', 'T', '5'): return DXGI_FORMAT_BC3_UNORM;
        case MakeFourCC('A', 'T', 'I', '1'):
        case MakeFourCC('B', 'C', '4', 'U'): return DXGI_FORMAT_BC4_UNORM;
        case MakeFourCC('B', 'C', '4', 'S'): return DXGI_FORMAT_BC4_SNORM;
        case MakeFourCC('A', 'T', 'I', '2'):
        case MakeFourCC('B', 'C', '5', 'U'): return DXGI_FORMAT_BC5_UNORM;
        case MakeFourCC('B', 'C', '5', 'S'): return DXGI_FORMAT_BC5_SNORM;
        case MakeFourCC('R', 'G', 'B', 'G'): return DXGI_FORMAT_R8G8_B8G8_UNORM;
        case MakeFourCC('G', 'R', 'G', 'B'): return DXGI_FORMAT_G8R8_G8B8_UNORM;
        case MakeFourCC('Y', 'U', 'Y', '2'): return DXGI_FORMAT_YUY2;
        // Small numeric FourCC values are matched directly rather than as four characters.
        case 36: return DXGI_FORMAT_R16G16B16A16_UNORM;
        case 110: return DXGI_FORMAT_R16G16B16A16_SNORM;
        case 111: return DXGI_FORMAT_R16_FLOAT;
        case 112: return DXGI_FORMAT_R16G16_FLOAT;
        case 113: return DXGI_FORMAT_R16G16B16A16_FLOAT;
        case 114: return DXGI_FORMAT_R32_FLOAT;
        case 115: return DXGI_FORMAT_R32G32_FLOAT;
        case 116: return DXGI_FORMAT_R32G32B32A32_FLOAT;
        default: break;
        }
    }
    return DXGI_FORMAT_UNKNOWN;
}

// Walks the data array by array slice and then by mip, checking that every stored level fits in
// dataSize even if it is not taken. Levels are taken when mipsToTake is 1 (only level 0) or when
// they fall below mipsToTake and fit maximumSize. Example: 1024x1024 with 10 mips and maximumSize
// 256 skips levels 0 and 1, reports 256x256 and skippedLevels 2. The table must hold mipsToTake *
// arraySize entries.
HRESULT BuildDDSSubresourceTable(uint32_t width, uint32_t height, uint32_t depth, uint32_t storedMips, uint32_t mipsToTake,
    uint32_t arraySize, uint32_t format, uint32_t maximumSize, uint64_t dataSize, const uint8_t* data, uint32_t& outWidth,
    uint32_t& outHeight, uint32_t& outDepth, uint32_t& skippedLevels, D3D12_SUBRESOURCE_DATA* table, uint32_t& entryCount)
{
    entryCount = 0;
    skippedLevels = 0;
    outWidth = outHeight = outDepth = 0;
    if (!data || !table)
        return E_POINTER;
    uint64_t offset = 0;
    for (uint32_t slice = 0; slice < arraySize; ++slice)
    {
        uint64_t w = width, h = height, d = depth;
        for (uint32_t level = 0; level < storedMips; ++level)
        {
            uint64_t rowBytes = 0, sliceBytes = 0;
            if (!GetDDSSurfaceInfo(w, h, format, rowBytes, sliceBytes))
                return DDS_E_NOT_SUPPORTED;
            const uint64_t levelBytes = sliceBytes * d; // d <= 2048, sliceBytes < 2^52: no overflow
            // Each level must lie entirely within what the file holds.
            if (levelBytes > dataSize - offset)
                return DDS_E_END_OF_DATA;
            const bool take = mipsToTake == 1 ? level == 0
                                              : level < mipsToTake &&
                                                    (maximumSize == 0 || (w <= maximumSize && h <= maximumSize && d <= maximumSize));
            if (take)
            {
                // The first taken level gives the resource's top-level size.
                if (entryCount == 0)
                {
                    outWidth = uint32_t(w);
                    outHeight = uint32_t(h);
                    outDepth = uint32_t(d);
                }
                table[entryCount].pData = data + offset;
                table[entryCount].RowPitch = LONG_PTR(rowBytes);
                table[entryCount].SlicePitch = LONG_PTR(sliceBytes);
                ++entryCount;
            }
            else if (slice == 0 && level < mipsToTake)
                ++skippedLevels;
            offset += levelBytes;
            // Each side halves but never drops below 1, matching the mip chain D3D12 expects.
            w = std::max<uint64_t>(1, w / 2);
            h = std::max<uint64_t>(1, h / 2);
            d = std::max<uint64_t>(1, d / 2);
        }
    }
    return entryCount ? S_OK : E_FAIL;
}

// Creates a default-heap committed resource in COPY_DEST state, ready for an upload. It then picks
// the view dimension from the resource dimension, cube flag, array size and requested view. A
// mismatch with a nonzero requestedViewDimension releases the resource and fails. With no
// outResource, creation only tests that the resource can be made, and the resource is released.
HRESULT CreateDDSResourceAndView(ID3D12Device* device, uint32_t resourceDimension, uint32_t width, uint32_t height,
    uint32_t depthOrArraySize, uint32_t mipCount, uint32_t arraySize, uint32_t format, bool forceSRGB, bool isCube,
    ID3D12Resource** outResource, D3D12_CPU_DESCRIPTOR_HANDLE srvHandle, uint32_t requestedViewDimension,
    D3D12_RESOURCE_DESC* outResourceDesc, D3D12_SHADER_RESOURCE_VIEW_DESC* outViewDesc)
{
    if (!device)
        return E_POINTER;
    const DXGI_FORMAT dxgi = forceSRGB ? MakeSRGB(DXGI_FORMAT(format)) : DXGI_FORMAT(format);
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION(resourceDimension);
    desc.Alignment = 0;
    desc.Width = width;
    desc.Height = height;
    desc.DepthOrArraySize = UINT16(depthOrArraySize);
    desc.MipLevels = UINT16(mipCount);
    desc.Format = dxgi;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    desc.Flags = D3D12_RESOURCE_FLAG_NONE;
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    heap.CreationNodeMask = heap.VisibleNodeMask = 1;
    ID3D12Resource* resource = nullptr;
    const HRESULT hr = device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
        IID_ID3D12Resource, reinterpret_cast<void**>(&resource));
    if (FAILED(hr) || !resource)
        return FAILED(hr) ? hr : E_FAIL;

    D3D12_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = dxgi;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // A mip count of 0 becomes UINT(-1), which in a D3D12 view means all mips from the most
    // detailed one.
    const UINT mips = mipCount ? mipCount : UINT(-1);
    switch (resourceDimension)
    {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        if (arraySize > 1 || requestedViewDimension == D3D12_SRV_DIMENSION_TEXTURE1DARRAY)
        {
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
            view.Texture1DArray.MipLevels = mips;
            view.Texture1DArray.ArraySize = arraySize;
        }
        else
        {
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            view.Texture1D.MipLevels = mips;
        }
        break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        if (isCube)
        {
            if (arraySize > 6 || requestedViewDimension == D3D12_SRV_DIMENSION_TEXTURECUBEARRAY)
            {
                view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
                view.TextureCubeArray.MipLevels = mips;
                // Here arraySize already counts faces, so 12 faces give 2 cubes.
                view.TextureCubeArray.NumCubes = arraySize / 6;
            }
            else
            {
                view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
                view.TextureCube.MipLevels = mips;
            }
        }
        else if (arraySize > 1 || requestedViewDimension == D3D12_SRV_DIMENSION_TEXTURE2DARRAY)
        {
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            view.Texture2DArray.MipLevels = mips;
            view.Texture2DArray.ArraySize = arraySize;
        }
        else
        {
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            view.Texture2D.MipLevels = mips;
        }
        break;
    default:
        view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        view.Texture3D.MipLevels = mips;
        break;
    }
    if (requestedViewDimension != 0 && requestedViewDimension != uint32_t(view.ViewDimension))
    {
        ReleaseNamed(&resource, L"DDSTextureLoader");
        if (outResource)
            *outResource = nullptr;
        return DDS_E_INVALID_DATA;
    }
    if (!outResource)
    {
        ReleaseNamed(&resource, resourceDimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? L"DDS Texture (3D)" : L"DDSTextureLoader");
        return hr;
    }
    device->CreateShaderResourceView(resource, &view, srvHandle);
    *outResource = resource;
    // The descriptions are filled only when the caller also keeps the resource.
    if (outResourceDesc)
        *outResourceDesc = resource->GetDesc();
    if (outViewDesc)
        *outViewDesc = view;
    return hr;
}

// Validates a DDS header and fills an FDDSLayout, or returns an error with the layout left zeroed.
// For a DX10 FourCC, the extension is read from the bytes directly after the header, so the caller
// must place it there, as ReadDDSFileHeader does. A zero MipMapCount means one level, and noMips
// limits the take to level 0.
HRESULT ParseDDSLayout(const FDDSHeader* header, bool noMips, uint32_t requestedResourceDimension, FDDSLayout& layout)
{
    layout = FDDSLayout{};
    if (!header)
        return E_POINTER;
    uint32_t width = header->Width;
    uint32_t height = header->Height;
    uint32_t depth = header->Depth;
    const uint32_t storedMips = header->MipMapCount ? header->MipMapCount : 1;
    const uint32_t mipsToTake = noMips ? 1 : storedMips;
    uint32_t dimension = 0;
    uint32_t arraySize = 1;
    uint32_t format = 0;
    bool isCube = false;
    if ((header->PixelFormat.Flags & DDPF_FOURCC) && header->PixelFormat.FourCC == MakeFourCC('D', 'X', '1', '0'))
    {
        FDDSHeaderDX10 ext;
        memcpy(&ext, reinterpret_cast<const uint8_t*>(header) + sizeof(FDDSHeader), sizeof(ext));
        arraySize = ext.ArraySize;
        if (arraySize == 0)
            return DDS_E_INVALID_DATA;
        format = ext.DXGIFormat;
        // Zero-bit formats and the range from AI44 to A8P8 are rejected.
        if ((format >= DXGI_FORMAT_AI44 && format <= DXGI_FORMAT_A8P8) || GetDXGIFormatBits(format) == 0)
            return DDS_E_NOT_SUPPORTED;
        switch (ext.ResourceDimension)
        {
        case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
            if ((header->Flags & DDSD_HEIGHT) && height != 1)
                return DDS_E_INVALID_DATA;
            height = depth = 1;
            break;
        case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
            // When this bit is set, the 2D texture is treated as cubes and arraySize becomes a
            // face count.
            if (ext.MiscFlag & 0x4)
            {
                // An array size of 6 is one cube; otherwise the count of cubes. Checked before
                // the faces are counted so that a huge count cannot wrap.
                if (arraySize != 6)
                {
                    if (arraySize > 2048 / 6)
                        return DDS_E_NOT_SUPPORTED;
                    arraySize *= 6;
                }
                isCube = true;
            }
            depth = 1;
            break;
        case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
            if (!(header->Flags & DDSD_DEPTH))
                return DDS_E_INVALID_DATA;
            if (arraySize > 1)
                return DDS_E_NOT_SUPPORTED;
            break;
        default: return DDS_E_NOT_SUPPORTED;
        }
        dimension = ext.ResourceDimension;
        if (requestedResourceDimension != 0 && requestedResourceDimension != dimension)
            return DDS_E_INVALID_DATA;
    }
    else
    {
        format = DDSPixelFormatToDXGI(header->PixelFormat);
        if (format == 0)
            return DDS_E_NOT_SUPPORTED;
        if (header->Flags & DDSD_DEPTH)
        {
            if (requestedResourceDimension != 0 && requestedResourceDimension != D3D12_RESOURCE_DIMENSION_TEXTURE3D)
                return DDS_E_INVALID_DATA;
            dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
        }
        else
        {
            if (header->Caps2 & DDSCAPS2_CUBEMAP)
            {
                // Every face bit in this mask must be set. A cube map with only some faces is
                // rejected.
                if ((header->Caps2 & 0xFE00) != 0xFE00)
                    return DDS_E_NOT_SUPPORTED;
                arraySize = 6;
                isCube = true;
            }
            depth = 1;
            // Legacy non-volume files default to 2D. They become 1D only when 1D is requested and
            // the height is 1.
            if (requestedResourceDimension == 0 || requestedResourceDimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D)
                dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            else if (requestedResourceDimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D && height == 1)
                dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
            else
                return DDS_E_INVALID_DATA;
        }
    }

    // More than 15 taken levels is rejected.
    if (mipsToTake > 15)
        return DDS_E_NOT_SUPPORTED;
    if (width == 0 || height == 0 || depth == 0)
        return DDS_E_INVALID_DATA;
    // Per-dimension limits. 3D textures allow one slice and at most 2048 on each side, which also
    // keeps the per-level size product small in BuildDDSSubresourceTable.
    switch (dimension)
    {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        if (arraySize > 2048 || width > 16384)
            return DDS_E_NOT_SUPPORTED;
        break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        if (arraySize > 2048 || width > 16384 || height > 16384)
            return DDS_E_NOT_SUPPORTED;
        break;
    default:
        if (arraySize > 1 || width > 2048 || height > 2048 || depth > 2048)
            return DDS_E_NOT_SUPPORTED;
        break;
    }

    layout.Dimension = dimension;
    layout.Width = width;
    layout.Height = height;
    layout.Depth = depth;
    layout.ArraySize = arraySize;
    layout.Format = format;
    layout.StoredMips = storedMips;
    layout.MipsToTake = mipsToTake;
    layout.IsCube = isCube;
    return S_OK;
}

namespace
{
// Uploads the subresources, leaves the resource readable by shaders and registers it.
HRESULT UploadAndRegister(FRHIDevice* device, ID3D12Resource*& resource, const D3D12_SUBRESOURCE_DATA* table, uint32_t entries,
    ID3D12Resource** outResource)
{
    // On failure the resource is released and its pointer nulled, so the caller must not touch it
    // again.
    if (!device->UploadSubresources(resource, table, entries, LoadedTextureState))
    {
        ReleaseNamed(&resource, L"DDSTextureLoader");
        return DDS_E_OUTOFMEMORY;
    }
    if (FRHIContextPrimary* primary = device->GetPrimaryContext())
        primary->RegisterResource(resource, LoadedTextureState);
    // Without outResource, the local reference is dropped after registration.
    if (outResource)
        *outResource = resource;
    else
        resource->Release();
    return S_OK;
}
} // namespace

// Builds the subresource table and creates the resource. If creation fails with no size limit and
// at least two mips, it tries once more with a limit of 8192 (or 2048 for 3D), so oversized top
// mips are dropped and the smaller levels are used. The table holds pointers into data, so data
// must stay alive until the upload has finished.
HRESULT CreateTextureFromDDS(FRHIDevice* device, const FDDSHeader* header, const uint8_t* data, uint64_t dataSize,
    uint32_t maximumSize, bool forceSRGB, bool noMips, ID3D12Resource** outResource, D3D12_CPU_DESCRIPTOR_HANDLE srvHandle,
    uint32_t requestedResourceDimension, uint32_t requestedViewDimension, D3D12_RESOURCE_DESC* outResourceDesc,
    D3D12_SHADER_RESOURCE_VIEW_DESC* outViewDesc)
{
    if (!device || !header)
        return E_POINTER;
    FDDSLayout layout;
    const HRESULT parsed = ParseDDSLayout(header, noMips, requestedResourceDimension, layout);
    if (FAILED(parsed))
        return parsed;
    const uint32_t width = layout.Width, height = layout.Height, depth = layout.Depth;
    const uint32_t storedMips = layout.StoredMips, mipsToTake = layout.MipsToTake, arraySize = layout.ArraySize;
    const uint32_t dimension = layout.Dimension, format = layout.Format;
    const bool isCube = layout.IsCube;

    // Sized for the most entries BuildDDSSubresourceTable can write: mipsToTake levels for each
    // slice.
    std::unique_ptr<D3D12_SUBRESOURCE_DATA[]> table(new (std::nothrow) D3D12_SUBRESOURCE_DATA[size_t(mipsToTake) * arraySize]);
    if (!table)
        return DDS_E_OUTOFMEMORY;

    const bool is3D = dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
    uint32_t limit = maximumSize;
    HRESULT hr = E_FAIL;
    uint32_t entries = 0;
    uint32_t takenMips = 0;
    ID3D12Resource* resource = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        uint32_t w = 0, h = 0, d = 0, skipped = 0;
        hr = BuildDDSSubresourceTable(width, height, depth, storedMips, mipsToTake, arraySize, format, limit, dataSize, data, w, h, d,
            skipped, table.get(), entries);
        if (FAILED(hr))
            return hr;
        // Mips left after the levels dropped by the size limit. Example: 10 mips with 2 skipped
        // gives an 8-level resource.
        takenMips = mipsToTake - skipped;
        // A 3D resource takes its depth in DepthOrArraySize, while other resources take the slice
        // count.
        hr = CreateDDSResourceAndView(device->GetD3DDevice(), dimension, w, h, is3D ? d : arraySize, takenMips, arraySize, format,
            forceSRGB, isCube, &resource, srvHandle, requestedViewDimension, outResourceDesc, outViewDesc);
        // A success, a caller-set limit or a single mip leaves nothing to retry.
        if (SUCCEEDED(hr) || limit != 0 || mipsToTake < 2)
            break;
        limit = is3D ? 2048 : 8192;
    }
    if (!resource)
        return FAILED(hr) ? hr : E_FAIL;
    const HRESULT uploaded = UploadAndRegister(device, resource, table.get(), entries, outResource);
    // An upload failure wins over the result of creation.
    return FAILED(uploaded) ? uploaded : hr;
}

// Averages four packed 8-bit-per-channel pixels channel by channel, with truncation, without
// unpacking. Red and blue sit in separate 16-bit lanes, and green and alpha are shifted down 2
// bits first, so four 8-bit values (at most 1020) fit in each lane without carrying into the next.
// Example: red values 10, 20, 30 and 41 sum to 101, giving 25.
uint32_t BoxFilter4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu);
    const uint32_t ga = ((a >> 2) & 0x3FC03FC0u) + ((b >> 2) & 0x3FC03FC0u) + ((c >> 2) & 0x3FC03FC0u) + ((d >> 2) & 0x3FC03FC0u);
    return ((rb >> 2) & 0x00FF00FFu) | (ga & 0xFF00FF00u);
}

// Appends each smaller level after the existing pixels and returns the level count including the
// original. Only power-of-two images larger than 4 on both sides get mips. The chain stops before
// either side would reach 4, so every level stays a multiple of 4 for BC compression. Example:
// 32x16 gets one extra 16x8 level, for 2 levels.
uint32_t AppendBoxFilterMips(std::vector<uint32_t>& pixels, uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    if (width <= 4 || height <= 4 || (width & (width - 1)) || (height & (height - 1)))
        return levels;
    size_t source = 0;
    uint32_t w = width, h = height;
    for (;;)
    {
        const uint32_t nw = std::max(w / 2, 4u);
        const uint32_t nh = std::max(h / 2, 4u);
        if (nw <= 4 || nh <= 4)
            break;
        const size_t target = pixels.size();
        pixels.resize(target + size_t(nw) * nh);
        for (uint32_t y = 0; y < nh; ++y)
            for (uint32_t x = 0; x < nw; ++x)
            {
                // Row pointers are taken after the resize, because resize can move the vector's
                // storage.
                const uint32_t* row0 = pixels.data() + source + size_t(2 * y) * w;
                const uint32_t* row1 = row0 + w;
                pixels[target + size_t(y) * nw + x] = BoxFilter4(row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]);
            }
        ++levels;
        source = target;
        w = nw;
        h = nh;
    }
    return levels;
}

// Needs both sides to be multiples of 4. Each output block is 16 bytes (BC3) when alpha is set,
// otherwise 8 bytes (BC1). The output vector is overwritten, not appended to.
bool CompressImageBC1BC3(const uint32_t* pixels, uint32_t width, uint32_t height, bool alpha, std::vector<uint8_t>& out)
{
    // This stb_dxt keeps its tables precomputed; the flag stays for the one-time set-up.
    static std::atomic<bool> initialised{false};
    initialised.store(true, std::memory_order_relaxed);
    if (!pixels || width < 4 || height < 4 || (width % 4) || (height % 4))
        return false;
    const size_t blockBytes = alpha ? 16 : 8;
    out.resize(blockBytes * (width / 4) * (height / 4));
    uint8_t* dest = out.data();
    uint8_t block[64];
    for (uint32_t by = 0; by < height; by += 4)
        for (uint32_t bx = 0; bx < width; bx += 4)
        {
            for (uint32_t row = 0; row < 4; ++row)
                memcpy(block + row * 16, pixels + size_t(by + row) * width + bx, 16);
            stb_compress_dxt_block(dest, block, alpha ? 1 : 0, STB_DXT_DITHER);
            dest += blockBytes;
        }
    return true;
}

namespace
{
// The header passes the size checks ReadDDSFileHeader makes. It sets no depth flag, so
// ParseDDSLayout takes the 2D path. A FourCC of DXT1 or DXT5 maps to BC1 or BC3, and with no
// FourCC the RGB masks map to R8G8B8A8_UNORM. The FourCC is never DX10, so nothing past the header
// is read.
FDDSHeader MakeSynthesisedHeader(uint32_t width, uint32_t height, uint32_t mips, uint32_t fourCC)
{
    FDDSHeader header{};
    header.Size = 124;
    header.Flags = DDSD_HEIGHT;
    header.Height = height;
    header.Width = width;
    header.MipMapCount = mips;
    header.PixelFormat.Size = 32;
    if (fourCC)
    {
        header.PixelFormat.Flags = DDPF_FOURCC;
        header.PixelFormat.FourCC = fourCC;
    }
    else
    {
        header.PixelFormat.Flags = DDPF_RGB | 0x1;
        header.PixelFormat.RGBBitCount = 32;
        header.PixelFormat.RBitMask = 0x000000FF;
        header.PixelFormat.GBitMask = 0x0000FF00;
        header.PixelFormat.BBitMask = 0x00FF0000;
        header.PixelFormat.ABitMask = 0xFF000000;
    }
    return header;
}
} // namespace

// headerCopy must hold an FDDSHeader plus an FDDSHeaderDX10. It is zeroed first, so a file without
// the extension leaves that part zero. On success, dataOffset is where pixel data starts: 4 bytes
// of magic plus the header, plus the extension when present.
bool ReadDDSFileHeader(const uint8_t* bytes, uint64_t size, uint8_t* headerCopy, uint64_t& dataOffset)
{
    memset(headerCopy, 0, sizeof(FDDSHeader) + sizeof(FDDSHeaderDX10));
    dataOffset = 0;
    uint32_t magic = 0;
    if (!bytes || size < 4 + sizeof(FDDSHeader))
        return false;
    memcpy(&magic, bytes, 4);
    FDDSHeader header;
    memcpy(&header, bytes + 4, sizeof(header));
    if (magic != DDSMagic || header.Size != 124 || header.PixelFormat.Size != 32)
        return false;
    uint64_t offset = 4 + sizeof(FDDSHeader);
    // The DX10 extension is read into the copy right after the header, where the parser looks.
    memcpy(headerCopy, &header, sizeof(header));
    if ((header.PixelFormat.Flags & DDPF_FOURCC) && header.PixelFormat.FourCC == MakeFourCC('D', 'X', '1', '0'))
    {
        // A file too short for its declared extension is rejected.
        if (size < offset + sizeof(FDDSHeaderDX10))
            return false;
        memcpy(headerCopy + sizeof(FDDSHeader), bytes + offset, sizeof(FDDSHeaderDX10));
        offset += sizeof(FDDSHeaderDX10);
    }
    dataOffset = offset;
    return true;
}

// DDS data goes straight to the DDS path. Any other input must request a 2D view, then tries CRN
// decoding, and finally decodes to RGBA pixels. A decoded image larger than maximumSize is
// rejected rather than scaled down. compress set to 1 asks for BC1, or BC3 when the image has
// alpha.
HRESULT CreateTextureFromMemory(FRHIDevice* device, const uint8_t* bytes, uint64_t size, uint32_t maximumSize, bool sRGB,
    bool noMips, uint32_t resourceDimension, uint32_t viewDimension, ID3D12Resource** outResource,
    D3D12_CPU_DESCRIPTOR_HANDLE srvHandle, D3D12_RESOURCE_DESC* outResourceDesc, D3D12_SHADER_RESOURCE_VIEW_DESC* outViewDesc,
    int32_t compress)
{
    if (outResource)
        *outResource = nullptr;
    if (!bytes)
        return E_POINTER;
    uint32_t magic = 0;
    if (size >= 4)
        memcpy(&magic, bytes, 4);
    if (magic == DDSMagic)
    {
        uint8_t headerCopy[sizeof(FDDSHeader) + sizeof(FDDSHeaderDX10)];
        uint64_t offset = 0;
        if (!ReadDDSFileHeader(bytes, size, headerCopy, offset))
            return E_FAIL;
        return CreateTextureFromDDS(device, reinterpret_cast<const FDDSHeader*>(headerCopy), bytes + offset, size - offset,
            maximumSize, sRGB, noMips, outResource, srvHandle, resourceDimension, viewDimension, outResourceDesc, outViewDesc);
    }
    if (viewDimension != D3D12_SRV_DIMENSION_TEXTURE2D)
        return E_FAIL;

    // The CRN decoder takes a 32-bit size, so larger inputs skip it and go to the generic decoder.
    if (size <= uint64_t(UINT32_MAX))
    {
        uint32_t width = 0, height = 0, levels = 0;
        bool isBC3 = false;
        std::vector<uint8_t> blocks;
        if (DecodeCRNTexture(bytes, uint32_t(size), width, height, levels, isBC3, blocks))
        {
            const FDDSHeader header =
                MakeSynthesisedHeader(width, height, levels, isBC3 ? MakeFourCC('D', 'X', 'T', '5') : MakeFourCC('D', 'X', 'T', '1'));
            return CreateTextureFromDDS(device, &header, blocks.data(), blocks.size(), maximumSize, sRGB, noMips, outResource, srvHandle,
                resourceDimension, D3D12_SRV_DIMENSION_TEXTURE2D, outResourceDesc, outViewDesc);
        }
    }

    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    bool hasAlpha = false;
    if (!DecodeImageRGBA8(bytes, size, pixels, width, height, hasAlpha))
        return E_FAIL;
    if ((maximumSize && width > maximumSize) || (maximumSize && height > maximumSize))
        return E_FAIL;
    uint32_t mips = 1;
    if (!noMips)
        mips = AppendBoxFilterMips(pixels, width, height);

    std::vector<uint8_t> compressed;
    if (compress == 1)
    {
        uint32_t w = width, h = height;
        size_t source = 0;
        std::vector<uint8_t> level;
        for (uint32_t i = 0; i < mips; ++i)
        {
            if (!CompressImageBC1BC3(pixels.data() + source, w, h, hasAlpha, level))
            {
                // If any level cannot be compressed, for example a 30x30 image whose first level
                // is not a multiple of 4, all compressed data is dropped and the texture stays
                // uncompressed RGBA.
                compressed.clear();
                break;
            }
            compressed.insert(compressed.end(), level.begin(), level.end());
            source += size_t(w) * h;
            // Follows the same level sizes that AppendBoxFilterMips produced, so source steps
            // level by level through the pixel vector.
            w = std::max(w / 2, 4u);
            h = std::max(h / 2, 4u);
        }
    }
    // An empty compressed buffer means RGBA8 data, which a FourCC of 0 selects in
    // MakeSynthesisedHeader.
    const uint32_t fourCC = compressed.empty() ? 0 : (hasAlpha ? MakeFourCC('D', 'X', 'T', '5') : MakeFourCC('D', 'X', 'T', '1'));
    const FDDSHeader header = MakeSynthesisedHeader(width, height, mips, fourCC);
    const uint8_t* data = compressed.empty() ? reinterpret_cast<const uint8_t*>(pixels.data()) : compressed.data();
    // RGBA data is 4 bytes per pixel across all appended mip levels.
    const uint64_t dataSize = compressed.empty() ? uint64_t(pixels.size()) * 4 : compressed.size();
    return CreateTextureFromDDS(device, &header, data, dataSize, maximumSize, sRGB, noMips, outResource, srvHandle, resourceDimension,
        D3D12_SRV_DIMENSION_TEXTURE2D, outResourceDesc, outViewDesc);
}
