#pragma once

#include "RHI/RHIFormats.h"
#include "RHI/RHIResource.h"

#include <atomic>
#include <string>
#include <vector>

class FRHIContext;
struct FMD5Context;
class ID2D1Bitmap1;
class ID3D11Resource;

// A GPU texture. Only what the device and its contexts need is built here: plain 2D
// textures from a description, file-backed 2D textures and their descriptors.
class FRHITexture : public FRHIGPUResource
{
public:
    FRHITexture(int32_t type, FRHIDevice* device);
    ~FRHITexture() override;

    ID3D12Resource* GetResource() const override { return Resource; }

    // Persistent descriptors, made on first use (1-based allocator indices).
    uint32_t GetRTV();
    uint32_t GetUAV();

    // Reads the file into the texture; a missing or unusable file gives the 4 x 4 opaque
    // white default image. Always ends with loaded set.
    virtual void LoadFromFile(int32_t compressRequest);
    // The file a 1D, 2D, cube-map or volume texture was loaded from; "" for the other kinds
    // (their lists of files do not enter content hashes).
    virtual const char* GetFileName() const { return ""; }
    // Feeds the kind, the sRGB byte and the normalised file name, so textures of one file and
    // colour space hash alike.
    virtual void AppendToHash(FMD5Context& context) const;
    bool IsLoaded() const { return Loaded.load(std::memory_order_acquire) != 0; }

    uint32_t Format = FRHIPF_Unknown;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1;
    uint32_t FirstMip = 0;
    uint32_t SampleCount = 1;
    uint32_t SampleQuality = 0;
    uint8_t CPUWritable = 0;
    uint8_t UnorderedAccess = 0;
    uint8_t RenderTarget = 0;
    uint8_t DepthStencil = 0;
    uint8_t CPUReadable = 0;
    uint8_t SRGB = 0;
    uint8_t ReservedUsage = 0;
    uint8_t FileBacked = 0;
    std::atomic<uint8_t> Loaded{0};
    // Engine-clock count since only the device's cache holds it; 0 = in use.
    std::atomic<uint64_t> IdleSince{0};
    std::string FileName;
    uint8_t GenerateMips = 0;
    // Depth of a volume; slices of an array (cubes of a cube-map array); first slice or cube
    // of a view; mip levels of the whole resource (subresource numbering).
    uint32_t Depth = 1;
    uint32_t ArraySize = 1;
    uint32_t FirstSlice = 0;
    uint32_t ResourceMipLevels = 1;

    // A requested count of 0 or 1 gives 1; otherwise at most floor(log2(largest extent)).
    static uint32_t ClampMipCount(uint32_t requested, uint32_t width, uint32_t height, uint32_t depth);
    D3D12_RESOURCE_FLAGS GetResourceFlags() const;
    // Created with the typed format, simultaneous access and a shared heap for 2D drawing.
    uint8_t SharedWith2D = 0;

    // The shader-resource view of a file texture (1-based allocator index, 0 = none).
    uint32_t GetSRV() const { return SRVIndex; }

    // CPU copies used by mapping (upload-heap staging, readback-heap read-back).
    bool HasStagingCopy() const { return bool(StagingCopy); }
    bool HasReadbackCopy() const { return bool(ReadbackCopy); }
    // Rendered, depth or unordered-access textures: the reading modes copy from the GPU first.
    bool IsGPUWritten() const { return RenderTarget || DepthStencil || UnorderedAccess; }

protected:
    // Makes the staging copy (and, for GPU-written textures, the read-back copy) sized for
    // every subresource; false when a buffer cannot be made.
    bool CreateCPUCopies();
    // Mapping of one subresource through the staging copy (FRHIMapMode rules).
    void* MapSubresource(uint32_t mode, uint32_t subresource, uint32_t* rowPitch, uint32_t* slicePitch,
        FComPointer<FRHIContext>& context);
    void UnmapSubresource(uint32_t subresource, FComPointer<FRHIContext>& context, bool writeBack);

