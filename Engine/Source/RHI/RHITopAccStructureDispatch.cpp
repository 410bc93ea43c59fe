/*
 * Each frame, DispatchRays flips a two-way parity and waits until that parity's instance buffer,
 * shader table and constant ring are idle. It then makes sure the pipeline exists and calls
 * BuildStructureAndShaderTables. That call grows the buffers when needed, writes the instance
 * descriptions, records the top-level build and writes the shader table. The table holds two miss
 * records, one ray-generation record and two hit records per instance, and each of the three
 * sections starts at a 64-byte-aligned GPU address. The strides and gaps are stored in members,
 * and DispatchRays reads them back to fill its dispatch description. Growing either pair of
 * buffers recreates both buffers of the pair and restarts that pair's parity at 0.
 */
#include "RHI/RHITopAccStructure.h"

#include "Core/Log.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

#include <cstring>

namespace
{
// A record: the shader identifier, then the local arguments, rounded up to 32 bytes.
uint32_t RecordSize(uint32_t localArgumentSize)
{
    // The identifier takes the first 32 bytes, so adding 63 and clearing the low five bits covers
    // it plus the arguments: 0 argument bytes give 32, 8 give 64, 40 give 96.
    return (localArgumentSize + 63) & ~31u;
}

// Bytes from offset to the next multiple of the table alignment, measured in GPU addresses.
uint32_t GapTo64(uint64_t address)
{
    // The outer modulo turns an already aligned address into 0 rather than 64; with the 64-byte
    // alignment, an address ending in 0x10 gives 48.
    return uint32_t((FRHITopAccStructure::TableAlignment - address % FRHITopAccStructure::TableAlignment) %
                    FRHITopAccStructure::TableAlignment);
}
} // namespace

// On failure a fatal-level message is logged and null is still returned, so each caller checks the
// pointer itself.
ID3D12Resource* FRHITopAccStructure::CreateBuffer(D3D12_HEAP_TYPE heapType, uint64_t size, D3D12_RESOURCE_FLAGS flags, uint32_t state,
    const wchar_t* name)
{
    ID3D12Resource* resource = CreateTrackedBuffer(Device.Get(), heapType, size, flags, state, name);
    if (!resource)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
    return resource;
}

// Sized from the device's prebuild info for InstanceCapacity descriptions rather than the current
// count, so the buffers serve every frame until the count exceeds the capacity.
void FRHITopAccStructure::CreateStructureBuffers()
{
    ScratchBuffer.Reset();
    ResultBuffer.Reset();
    InstanceBuffers[0].Reset();
    InstanceBuffers[1].Reset();
    CurrentInstanceBuffer = 0;

    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
    inputs.NumDescs = InstanceCapacity;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
    Device->GetRayTracingDevice()->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);

    // The scratch buffer starts in the unordered-access state, and the result buffer starts in the
    // acceleration-structure state that D3D12 requires for a result buffer.
    ID3D12Resource* scratch = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, prebuild.ScratchDataSizeInBytes,
        D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, L"TopLevelAccelerationScratch");
    if (!scratch)
        return;
    ScratchBuffer.Attach(new FRHIGPUUploadBuffer(Device.Get(), scratch));
    ID3D12Resource* result = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, prebuild.ResultDataMaxSizeInBytes,
        D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, L"TopLevelAccelerationStruct");
    if (!result)
        return;
    ResultBuffer.Attach(new FRHIGPUUploadBuffer(Device.Get(), result));

    FRHIDescriptorsAllocator& allocator = Device->GetResourceAllocator();
    // The old view points at the replaced result buffer, so its slot is freed and a new one
    // allocated; an index of 0 stands for no view, and when allocation yields 0 no view is
    // written.
    if (SRVIndex)
        allocator.Free(SRVIndex);
    SRVIndex = allocator.Allocate();
    if (SRVIndex)
    {
        D3D12_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = DXGI_FORMAT_UNKNOWN;
        view.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
        view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        view.RaytracingAccelerationStructure.Location = result->GetGPUVirtualAddress();
        Device->GetD3DDevice()->CreateShaderResourceView(nullptr, &view, allocator.GetCPUHandle(SRVIndex));
    }

    for (FComPointer<FRHIGPUUploadBuffer>& buffer : InstanceBuffers)
    {
        // An upload heap, so the CPU fills the descriptions through Map each frame; a capacity of
        // 214 gives room for 214 descriptions per buffer.
        ID3D12Resource* instances = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, uint64_t(InstanceCapacity) * sizeof(D3D12_RAYTRACING_INSTANCE_DESC),
            D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, L"TopLevelInstancesBuffer");
        if (!instances)
            return;
        buffer.Attach(new FRHIGPUUploadBuffer(Device.Get(), instances));
    }
}

