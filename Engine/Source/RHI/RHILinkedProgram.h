#pragma once

#include "RHI/RHIBaseShader.h"

class FRHIContext;
class FRHITextureSampler;

// Indices of one parameter in the five stages (vertex, hull, domain, geometry, fragment);
// -1 where the stage is absent or lacks it.
struct FRHILinkedProgramParameter
{
    int32_t Index[5] = {-1, -1, -1, -1, -1};
};

// The graphics program of a draw: up to five stages, a binding state per stage and one root
// signature of the fixed per-stage layout.
class FRHILinkedProgram : public FRHIResource
{
public:
    enum EStage : uint32_t
    {
        Vertex = 0,
        Hull = 1,
        Domain = 2,
        Geometry = 3,
        Fragment = 4,
        StageCount = 5,
    };

    explicit FRHILinkedProgram(FRHIDevice* device);

    void SetVertexShader(FRHIBaseShader* shader) { SetStage(Vertex, shader); }
    void SetHullShader(FRHIBaseShader* shader) { SetStage(Hull, shader); }
    void SetDomainShader(FRHIBaseShader* shader) { SetStage(Domain, shader); }
    void SetGeometryShader(FRHIBaseShader* shader) { SetStage(Geometry, shader); }
    void SetFragmentShader(FRHIBaseShader* shader) { SetStage(Fragment, shader); }

    bool Link();
    void Unlink();
    void ResetBindings();
    void CreateRootSignature();
    bool IsLinked() const { return Linked != 0; }
    ID3D12RootSignature* GetRootSignature() const { return RootSignature; }
    FRHIBaseShader* GetShader(uint32_t stage) const { return stage < StageCount ? Shaders[stage].Get() : nullptr; }
    FRHIBaseShaderCB* GetBindingState(uint32_t stage) const { return stage < StageCount ? States[stage].Get() : nullptr; }

    // Root signature, stage bytecode and every stage's slots for a draw; true when the
    // pipeline state must be looked up again.
    bool BindForDraw(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

    void FindParameter(FRHILinkedProgramParameter& out, FNameKey key) const;
    void SetFloat(FNameKey key, float value);
    void SetInt(FNameKey key, int32_t value);
    void SetVector(FNameKey key, const float value[4]);
    void SetIntVector(FNameKey key, const int32_t value[4]);
    void SetMatrix(FNameKey key, const float value[16]);
    void SetResource(FNameKey key, FRHIResource* resource);
    void SetSampler(FNameKey key, FRHITextureSampler* sampler);
    // Copies at most each stage variable's size (zeroes for null data).
    void SetParameterValue(const FRHILinkedProgramParameter& parameter, uint32_t type, uint32_t arraySize, uint32_t elementCount,
        uint32_t byteSize, const void* data);

private:
    void SetStage(uint32_t stage, FRHIBaseShader* shader);
    bool UpdatePipelineShaders(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);
    bool BindStage(uint32_t stage, FRHIContext* context, uint32_t rootBase, const FRHIDescriptorHeapRange& resources,
        uint32_t resourceOffset, const FRHIDescriptorHeapRange& samplers, uint32_t samplerOffset);
    static bool CheckSharedParameter(const FRHIShaderParameter& first, const FRHIShaderParameter& other);

    FComPointer<FRHIBaseShader> Shaders[StageCount];
    FComPointer<FRHIBaseShaderCB> States[StageCount];
    uint8_t Linked = 0;
    ID3D12RootSignature* RootSignature = nullptr; // owned by the device cache
};
