/*
 * Builds ray shaders from a library function and gives each sized template constant-buffer slot
 * that lacks a buffer its own GPU buffer. PrepareRootSignatures first unifies the parameter layout
 * across a set of shaders so they can share one binding state. It then makes an empty global root
 * signature for the shader and its pair, and then a local root signature. A binding state is
 * created only if every shader of the set ends with the same local signature.
 * WriteLocalRootArguments fills one shader record per dispatch: constant-buffer addresses, then
 * GPU handles of descriptor tables copied into the per-frame heaps.
 */
#include "RHI/RHIRayShaderBase.h"

#include "Core/Log.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIRayConstantRing.h"
#include "RHI/RHIRayDescriptorHeap.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"

#include <directx/d3dx12.h>

#include <cstring>
#include <set>

namespace
{
// Relies on the texture kinds lying consecutively in the type enumeration, from Texture1D to
// Texture3D.
bool IsTextureType(int32_t type)
{
    return type >= FRHIRT_Texture1D && type <= FRHIRT_Texture3D;
}

// Type codes 50 to 65 and 73 to 75 are checked against the shader-resource register table in
// UnifyParameterLayout.
bool IsShaderResourceSlotType(uint32_t type)
{
    return (type >= 50 && type <= 65) || (type >= 73 && type <= 75);
}

// Copies a reflected parameter into an owning description; null names become empty strings.
FRHIShaderParameterDesc ToDesc(const FRHIShaderParameter& parameter)
{
    FRHIShaderParameterDesc desc;
    desc.Name = parameter.Name ? parameter.Name : "";
    desc.SecondName = parameter.SecondName ? parameter.SecondName : "";
    desc.Key = parameter.Key;
    desc.Type = parameter.Type;
    desc.ComponentCount = parameter.ComponentCount;
    desc.ElementCount = parameter.ElementCount;
    desc.ByteSize = parameter.ByteSize;
    desc.OffsetOrRegister = parameter.OffsetOrRegister;
    desc.ConstantBufferSlot = parameter.ConstantBufferSlot;
    return desc;
}

// Layout equality ignores Key and both names; MergeParameters has already matched the keys.
bool SameLayout(const FRHIShaderParameter& a, const FRHIShaderParameterDesc& b)
{
    return a.Type == b.Type && a.ComponentCount == b.ComponentCount && a.ElementCount == b.ElementCount &&
        a.ByteSize == b.ByteSize && a.OffsetOrRegister == b.OffsetOrRegister && a.ConstantBufferSlot == b.ConstantBufferSlot;
}

// Every parameter of the shader agrees with the merged entry of its key; missing keys are
// appended when asked, otherwise they are a conflict-free no-op.
bool MergeParameters(const FRHIBaseShader& shader, std::vector<FRHIShaderParameterDesc>& merged, bool append, bool& appended)
{
    // Entries are matched by key with a linear search. The first layout mismatch returns false,
    // while parameters appended before it stay in merged. appended is only ever set, never
    // cleared.
    for (const FRHIShaderParameter& parameter : shader.GetParameters())
    {
        const FRHIShaderParameterDesc* found = nullptr;
        for (const FRHIShaderParameterDesc& entry : merged)
            if (entry.Key == parameter.Key)
            {
                found = &entry;
                break;
            }
        if (found)
        {
            if (!SameLayout(parameter, *found))
                return false;
        }
        else if (append)
        {
            merged.push_back(ToDesc(parameter));
            appended = true;
        }
    }
    return true;
}
} // namespace

FRHIRayShaderBase::FRHIRayShaderBase(int32_t type, FRHIDevice* device, FRHIShadersLibrary* library, const char* functionName,
    const char* reflectionMessage)
    : FRHIBaseShader(type, device)
{
    ConstructFromLibrary(library, functionName, reflectionMessage);
    // Shader records read their constants from GPU buffers: the template's buffers mark the
    // slots that need one, and every binding state copied from it gets its own.
    if (Template)
        for (FRHIBaseShaderCB::FConstantBufferSlot& slot : Template->ConstantBuffers)
            if (slot.Size && !slot.Buffer)
            {
                slot.Buffer = MakeComPointer<FRHIConstantBuffer>(device, slot.Size);
                // A buffer whose GPU resource could not be made is dropped, leaving the slot
                // without one as before.
                if (!slot.Buffer->GetResource())
                    slot.Buffer = nullptr;
            }
}

