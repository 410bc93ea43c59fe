#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDescriptorsAllocator.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHIBitmap.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIFont.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIQuery.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHIRayAnyHitShader.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHIRayHitShader.h"
#include "RHI/RHIRayIntersectionShader.h"
#include "RHI/RHIRayMissShader.h"
#include "RHI/RHIShadersLibrary.h"
#include "RHI/RHIStateObject.h"
#include "RHI/RHIVertexDeclaration.h"
#include "RHI/RHISwapChain.h"
#include "RHI/RHITextLayout.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"
#include "Text2D/D3D11On12.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FWindowInterface;
class FRHIDevice;
class FRHITopAccStructure;

// Ray-tracing interface seam: each hook returns one owned reference or null.
using FRayTracingDeviceHook = ID3D12Device5* (*)(ID3D12Device* device);
using FRayTracingListHook = ID3D12GraphicsCommandList4* (*)(ID3D12GraphicsCommandList* list);

// One 512 KiB upload buffer, mapped for its whole life, from which small per-frame
// uploads are bump-allocated.
struct FRHITemporaryMemoryBlock
{
    static constexpr uint32_t BlockSize = 0x80000;

    explicit FRHITemporaryMemoryBlock(FRHIDevice* device);
    ~FRHITemporaryMemoryBlock();

    FComPointer<FRHIGPUUploadBuffer> Buffer;
    uint8_t* MappedBase = nullptr;
    uint32_t Capacity = BlockSize;
    std::atomic<uint32_t> Used{0};
    // Fence value of the submission after which an allocation made before retirement
    // may still be read; the block is reused only once it completed.
    uint64_t RetiredAtFence = 0;
};

struct FRHITemporaryAllocation
{
    FComPointer<FRHIGPUUploadBuffer> Buffer;
    uint8_t* MappedBase = nullptr;
    uint32_t Offset = 0;
};

// The one Direct3D 12 device of the process: adapter, queue, contexts, presentation,
// caches, command-list pool, temporary upload memory and the object factory.
class FRHIDevice : public FComRefCounted
{
public:
    FRHIDevice();
    ~FRHIDevice() override;

    bool Init(bool fullscreen, uint32_t adapterIndex, uint32_t outputIndex, FWindowInterface* window, uint32_t anisotropy,
        bool createVirtualFramebuffer, uint32_t virtualWidth, uint32_t virtualHeight, bool enable2D);
    void Shutdown();
    void Update(float frameDelta);
    bool Present(FWindowInterface* targetWindow, bool vsync, bool followWindowSize);
    void RequestFullscreen(bool fullscreen);
    void ClampMultisampleSettings(uint32_t& sampleCount, uint32_t& quality) const;