// Both tables get the same byte capacity and the parity restarts at 0, which is why growing first
// waits for both old tables.
void FRHITopAccStructure::CreateShaderTables()
{
    ShaderTables[0].Reset();
    ShaderTables[1].Reset();
    CurrentShaderTable = 0;
    for (FComPointer<FRHIGPUUploadBuffer>& table : ShaderTables)
    {
        ID3D12Resource* resource = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, ShaderTableCapacity, D3D12_RESOURCE_FLAG_NONE,
            D3D12_RESOURCE_STATE_GENERIC_READ, L"ShadersTable");
        if (!resource)
            return;
        table.Attach(new FRHIGPUUploadBuffer(Device.Get(), resource));
    }
}

bool FRHITopAccStructure::WaitForFrameResources(uint32_t instanceIndex, uint32_t tableIndex)
{
    // Checks this parity's instance buffer, shader table and constant-ring buffer in turn; a null
    // entry, such as a table not created yet, is skipped, and the first failed wait stops the
    // check.
    for (FRHIGPUResource* resource : {static_cast<FRHIGPUResource*>(InstanceBuffers[instanceIndex].Get()),
             static_cast<FRHIGPUResource*>(ShaderTables[tableIndex].Get()),
             static_cast<FRHIGPUResource*>(ConstantRings[tableIndex] ? ConstantRings[tableIndex]->GetGPUBuffer() : nullptr)})
    {
        if (resource && !Device->WaitForResourceIdle(FComPointer<FRHIGPUResource>(resource), true))
            return false;
    }
    return true;
}

void FRHITopAccStructure::WriteShaderIdentifier(uint8_t* destination, const wchar_t* exportName) const
{
    // A zero-filled identifier is written when there is no state object, no export name, or a name
    // the pipeline does not know; D3D12 treats an all-zero identifier as a null shader record.
    ID3D12StateObjectProperties* properties = StateObject ? StateObject->GetProperties() : nullptr;
    const void* identifier = properties && exportName ? properties->GetShaderIdentifier(exportName) : nullptr;
    if (identifier)
        memcpy(destination, identifier, ShaderIdentifierBytes);
    else
        memset(destination, 0, ShaderIdentifierBytes);
}