    // A texture that LoadFromFile fills later: remembers what to load.
    void SetFileSource(const char* fileName, bool generateMips, bool sRGB);
    // Reads FileName through the filesystem and creates the resource and its view from it;
    // without a usable file the 4 x 4 white default of the given view dimension is made.
    void LoadFileResource(uint32_t maximumSize, bool noMips, uint32_t resourceDimension, uint32_t viewDimension,
        int32_t compressRequest);
    void CreateDefaultResource(uint32_t resourceDimension, uint32_t viewDimension);
    // Releases what a failed load made and returns its view slot.
    void DropFailedResource();
    // Takes the sizes and format of a resource made from the file and names it after the file.
    void AdoptLoadedResource(const D3D12_RESOURCE_DESC& resourceDesc, const D3D12_SHADER_RESOURCE_VIEW_DESC& viewDesc);
    // Views: copies the source's usage and returns the resource to share, or null when there is
    // none (no source, no resource or no device), which leaves the view without resource.
    ID3D12Resource* ShareViewSource(FRHITexture* source, uint32_t format, bool sRGB);
    // Views: takes mips [firstMip, mipEnd) of the source, already checked against its levels.
    void TakeViewMips(const FRHITexture& source, uint64_t levels, uint32_t firstMip, uint32_t mipEnd);
    // Views: takes a reference on the shared resource and makes the SRV (and the UAV when
    // unordered access is wanted) unless the texture is CPU-readable.
    void AttachViewResource(ID3D12Resource* shared, const D3D12_SHADER_RESOURCE_VIEW_DESC& srv,
        const D3D12_UNORDERED_ACCESS_VIEW_DESC& uav);
    // Description textures: the committed resource (typeless unless shared with 2D, which
    // takes the typed format, a shared heap and simultaneous access), the initial data when
    // given, CPU copies, registration and views. A failure is the fatal "Cannot create texture !".
    void CreateDescribed(uint32_t resourceDimension, uint32_t depthOrArraySize, bool useClearValue, uint32_t clearFormat,
        const void* initialData = nullptr, uint32_t rowPitch = 0);

    ID3D12Resource* Resource = nullptr;
    uint32_t RTVIndex = 0;
    uint32_t UAVIndex = 0;
    uint32_t SRVIndex = 0;
    FComPointer<FRHIGPUUploadBuffer> StagingCopy;
    FComPointer<FRHIGPUUploadBuffer> ReadbackCopy;
    // Placed footprints of every subresource, built by the first map.
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> Footprints;
    uint64_t FootprintBytes = 0;
};

class FRHITexture2D : public FRHITexture
{
public:
    // From a description.
    FRHITexture2D(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t format, uint32_t mips, bool cpuWritable,
        bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat, bool sharedWith2D, const void* initialData = nullptr, uint32_t rowPitch = 0);
    // From a file; nothing is read until LoadFromFile.
    FRHITexture2D(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB);
    // A view of mips [firstMip, mipEnd) of the source (relative to the source's own first
    // mip) in another format; an invalid range gives a view without resource.
    FRHITexture2D(FRHIDevice* device, FRHITexture2D* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd, bool sRGB,
        bool stencilView);

    ~FRHITexture2D() override;

    void LoadFromFile(int32_t compressRequest) override;
    const char* GetFileName() const override { return FileName.c_str(); }

    // One mip level through the staging copy; the row pitch of its footprint when wanted.
    void* Map(uint32_t mode, uint32_t mip, uint32_t* rowPitch, FComPointer<FRHIContext>& context)
    {
        return MapSubresource(mode, FirstMip + mip, rowPitch, nullptr, context);
    }
    void Unmap(uint32_t mip, FComPointer<FRHIContext>& context, bool writeBack)
    {
        UnmapSubresource(FirstMip + mip, context, writeBack);
    }

    // Direct2D drawing: only textures shared with 2D that are render targets without
    // unordered access have a wrapped resource and a target bitmap.
    bool CanDraw2D() const { return Wrapped2D && Bitmap2D; }
    ID2D1Bitmap1* Get2DTarget() const { return Bitmap2D; }
    int32_t GetAcquireCount2D() const { return AcquireCount2D; }
    // Hand the texture to the 2D side and back (acquire and release of its wrapped resource).
    void AcquireFor2D();
    void ReleaseFor2D();

protected:
    explicit FRHITexture2D(FRHIDevice* device) : FRHITexture(FRHIRT_Texture2D, device) {}

