#pragma once

#include "Core/MathTypes.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHIRayConstantRing.h"
#include "RHI/RHIRayDescriptorHeap.h"
#include "RHI/RHIRayShaderBase.h"
#include "RHI/RHIStateObject.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class FRHIBaseShaderCB;
class FRHIContext;
class FRHIShadersLibrary;
class FRHITexture;
struct FRHIHitGroup;

// One instance of a bottom-level structure in the top-level structure.
struct FRHIRayInstance
{
    FComPointer<FRHIBottomAccStructure> Structure;
    // Row-vector layout, translation in the last row.
    FMatrix4X4Float Transform;
    int32_t InstanceID = 0; // low 24 bits used
    uint8_t InstanceMask = 0xFF;
    uint64_t HitGroupKey = 0;
    uint8_t Flags = 0; // D3D12 instance flags
};

// Implemented by renderers that set per-instance parameters on a hit group's binding state
// right before that instance's hit records are written.
class FLocalRootSignatureDataBinder
{
public:
    virtual void Bind(const FRHIRayInstance& instance, const FComPointer<FRHIRayShaderBase>& closestHit, FRHIHitGroup& group,
        void* binderData) = 0;

protected:
    ~FLocalRootSignatureDataBinder() = default;
};

// A hit group, present twice in the pipeline: for primary rays and for occlusion rays.
struct FRHIHitGroup
{
    FComPointer<FRHIBaseShaderCB> BindingState;
    FComPointer<FRHIRayShaderBase> ClosestHit;
    FComPointer<FRHIRayShaderBase> OcclusionClosestHit;
    FComPointer<FRHIRayShaderBase> AnyHit;
    FComPointer<FRHIRayShaderBase> OcclusionAnyHit;
    FComPointer<FRHIRayShaderBase> Intersection;
    FComPointer<FRHIRayShaderBase> OcclusionIntersection;
    FLocalRootSignatureDataBinder* Binder = nullptr;
    void* BinderData = nullptr;
    std::wstring HitExportName;
    D3D12_HIT_GROUP_DESC HitDesc{};
    std::wstring OcclusionExportName;
    D3D12_HIT_GROUP_DESC OcclusionDesc{};
    uint8_t HasLocalArguments = 0;
};

// The whole ray-tracing setup of one renderer: ray-generation and miss shaders, hit groups,
// instances, the pipeline built from them, and the per-frame resources with which each
// frame builds the top-level structure, writes the shader tables and dispatches rays.
// Everything written per frame exists twice and alternates with the frame parity.
class FRHITopAccStructure : public FRHIGPUResource
{
public:
    static constexpr uint32_t ShaderIdentifierBytes = D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES;
    static constexpr uint32_t TableAlignment = D3D12_RAYTRACING_SHADER_TABLE_BYTE_ALIGNMENT;

    explicit FRHITopAccStructure(FRHIDevice* device);
    ~FRHITopAccStructure() override;

    // The top-level result buffer's resource; null before the first dispatch.
    ID3D12Resource* GetResource() const override;
    // The structure's shader-resource view, which binding states bind like a texture.
    uint32_t GetShaderResourceDescriptor() const override { return SRVIndex; }

    // Call first: also drops every hit group and instance.
    void SetRayGenShader(const FComPointer<FRHIRayShaderBase>& shader, const FComPointer<FRHIBaseShaderCB>& bindingState,
        uint32_t maxPayloadBytes, uint32_t maxAttributeBytes, uint32_t maxRecursionDepth);
    void SetMissShaders(const FComPointer<FRHIRayShaderBase>& miss, const FComPointer<FRHIRayShaderBase>& occlusionMiss,
        const FComPointer<FRHIBaseShaderCB>& bindingState);
    // The key of the group made of these nine pointers; asking again returns it unchanged.
    uint64_t AddHitGroup(const FComPointer<FRHIBaseShaderCB>& bindingState, const FComPointer<FRHIRayShaderBase>& closestHit,
        const FComPointer<FRHIRayShaderBase>& occlusionClosestHit, const FComPointer<FRHIRayShaderBase>& anyHit,
        const FComPointer<FRHIRayShaderBase>& occlusionAnyHit, const FComPointer<FRHIRayShaderBase>& intersection,
        const FComPointer<FRHIRayShaderBase>& occlusionIntersection, FLocalRootSignatureDataBinder* binder, void* binderData);
    void ClearHitGroups();
    void ReleaseShaders();
    void AddInstance(const FComPointer<FRHIBottomAccStructure>& structure, const FMatrix4X4Float& transform, int32_t instanceID,
        uint8_t instanceMask, uint64_t hitGroupKey, uint8_t flags);
    void ClearInstances();
    void AssociateExports(ID3D12RootSignature* localRootSignature, const wchar_t* exportName, uint32_t localArgumentSize);
    void AddLibrary(const FComPointer<FRHIShadersLibrary>& library);
    void EnsurePipeline(const FComPointer<FRHIContext>& context);
    void CreatePipeline(const FComPointer<FRHIContext>& context, FRHIShadersLibrary* rayGenLibrary);

    // The per-frame entry point: builds the top-level structure, writes the shader table and
    // dispatches one ray-generation invocation per pixel of the target. No instances: nothing.
    void DispatchRays(const FComPointer<FRHIContext>& context, const FComPointer<FRHITexture>& target);
    // False when nothing may be dispatched: the tables must grow while another context's
    // work, not yet executed, holds an old one, or the build could not be recorded.
    bool BuildStructureAndShaderTables(const FComPointer<FRHIContext>& context);
    void CreateStructureBuffers();
    void CreateShaderTables();

