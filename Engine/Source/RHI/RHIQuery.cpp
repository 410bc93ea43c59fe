/*
 * Occlusion, timestamp and disjoint queries, plus a timing block built from them. Each query
 * records GPU commands on a context, resolves the result into a CPU-readable read-back buffer and
 * keeps itself and that buffer alive with the command list. Results are read later on the primary
 * context after the device reports the buffer idle. ~0 marks a result that is not available, and
 * the results are cached until the next recording.
 */
#include "RHI/RHIQuery.h"

#include "Core/Log.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <cstring>

namespace
{
// A read-back buffer in copy-destination state, the target of ResolveQueryData; the default 16
// bytes hold one 8-byte result.
FComPointer<FRHIGPUUploadBuffer> CreateReadbackBuffer(FRHIDevice* device, uint64_t size = 16)
{
    ID3D12Resource* resource = CreateCommittedBuffer(device->GetD3DDevice(), D3D12_HEAP_TYPE_READBACK, size, D3D12_RESOURCE_FLAG_NONE,
        D3D12_RESOURCE_STATE_COPY_DEST);
    if (!resource)
        return nullptr;
    FComPointer<FRHIGPUUploadBuffer> buffer;
    buffer.Attach(new FRHIGPUUploadBuffer(device, resource));
    return buffer;
}

ID3D12QueryHeap* CreateQueryHeap(FRHIDevice* device, D3D12_QUERY_HEAP_TYPE type, uint32_t count)
{
    D3D12_QUERY_HEAP_DESC desc{};
    desc.Type = type;
    desc.Count = count;
    desc.NodeMask = 0;
    ID3D12QueryHeap* heap = nullptr;
    if (!device || !device->GetD3DDevice() ||
        FAILED(device->GetD3DDevice()->CreateQueryHeap(&desc, IID_ID3D12QueryHeap, reinterpret_cast<void**>(&heap))))
        return nullptr;
    return heap;
}

// The first uint64 of a read-back buffer; false when it cannot be mapped.
bool ReadFirstValue(const FComPointer<FRHIGPUUploadBuffer>& buffer, uint64_t& value)
{
    void* mapped = nullptr;
    const D3D12_RANGE range{0, sizeof(uint64_t)};
    if (FAILED(buffer->GetResource()->Map(0, &range, &mapped)) || !mapped)
        return false;
    memcpy(&value, mapped, sizeof(value));
    // An empty written range tells D3D12 the CPU changed nothing.
    const D3D12_RANGE written{0, 0};
    buffer->GetResource()->Unmap(0, &written);
    return true;
}
} // namespace

FRHIOcclusionQuery::FRHIOcclusionQuery(FRHIDevice* device, const char* name, uint32_t slotCount)
    : FRHIQueryBase(FRHIRT_OcclusionQuery, device)
{
    Name = name ? name : "";
    // A count of zero becomes one slot. PendingSlots gets one spare entry because End pushes
    // before trimming.
    SlotCount = slotCount ? slotCount : 1;
    ReadbackSlots.reserve(SlotCount);
    PendingSlots.reserve(SlotCount + 1);
    QueryHeap = CreateQueryHeap(device, D3D12_QUERY_HEAP_TYPE_OCCLUSION, SlotCount);
    if (!QueryHeap)
        return;
    for (uint32_t i = 0; i < SlotCount; ++i)
    {
        FComPointer<FRHIGPUUploadBuffer> buffer = CreateReadbackBuffer(device);
        if (!buffer)
        {
            // Without a read-back buffer for every slot, the heap is dropped, so Begin and End do
            // nothing.
            QueryHeap->Release();
            QueryHeap = nullptr;
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create upload buffer !");
            return;
        }
        ReadbackSlots.push_back(buffer);
    }
}

FRHIOcclusionQuery::~FRHIOcclusionQuery()
{
    if (QueryHeap)
        QueryHeap->Release();
}

void FRHIOcclusionQuery::Begin(FComPointer<FRHIContext>& context)
{
    // Ignored while a query is open, without a context or without a heap.
    if (HeldContext || !context || !QueryHeap)
        return;
    HeldContext = context;
    FRHICommandList* list = context->GetCommandList();
    list->GetList()->BeginQuery(QueryHeap, D3D12_QUERY_TYPE_OCCLUSION, CurrentSlot);
    list->AddCommand();
    // The heap must outlive the recording even when the caller drops the query first.
    list->KeepAlive(this);
}

