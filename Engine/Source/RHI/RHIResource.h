#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <cstdint>

class FRHIDevice;

// Kind id of every RHI object, written once by the most derived constructor.
enum FRHIResourceType : int32_t
{
    FRHIRT_Texture1D = 2,
    FRHIRT_Texture2D = 3,
    FRHIRT_Texture2DMS = 4,
    FRHIRT_Texture2DArray = 5,
    FRHIRT_Texture2DMSArray = 6,
    FRHIRT_TextureCubemap = 7,
    FRHIRT_TextureCubemapArray = 8,
    FRHIRT_Texture3D = 9,
    FRHIRT_TextureSampler = 10,
    FRHIRT_BaseShaderCB = 11,
    FRHIRT_VertexShader = 13,
    FRHIRT_FragmentShader = 14,
    FRHIRT_GeometryShader = 15,
    FRHIRT_DomainShader = 16,
    FRHIRT_HullShader = 17,
    FRHIRT_ComputeShader = 18,
    FRHIRT_LinkedProgram = 19,
    FRHIRT_RayGenShader = 20,
    FRHIRT_RayHitShader = 21,
    FRHIRT_RayAnyHitShader = 22,
    FRHIRT_RayIntersectionShader = 23,
    FRHIRT_RayMissShader = 24,
    FRHIRT_ShadersLibrary = 25,
    FRHIRT_Buffer = 26,
    FRHIRT_VertexBuffer = 27,
    FRHIRT_IndexBuffer = 28,
    FRHIRT_ConstantBuffer = 29,
    FRHIRT_VertexDeclaration = 30,
    FRHIRT_BottomAccStructure = 31,
    FRHIRT_TopAccStructure = 32,
    FRHIRT_OcclusionQuery = 34,
    FRHIRT_TimeQuery = 35,
    FRHIRT_DisjointQuery = 36,
    FRHIRT_PerformanceBlock = 37,
    FRHIRT_SwapChain = 38,
    FRHIRT_Renderstate = 39,
    FRHIRT_Context = 40,
    FRHIRT_Framebuffer = 41,
    FRHIRT_CommandList = 42,
    FRHIRT_GPUUploadBuffer = 44,
    FRHIRT_StateObject = 45,
    FRHIRT_Font = 46,
    FRHIRT_TextLayout = 47,
    FRHIRT_Bitmap = 48,
};

// Base of every RHI object: ties it to the device that made it (held for the object's
// whole life, so the device outlives everything still referenced) and tags its kind.
class FRHIResource : public FComRefCounted
{
public:
    FRHIResource(int32_t type, FRHIDevice* device);
    ~FRHIResource() override;

    FRHIDevice* GetDevice() const { return Device.Get(); }
    int32_t GetType() const { return Type; }

protected:
    FComPointer<FRHIDevice> Device;
    const int32_t Type;
};

// An RHI object that owns a Direct3D 12 resource.
class FRHIGPUResource : public FRHIResource
{
public:
    FRHIGPUResource(int32_t type, FRHIDevice* device) : FRHIResource(type, device) {}

    // The resource, without a reference.
    virtual ID3D12Resource* GetResource() const = 0;
    // Names the resource for debugging tools; 0 and no effect without a name or a resource.
    HRESULT SetName(const wchar_t* name);
    // The persistent shader-resource descriptor of kinds that are bound without a view of
    // their own class (top-level acceleration structures): 1-based allocator index, 0 = none.
    virtual uint32_t GetShaderResourceDescriptor() const { return 0; }
};

// Owner of one upload, readback or scratch resource.
class FRHIGPUUploadBuffer : public FRHIGPUResource
{
public:
    // Takes over the caller's reference to the resource.
    FRHIGPUUploadBuffer(FRHIDevice* device, ID3D12Resource* resource);
    ~FRHIGPUUploadBuffer() override;

    ID3D12Resource* GetResource() const override { return Resource; }

private:
    ID3D12Resource* Resource;
};

// A committed buffer of `size` bytes in a heap of the given type, created in `state`; null on failure.
ID3D12Resource* CreateCommittedBuffer(ID3D12Device* device, D3D12_HEAP_TYPE heapType, uint64_t size, D3D12_RESOURCE_FLAGS flags,
    uint32_t state);
// The same, named for debugging tools and with its state tracked by the device's primary context.
ID3D12Resource* CreateTrackedBuffer(FRHIDevice* device, D3D12_HEAP_TYPE heapType, uint64_t size, D3D12_RESOURCE_FLAGS flags,
    uint32_t state, const wchar_t* name);