bool FRHITopAccStructure::BuildStructureAndShaderTables(const FComPointer<FRHIContext>& context)
{
    const uint32_t count = uint32_t(Instances.size());
    // Strides are recomputed every frame from the stored local argument sizes.
    HitStride = RecordSize(HitLocalArgumentSize);
    MissStride = RecordSize(MissLocalArgumentSize);
    RayGenSize = RecordSize(RayGenLocalArgumentSize);
    HitGap = MissGap = RayGenGap = 0;

    // Each of the three sections can need up to 63 bytes of gap before it, hence three alignments;
    // 10 instances with 24-byte hit arguments and no miss or ray-generation arguments need 32 + 64
    // + 1280 + 192 = 1568 bytes.
    const uint64_t needed = uint64_t(RayGenSize) + 2ull * MissStride + 2ull * count * HitStride + 3 * TableAlignment;
    if (ShaderTableCapacity < needed)
    {
        // New tables restart at index 0 whatever parity this frame had, so the heaps and
        // rings of both parities may be written before their own wait comes round: every
        // dispatch that used them kept its table alive, so wait for both old tables first.
        // Work of another context that holds one cannot be waited for from here.
        for (const FComPointer<FRHIGPUUploadBuffer>& old : ShaderTables)
        {
            if (old && !Device->WaitForResourceIdle(FComPointer<FRHIGPUResource>(old.Get()), true))
            {
                LogMessage(FLL_Error, LOG_SOURCE, __LINE__,
                    "The ray tracing shader tables must grow while work of another context, not executed yet, uses them: no rays this frame !");
                return false;
            }
        }
        // Adds half again plus 0x80000 bytes of headroom, so 1568 needed bytes give a capacity of
        // 526640 and a few more instances do not reallocate every frame.
        ShaderTableCapacity = uint32_t(needed + needed / 2 + 0x80000);
        CreateShaderTables();
    }
    if (InstanceCapacity < count)
    {
        // 100 instances give a capacity of 214; recreating also resets the instance parity to 0
        // and replaces the result buffer and its view.
        InstanceCapacity = count + count / 2 + 64;
        CreateStructureBuffers();
    }

    // Instance descriptions in list order; each instance owns hit records 2i and 2i + 1.
    ID3D12Resource* instanceBuffer = InstanceBuffers[CurrentInstanceBuffer]->GetResource();
    void* mapped = nullptr;
    if (FAILED(instanceBuffer->Map(0, nullptr, &mapped)) || !mapped)
        return false;
    auto* descs = static_cast<D3D12_RAYTRACING_INSTANCE_DESC*>(mapped);
    for (uint32_t i = 0; i < count; ++i)
    {
        const FRHIRayInstance& instance = Instances[i];
        D3D12_RAYTRACING_INSTANCE_DESC desc{};
        // Transposes the row-vector matrix into the 3x4 row-major layout: row r, column 3 takes
        // M[12 + r], the translation.
        for (uint32_t row = 0; row < 3; ++row)
        {
            for (uint32_t column = 0; column < 4; ++column)
                desc.Transform[row][column] = instance.Transform.M[column * 4 + row];
        }
        // Only 24 bits fit: 0x01000005 becomes 5 and -1 becomes 0xFFFFFF.
        desc.InstanceID = uint32_t(instance.InstanceID) & 0xFFFFFFu;
        desc.InstanceMask = instance.InstanceMask;
        // Record 2i is the primary-ray hit record and 2i + 1 the occlusion one, in the order the
        // records are written below.
        desc.InstanceContributionToHitGroupIndex = 2 * i;
        desc.Flags = instance.Flags;
        ID3D12Resource* bottom = instance.Structure ? instance.Structure->GetResource() : nullptr;
        // An instance with no bottom structure, or one without a resource, gets GPU address 0.
        desc.AccelerationStructure = bottom ? bottom->GetGPUVirtualAddress() : 0;
        descs[i] = desc;
    }
    instanceBuffer->Unmap(0, nullptr);

    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
    inputs.NumDescs = count;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    inputs.InstanceDescs = instanceBuffer->GetGPUVirtualAddress();
    FRHICommandList* list = RecordAccelerationStructureBuild(*context, inputs, *ResultBuffer, *ScratchBuffer);
    if (!list)
        return false;
    // The build reads the instance buffer and every bottom-level result buffer on the GPU after
    // this returns, so each one is handed to the list.
    list->KeepAlive(InstanceBuffers[CurrentInstanceBuffer].Get());
    for (const FRHIRayInstance& instance : Instances)
    {
        if (instance.Structure)
            list->KeepAlive(instance.Structure->GetResultBuffer());
    }
    RecordBuildBarrier(*list, *ResultBuffer);

    // Shader table of this frame, with its heaps and ring.
    const uint32_t frame = CurrentShaderTable;
    ID3D12Resource* table = ShaderTables[frame]->GetResource();
    void* tableMapped = nullptr;
    if (FAILED(table->Map(0, nullptr, &tableMapped)) || !tableMapped)
        return false;
    uint8_t* bytes = static_cast<uint8_t*>(tableMapped);
    FRHIRayDescriptorHeap& resourceHeap = *ResourceHeaps[frame];
    FRHIRayDescriptorHeap& samplerHeap = *SamplerHeaps[frame];
    FRHIRayConstantRing& ring = *ConstantRings[frame];
    // This parity's heaps and ring were waited for, either in DispatchRays or when the tables
    // grew, so their old contents are discarded before the local arguments allocate from them
    // again.
    resourceHeap.Reset();
    samplerHeap.Reset();
    ring.Reset();
    // The map is shared by every WriteLocalRootArguments call of this frame and is emptied again
    // after the ring is flushed in DispatchRays.
    ConstantBufferAddresses.clear();
    FRHIContext* recording = context.Get();
    auto writeArguments = [&](const FComPointer<FRHIRayShaderBase>& shader, FRHIBaseShaderCB* state, uint8_t* destination) {
        if (shader && state)
            shader->WriteLocalRootArguments(recording, state, destination, resourceHeap, samplerHeap, ring, ConstantBufferAddresses);
    };

    const uint64_t tableAddress = table->GetGPUVirtualAddress();
    // With an aligned table, 32-byte miss and ray-generation records and 64-byte hit records, the
    // three sections start at offsets 0, 64 and 128.
    MissGap = GapTo64(tableAddress);
    uint8_t* miss = bytes + MissGap;
    memset(miss, 0, 2 * MissStride);
    // Both miss records share MissBindingState, and arguments are written for both when either
    // miss shader has bindings.
    const bool missArguments =
        (MissShader && !MissShader->HasNoBindings()) || (OcclusionMissShader && !OcclusionMissShader->HasNoBindings());
    WriteShaderIdentifier(miss, MissShader ? MissShader->GetExportName().c_str() : nullptr);
    if (missArguments)
        writeArguments(MissShader, MissBindingState.Get(), miss + ShaderIdentifierBytes);
    // Index 1 of the miss table is the occlusion miss record.
    WriteShaderIdentifier(miss + MissStride, OcclusionMissShader ? OcclusionMissShader->GetExportName().c_str() : nullptr);
    if (missArguments)
        writeArguments(OcclusionMissShader, MissBindingState.Get(), miss + MissStride + ShaderIdentifierBytes);

    const uint64_t missEnd = MissGap + 2ull * MissStride;
    RayGenGap = GapTo64(tableAddress + missEnd);
    uint8_t* rayGen = bytes + missEnd + RayGenGap;
    memset(rayGen, 0, RayGenSize);
    WriteShaderIdentifier(rayGen, RayGenShader ? RayGenShader->GetExportName().c_str() : nullptr);
    if (RayGenShader && !RayGenShader->HasNoBindings())
        writeArguments(RayGenShader, RayGenBindingState.Get(), rayGen + ShaderIdentifierBytes);

    const uint64_t rayGenEnd = missEnd + RayGenGap + RayGenSize;
    HitGap = GapTo64(tableAddress + rayGenEnd);
    uint8_t* hit = bytes + rayGenEnd + HitGap;
    for (const FRHIRayInstance& instance : Instances)
    {
        // Both records of the instance are zeroed first, so bytes from an earlier frame never
        // remain in a record whose group is missing or whose arguments go unwritten.
        memset(hit, 0, 2 * HitStride);
        auto found = HitGroups.find(instance.HitGroupKey);
        // A key that names no hit group (one from before ClearHitGroups) keeps zeroed
        // records: no shader runs for that instance.
        if (found != HitGroups.end())
        {
            FRHIHitGroup& group = *found->second;
            // The binder runs before the arguments are written, so the per-instance values it puts
            // into the binding state land in this instance's record.
            if (group.Binder)
                group.Binder->Bind(instance, group.ClosestHit, group, group.BinderData);
            WriteShaderIdentifier(hit, group.HitExportName.c_str());
            if (group.HasLocalArguments)
                writeArguments(group.ClosestHit, group.BindingState.Get(), hit + ShaderIdentifierBytes);
            WriteShaderIdentifier(hit + HitStride, group.OcclusionExportName.c_str());
            if (group.HasLocalArguments)
                memcpy(hit + HitStride + ShaderIdentifierBytes, hit + ShaderIdentifierBytes, HitLocalArgumentSize);
        }
        // The pointer advances even when the group is missing, so records 2i and 2i + 1 stay
        // paired with instance i.
        hit += 2 * HitStride;
    }
    table->Unmap(0, nullptr);
    return true;
}

