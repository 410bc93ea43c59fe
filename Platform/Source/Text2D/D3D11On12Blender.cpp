/*
 * Draws premultiplied CPU pixels over a rectangle of a Direct3D 12 texture on the GPU, without
 * waiting. Blend checks its inputs and builds the shared fence, root signature and two pipelines
 * once through CreatePipelines. It then takes a finished allocator, list and upload buffer from
 * TakeSubmission, packs the rows into that buffer, and records one scissored draw between two
 * state transitions. It executes the list and signals the fence. Each submission keeps the texture
 * referenced until the fence passes its value; TakeSubmission drops finished ones, and the
 * destructor waits for all of them.
 */
#include "Text2D/D3D11On12Blender.h"

#include "ShaderCompiler/D3DCompiler.h"

#include <sched.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace
{
// The rectangle's pixels come from a buffer of tight rows; Swap reads them as B, G, R, A.
const char ShaderSource[] = R"(
cbuffer Placement : register(b0)
{
    uint Left;
    uint Top;
    uint RowLength;
    uint Swap;
};
ByteAddressBuffer Pixels : register(t0);

float4 VSMain(uint id : SV_VertexID) : SV_Position
{
    // One triangle over the whole target; the scissor keeps the rectangle.
    float2 corner = float2((id << 1) & 2, id & 2);
    return float4(corner * float2(2, -2) + float2(-1, 1), 0, 1);
}

float4 PSMain(float4 position : SV_Position) : SV_Target
{
    uint2 pixel = uint2(position.xy) - uint2(Left, Top);
    uint value = Pixels.Load((pixel.y * RowLength + pixel.x) * 4);
    float4 color = float4(value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu, value >> 24) / 255.0;
    return Swap != 0u ? color.bgra : color;
}
)";

// At most this many blends wait on the queue; one more waits for the oldest.
constexpr size_t MaxSubmissions = 16;
// Upload buffers grow in these steps, so that buffers of nearby sizes are reused.
constexpr UINT64 BufferGranule = 64 * 1024;

struct FBytecode
{
    std::vector<uint8_t> Vertex;
    std::vector<uint8_t> Pixel;
};

// Compiles one entry point of ShaderSource; the length leaves out the literal's terminating zero.
// Compiler messages are discarded, and code is left untouched on failure.
bool Compile(const char* entry, const char* target, std::vector<uint8_t>& code)
{
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT result = D3DCompile(ShaderSource, sizeof(ShaderSource) - 1, "Text2DBlend", nullptr, nullptr, entry,
                                      target, 0, 0, &blob, &errors);
    if (errors)
        errors->Release();
    if (FAILED(result) || !blob)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
    code.assign(bytes, bytes + blob->GetBufferSize());
    blob->Release();
    return true;
}

// Compiled once for the process: every device draws with the same two shaders.
const FBytecode& GetBytecode()
{
    // A function-local static is initialized only once, even if first calls race; a failure is
    // kept too, as empty bytecode, so it is never retried.
    static const FBytecode bytecode = [] {
        FBytecode compiled;
        // If the pixel stage fails after the vertex stage succeeded, both are cleared, so callers
        // need to test only for emptiness.
        if (!Compile("VSMain", "vs_5_0", compiled.Vertex) || !Compile("PSMain", "ps_5_0", compiled.Pixel))
            compiled = FBytecode{};
        return compiled;
    }();
    return bytecode;
}

// Records a transition for all subresources, or nothing when the states match. For example, a
// texture already in RENDER_TARGET gets no barrier before the draw.
void AddBlendTransition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                   D3D12_RESOURCE_STATES after)
{
    if (before == after)
        return;
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    list->ResourceBarrier(1, &barrier);
}
} // namespace

// The blender holds its own references, so its owner may release its references to device and
// queue first.
FD3D11On12Blender::FD3D11On12Blender(ID3D12Device* device, ID3D12CommandQueue* queue) : Device(device), Queue(queue)
{
    Device->AddRef();
    Queue->AddRef();
}

