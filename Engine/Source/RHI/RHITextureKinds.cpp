/*
 * Builds each texture kind in three ways and gives it descriptors. Constructors taking sizes
 * record usage and dimensions through SetUsage. CreateDescribed then turns those fields into a
 * committed resource, optional CPU copies, an upload, registration with the primary context, and
 * shader-resource and unordered-access views. File-backed constructors only record the source;
 * LoadFromFile later fills the resource and sets Loaded. View constructors share a source
 * texture's resource: ShareViewSource copies its usage, TakeViewMips narrows the mip range, and
 * AttachViewResource adds a reference and writes the narrower descriptors.
 */
#include "RHI/RHITexture.h"

#include "Core/Log.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <algorithm>

// Counts how often the largest extent halves before reaching 1 and caps the request there. For
// 256x128 with 20 requested, the result is 8; a request of 0 or 1, or a 1x1 texture, gives 1.
uint32_t FRHITexture::ClampMipCount(uint32_t requested, uint32_t width, uint32_t height, uint32_t depth)
{
    if (requested <= 1)
        return 1;
    uint32_t largest = std::max(width, std::max(height, depth));
    uint32_t levels = 0;
    while (largest > 1)
    {
        largest >>= 1;
        ++levels;
    }
    return std::max(1u, std::min(requested, levels));
}

// A CPU-readable texture gets only the deny-shader-resource flag. Render-target and depth-stencil
// permission are withheld from CPU-writable textures, while unordered access is granted whenever
// requested.
D3D12_RESOURCE_FLAGS FRHITexture::GetResourceFlags() const
{
    if (CPUReadable)
        return D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE;
    uint32_t flags = 0;
    if (RenderTarget && !CPUWritable)
        flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (DepthStencil && !CPUWritable)
        flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if (UnorderedAccess)
        flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    return D3D12_RESOURCE_FLAGS(flags);
}

