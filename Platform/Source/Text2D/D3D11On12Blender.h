#pragma once

// Blends what the 2D side drew onto a Direct3D 12 texture on the GPU: the pixels of a
// rectangle go to an upload buffer and one draw, scissored to the rectangle, lays them over
// the texture source-over with premultiplied alpha. Nothing is waited for: each submission
// keeps its buffer and the texture until the queue's fence passes it.

#include "Text2D/D2D1.h"

#include <directx/d3d12.h>

#include <vector>

class FD3D11On12Blender
{
public:
    FD3D11On12Blender(ID3D12Device* device, ID3D12CommandQueue* queue);
    // Waits for the submissions still on the queue.
    ~FD3D11On12Blender();
    FD3D11On12Blender(const FD3D11On12Blender&) = delete;
    FD3D11On12Blender& operator=(const FD3D11On12Blender&) = delete;

    // rows: premultiplied pixels of rect, rect's width x 4 bytes each, rowPitch apart, in the
    // byte order of view's format (R8G8B8A8_UNORM or B8G8R8A8_UNORM), a render-target view of
    // texture. The texture goes from before to RENDER_TARGET and then to after.
    bool Blend(ID3D12Resource* texture, D3D12_CPU_DESCRIPTOR_HANDLE view, DXGI_FORMAT viewFormat,
               D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after, const D2D1_RECT_U& rect, const void* rows,
               UINT32 rowPitch);

private:
    struct FSubmission
    {
        ID3D12CommandAllocator* Allocator = nullptr;
        ID3D12GraphicsCommandList* List = nullptr;
        ID3D12Resource* Buffer = nullptr;
        UINT64 BufferSize = 0;
        ID3D12Resource* Texture = nullptr; // held until the submission is done
        UINT64 FenceValue = 0;
    };

    bool CreatePipelines();
    // A submission the queue has finished with, its buffer at least size bytes; null on failure.
    FSubmission* TakeSubmission(UINT64 size);
    void WaitFor(UINT64 value);
    static void Release(FSubmission& submission);

    ID3D12Device* Device;
    ID3D12CommandQueue* Queue;
    ID3D12Fence* Fence = nullptr;
    UINT64 FenceValue = 0;
    ID3D12RootSignature* RootSignature = nullptr;
    // By byte order: R8G8B8A8 and B8G8R8A8 targets.
    ID3D12PipelineState* Pipelines[2] = {nullptr, nullptr};
    bool PipelinesTried = false;
    std::vector<FSubmission> Submissions;
};