FD3D11On12Blender::~FD3D11On12Blender()
{
    // The last signaled value lies above every submission's, so after this wait the queue uses no
    // buffer or texture. WaitFor returns at once if no fence was ever made.
    WaitFor(FenceValue);
    for (FSubmission& submission : Submissions)
        Release(submission);
    for (ID3D12PipelineState*& pipeline : Pipelines)
        if (pipeline)
            pipeline->Release();
    if (RootSignature)
        RootSignature->Release();
    if (Fence)
        Fence->Release();
    Queue->Release();
    Device->Release();
}

// Releases whatever the submission holds and resets it to empty, so a second call does nothing.
void FD3D11On12Blender::Release(FSubmission& submission)
{
    for (IUnknown* object : {static_cast<IUnknown*>(submission.Texture), static_cast<IUnknown*>(submission.Buffer),
                             static_cast<IUnknown*>(submission.List), static_cast<IUnknown*>(submission.Allocator)})
        if (object)
            object->Release();
    submission = FSubmission{};
}

// Busy-waits, yielding the thread, because no event is attached to the fence.
void FD3D11On12Blender::WaitFor(UINT64 value)
{
    // A removed device reports UINT64_MAX, which ends the wait.
    while (Fence && Fence->GetCompletedValue() < value)
        sched_yield();
}

bool FD3D11On12Blender::CreatePipelines()
{
    // Creation is tried only once. Later calls report whether both pipelines exist, so a failing
    // device is not retried on every blend.
    if (PipelinesTried)
        return Pipelines[0] && Pipelines[1];
    PipelinesTried = true;
    const FBytecode& bytecode = GetBytecode();
    if (bytecode.Vertex.empty() || bytecode.Pixel.empty())
        return false;
    if (FAILED(Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&Fence))))
        return false;

    // Parameter 0 is four 32-bit constants at b0 (the shader's Left, Top, RowLength, Swap).
    // Parameter 1 is a root SRV at t0 for Pixels, so no descriptor heap is needed.
    D3D12_ROOT_PARAMETER parameters[2]{};
    parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    parameters[0].Constants = {0, 0, 4};
    parameters[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    parameters[1].Descriptor = {0, 0};
    parameters[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    D3D12_ROOT_SIGNATURE_DESC rootDesc{};
    rootDesc.NumParameters = 2;
    rootDesc.pParameters = parameters;
    ID3DBlob* serialized = nullptr;
    ID3DBlob* errors = nullptr;
    HRESULT result = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, &serialized, &errors);
    if (errors)
        errors->Release();
    if (FAILED(result) || !serialized)
        return false;
    result = Device->CreateRootSignature(0, serialized->GetBufferPointer(), serialized->GetBufferSize(),
                                         IID_ID3D12RootSignature, reinterpret_cast<void**>(&RootSignature));
    serialized->Release();
    if (FAILED(result))
        return false;

    // There is no input layout: the vertex shader builds its triangle from SV_VertexID alone.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
    desc.pRootSignature = RootSignature;
    desc.VS = {bytecode.Vertex.data(), bytecode.Vertex.size()};
    desc.PS = {bytecode.Pixel.data(), bytecode.Pixel.size()};
    // Source-over with premultiplied alpha, for the colour and the alpha alike.
    D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
    // Result = source + destination x (1 - source alpha). For example, source (0.5, 0, 0, 0.5)
    // over opaque blue (0, 0, 1, 1) gives (0.5, 0, 0.5, 1).
    blend.BlendEnable = TRUE;
    blend.SrcBlend = D3D12_BLEND_ONE;
    blend.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
    blend.BlendOp = D3D12_BLEND_OP_ADD;
    blend.SrcBlendAlpha = D3D12_BLEND_ONE;
    blend.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
    blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    blend.LogicOp = D3D12_LOGIC_OP_NOOP;
    blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    desc.SampleMask = UINT_MAX;
    desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    desc.RasterizerState.DepthClipEnable = TRUE;
    desc.DepthStencilState.DepthEnable = FALSE;
    desc.DepthStencilState.StencilEnable = FALSE;
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    desc.NumRenderTargets = 1;
    desc.SampleDesc.Count = 1;
    // The pipelines differ only in target format: index 0 is RGBA and 1 is BGRA, the order Blend's
    // swap flag selects.
    const DXGI_FORMAT formats[2] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM};
    for (int i = 0; i < 2; ++i)
    {
        desc.RTVFormats[0] = formats[i];
        if (FAILED(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState,
                                                       reinterpret_cast<void**>(&Pipelines[i]))))
            return false;
    }
    return true;
}