    // Caches of raw objects (live until shutdown).
    ID3D12PipelineState* GetGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, uint64_t key);
    ID3D12PipelineState* GetComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, uint64_t key);
    ID3D12CommandSignature* GetCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC& desc, ID3D12RootSignature* rootSignature);
    ID3D12RootSignature* GetRootSignature(const void* blob, uint32_t size);
    // Serialises the description at the device's root-signature version and returns the cached
    // signature made from it; reports the serialiser's errors and returns null on failure.
    ID3D12RootSignature* SerializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc);
    uint32_t GetSamplerDescriptor(const D3D12_SAMPLER_DESC& desc);

    // Ageing of the file caches.
    void ReleaseUnusedResources(uint64_t seconds, int32_t maximumCount);
    void PurgeResourceCaches();

    // Command lists, uploads, temporary memory and GPU waits.
    FComPointer<FRHICommandList> AcquireCommandList();
    // Hands back a list that will not be executed (a context dropping an unused list).
    void ReturnCommandList(const FComPointer<FRHICommandList>& list);
    void FlushUploadCommandList();
    void RecycleCompletedWork();
    // True when no submitted, unfinished list uses the resource, or (with wait) once the last
    // such list has finished; the primary's and the upload list are submitted for it. False
    // without wait while one is pending, and always while a list of another context, not yet
    // executed, uses it (that list cannot be submitted from here).
    bool WaitForResourceIdle(const FComPointer<FRHIGPUResource>& resource, bool wait);
    void WaitForGPU();
    // Requests above 512 KiB cannot fit a block and are a fatal error.
    FRHITemporaryAllocation AllocateTemporaryMemory(uint32_t size);
    // Copies initial texture data through an upload buffer on the upload list and moves
    // the resource from COPY_DEST to finalState there.
    void UploadTextureData(ID3D12Resource* resource, const void* data, uint32_t rowPitch, uint32_t finalState);
    void UploadBufferData(ID3D12Resource* resource, const void* data, uint32_t size, uint32_t finalState);
    // Copies tightly described subresources [0, count) the same way (file textures).
    // False when the upload buffer cannot be made; nothing is recorded then.
    bool UploadSubresources(ID3D12Resource* resource, const D3D12_SUBRESOURCE_DATA* data, uint32_t count, uint32_t finalState);
    uint64_t GetPipelineStateCount()
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceLock);
        return PipelineStateCache.size();
    }

    // Object factory.
    // Description textures are typeless (views choose sRGB or linear) unless shared with 2D.
    // A clear value, when used, is (0, 0, 0, 0) for colour and depth 1, stencil 0 for depth, in
    // the clear format (0 = the texture's own).
    FComPointer<FRHITexture2D> CreateTexture2D(uint32_t width, uint32_t height, uint32_t format, uint32_t mips,
        bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable,
        bool sRGB, bool useClearValue, uint32_t clearFormat, bool sharedWith2D, const void* initialData = nullptr,
        uint32_t rowPitch = 0);
    FComPointer<FRHITexture2DMS> CreateTexture2DMS(uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t quality,
        uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue, uint32_t clearFormat);
    // Description textures and views of the other kinds; null when no resource was made
    // (a view over an invalid range).
    FComPointer<FRHITexture1D> CreateTexture1D(uint32_t width, uint32_t format, bool cpuWritable, bool cpuReadable,
        bool unorderedAccess, bool sRGB, bool useClearValue, uint32_t clearFormat);
    FComPointer<FRHITexture2DArray> CreateTexture2DArray(uint32_t width, uint32_t height, uint32_t slices, uint32_t format,
        uint32_t mips, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage,
        bool cpuReadable, bool sRGB, bool useClearValue, uint32_t clearFormat);
    FComPointer<FRHITexture2DMSArray> CreateTexture2DMSArray(uint32_t width, uint32_t height, uint32_t sampleCount,
        uint32_t quality,
        uint32_t slices, uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue, uint32_t clearFormat);
    FComPointer<FRHITextureCubemap> CreateTextureCubemap(uint32_t edge, uint32_t format, uint32_t mips, bool cpuWritable,
        bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat);
    FComPointer<FRHITextureCubemapArray> CreateTextureCubemapArray(uint32_t edge, uint32_t cubes, uint32_t format, uint32_t mips,
        bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat);
    FComPointer<FRHITexture3D> CreateTexture3D(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t mips,
        bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
        bool useClearValue, uint32_t clearFormat);
    FComPointer<FRHITexture2D> CreateTexture2DView(FRHITexture2D* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd,
        bool sRGB, bool stencilView);
    FComPointer<FRHITexture2DArray> CreateTexture2DArrayView(FRHITexture2DArray* source, uint32_t format, uint32_t firstMip,
        uint32_t mipEnd, uint32_t firstSlice, uint32_t sliceEnd, bool sRGB);
    FComPointer<FRHITexture2D> CreateTexture2DFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB,
        int32_t compressRequest);
    // File textures of the other kinds, cached per kind by file, mip and sRGB choice.
    FComPointer<FRHITexture1D> CreateTexture1DFromFile(const char* fileName, bool noCache, bool sRGB);
    FComPointer<FRHITexture2DArray> CreateTexture2DArrayFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB);
    FComPointer<FRHITextureCubemap> CreateTextureCubemapFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB);
    FComPointer<FRHITexture3D> CreateTexture3DFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB);
    // One array from the slices (cubes) of several files in list order, cached by the whole list.
    FComPointer<FRHITexture2DArray> CreateTexture2DArrayFromFiles(const char* const* fileNames, uint32_t count, bool generateMips,
        bool noCache, bool sRGB);
    FComPointer<FRHITexture2DArray> CreateTexture2DArrayFromFileList(const std::vector<std::string>& fileNames, bool generateMips,
        bool noCache, bool sRGB);
    FComPointer<FRHITextureCubemapArray> CreateTextureCubemapArrayFromFiles(const char* const* fileNames, uint32_t count,
        bool generateMips, bool noCache, bool sRGB);
    FComPointer<FRHITextureCubemapArray> CreateTextureCubemapArrayFromFileList(const std::vector<std::string>& fileNames,
        bool generateMips, bool noCache, bool sRGB);
    static uint64_t ComputeFileListTextureKey(const char* const* fileNames, uint32_t count, bool generateMips, bool sRGB);
    size_t GetCachedFileTextureCount();
    FComPointer<FRHITexture1D> CreateTexture1DView(FRHITexture1D* source, uint32_t format, bool sRGB);
    FComPointer<FRHITextureCubemap> CreateTextureCubemapView(FRHITextureCubemap* source, uint32_t format, uint32_t firstMip,
        uint32_t mipEnd, bool sRGB);
    FComPointer<FRHITextureCubemapArray> CreateTextureCubemapArrayView(FRHITextureCubemapArray* source, uint32_t format,
        uint32_t firstMip, uint32_t mipEnd, uint32_t firstCube, uint32_t cubeEnd, bool sRGB);
    FComPointer<FRHITexture3D> CreateTexture3DView(FRHITexture3D* source, uint32_t format, uint32_t firstMip, uint32_t mipEnd,
        bool sRGB);
    FComPointer<FRHIVertexBuffer> CreateVertexBuffer(uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess,
        bool immutable, bool indirectArgs, uint32_t stride, const void* initialData);
    FComPointer<FRHIIndexBuffer> CreateIndexBuffer(uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess,
        bool immutable, uint32_t stride, const void* initialData);
    FComPointer<FRHIRenderstate> CreateRenderstate();
    // Shader stages compiled from HLSL text, shared by text, entry point and shader model;
    // null when compilation gave no byte code (nothing is cached then).
    FComPointer<FRHIVertexShader> CreateVertexShaderFromSource(const char* source, const char* entryPoint, uint32_t shaderModel);
    FComPointer<FRHIHullShader> CreateHullShaderFromSource(const char* source, const char* entryPoint, uint32_t shaderModel);
    FComPointer<FRHIDomainShader> CreateDomainShaderFromSource(const char* source, const char* entryPoint, uint32_t shaderModel);
    FComPointer<FRHIGeometryShader> CreateGeometryShaderFromSource(const char* source, const char* entryPoint, uint32_t shaderModel);
    FComPointer<FRHIFragmentShader> CreateFragmentShaderFromSource(const char* source, const char* entryPoint, uint32_t shaderModel);
    FComPointer<FRHIComputeShader> CreateComputeShaderFromSource(const char* source, const char* entryPoint, uint32_t shaderModel);
    static uint64_t ComputeShaderSourceKey(const char* source, const char* entryPoint, uint32_t shaderModel);
    static uint64_t ComputeLibraryExportKey(const FComPointer<FRHIShadersLibrary>& library, const char* exportName);
    // Shader stages shared by their bytes; null when the byte code is empty.
    FComPointer<FRHIComputeShader> CreateComputeShaderFromBytecode(const void* bytes, size_t size);
    FComPointer<FRHIVertexShader> CreateVertexShaderFromBytecode(const void* bytes, size_t size);
    FComPointer<FRHIFragmentShader> CreateFragmentShaderFromBytecode(const void* bytes, size_t size);
    FComPointer<FRHIGeometryShader> CreateGeometryShaderFromBytecode(const void* bytes, size_t size);
    FComPointer<FRHIHullShader> CreateHullShaderFromBytecode(const void* bytes, size_t size);
    FComPointer<FRHIDomainShader> CreateDomainShaderFromBytecode(const void* bytes, size_t size);
    // Shader libraries (cached by their bytes) and the shaders taken from them (cached by
    // export name and library). Libraries and ray shaders need the ray-tracing device.
    FComPointer<FRHIShadersLibrary> CreateShadersLibrary(const void* bytes, uint32_t size);
    FComPointer<FRHIShadersLibrary> CreateShadersLibraryFromSource(const char* fileName, const char* targetProfile);
    FComPointer<FRHIVertexShader> CreateVertexShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library,
        const char* exportName);
    FComPointer<FRHIHullShader> CreateHullShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library, const char* exportName);
    FComPointer<FRHIDomainShader> CreateDomainShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library,
        const char* exportName);
    FComPointer<FRHIGeometryShader> CreateGeometryShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library,
        const char* exportName);
    FComPointer<FRHIFragmentShader> CreateFragmentShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library,
        const char* exportName);
    FComPointer<FRHIComputeShader> CreateComputeShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library,
        const char* exportName);
    FComPointer<FRHIRayGenShader> CreateRayGenShader(const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
    FComPointer<FRHIRayHitShader> CreateRayHitShader(const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
    FComPointer<FRHIRayAnyHitShader> CreateRayAnyHitShader(const FComPointer<FRHIShadersLibrary>& library,
        const char* functionName);
    FComPointer<FRHIRayIntersectionShader> CreateRayIntersectionShader(const FComPointer<FRHIShadersLibrary>& library,
        const char* functionName);
    FComPointer<FRHIRayMissShader> CreateRayMissShader(const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
    size_t GetCachedShadersLibraryCount();
    size_t GetCachedRayShaderCount(int32_t type);
    FComPointer<FRHILinkedProgram> CreateLinkedProgram();
    FComPointer<FRHIVertexDeclaration> CreateVertexDeclaration();
    FComPointer<FRHIFramebuffer> CreateFramebuffer(const char* name);
    FComPointer<FRHIContext> CreateContext(const char* name);
    FComPointer<FRHITextureSampler> CreateTextureSampler();
    // Null when the query heap cannot be made.
    FComPointer<FRHIOcclusionQuery> CreateOcclusionQuery(const char* name, uint32_t slotCount);
    FComPointer<FRHITimeQuery> CreateTimeQuery();
    FComPointer<FRHIDisjointQuery> CreateDisjointQuery();
    FComPointer<FRHIPerformanceBlock> CreatePerformanceBlock();
    FComPointer<FRHITextureSampler> GetDefaultSampler(uint32_t index) const;
    // Replaces the "$Virtual" framebuffer and its texture when the size differs.
    void ResizeVirtualFramebuffer(uint32_t width, uint32_t height);
    D3D12_SHADER_RESOURCE_VIEW_DESC GetBackBufferSRVDesc(bool useVirtual) const;
    // Diagnostic report of live DXGI objects; 0 when no debug interface exists.
    HRESULT ReportLiveObjects();

    // 2D objects (null without the Direct2D and DirectWrite interop). Text is UTF-8.
    FComPointer<FRHIFont> CreateFont(const std::string& familyName, float size, int32_t weight, int32_t style, int32_t stretch);
    FComPointer<FRHITextLayout> CreateTextLayoutW(const std::wstring& text, const FComPointer<FRHIFont>& font, float maxWidth,
        float maxHeight);
    FComPointer<FRHITextLayout> CreateTextLayout(const std::string& text, const FComPointer<FRHIFont>& font, float maxWidth,
        float maxHeight);
    FComPointer<FRHIBitmap> CreateBitmap(D2D1_SIZE_U size, uint32_t format, const void* pixels, uint32_t pitch, bool hasAlpha);
    FComPointer<FRHIBitmap> CreateBitmapFromFile(const char* fileName, bool noCache);

    // Direct2D and DirectWrite interop over the primary context's queue. A failure leaves
    // every interop object null; the device works on without 2D.
    void InitD2DInterop();
    void ReleaseD2DInterop();
    // The Direct2D device and the DirectWrite factory exist.
    bool Is2DAvailable() const { return Device && D2DDevice && DWriteFactory; }
    ID3D11On12Device* GetD3D11On12Device() const { return D3D11On12Device; }
    ID3D11DeviceContext* GetD3D11Context() const { return D3D11Context; }
    ID2D1Factory3* GetD2DFactory() const { return D2DFactory; }
    ID2D1Device2* GetD2DDevice() const { return D2DDevice; }
    ID2D1DeviceContext2* GetD2DDeviceContext() const { return D2DDeviceContext; }
    IDWriteFactory1* GetDWriteFactory() const { return DWriteFactory; }
    ID2D1SolidColorBrush* GetSolidBrush() const { return SolidBrush; }

    // Format and enumeration conversions (no device state; any thread).
    static DXGI_FORMAT FormatToDXGI(uint32_t format, int32_t kind, bool typeless, bool sRGB, bool stencil);
    static uint32_t FormatFromDXGI(DXGI_FORMAT format);
    static uint32_t GetComponentMapping(uint32_t format);
    static uint32_t GetDXGIFormatSize(DXGI_FORMAT format);
    static bool IsDXGIFormatSRGB(DXGI_FORMAT format);
    static bool IsDXGIFormatTypeless(DXGI_FORMAT format);
    static uint32_t GetDXGIFormatBitsPerPixel(DXGI_FORMAT format);
    static void GetDXGISurfaceInfo(uint32_t width, uint32_t height, DXGI_FORMAT format, uint64_t* totalBytes, uint64_t* rowPitch,
        uint64_t* rowCount);
    static uint32_t BlendOpToD3D12(uint32_t op);
    static uint32_t BlendFuncToD3D12(uint32_t function);
    static uint32_t CompareFuncToD3D12(uint32_t function);
    static uint32_t CompareFuncFromD3D12(uint32_t function);
    static uint32_t StencilOpToD3D12(uint32_t op);
    static uint32_t AddressModeToD3D12(uint32_t mode);
    static uint32_t AddressModeFromD3D12(uint32_t mode);
    static uint32_t TopologyToD3D12(uint32_t topology);
    static uint32_t TopologyToD3D12Type(uint32_t topology);

    // When set, Init takes the ray-tracing device from the device hook instead of probing
    // the device, and new command lists take their ray-tracing interface from the list hook.
    // Null hooks restore the probes.
    static void SetRayTracingInterfaceHooks(FRayTracingDeviceHook deviceHook, FRayTracingListHook listHook);
    static FRayTracingDeviceHook GetRayTracingDeviceHook();
    static FRayTracingListHook GetRayTracingListHook();

    // Ray-tracing objects (null without the ray-tracing device). State objects are shared
    // by the key of their description; a description that creates nothing gives null.
    FComPointer<FRHIStateObject> CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc);
    size_t GetCachedStateObjectCount();
    // Triangle structures need a vertex buffer and a declaration with a POSITION element in
    // the slot they read (1 with a position buffer, else 0): otherwise null.
    FComPointer<FRHIBottomAccStructure> CreateBottomAccStructure(FRHIVertexBuffer* vertexBuffer, FRHIVertexBuffer* positionBuffer,
        uint32_t vertexCount, uint32_t vertexOffset, uint32_t positionOffset, FRHIVertexDeclaration* declaration, bool rebuildAllowed);
    FComPointer<FRHIBottomAccStructure> CreateBottomAccStructureIndexed(FRHIVertexBuffer* vertexBuffer,
        FRHIVertexBuffer* positionBuffer, uint32_t vertexCount, uint32_t vertexOffset, uint32_t positionOffset,
        FRHIVertexDeclaration* declaration, FRHIIndexBuffer* indexBuffer, uint32_t indexCount, uint32_t indexFormat,
        uint32_t indexOffset, bool rebuildAllowed);
    FComPointer<FRHIBottomAccStructure> CreateBottomAccStructureAABBs(const D3D12_RAYTRACING_AABB* boxes, uint32_t count);
    FComPointer<FRHITopAccStructure> CreateTopAccStructure();

    // Fields read by the rest of the RHI.
    ID3D12Device* GetD3DDevice() const { return Device; }
    ID3D12Device5* GetRayTracingDevice() const { return RayTracingDevice; }
    FRHIContextPrimary* GetPrimaryContext() const { return PrimaryContext.Get(); }
    FRHIContext* GetImmediateContext() const { return ImmediateContext.Get(); }
    FWindowInterface* GetWindow() const { return Window; }
    bool IsFullscreen() const { return Fullscreen != 0; }
    int32_t GetFrameCounter() const { return FrameCounter; }
    uint32_t GetRootSignatureVersion() const { return RootSignatureVersion; }
    bool IsAnisotropicFilteringEnabled() const { return AnisotropicFiltering != 0; }
    uint32_t GetMaxAnisotropy() const { return MaxAnisotropy; }
    FRHIDescriptorsAllocator& GetResourceAllocator() { return Allocators[0]; }
    FRHIDescriptorsAllocator& GetSamplerAllocator() { return Allocators[1]; }
    FRHIDescriptorsAllocator& GetRTVAllocator() { return Allocators[2]; }
    FRHIDescriptorsAllocator& GetDSVAllocator() { return Allocators[3]; }
    uint32_t GetNullSRV() const { return NullSRV; }
    uint32_t GetNullUAV() const { return NullUAV; }
    uint32_t GetNullSampler() const { return NullSampler; }
    FRHIFramebuffer* GetVirtualFramebuffer() const { return VirtualFramebuffer.Get(); }
    FRHITexture2D* GetVirtualColorTexture() const { return VirtualColorTexture.Get(); }
    uint32_t GetCurrentBackBufferIndex() const { return CurrentBackBuffer; }
    uint32_t GetClientWidth() const { return ClientWidth; }
    FRHISwapChain* GetSwapChain() const { return SwapChain.Get(); }
    FRHITexture2DBackBuffer* GetBackBuffer(uint32_t index) const { return BackBuffers[index].Get(); }
    FRHIFramebuffer* GetPrimaryFramebuffer(uint32_t index) const { return PrimaryFramebuffers[index].Get(); }
    bool IsTearingSupported() const { return TearingSupported != 0; }
    bool IsFullscreenRequested() const { return RequestedFullscreen != 0; }
    uint32_t GetLastFrameDraws() const { return LastFrameDraws; }
    uint32_t GetClientHeight() const { return ClientHeight; }

    // Frame statistics, added to by the draws.
    void AddDrawStatistics(uint32_t draws, uint64_t primitives)
    {
        FrameDraws += draws;
        FramePrimitives += primitives;
    }

    // Diagnostics for tests.
    size_t GetCommandListPoolSize();
    size_t GetFreeTemporaryBlockCount();
    size_t GetTemporaryBlockCount();
    size_t GetCachedTexture2DCount();
    size_t GetCachedComputeShaderCount();
    size_t GetCachedFontCount();
    size_t GetCachedBitmapCount();
    bool IsTexture2DCached(uint64_t key);
    static uint64_t ComputeFileTextureKey(const char* fileName, bool generateMips, bool sRGB);

private:
    bool ChooseAdapterAndOutput(uint32_t adapterIndex, uint32_t outputIndex);
    DXGI_SWAP_CHAIN_DESC1 MakeSwapChainDesc(uint32_t width, uint32_t height, bool fullscreen) const;
    IDXGISwapChain3* CreateDXGISwapChain(ID3D12CommandQueue* queue, uint32_t width, uint32_t height, bool fullscreen);
    void AttachBackBuffers();
    void ReleaseDXGIObjects();
    void ReleaseDeviceObjects();
    void ReleaseBackBuffers();
    void CreateVirtualFramebuffer(uint32_t width, uint32_t height);
    void ReleaseCommandLists(std::vector<FComPointer<FRHIResource>>& released);

    // DXGI objects (null until the DXGI layer is in place).
    IDXGIFactory6* Factory = nullptr;
    IDXGIAdapter1* Adapter = nullptr;
    IDXGIOutput* Output = nullptr;
    ID3D12Device* Device = nullptr;
    ID3D12Device5* RayTracingDevice = nullptr;
    ID3D11On12Device* D3D11On12Device = nullptr;
    ID3D11DeviceContext* D3D11Context = nullptr;
    ID2D1Factory3* D2DFactory = nullptr;
    ID2D1Device2* D2DDevice = nullptr;
    ID2D1DeviceContext2* D2DDeviceContext = nullptr;
    IDWriteFactory1* DWriteFactory = nullptr;
    ID2D1SolidColorBrush* SolidBrush = nullptr;
    FComPointer<FRHIContextPrimary> PrimaryContext;
    FComPointer<FRHIContext> ImmediateContext;
    uint8_t TearingSupported = 0;
    uint8_t Fullscreen = 0;
    uint8_t RequestedFullscreen = 0;
    FWindowInterface* Window = nullptr;
    int32_t FeatureLevel = D3D_FEATURE_LEVEL_11_1;
    int32_t RootSignatureVersion = D3D_ROOT_SIGNATURE_VERSION_1_0;
    FComPointer<FRHISwapChain> SwapChain;
    FComPointer<FRHITexture2DBackBuffer> BackBuffers[2];
    FComPointer<FRHITexture2D> BackBufferTextures[2];
    FComPointer<FRHIFramebuffer> PrimaryFramebuffers[2];
    FComPointer<FRHITexture2D> VirtualColorTexture;
    FComPointer<FRHITextureSampler> DefaultSamplers[4];
    FComPointer<FRHIFramebuffer> VirtualFramebuffer;
    uint32_t LastFrameDraws = 0;
    uint64_t LastFramePrimitives = 0;
    std::atomic<uint32_t> FrameDraws{0};
    std::atomic<uint64_t> FramePrimitives{0};
    int32_t FrameCounter;
    // Device lock: pool, deferred recycling, temporary memory, raw-object caches.
    std::recursive_mutex DeviceLock;
    // Cache lock: the caches of shared RHI objects.
    std::recursive_mutex CacheLock;
    // Upload lock: the upload command list.
    std::recursive_mutex UploadLock;
    uint8_t AnisotropicFiltering = 1;
    uint32_t MaxAnisotropy = 4;
    uint32_t MultisampleQuality[17] = {};
    uint32_t CurrentBackBuffer = 0;
    uint64_t LastFrameFence = 0;
    uint32_t ClientWidth = 0;
    uint32_t ClientHeight = 0;

    std::map<uint64_t, FComPointer<FRHITexture2D>> Texture2DCache;
    // 1D, 2D-array, cube-map and volume file textures: (resource type, file key).
    std::map<std::pair<int32_t, uint64_t>, FComPointer<FRHITexture>> FileTextureCache;
    std::map<uint64_t, FComPointer<FRHIBitmap>> BitmapCache;
    std::map<uint64_t, FComPointer<FRHIFont>> FontCache;
    std::map<uint64_t, FComPointer<FRHIComputeShader>> ComputeShaderCache;
    std::map<uint64_t, FComPointer<FRHIBaseShader>> GraphicsShaderCache; // key: bytes ^ stage kind
    // The cached stage of that kind and key, or the one `make` builds (cached unless its byte
    // code is empty, which gives null).
    template <typename T, typename Make> FComPointer<T> FindOrMakeStage(int32_t type, uint64_t key, Make&& make);
    std::map<uint64_t, uint32_t> SamplerDescriptorCache;
    std::map<uint64_t, ID3D12PipelineState*> PipelineStateCache;
    std::map<uint64_t, ID3D12CommandSignature*> CommandSignatureCache;
    std::map<uint64_t, ID3D12RootSignature*> RootSignatureCache;
    // Caches of ray-generation, closest-hit, any-hit, intersection and miss shaders (by
    // resource type - FRHIRT_RayGenShader) and of shader libraries.
    std::map<uint64_t, FComPointer<FRHIRayShaderBase>> RayShaderCaches[5];
    std::map<uint64_t, FComPointer<FRHIShadersLibrary>> ShadersLibraryCache;
    template <typename T>
    FComPointer<T> CreateRayShader(int32_t type, const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
    // Drops the library and ray-shader cache entries (only those nobody else holds when asked).
    void ReleaseShaderLibraryCaches(bool unusedOnly);
    std::map<uint64_t, FComPointer<FRHIStateObject>> StateObjectCache;
    void PurgeStateObjectCache();
    void ReleaseStateObjectCache(std::vector<FComPointer<FRHIResource>>& released);

    std::vector<FComPointer<FRHICommandList>> CommandListPool;
    uint32_t CommandListSoftLimit = 32;
    FComPointer<FRHICommandList> UploadCommandList;
    std::vector<FRHITemporaryMemoryBlock*> AllBlocks;
    std::vector<FRHITemporaryMemoryBlock*> FreeBlocks;
    std::vector<FRHITemporaryMemoryBlock*> InFlightBlocks;
    std::atomic<FRHITemporaryMemoryBlock*> CurrentBlock{nullptr};

    FRHIDescriptorsAllocator Allocators[4];
    uint32_t NullSRV = 0;
    uint32_t NullUAV = 0;
    uint32_t NullSampler = 0;
};
