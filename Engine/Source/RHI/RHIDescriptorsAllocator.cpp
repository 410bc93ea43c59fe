/*
 * Two descriptor allocators. FRHIDescriptorsAllocator hands out single slots of a
 * non-shader-visible heap, tracked by an atomic bitmap. Its indices start at 1, and 0 means
 * failure. FRHITemporalDescriptorHeapPool hands out contiguous ranges from shader-visible heaps by
 * advancing each heap's used count. A full heap is parked and a free or new heap takes over.
 * Recycle tags parked heaps with a fence value and frees them once the GPU's completed value
 * reaches it. Init must come before Allocate.
 */
#include "RHI/RHIDescriptorsAllocator.h"

#include "Core/Log.h"

#include <algorithm>

FRHIDescriptorsAllocator::FRHIDescriptorsAllocator()
{
    for (std::atomic<uint32_t>& word : Bitmap)
        word.store(0);
}

FRHIDescriptorsAllocator::~FRHIDescriptorsAllocator() = default;

void FRHIDescriptorsAllocator::Init(ID3D12Device* device, uint32_t requestedSize, D3D12_DESCRIPTOR_HEAP_TYPE type)
{
    // The size is rounded down to whole 32-bit words and clamped, e.g. 100 gives 96, 10 gives 32,
    // and anything above MaxWords*32 is capped there.
    uint32_t size = requestedSize & ~31u;
    size = std::min(std::max(size, 32u), MaxWords * 32);
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = type;
    desc.NumDescriptors = size;
    desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    desc.NodeMask = 0;
    if (FAILED(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&Heap))) || !Heap)
    {
        Heap = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create DescriptorHeap !");
        return;
    }
    Heap->SetName(L"DescriptorsAllocator Heap");
    HeapType = type;
    CPUStart = Heap->GetCPUDescriptorHandleForHeapStart().ptr;
    // The heap is not shader visible, so it has no GPU handle.
    GPUStart = 0;
    CPUIncrement = GPUIncrement = device->GetDescriptorHandleIncrementSize(type);
    WordCount = size / 32;
    for (std::atomic<uint32_t>& word : Bitmap)
        word.store(0);
}

// Scans for a word with a clear bit and claims that bit with a compare-exchange. After up to 33
// passes over all words it gives up and returns 0. The index is slot+1, e.g. word 2, bit 5 gives
// 2*32+5+1 = 70.
uint32_t FRHIDescriptorsAllocator::Allocate()
{
    for (uint32_t pass = 0; pass <= 32; ++pass)
    {
        for (uint32_t w = 0; w < WordCount; ++w)
        {
            uint32_t value = Bitmap[w].load();
            if (value == 0xFFFFFFFFu)
                continue;
            // This is the lowest clear bit, e.g. value 0b0111 gives bit 3.
            const uint32_t bit = uint32_t(__builtin_ctz(~value));
            // A lost race moves on to the next word; this word is tried again on the next pass.
            if (Bitmap[w].compare_exchange_strong(value, value | (1u << bit)))
                return w * 32 + bit + 1;
        }
    }
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "DescriptorHeap table is full - cannot allocate new entry !");
    return 0;
}

void FRHIDescriptorsAllocator::Free(uint32_t index)
{
    // Ignores 0 and out-of-range indices. Index 70 clears bit 5 of word 2, and freeing an
    // already-free slot changes nothing.
    if (index == 0 || index > WordCount * 32)
        return;
    const uint32_t slot = index - 1;
    Bitmap[slot / 32].fetch_and(~(1u << (slot % 32)));
}

// Returns the allocator to its uninitialised state, so Init is needed again before use.
void FRHIDescriptorsAllocator::Release()
{
    for (std::atomic<uint32_t>& word : Bitmap)
        word.store(0);
    if (Heap)
        Heap->Release();
    Heap = nullptr;
    WordCount = 0;
    HeapType = D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES;
    CPUStart = GPUStart = 0;
    CPUIncrement = GPUIncrement = 0;
}