bool FRHIRayShaderBase::HasNoBindings() const
{
    // True only when all four binding counts are zero.
    return ConstantBufferCount == 0 && ResourceCount == 0 && UAVCount == 0 && SamplerCount == 0;
}

void FRHIRayShaderBase::CreateGlobalRootSignature(const FComPointer<FRHIRayShaderBase>& paired)
{
    // The global root signature has no parameters and no static samplers, and is made once per
    // shader.
    if (!GlobalRootSignature)
    {
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
        desc.Init_1_1(0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE);
        GlobalRootSignature = Device->SerializeRootSignature(desc);
    }
    // Gives the pair one too; the nested call receives this shader, which already has its
    // signature, so the recursion stops after one step.
    if (paired && paired.Get() != this && !paired->GlobalRootSignature)
        paired->CreateGlobalRootSignature(FComPointer<FRHIRayShaderBase>(this));
}

void FRHIRayShaderBase::CreateLocalRootSignature(FComPointer<FRHIBaseShaderCB>* bindingState, FRHIRayShaderBase* const* shaders,
    uint32_t count, bool createBindingState)
{
    // Cleared first so every early return leaves no binding state.
    if (bindingState)
        *bindingState = nullptr;
    if (!LocalRootSignature)
    {
        std::vector<D3D12_ROOT_PARAMETER1> parameters;
        D3D12_DESCRIPTOR_RANGE1 srv{}, uav{}, sampler{};
        AppendStageRootParameters(parameters, srv, uav, sampler, D3D12_SHADER_VISIBILITY_ALL, 0);
        LocalRootArgumentSize = LocalRootArgumentBytes;
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
        desc.Init_1_1(UINT(parameters.size()), parameters.data(), 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
        LocalRootSignature = Device->SerializeRootSignature(desc);
    }
    // Without createBindingState only the signature is made; the other shaders of the set are
    // prepared this way below.
    if (!createBindingState)
        return;
    for (uint32_t i = 0; shaders && i < count; ++i)
    {
        FRHIRayShaderBase* other = shaders[i];
        if (!other || other == this)
            continue;
        if (!other->LocalRootSignature)
            other->CreateLocalRootSignature(nullptr, nullptr, 0, false);
        // Any shader of the set whose local signature differs ends the call with bindingState
        // still null.
        if (other->LocalRootSignature != LocalRootSignature)
            return;
    }
    if (bindingState)
        CreateBindingState(*bindingState);
}

void FRHIRayShaderBase::PrepareRootSignatures(FComPointer<FRHIBaseShaderCB>& bindingState, const FComPointer<FRHIRayShaderBase>& paired,
    FRHIRayShaderBase* const* set, uint32_t setSize, bool createBindingState)
{
    // Reset so callers see null unless CreateLocalRootSignature makes a binding state; with
    // createBindingState false, no local signature is made here.
    bindingState = nullptr;
    if (set && setSize)
        UnifyParameterLayout(set, setSize);
    CreateGlobalRootSignature(paired);
    if (createBindingState)
        CreateLocalRootSignature(&bindingState, set, setSize, true);
}

bool FRHIRayShaderBase::UnifyParameterLayout(FRHIRayShaderBase* const* shaders, uint32_t count)
{
    // Fails before any shader is changed when this shader, or any other shader of the set, lacks a
    // template.
    if (!Template)
        return false;
    std::vector<FRHIRayShaderBase*> others;
    // Null entries and this shader itself are skipped, so the set may include the caller.
    for (uint32_t i = 0; shaders && i < count; ++i)
        if (shaders[i] && shaders[i] != this)
        {
            if (!shaders[i]->Template)
                return false;
            others.push_back(shaders[i]);
        }

    // The merged list starts from this shader's own parameters, so on a key clash this shader's
    // layout is the one the others must match.
    std::vector<FRHIShaderParameterDesc> merged;
    merged.reserve(Parameters.size());
    for (const FRHIShaderParameter& parameter : Parameters)
        merged.push_back(ToDesc(parameter));
    // The merged slots borrow the templates' data while the merge runs.
    FRHIBaseShaderCB::FConstantBufferSlot buffers[FRHIBaseShaderCB::MaxConstantBuffers];
    // Only name, size and data are copied; each slot's Buffer is left default.
    for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxConstantBuffers; ++j)
    {
        buffers[j].Name = Template->ConstantBuffers[j].Name;
        buffers[j].Size = Template->ConstantBuffers[j].Size;
        buffers[j].Data = Template->ConstantBuffers[j].Data;
    }

    bool appended = false;
    for (FRHIRayShaderBase* other : others)
    {
        for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxConstantBuffers; ++j)
        {
            const FRHIBaseShaderCB::FConstantBufferSlot& from = other->Template->ConstantBuffers[j];
            FRHIBaseShaderCB::FConstantBufferSlot& into = buffers[j];
            // For each slot, an empty slot of the other shader is skipped and an empty merged slot
            // adopts it. Otherwise name and size must match, both or neither must have data, and
            // the bytes must be equal. Two 64-byte slots of the same name with one differing byte
            // make the call return false.
            if (from.Name.empty() && from.Size == 0)
                continue;
            if (into.Name.empty() && into.Size == 0)
            {
                into.Name = from.Name;
                into.Size = from.Size;
                into.Data = from.Data;
                continue;
            }
            if (into.Name != from.Name || into.Size != from.Size)
                return false;
            if (into.Size && (into.Data == nullptr) != (from.Data == nullptr))
                return false;
            if (into.Size && into.Data && memcmp(into.Data, from.Data, into.Size) != 0)
                return false;
        }
        // Keys unknown to merged are appended; a known key with a different layout returns false.
        if (!MergeParameters(*other, merged, true, appended))
            return false;
    }

    // Every shader of the set receives the same merged buffers here, before the remaining checks;
    // a later false return does not undo this.
    AddConstantBuffers(buffers, true);
    for (FRHIRayShaderBase* other : others)
        other->AddConstantBuffers(buffers, true);

    // When keys were appended, each other shader is checked once more against the finished list
    // without appending.
    if (appended)
        for (FRHIRayShaderBase* other : others)
            if (!MergeParameters(*other, merged, false, appended))
                return false;

    // Each register and each constant-buffer offset may be taken once.
    bool resourceTaken[FRHIBaseShaderCB::MaxResources] = {};
    bool uavTaken[FRHIBaseShaderCB::MaxUAVs] = {};
    bool samplerTaken[FRHIBaseShaderCB::MaxSamplers] = {};
    std::set<uint32_t> offsets[FRHIBaseShaderCB::MaxConstantBuffers];
    for (const FRHIShaderParameterDesc& entry : merged)
    {
        // A ConstantBufferSlot of 255 routes the entry to the register tables; any other value is
        // a constant-buffer index checked by offset.
        if (entry.ConstantBufferSlot == 255)
        {
            bool* taken = nullptr;
            uint32_t limit = 0;
            // The order of tests matters. Shader-resource codes are caught first, so the UAV test
            // above 71 sees only codes outside 73 to 75, and samplers come last. A type that
            // matches none of them returns false.
            if (IsShaderResourceSlotType(entry.Type))
            {
                taken = resourceTaken;
                limit = FRHIBaseShaderCB::MaxResources;
            }
            else if (entry.Type > 71)
            {
                taken = uavTaken;
                limit = FRHIBaseShaderCB::MaxUAVs;
            }
            else if (IsSamplerType(entry.Type))
            {
                taken = samplerTaken;
                limit = FRHIBaseShaderCB::MaxSamplers;
            }
            // A register past its table, or one used twice, fails: of two entries on
            // shader-resource register 3, the second finds resourceTaken[3] set.
            if (!taken || entry.OffsetOrRegister >= limit || taken[entry.OffsetOrRegister])
                return false;
            taken[entry.OffsetOrRegister] = true;
        }
        else
        {
            // Each offset in a constant buffer may be claimed once, because insert's second member
            // is false for a repeat; a slot index past MaxConstantBuffers also fails.
            if (entry.ConstantBufferSlot >= FRHIBaseShaderCB::MaxConstantBuffers ||
                !offsets[entry.ConstantBufferSlot].insert(entry.OffsetOrRegister).second)
                return false;
        }
    }

    // All shaders of the set end with the same merged parameter list.
    AddParameters(merged);
    for (FRHIRayShaderBase* other : others)
        other->AddParameters(merged);
    return true;
}

