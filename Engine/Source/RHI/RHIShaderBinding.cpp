/*
 * Binds the inputs of one shader stage for a draw or dispatch: root constant-buffer views, then
 * descriptor tables for shader resources, UAVs and samplers. For each used slot it transitions the
 * bound resource through the context and takes the resource's persistent descriptor from the
 * device allocator, falling back to the device's null descriptor. The handles are collected in
 * staging arrays, copied into the caller's heap ranges, and the root tables are pointed at the
 * copies. Constant-buffer views sit at rootBase plus the slot number, and the three tables sit at
 * rootBase + 4, + 5 and + 6. The command list keeps every bound object alive.
 */
#include "Core/Log.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"

#include <algorithm>

namespace
{
bool IsTextureResourceType(int32_t type)
{
    // The test relies on the texture kinds being numbered contiguously from Texture1D to
    // Texture3D, which leaves the sampler kind (10) outside the range.
    return type >= FRHIRT_Texture1D && type <= FRHIRT_Texture3D;
}

// Array slices of the resource that a texture's views reach (cube faces counted singly).
void GetViewSlices(const FRHITexture& texture, uint32_t& first, uint32_t& count)
{
    switch (texture.GetType())
    {
    case FRHIRT_Texture2DArray:
    case FRHIRT_Texture2DMSArray:
        first = texture.FirstSlice;
        count = texture.ArraySize;
        break;
    case FRHIRT_TextureCubemap:
        first = 0;
        count = 6;
        break;
    case FRHIRT_TextureCubemapArray:
        // Each cube-array element spans six slices. For example, FirstSlice 2 with ArraySize 3
        // gives first = 12 and count = 18, which is slices 12 to 29.
        first = texture.FirstSlice * 6;
        count = texture.ArraySize * 6;
        break;
    default: // one slice; the depth of a volume is not a subresource
        first = 0;
        count = 1;
        break;
    }
}

// Requests the state for the subresources one of the texture's views reaches: its mips and
// slices for a shader-resource view, its first mip for an unordered-access view. A texture
// that views part of a resource leaves the rest of it alone, so a shader can read one mip
// or slice of a texture while it writes another.
void TransitionTextureView(FRHIContext* context, const FRHITexture& texture, bool unorderedAccess, uint32_t state)
{
    // The resource must be non-null, and every caller checks GetResource first.
    ID3D12Resource* resource = texture.GetResource();
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    const uint32_t levels = desc.MipLevels ? desc.MipLevels : 1;
    const uint32_t slices = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : std::max<uint32_t>(desc.DepthOrArraySize, 1);
    uint32_t firstSlice = 0, sliceCount = 1;
    GetViewSlices(texture, firstSlice, sliceCount);
    const uint32_t firstMip = texture.FirstMip;
    // An unordered-access view reaches a single mip.
    const uint32_t mipCount = unorderedAccess ? 1 : texture.MipLevels;
    // A whole-resource transition (subresource -1) is used when the view range is empty, when it
    // falls outside the resource, or when it covers every mip and slice.
    const bool inside = uint64_t(firstMip) + mipCount <= levels && uint64_t(firstSlice) + sliceCount <= slices && mipCount &&
        sliceCount;
    if (!inside || (firstMip == 0 && mipCount == levels && firstSlice == 0 && sliceCount == slices))
    {
        context->TransitionResource(resource, -1, state);
        return;
    }
    // The subresource number is mip + slice x levels. For example, with 10 levels, mips 2 to 4 and
    // slices 4 to 5, the numbers are 42, 43, 44, 52, 53 and 54.
    for (uint32_t slice = firstSlice; slice < firstSlice + sliceCount; ++slice)
        for (uint32_t mip = firstMip; mip < firstMip + mipCount; ++mip)
            context->TransitionResource(resource, int32_t(slice * levels + mip), state);
}
} // namespace

