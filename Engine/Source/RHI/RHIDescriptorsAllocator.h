#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Lock-free slot allocator over one CPU-only descriptor heap. Indices are 1-based; 0 is
// "no descriptor".
class FRHIDescriptorsAllocator
{
public:
    static constexpr uint32_t MaxWords = 256;

    FRHIDescriptorsAllocator();
    ~FRHIDescriptorsAllocator();

    // Size rounded down to a multiple of 32, kept within 32..8192.
    void Init(ID3D12Device* device, uint32_t requestedSize, D3D12_DESCRIPTOR_HEAP_TYPE type);
    uint32_t Allocate();
    void Free(uint32_t index);
    void Release();

    D3D12_CPU_DESCRIPTOR_HANDLE GetCPUHandle(uint32_t index) const { return {SIZE_T(CPUStart + uint64_t(index - 1) * CPUIncrement)}; }
    D3D12_GPU_DESCRIPTOR_HANDLE GetGPUHandle(uint32_t index) const { return {GPUStart + uint64_t(index - 1) * GPUIncrement}; }
    ID3D12DescriptorHeap* GetHeap() const { return Heap; }
    uint32_t GetSize() const { return WordCount * 32; }
    uint32_t GetHeapType() const { return HeapType; }

private:
    ID3D12DescriptorHeap* Heap = nullptr;
    std::atomic<uint32_t> Bitmap[MaxWords];
    uint32_t WordCount = 0;
    uint32_t HeapType = D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES;
    uint64_t CPUStart = 0;
    uint32_t CPUIncrement = 0;
    uint64_t GPUStart = 0;
    uint32_t GPUIncrement = 0;
};

// One shader-visible heap of a context's temporal pool.
struct FRHITemporalDescriptorHeap
{
    FRHITemporalDescriptorHeap(ID3D12Device* device, uint32_t capacity, uint32_t slack, uint32_t heapType);
    ~FRHITemporalDescriptorHeap();

    ID3D12DescriptorHeap* Heap = nullptr;
    uint64_t CPUStart = 0;
    uint32_t CPUIncrement = 0;
    uint64_t GPUStart = 0;
    uint32_t GPUIncrement = 0;
    uint32_t Capacity = 0;
    std::atomic<uint32_t> UsedCount{0};
    // 0 = untagged; otherwise the fence value after which the heap may be reused.
    uint64_t FenceTag = 0;
};

struct FRHIDescriptorHeapRange
{
    ID3D12DescriptorHeap* Heap = nullptr;
    uint32_t FirstIndex = 0;
    uint64_t CPUStart = 0;
    uint32_t CPUIncrement = 0;
    uint64_t GPUStart = 0;
    uint32_t GPUIncrement = 0;

    D3D12_CPU_DESCRIPTOR_HANDLE GetCPUHandle(uint32_t slot) const { return {SIZE_T(CPUStart + uint64_t(FirstIndex + slot) * CPUIncrement)}; }
    D3D12_GPU_DESCRIPTOR_HANDLE GetGPUHandle(uint32_t slot) const { return {GPUStart + uint64_t(FirstIndex + slot) * GPUIncrement}; }
};

// Shader-visible heaps from which ranges are bump-allocated; filled heaps are reused once
// the fence value they were tagged with has completed.
class FRHITemporalDescriptorHeapPool
{
public:
    FRHITemporalDescriptorHeapPool() = default;
    ~FRHITemporalDescriptorHeapPool();
    FRHITemporalDescriptorHeapPool(const FRHITemporalDescriptorHeapPool&) = delete;
    FRHITemporalDescriptorHeapPool& operator=(const FRHITemporalDescriptorHeapPool&) = delete;

    void Init(ID3D12Device* device, uint32_t capacity, uint32_t slack, uint32_t heapType);
    // A request above the heap capacity can never be served and is a fatal error.
    FRHIDescriptorHeapRange Allocate(uint32_t count);
    // Tags untagged filled heaps with tag and frees those whose tag has completed.
    void Recycle(uint64_t tag, uint64_t completed);
    void Reset();

    size_t GetHeapCount() const { return AllHeaps.size(); }
    size_t GetFreeCount() const { return FreeHeaps.size(); }
    size_t GetInUseCount() const { return InUseHeaps.size(); }
    FRHITemporalDescriptorHeap* GetCurrentHeap() const { return CurrentHeap; }

private:
    std::vector<FRHITemporalDescriptorHeap*> AllHeaps;
    std::vector<FRHITemporalDescriptorHeap*> FreeHeaps;
    std::vector<FRHITemporalDescriptorHeap*> InUseHeaps;
    FRHITemporalDescriptorHeap* CurrentHeap = nullptr;
    ID3D12Device* Device = nullptr;
    uint32_t Capacity = 0;
    uint32_t Slack = 0;
    uint32_t HeapType = D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES;
};
