/*
 * Holds one binding state of a shader: for each constant-buffer slot a name, a size and a CPU
 * block of its values, plus the bound resources, UAVs and samplers and masks of which are used. A
 * state is built from names and sizes, or copied from another state, and CopyFrom later refreshes
 * it from a state of the same layout. AddConstantBuffers fills slots still empty here. Commit
 * uploads each slot that has data to fresh temporary memory, records its GPU address, clears Dirty
 * and refreshes the samplers' descriptors.
 */
#include "RHI/RHIBaseShaderCB.h"

#include "Core/Log.h"
#include "Core/UnseenSynchronisation.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITextureSampler.h"

#include <cstdlib>
#include <cstring>

namespace
{
// A zero size gives no block at all, which is why every copy below checks Data as well as Size.
uint8_t* AllocateZeroed(uint32_t size)
{
    return size ? static_cast<uint8_t*>(calloc(size, 1)) : nullptr;
}
} // namespace

FRHIBaseShaderCB::FRHIBaseShaderCB(FRHIDevice* device, const std::string names[MaxConstantBuffers],
    const uint32_t sizes[MaxConstantBuffers], bool createBuffers)
    : FRHIResource(FRHIRT_BaseShaderCB, device)
{
    (void)createBuffers; // the data goes up through temporary upload memory at every commit
    // Every slot starts dirty with zeroed values, so Commit uploads it even before any setter
    // runs.
    for (uint32_t i = 0; i < MaxConstantBuffers; ++i)
    {
        ConstantBuffers[i].Name = names[i];
        ConstantBuffers[i].Size = sizes[i];
        ConstantBuffers[i].Dirty = 1;
        ConstantBuffers[i].Data = AllocateZeroed(sizes[i]);
    }
}

// Copies layout, constant values and used masks; the bound resources, UAVs and samplers are not
// copied. The copy is valid only when the source was and every per-state buffer was created.
FRHIBaseShaderCB::FRHIBaseShaderCB(const FRHIBaseShaderCB& source) : FRHIResource(FRHIRT_BaseShaderCB, source.GetDevice())
{
    for (uint32_t i = 0; i < MaxConstantBuffers; ++i)
    {
        const FConstantBufferSlot& from = source.ConstantBuffers[i];
        ConstantBuffers[i].Name = from.Name;
        ConstantBuffers[i].Size = from.Size;
        ConstantBuffers[i].Dirty = 1;
        ConstantBuffers[i].Data = AllocateZeroed(from.Size);
        if (from.Size && from.Data)
            memcpy(ConstantBuffers[i].Data, from.Data, from.Size);
        // Where records read constants from a buffer, each state has its own: a record
        // whose state did not change since the last dispatch reads that buffer again, which
        // must still hold this state's values and not those of another state of the shader.
        if (from.Buffer && from.Size)
        {
            ConstantBuffers[i].Buffer = MakeComPointer<FRHIConstantBuffer>(Device.Get(), from.Size);
            if (!ConstantBuffers[i].Buffer->GetResource())
            {
                ConstantBuffers[i].Buffer = nullptr;
                Valid = 0;
            }
        }
    }
    memcpy(ResourceUsed, source.ResourceUsed, sizeof(ResourceUsed));
    memcpy(UAVUsed, source.UAVUsed, sizeof(UAVUsed));
    memcpy(SamplerUsed, source.SamplerUsed, sizeof(SamplerUsed));
    Valid = Valid && source.Valid;
}

FRHIBaseShaderCB::~FRHIBaseShaderCB()
{
    for (FConstantBufferSlot& slot : ConstantBuffers)
        free(slot.Data);
}