void FRHIOcclusionQuery::End(FComPointer<FRHIContext>& context)
{
    // Only the context that began the query can end it.
    if (!HeldContext || HeldContext.Get() != context.Get())
        return;
    HeldContext.Reset();
    FRHICommandList* list = context->GetCommandList();
    list->GetList()->EndQuery(QueryHeap, D3D12_QUERY_TYPE_OCCLUSION, CurrentSlot);
    list->AddCommand();
    list->GetList()->ResolveQueryData(QueryHeap, D3D12_QUERY_TYPE_OCCLUSION, CurrentSlot, 1, ReadbackSlots[CurrentSlot]->GetResource(), 0);
    list->AddCommand();
    list->KeepAlive(ReadbackSlots[CurrentSlot].Get());
    list->KeepAlive(this);
    // Pending slots form a FIFO of at most SlotCount entries; the oldest is dropped when a slot is
    // reused. For example, with 2 slots, ending on 0, 1 and 0 again leaves pending [1, 0].
    PendingSlots.push_back(CurrentSlot);
    if (PendingSlots.size() > SlotCount)
        PendingSlots.erase(PendingSlots.begin());
    if (SlotCount > 1)
        CurrentSlot = (CurrentSlot + 1) % SlotCount;
}

uint64_t FRHIOcclusionQuery::GetResult(FComPointer<FRHIContext>& context, bool wait)
{
    if (!context || !context->IsPrimary())
        return ~uint64_t(0);
    if (!PendingSlots.empty())
    {
        // Only the oldest pending slot is read per call. If it is not yet idle, or the map fails,
        // the slot stays pending and the previous result is returned.
        const uint32_t slot = PendingSlots.front();
        const FComPointer<FRHIGPUResource> resource(ReadbackSlots[slot].Get());
        if (Device->WaitForResourceIdle(resource, wait))
        {
            uint64_t value = 0;
            if (ReadFirstValue(ReadbackSlots[slot], value))
            {
                LastResult = value;
                PendingSlots.erase(PendingSlots.begin());
            }
        }
    }
    return LastResult;
}

FRHIDisjointQuery::FRHIDisjointQuery(FRHIDevice* device) : FRHIQueryBase(FRHIRT_DisjointQuery, device)
{
}

void FRHIDisjointQuery::Begin(FComPointer<FRHIContext>& context)
{
    if (HeldContext)
        return;
    // A new Begin drops the cached frequency so it is queried again.
    Frequency = ~uint64_t(0);
    HeldContext = context;
}

void FRHIDisjointQuery::End(FComPointer<FRHIContext>& context)
{
    if (HeldContext && HeldContext.Get() == context.Get())
        HeldContext.Reset();
}

uint64_t FRHIDisjointQuery::GetFrequency(FComPointer<FRHIContext>& context, bool)
{
    if (Frequency != ~uint64_t(0))
        return Frequency;
    if (!context || !context->IsPrimary())
        return ~uint64_t(0);
    // The frequency comes from the device's primary queue, not from the given context, and is
    // cached once read.
    FRHIContextPrimary* primary = Device->GetPrimaryContext();
    UINT64 frequency = 0;
    if (primary && primary->GetQueue() && SUCCEEDED(primary->GetQueue()->GetTimestampFrequency(&frequency)))
        Frequency = frequency;
    return Frequency;
}

FRHITimeQuery::FRHITimeQuery(FRHIDevice* device) : FRHIQueryBase(FRHIRT_TimeQuery, device)
{
    QueryHeap = CreateQueryHeap(device, D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 1);
    if (!QueryHeap)
        return;
    Readback = CreateReadbackBuffer(device);
    if (!Readback)
    {
        QueryHeap->Release();
        QueryHeap = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create upload buffer !");
    }
}

FRHITimeQuery::~FRHITimeQuery()
{
    if (QueryHeap)
        QueryHeap->Release();
}

void FRHITimeQuery::End(FComPointer<FRHIContext>& context)
{
    if (!context || !QueryHeap)
        return;
    // Drops the cached value so GetTimestamp reads the new resolve.
    Timestamp = ~uint64_t(0);
    FRHICommandList* list = context->GetCommandList();
    // Timestamps are written with EndQuery alone; the resolve puts the 8-byte tick count at offset
    // 0.
    list->GetList()->EndQuery(QueryHeap, D3D12_QUERY_TYPE_TIMESTAMP, 0);
    list->AddCommand();
    list->GetList()->ResolveQueryData(QueryHeap, D3D12_QUERY_TYPE_TIMESTAMP, 0, 1, Readback->GetResource(), 0);
    list->AddCommand();
    list->KeepAlive(Readback.Get());
    list->KeepAlive(this);
}

uint64_t FRHITimeQuery::GetTimestamp(FComPointer<FRHIContext>& context, bool wait)
{
    if (Timestamp != ~uint64_t(0))
        return Timestamp;
    if (!context || !context->IsPrimary() || !Readback)
        return ~uint64_t(0);
    const FComPointer<FRHIGPUResource> resource(Readback.Get());
    // Without an idle buffer the value stays ~0, as End left it.
    if (!Device->WaitForResourceIdle(resource, wait))
        return Timestamp;
    uint64_t value = 0;
    if (ReadFirstValue(Readback, value))
        Timestamp = value;
    return Timestamp;
}