// Reads Width, Height, MipLevels, Format, SampleCount, SampleQuality, the usage flags and
// SharedWith2D, so every constructor sets these before calling. depthOrArraySize is the resource's
// slice count: faces for cubes, depth for volumes. Each failure logs a fatal message and returns
// with Resource null and no descriptors.
void FRHITexture::CreateDescribed(uint32_t resourceDimension, uint32_t depthOrArraySize, bool useClearValue, uint32_t clearFormat,
    const void* initialData, uint32_t rowPitch)
{
    ID3D12Device* device = Device ? Device->GetD3DDevice() : nullptr;
    if (!device)
        return;
    // A described texture owns every level it creates, so both counts start equal; views narrow
    // MipLevels later.
    ResourceMipLevels = MipLevels;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION(resourceDimension);
    desc.Width = Width;
    desc.Height = resourceDimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D ? 1 : Height;
    desc.DepthOrArraySize = UINT16(depthOrArraySize);
    desc.MipLevels = UINT16(MipLevels);
    // Typeless, so that views may read it in the sRGB and the linear variant alike; the 2D
    // side needs the typed format.
    desc.Format = FRHIDevice::FormatToDXGI(Format, GetType(), !SharedWith2D, false, false);
    desc.SampleDesc.Count = SampleCount;
    desc.SampleDesc.Quality = SampleQuality;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    desc.Flags = GetResourceFlags();
    if (SharedWith2D)
        desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
    D3D12_CLEAR_VALUE clear{};
    const D3D12_CLEAR_VALUE* clearValue = nullptr;
    // A clear value is allowed only for render-target or depth-stencil resources, so it is dropped
    // when GetResourceFlags withheld those flags, even if useClearValue was set.
    if ((desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) && useClearValue)
    {
        // A clearFormat of 0 falls back to the texture's format, and depth formats are never asked
        // for sRGB. Colour clears stay at zero, depth clears use 1.
        clear.Format = FRHIDevice::FormatToDXGI(clearFormat ? clearFormat : Format, FRHIRT_Framebuffer, false,
            DepthStencil ? false : SRGB != 0, false);
        if (DepthStencil)
            clear.DepthStencil.Depth = 1.0f;
        clearValue = &clear;
    }
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    heap.CreationNodeMask = heap.VisibleNodeMask = 1;
    const uint32_t steadyState = D3D12_RESOURCE_STATE_GENERIC_READ;
    // With initial data the resource starts as a copy destination, and UploadTextureData is passed
    // the steady state; otherwise it is created directly in that state.
    const uint32_t createState = initialData ? uint32_t(D3D12_RESOURCE_STATE_COPY_DEST) : steadyState;
    const D3D12_HEAP_FLAGS heapFlags = SharedWith2D ? D3D12_HEAP_FLAG_SHARED : D3D12_HEAP_FLAG_NONE;
    if (FAILED(device->CreateCommittedResource(&heap, heapFlags, &desc, D3D12_RESOURCE_STATES(createState), clearValue,
            IID_ID3D12Resource, reinterpret_cast<void**>(&Resource))))
    {
        Resource = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create texture !");
        return;
    }
    // CPU access needs CreateCPUCopies to succeed; otherwise the new resource is released.
    if ((CPUWritable || CPUReadable) && !CreateCPUCopies())
    {
        Resource->Release();
        Resource = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create texture !");
        return;
    }
    if (initialData)
        Device->UploadTextureData(Resource, initialData, rowPitch, steadyState);
    // Registered under the steady read state whether or not data was uploaded.
    if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
        primary->RegisterResource(Resource, steadyState);
    // CPU-readable textures carry the deny-shader-resource flag, so they get no descriptors.
    if (CPUReadable)
        return;

    FRHIDescriptorsAllocator& allocator = Device->GetResourceAllocator();
    const DXGI_FORMAT viewFormat = FRHIDevice::FormatToDXGI(Format, GetType(), false, SRGB != 0, false);
    SRVIndex = allocator.Allocate();
    // Index 0 means no free slot, and the texture then has no shader-resource view.
    if (SRVIndex)
    {
        D3D12_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = viewFormat;
        view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        // Views span every level; multisampled kinds have no mip field, and the default branch
        // covers volumes.
        switch (GetType())
        {
        case FRHIRT_Texture1D:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            view.Texture1D.MipLevels = MipLevels;
            break;
        case FRHIRT_Texture2D:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            view.Texture2D.MipLevels = MipLevels;
            break;
        case FRHIRT_Texture2DMS: view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS; break;
        case FRHIRT_Texture2DArray:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            view.Texture2DArray.MipLevels = MipLevels;
            view.Texture2DArray.ArraySize = ArraySize;
            break;
        case FRHIRT_Texture2DMSArray:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
            view.Texture2DMSArray.ArraySize = ArraySize;
            break;
        case FRHIRT_TextureCubemap:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
            view.TextureCube.MipLevels = MipLevels;
            break;
        case FRHIRT_TextureCubemapArray:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
            view.TextureCubeArray.MipLevels = MipLevels;
            view.TextureCubeArray.NumCubes = ArraySize;
            break;
        default:
            view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            view.Texture3D.MipLevels = MipLevels;
            break;
        }
        device->CreateShaderResourceView(Resource, &view, allocator.GetCPUHandle(SRVIndex));
    }
    // Multisampled resources get no unordered-access view.
    if (UnorderedAccess && SampleCount == 1)
    {
        UAVIndex = allocator.Allocate();
        if (UAVIndex)
        {
            // Unordered access has no sRGB formats: writes go through the linear variant.
            D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
            view.Format = FRHIDevice::FormatToDXGI(Format, GetType(), false, false, false);
            switch (GetType())
            {
            case FRHIRT_Texture1D: view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D; break;
            case FRHIRT_Texture2D: view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D; break;
            case FRHIRT_Texture3D:
                view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
                view.Texture3D.WSize = Depth;
                break;
            // Cubes, cube arrays and 2D arrays are written as flat arrays of depthOrArraySize
            // slices, so a cube array of three cubes exposes 18.
            default:
                view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
                view.Texture2DArray.ArraySize = depthOrArraySize;
                break;
            }
            device->CreateUnorderedAccessView(Resource, nullptr, &view, allocator.GetCPUHandle(UAVIndex));
        }
    }
}

