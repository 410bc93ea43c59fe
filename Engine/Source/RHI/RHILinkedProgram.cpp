/*
 * Links up to five shader stages into one graphics program and binds it for draws. Stages are set
 * with SetStage until Link checks them, gives each present stage a binding state and builds a root
 * signature with one block of root parameters per stage in GBindOrder order. BindForDraw then puts
 * the root signature and stage bytecode into the pipeline description, allocates descriptors for
 * all stages and binds each stage at its root offset, walking the same order. Parameter setters
 * write into every stage's binding state by key or by per-stage index, so they act only between
 * Link and Unlink.
 */
#include "RHI/RHILinkedProgram.h"

#include "Core/Log.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

#include <directx/d3dx12.h>

#include <cstring>

namespace
{
// Order of root-parameter blocks, binding and parameter checks.
constexpr uint32_t GBindOrder[5] = {FRHILinkedProgram::Vertex, FRHILinkedProgram::Fragment, FRHILinkedProgram::Geometry,
    FRHILinkedProgram::Hull, FRHILinkedProgram::Domain};
// Indexed by stage number, so the entries follow EStage (vertex, hull, domain, geometry, pixel),
// not GBindOrder.
constexpr D3D12_SHADER_VISIBILITY GVisibility[5] = {D3D12_SHADER_VISIBILITY_VERTEX, D3D12_SHADER_VISIBILITY_HULL,
    D3D12_SHADER_VISIBILITY_DOMAIN, D3D12_SHADER_VISIBILITY_GEOMETRY, D3D12_SHADER_VISIBILITY_PIXEL};
} // namespace

FRHILinkedProgram::FRHILinkedProgram(FRHIDevice* device) : FRHIResource(FRHIRT_LinkedProgram, device)
{
}

void FRHILinkedProgram::SetStage(uint32_t stage, FRHIBaseShader* shader)
{
    // Stages are fixed once linked; a new shader is ignored until Unlink. Out-of-range stages are
    // ignored too.
    if (Linked || stage >= StageCount)
        return;
    Shaders[stage] = shader;
}

// A parameter shared by name across stages must agree in type, component count and element count,
// since one setter call writes it into every stage.
bool FRHILinkedProgram::CheckSharedParameter(const FRHIShaderParameter& first, const FRHIShaderParameter& other)
{
    return first.Type == other.Type && first.ComponentCount == other.ComponentCount && first.ElementCount == other.ElementCount;
}

bool FRHILinkedProgram::Link()
{
    // Needs a vertex shader, and hull and domain must be both present or both absent; a second
    // Link without Unlink fails.
    if (Linked || !Shaders[Vertex] || (!Shaders[Hull]) != (!Shaders[Domain]))
        return false;
    size_t total = 0;
    for (const FComPointer<FRHIBaseShader>& shader : Shaders)
        if (shader)
            total += shader->GetParameters().size();
    // Holds the first declaration of each key met in GBindOrder, so later stages are checked
    // against the vertex stage's, then the fragment stage's, and so on. For example, a key
    // declared as a 4-float vector in the vertex stage and as a single float in the fragment stage
    // makes Link fail.
    std::vector<const FRHIShaderParameter*> seen;
    seen.reserve(total);
    for (uint32_t stage : GBindOrder)
    {
        if (!Shaders[stage])
            continue;
        for (const FRHIShaderParameter& parameter : Shaders[stage]->GetParameters())
        {
            const FRHIShaderParameter* first = nullptr;
            // Linear search over keys seen so far; quadratic in the parameter count, with total as
            // the bound for the reserve.
            for (const FRHIShaderParameter* known : seen)
                if (known->Key == parameter.Key)
                {
                    first = known;
                    break;
                }
            if (!first)
                seen.push_back(&parameter);
            else if (!CheckSharedParameter(*first, parameter))
                return false;
        }
    }
    for (uint32_t stage : GBindOrder)
    {
        if (!Shaders[stage])
            continue;
        // Each present stage needs a binding state; if any stage fails, all states made so far are
        // dropped so a failed Link leaves no partial state behind.
        Shaders[stage]->CreateBindingState(States[stage]);
        if (!States[stage])
        {
            for (FComPointer<FRHIBaseShaderCB>& state : States)
                state = nullptr;
            RootSignature = nullptr;
            return false;
        }
    }
    // The root signature is built only after every state exists; if it comes back null, Link fails
    // and Linked stays 0.
    CreateRootSignature();
    if (!RootSignature)
        return false;
    Linked = 1;
    return true;
}

void FRHILinkedProgram::Unlink()
{
    // Clearing the states makes every setter and BindStage a no-op until the next Link.
    Linked = 0;
    for (FComPointer<FRHIBaseShaderCB>& state : States)
        state = nullptr;
    RootSignature = nullptr;
}

void FRHILinkedProgram::ResetBindings()
{
    // States only exist after a successful Link, so there is nothing to reset before that.
    if (!Linked)
        return;
    for (uint32_t stage : GBindOrder)
        if (Shaders[stage])
            Shaders[stage]->ResetBindingState(States[stage]);
}