FRHITemporalDescriptorHeap::FRHITemporalDescriptorHeap(ID3D12Device* device, uint32_t capacity, uint32_t slack, uint32_t heapType)
    : Capacity(capacity)
{
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE(heapType);
    // Ranges are checked only against Capacity, so Allocate never hands out the slack descriptors.
    desc.NumDescriptors = capacity + slack;
    desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    if (FAILED(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&Heap))) || !Heap)
    {
        Heap = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create DescriptorHeap !");
        return;
    }
    Heap->SetName(L"Context TemporalDescriptorHeap");
    CPUStart = Heap->GetCPUDescriptorHandleForHeapStart().ptr;
    GPUStart = Heap->GetGPUDescriptorHandleForHeapStart().ptr;
    CPUIncrement = GPUIncrement = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE(heapType));
}

FRHITemporalDescriptorHeap::~FRHITemporalDescriptorHeap()
{
    if (Heap)
        Heap->Release();
}

FRHITemporalDescriptorHeapPool::~FRHITemporalDescriptorHeapPool()
{
    Reset();
}

void FRHITemporalDescriptorHeapPool::Init(ID3D12Device* device, uint32_t capacity, uint32_t slack, uint32_t heapType)
{
    Reset();
    Device = device;
    Capacity = capacity;
    Slack = slack;
    HeapType = heapType;
    // Four heaps start on the free list. The current heap is chosen on the first Allocate.
    for (int i = 0; i < 4; ++i)
    {
        auto* heap = new FRHITemporalDescriptorHeap(device, capacity, slack, heapType);
        AllHeaps.push_back(heap);
        FreeHeaps.push_back(heap);
    }
}

FRHIDescriptorHeapRange FRHITemporalDescriptorHeapPool::Allocate(uint32_t count)
{
    if (count > Capacity)
    {
        // No heap can ever hold it: asking for a fresh heap would loop for ever.
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Temporal descriptor request of %u exceeds the heap capacity of %u !", count,
            Capacity);
        return {};
    }
    for (;;)
    {
        if (CurrentHeap)
        {
            FRHITemporalDescriptorHeap* heap = CurrentHeap;
            uint32_t used = heap->UsedCount.load();
            bool full = false;
            for (;;)
            {
                if (count == 0)
                    break;
                // For example, with capacity 1024, 1000 used and 30 requested, the heap is full.
                // It is parked with its count unchanged, and the outer loop takes another heap.
                if (heap->Capacity < used + count)
                {
                    full = true;
                    break;
                }
                // On failure, used is reloaded, so the capacity check runs again with the new
                // count.
                if (heap->UsedCount.compare_exchange_weak(used, used + count))
                    break;
            }
            if (!full)
                return {heap->Heap, used, heap->CPUStart, heap->CPUIncrement, heap->GPUStart, heap->GPUIncrement};
            InUseHeaps.push_back(heap);
            CurrentHeap = nullptr;
        }
        if (!FreeHeaps.empty())
        {
            CurrentHeap = FreeHeaps.back();
            FreeHeaps.pop_back();
        }
        else
        {
            CurrentHeap = new FRHITemporalDescriptorHeap(Device, Capacity, Slack, HeapType);
            AllHeaps.push_back(CurrentHeap);
        }
    }
}

// Heaps parked since the last call have tag 0 and take this submission's tag. A heap is freed once
// completed reaches its tag, e.g. tag 12 stays at completed 11 and returns at 12. The current heap
// is never recycled here.
void FRHITemporalDescriptorHeapPool::Recycle(uint64_t tag, uint64_t completed)
{
    for (size_t i = 0; i < InUseHeaps.size();)
    {
        FRHITemporalDescriptorHeap* heap = InUseHeaps[i];
        if (heap->FenceTag == 0)
            heap->FenceTag = tag;
        if (heap->FenceTag <= completed)
        {
            heap->UsedCount.store(0);
            heap->FenceTag = 0;
            FreeHeaps.push_back(heap);
            InUseHeaps.erase(InUseHeaps.begin() + ptrdiff_t(i));
            // The next heap has shifted into index i, so i is not advanced.
            continue;
        }
        ++i;
    }
}

// Deletes every heap. With Capacity reset to 0, any nonzero request is rejected until Init runs
// again.
void FRHITemporalDescriptorHeapPool::Reset()
{
    for (FRHITemporalDescriptorHeap* heap : AllHeaps)
        delete heap;
    AllHeaps.clear();
    FreeHeaps.clear();
    InUseHeaps.clear();
    CurrentHeap = nullptr;
    Device = nullptr;
    Capacity = Slack = 0;
    HeapType = D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES;
}