// One pass over the submissions does three things. It releases the texture of each one the fence
// has passed, picks the finished one with the largest buffer, and notes the oldest by fence value.
FD3D11On12Blender::FSubmission* FD3D11On12Blender::TakeSubmission(UINT64 size)
{
    FSubmission* spare = nullptr;
    FSubmission* oldest = nullptr;
    const UINT64 completed = Fence->GetCompletedValue();
    for (FSubmission& submission : Submissions)
    {
        if (submission.FenceValue <= completed && submission.Texture)
        {
            submission.Texture->Release();
            submission.Texture = nullptr;
        }
        if (submission.FenceValue <= completed && (!spare || submission.BufferSize > spare->BufferSize))
            spare = &submission;
        if (!oldest || submission.FenceValue < oldest->FenceValue)
            oldest = &submission;
    }
    // When none is finished and the limit is reached, the oldest is waited for and reused. This
    // keeps outstanding blends at MaxSubmissions or fewer.
    if (!spare && Submissions.size() >= MaxSubmissions)
    {
        WaitFor(oldest->FenceValue);
        if (oldest->Texture)
            oldest->Texture->Release();
        oldest->Texture = nullptr;
        spare = oldest;
    }
    // A new list is closed at once, like reused ones, because Blend resets before recording. The
    // returned pointer into Submissions stays valid only until the next push_back.
    if (!spare)
    {
        FSubmission submission;
        if (FAILED(Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                  reinterpret_cast<void**>(&submission.Allocator))) ||
            FAILED(Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, submission.Allocator, nullptr,
                                             IID_ID3D12GraphicsCommandList, reinterpret_cast<void**>(&submission.List))) ||
            FAILED(submission.List->Close()))
        {
            Release(submission);
            return nullptr;
        }
        Submissions.push_back(submission);
        spare = &Submissions.back();
    }
    // A buffer that is too small is replaced, rounded up to BufferGranule. For example, 100000
    // bytes gives (100000 + 65535) / 65536 = 2 granules, or 131072 bytes. If creation fails, the
    // size stays 0, so the next call tries again.
    if (spare->BufferSize < size)
    {
        if (spare->Buffer)
            spare->Buffer->Release();
        spare->Buffer = nullptr;
        spare->BufferSize = 0;
        const UINT64 granted = (size + BufferGranule - 1) / BufferGranule * BufferGranule;
        D3D12_HEAP_PROPERTIES heap{};
        heap.Type = D3D12_HEAP_TYPE_UPLOAD;
        heap.CreationNodeMask = 1;
        heap.VisibleNodeMask = 1;
        D3D12_RESOURCE_DESC bufferDesc{};
        bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        bufferDesc.Width = granted;
        bufferDesc.Height = 1;
        bufferDesc.DepthOrArraySize = 1;
        bufferDesc.MipLevels = 1;
        bufferDesc.Format = DXGI_FORMAT_UNKNOWN;
        bufferDesc.SampleDesc.Count = 1;
        bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        if (FAILED(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_ID3D12Resource,
                                                   reinterpret_cast<void**>(&spare->Buffer))))
            return nullptr;
        spare->BufferSize = granted;
    }
    return spare;
}