    // Wraps the resource and makes the target bitmap; a failure leaves the texture without 2D.
    void Create2DTarget();
    void Release2DTarget();

    ID3D11Resource* Wrapped2D = nullptr;
    ID2D1Bitmap1* Bitmap2D = nullptr;
    int32_t AcquireCount2D = 0;
};

// A multisampled 2D colour or depth target.
class FRHITexture2DMS : public FRHITexture
{
public:
    FRHITexture2DMS(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t quality, uint32_t format,
        bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue, uint32_t clearFormat);
};

class FRHISwapChain;
class FRHIContextPrimary;

// One buffer of the swap chain as a 2D texture.
class FRHITexture2DBackBuffer : public FRHITexture2D
{
public:
    FRHITexture2DBackBuffer(FRHIDevice* device, FRHISwapChain* swapChain, uint32_t index);
    ~FRHITexture2DBackBuffer() override;

    // Takes the buffer of that index from the swap chain and registers it (present state).
    void AttachBuffer(FRHISwapChain* swapChain, uint32_t index);
    // Drops the buffer so that the swap chain can be resized or released.
    void ReleaseBuffer();
    // Request the state in the primary's recording and record the buffer's last use as the
    // primary's next fence value. With wait, the previous use is waited for first.
    void TransitionToPresent(FRHIContextPrimary* primary, bool wait);
    void TransitionToRenderTarget(FRHIContextPrimary* primary, bool wait);
    // The fence value of the submission that presented this buffer.
    void MarkSubmitted(uint64_t fence)
    {
        LastFence = fence;
        LastFenceReserved = false;
    }
    // The fence value of the last use (0 = none).
    uint64_t GetLastUseFence() const { return LastFence; }

private:
    void Transition(FRHIContextPrimary* primary, bool wait, uint32_t state);

    uint64_t LastFence = 0;
    // The last use took a value ahead of any submission rather than a submission's own value.
    bool LastFenceReserved = false;
};

class FRHITexture1D : public FRHITexture
{
public:
    FRHITexture1D(FRHIDevice* device, uint32_t width, uint32_t format, bool cpuWritable, bool cpuReadable, bool unorderedAccess,
        bool sRGB, bool useClearValue, uint32_t clearFormat);
    FRHITexture1D(FRHIDevice* device, const char* fileName, bool sRGB);
    // A view of the whole source with its own format.
    FRHITexture1D(FRHIDevice* device, FRHITexture1D* source, uint32_t format, bool sRGB);

    void LoadFromFile(int32_t compressRequest) override;
    const char* GetFileName() const override { return FileName.c_str(); }
    void* Map(uint32_t mode, FComPointer<FRHIContext>& context) { return MapSubresource(mode, 0, nullptr, nullptr, context); }
    void Unmap(FComPointer<FRHIContext>& context, bool writeBack) { UnmapSubresource(0, context, writeBack); }
};

class FRHITexture2DArray : public FRHITexture
{
public:
    FRHITexture2DArray(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t slices, uint32_t format, uint32_t mips,
        bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat);
    FRHITexture2DArray(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB);
    // From the slices of several files, in list order (a null name is an empty one).
    FRHITexture2DArray(FRHIDevice* device, const char* const* fileNames, uint32_t count, bool generateMips, bool sRGB);
    // A view of mips [firstMip, mipEnd) (relative to the source's first mip) and of the
    // absolute slices [firstSlice, sliceEnd); an invalid range gives a view without resource.
    FRHITexture2DArray(FRHIDevice* device, FRHITexture2DArray* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd,
        uint32_t firstSlice, uint32_t sliceEnd, bool sRGB);

    void LoadFromFile(int32_t compressRequest) override;
    const std::vector<std::string>& GetFileNames() const { return FileNames; }
    void* Map(uint32_t mode, uint32_t slice, uint32_t mip, uint32_t* rowPitch, FComPointer<FRHIContext>& context)
    {
        return MapSubresource(mode, (FirstSlice + slice) * ResourceMipLevels + FirstMip + mip, rowPitch, nullptr, context);
    }
    void Unmap(uint32_t slice, uint32_t mip, FComPointer<FRHIContext>& context, bool writeBack)
    {
        UnmapSubresource((FirstSlice + slice) * ResourceMipLevels + FirstMip + mip, context, writeBack);
    }

private:
    std::vector<std::string> FileNames;
};

