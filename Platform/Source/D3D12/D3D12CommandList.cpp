/*
 * Records Direct3D 12 command list calls into a Vulkan command buffer taken from the command
 * allocator at Reset, and ends that buffer at Close. Root arguments from the Set*Root* calls
 * collect in two FD3D12RootState copies, one for compute and one for graphics, and are marked
 * dirty there. Dispatch turns the compute state into push constants, a push-descriptor set 0 and
 * descriptor sets from the allocator through FlushBindings. Copies, queries and barriers check
 * their arguments first; a failed check goes through Refuse and the call records nothing. After
 * any refusal, Close returns E_INVALIDARG until the next Reset. Images stay in the GENERAL layout,
 * so barriers reduce to memory dependencies, and OrderTransferWrite adds one between copies whose
 * written ranges overlap.
 */
#include "D3D12/D3D12CommandList.h"

#include "D3D12/D3D12CommandAllocator.h"
#include "D3D12/D3D12DescriptorHeap.h"
#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12PipelineState.h"
#include "D3D12/D3D12QueryHeap.h"
#include "D3D12/D3D12Resource.h"
#include "D3D12/D3D12RootSignature.h"

#include <algorithm>

namespace
{
// Refusal reasons shared by the copy and query calls; Refuse puts them into its report.
constexpr const char* kFootprintMismatch =
    "the placed footprint or the image is wrong: a buffer and a texture are needed, a subresource in range, a box inside both";
constexpr const char* kNoSuchQuery = "no query heap, or a query index past its end";
} // namespace

// Reserving up front spares the first flushes from growing the write and info arrays.
FD3D12CommandList::FD3D12CommandList(FD3D12Device* device, D3D12_COMMAND_LIST_TYPE type) : TD3D12DeviceChild(device), Type(type)
{
    Writes.reserve(64);
    ImageInfos.reserve(64);
    BufferInfos.reserve(64);
    TexelViews.reserve(64);
}

bool FD3D12CommandList::AnswersInterface(REFIID riid) const
{
    // Later list interfaces (ray tracing among them) are not offered.
    return SameGuid(riid, IID_ID3D12GraphicsCommandList) || SameGuid(riid, IID_ID3D12CommandList) ||
        SameGuid(riid, IID_ID3D12DeviceChild) || SameGuid(riid, IID_ID3D12Object);
}

// Returns E_FAIL when the list is not recording. Otherwise it ends any render pass, records the
// final barrier and ends the command buffer, then returns E_INVALIDARG if any call since Reset was
// refused, a failing vkEndCommandBuffer included.
HRESULT FD3D12CommandList::Close()
{
    if (!IsRecording())
        return E_FAIL;
    EndRenderPass();
    // Lists executed later see what this one wrote without a barrier of their own: a
    // resource decays to the common state between them and is promoted from it at its first
    // use (a render target read by a copy of the next list, say).
    RecordMemoryBarrier(CommandBuffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
        VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    // bClosed is set before vkEndCommandBuffer, so it holds whatever ending returns.
    bClosed = true;
    if (vkEndCommandBuffer(CommandBuffer) != VK_SUCCESS)
        Refuse("Close", "vkEndCommandBuffer failed");
    return bError ? E_INVALIDARG : S_OK;
}

// Marks the list failed and reports through the device. Example: a list named "Main" refusing
// Dispatch reports ID3D12GraphicsCommandList "Main"::Dispatch refused: no compute pipeline state
// is set; the list fails to close until it is reset. Without a debug name, the quoted part is left
// out.
void FD3D12CommandList::Refuse(const char* call, const char* reason)
{
    bError = true;
    const std::string name = GetDebugName();
    Device->ReportMessage("ID3D12GraphicsCommandList" + (name.empty() ? std::string() : " \"" + name + "\"") + "::" + call + " refused: " +
        reason + "; the list fails to close until it is reset.");
}

// Returns E_INVALIDARG for a null allocator and E_FAIL for a list still recording, both before
// anything changes. Each Reset takes the allocator's next command buffer, so two lists reset on
// one allocator record into different buffers.
HRESULT FD3D12CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState)
{
    if (!allocator)
        return E_INVALIDARG;
    if (IsRecording())
        return E_FAIL;
    Allocator = ToAllocator(allocator);
    CommandBuffer = Allocator->AcquireCommandBuffer();
    if (!CommandBuffer)
        return E_OUTOFMEMORY;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(CommandBuffer, &begin) != VK_SUCCESS)
        return E_FAIL;
    bClosed = false;
    // The refusal flag and the transfer-write list start empty, because the new command buffer
    // holds none of the earlier writes to order against.
    bError = false;
    TransferWrites.clear();
    ResetBindings();
    if (initialState)
        SetPipelineState(initialState);
    return S_OK;
}

// Clearing BoundComputePipeline makes the next Dispatch bind its pipeline again rather than trust
// an earlier bind.
void FD3D12CommandList::ResetBindings()
{
    PipelineState = nullptr;
    BoundComputePipeline = VK_NULL_HANDLE;
    Compute = FD3D12RootState{};
    Graphics = FD3D12RootState{};
    BoundHeaps[0] = BoundHeaps[1] = FBoundHeap{};
    ResetGraphicsState();
}

// Does nothing outside recording. Otherwise it drops every binding as Reset does, but keeps the
// same command buffer, then applies state if one is given.
void FD3D12CommandList::ClearState(ID3D12PipelineState* state)
{
    if (!IsRecording())
        return;
    EndRenderPass();
    ResetBindings();
    if (state)
        SetPipelineState(state);
}

// A null state clears the pipeline without marking either root state dirty. A new state resets the
// compute pipeline and storage key to its defaults, which Dispatch may change later. It marks
// dirty only the root state of its own bind point, so that root's bindings are pushed again for
// the new layout.
void FD3D12CommandList::SetPipelineState(ID3D12PipelineState* stateInterface)
{
    FD3D12PipelineState* state = ToPipelineState(stateInterface);
    // The same state again leaves the pushed bindings valid.
    if (state == PipelineState)
        return;
    PipelineState = state;
    if (!PipelineState)
        return;
    ComputePipeline = PipelineState->Pipeline;
    ComputeStorageKey = PipelineState->DefaultStorageKey;
    if (PipelineState->BindPoint == VK_PIPELINE_BIND_POINT_COMPUTE)
        Compute.bDirty = true;
    else
        Graphics.bDirty = true;
}