bool FD3D11On12Blender::Blend(ID3D12Resource* texture, D3D12_CPU_DESCRIPTOR_HANDLE view, DXGI_FORMAT viewFormat,
                              D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after, const D2D1_RECT_U& rect,
                              const void* rows, UINT32 rowPitch)
{
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    // rect is half-open: left 10 and right 14 cover columns 10 to 13, and right may equal the
    // texture width.
    if (rect.left >= rect.right || rect.top >= rect.bottom || rect.right > desc.Width || rect.bottom > desc.Height)
        return false;
    const UINT32 width = rect.right - rect.left;
    const UINT32 height = rect.bottom - rect.top;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!rows || rowPitch < rowBytes)
        return false;
    // Only the two UNORM views are accepted. swap selects the BGRA pipeline and has the shader
    // reorder the channels it loads.
    const bool swap = viewFormat == DXGI_FORMAT_B8G8R8A8_UNORM;
    if (!swap && viewFormat != DXGI_FORMAT_R8G8B8A8_UNORM)
        return false;
    if (!CreatePipelines())
        return false;
    // The buffer holds the rows tightly, width x 4 bytes each; for example, a 4 x 3 rectangle
    // needs 48 bytes.
    FSubmission* submission = TakeSubmission(static_cast<UINT64>(rowBytes) * height);
    if (!submission)
        return false;

    const D3D12_RANGE nothing{0, 0};
    void* mapped = nullptr;
    if (FAILED(submission->Buffer->Map(0, &nothing, &mapped)))
        return false;
    // Rows are repacked without the source pitch. With rowPitch 64 and width 10, row y comes from
    // byte y x 64 and lands at byte y x 40.
    for (UINT32 y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(mapped) + y * rowBytes, static_cast<const uint8_t*>(rows) + static_cast<size_t>(y) * rowPitch,
                    rowBytes);
    submission->Buffer->Unmap(0, nullptr);

    ID3D12GraphicsCommandList* list = submission->List;
    // Resetting the allocator is allowed because TakeSubmission returns only submissions whose
    // fence value has completed. If this or a later step fails, the submission keeps that
    // completed value and no texture, so it is reused next time.
    if (FAILED(submission->Allocator->Reset()) || FAILED(list->Reset(submission->Allocator, Pipelines[swap ? 1 : 0])))
        return false;
    AddBlendTransition(list, texture, before, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->SetGraphicsRootSignature(RootSignature);
    // RowLength is the width, so the shader finds pixel (x, y) at ((y - top) x width + (x - left))
    // x 4. For left 10, top 20 and width 4, pixel (12, 21) is at byte 24.
    const UINT constants[4] = {rect.left, rect.top, width, swap ? 1u : 0u};
    list->SetGraphicsRoot32BitConstants(0, 4, constants, 0);
    list->SetGraphicsRootShaderResourceView(1, submission->Buffer->GetGPUVirtualAddress());
    list->OMSetRenderTargets(1, &view, FALSE, nullptr);
    // The viewport spans the whole texture, so clip space maps onto texture pixels; only the
    // scissor limits the draw to rect.
    const D3D12_VIEWPORT viewport{0.0f, 0.0f, static_cast<FLOAT>(desc.Width), static_cast<FLOAT>(desc.Height), 0.0f, 1.0f};
    const D3D12_RECT scissor{static_cast<LONG>(rect.left), static_cast<LONG>(rect.top), static_cast<LONG>(rect.right),
                             static_cast<LONG>(rect.bottom)};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // The vertex shader turns ids 0, 1 and 2 into (-1, 1), (3, 1) and (-1, -3). This is one
    // triangle covering the whole target, shaded once per pixel inside the scissor.
    list->DrawInstanced(3, 1, 0, 0);
    AddBlendTransition(list, texture, D3D12_RESOURCE_STATE_RENDER_TARGET, after);
    if (FAILED(list->Close()))
        return false;
    ID3D12CommandList* lists[] = {list};
    Queue->ExecuteCommandLists(1, lists);
    // FenceValue is raised before signaling, so each submission's value is above all earlier ones;
    // the destructor's single wait relies on this.
    if (FAILED(Queue->Signal(Fence, ++FenceValue)))
        return false;
    submission->FenceValue = FenceValue;
    // The texture is referenced only once the work is queued. It is released by TakeSubmission or
    // the destructor after the fence passes.
    texture->AddRef();
    submission->Texture = texture;
    return true;
}