void FRHILinkedProgram::CreateRootSignature()
{
    // Starts null, so every early return below leaves the program without a root signature.
    RootSignature = nullptr;
    ID3DBlob* parts[StageCount] = {};
    bool anyPart = false, allParts = true;
    for (uint32_t stage = 0; stage < StageCount; ++stage)
    {
        if (!Shaders[stage])
            continue;
        // Each blob returned here is released at the end of the branch below.
        parts[stage] = Shaders[stage]->GetRootSignaturePart();
        anyPart |= parts[stage] != nullptr;
        allParts &= parts[stage] != nullptr;
    }
    // When any stage carries a root-signature part, the function returns with RootSignature still
    // null, so Link fails for such programs.
    if (anyPart)
    {
        // Root signatures inside the bytecode are not supported.
        if (allParts)
        {
            const size_t size = parts[Vertex]->GetBufferSize();
            for (uint32_t stage = 1; stage < StageCount; ++stage)
                if (parts[stage] && parts[stage]->GetBufferSize() == size &&
                    memcmp(parts[stage]->GetBufferPointer(), parts[Vertex]->GetBufferPointer(), size) != 0)
                {
                    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - BuiltIn root signatures support !");
                    break;
                }
        }
        // Every non-null part is released here, on both the checked and the unchecked path.
        for (ID3DBlob* part : parts)
            if (part)
                part->Release();
        return;
    }
    std::vector<D3D12_ROOT_PARAMETER1> parameters;
    // Three descriptor ranges per stage block. They live on the stack until SerializeRootSignature
    // runs, because the root parameters point into them.
    D3D12_DESCRIPTOR_RANGE1 ranges[StageCount][3] = {};
    uint32_t block = 0;
    // Blocks are appended in GBindOrder with the stage's own visibility. BindForDraw walks the
    // same order, so its root offsets match this layout.
    for (uint32_t stage : GBindOrder)
    {
        if (!Shaders[stage])
            continue;
        AppendStageRootParameters(parameters, ranges[block][0], ranges[block][1], ranges[block][2], GVisibility[stage], 0);
        ++block;
    }
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    // No static samplers; the input-assembler flag lets the pipeline use a vertex input layout.
    desc.Init_1_1(UINT(parameters.size()), parameters.data(), 0, nullptr,
        D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    RootSignature = Device->SerializeRootSignature(desc);
}

bool FRHILinkedProgram::UpdatePipelineShaders(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc)
{
    // Stages taken from a shader library carry an export index, not bytecode a graphics
    // pipeline can use.
    static constexpr const char* GLibraryMessages[StageCount] = {"@todo! - Bind VS contained in library !",
        "@todo! - Bind HS contained in library !", "@todo! - Bind DS contained in library !",
        "@todo! - Bind GS contained in library !", "@todo! - Bind FS contained in library !"};
    // A library-backed stage only gets a fatal report; the loop below still fills in whatever
    // bytecode that stage holds.
    for (uint32_t stage : GBindOrder)
        if (Shaders[stage] && Shaders[stage]->GetLibrary())
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", GLibraryMessages[stage]);
    D3D12_SHADER_BYTECODE* targets[StageCount] = {&desc.VS, &desc.HS, &desc.DS, &desc.GS, &desc.PS};
    bool changed = false;
    // Compares pointer and length rather than bytes, so setting the same bytecode again does not
    // count as a change. An absent stage, or one with empty bytecode, clears its slot to a zero
    // bytecode.
    for (uint32_t stage = 0; stage < StageCount; ++stage)
    {
        D3D12_SHADER_BYTECODE& target = *targets[stage];
        const FRHIBaseShader* shader = Shaders[stage].Get();
        D3D12_SHADER_BYTECODE wanted{};
        if (shader && !shader->GetBytecode().empty())
            wanted = {shader->GetBytecode().data(), shader->GetBytecode().size()};
        if (target.pShaderBytecode != wanted.pShaderBytecode || target.BytecodeLength != wanted.BytecodeLength)
        {
            target = wanted;
            changed = true;
        }
    }
    return changed;
}

bool FRHILinkedProgram::BindStage(uint32_t stage, FRHIContext* context, uint32_t rootBase, const FRHIDescriptorHeapRange& resources,
    uint32_t resourceOffset, const FRHIDescriptorHeapRange& samplers, uint32_t samplerOffset)
{
    // Missing when the stage is absent or the program is not linked; the caller then skips the
    // stage without advancing any offsets.
    if (!Shaders[stage] || !States[stage])
        return false;
    States[stage]->Commit(context);
    if (!States[stage]->UnboundResources.empty())
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Unbound resources support in LinkedProgram !");
    // The stage's descriptors start at resourceOffset and samplerOffset inside the ranges shared
    // by all stages, and its root parameters start at rootBase.
    Shaders[stage]->BindStageDescriptors(context, States[stage].Get(), rootBase, true, resources, resourceOffset, samplers,
        samplerOffset, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    return true;
}

bool FRHILinkedProgram::BindForDraw(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc)
{
    FRHICommandList* commands = context->GetCommandList();
    bool changed = false;
    // The root signature is set on the command list only when it differs from the one in desc.
    // After a switch the context's descriptor heaps are reset, and the pipeline state must be
    // looked up again.
    if (desc.pRootSignature != RootSignature)
    {
        desc.pRootSignature = RootSignature;
        commands->GetList()->SetGraphicsRootSignature(RootSignature);
        commands->AddCommand();
        context->ResetDescriptorHeaps();
        changed = true;
    }
    if (UpdatePipelineShaders(desc))
        changed = true;
    commands->KeepAlive(this);
    uint32_t resourceTotal = 0, samplerTotal = 0;
    // One allocation covers all stages: resources include UAVs. For example, a vertex stage with 2
    // resources, 1 UAV and 1 sampler plus a fragment stage with 3 resources and 2 samplers needs 6
    // resource and 3 sampler descriptors.
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage])
        {
            resourceTotal += Shaders[stage]->GetResourceCount() + Shaders[stage]->GetUAVCount();
            samplerTotal += Shaders[stage]->GetSamplerCount();
        }
    const FRHIDescriptorHeapRange resources = context->GetResourceDescriptorPool().Allocate(resourceTotal);
    const FRHIDescriptorHeapRange samplers = context->GetSamplerDescriptorPool().Allocate(samplerTotal);
    context->SetDescriptorHeaps(resources.Heap, samplers.Heap);
    uint32_t rootBase = 0, resourceOffset = 0, samplerOffset = 0;
    // Each bound stage takes 7 root parameters and its own slice of the ranges. Continuing the
    // example, the vertex stage binds at root 0, resources 0 and samplers 0, and the fragment
    // stage at root 7, resources 3 and samplers 1.
    for (uint32_t stage : GBindOrder)
    {
        if (!BindStage(stage, context, rootBase, resources, resourceOffset, samplers, samplerOffset))
            continue;
        rootBase += 7;
        resourceOffset += Shaders[stage]->GetResourceCount() + Shaders[stage]->GetUAVCount();
        samplerOffset += Shaders[stage]->GetSamplerCount();
    }
    return changed;
}