// Only the first two heaps are looked at, and a heap that is not shader-visible leaves its slot
// empty. A null array, or a count below two, clears the slots it does not reach.
void FD3D12CommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps)
{
    // Handles lead straight to their records: nothing to bind, only the ranges to remember.
    for (uint32_t i = 0; i < 2; ++i)
    {
        const FD3D12DescriptorHeap* heap = heaps && i < count && heaps[i] ? static_cast<const FD3D12DescriptorHeap*>(heaps[i]) : nullptr;
        BoundHeaps[i] = heap && heap->IsShaderVisible() ? FBoundHeap{heap->Begin(), heap->End()} : FBoundHeap{};
    }
}

// Returns the end of the heap that holds start, or null. Inside a bound heap, start must sit on a
// record boundary: with records of S bytes, begin + 2S is accepted and begin + 2S + 1 gives null.
// A start outside both bound heaps is passed to the device's own lookup.
const FD3D12Descriptor* FD3D12CommandList::FindTableHeapEnd(const FD3D12Descriptor* start) const
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    for (const FBoundHeap& heap : BoundHeaps)
    {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(heap.Begin), end = reinterpret_cast<uintptr_t>(heap.End);
        if (address >= begin && address < end)
            return (address - begin) % sizeof(FD3D12Descriptor) == 0 ? heap.End : nullptr;
    }
    return Device->FindDescriptorHeapEnd(start);
}

// An unchanged signature returns early and keeps every root argument. Otherwise the constants
// parameters are packed one after another: parameters [table, 4 constants, CBV, 2 constants] get
// offsets 0 and 4. Bits 1 and 3 of ConstantsDirty are then set, so the first flush uploads both
// blocks. Parameters at kMaxParameters or above get no slot.
void FD3D12CommandList::SetRootSignature(FD3D12RootState& root, ID3D12RootSignature* signatureInterface)
{
    FD3D12RootSignature* signature = ToRootSignature(signatureInterface);
    if (root.Signature == signature)
        return;
    // A new root signature invalidates every root argument, as in Direct3D 12.
    root = FD3D12RootState{};
    root.Signature = signature;
    if (!signature)
        return;
    const FRootSignatureLayout& layout = signature->GetLayout();
    uint32_t dwords = 0;
    for (size_t p = 0; p < layout.Parameters.size() && p < FD3D12RootState::kMaxParameters; ++p)
    {
        if (layout.Parameters[p].Type != D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS)
            continue;
        root.ConstantOffsets[p] = dwords;
        dwords += layout.Parameters[p].Num32BitValues;
        root.ConstantsDirty |= 1ull << p;
    }
}

void FD3D12CommandList::SetComputeRootSignature(ID3D12RootSignature* signature) { SetRootSignature(Compute, signature); }
void FD3D12CommandList::SetGraphicsRootSignature(ID3D12RootSignature* signature) { SetRootSignature(Graphics, signature); }

// Clears the slot and marks the root dirty before any check, so a zero or refused handle leaves
// the parameter with no table rather than the previous one.
void FD3D12CommandList::SetRootDescriptorTable(FD3D12RootState& root, const char* call, UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base)
{
    if (parameter >= FD3D12RootState::kMaxParameters)
        return Refuse(call, "the parameter index is 64 or more");
    root.Tables[parameter] = nullptr;
    root.TableEnds[parameter] = nullptr;
    root.bDirty = true;
    // A zero handle sets no table: the shader reads null descriptors.
    const FD3D12Descriptor* start = ToDescriptor(base);
    if (!start)
        return;
    const FD3D12Descriptor* end = FindTableHeapEnd(start);
    if (!end)
        return Refuse(call, "the table does not start at a descriptor of a shader-visible descriptor heap");
    // The table covers its parameter's ranges; an unbounded one reaches as far as the shader
    // reads, which the draw or dispatch checks.
    if (root.Signature && parameter < root.Signature->GetLayout().Parameters.size())
    {
        const FRootParameter& info = root.Signature->GetLayout().Parameters[parameter];
        // covered is the furthest end of any range, and an unbounded range (count UINT32_MAX)
        // counts only its offset. Example: a range at 0 with 4 and an unbounded one at 4 give 4,
        // so a table with 3 records left in its heap is refused.
        uint64_t covered = 0;
        if (info.Type == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
            for (const FRootRange& range : info.Ranges)
                covered = std::max<uint64_t>(covered, uint64_t(range.OffsetInTable) + (range.Count == UINT32_MAX ? 0 : range.Count));
        if (covered > uint64_t(end - start))
            return Refuse(call, "the table runs past the end of its descriptor heap");
    }
    root.Tables[parameter] = start;
    root.TableEnds[parameter] = end;
}

void FD3D12CommandList::SetComputeRootDescriptorTable(UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base)
{
    SetRootDescriptorTable(Compute, "SetComputeRootDescriptorTable", parameter, base);
}

void FD3D12CommandList::SetGraphicsRootDescriptorTable(UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base)
{
    SetRootDescriptorTable(Graphics, "SetGraphicsRootDescriptorTable", parameter, base);
}

// Writes into the signature's packed constant block. Example: a parameter packed at offset 6 with
// 4 values, set with offset 1 and count 3, fills Constants[7] to Constants[9]. offset + count is
// summed in 64 bits, so a huge offset cannot wrap past the check.
void FD3D12CommandList::SetRootConstants(FD3D12RootState& root, UINT parameter, UINT count, const void* values, UINT offset)
{
    if (!root.Signature)
        return Refuse("SetRoot32BitConstant(s)", "no root signature is set");
    if (parameter >= root.Signature->GetLayout().Parameters.size() || !values)
        return Refuse("SetRoot32BitConstant(s)", "no such root parameter, or no values");
    const FRootParameter& info = root.Signature->GetLayout().Parameters[parameter];
    if (info.Type != D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS || uint64_t(offset) + count > info.Num32BitValues)
        return Refuse("SetRoot32BitConstant(s)", "the parameter is not constants, or the values reach past its count");
    std::memcpy(&root.Constants[root.ConstantOffsets[parameter] + offset], values, count * sizeof(uint32_t));
    root.ConstantsDirty |= 1ull << parameter;
    root.bDirty = true;
}

void FD3D12CommandList::SetComputeRoot32BitConstant(UINT parameter, UINT value, UINT offset) { SetRootConstants(Compute, parameter, 1, &value, offset); }
void FD3D12CommandList::SetGraphicsRoot32BitConstant(UINT parameter, UINT value, UINT offset) { SetRootConstants(Graphics, parameter, 1, &value, offset); }
void FD3D12CommandList::SetComputeRoot32BitConstants(UINT parameter, UINT count, const void* values, UINT offset)
{
    SetRootConstants(Compute, parameter, count, values, offset);
}
void FD3D12CommandList::SetGraphicsRoot32BitConstants(UINT parameter, UINT count, const void* values, UINT offset)
{
    SetRootConstants(Graphics, parameter, count, values, offset);
}

// Only the index is checked here. The address is resolved to a buffer at flush time, and zero, or
// an address no resource holds, binds no buffer.
void FD3D12CommandList::SetRootAddress(FD3D12RootState& root, UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address)
{
    if (parameter >= FD3D12RootState::kMaxParameters)
        return Refuse("SetRoot*View", "the parameter index is 64 or more");
    root.Addresses[parameter] = address;
    root.bDirty = true;
}

void FD3D12CommandList::SetComputeRootConstantBufferView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) { SetRootAddress(Compute, parameter, address); }
void FD3D12CommandList::SetGraphicsRootConstantBufferView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) { SetRootAddress(Graphics, parameter, address); }
void FD3D12CommandList::SetComputeRootShaderResourceView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) { SetRootAddress(Compute, parameter, address); }
void FD3D12CommandList::SetGraphicsRootShaderResourceView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) { SetRootAddress(Graphics, parameter, address); }
void FD3D12CommandList::SetComputeRootUnorderedAccessView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) { SetRootAddress(Compute, parameter, address); }
void FD3D12CommandList::SetGraphicsRootUnorderedAccessView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) { SetRootAddress(Graphics, parameter, address); }