namespace
{
// Loaded is set here, before CreateDescribed runs, so a described texture counts as loaded even if
// creation then fails.
void SetUsage(FRHITexture& texture, uint32_t format, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess,
    bool reservedUsage, bool cpuReadable, bool sRGB)
{
    texture.Format = format;
    texture.CPUWritable = cpuWritable;
    texture.RenderTarget = renderTarget;
    texture.DepthStencil = depthStencil;
    texture.UnorderedAccess = unorderedAccess;
    texture.ReservedUsage = reservedUsage;
    texture.CPUReadable = cpuReadable;
    texture.SRGB = sRGB;
    texture.Loaded.store(1);
}
} // namespace

// 1D textures are never render or depth targets and always have one mip.
FRHITexture1D::FRHITexture1D(FRHIDevice* device, uint32_t width, uint32_t format, bool cpuWritable, bool cpuReadable,
    bool unorderedAccess, bool sRGB, bool useClearValue, uint32_t clearFormat)
    : FRHITexture(FRHIRT_Texture1D, device)
{
    SetUsage(*this, format, cpuWritable, false, false, unorderedAccess, false, cpuReadable, sRGB);
    Width = width;
    Height = 1;
    MipLevels = 1;
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE1D, 1, useClearValue, clearFormat);
}

FRHITexture1D::FRHITexture1D(FRHIDevice* device, const char* fileName, bool sRGB) : FRHITexture(FRHIRT_Texture1D, device)
{
    SetFileSource(fileName, false, sRGB);
}

// Decoded without mips up to 16384 texels. The acquire-release exchange comes after the resource
// exists, so a reader that sees Loaded with acquire ordering also sees the loaded fields.
void FRHITexture1D::LoadFromFile(int32_t compressRequest)
{
    LoadFileResource(16384, true, D3D12_RESOURCE_DIMENSION_TEXTURE1D, D3D12_SRV_DIMENSION_TEXTURE1D, compressRequest);
    Loaded.exchange(1, std::memory_order_acq_rel);
}

FRHITexture2DArray::FRHITexture2DArray(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t slices, uint32_t format,
    uint32_t mips, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable,
    bool sRGB, bool useClearValue, uint32_t clearFormat)
    : FRHITexture(FRHIRT_Texture2DArray, device)
{
    SetUsage(*this, format, cpuWritable, renderTarget, depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB);
    Width = width;
    Height = height;
    // A slice count of 0 becomes 1; mips are clamped from width and height only.
    ArraySize = slices ? slices : 1;
    MipLevels = ClampMipCount(mips, width, height, 1);
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE2D, ArraySize, useClearValue, clearFormat);
}

FRHITexture2DArray::FRHITexture2DArray(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB)
    : FRHITexture(FRHIRT_Texture2DArray, device)
{
    SetFileSource(fileName, generateMips, sRGB);
    // Recording the single name in FileNames lets LoadFromFile take its single-file path.
    FileNames.push_back(FileName);
}

namespace
{
// A null array gives an empty list and a null entry an empty name; count bounds the read, so
// fileNames must hold at least count pointers.
std::vector<std::string> CopyFileNames(const char* const* fileNames, uint32_t count)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; fileNames && i < count; ++i)
        names.emplace_back(fileNames[i] ? fileNames[i] : "");
    return names;
}
} // namespace