FRHITimestampQueries::FRHITimestampQueries(FRHIDevice* device, uint32_t count) : FRHIResource(FRHIRT_TimeQuery, device)
{
    if (count == 0)
        return;
    QueryHeap = CreateQueryHeap(device, D3D12_QUERY_HEAP_TYPE_TIMESTAMP, count);
    if (!QueryHeap)
        return;
    Readback = CreateReadbackBuffer(device, uint64_t(count) * sizeof(uint64_t));
    if (!Readback)
    {
        QueryHeap->Release();
        QueryHeap = nullptr;
        return;
    }
    // Count is set only after the heap and buffer exist, so a failed construction leaves every
    // call refused.
    Count = count;
}

FRHITimestampQueries::~FRHITimestampQueries()
{
    if (QueryHeap)
        QueryHeap->Release();
}

void FRHITimestampQueries::Write(FComPointer<FRHIContext>& context, uint32_t index)
{
    if (!context || !QueryHeap || index >= Count)
        return;
    FRHICommandList* list = context->GetCommandList();
    list->GetList()->EndQuery(QueryHeap, D3D12_QUERY_TYPE_TIMESTAMP, index);
    list->AddCommand();
    list->KeepAlive(this);
}

void FRHITimestampQueries::Resolve(FComPointer<FRHIContext>& context, uint32_t count)
{
    if (!context || !QueryHeap || count == 0 || count > Count)
        return;
    FRHICommandList* list = context->GetCommandList();
    // Copies slots 0 to count-1 into the buffer, at 8 bytes per slot.
    list->GetList()->ResolveQueryData(QueryHeap, D3D12_QUERY_TYPE_TIMESTAMP, 0, count, Readback->GetResource(), 0);
    list->AddCommand();
    list->KeepAlive(Readback.Get());
    list->KeepAlive(this);
}

bool FRHITimestampQueries::Read(FComPointer<FRHIContext>& context, uint64_t* stamps, uint32_t count, bool wait)
{
    if (!context || !context->IsPrimary() || !Readback || count > Count)
        return false;
    const FComPointer<FRHIGPUResource> resource(Readback.Get());
    if (!Device->WaitForResourceIdle(resource, wait))
        return false;
    // A zero count succeeds after the wait without mapping anything.
    if (count == 0)
        return true;
    void* mapped = nullptr;
    const D3D12_RANGE range{0, size_t(count) * sizeof(uint64_t)};
    if (FAILED(Readback->GetResource()->Map(0, &range, &mapped)) || !mapped)
        return false;
    memcpy(stamps, mapped, size_t(count) * sizeof(uint64_t));
    const D3D12_RANGE written{0, 0};
    Readback->GetResource()->Unmap(0, &written);
    return true;
}

FRHIPerformanceBlock::FRHIPerformanceBlock(FRHIDevice* device) : FRHIResource(FRHIRT_PerformanceBlock, device)
{
    Disjoint = device->CreateDisjointQuery();
    StartTime = device->CreateTimeQuery();
    EndTime = device->CreateTimeQuery();
}

void FRHIPerformanceBlock::Begin(FComPointer<FRHIContext>& context)
{
    // State 0 is idle, 1 is open and 2 is closed with results pending.
    if (State == 1)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Query already open !");
        return;
    }
    State = 1;
    LastSeconds = -1.0f;
    Disjoint->Begin(context);
    // The start time is a timestamp written when the block opens.
    StartTime->End(context);
}

void FRHIPerformanceBlock::End(FComPointer<FRHIContext>& context)
{
    if (State != 1)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Query not opened !");
        return;
    }
    State = 2;
    Disjoint->End(context);
    EndTime->End(context);
}

float FRHIPerformanceBlock::GetElapsedSeconds(FComPointer<FRHIContext>& context, bool flush)
{
    if (State == 0)
        return LastSeconds;
    if (State == 1)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Query not closed !");
        return LastSeconds;
    }
    // Cleared before reading, so a second call returns the cached LastSeconds.
    State = 0;
    if (flush && context)
        context->Flush();
    const uint64_t start = StartTime->GetTimestamp(context, true);
    const uint64_t end = EndTime->GetTimestamp(context, true);
    const uint64_t frequency = Disjoint->GetFrequency(context, true);
    // An unknown or zero frequency gives -1. Otherwise, for example, ticks 1000 and 251000 at
    // 10,000,000 per second give 0.025 seconds.
    if (frequency == 0 || frequency == ~uint64_t(0))
    {
        LastSeconds = -1.0f;
        return LastSeconds;
    }
    LastSeconds = float((double(end) - double(start)) / double(frequency));
    return LastSeconds;
}
