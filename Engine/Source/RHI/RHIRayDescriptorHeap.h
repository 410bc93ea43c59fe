#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <atomic>
#include <cstdint>

class FRHIDevice;

// A shader-visible descriptor heap written while one frame's shader tables are written:
// blocks are bumped off a cursor without locks and the whole heap is reset per frame.
class FRHIRayDescriptorHeap
{
public:
    static constexpr uint32_t ResourceDescriptors = 36936;
    static constexpr uint32_t ResourceCapacity = 0x9000;
    static constexpr uint32_t SamplerDescriptors = 2048;
    static constexpr uint32_t SamplerCapacity = 2032;

    // A CBV/SRV/UAV or sampler heap of the given size, of which capacity descriptors are
    // handed out. A heap that cannot be created is a fatal error.
    FRHIRayDescriptorHeap(FRHIDevice* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t descriptors, uint32_t capacity);
    ~FRHIRayDescriptorHeap();
    FRHIRayDescriptorHeap(const FRHIRayDescriptorHeap&) = delete;
    FRHIRayDescriptorHeap& operator=(const FRHIRayDescriptorHeap&) = delete;

    // First index of count consecutive descriptors; "Out of descriptors !" (fatal) when
    // they do not fit before the capacity.
    uint32_t Allocate(uint32_t count);
    void Reset() { Cursor.store(0); }

    D3D12_CPU_DESCRIPTOR_HANDLE GetCPUHandle(uint32_t index) const { return {SIZE_T(CPUStart.ptr + uint64_t(index) * CPUIncrement)}; }
    D3D12_GPU_DESCRIPTOR_HANDLE GetGPUHandle(uint32_t index) const { return {GPUStart.ptr + uint64_t(index) * GPUIncrement}; }
    ID3D12DescriptorHeap* GetHeap() const { return Heap; }
    uint32_t GetCapacity() const { return Capacity; }
    uint32_t GetCursor() const { return Cursor.load(); }

private:
    ID3D12DescriptorHeap* Heap = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE CPUStart{};
    uint32_t CPUIncrement = 0;
    D3D12_GPU_DESCRIPTOR_HANDLE GPUStart{};
    uint32_t GPUIncrement = 0;
    uint32_t Capacity = 0;
    std::atomic<uint32_t> Cursor{0};
};
