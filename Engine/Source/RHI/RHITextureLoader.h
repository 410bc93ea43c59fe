#pragma once

#include "RHI/RHIImageDecoder.h"
#include "RHI/RHIResource.h"

#include <cstdint>
#include <vector>

class FRHIDevice;

// The DDS header as stored after the "DDS " magic (124 bytes, little-endian).
#pragma pack(push, 1)
struct FDDSPixelFormat
{
    uint32_t Size;
    uint32_t Flags;
    uint32_t FourCC;
    uint32_t RGBBitCount;
    uint32_t RBitMask;
    uint32_t GBitMask;
    uint32_t BBitMask;
    uint32_t ABitMask;
};

struct FDDSHeader
{
    uint32_t Size;
    uint32_t Flags;
    uint32_t Height;
    uint32_t Width;
    uint32_t PitchOrLinearSize;
    uint32_t Depth;
    uint32_t MipMapCount;
    uint32_t Reserved1[11];
    FDDSPixelFormat PixelFormat;
    uint32_t Caps;
    uint32_t Caps2;
    uint32_t Caps3;
    uint32_t Caps4;
    uint32_t Reserved2;
};

struct FDDSHeaderDX10
{
    uint32_t DXGIFormat;
    uint32_t ResourceDimension;
    uint32_t MiscFlag;
    uint32_t ArraySize;
    uint32_t MiscFlags2;
};
#pragma pack(pop)
static_assert(sizeof(FDDSHeader) == 124, "DDS header size");
static_assert(sizeof(FDDSHeaderDX10) == 20, "DDS DX10 header size");

constexpr uint32_t DDSMagic = 0x20534444u; // "DDS "
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHA = 0x2;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00;

constexpr HRESULT DDS_E_INVALID_DATA = HRESULT(0x8007000Du);
constexpr HRESULT DDS_E_NOT_SUPPORTED = HRESULT(0x80070032u);
constexpr HRESULT DDS_E_END_OF_DATA = HRESULT(0x80070026u);
constexpr HRESULT DDS_E_OUTOFMEMORY = HRESULT(0x8007000Eu);

uint32_t GetDXGIFormatBits(uint32_t format);
uint32_t DDSPixelFormatToDXGI(const FDDSPixelFormat& pixelFormat);
// Row and slice bytes of one level; false for a format without a size or a level too large.
bool GetDDSSurfaceInfo(uint64_t width, uint64_t height, uint32_t format, uint64_t& rowBytes, uint64_t& sliceBytes);

HRESULT BuildDDSSubresourceTable(uint32_t width, uint32_t height, uint32_t depth, uint32_t storedMips, uint32_t mipsToTake,
    uint32_t arraySize, uint32_t format, uint32_t maximumSize, uint64_t dataSize, const uint8_t* data, uint32_t& outWidth,
    uint32_t& outHeight, uint32_t& outDepth, uint32_t& skippedLevels, D3D12_SUBRESOURCE_DATA* table, uint32_t& entryCount);

HRESULT CreateDDSResourceAndView(ID3D12Device* device, uint32_t resourceDimension, uint32_t width, uint32_t height,
    uint32_t depthOrArraySize, uint32_t mipCount, uint32_t arraySize, uint32_t format, bool forceSRGB, bool isCube,
    ID3D12Resource** outResource, D3D12_CPU_DESCRIPTOR_HANDLE srvHandle, uint32_t requestedViewDimension,
    D3D12_RESOURCE_DESC* outResourceDesc, D3D12_SHADER_RESOURCE_VIEW_DESC* outViewDesc);

// What the header says about a texture's shape before any data is looked at.
struct FDDSLayout
{
    uint32_t Dimension = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Depth = 0;
    // Slices; six per cube for cube maps.
    uint32_t ArraySize = 0;
    uint32_t Format = 0;
    uint32_t StoredMips = 0;
    uint32_t MipsToTake = 0;
    bool IsCube = false;
};

// header points at the 124-byte header (the DX10 extension follows when present).
HRESULT ParseDDSLayout(const FDDSHeader* header, bool noMips, uint32_t requestedResourceDimension, FDDSLayout& layout);

// Checks the magic and the header sizes of a DDS file and copies the header, followed by the
// DX10 extension when there is one, into headerCopy (124 + 20 bytes); dataOffset is where the
// levels start in the file. Used by CreateTextureFromMemory and the DDS fuzz target.
bool ReadDDSFileHeader(const uint8_t* bytes, uint64_t size, uint8_t* headerCopy, uint64_t& dataOffset);

// header points at the 124-byte header (the DX10 extension follows when present).
HRESULT CreateTextureFromDDS(FRHIDevice* device, const FDDSHeader* header, const uint8_t* data, uint64_t dataSize,
    uint32_t maximumSize, bool forceSRGB, bool noMips, ID3D12Resource** outResource, D3D12_CPU_DESCRIPTOR_HANDLE srvHandle,
    uint32_t requestedResourceDimension, uint32_t requestedViewDimension, D3D12_RESOURCE_DESC* outResourceDesc,
    D3D12_SHADER_RESOURCE_VIEW_DESC* outViewDesc);

HRESULT CreateTextureFromMemory(FRHIDevice* device, const uint8_t* bytes, uint64_t size, uint32_t maximumSize, bool sRGB,
    bool noMips, uint32_t resourceDimension, uint32_t viewDimension, ID3D12Resource** outResource,
    D3D12_CPU_DESCRIPTOR_HANDLE srvHandle, D3D12_RESOURCE_DESC* outResourceDesc, D3D12_SHADER_RESOURCE_VIEW_DESC* outViewDesc,
    int32_t compress);

bool CompressImageBC1BC3(const uint32_t* pixels, uint32_t width, uint32_t height, bool alpha, std::vector<uint8_t>& out);
// Appends box-filtered levels to pixels while both next sides stay above 4; returns the level count.
uint32_t AppendBoxFilterMips(std::vector<uint32_t>& pixels, uint32_t width, uint32_t height);
// The packed 2 x 2 average of four RGBA8 texels, each channel truncated.
uint32_t BoxFilter4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
