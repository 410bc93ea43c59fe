#pragma once

#include "Core/ComPointer.h"
#include "RHI/RHIResource.h"

#include <cstdint>
#include <string>
#include <vector>

class FRHIContext;

// GPU queries: recorded on a context, read back on the CPU through the primary context only.
class FRHIQueryBase : public FRHIResource
{
public:
    FRHIQueryBase(int32_t type, FRHIDevice* device) : FRHIResource(type, device) {}

    virtual void Begin(FComPointer<FRHIContext>& context) = 0;
    virtual void End(FComPointer<FRHIContext>& context) = 0;
};

// Sample counts through a ring of read-back slots, so that several frames of results may
// be pending and read without stalling.
class FRHIOcclusionQuery : public FRHIQueryBase
{
public:
    FRHIOcclusionQuery(FRHIDevice* device, const char* name, uint32_t slotCount);
    ~FRHIOcclusionQuery() override;

    void Begin(FComPointer<FRHIContext>& context) override;
    void End(FComPointer<FRHIContext>& context) override;
    // The oldest pending count once its slot is idle; otherwise the last value read
    // (all ones before the first). All ones on a secondary context.
    uint64_t GetResult(FComPointer<FRHIContext>& context, bool wait);

    bool IsValid() const { return QueryHeap != nullptr; }
    const std::vector<uint32_t>& GetPendingSlots() const { return PendingSlots; }
    uint32_t GetCurrentSlot() const { return CurrentSlot; }
    uint32_t GetSlotCount() const { return SlotCount; }

private:
    std::string Name;
    ID3D12QueryHeap* QueryHeap = nullptr;
    std::vector<FComPointer<FRHIGPUUploadBuffer>> ReadbackSlots;
    std::vector<uint32_t> PendingSlots;
    uint64_t LastResult = ~uint64_t(0);
    uint32_t CurrentSlot = 0;
    uint32_t SlotCount = 1;
    FComPointer<FRHIContext> HeldContext;
};

// The timestamp frequency of the queue.
class FRHIDisjointQuery : public FRHIQueryBase
{
public:
    explicit FRHIDisjointQuery(FRHIDevice* device);

    void Begin(FComPointer<FRHIContext>& context) override;
    void End(FComPointer<FRHIContext>& context) override;
    uint64_t GetFrequency(FComPointer<FRHIContext>& context, bool wait);

private:
    uint64_t Frequency = ~uint64_t(0);
    FComPointer<FRHIContext> HeldContext;
};

// One GPU timestamp; it has only an end.
class FRHITimeQuery : public FRHIQueryBase
{
public:
    explicit FRHITimeQuery(FRHIDevice* device);
    ~FRHITimeQuery() override;

    void Begin(FComPointer<FRHIContext>&) override {}
    void End(FComPointer<FRHIContext>& context) override;
    uint64_t GetTimestamp(FComPointer<FRHIContext>& context, bool wait);

private:
    ID3D12QueryHeap* QueryHeap = nullptr;
    FComPointer<FRHIGPUUploadBuffer> Readback;
    uint64_t Timestamp = ~uint64_t(0);
};

// A block of GPU timestamps resolved into one read-back buffer: for a profiler that writes
// many stamps a frame and reads them a few frames later, without waiting for the GPU.
class FRHITimestampQueries : public FRHIResource
{
public:
    FRHITimestampQueries(FRHIDevice* device, uint32_t count);
    ~FRHITimestampQueries() override;

    bool IsValid() const { return QueryHeap != nullptr; }
    uint32_t GetCount() const { return Count; }

    // Stamps the time the GPU reaches this point of the context's commands; an index past
    // the block is ignored.
    void Write(FComPointer<FRHIContext>& context, uint32_t index);
    // Copies stamps [0, count) into the read-back buffer at the end of what is recorded.
    void Resolve(FComPointer<FRHIContext>& context, uint32_t count);
    // The resolved stamps, once no submitted work still writes them: false (and nothing
    // copied) while it does and wait is false, on a secondary context, or for a count past
    // the block.
    bool Read(FComPointer<FRHIContext>& context, uint64_t* stamps, uint32_t count, bool wait);

private:
    ID3D12QueryHeap* QueryHeap = nullptr;
    FComPointer<FRHIGPUUploadBuffer> Readback;
    uint32_t Count = 0;
};

// GPU seconds between two timestamps.
class FRHIPerformanceBlock : public FRHIResource
{
public:
    explicit FRHIPerformanceBlock(FRHIDevice* device);

    void Begin(FComPointer<FRHIContext>& context);
    void End(FComPointer<FRHIContext>& context);
    float GetElapsedSeconds(FComPointer<FRHIContext>& context, bool flush);

private:
    FComPointer<FRHIDisjointQuery> Disjoint;
    FComPointer<FRHITimeQuery> StartTime;
    FComPointer<FRHITimeQuery> EndTime;
    uint32_t State = 0;
    float LastSeconds = -1.0f;
};