FRHITexture2DArray::FRHITexture2DArray(FRHIDevice* device, const char* const* fileNames, uint32_t count, bool generateMips, bool sRGB)
    : FRHITexture(FRHIRT_Texture2DArray, device), FileNames(CopyFileNames(fileNames, count))
{
    // Only a single name becomes the file source; with none or several the source name is empty,
    // and LoadFromFile builds the default resource instead.
    SetFileSource(FileNames.size() == 1 ? FileNames[0].c_str() : "", generateMips, sRGB);
}

void FRHITexture2DArray::LoadFromFile(int32_t compressRequest)
{
    // One file is loaded as it stands; putting several together is not supported. A texture
    // made from a description keeps its own resource.
    if (FileBacked && FileNames.size() == 1)
        LoadFileResource(8192, !GenerateMips, D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2DARRAY, compressRequest);
    else if (FileBacked)
    {
        if (FileNames.size() > 1)
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Load FRHITexture2DArray from list of files !");
        // Reached with zero or several names; only several are logged.
        CreateDefaultResource(D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
    }
    Loaded.exchange(1, std::memory_order_acq_rel);
}

FRHITexture2D::FRHITexture2D(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t format, uint32_t mips, bool cpuWritable,
    bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB, bool useClearValue,
    uint32_t clearFormat, bool sharedWith2D, const void* initialData, uint32_t rowPitch)
    : FRHITexture(FRHIRT_Texture2D, device)
{
    // Sharing counts only while the 2D interop is up.
    SharedWith2D = sharedWith2D && Device && Device->Is2DAvailable() ? 1 : 0;
    // SharedWith2D is decided first because CreateDescribed reads it for the typeless format,
    // simultaneous access and the shared heap.
    SetUsage(*this, format, cpuWritable, renderTarget, depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB);
    Width = width;
    Height = height;
    MipLevels = ClampMipCount(mips, width, height, 1);
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 1, useClearValue, clearFormat, initialData, rowPitch);
    // The 2D-side target is made only for shared render targets without unordered access.
    if (SharedWith2D && RenderTarget && !UnorderedAccess)
        Create2DTarget();
}

FRHITexture2DMS::FRHITexture2DMS(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t quality,
    uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue, uint32_t clearFormat)
    : FRHITexture(FRHIRT_Texture2DMS, device)
{
    // Multisampled textures have no CPU access, no unordered access and one mip; a sample count of
    // 0 becomes 1.
    SetUsage(*this, format, false, renderTarget, depthStencil, false, false, false, sRGB);
    Width = width;
    Height = height;
    SampleCount = sampleCount ? sampleCount : 1;
    SampleQuality = quality;
    MipLevels = 1;
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 1, useClearValue, clearFormat);
}

FRHITexture2DMSArray::FRHITexture2DMSArray(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t sampleCount,
    uint32_t quality, uint32_t slices, uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue,
    uint32_t clearFormat)
    : FRHITexture(FRHIRT_Texture2DMSArray, device)
{
    SetUsage(*this, format, false, renderTarget, depthStencil, false, false, false, sRGB);
    Width = width;
    Height = height;
    ArraySize = slices ? slices : 1;
    SampleCount = sampleCount ? sampleCount : 1;
    SampleQuality = quality;
    MipLevels = 1;
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE2D, ArraySize, useClearValue, clearFormat);
}

FRHITextureCubemap::FRHITextureCubemap(FRHIDevice* device, uint32_t edge, uint32_t format, uint32_t mips, bool cpuWritable,
    bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB, bool useClearValue,
    uint32_t clearFormat)
    : FRHITexture(FRHIRT_TextureCubemap, device)
{
    SetUsage(*this, format, cpuWritable, renderTarget, depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB);
    Width = Height = edge;
    MipLevels = ClampMipCount(mips, edge, edge, 1);
    // Six faces of edge by edge texels, with mips clamped from the edge.
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 6, useClearValue, clearFormat);
}

FRHITextureCubemap::FRHITextureCubemap(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB)
    : FRHITexture(FRHIRT_TextureCubemap, device)
{
    SetFileSource(fileName, generateMips, sRGB);
}

