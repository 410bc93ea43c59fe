#pragma once

#include "RHI/RHIResource.h"

#include <atomic>
#include <mutex>
#include <vector>

class FRHIContextPrimary;

// One direct command list with its allocator, the objects its commands use (kept alive
// until the GPU has executed them) and the fence value of its submission.
class FRHICommandList : public FRHIResource
{
public:
    FRHICommandList(FRHIDevice* device, int32_t type = FRHIRT_CommandList);
    ~FRHICommandList() override;

    void MarkInUse() { InUse = 1; }
    bool IsInUse() const { return InUse != 0; }

    // Closes and executes the list (after the barrier list, when given) and signals the
    // next fence value. A list with no commands is not executed.
    void Execute(FRHIDevice* device, FRHIContextPrimary* primary, FRHICommandList* barrierList);
    // Ready for recording again. The kept objects move to released (when given) so the
    // caller can drop them after leaving its locks; otherwise they are dropped here.
    void Reset(std::vector<FComPointer<FRHIResource>>* released = nullptr);

    bool ReferencesResource(const FComPointer<FRHIGPUResource>& resource) const;
    bool ReferencesResource(ID3D12Resource* resource) const;
    void KeepAlive(FRHIResource* object);
    void AddCommand(uint32_t count = 1) { CommandCount += count; }
    uint32_t GetCommandCount() const { return CommandCount; }
    uint64_t GetFenceValue() const { return FenceValue.load(std::memory_order_acquire); }
    size_t GetKeptAliveCount() const;

    ID3D12GraphicsCommandList* GetList() const { return List; }
    ID3D12GraphicsCommandList4* GetList4() const { return List4; }

private:
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12GraphicsCommandList4* List4 = nullptr;
    ID3D12CommandAllocator* Allocator = nullptr;
    std::atomic<uint64_t> FenceValue{0};
    uint8_t InUse = 0;
    // Open for recording (a list must be closed before it is reset).
    uint8_t Open = 1;
    uint32_t CommandCount = 0;
    // Read by pool scans on other threads while the recording thread appends.
    mutable std::mutex KeptAliveLock;
    std::vector<FComPointer<FRHIResource>> KeptAlive;
};