void FRHIBaseShaderCB::CopyFrom(const FRHIBaseShaderCB& other)
{
    // Returning early keeps memcpy from copying a block onto itself.
    if (&other == this)
        return;
    for (uint32_t i = 0; i < MaxConstantBuffers; ++i)
    {
        FConstantBufferSlot& slot = ConstantBuffers[i];
        slot.Dirty = 1;
        // Same layout by contract; never copy past either block.
        const uint32_t size = std::min(slot.Size, other.ConstantBuffers[i].Size);
        if (size && slot.Data && other.ConstantBuffers[i].Data)
            memcpy(slot.Data, other.ConstantBuffers[i].Data, size);
    }
    for (uint32_t i = 0; i < MaxResources; ++i)
        Resources[i] = other.Resources[i];
    for (uint32_t i = 0; i < MaxUAVs; ++i)
        UAVs[i] = other.UAVs[i];
    for (uint32_t i = 0; i < MaxSamplers; ++i)
        Samplers[i] = other.Samplers[i];
    memcpy(ResourceUsed, other.ResourceUsed, sizeof(ResourceUsed));
    memcpy(UAVUsed, other.UAVUsed, sizeof(UAVUsed));
    memcpy(SamplerUsed, other.SamplerUsed, sizeof(SamplerUsed));
}

void FRHIBaseShaderCB::AddConstantBuffers(const FConstantBufferSlot slots[MaxConstantBuffers], bool createBuffers)
{
    for (uint32_t i = 0; i < MaxConstantBuffers; ++i)
    {
        const FConstantBufferSlot& from = slots[i];
        FConstantBufferSlot& slot = ConstantBuffers[i];
        // A slot here takes the source slot only when it is empty here (no name, size zero) and
        // the source has a name or a size. Example: slot 2 empty here, source slot 2 named with 64
        // bytes, so slot 2 gets a zeroed 64-byte block filled from the source data.
        if ((from.Name.empty() && from.Size == 0) || !slot.Name.empty() || slot.Size != 0)
            continue;
        slot.Name = from.Name;
        slot.Size = from.Size;
        slot.Dirty = 1;
        slot.Data = AllocateZeroed(from.Size);
        if (from.Size && from.Data)
            memcpy(slot.Data, from.Data, from.Size);
        if (createBuffers && from.Size)
        {
            slot.Buffer = MakeComPointer<FRHIConstantBuffer>(Device.Get(), from.Size);
            if (!slot.Buffer->GetResource())
            {
                slot.Buffer = nullptr;
                LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create buffer while adding additional CBS !");
            }
        }
    }
}

void FRHIBaseShaderCB::Commit(FRHIContext* context)
{
    // Every used slot goes up again: temporary upload memory is recycled once the frames
    // that read it have completed, so an old address must not be reused later.
    for (FConstantBufferSlot& slot : ConstantBuffers)
    {
        if (!slot.Size || !slot.Data)
            continue;
        // Constant buffer views need sizes that are multiples of 256: 100 bytes rounds to 256, 300
        // to 512.
        const uint32_t size = (slot.Size + 255u) & ~255u;
        // The extra 256 bytes leave room to move the start up to the next 256-byte GPU address.
        FRHITemporaryAllocation memory = Device->AllocateTemporaryMemory(size + 256u);
        if (!memory.Buffer || !memory.MappedBase)
            continue;
        const uint64_t base = memory.Buffer->GetResource()->GetGPUVirtualAddress() + memory.Offset;
        // Example: if base is 16 past a multiple of 256, aligned is 240 higher; the CPU pointer
        // moves by the same 240, and 240 + 512 still fits in the 768 bytes asked for a 300-byte
        // slot.
        const uint64_t aligned = (base + 255u) & ~uint64_t(255u);
        uint8_t* cpu = memory.MappedBase + memory.Offset + (aligned - base);
        {
            [[maybe_unused]] FUnseenSynchronisationScope recycledByFence;
            memcpy(cpu, slot.Data, slot.Size);
            // Zeroing the padding means the whole rounded range the view covers holds defined
            // bytes.
            memset(cpu + slot.Size, 0, size - slot.Size);
        }
        slot.GPUAddress = aligned;
        slot.Dirty = 0;
        // The command list keeps the upload buffer referenced while the recorded commands may
        // still read it.
        context->GetCommandList()->KeepAlive(memory.Buffer.Get());
    }
    for (FComPointer<FRHITextureSampler>& sampler : Samplers)
        if (sampler)
            sampler->UpdateDescriptor();
}