void FRHIBaseShader::BindStageDescriptors(FRHIContext* context, FRHIBaseShaderCB* state, uint32_t rootBase, bool graphics,
    const FRHIDescriptorHeapRange& resourceRange, uint32_t resourceOffset, const FRHIDescriptorHeapRange& samplerRange,
    uint32_t samplerOffset, uint32_t resourceState) const
{
    FRHICommandList* commands = context->GetCommandList();
    ID3D12GraphicsCommandList* list = commands->GetList();
    FRHIDevice* device = Device.Get();
    FRHIDescriptorsAllocator& allocator = device->GetResourceAllocator();
    // Only slots with both a size and a GPU address get a root view; the other root parameters are
    // not touched.
    if (ConstantBufferCount)
        for (uint32_t slot = 0; slot < FRHIBaseShaderCB::MaxConstantBuffers; ++slot)
        {
            const FRHIBaseShaderCB::FConstantBufferSlot& cb = state->ConstantBuffers[slot];
            if (!cb.Size || !cb.GPUAddress)
                continue;
            if (graphics)
                list->SetGraphicsRootConstantBufferView(rootBase + slot, cb.GPUAddress);
            else
                list->SetComputeRootConstantBufferView(rootBase + slot, cb.GPUAddress);
            commands->AddCommand();
        }

    // Every texture and buffer is read through its own persistent views (a texture made as a
    // view of another covers the mips and slices it was made for); anything without one
    // reads as the device's null descriptor.
    D3D12_CPU_DESCRIPTOR_HANDLE entries[FRHIBaseShaderCB::MaxResources + FRHIBaseShaderCB::MaxUAVs] = {};
    // The null handles are looked up once and shared by every empty slot.
    const D3D12_CPU_DESCRIPTOR_HANDLE nullSRV = allocator.GetCPUHandle(device->GetNullSRV());
    const D3D12_CPU_DESCRIPTOR_HANDLE nullUAV = allocator.GetCPUHandle(device->GetNullUAV());
    for (uint32_t slot = 0; slot < ResourceCount; ++slot)
    {
        // Slots the stage does not use are skipped and keep a zero handle in the staging array.
        if (!state->ResourceUsed[slot])
            continue;
        FRHIResource* resource = state->Resources[slot].Get();
        // The slot starts as the null view. It is replaced only when the object has a Direct3D
        // resource and a nonzero descriptor index, since 0 means no descriptor.
        entries[slot] = nullSRV;
        if (!resource)
            continue;
        const int32_t type = resource->GetType();
        if (IsTextureResourceType(type))
        {
            FRHITexture* texture = static_cast<FRHITexture*>(resource);
            if (texture->GetResource())
            {
                // Shader-resource textures go to the caller's resourceState, limited to the mips
                // and slices their view reaches.
                TransitionTextureView(context, *texture, false, resourceState);
                if (const uint32_t index = texture->GetSRV())
                    entries[slot] = allocator.GetCPUHandle(index);
            }
        }
        else if (type == FRHIRT_TopAccStructure)
        {
            // Read through the structure's own descriptor when it has one (the null view
            // otherwise); its buffer stays in the acceleration-structure state.
            FRHIGPUResource* structure = static_cast<FRHIGPUResource*>(resource);
            if (structure->GetResource())
            {
                context->TransitionResource(structure->GetResource(), -1, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
                if (const uint32_t index = structure->GetShaderResourceDescriptor())
                    entries[slot] = allocator.GetCPUHandle(index);
            }
        }
        else if (type == FRHIRT_VertexBuffer || type == FRHIRT_IndexBuffer)
        {
            // Buffers carry their own raw or structured view.
            FRHIBuffer* buffer = static_cast<FRHIBuffer*>(resource);
            if (buffer->GetResource())
            {
                context->TransitionResource(buffer->GetResource(), -1, resourceState);
                if (const uint32_t index = buffer->GetSRV())
                    entries[slot] = allocator.GetCPUHandle(index);
            }
        }
        // The command list keeps the object referenced even when the slot ends up as the null
        // view.
        commands->KeepAlive(resource);
    }
    for (uint32_t slot = 0; slot < UAVCount; ++slot)
    {
        if (!state->UAVUsed[slot])
            continue;
        FRHIResource* resource = state->UAVs[slot].Get();
        D3D12_CPU_DESCRIPTOR_HANDLE handle = nullUAV;
        if (resource)
        {
            const int32_t type = resource->GetType();
            // Multisampled textures are logged as fatal and are not transitioned; the slot keeps
            // the null UAV.
            if (type == FRHIRT_Texture2DMS || type == FRHIRT_Texture2DMSArray)
                LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Multisampled resources cannot be bound to UAV !");
            else if (IsTextureResourceType(type))
            {
                FRHITexture* texture = static_cast<FRHITexture*>(resource);
                if (texture->GetResource())
                {
                    // UAV textures always go to the unordered-access state, whatever resourceState
                    // is, and only their first mip is transitioned.
                    TransitionTextureView(context, *texture, true, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
                    if (const uint32_t index = texture->GetUAV())
                        handle = allocator.GetCPUHandle(index);
                }
            }
            else if (type == FRHIRT_VertexBuffer || type == FRHIRT_IndexBuffer)
            {
                FRHIBuffer* buffer = static_cast<FRHIBuffer*>(resource);
                if (buffer->GetResource())
                {
                    context->TransitionResource(buffer->GetResource(), -1, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
                    if (const uint32_t index = buffer->GetUAV())
                        handle = allocator.GetCPUHandle(index);
                }
            }
            commands->KeepAlive(resource);
        }
        // UAV handles follow the resource handles in the staging array, so each block holds
        // ResourceCount shader-resource entries followed by UAVCount UAV entries.
        entries[ResourceCount + slot] = handle;
    }
    // For example, 3 resources and 2 UAVs copy 5 descriptors starting at resourceOffset, and the
    // UAV table then starts at resourceOffset + 3.
    const uint32_t resourceEntries = ResourceCount + UAVCount;
    if (resourceEntries)
        context->CopyDescriptors(resourceRange, resourceOffset, entries, resourceEntries, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE samplers[FRHIBaseShaderCB::MaxSamplers] = {};
    const D3D12_CPU_DESCRIPTOR_HANDLE nullSampler = device->GetSamplerAllocator().GetCPUHandle(device->GetNullSampler());
    for (uint32_t slot = 0; slot < SamplerCount; ++slot)
    {
        if (!state->SamplerUsed[slot])
            continue;
        samplers[slot] = nullSampler;
        if (FRHITextureSampler* sampler = state->Samplers[slot].Get())
        {
            // A zero index from UpdateDescriptor leaves the null sampler in the slot.
            if (const uint32_t index = sampler->UpdateDescriptor())
                samplers[slot] = device->GetSamplerAllocator().GetCPUHandle(index);
            commands->KeepAlive(sampler);
        }
    }
    // Samplers are copied into their own heap type and range.
    if (SamplerCount)
        context->CopyDescriptors(samplerRange, samplerOffset, samplers, SamplerCount, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);

    // The graphics flag selects between the graphics and compute forms of the root call.
    auto setTable = [&](uint32_t parameter, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
        if (graphics)
            list->SetGraphicsRootDescriptorTable(parameter, handle);
        else
            list->SetComputeRootDescriptorTable(parameter, handle);
        commands->AddCommand();
    };
    // A table is set only when the stage has entries of that kind, and each table points at the
    // start of its block in the copied range.
    if (ResourceCount)
        setTable(rootBase + 4, resourceRange.GetGPUHandle(resourceOffset));
    if (UAVCount)
        setTable(rootBase + 5, resourceRange.GetGPUHandle(resourceOffset + ResourceCount));
    if (SamplerCount)
        setTable(rootBase + 6, samplerRange.GetGPUHandle(samplerOffset));
}
