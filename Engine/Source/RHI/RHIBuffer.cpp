/*
 * Creates D3D12 buffers and moves their data between the CPU and the GPU. The constructor stores
 * the flags and size, then Create makes a committed default-heap resource. Depending on the flags,
 * Create also adds an upload-heap staging copy and a readback-heap copy, uploads any initial data,
 * registers the steady state with the primary context and allocates SRV/UAV descriptors. Map fills
 * the staging copy (for GPU-written buffers, from the readback copy after a copy submitted through
 * the primary context), and Unmap copies the staging copy back into the buffer on the caller's
 * context. The constant-buffer kind builds only the default-heap resource, refuses Map/Unmap, and
 * is filled by Update between two explicit barriers.
 */
#include "RHI/RHIBuffer.h"

#include "Core/Log.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIMapping.h"

#include <algorithm>
#include <cstring>

// Plain buffers pass FRHIRT_Buffer as their kind. The vertex and index kinds call the protected
// constructor with their own kind, which GetSteadyState then reads.
FRHIBuffer::FRHIBuffer(FRHIDevice* device, uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess, bool immutable,
    bool indirectArgs, uint32_t stride, const void* initialData)
    : FRHIBuffer(FRHIRT_Buffer, device, size, cpuWritable, cpuReadable, unorderedAccess, immutable, indirectArgs, stride, initialData)
{
}

FRHIBuffer::FRHIBuffer(int32_t type, FRHIDevice* device, uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess,
    bool immutable, bool indirectArgs, uint32_t stride, const void* initialData)
    : FRHIGPUResource(type, device)
{
    CPUWritable = cpuWritable;
    CPUReadable = cpuReadable;
    UnorderedAccess = unorderedAccess;
    Immutable = immutable;
    IndirectArgs = indirectArgs;
    Size = size;
    Stride = stride;
    // Create runs only after every field is set, because it reads the flags, Size and Stride. A
    // failure inside it is logged and leaves Resource null; the constructor reports nothing else.
    Create(initialData);
}

// At most one flag is returned, checked in order. A CPU-readable buffer denies shader resources,
// matching Create, which gives it neither SRV nor UAV. Otherwise an unordered-access buffer allows
// UAVs. Example: cpuReadable plus unorderedAccess gives DENY_SHADER_RESOURCE only.
D3D12_RESOURCE_FLAGS FRHIBuffer::GetResourceFlags() const
{
    if (CPUReadable)
        return D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE;
    if (UnorderedAccess)
        return D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    return D3D12_RESOURCE_FLAG_NONE;
}