void FRHILinkedProgram::FindParameter(FRHILinkedProgramParameter& out, FNameKey key) const
{
    // Stages that are not set get -1, which SetParameterValue skips.
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        out.Index[stage] = Shaders[stage] ? Shaders[stage]->FindParameter(key) : -1;
}

void FRHILinkedProgram::SetFloat(FNameKey key, float value)
{
    // Writes the key in every stage that has a binding state; stages without the key are left to
    // the shader's own lookup.
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetFloat(key, States[stage].Get(), value);
}

void FRHILinkedProgram::SetInt(FNameKey key, int32_t value)
{
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetInt(key, States[stage].Get(), value);
}

void FRHILinkedProgram::SetVector(FNameKey key, const float value[4])
{
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetVector(key, States[stage].Get(), value);
}

void FRHILinkedProgram::SetIntVector(FNameKey key, const int32_t value[4])
{
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetIntVector(key, States[stage].Get(), value);
}

void FRHILinkedProgram::SetMatrix(FNameKey key, const float value[16])
{
    // The value is read as 16 floats (64 bytes); a null array writes nothing.
    if (!value)
        return;
    // Four 16-byte rows, cut to the variable: a row-major float3x3 takes the first three
    // floats of each of the first three rows.
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetValueAt(Shaders[stage]->FindParameter(key), States[stage].Get(), value, 64);
}

void FRHILinkedProgram::SetResource(FNameKey key, FRHIResource* resource)
{
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetResource(key, States[stage].Get(), resource);
}

void FRHILinkedProgram::SetSampler(FNameKey key, FRHITextureSampler* sampler)
{
    for (uint32_t stage = 0; stage < StageCount; ++stage)
        if (Shaders[stage] && States[stage])
            Shaders[stage]->SetSampler(key, States[stage].Get(), sampler);
}

void FRHILinkedProgram::SetParameterValue(const FRHILinkedProgramParameter& parameter, uint32_t type, uint32_t arraySize,
    uint32_t elementCount, uint32_t byteSize, const void* data)
{
    (void)type;
    (void)arraySize;
    (void)elementCount;
    for (uint32_t stage = 0; stage < StageCount; ++stage)
    {
        const int32_t index = parameter.Index[stage];
        // Negative indices, absent or unlinked stages and indices past the stage's parameter list
        // are skipped, so an index found before a relink cannot reach past the current list.
        if (index < 0 || !Shaders[stage] || !States[stage] || size_t(index) >= Shaders[stage]->GetParameters().size())
            continue;
        // The type and counts are the caller's description only; the bytes go in as they
        // are, never more than the stage variable holds.
        Shaders[stage]->SetValueAt(index, States[stage].Get(), data, byteSize);
    }
}
