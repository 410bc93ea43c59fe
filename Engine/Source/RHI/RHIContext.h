#pragma once

#include "Core/NameKey.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIDescriptorsAllocator.h"
#include "RHI/RHIResource.h"
#include "RHI/RHIResourceState.h"
#include "Text2D/D2D1.h"

#include <cstdint>
#include <string>
#include <string_view>

class FRHIBaseShaderCB;
class FRHIBitmap;
class FRHIFont;
class FRHITextLayout;
class FRHIBuffer;
class FRHIComputeShader;
class FRHIFramebuffer;
class FRHIIndexBuffer;
class FRHILinkedProgram;
class FRHIQueryBase;
class FRHIRenderstate;
class FRHITexture;
class FRHITexture2D;
class FRHIVertexBuffer;
class FRHIVertexDeclaration;

// Stored as bounds, not as origin and size.
struct FRHIViewport
{
    float Left;
    float Right;
    float Top;
    float Bottom;
    float MinDepth;
    float MaxDepth;
};

struct FRHIScissorRect
{
    int32_t Left;
    int32_t Right;
    int32_t Top;
    int32_t Bottom;
};

class FRHIContext;

// Sees the GPU event scopes a context records.
class IRHIGPUEventListener
{
public:
    virtual ~IRHIGPUEventListener() = default;
    virtual void OnBeginEvent(FRHIContext* context, const wchar_t* name) = 0;
    virtual void OnBeginEvent(FRHIContext* context, std::string_view name) = 0;
    virtual void OnEndEvent(FRHIContext* context) = 0;
};

// Records GPU work into one command list at a time. Every use of a resource asks for a
// state with TransitionResource; the first use in a recording is resolved at submission.
class FRHIContext : public FRHIResource
{
public:
    FRHIContext(FRHIDevice* device, const char* name);
    ~FRHIContext() override;

    virtual bool IsRecording() const { return Recording != 0; }
    virtual bool IsPrimary() const { return false; }
    virtual void Flush() {}
    virtual void Submit() {}
    virtual void ExecuteContext(FRHIContext*) {}
    virtual void Begin();
    virtual void End();

    void ClearState();
    void InvalidateState();

    // Framebuffer binding.
    void BindFramebuffer(FRHIFramebuffer* framebuffer);
    void UnbindFramebuffer();
    FRHIFramebuffer* GetFramebuffer() const { return Framebuffer.Get(); }
    ID3D12GraphicsCommandList* PrepareExternalDraw();

    // Viewports and scissor rectangles; recorded at the next draw.
    void SetViewport(const FRHIViewport& viewport);
    void SetViewports(const FRHIViewport* viewports, uint32_t count);
    const FRHIViewport& GetViewport(uint32_t index) const { return Viewports[index]; }
    uint32_t GetViewportCount() const { return ViewportCount; }
    void SetScissorRect(const FRHIScissorRect& rect);
    void SetScissorRects(const FRHIScissorRect* rects, uint32_t count);
    const FRHIScissorRect& GetScissorRect(uint32_t index) const { return ScissorRects[index]; }
    uint32_t GetScissorCount() const { return ScissorCount; }
    // Records the stored viewports and one scissor rectangle per viewport when a setter ran.
    void ApplyViewports(bool scissorEnable);

    static uint32_t GetPrimitiveCount(uint32_t vertexCount, uint32_t topology);