// Unordered-access buffers rest in GENERIC_READ whatever their kind. Otherwise index buffers rest
// in INDEX_BUFFER, and every other kind (plain, vertex) rests in VERTEX_AND_CONSTANT_BUFFER.
// Example: an index buffer created with unorderedAccess rests in GENERIC_READ.
uint32_t FRHIBuffer::GetSteadyState() const
{
    if (UnorderedAccess)
        return D3D12_RESOURCE_STATE_GENERIC_READ;
    return GetType() == FRHIRT_IndexBuffer ? uint32_t(D3D12_RESOURCE_STATE_INDEX_BUFFER)
                                           : uint32_t(D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
}

void FRHIBuffer::Create(const void* initialData)
{
    // An immutable buffer may have no CPU or UAV access. Such a request creates nothing and leaves
    // Resource, GPUAddress and both descriptor indices at their zero defaults.
    if (Immutable && (CPUWritable || CPUReadable || UnorderedAccess))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
        return;
    }
    ID3D12Device* d3d = Device ? Device->GetD3DDevice() : nullptr;
    // With no device or a zero size, nothing is created and nothing is logged.
    if (!d3d || Size == 0)
        return;
    const uint32_t steady = GetSteadyState();
    const bool upload = initialData != nullptr;
    // With initial data, the resource starts in COPY_DEST so the upload can write into it, and
    // UploadBufferData is given the steady state as its end state. Without data, the resource
    // starts directly in the steady state.
    Resource = CreateCommittedBuffer(d3d, D3D12_HEAP_TYPE_DEFAULT, Size, GetResourceFlags(),
        upload ? uint32_t(D3D12_RESOURCE_STATE_COPY_DEST) : uint32_t(steady));
    if (!Resource)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
        return;
    }
    // Only CPU-accessible buffers get a staging copy. A read-back copy is added inside this branch
    // only when the GPU may also write the buffer, so a UAV buffer with no CPU access gets neither
    // copy.
    if (CPUWritable || CPUReadable)
    {
        ID3D12Resource* staging =
            CreateCommittedBuffer(d3d, D3D12_HEAP_TYPE_UPLOAD, Size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
        if (!staging)
        {
            // On any failure, everything made so far is released, so the object never keeps a
            // partial set of heaps.
            Resource->Release();
            Resource = nullptr;
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
            return;
        }
        StagingCopy.Attach(new FRHIGPUUploadBuffer(Device.Get(), staging));
        if (UnorderedAccess || CPUReadable)
        {
            ID3D12Resource* readback =
                CreateCommittedBuffer(d3d, D3D12_HEAP_TYPE_READBACK, Size, D3D12_RESOURCE_FLAG_NONE,
                    D3D12_RESOURCE_STATE_COPY_DEST);
            if (!readback)
            {
                Resource->Release();
                Resource = nullptr;
                StagingCopy.Reset();
                LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
                return;
            }
            ReadbackCopy.Attach(new FRHIGPUUploadBuffer(Device.Get(), readback));
        }
    }
    GPUAddress = Resource->GetGPUVirtualAddress();
    if (upload)
    {
        Device->UploadBufferData(Resource, initialData, Size, steady);
        // The staging copy starts with the same contents, so a first Map sees them.
        void* staging = nullptr;
        // If mapping the staging copy fails, it is left as created; the default-heap buffer still
        // receives the data.
        if (StagingCopy && SUCCEEDED(StagingCopy->GetResource()->Map(0, nullptr, &staging)) && staging)
        {
            memcpy(staging, initialData, Size);
            StagingCopy->GetResource()->Unmap(0, nullptr);
        }
    }
    // Both creation paths register the same steady state with the primary context.
    if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
        primary->RegisterResource(Resource, steady);

    // Shared layout for both views. Stride 0 means a raw view of 32-bit words (R32_TYPELESS, Size
    // / 4 elements); otherwise it is a structured view of Size / Stride elements. Example: Size
    // 1024 gives 256 raw elements, or 64 elements with Stride 16; a 10-byte raw buffer truncates
    // to 2.
    auto fill = [this](DXGI_FORMAT& format, UINT& elements, UINT& stride, bool& raw) {
        raw = Stride == 0;
        format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
        elements = raw ? Size / 4 : Size / Stride;
        stride = raw ? 0 : Stride;
    };
    FRHIDescriptorsAllocator& allocator = Device->GetResourceAllocator();
    // UAVs are only for unordered-access buffers that are not CPU-readable, since those deny
    // shader access.
    if (UnorderedAccess && !CPUReadable)
    {
        UAVIndex = allocator.Allocate();
        // An index of 0 is treated as no descriptor: no view is written and GetUAV returns 0.
        if (UAVIndex)
        {
            D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
            bool raw = false;
            fill(view.Format, view.Buffer.NumElements, view.Buffer.StructureByteStride, raw);
            view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
            view.Buffer.Flags = raw ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE;
            d3d->CreateUnorderedAccessView(Resource, nullptr, &view, allocator.GetCPUHandle(UAVIndex));
        }
    }
    // Every buffer that is not CPU-readable gets an SRV, UAV buffers included.
    if (!CPUReadable)
    {
        SRVIndex = allocator.Allocate();
        if (SRVIndex)
        {
            D3D12_SHADER_RESOURCE_VIEW_DESC view{};
            bool raw = false;
            fill(view.Format, view.Buffer.NumElements, view.Buffer.StructureByteStride, raw);
            view.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
            view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            view.Buffer.Flags = raw ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE;
            d3d->CreateShaderResourceView(Resource, &view, allocator.GetCPUHandle(SRVIndex));
        }
    }
}

// Releases the single reference held on the default-heap resource, then returns both descriptor
// indices to the device allocator. Indices that stayed 0 are passed to Free as well.
FRHIBuffer::~FRHIBuffer()
{
    if (Resource)
        Resource->Release();
    Resource = nullptr;
    if (Device)
    {
        Device->GetResourceAllocator().Free(SRVIndex);
        Device->GetResourceAllocator().Free(UAVIndex);
    }
    ReadbackCopy.Reset();
    StagingCopy.Reset();
}