void FRHITopAccStructure::DispatchRays(const FComPointer<FRHIContext>& context, const FComPointer<FRHITexture>& target)
{
    // Nothing is recorded and the parity is not flipped.
    if (Instances.empty() || !context || !target)
        return;
    // A frame that traces no rays leaves the parity where it was.
    auto skipFrame = [this]() {
        CurrentInstanceBuffer ^= 1;
        CurrentShaderTable ^= 1;
    };
    // Switches to the parity the previous frame did not use, since that frame's dispatch may still
    // be reading its buffers.
    CurrentInstanceBuffer ^= 1;
    CurrentShaderTable ^= 1;
    // This frame's buffers may still be read by work another context recorded and has not
    // executed: nothing here can wait for it, and rewriting them would change that work.
    if (!WaitForFrameResources(CurrentInstanceBuffer, CurrentShaderTable))
    {
        skipFrame();
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__,
            "The ray tracing buffers of this frame are used by work of another context not executed yet: no rays this frame !");
        return;
    }

    EnsurePipeline(context);
    // A pipeline the device could not create cannot trace rays.
    if (!StateObject || !StateObject->GetStateObject())
        return;
    if (!BuildStructureAndShaderTables(context))
        return skipFrame();

    if (context->IsPrimary())
        context->Submit();
    // The heaps, root signature and pipeline are set directly on the list below, bypassing the
    // context, so its cached state is invalidated before and after.
    context->InvalidateState();
    FRHICommandList* list = context->GetCommandList();
    const uint32_t frame = CurrentShaderTable;
    list->KeepAlive(InstanceBuffers[CurrentInstanceBuffer].Get());
    list->KeepAlive(ShaderTables[frame].Get());
    list->KeepAlive(ResultBuffer.Get());
    list->KeepAlive(ScratchBuffer.Get());

    const uint64_t tableAddress = ShaderTables[frame]->GetResource()->GetGPUVirtualAddress();
    const uint32_t count = uint32_t(Instances.size());
    D3D12_DISPATCH_RAYS_DESC rays{};
    // These addresses repeat the layout BuildStructureAndShaderTables wrote, using the gaps it
    // stored: the miss section, then ray generation, then the hit records.
    rays.RayGenerationShaderRecord.StartAddress = tableAddress + MissGap + 2ull * MissStride + RayGenGap;
    rays.RayGenerationShaderRecord.SizeInBytes = RayGenSize;
    rays.MissShaderTable.StartAddress = tableAddress + MissGap;
    rays.MissShaderTable.SizeInBytes = 2ull * MissStride;
    rays.MissShaderTable.StrideInBytes = MissStride;
    rays.HitGroupTable.StartAddress = rays.RayGenerationShaderRecord.StartAddress + RayGenSize + HitGap;
    // Two hit records per instance.
    rays.HitGroupTable.SizeInBytes = 2ull * count * HitStride;
    rays.HitGroupTable.StrideInBytes = HitStride;
    // One ray-generation invocation per pixel of the target.
    rays.Width = target->Width;
    rays.Height = target->Height;
    rays.Depth = 1;

    // The local arguments written into the table refer to descriptors in this parity's heaps, so
    // those heaps are the ones bound.
    ID3D12DescriptorHeap* heaps[2] = {ResourceHeaps[frame]->GetHeap(), SamplerHeaps[frame]->GetHeap()};
    list->GetList()->SetDescriptorHeaps(2, heaps);
    list->AddCommand();
    list->GetList()->SetComputeRootSignature(GlobalRootSignature);
    list->AddCommand();
    // This parity's ring holds the constants written while the table was filled; it is flushed
    // before the dispatch that reads them.
    ConstantRings[frame]->Flush(context.Get());
    ConstantBufferAddresses.clear();
    list->GetList4()->SetPipelineState1(StateObject->GetStateObject());
    list->AddCommand();
    list->GetList4()->DispatchRays(&rays);
    list->AddCommand();

    // The structure itself and every bottom-level result buffer are handed to the list for as long
    // as the dispatch may read them.
    list->KeepAlive(this);
    for (const FRHIRayInstance& instance : Instances)
    {
        if (instance.Structure)
            list->KeepAlive(instance.Structure->GetResultBuffer());
    }
    context->InvalidateState();
    // A UAV barrier on the target orders the rays' writes before any later access to the target on
    // this list.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = target->GetResource();
    list->GetList()->ResourceBarrier(1, &barrier);
    list->AddCommand();
}