void FRHITextureCubemap::LoadFromFile(int32_t compressRequest)
{
    LoadFileResource(8192, !GenerateMips, D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURECUBE, compressRequest);
    Loaded.exchange(1, std::memory_order_acq_rel);
}

FRHITextureCubemapArray::FRHITextureCubemapArray(FRHIDevice* device, uint32_t edge, uint32_t cubes, uint32_t format, uint32_t mips,
    bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
    bool useClearValue, uint32_t clearFormat)
    : FRHITexture(FRHIRT_TextureCubemapArray, device)
{
    SetUsage(*this, format, cpuWritable, renderTarget, depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB);
    Width = Height = edge;
    // The face count is bounded by Direct3D's 2048 array slices; the cube count (and so the
    // views) follows what the resource really has.
    ArraySize = std::min(cubes ? cubes : 1, 2048u / 6);
    MipLevels = ClampMipCount(mips, edge, edge, 1);
    // With 500 cubes requested, ArraySize becomes 341 and the resource holds 2046 faces.
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE2D, ArraySize * 6, useClearValue, clearFormat);
}

FRHITextureCubemapArray::FRHITextureCubemapArray(FRHIDevice* device, const char* const* fileNames, uint32_t count, bool generateMips,
    bool sRGB)
    : FRHITexture(FRHIRT_TextureCubemapArray, device), FileNames(CopyFileNames(fileNames, count))
{
    // The names are stored but no source name is set; LoadFromFile here does not read them and
    // gives a file-backed cube array the default resource.
    SetFileSource("", generateMips, sRGB);
}

// The compress request is ignored.
void FRHITextureCubemapArray::LoadFromFile(int32_t)
{
    if (FileBacked)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Load FRHITextureCubemapArray from list of files !");
        CreateDefaultResource(D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
    }
    Loaded.exchange(1, std::memory_order_acq_rel);
}

FRHITexture3D::FRHITexture3D(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t mips,
    bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
    bool useClearValue, uint32_t clearFormat)
    : FRHITexture(FRHIRT_Texture3D, device)
{
    SetUsage(*this, format, cpuWritable, renderTarget, depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB);
    Width = width;
    Height = height;
    // A depth of 0 becomes 1, and the depth counts toward the mip limit.
    Depth = depth ? depth : 1;
    MipLevels = ClampMipCount(mips, width, height, Depth);
    CreateDescribed(D3D12_RESOURCE_DIMENSION_TEXTURE3D, Depth, useClearValue, clearFormat);
}

FRHITexture3D::FRHITexture3D(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB)
    : FRHITexture(FRHIRT_Texture3D, device)
{
    SetFileSource(fileName, generateMips, sRGB);
}

void FRHITexture3D::LoadFromFile(int32_t compressRequest)
{
    LoadFileResource(8192, !GenerateMips, D3D12_RESOURCE_DIMENSION_TEXTURE3D, D3D12_SRV_DIMENSION_TEXTURE3D, compressRequest);
    Loaded.exchange(1, std::memory_order_acq_rel);
}

// Copies the source's usage so the view's descriptors match what the resource allows; a format of
// 0 keeps the source's. Loaded is set on every path, so a view whose source is missing, or whose
// range is rejected later, counts as loaded without a resource. MipLevels 1 and FirstMip 0 remain
// for 1D views, which never call TakeViewMips.
ID3D12Resource* FRHITexture::ShareViewSource(FRHITexture* source, uint32_t format, bool sRGB)
{
    if (!source)
    {
        Loaded.store(1);
        return nullptr;
    }
    CPUWritable = source->CPUWritable;
    UnorderedAccess = source->UnorderedAccess;
    RenderTarget = source->RenderTarget;
    DepthStencil = source->DepthStencil;
    CPUReadable = source->CPUReadable;
    ReservedUsage = source->ReservedUsage;
    FileBacked = source->FileBacked;
    Format = format ? format : source->Format;
    SRGB = sRGB;
    Loaded.store(1);
    MipLevels = 1;
    FirstMip = 0;
    ID3D12Resource* shared = source->GetResource();
    // Without a device the calling constructors stop here.
    return Device ? shared : nullptr;
}