// Returns a pointer to the staging copy's memory. A reading mode on a GPU-written buffer that has
// a read-back copy first records a copy of the whole buffer into the read-back copy on the
// caller's context. That copy is submitted through the primary context, and the read-back bytes
// are then copied into the staging copy, so the caller sees the GPU's data.
void* FRHIBuffer::Map(uint32_t mode, FComPointer<FRHIContext>& context)
{
    if (!Resource || !StagingCopy || !context)
        return nullptr;
    if (IsGPUWritten() && IsReadingMapMode(mode) && ReadbackCopy)
    {
        FRHIContextPrimary* primary = GetReadbackContext(*context);
        if (!primary)
            return nullptr;
        // -1 moves every subresource through the context's state tracker.
        context->TransitionResource(Resource, -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
        context->GetCommandList()->GetList()->CopyBufferRegion(ReadbackCopy->GetResource(), 0, Resource, 0, Size);
        SubmitReadbackCopy(*primary, this);
        uint8_t* staging = nullptr;
        uint8_t* readback = nullptr;
        if (!MapReadbackPair(*StagingCopy, *ReadbackCopy, Size, staging, readback))
            return nullptr;
        memcpy(staging, readback, Size);
        // An empty written range tells D3D12 the CPU wrote nothing to the read-back memory.
        const D3D12_RANGE none{0, 0};
        ReadbackCopy->GetResource()->Unmap(0, &none);
        return staging;
    }
    // Write modes, and reads of buffers without a read-back copy, map the staging copy directly.
    return MapStagingCopy(*Device, *StagingCopy, mode, IsGPUWritten());
}

void FRHIBuffer::Unmap(FComPointer<FRHIContext>& context, bool writeBack)
{
    if (!Resource || !StagingCopy || !context)
        return;
    // When EndStagingMap reports that the contents must go back (it is given writeBack), the whole
    // staging copy is copied into the buffer on the caller's list. FinishWriteBackCopy is then
    // given the context, the buffer and the staging copy.
    if (!EndStagingMap(*StagingCopy, *context, writeBack))
        return;
    context->TransitionResource(Resource, -1, D3D12_RESOURCE_STATE_COPY_DEST);
    context->GetCommandList()->GetList()->CopyBufferRegion(Resource, 0, StagingCopy->GetResource(), 0, Size);
    FinishWriteBackCopy(*context, this, StagingCopy.Get());
}

// Skips Create. It makes one default-heap resource in VERTEX_AND_CONSTANT_BUFFER, with no staging
// or read-back copies and no descriptor views, so shaders reach it only by GPU address.
FRHIConstantBuffer::FRHIConstantBuffer(FRHIDevice* device, uint32_t size) : FRHIBuffer(FRHIRT_ConstantBuffer, device)
{
    CPUWritable = 1;
    Size = size;
    ID3D12Device* d3d = Device ? Device->GetD3DDevice() : nullptr;
    if (!d3d)
        return;
    Resource = CreateCommittedBuffer(d3d, D3D12_HEAP_TYPE_DEFAULT, size, D3D12_RESOURCE_FLAG_NONE,
        D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    if (!Resource)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
        return;
    }
    GPUAddress = Resource->GetGPUVirtualAddress();
    if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
        primary->RegisterResource(Resource, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
}

// Records a copy of at most Size bytes from temporary upload memory into the buffer. Example: Size
// 256 with size 300 copies 256 bytes; null data, size 0 or a context without a list records
// nothing.
void FRHIConstantBuffer::Update(FComPointer<FRHIContext>& context, const void* data, uint32_t size)
{
    FRHICommandList* list = context ? context->GetCommandList() : nullptr;
    if (!Resource || !list || !data || size == 0)
        return;
    // Never beyond the buffer.
    size = std::min(size, Size);
    // The temporary allocation is a region at upload.Offset inside a shared upload buffer, which
    // is why both the write and the copy use the offset.
    FRHITemporaryAllocation upload = Device->AllocateTemporaryMemory(size);
    if (!upload.Buffer || !upload.MappedBase)
        return;
    memcpy(upload.MappedBase + upload.Offset, data, size);
    // Outside the state tracker: the buffer always returns to the constant state.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = Resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_DEST;
    list->GetList()->ResourceBarrier(1, &barrier);
    // Barriers count as commands, so a list holding only this update is still executed.
    list->AddCommand();
    list->GetList()->CopyBufferRegion(Resource, 0, upload.Buffer->GetResource(), upload.Offset, size);
    // The upload buffer and this buffer stay referenced until the list is reset after execution,
    // so the copy source outlives the GPU's read.
    list->KeepAlive(upload.Buffer.Get());
    list->KeepAlive(this);
    // The same barrier reversed returns the buffer to VERTEX_AND_CONSTANT_BUFFER, the before state
    // the first barrier assumed.
    std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
    list->GetList()->ResourceBarrier(1, &barrier);
    list->AddCommand();
}

// Constant buffers have no staging copy; Map only logs and returns null, and Unmap only logs.
void* FRHIConstantBuffer::Map(uint32_t, FComPointer<FRHIContext>&)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported for constant buffers !");
    return nullptr;
}

void FRHIConstantBuffer::Unmap(FComPointer<FRHIContext>&, bool)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported for constant buffers !");
}