    // Draws. Each first applies the state that changed since the last draw.
    void Draw(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program, FRHIVertexDeclaration* declaration,
        FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, uint32_t vertexCount, uint32_t startVertex);
    void DrawInstanced(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount,
        uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance);
    void DrawIndexed(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program, FRHIVertexDeclaration* declaration,
        FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, FRHIIndexBuffer* indexBuffer, uint32_t indexFormat,
        uint32_t byteOffset, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
    void DrawIndexedInstanced(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount,
        FRHIIndexBuffer* indexBuffer, uint32_t indexFormat, uint32_t byteOffset, uint32_t indexCount, uint32_t instanceCount,
        uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);
    void DrawIndirect(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount,
        FRHIBuffer* arguments, uint32_t byteOffset);

    // Compute: binds the shader with its bindings and dispatches the groups.
    void Dispatch(FRHIComputeShader* shader, FRHIBaseShaderCB* bindings, uint32_t x, uint32_t y, uint32_t z);

    // Resource operations.
    void TransitionResource(ID3D12Resource* resource, int32_t subresource, uint32_t state);
    void CopyResource(FRHIResource* destination, FRHIResource* source);
    // The whole first subresource of a 2D texture into another's first, its corner at (x, y).
    // False, with nothing recorded, unless the formats match and the source fits.
    bool CopyTexture(FRHITexture2D* destination, uint32_t x, uint32_t y, FRHITexture2D* source);
    // Destination a 2D texture or 2D array, source a multisampled one; same subresource on both.
    void ResolveSubresource(FRHITexture* destination, FRHITexture* source, uint32_t subresource);
    void ClearRenderTarget(FRHITexture* texture, const float color[4]);
    void ClearUAVFloat(FRHITexture* texture, const float values[4]);
    void ClearUAVUint(FRHITexture* texture, const uint32_t values[4]);
    void UAVBarrier();
    void UAVBarrierAll();
    void AliasingBarrier();
    void GenerateMipmaps(FRHITexture* texture);
    void ClearDepthStencilTarget(FRHITexture* texture);
    void CopyStructure();
    void CopySubResource();

    // Queries: the query's begin or end on this context, while recording.
    void BeginQuery(FRHIQueryBase* query);
    void EndQuery(FRHIQueryBase* query);

    // Shader-binding services.
    void SetDescriptorHeaps(ID3D12DescriptorHeap* resourceHeap, ID3D12DescriptorHeap* samplerHeap);
    void ResetDescriptorHeaps();
    void CopyDescriptors(const FRHIDescriptorHeapRange& range, uint32_t offset, const D3D12_CPU_DESCRIPTOR_HANDLE* handles,
        uint32_t count, D3D12_DESCRIPTOR_HEAP_TYPE heapType);
    FRHITemporalDescriptorHeapPool& GetResourceDescriptorPool() { return ResourcePool; }
    FRHITemporalDescriptorHeapPool& GetSamplerDescriptorPool() { return SamplerPool; }

    // Pipeline-state services for the binding code and the draws.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC& GetGraphicsDesc() { return GraphicsDesc; }
    D3D12_COMPUTE_PIPELINE_STATE_DESC& GetComputeDesc() { return ComputeDesc; }
    void InvalidateGraphicsKey() { GraphicsStateKey = 0; }
    void InvalidateComputeKey() { ComputeStateKey = 0; }
    uint64_t ComputeGraphicsStateKey();
    uint64_t ComputeComputeStateKey();
    // Sets the graphics or compute pipeline state of the current description when its key changed.
    void ApplyGraphicsPipelineState();
    void ApplyComputePipelineState();

    // 2D drawing onto a texture shared with 2D, on the primary context only. Begin2D submits
    // the work recorded so far; End2D hands the texture back and resets the cached state.
    // Every draw does nothing outside a Begin2D/End2D pair.
    bool Begin2D(FRHITexture2D* texture, bool clear, const D2D1_COLOR_F& color);
    void End2D();
    FRHITexture2D* Get2DTarget() const { return Target2D.Get(); }
    // rect null: the whole target. Decoration flags 1 underline, 2 line through, 4 overline.
    void DrawTextW(const std::wstring& text, FRHIFont* font, const D2D1_COLOR_F& color, const D2D1_RECT_F* rect,
        uint32_t textAlignment, uint32_t paragraphAlignment, uint32_t decorationFlags);
    // UTF-8 text.
    void DrawText(const std::string& text, FRHIFont* font, const D2D1_COLOR_F& color, const D2D1_RECT_F* rect,
        uint32_t textAlignment, uint32_t paragraphAlignment, uint32_t decorationFlags);
    void DrawTextLayout(FRHITextLayout* layout, D2D1_POINT_2F origin, const D2D1_COLOR_F& color, bool clip, bool snap,
        bool underline, bool strikethrough);
    void DrawLine(D2D1_POINT_2F from, D2D1_POINT_2F to, const D2D1_COLOR_F& color, float strokeWidth);
    void DrawEllipse(D2D1_POINT_2F center, D2D1_POINT_2F radii, const D2D1_COLOR_F& color, float strokeWidth);
    void DrawRectangle(const D2D1_RECT_F& rect, const D2D1_COLOR_F& color, float strokeWidth, bool fill);
    void DrawRoundedRectangle(const D2D1_RECT_F& rect, D2D1_POINT_2F radii, const D2D1_COLOR_F& color, float strokeWidth,
        bool thin);
    // source null: the whole bitmap.
    void DrawBitmap(FRHIBitmap* bitmap, const D2D1_RECT_F& destination, const D2D1_RECT_F* source, float opacity);

    void UnbindResources(bool, bool, bool, bool, bool) { IsRecording(); }
    // Named stretches of GPU work: nothing is recorded for them, but a listener (the frame
    // profiler) sees each one. Narrow names are for names made at run time (effects).
    void BeginEvent(const wchar_t* name)
    {
        if (EventListener)
            EventListener->OnBeginEvent(this, name);
    }
    void BeginEvent(std::string_view name)
    {
        if (EventListener)
            EventListener->OnBeginEvent(this, name);
    }
    void EndEvent()
    {
        if (EventListener)
            EventListener->OnEndEvent(this);
    }
    void SetEventListener(IRHIGPUEventListener* listener) { EventListener = listener; }
    IRHIGPUEventListener* GetEventListener() const { return EventListener; }

    FRHICommandList* GetCommandList() const { return CommandList.Get(); }
    const std::string& GetName() const { return Name; }
    const FRHIResourceStateMap& GetFirstUseStates() const { return FirstUseStates; }
    const FRHIResourceStateMap& GetCurrentStates() const { return CurrentStates; }

protected:
    // Records a pipeline state change to the state of the key; nothing when the state is null.
    void SetPipelineStateOf(uint64_t key, ID3D12PipelineState* state);
    friend class FRHIContextPrimary;

    void ResetCachedState();
    bool PrepareDraw(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program, FRHIVertexDeclaration* declaration);
    void SetVertexBuffers(FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* buffers, uint32_t count);
    void SetIndexBuffer(FRHIIndexBuffer* buffer, uint32_t format, uint32_t byteOffset);
    void SetTopology(uint32_t topology);
    void RecordBarrier(ID3D12Resource* resource, uint32_t subresource, uint32_t before, uint32_t after);
    // Ends 2D drawing without EndDraw: hands the texture back and drops it.
    void Drop2DTarget();
    // The device's context and brush with an identity transform and the brush in the colour.
    ID2D1DeviceContext2* Prepare2DDraw(const D2D1_COLOR_F& color);

    std::string Name;
    FComPointer<FRHICommandList> CommandList;
    // Set when the primary context executed CommandList: it is the pool's from then on.
    bool CommandListExecuted = false;
    uint8_t Recording = 0;
    FComPointer<FRHIFramebuffer> Framebuffer;
    int32_t Topology = 0;
    float BlendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t StencilRef = 0;
    D3D12_GRAPHICS_PIPELINE_STATE_DESC GraphicsDesc{};
    uint64_t GraphicsStateKey = 0;
    D3D12_COMPUTE_PIPELINE_STATE_DESC ComputeDesc{};
    uint64_t ComputeStateKey = 0;
    FMD5Context KeyScratch{};
    uint64_t PipelineStateKey = 0;
    uint64_t LayoutKey = 0;
    ID3D12PipelineState* PipelineState = nullptr;
    ID3D12DescriptorHeap* DescriptorHeaps[2] = {nullptr, nullptr};
    FRHIViewport Viewports[8]{};
    uint32_t ViewportCount = 1;
    uint8_t ViewportsApplied = 0;
    FRHIScissorRect ScissorRects[8]{};
    uint32_t ScissorCount = 0;
    FRHIResourceStateMap FirstUseStates;
    FRHIResourceStateMap CurrentStates;
    FRHITemporalDescriptorHeapPool ResourcePool;
    FRHITemporalDescriptorHeapPool SamplerPool;
    FComPointer<FRHITexture2D> Target2D;
    IRHIGPUEventListener* EventListener = nullptr;
};

// Marks a stretch of GPU work; only a listener of the context sees it.
class FRHIGPUEventScope
{
public:
    FRHIGPUEventScope(FRHIContext* context, const wchar_t* name) : Context(context)
    {
        if (Context)
            Context->BeginEvent(name);
    }
    FRHIGPUEventScope(FRHIContext* context, std::string_view name) : Context(context)
    {
        if (Context)
            Context->BeginEvent(name);
    }
    ~FRHIGPUEventScope()
    {
        if (Context)
            Context->EndEvent();
    }

private:
    FComPointer<FRHIContext> Context;
};