// Width and height shrink by firstMip from the source's own top level, while FirstMip becomes
// absolute in the resource. Example: a source 256 wide starting at mip 1, viewed with firstMip 2
// and mipEnd 4, gives width 64, FirstMip 3 and MipLevels 2. ResourceMipLevels keeps the resource's
// full count.
void FRHITexture::TakeViewMips(const FRHITexture& source, uint64_t levels, uint32_t firstMip, uint32_t mipEnd)
{
    Width = std::max(source.Width >> firstMip, 1u);
    Height = std::max(source.Height >> firstMip, 1u);
    FirstMip = source.FirstMip + firstMip;
    MipLevels = mipEnd - firstMip;
    ResourceMipLevels = uint32_t(levels);
}

void FRHITexture::AttachViewResource(ID3D12Resource* shared, const D3D12_SHADER_RESOURCE_VIEW_DESC& srv,
    const D3D12_UNORDERED_ACCESS_VIEW_DESC& uav)
{
    // The view adds its own COM reference to the shared resource. CPU-readable views then get no
    // descriptors; otherwise a shader-resource view is written when a slot is free, and an
    // unordered-access view only with unordered access.
    shared->AddRef();
    Resource = shared;
    if (CPUReadable)
        return;
    FRHIDescriptorsAllocator& allocator = Device->GetResourceAllocator();
    if ((SRVIndex = allocator.Allocate()) != 0)
        Device->GetD3DDevice()->CreateShaderResourceView(Resource, &srv, allocator.GetCPUHandle(SRVIndex));
    if (UnorderedAccess && (UAVIndex = allocator.Allocate()) != 0)
        Device->GetD3DDevice()->CreateUnorderedAccessView(Resource, nullptr, &uav, allocator.GetCPUHandle(UAVIndex));
}

namespace
{
// Mips [firstMip, mipEnd) relative to the source's first mip must be a non-empty range inside
// the resource's levels; checked in 64 bits.
bool ValidMipRange(uint64_t levels, uint32_t sourceFirstMip, uint32_t firstMip, uint32_t mipEnd)
{
    // With 10 levels and source first mip 3, firstMip 2 and mipEnd 7 pass (5 < 10, 10 <= 10, 7 >
    // 2); mipEnd 8 fails.
    return uint64_t(firstMip) + sourceFirstMip < levels && uint64_t(mipEnd) + sourceFirstMip <= levels && mipEnd > firstMip;
}

D3D12_SHADER_RESOURCE_VIEW_DESC ViewSRV(const FRHITexture& view, D3D12_SRV_DIMENSION dimension, bool stencilView = false)
{
    // Only the fields common to every dimension are filled; callers set the dimension-specific
    // ones.
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = FRHIDevice::FormatToDXGI(view.Format, view.GetType(), false, view.SRGB != 0, stencilView);
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.ViewDimension = dimension;
    return srv;
}

// Typed unordered access has no sRGB formats: an sRGB view writes through the linear one.
D3D12_UNORDERED_ACCESS_VIEW_DESC LinearViewUAV(const FRHITexture& view, D3D12_UAV_DIMENSION dimension)
{
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = FRHIDevice::FormatToDXGI(view.Format, view.GetType(), false, false, false);
    uav.ViewDimension = dimension;
    return uav;
}
} // namespace

