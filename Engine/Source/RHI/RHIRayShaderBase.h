#pragma once

#include "RHI/RHIBaseShader.h"

#include <map>

class FRHIContext;
class FRHIRayConstantRing;
class FRHIRayDescriptorHeap;

// A ray-tracing shader: one function of a DXIL library, reflected like a stage shader. Every
// ray shader has the same empty global root signature and the same local root signature
// (the fixed stage layout), whose 56 bytes of arguments each shader record carries.
class FRHIRayShaderBase : public FRHIBaseShader
{
public:
    static constexpr uint32_t LocalRootArgumentBytes = 56;

    FRHIRayShaderBase(int32_t type, FRHIDevice* device, FRHIShadersLibrary* library, const char* functionName,
        const char* reflectionMessage);

    bool HasBytecode() const { return !Bytecode.empty(); }

    // What callers run before a shader takes part in a pipeline: one layout over the set,
    // the global root signature (also for the paired shader) and, when asked, the local
    // root signature with a binding state that serves the whole set (null when the set's
    // local root signatures differ).
    void PrepareRootSignatures(FComPointer<FRHIBaseShaderCB>& bindingState, const FComPointer<FRHIRayShaderBase>& paired,
        FRHIRayShaderBase* const* set, uint32_t setSize, bool createBindingState);
    // Gives this shader and the others of the set the same constant buffers and parameter
    // table; false at the first conflict (what was applied before stays).
    bool UnifyParameterLayout(FRHIRayShaderBase* const* shaders, uint32_t count);
    void CreateGlobalRootSignature(const FComPointer<FRHIRayShaderBase>& paired);
    void CreateLocalRootSignature(FComPointer<FRHIBaseShaderCB>* bindingState, FRHIRayShaderBase* const* shaders, uint32_t count,
        bool createBindingState);
    // Uses no constant buffer, shader resource, UAV or sampler: its records carry no arguments.
    bool HasNoBindings() const;

    // Writes the 56 bytes of local arguments of one shader record from a binding state:
    // constant-buffer addresses (each buffer uploaded on its first use in the dispatch, later
    // changes through the ring) and the descriptor tables, copied into the frame's heaps.
    // Record block layout: the used shader-resource slots, then the unbounded resource list,
    // then the used UAV slots (the UAV table starts after the unbounded entries).
    void WriteLocalRootArguments(FRHIContext* context, FRHIBaseShaderCB* state, uint8_t* destination,
        FRHIRayDescriptorHeap& resourceHeap, FRHIRayDescriptorHeap& samplerHeap, FRHIRayConstantRing& ring,
        std::map<ID3D12Resource*, uint64_t>& constantBufferAddresses) const;

    ID3D12RootSignature* GetLocalRootSignature() const { return LocalRootSignature; }
    ID3D12RootSignature* GetGlobalRootSignature() const { return GlobalRootSignature; }
    uint32_t GetLocalRootArgumentSize() const { return LocalRootArgumentSize; }

protected:
    ID3D12RootSignature* LocalRootSignature = nullptr; // owned by the device cache
    uint32_t LocalRootArgumentSize = 0;
    ID3D12RootSignature* GlobalRootSignature = nullptr; // owned by the device cache
};