class FRHITexture2DMSArray : public FRHITexture
{
public:
    FRHITexture2DMSArray(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t quality, uint32_t slices,
        uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue, uint32_t clearFormat);
};

class FRHITextureCubemap : public FRHITexture
{
public:
    FRHITextureCubemap(FRHIDevice* device, uint32_t edge, uint32_t format, uint32_t mips, bool cpuWritable, bool renderTarget,
        bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB, bool useClearValue,
        uint32_t clearFormat);
    FRHITextureCubemap(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB);
    // A view of mips [firstMip, mipEnd), relative to the source's first mip.
    FRHITextureCubemap(FRHIDevice* device, FRHITextureCubemap* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd, bool sRGB);

    void LoadFromFile(int32_t compressRequest) override;
    const char* GetFileName() const override { return FileName.c_str(); }
    void* Map(uint32_t mode, uint32_t face, uint32_t mip, uint32_t* rowPitch, FComPointer<FRHIContext>& context)
    {
        return MapSubresource(mode, face * ResourceMipLevels + FirstMip + mip, rowPitch, nullptr, context);
    }
    void Unmap(uint32_t face, uint32_t mip, FComPointer<FRHIContext>& context, bool writeBack)
    {
        UnmapSubresource(face * ResourceMipLevels + FirstMip + mip, context, writeBack);
    }
};

class FRHITextureCubemapArray : public FRHITexture
{
public:
    FRHITextureCubemapArray(FRHIDevice* device, uint32_t edge, uint32_t cubes, uint32_t format, uint32_t mips, bool cpuWritable,
        bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat);
    // From the cubes of several files, in list order (a null name is an empty one).
    FRHITextureCubemapArray(FRHIDevice* device, const char* const* fileNames, uint32_t count, bool generateMips, bool sRGB);
    // A view of mips [firstMip, mipEnd) and cubes [firstCube, cubeEnd), both relative to the
    // source's; a range outside the resource gives a view without resource.
    FRHITextureCubemapArray(FRHIDevice* device, FRHITextureCubemapArray* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd,
        uint32_t firstCube, uint32_t cubeEnd, bool sRGB);

    void LoadFromFile(int32_t compressRequest) override;
    const std::vector<std::string>& GetFileNames() const { return FileNames; }
    void* Map(uint32_t mode, uint32_t cube, uint32_t face, uint32_t mip, uint32_t* rowPitch, FComPointer<FRHIContext>& context)
    {
        return MapSubresource(mode, ((FirstSlice + cube) * 6 + face) * ResourceMipLevels + FirstMip + mip, rowPitch, nullptr, context);
    }
    void Unmap(uint32_t cube, uint32_t face, uint32_t mip, FComPointer<FRHIContext>& context, bool writeBack)
    {
        UnmapSubresource(((FirstSlice + cube) * 6 + face) * ResourceMipLevels + FirstMip + mip, context, writeBack);
    }

private:
    std::vector<std::string> FileNames;
};

class FRHITexture3D : public FRHITexture
{
public:
    FRHITexture3D(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t mips,
        bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat);
    FRHITexture3D(FRHIDevice* device, const char* fileName, bool generateMips, bool sRGB);
    // A view of mips [firstMip, mipEnd), relative to the source's first mip.
    FRHITexture3D(FRHIDevice* device, FRHITexture3D* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd, bool sRGB);

    void LoadFromFile(int32_t compressRequest) override;
    const char* GetFileName() const override { return FileName.c_str(); }
    void* Map(uint32_t mode, uint32_t mip, uint32_t* rowPitch, uint32_t* slicePitch, FComPointer<FRHIContext>& context)
    {
        return MapSubresource(mode, FirstMip + mip, rowPitch, slicePitch, context);
    }
    void Unmap(uint32_t mip, FComPointer<FRHIContext>& context, bool writeBack) { UnmapSubresource(FirstMip + mip, context, writeBack); }
};