FRHITexture2D::FRHITexture2D(FRHIDevice* device, FRHITexture2D* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd, bool sRGB,
    bool stencilView)
    : FRHITexture(FRHIRT_Texture2D, device)
{
    ID3D12Resource* shared = ShareViewSource(source, format, sRGB);
    // A failed share or a rejected range leaves the view without a resource or descriptors.
    if (!shared)
        return;
    const uint64_t levels = shared->GetDesc().MipLevels;
    if (!ValidMipRange(levels, source->FirstMip, firstMip, mipEnd))
        return;
    TakeViewMips(*source, levels, firstMip, mipEnd);
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = ViewSRV(*this, D3D12_SRV_DIMENSION_TEXTURE2D, stencilView);
    srv.Texture2D.MostDetailedMip = FirstMip;
    srv.Texture2D.MipLevels = MipLevels;
    // A stencil view reads plane 1 of the depth-stencil resource.
    srv.Texture2D.PlaneSlice = stencilView ? 1 : 0;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = LinearViewUAV(*this, D3D12_UAV_DIMENSION_TEXTURE2D);
    uav.Texture2D.MipSlice = FirstMip;
    AttachViewResource(shared, srv, uav);
}

FRHITexture2DArray::FRHITexture2DArray(FRHIDevice* device, FRHITexture2DArray* source, uint32_t format, uint32_t firstMip,
    uint32_t mipEnd, uint32_t firstSlice, uint32_t sliceEnd, bool sRGB)
    : FRHITexture(FRHIRT_Texture2DArray, device)
{
    ID3D12Resource* shared = ShareViewSource(source, format, sRGB);
    if (!shared)
        return;
    const D3D12_RESOURCE_DESC desc = shared->GetDesc();
    const uint64_t levels = desc.MipLevels;
    const uint64_t slices = desc.DepthOrArraySize;
    // Slices are absolute indices in the resource and are not offset by the source's FirstSlice,
    // unlike mips, which are relative to the source's first mip.
    if (!ValidMipRange(levels, source->FirstMip, firstMip, mipEnd) || firstSlice >= slices || sliceEnd > slices || sliceEnd <= firstSlice)
        return;
    TakeViewMips(*source, levels, firstMip, mipEnd);
    FirstSlice = firstSlice;
    ArraySize = sliceEnd - firstSlice;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = ViewSRV(*this, D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
    srv.Texture2DArray.MostDetailedMip = FirstMip;
    srv.Texture2DArray.MipLevels = MipLevels;
    srv.Texture2DArray.FirstArraySlice = FirstSlice;
    srv.Texture2DArray.ArraySize = ArraySize;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = LinearViewUAV(*this, D3D12_UAV_DIMENSION_TEXTURE2DARRAY);
    uav.Texture2DArray.MipSlice = FirstMip;
    uav.Texture2DArray.FirstArraySlice = FirstSlice;
    uav.Texture2DArray.ArraySize = ArraySize;
    AttachViewResource(shared, srv, uav);
}

FRHITexture1D::FRHITexture1D(FRHIDevice* device, FRHITexture1D* source, uint32_t format, bool sRGB) : FRHITexture(FRHIRT_Texture1D, device)
{
    ID3D12Resource* shared = ShareViewSource(source, format, sRGB);
    if (!shared)
        return;
    // A 1D view covers the source's whole width with one mip starting at level 0.
    Width = source->Width;
    Height = 1;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = ViewSRV(*this, D3D12_SRV_DIMENSION_TEXTURE1D);
    srv.Texture1D.MipLevels = 1;
    AttachViewResource(shared, srv, LinearViewUAV(*this, D3D12_UAV_DIMENSION_TEXTURE1D));
}

FRHITextureCubemap::FRHITextureCubemap(FRHIDevice* device, FRHITextureCubemap* source, uint32_t format, uint32_t firstMip,
    uint32_t mipEnd, bool sRGB)
    : FRHITexture(FRHIRT_TextureCubemap, device)
{
    ID3D12Resource* shared = ShareViewSource(source, format, sRGB);
    if (!shared)
        return;
    const uint64_t levels = shared->GetDesc().MipLevels;
    if (!ValidMipRange(levels, source->FirstMip, firstMip, mipEnd))
        return;
    TakeViewMips(*source, levels, firstMip, mipEnd);
    // Cube views are square, so Height follows the shrunken Width.
    Height = Width;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = ViewSRV(*this, D3D12_SRV_DIMENSION_TEXTURECUBE);
    srv.TextureCube.MostDetailedMip = FirstMip;
    srv.TextureCube.MipLevels = MipLevels;
    // Unordered access treats the cube as a six-face 2D array starting at face 0.
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = LinearViewUAV(*this, D3D12_UAV_DIMENSION_TEXTURE2DARRAY);
    uav.Texture2DArray.MipSlice = FirstMip;
    uav.Texture2DArray.ArraySize = 6;
    AttachViewResource(shared, srv, uav);
}

FRHITextureCubemapArray::FRHITextureCubemapArray(FRHIDevice* device, FRHITextureCubemapArray* source, uint32_t format,
    uint32_t firstMip, uint32_t mipEnd, uint32_t firstCube, uint32_t cubeEnd, bool sRGB)
    : FRHITexture(FRHIRT_TextureCubemapArray, device)
{
    ID3D12Resource* shared = ShareViewSource(source, format, sRGB);
    if (!shared)
        return;
    const D3D12_RESOURCE_DESC desc = shared->GetDesc();
    const uint64_t levels = desc.MipLevels;
    // The cubes are relative to the source's first cube, so the range is checked where it
    // really lands in the resource.
    const uint64_t cubes = desc.DepthOrArraySize / 6;
    // Example: a source with FirstSlice 1 viewed with firstCube 1 and cubeEnd 3 needs at least 4
    // cubes. It gives FirstSlice 2, First2DArrayFace 12 and an unordered-access range of 12 faces.
    const uint64_t first = uint64_t(source->FirstSlice) + firstCube;
    const uint64_t end = uint64_t(source->FirstSlice) + cubeEnd;
    if (!ValidMipRange(levels, source->FirstMip, firstMip, mipEnd) || first >= cubes || end > cubes || cubeEnd <= firstCube)
        return;
    TakeViewMips(*source, levels, firstMip, mipEnd);
    Height = Width;
    FirstSlice = uint32_t(first);
    ArraySize = cubeEnd - firstCube;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = ViewSRV(*this, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
    srv.TextureCubeArray.MostDetailedMip = FirstMip;
    srv.TextureCubeArray.MipLevels = MipLevels;
    srv.TextureCubeArray.First2DArrayFace = FirstSlice * 6;
    srv.TextureCubeArray.NumCubes = ArraySize;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = LinearViewUAV(*this, D3D12_UAV_DIMENSION_TEXTURE2DARRAY);
    uav.Texture2DArray.MipSlice = FirstMip;
    uav.Texture2DArray.FirstArraySlice = FirstSlice * 6;
    uav.Texture2DArray.ArraySize = ArraySize * 6;
    AttachViewResource(shared, srv, uav);
}

FRHITexture3D::FRHITexture3D(FRHIDevice* device, FRHITexture3D* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd, bool sRGB)
    : FRHITexture(FRHIRT_Texture3D, device)
{
    ID3D12Resource* shared = ShareViewSource(source, format, sRGB);
    if (!shared)
        return;
    const uint64_t levels = shared->GetDesc().MipLevels;
    if (!ValidMipRange(levels, source->FirstMip, firstMip, mipEnd))
        return;
    TakeViewMips(*source, levels, firstMip, mipEnd);
    // Depth shrinks with the mip like width and height, and the unordered-access view covers every
    // slice of its one mip.
    Depth = std::max(source->Depth >> firstMip, 1u);
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = ViewSRV(*this, D3D12_SRV_DIMENSION_TEXTURE3D);
    srv.Texture3D.MostDetailedMip = FirstMip;
    srv.Texture3D.MipLevels = MipLevels;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = LinearViewUAV(*this, D3D12_UAV_DIMENSION_TEXTURE3D);
    uav.Texture3D.MipSlice = FirstMip;
    uav.Texture3D.WSize = Depth;
    AttachViewResource(shared, srv, uav);
}
