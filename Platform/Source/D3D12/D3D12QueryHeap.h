/*
 * Declares the query heap: a Vulkan query pool plus the description it was made from, built only
 * through the static Create because the constructor is private.
 */
#pragma once

#include "D3D12/D3D12Device.h"

class FD3D12QueryHeap final : public TD3D12DeviceChild<ID3D12QueryHeap>
{
public:
    static HRESULT Create(FD3D12Device* device, const D3D12_QUERY_HEAP_DESC& desc, FD3D12QueryHeap** out);
    ~FD3D12QueryHeap() override;

    VkQueryPool Pool = VK_NULL_HANDLE;
    D3D12_QUERY_HEAP_DESC Desc{};

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    explicit FD3D12QueryHeap(FD3D12Device* device) : TD3D12DeviceChild(device) {}
};