// Returns null when the bindings are pushed or nothing changed, and the reason for a refusal
// otherwise. It needs PipelineState set, which Dispatch checks first. bDirty is cleared only at
// the very end, so a failed flush is tried again in full at the next call.
const char* FD3D12CommandList::FlushBindings(FD3D12RootState& root)
{
    FD3D12PipelineState* state = PipelineState;
    if (!root.bDirty)
        return nullptr;
    if (!root.Signature)
        return state->Bindings.empty() ? nullptr : kNoRootSignature;
    const FRootSignatureLayout& layout = root.Signature->GetLayout();
    // Checked before anything is recorded: a table's bindings stay inside its heap.
    for (const FShaderBinding& binding : state->Bindings)
    {
        const FD3D12Descriptor* table = binding.Source == ERootSource::Table ? root.Tables[binding.Parameter] : nullptr;
        if (table && uint64_t(binding.TableOffset) + binding.Count > uint64_t(root.TableEnds[binding.Parameter] - table))
            return kTablePastHeap;
    }

    // Root constants that changed go into fresh uniform memory.
    for (uint64_t dirty = root.ConstantsDirty; dirty; dirty &= dirty - 1)
    {
        // Visits each set bit, lowest first: ctz gives the parameter index, and dirty &= dirty - 1
        // then clears that bit.
        const uint32_t p = uint32_t(__builtin_ctzll(dirty));
        if (int32_t(p) == state->PushConstantParameter)
            continue;
        const uint32_t bytes = layout.Parameters[p].Num32BitValues * 4;
        FD3D12CommandAllocator::FUpload upload;
        // Blocks are rounded up to 16 bytes, with 16 as the least: 3 values (12 bytes) take 16, 5
        // values (20 bytes) take 32. The zeroed tail is what the shader reads past the values.
        const VkDeviceSize size = std::max<VkDeviceSize>(AlignUp<VkDeviceSize>(bytes, 16), 16);
        // The offset meets both the device's uniform offset alignment and a 16-byte floor.
        if (!Allocator->AllocateUpload(size, std::max<VkDeviceSize>(Device->Properties.limits.minUniformBufferOffsetAlignment, 16), upload))
            return kBindingsFailed;
        std::memset(upload.Data, 0, size);
        std::memcpy(upload.Data, &root.Constants[root.ConstantOffsets[p]], bytes);
        // Kept for the buffer writes below, which bind this parameter's uniform buffer from these
        // two fields.
        root.ConstantBuffers[p] = upload.Buffer;
        root.ConstantOffsetsInBuffer[p] = upload.Offset;
    }
    // The parameter in push constants has no uniform memory yet: it stays marked, for a later
    // pipeline of this root signature that reads it as a uniform buffer.
    root.ConstantsDirty &= state->PushConstantParameter >= 0 ? 1ull << state->PushConstantParameter : 0;
    if (state->PushConstantParameter >= 0)
    {
        const uint32_t p = uint32_t(state->PushConstantParameter);
        // The push is capped at kMaxPushConstantBytes whatever size the pipeline declares.
        const uint32_t size = std::min<uint32_t>(state->PushConstantSize, kMaxPushConstantBytes);
        const uint32_t* source = &root.Constants[root.ConstantOffsets[p]];
        // A block larger than the parameter's values reads zeros past them.
        uint32_t values[kMaxPushConstantBytes / 4];
        // Example: a 16-byte block for a parameter of 2 values pushes the 2 values, then 8 zero
        // bytes.
        if (size > layout.Parameters[p].Num32BitValues * 4)
        {
            std::memset(values, 0, size);
            std::memcpy(values, source, layout.Parameters[p].Num32BitValues * 4);
            source = values;
        }
        vkCmdPushConstants(CommandBuffer, state->Layout, state->StageFlags, 0, size, source);
    }

    const FShaderBinding* binding = state->Bindings.data();
    const FShaderBinding* end = binding + state->Bindings.size();
    // A linear min/max sampler on a view that cannot filter so is undefined: a sampler the
    // shaders use with such a view takes its nearest twin; the others stay as they are.
    NearestMinMax.assign(state->Bindings.size(), kMinMaxAsIs);
    // Only runs on devices with linear min/max samplers; elsewhere every sampler stays as it is. A
    // sampler already marked is skipped, so one image with such a view is enough to switch it.
    if (Device->bLinearMinMaxSamplers)
        for (const FSamplerImagePair& pair : state->SamplerImagePairs)
        {
            const FShaderBinding& image = state->Bindings[pair.Image];
            if (NearestMinMax[pair.Sampler] != kMinMaxAsIs || image.Source != ERootSource::Table || !root.Tables[image.Parameter])
                continue;
            const FD3D12Descriptor* records = root.Tables[image.Parameter] + image.TableOffset;
            NearestMinMax[pair.Sampler] = std::any_of(records, records + image.Count, [](const FD3D12Descriptor& record) {
                return record.Kind == ED3D12DescriptorKind::ImageView && !record.bNull && record.bNoMinMaxFilter;
            }) ? kMinMaxNearest : kMinMaxAsIs;
        }
    // For compute, the pipeline is picked again from the root state here; a null result makes
    // Dispatch refuse.
    if (state->BindPoint == VK_PIPELINE_BIND_POINT_COMPUTE)
        ComputePipeline = ChooseMinMaxGathers(root);
    // Bindings must be ordered by set: the pointer only moves forward, taking each set's run in
    // turn, so a binding out of order would never be written.
    for (uint32_t set = 0; set < state->SetCount; ++set)
    {
        Writes.clear();
        ImageInfos.clear();
        BufferInfos.clear();
        TexelViews.clear();
        // Pointers into the info arrays must stay valid until the push.
        ImageInfos.reserve(state->MaxDescriptorsPerSet);
        BufferInfos.reserve(state->MaxDescriptorsPerSet);
        TexelViews.reserve(state->MaxDescriptorsPerSet);
        for (; binding != end && binding->Set == set; ++binding)
        {
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            write.dstBinding = binding->Binding;
            write.descriptorCount = binding->Count;
            write.descriptorType = binding->Type;
            const FD3D12Descriptor* table = nullptr;
            if (binding->Source == ERootSource::Table && root.Tables[binding->Parameter])
                table = root.Tables[binding->Parameter] + binding->TableOffset;
            // Each element adds one info, so a binding's infos are the last Count entries pushed,
            // which the pointers set below rely on.
            for (uint32_t element = 0; element < binding->Count; ++element)
            {
                const FD3D12Descriptor* record = table ? table + element : nullptr;
                switch (binding->Type)
                {
                case VK_DESCRIPTOR_TYPE_SAMPLER:
                {
                    // A static sampler comes first, then a sampler record in the table, then the
                    // device's default sampler for a missing or mismatched record.
                    VkSampler sampler = Device->DefaultSampler;
                    if (binding->Source == ERootSource::StaticSampler)
                        sampler = binding->StaticSampler;
                    else if (record && record->Kind == ED3D12DescriptorKind::Sampler && record->Sampler)
                        sampler = record->Sampler;
                    const uint8_t minMax = NearestMinMax[binding - state->Bindings.data()];
                    // A twin is looked up only for marked samplers, and a sampler with no twin is
                    // used unchanged. kMinMaxGathered takes the twin without reporting a fallback.
                    const FD3D12Device::FMinMaxTwin* twin = minMax != kMinMaxAsIs ? Device->FindMinMaxTwin(sampler) : nullptr;
                    if (twin)
                    {
                        if (minMax != kMinMaxGathered)
                            Device->ReportMinMaxFallback();
                        sampler = twin->Nearest;
                    }
                    ImageInfos.push_back(VkDescriptorImageInfo{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
                    break;
                }
                case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
                case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
                {
                    // A missing, null or non-image record writes a null view. GENERAL matches the
                    // layout every image is kept in.
                    const bool valid = record && record->Kind == ED3D12DescriptorKind::ImageView && !record->bNull;
                    ImageInfos.push_back(
                        VkDescriptorImageInfo{VK_NULL_HANDLE, valid ? record->ImageView : VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL});
                    break;
                }
                case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
                case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
                {
                    const bool valid = record && record->Kind == ED3D12DescriptorKind::TexelBuffer && !record->bNull;
                    TexelViews.push_back(valid ? record->BufferView : VK_NULL_HANDLE);
                    break;
                }
                default:
                {
                    VkDescriptorBufferInfo info{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
                    // Root constants bind the uniform memory uploaded above, with the same rounded
                    // size.
                    if (binding->Source == ERootSource::RootConstants)
                    {
                        info.buffer = root.ConstantBuffers[binding->Parameter];
                        info.offset = root.ConstantOffsetsInBuffer[binding->Parameter];
                        info.range = std::max<VkDeviceSize>(AlignUp<VkDeviceSize>(layout.Parameters[binding->Parameter].Num32BitValues * 4, 16), 16);
                    }
                    else if (binding->Source == ERootSource::RootDescriptor)
                    {
                        uint64_t offset = 0;
                        const uint64_t address = root.Addresses[binding->Parameter];
                        // Example: an address 256 bytes into a 1 MiB buffer binds offset 256 and
                        // range 1048320, and a uniform buffer cuts that to maxUniformBufferRange.
                        // An address no resource holds leaves a null buffer.
                        FD3D12Resource* resource = address ? Device->ResolveAddress(address, offset) : nullptr;
                        if (resource)
                        {
                            info.buffer = resource->Buffer;
                            info.offset = offset;
                            info.range = resource->Size - offset;
                            if (binding->Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
                                info.range = std::min<VkDeviceSize>(info.range, Device->Properties.limits.maxUniformBufferRange);
                        }
                    }
                    else if (record && !record->bNull && record->Range &&
                        (record->Kind == ED3D12DescriptorKind::ConstantBuffer || record->Kind == ED3D12DescriptorKind::StorageBuffer ||
                            record->Kind == ED3D12DescriptorKind::TexelBuffer))
                    {
                        // Table records bind their own range; any other record, one with a zero
                        // Range included, leaves a null buffer.
                        info.buffer = record->Buffer;
                        info.offset = record->Offset;
                        info.range = record->Range;
                    }
                    BufferInfos.push_back(info);
                    break;
                }
                }
            }
            switch (binding->Type)
            {
            case VK_DESCRIPTOR_TYPE_SAMPLER:
            case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
            case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
                // Points at the last Count infos pushed. The reserve above keeps these pointers
                // valid while later bindings push more.
                write.pImageInfo = ImageInfos.data() + ImageInfos.size() - binding->Count;
                break;
            case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
            case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
                write.pTexelBufferView = TexelViews.data() + TexelViews.size() - binding->Count;
                break;
            default:
                write.pBufferInfo = BufferInfos.data() + BufferInfos.size() - binding->Count;
                break;
            }
            Writes.push_back(write);
        }
        if (Writes.empty())
            continue;
        // Set 0 is pushed straight into the command buffer. A set with no writes is neither pushed
        // nor bound.
        if (set == 0)
        {
            Device->CmdPushDescriptorSet(CommandBuffer, state->BindPoint, state->Layout, 0, uint32_t(Writes.size()), Writes.data());
            continue;
        }
        // A pipeline layout may hold one push-descriptor set: the others are written into
        // sets from the allocator's pools.
        VkDescriptorSet descriptorSet = Allocator->AllocateDescriptorSet(state->SetLayouts[set]);
        // A set that cannot be allocated fails the flush and leaves the root dirty.
        if (!descriptorSet)
            return kBindingsFailed;
        for (VkWriteDescriptorSet& write : Writes)
            write.dstSet = descriptorSet;
        vkUpdateDescriptorSets(Device->Handle, uint32_t(Writes.size()), Writes.data(), 0, nullptr);
        vkCmdBindDescriptorSets(CommandBuffer, state->BindPoint, state->Layout, set, 1, &descriptorSet, 0, nullptr);
    }
    root.bDirty = false;
    return nullptr;
}

// Refused outside recording, or when no compute pipeline state is set. It ends any render pass,
// settles the storage-format key and flushes the compute bindings. It binds the pipeline only when
// it differs from the last one bound in this command buffer.
void FD3D12CommandList::Dispatch(UINT x, UINT y, UINT z)
{
    if (!IsRecording())
        return Refuse("Dispatch", kNotRecording);
    if (!PipelineState || PipelineState->BindPoint != VK_PIPELINE_BIND_POINT_COMPUTE)
        return Refuse("Dispatch", "no compute pipeline state is set");
    EndRenderPass();
    // Storage images the device reads only through a declared format take the views' formats;
    // the bindings then choose the variant of those formats (with min/max gathers or not).
    uint64_t storageKey = PipelineState->DefaultStorageKey;
    if (!PipelineState->StorageSlots.empty())
    {
        FStorageFormatRefusal refusal;
        if (const char* failure = GetStorageFormatKey(*PipelineState, Compute, storageKey, refusal))
            return Refuse("Dispatch", DescribeStorageFormatRefusal(failure, refusal).c_str());
    }
    // A changed key marks the compute root dirty, so FlushBindings runs and picks ComputePipeline
    // for the new key even when no argument changed.
    if (storageKey != ComputeStorageKey)
    {
        ComputeStorageKey = storageKey;
        Compute.bDirty = true;
    }
    if (const char* failure = FlushBindings(Compute))
        return Refuse("Dispatch", failure);
    if (!ComputePipeline)
        return Refuse("Dispatch", kNoStorageVariant);
    if (BoundComputePipeline != ComputePipeline)
    {
        vkCmdBindPipeline(CommandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, ComputePipeline);
        BoundComputePipeline = ComputePipeline;
    }
    vkCmdDispatch(CommandBuffer, x, y, z);
}

// Orders every earlier memory access before every later one. The transfer writes tracked so far
// then need no further barrier and are forgotten.
void FD3D12CommandList::FullBarrier()
{
    RecordMemoryBarrier(CommandBuffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
        VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    TransferWrites.clear();
}

// Adds a transfer-to-transfer barrier before a copy whose written range overlaps one recorded
// since the last barrier. Ranges are half open: byte ranges for buffers, array-layer ranges on one
// mip for images, and kAllMips matches any mip. Example: [0,256) then [128,512) on one buffer get
// a barrier, while [0,256) then [256,512) do not. After a barrier, the list holds only the new
// write.
void FD3D12CommandList::OrderTransferWrite(const FD3D12Resource* resource, uint32_t mip, uint64_t begin, uint64_t end)
{
    // Past a handful of writes a barrier costs less than the search.
    bool overlaps = TransferWrites.size() >= 64;
    for (size_t i = 0; i < TransferWrites.size() && !overlaps; ++i)
    {
        const FTransferWrite& write = TransferWrites[i];
        overlaps = write.Resource == resource && (write.Mip == kAllMips || mip == kAllMips || write.Mip == mip) && write.Begin < end &&
            begin < write.End;
    }
    if (overlaps)
    {
        RecordMemoryBarrier(CommandBuffer, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
        TransferWrites.clear();
    }
    TransferWrites.push_back(FTransferWrite{resource, mip, begin, end});
}

void FD3D12CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers)
{
    if (!IsRecording())
        return Refuse("ResourceBarrier", kNotRecording);
    // An empty batch records nothing and leaves any render pass open.
    if (!count)
        return;
    // Images never leave the GENERAL layout, so every kind of barrier (transition, UAV,
    // aliasing) comes down to one memory dependency for the whole batch.
    EndRenderPass();
    FullBarrier();
}

void FD3D12CommandList::CopyBufferRegion(ID3D12Resource* dstInterface, UINT64 dstOffset, ID3D12Resource* srcInterface, UINT64 srcOffset,
    UINT64 bytes)
{
    FD3D12Resource* dst = ToResource(dstInterface);
    FD3D12Resource* src = ToResource(srcInterface);
    if (!IsRecording())
        return Refuse("CopyBufferRegion", kNotRecording);
    if (!dst || !src || !dst->IsBuffer() || !src->IsBuffer())
        return Refuse("CopyBufferRegion", "a resource is missing or not a buffer");
    // The last two tests catch sums that wrap around 64 bits. A bad offset is refused even with
    // zero bytes, because these checks come before the zero-byte return.
    if (dstOffset + bytes > dst->Size || srcOffset + bytes > src->Size || dstOffset + bytes < dstOffset || srcOffset + bytes < srcOffset)
        return Refuse("CopyBufferRegion", "the range reaches past the end of a buffer");
    if (!bytes)
        return;
    EndRenderPass();
    OrderTransferWrite(dst, 0, dstOffset, dstOffset + bytes);
    const VkBufferCopy region{srcOffset, dstOffset, bytes};
    vkCmdCopyBuffer(CommandBuffer, src->Buffer, dst->Buffer, 1, &region);
}

namespace
{
// Valid indices run from 0 to mips × layers × planes − 1, computed in 64 bits: 10 mips, 6 layers
// and 2 planes allow 0 to 119.
bool IsSubresource(FD3D12Resource* image, UINT subresource)
{
    return subresource < uint64_t(image->GetMipLevels()) * image->GetArrayLayers() * GetPlaneCount(image->GetDesc().Format);
}

// A box with zero size along any axis counts as empty, like an inverted one.
bool IsEmptyOrInverted(const D3D12_BOX& box) { return box.right <= box.left || box.bottom <= box.top || box.back <= box.front; }

// Buffer side of a buffer <-> image copy of a placed footprint; box (in texels) selects a
// part of the footprint.
bool MakeBufferImageCopy(FD3D12Resource* image, UINT subresource, const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& placed, UINT x, UINT y, UINT z,
    const D3D12_BOX* box, bool boxOnFootprint, VkBufferImageCopy& region)
{
    if (!IsSubresource(image, subresource))
        return false;
    const FD3D12FormatInfo& format = GetFormatInfo(placed.Footprint.Format != DXGI_FORMAT_UNKNOWN ? placed.Footprint.Format : image->GetDesc().Format);
    // The row pitch must be a whole number of blocks; a format with no BlockBytes is refused.
    if (!format.BlockBytes || placed.Footprint.RowPitch % format.BlockBytes)
        return false;
    const uint32_t block = format.BlockSize;
    region.bufferOffset = placed.Offset;
    // Vulkan counts row length in texels. Example: a format of 4×4 blocks of 8 bytes with RowPitch
    // 256 gives 32 blocks per row, so 128 texels.
    region.bufferRowLength = placed.Footprint.RowPitch / format.BlockBytes * block;
    // Height is rounded up to whole blocks, so 30 becomes 32, and each slice then spans 8 block
    // rows.
    region.bufferImageHeight = AlignUp(placed.Footprint.Height, block);
    region.imageSubresource = image->GetSubresourceLayers(subresource);
    const VkExtent3D mip = image->GetMipExtent(region.imageSubresource.mipLevel);

    uint32_t left = 0, top = 0, front = 0;
    uint32_t width = placed.Footprint.Width, height = placed.Footprint.Height, depth = placed.Footprint.Depth;
    if (box)
    {
        if (IsEmptyOrInverted(*box))
            return false;
        left = box->left;
        top = box->top;
        front = box->front;
        width = box->right - box->left;
        height = box->bottom - box->top;
        depth = box->back - box->front;
    }
    if (boxOnFootprint)
    {
        // The box lies in the footprint; the image is written at x, y, z.
        if (uint64_t(left) + width > placed.Footprint.Width || uint64_t(top) + height > placed.Footprint.Height ||
            uint64_t(front) + depth > placed.Footprint.Depth)
            return false;
        // Bytes from the footprint start to the box's start, summed as whole slices, then block
        // rows, then blocks. Example: RowPitch 256, 8 block rows per slice, and front 1, top 8,
        // left 4 with 4×4 blocks of 8 bytes give 2048 + 512 + 8 = 2568.
        region.bufferOffset += uint64_t(front) * placed.Footprint.RowPitch * (region.bufferImageHeight / block) +
            uint64_t(top / block) * placed.Footprint.RowPitch + uint64_t(left / block) * format.BlockBytes;
        region.imageOffset = VkOffset3D{int32_t(x), int32_t(y), int32_t(z)};
    }
    else
    {
        // The box lies in the image; the footprint is written at x, y, z.
        if (uint64_t(x) + width > placed.Footprint.Width || uint64_t(y) + height > placed.Footprint.Height ||
            uint64_t(z) + depth > placed.Footprint.Depth)
            return false;
        // The same sum, but here x, y and z place the copy inside the footprint.
        region.bufferOffset += uint64_t(z) * placed.Footprint.RowPitch * (region.bufferImageHeight / block) +
            uint64_t(y / block) * placed.Footprint.RowPitch + uint64_t(x / block) * format.BlockBytes;
        region.imageOffset = VkOffset3D{int32_t(left), int32_t(top), int32_t(front)};
    }
    // Block-compressed footprints are padded to whole blocks; the image copy stops at the mip's edge.
    const uint32_t ox = uint32_t(region.imageOffset.x), oy = uint32_t(region.imageOffset.y), oz = uint32_t(region.imageOffset.z);
    if (ox >= mip.width || oy >= mip.height || oz >= mip.depth)
        return false;
    // Example: a mip 30 texels wide, an offset of 28 and a width of 4 copy only 2 texels.
    region.imageExtent = VkExtent3D{std::min(width, mip.width - ox), std::min(height, mip.height - oy), std::min(depth, mip.depth - oz)};
    return true;
}

// Fits an image <-> image copy of `extent` at `offset` into a mip: false when it starts
// outside or reaches past the mip's last (block-compressed: padded) block; the extent then
// stops at the mip's edge.
bool FitImageCopy(FD3D12Resource* image, uint32_t mipLevel, const uint32_t offset[3], VkExtent3D& extent)
{
    // Example: for a 4×4-block format, a mip 30 wide accepts offset 28 with width 4, since that
    // ends at the padded 32, and cuts the width to 2. Width 8 at the same offset is refused. Depth
    // is never padded.
    const VkExtent3D mip = image->GetMipExtent(mipLevel);
    const uint32_t block = GetFormatInfo(image->GetDesc().Format).BlockSize;
    if (offset[0] >= mip.width || offset[1] >= mip.height || offset[2] >= mip.depth ||
        uint64_t(offset[0]) + extent.width > AlignUp<uint64_t>(mip.width, block) ||
        uint64_t(offset[1]) + extent.height > AlignUp<uint64_t>(mip.height, block) || uint64_t(offset[2]) + extent.depth > mip.depth)
        return false;
    extent = VkExtent3D{std::min(extent.width, mip.width - offset[0]), std::min(extent.height, mip.height - offset[1]),
        std::min(extent.depth, mip.depth - offset[2])};
    return true;
}
} // namespace

// Accepts three pairings: footprint to subresource, subresource to footprint, and subresource to
// subresource; two footprints are refused. Each pairing builds its region and refuses it if it
// does not fit. It then orders the write against earlier transfer writes and records one copy in
// the GENERAL layout.
void FD3D12CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
    const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* srcBox)
{
    if (!IsRecording())
        return Refuse("CopyTextureRegion", kNotRecording);
    if (!dst || !src || !dst->pResource || !src->pResource)
        return Refuse("CopyTextureRegion", "a location or its resource is missing");
    EndRenderPass();
    FD3D12Resource* dstResource = ToResource(dst->pResource);
    FD3D12Resource* srcResource = ToResource(src->pResource);
    if (dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX && src->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT)
    {
        VkBufferImageCopy region{};
        if (!srcResource->IsBuffer() || dstResource->IsBuffer() ||
            !MakeBufferImageCopy(dstResource, dst->SubresourceIndex, src->PlacedFootprint, dstX, dstY, dstZ, srcBox, true, region))
            return Refuse("CopyTextureRegion", kFootprintMismatch);
        // The destination range passed is its array layers on the copied mip.
        OrderTransferWrite(dstResource, region.imageSubresource.mipLevel, region.imageSubresource.baseArrayLayer,
            region.imageSubresource.baseArrayLayer + region.imageSubresource.layerCount);
        vkCmdCopyBufferToImage(CommandBuffer, srcResource->Buffer, dstResource->Image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    }
    else if (dst->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT && src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX)
    {
        VkBufferImageCopy region{};
        if (!dstResource->IsBuffer() || srcResource->IsBuffer() ||
            !MakeBufferImageCopy(srcResource, src->SubresourceIndex, dst->PlacedFootprint, dstX, dstY, dstZ, srcBox, false, region))
            return Refuse("CopyTextureRegion", kFootprintMismatch);
        if (!srcBox)
        {
            // Without a box the whole subresource is copied to the footprint's origin.
            region.imageOffset = VkOffset3D{0, 0, 0};
        }
        // The footprint's rows (and slices) from its offset.
        const uint64_t rows = uint64_t(region.bufferImageHeight) * dst->PlacedFootprint.Footprint.Depth;
        // Example: bufferImageHeight 64, depth 1 and RowPitch 256 mark bytes [Offset, Offset +
        // 16384) of the buffer as written.
        OrderTransferWrite(dstResource, 0, dst->PlacedFootprint.Offset, dst->PlacedFootprint.Offset + rows * dst->PlacedFootprint.Footprint.RowPitch);
        vkCmdCopyImageToBuffer(CommandBuffer, srcResource->Image, VK_IMAGE_LAYOUT_GENERAL, dstResource->Buffer, 1, &region);
    }
    else if (dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX && src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX)
    {
        if (dstResource->IsBuffer() || srcResource->IsBuffer())
            return Refuse("CopyTextureRegion", "a subresource location names a buffer");
        if (!IsSubresource(srcResource, src->SubresourceIndex) || !IsSubresource(dstResource, dst->SubresourceIndex))
            return Refuse("CopyTextureRegion", "a subresource index is out of range");
        if (srcBox && IsEmptyOrInverted(*srcBox))
            return Refuse("CopyTextureRegion", "the source box is empty or inverted");
        VkImageCopy region{};
        region.srcSubresource = srcResource->GetSubresourceLayers(src->SubresourceIndex);
        region.dstSubresource = dstResource->GetSubresourceLayers(dst->SubresourceIndex);
        const uint32_t srcOffset[3] = {srcBox ? srcBox->left : 0, srcBox ? srcBox->top : 0, srcBox ? srcBox->front : 0};
        const uint32_t dstOffset[3] = {dstX, dstY, dstZ};
        // Without a box, the whole source mip is taken; FitImageCopy then clips it to both ends.
        region.extent = srcBox ? VkExtent3D{srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front}
                               : srcResource->GetMipExtent(region.srcSubresource.mipLevel);
        // Both ends must hold the region; where a mip ends inside a padded block, the copy stops there.
        if (!FitImageCopy(srcResource, region.srcSubresource.mipLevel, srcOffset, region.extent) ||
            !FitImageCopy(dstResource, region.dstSubresource.mipLevel, dstOffset, region.extent))
            return Refuse("CopyTextureRegion", "the region leaves the source or the destination subresource");
        region.srcOffset = VkOffset3D{int32_t(srcOffset[0]), int32_t(srcOffset[1]), int32_t(srcOffset[2])};
        region.dstOffset = VkOffset3D{int32_t(dstOffset[0]), int32_t(dstOffset[1]), int32_t(dstOffset[2])};
        OrderTransferWrite(dstResource, region.dstSubresource.mipLevel, region.dstSubresource.baseArrayLayer,
            region.dstSubresource.baseArrayLayer + region.dstSubresource.layerCount);
        vkCmdCopyImage(CommandBuffer, srcResource->Image, VK_IMAGE_LAYOUT_GENERAL, dstResource->Image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    }
    else
        Refuse("CopyTextureRegion", "two placed footprints");
}

// Buffers copy the smaller of the two sizes from offset 0. Images get one region for each mip both
// share and each aspect both hold, across all shared layers, sized to the source mip. One
// vkCmdCopyImage carries every region.
void FD3D12CommandList::CopyResource(ID3D12Resource* dstInterface, ID3D12Resource* srcInterface)
{
    FD3D12Resource* dst = ToResource(dstInterface);
    FD3D12Resource* src = ToResource(srcInterface);
    if (!IsRecording())
        return Refuse("CopyResource", kNotRecording);
    if (!dst || !src || dst->IsBuffer() != src->IsBuffer())
        return Refuse("CopyResource", "a resource is missing, or one is a buffer and the other a texture");
    EndRenderPass();
    // Marks the whole destination, every mip and range, so any earlier transfer write to it forces
    // a barrier.
    OrderTransferWrite(dst, kAllMips, 0, UINT64_MAX);
    if (dst->IsBuffer())
    {
        const VkBufferCopy region{0, 0, std::min(dst->Size, src->Size)};
        vkCmdCopyBuffer(CommandBuffer, src->Buffer, dst->Buffer, 1, &region);
        return;
    }
    const uint32_t mips = std::min(dst->GetMipLevels(), src->GetMipLevels());
    const uint32_t layers = std::min(dst->GetArrayLayers(), src->GetArrayLayers());
    std::vector<VkImageCopy> regions;
    for (uint32_t mip = 0; mip < mips; ++mip)
    {
        for (VkImageAspectFlags aspect : {VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT),
                 VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT)})
        {
            if (!(src->Aspects & aspect) || !(dst->Aspects & aspect))
                continue;
            VkImageCopy region{};
            region.srcSubresource = VkImageSubresourceLayers{aspect, mip, 0, layers};
            region.dstSubresource = region.srcSubresource;
            region.extent = src->GetMipExtent(mip);
            regions.push_back(region);
        }
    }
    vkCmdCopyImage(CommandBuffer, src->Image, VK_IMAGE_LAYOUT_GENERAL, dst->Image, VK_IMAGE_LAYOUT_GENERAL, uint32_t(regions.size()),
        regions.data());
}

// Only occlusion and binary occlusion queries begin, and only in an occlusion heap. A Vulkan query
// must be reset before it begins, so the slot is reset in the command buffer first. Only the
// counting type asks for a precise count.
void FD3D12CommandList::BeginQuery(ID3D12QueryHeap* heapInterface, D3D12_QUERY_TYPE type, UINT index)
{
    FD3D12QueryHeap* heap = static_cast<FD3D12QueryHeap*>(heapInterface);
    if (!IsRecording())
        return Refuse("BeginQuery", kNotRecording);
    if (!heap || index >= heap->Desc.Count)
        return Refuse("BeginQuery", kNoSuchQuery);
    if (heap->Desc.Type != D3D12_QUERY_HEAP_TYPE_OCCLUSION || (type != D3D12_QUERY_TYPE_OCCLUSION && type != D3D12_QUERY_TYPE_BINARY_OCCLUSION))
        return Refuse("BeginQuery", "only occlusion queries of an occlusion heap begin");
    EndRenderPass();
    vkCmdResetQueryPool(CommandBuffer, heap->Pool, index, 1);
    vkCmdBeginQuery(CommandBuffer, heap->Pool, index, type == D3D12_QUERY_TYPE_OCCLUSION ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
}

void FD3D12CommandList::EndQuery(ID3D12QueryHeap* heapInterface, D3D12_QUERY_TYPE type, UINT index)
{
    FD3D12QueryHeap* heap = static_cast<FD3D12QueryHeap*>(heapInterface);
    if (!IsRecording())
        return Refuse("EndQuery", kNotRecording);
    if (!heap || index >= heap->Desc.Count)
        return Refuse("EndQuery", kNoSuchQuery);
    // A timestamp has no begin: its slot is reset, then written once all earlier commands have
    // completed.
    if (type == D3D12_QUERY_TYPE_TIMESTAMP && heap->Desc.Type == D3D12_QUERY_HEAP_TYPE_TIMESTAMP)
    {
        EndRenderPass();
        vkCmdResetQueryPool(CommandBuffer, heap->Pool, index, 1);
        vkCmdWriteTimestamp2(CommandBuffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, heap->Pool, index);
        return;
    }
    if ((type == D3D12_QUERY_TYPE_OCCLUSION || type == D3D12_QUERY_TYPE_BINARY_OCCLUSION) &&
        heap->Desc.Type == D3D12_QUERY_HEAP_TYPE_OCCLUSION)
    {
        // The query began outside any render pass (BeginQuery ends it): it ends outside too.
        EndRenderPass();
        vkCmdEndQuery(CommandBuffer, heap->Pool, index);
        return;
    }
    // Reached when the query type and the heap type do not pair up.
    Refuse("EndQuery", "the query type does not match the heap");
}

// Each result takes 8 bytes: start 2, count 3 and offset 16 write bytes [16, 40) of the
// destination. The wait flag makes the copy wait until the results are available. A zero count is
// a no-op once the checks pass.
void FD3D12CommandList::ResolveQueryData(ID3D12QueryHeap* heapInterface, D3D12_QUERY_TYPE type, UINT start, UINT count,
    ID3D12Resource* destinationInterface, UINT64 offset)
{
    FD3D12QueryHeap* heap = static_cast<FD3D12QueryHeap*>(heapInterface);
    FD3D12Resource* destination = ToResource(destinationInterface);
    if (!IsRecording())
        return Refuse("ResolveQueryData", kNotRecording);
    if (!heap || uint64_t(start) + count > heap->Desc.Count)
        return Refuse("ResolveQueryData", kNoSuchQuery);
    if (!destination || !destination->IsBuffer() || offset % 8 || offset + uint64_t(count) * 8 > destination->Size)
        return Refuse("ResolveQueryData", "the destination is no buffer, its offset is not a multiple of 8, or the results reach past its end");
    if (!count)
        return;
    EndRenderPass();
    OrderTransferWrite(destination, 0, offset, offset + uint64_t(count) * 8);
    vkCmdCopyQueryPoolResults(CommandBuffer, heap->Pool, start, count, destination->Buffer, offset, sizeof(uint64_t),
        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
}