void FRHIRayShaderBase::WriteLocalRootArguments(FRHIContext* context, FRHIBaseShaderCB* state, uint8_t* destination,
    FRHIRayDescriptorHeap& resourceHeap, FRHIRayDescriptorHeap& samplerHeap, FRHIRayConstantRing& ring,
    std::map<ID3D12Resource*, uint64_t>& constantBufferAddresses) const
{
    FRHIDevice* device = Device.Get();
    FRHICommandList* commands = context->GetCommandList();
    // Wrapped because the constant buffer's Update takes the context as an FComPointer.
    FComPointer<FRHIContext> contextPointer(context);
    FRHIDescriptorsAllocator& resources = device->GetResourceAllocator();
    FRHIDescriptorsAllocator& samplers = device->GetSamplerAllocator();

    for (FComPointer<FRHITextureSampler>& sampler : state->Samplers)
        if (sampler)
            sampler->UpdateDescriptor();

    // Slots skipped below keep address 0 in the record.
    uint64_t addresses[FRHIBaseShaderCB::MaxConstantBuffers] = {};
    if (ConstantBufferCount && Template)
        for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxConstantBuffers; ++j)
        {
            FRHIBaseShaderCB::FConstantBufferSlot& slot = state->ConstantBuffers[j];
            const FRHIBaseShaderCB::FConstantBufferSlot& templateSlot = Template->ConstantBuffers[j];
            FRHIConstantBuffer* buffer = nullptr;
            // The state's own buffer is used when it has one that differs from the template's and
            // the slot is sized; otherwise the template's buffer is used.
            if (slot.Buffer && slot.Buffer != templateSlot.Buffer && slot.Size)
                buffer = slot.Buffer.Get();
            else if (templateSlot.Size)
                buffer = templateSlot.Buffer.Get();
            if (!slot.Size || !slot.Data || !buffer || !buffer->GetResource())
                continue;
            ID3D12Resource* resource = buffer->GetResource();
            // constantBufferAddresses is shared by the records of one dispatch and maps each
            // buffer to the address records should read. For example, with records A, B and C all
            // using buffer X: clean A writes X and gets X's address. Dirty B then gets a ring copy
            // R, and X now maps to R. Clean C then reads R.
            auto found = constantBufferAddresses.find(resource);
            if (found == constantBufferAddresses.end())
            {
                // First record of the dispatch that uses the buffer: its own memory.
                if (slot.Dirty || slot.InRing)
                {
                    buffer->Update(contextPointer, slot.Data, slot.Size);
                    slot.Dirty = 0;
                    slot.InRing = 0;
                }
                context->TransitionResource(resource, -1, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
                commands->KeepAlive(buffer);
                addresses[j] = buffer->GetGPUAddress();
                constantBufferAddresses.emplace(resource, addresses[j]);
            }
            else if (slot.Dirty)
            {
                // Changed since an earlier record read the buffer: a copy in the ring.
                slot.Dirty = 0;
                slot.InRing = 1;
                // Ring copies are aligned to 16 bytes.
                addresses[j] = ring.Allocate(context, slot.Data, slot.Size, 16);
                found->second = addresses[j];
            }
            else
                addresses[j] = found->second;
        }

    // The descriptor block holds the bounded shader resources, then the unbounded list, then the
    // UAVs: with 4 resources, 2 list entries and 3 UAVs, uavStart is 6 and blockSize 9.
    const uint32_t unbounded = uint32_t(state->UnboundResources.size());
    const uint32_t uavStart = ResourceCount + unbounded;
    const uint32_t blockSize = uavStart + UAVCount;
    // A null handle marks a position that no copy writes.
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> sources(blockSize, D3D12_CPU_DESCRIPTOR_HANDLE{0});
    // Textures without a persistent view of their own get a whole-resource view written in place.
    std::vector<std::pair<uint32_t, ID3D12Resource*>> directViews;
    const D3D12_CPU_DESCRIPTOR_HANDLE defaultSRV = resources.GetCPUHandle(device->GetNullSRV());
    const D3D12_CPU_DESCRIPTOR_HANDLE defaultUAV = resources.GetCPUHandle(device->GetNullUAV());

    // Entries of the unbounded list read only textures through their own views.
    auto shaderResourceSource = [&](FRHIResource* resource, uint32_t position, bool listEntry) {
        // Every visited position starts with the null view, so a null resource, or one without a
        // descriptor index, still has a valid view.
        sources[position] = defaultSRV;
        if (!resource)
            return;
        const int32_t type = resource->GetType();
        FRHIGPUResource* gpu = static_cast<FRHIGPUResource*>(resource);
        const bool topLevel = type == FRHIRT_TopAccStructure;
        // Only textures, vertex and index buffers, and top-level acceleration structures with a
        // native resource are transitioned: the top-level one to the ray-tracing state, the rest
        // to non-pixel shader resource.
        const bool known = IsTextureType(type) || type == FRHIRT_VertexBuffer || type == FRHIRT_IndexBuffer || topLevel;
        if (known && gpu->GetResource())
            context->TransitionResource(gpu->GetResource(), -1,
                topLevel ? D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE : D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
        commands->KeepAlive(resource);
        uint32_t index = 0;
        if (IsTextureType(type))
        {
            FRHITexture* texture = static_cast<FRHITexture*>(resource);
            index = texture->GetSRV();
            // A texture without an SRV index, with a native resource and not CPU-readable, is
            // queued for a view created straight into the heap; its position is nulled so the
            // descriptor copy skips it.
            if (!index && texture->GetResource() && !texture->CPUReadable)
            {
                directViews.emplace_back(position, texture->GetResource());
                sources[position] = D3D12_CPU_DESCRIPTOR_HANDLE{0};
                return;
            }
        }
        else if (listEntry)
            index = 0;
        else if (type == FRHIRT_VertexBuffer || type == FRHIRT_IndexBuffer)
            index = static_cast<FRHIBuffer*>(resource)->GetSRV();
        else if (topLevel)
            index = gpu->GetShaderResourceDescriptor();
        // Index 0 stands for no descriptor and leaves the null view.
        if (index)
            sources[position] = resources.GetCPUHandle(index);
    };

    // Slots the template does not use stay null handles, so nothing is copied to their heap
    // positions.
    for (uint32_t slot = 0; slot < ResourceCount; ++slot)
        if (Template && Template->ResourceUsed[slot])
            shaderResourceSource(state->Resources[slot].Get(), slot, false);
    for (uint32_t i = 0; i < unbounded; ++i)
        shaderResourceSource(state->UnboundResources[i].Get(), ResourceCount + i, true);
    for (uint32_t slot = 0; slot < UAVCount; ++slot)
    {
        // Unused UAV slots likewise stay null; used ones start with the null UAV.
        if (!Template || !Template->UAVUsed[slot])
            continue;
        D3D12_CPU_DESCRIPTOR_HANDLE source = defaultUAV;
        if (FRHIResource* resource = state->UAVs[slot].Get())
        {
            const int32_t type = resource->GetType();
            if (type == FRHIRT_Texture2DMS || type == FRHIRT_Texture2DMSArray)
                LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Multisampled resources cannot be bound to UAV !");
            uint32_t index = 0;
            ID3D12Resource* native = nullptr;
            if (IsTextureType(type))
            {
                FRHITexture* texture = static_cast<FRHITexture*>(resource);
                native = texture->GetResource();
                if (native)
                    index = texture->GetUAV();
            }
            else if (type == FRHIRT_VertexBuffer || type == FRHIRT_IndexBuffer)
            {
                FRHIBuffer* buffer = static_cast<FRHIBuffer*>(resource);
                native = buffer->GetResource();
                index = buffer->GetUAV();
            }
            // Only resources with a native resource are transitioned, but every bound resource is
            // passed to KeepAlive.
            if (native)
                context->TransitionResource(native, -1, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
            commands->KeepAlive(resource);
            if (index)
                source = resources.GetCPUHandle(index);
        }
        sources[uavStart + slot] = source;
    }

    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> samplerSources(SamplerCount, D3D12_CPU_DESCRIPTOR_HANDLE{0});
    for (uint32_t slot = 0; slot < SamplerCount; ++slot)
    {
        if (!Template || !Template->SamplerUsed[slot])
            continue;
        // Used sampler slots default to the device's null sampler and take the sampler's own
        // descriptor when UpdateDescriptor returns a nonzero index.
        uint32_t index = device->GetNullSampler();
        if (FRHITextureSampler* sampler = state->Samplers[slot].Get())
        {
            if (const uint32_t own = sampler->UpdateDescriptor())
                index = own;
            commands->KeepAlive(sampler);
        }
        samplerSources[slot] = samplers.GetCPUHandle(index);
    }

    // Blocks come from the per-frame heaps; a zero count returns the current cursor without
    // advancing it.
    const uint32_t resourceBlock = resourceHeap.Allocate(blockSize);
    const uint32_t samplerBlock = samplerHeap.Allocate(SamplerCount);

    // One copy per run of positions that have a source.
    ID3D12Device* d3d = device->GetD3DDevice();
    auto copyRuns = [&](const std::vector<D3D12_CPU_DESCRIPTOR_HANDLE>& list, FRHIRayDescriptorHeap& heap, uint32_t block,
                        D3D12_DESCRIPTOR_HEAP_TYPE type) {
        // Each source handle is its own range of one descriptor, since the sources are scattered,
        // while the destination is one contiguous range per run.
        std::vector<UINT> ones(list.size(), 1);
        // For sources [a, b, null, c] this makes two copies: two descriptors at position 0 and one
        // at position 3.
        for (size_t start = 0; start < list.size();)
        {
            if (!list[start].ptr)
            {
                ++start;
                continue;
            }
            size_t end = start;
            while (end < list.size() && list[end].ptr)
                ++end;
            const D3D12_CPU_DESCRIPTOR_HANDLE destination = heap.GetCPUHandle(block + uint32_t(start));
            const UINT runLength = UINT(end - start);
            d3d->CopyDescriptors(1, &destination, &runLength, runLength, &list[start], ones.data(), type);
            start = end;
        }
    };
    copyRuns(sources, resourceHeap, resourceBlock, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    copyRuns(samplerSources, samplerHeap, samplerBlock, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    // Direct views go into the positions that the copies skipped.
    for (const auto& view : directViews)
        d3d->CreateShaderResourceView(view.second, nullptr, resourceHeap.GetCPUHandle(resourceBlock + view.first));

    // The shader-resource table starts at the block and spans bounded and unbounded entries
    // together, the UAV table starts at uavStart, and the sampler table starts at its own block.
    const uint64_t tables[3] = {
        resourceHeap.GetGPUHandle(resourceBlock).ptr,
        resourceHeap.GetGPUHandle(resourceBlock + uavStart).ptr,
        samplerHeap.GetGPUHandle(samplerBlock).ptr,
    };
    // The record's local arguments are the MaxConstantBuffers 8-byte constant-buffer addresses
    // followed by the three 8-byte table handles; destination must hold both.
    memcpy(destination, addresses, sizeof(addresses));
    memcpy(destination + sizeof(addresses), tables, sizeof(tables));
}