    // Read by the ray-traced renderer and by tests.
    const FRHIHitGroup* FindHitGroup(uint64_t key) const;
    size_t GetHitGroupCount() const { return HitGroups.size(); }
    const std::vector<FRHIRayInstance>& GetInstances() const { return Instances; }
    const std::vector<FComPointer<FRHIShadersLibrary>>& GetLibraries() const { return Libraries; }
    const std::map<ID3D12RootSignature*, std::vector<const wchar_t*>>& GetExportAssociations() const { return ExportAssociations; }
    bool IsPipelineValid() const { return PipelineValid != 0; }
    FRHIStateObject* GetStateObject() const { return StateObject.Get(); }
    uint32_t GetSRV() const { return SRVIndex; }
    FRHIGPUUploadBuffer* GetScratchBuffer() const { return ScratchBuffer.Get(); }
    FRHIGPUUploadBuffer* GetResultBuffer() const { return ResultBuffer.Get(); }
    FRHIGPUUploadBuffer* GetInstanceBuffer(uint32_t index) const { return InstanceBuffers[index & 1].Get(); }
    uint32_t GetInstanceCapacity() const { return InstanceCapacity; }
    uint32_t GetCurrentInstanceBuffer() const { return CurrentInstanceBuffer; }
    FRHIGPUUploadBuffer* GetShaderTable(uint32_t index) const { return ShaderTables[index & 1].Get(); }
    uint32_t GetShaderTableCapacity() const { return ShaderTableCapacity; }
    uint32_t GetCurrentShaderTable() const { return CurrentShaderTable; }
    uint32_t GetHitStride() const { return HitStride; }
    uint32_t GetHitGap() const { return HitGap; }
    uint32_t GetMissStride() const { return MissStride; }
    uint32_t GetMissGap() const { return MissGap; }
    uint32_t GetRayGenSize() const { return RayGenSize; }
    uint32_t GetRayGenGap() const { return RayGenGap; }
    uint32_t GetHitLocalArgumentSize() const { return HitLocalArgumentSize; }
    uint32_t GetMissLocalArgumentSize() const { return MissLocalArgumentSize; }
    uint32_t GetRayGenLocalArgumentSize() const { return RayGenLocalArgumentSize; }
    ID3D12RootSignature* GetGlobalRootSignature() const { return GlobalRootSignature; }
    FRHIRayDescriptorHeap& GetResourceHeap(uint32_t index) { return *ResourceHeaps[index & 1]; }
    FRHIRayDescriptorHeap& GetSamplerHeap(uint32_t index) { return *SamplerHeaps[index & 1]; }
    FRHIRayConstantRing& GetConstantRing(uint32_t index) { return *ConstantRings[index & 1]; }

private:
    ID3D12Resource* CreateBuffer(D3D12_HEAP_TYPE heapType, uint64_t size, D3D12_RESOURCE_FLAGS flags, uint32_t state,
        const wchar_t* name);
    void WriteShaderIdentifier(uint8_t* destination, const wchar_t* exportName) const;
    // False when one of them is held by work of another context not executed yet.
    bool WaitForFrameResources(uint32_t instanceIndex, uint32_t tableIndex);

    std::map<uint64_t, std::unique_ptr<FRHIHitGroup>> HitGroups;
    std::vector<FComPointer<FRHIShadersLibrary>> Libraries;
    std::vector<FRHIRayInstance> Instances;
    std::map<ID3D12RootSignature*, std::vector<const wchar_t*>> ExportAssociations;
    std::map<ID3D12Resource*, uint64_t> ConstantBufferAddresses;
    uint8_t PipelineValid = 0;
    FComPointer<FRHIGPUUploadBuffer> ScratchBuffer;
    FComPointer<FRHIGPUUploadBuffer> ResultBuffer;
    uint32_t SRVIndex = 0;
    FComPointer<FRHIGPUUploadBuffer> InstanceBuffers[2];
    uint32_t InstanceCapacity = 0;
    uint32_t CurrentInstanceBuffer = 0;
    FComPointer<FRHIGPUUploadBuffer> ShaderTables[2];
    uint32_t ShaderTableCapacity = 0;
    uint32_t CurrentShaderTable = 0;
    uint32_t HitStride = 0;
    uint32_t HitGap = 0;
    uint32_t MissStride = 0;
    uint32_t MissGap = 0;
    uint32_t RayGenSize = 0;
    uint32_t RayGenGap = 0;
    std::unique_ptr<FRHIRayDescriptorHeap> ResourceHeaps[2];
    std::unique_ptr<FRHIRayDescriptorHeap> SamplerHeaps[2];
    std::unique_ptr<FRHIRayConstantRing> ConstantRings[2];
    FComPointer<FRHIStateObject> StateObject;
    ID3D12RootSignature* GlobalRootSignature = nullptr;
    uint32_t HitLocalArgumentSize = 0;
    uint32_t MissLocalArgumentSize = 0;
    uint32_t RayGenLocalArgumentSize = 0;
    FComPointer<FRHIRayShaderBase> RayGenShader;
    FComPointer<FRHIBaseShaderCB> RayGenBindingState;
    uint32_t MaxPayloadBytes = 0;
    uint32_t MaxAttributeBytes = 0;
    uint32_t MaxRecursionDepth = 0;
    FComPointer<FRHIRayShaderBase> MissShader;
    FComPointer<FRHIRayShaderBase> OcclusionMissShader;
    FComPointer<FRHIBaseShaderCB> MissBindingState;
};
