/*
 * Records rendering and compute work into a command list borrowed from the device between Begin
 * and End. The context caches what it has set on the list (pipeline descriptions and their hash
 * keys, viewports, scissor rectangles, blend factor, stencil reference, topology, descriptor
 * heaps), so repeated settings record nothing. It also tracks each D3D12 resource it touches: the
 * first state a resource is needed in goes to FirstUseStates as the state the recording expects at
 * its start, while later changes become barriers in the list. Each recorded command raises the
 * list's count, and the objects it uses are kept alive by the list.
 */
#include "RHI/RHIContext.h"

#include "Core/Log.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIQuery.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHIVertexDeclaration.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHITexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

FRHIContext::FRHIContext(FRHIDevice* device, const char* name) : FRHIResource(FRHIRT_Context, device), Name(name ? name : "")
{
    // Descriptor pools are set up only when the device has a D3D12 device; their sizes are fixed
    // here.
    if (ID3D12Device* d3d = device ? device->GetD3DDevice() : nullptr)
    {
        ResourcePool.Init(d3d, 0x9000, 72, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        SamplerPool.Init(d3d, 1024, 16, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    }
    ResetCachedState();
}

FRHIContext::~FRHIContext()
{
    Drop2DTarget();
    // A list that was never executed goes back to the pool instead of staying in use.
    if (CommandList && Device && !CommandListExecuted)
        Device->ReturnCommandList(CommandList);
    CommandList.Reset();
    ResourcePool.Reset();
    SamplerPool.Reset();
    FirstUseStates.clear();
    CurrentStates.clear();
    Framebuffer.Reset();
}

// A second Begin while recording is ignored. A list from an earlier recording that was never
// executed goes back to the pool before a new one is taken.
void FRHIContext::Begin()
{
    if (Recording)
        return;
    if (CommandList && !CommandListExecuted)
        Device->ReturnCommandList(CommandList);
    CommandList = Device->AcquireCommandList();
    CommandListExecuted = false;
    Recording = 1;
    // Tracking starts empty for each recording, so every resource's first use is recorded again.
    FirstUseStates.clear();
    CurrentStates.clear();
    // A framebuffer left bound from the previous recording is unbound and dropped.
    if (Framebuffer)
    {
        Framebuffer->Unbind(this, nullptr, true);
        Framebuffer.Reset();
    }
    ResetCachedState();
    // The descriptor pools are recycled using the primary's current and completed fence values, so
    // ranges from finished submissions can be reused.
    if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
    {
        const uint64_t completed = primary->GetCompletedFenceValue();
        ResourcePool.Recycle(primary->GetFenceValue(), completed);
        SamplerPool.Recycle(primary->GetFenceValue(), completed);
    }
}

void FRHIContext::End()
{
    if (!Recording)
        return;
    // ClearState runs while Recording is still set, because it returns early when not recording.
    ClearState();
    // The filled heaps are tagged when the primary executes this recording, with the
    // fence value of that submission.
    Recording = 0;
}

// After this the next draw sets everything again. The cache holds one zeroed viewport and no
// scissor rectangles.
void FRHIContext::ResetCachedState()
{
    InvalidateState();
    memset(Viewports, 0, sizeof(Viewports));
    ViewportCount = 1;
    memset(ScissorRects, 0, sizeof(ScissorRects));
    ScissorCount = 0;
}

// Also clears the D3D12 list's own state, so the list and the cached values agree.
void FRHIContext::ClearState()
{
    if (!IsRecording())
        return;
    Drop2DTarget();
    if (Framebuffer)
    {
        Framebuffer->Unbind(this, nullptr, true);
        Framebuffer.Reset();
    }
    ResetCachedState();
    if (CommandList)
        CommandList->GetList()->ClearState(nullptr);
}

// Zero keys and a null pipeline state mean nothing is applied: with PipelineStateKey 0, any
// non-zero key computed next records SetPipelineState. The cache assumes blend factor 1 and
// stencil reference 0, so a renderstate with those values records neither.
void FRHIContext::InvalidateState()
{
    Topology = 0;
    BlendFactor[0] = BlendFactor[1] = BlendFactor[2] = BlendFactor[3] = 1.0f;
    StencilRef = 0;
    GraphicsStateKey = 0;
    ComputeStateKey = 0;
    PipelineStateKey = 0;
    PipelineState = nullptr;
    LayoutKey = 0;
    DescriptorHeaps[0] = DescriptorHeaps[1] = nullptr;
    memset(&GraphicsDesc, 0, sizeof(GraphicsDesc));
    memset(&ComputeDesc, 0, sizeof(ComputeDesc));
    ViewportsApplied = 0;
}

// ---- Framebuffer ----

void FRHIContext::BindFramebuffer(FRHIFramebuffer* framebuffer)
{
    if (!IsRecording())
        return;
    // Clearing both keys makes the next draw or dispatch rehash its description after the
    // framebuffer has edited GraphicsDesc.
    GraphicsStateKey = 0;
    ComputeStateKey = 0;
    if (Framebuffer)
    {
        Framebuffer->Unbind(this, &GraphicsDesc, true);
        Framebuffer.Reset();
    }
    // A null framebuffer only unbinds.
    if (!framebuffer)
        return;
    // An unfinalized framebuffer is refused and the context is left with none bound.
    if (!framebuffer->IsFinalized())
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Finalize proper FrameBuffer [%s] bindings first (Context: [%s]) !",
            framebuffer->GetName().c_str(), Name.c_str());
        return;
    }
    Framebuffer = framebuffer;
    Framebuffer->Bind(this, &GraphicsDesc);
}

void FRHIContext::UnbindFramebuffer()
{
    if (!IsRecording() || !Framebuffer)
        return;
    GraphicsStateKey = 0;
    ComputeStateKey = 0;
    Framebuffer->Unbind(this, &GraphicsDesc, true);
    Framebuffer.Reset();
}

// Gives the raw list to outside code: it binds the framebuffer again and sets viewports and
// scissors directly from the stored viewports, ignoring scissor rectangles. ViewportsApplied is
// then cleared, so the context's next draw records them again.
ID3D12GraphicsCommandList* FRHIContext::PrepareExternalDraw()
{
    if (!IsRecording())
        return nullptr;
    if (!Framebuffer)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Need bound FrameBuffer to be able to draw (Context: [%s]) !", Name.c_str());
        return nullptr;
    }
    Framebuffer->Bind(this, &GraphicsDesc);
    ID3D12GraphicsCommandList* list = CommandList->GetList();
    D3D12_VIEWPORT viewports[8];
    D3D12_RECT rects[8];
    for (uint32_t i = 0; i < ViewportCount; ++i)
    {
        const FRHIViewport& v = Viewports[i];
        viewports[i] = {v.Left, v.Top, v.Right - v.Left, v.Bottom - v.Top, v.MinDepth, v.MaxDepth};
        // Scissor rectangles here are the viewport bounds, truncated to integers.
        rects[i] = {LONG(v.Left), LONG(v.Top), LONG(v.Right), LONG(v.Bottom)};
    }
    list->RSSetViewports(ViewportCount, viewports);
    list->RSSetScissorRects(ViewportCount, rects);
    ViewportsApplied = 0;
    // One more than recorded, so that the list counts as used even for outside commands.
    CommandList->AddCommand(3);
    return list;
}

// ---- Viewports ----

void FRHIContext::SetViewport(const FRHIViewport& viewport)
{
    SetViewports(&viewport, 1);
}

void FRHIContext::SetViewports(const FRHIViewport* viewports, uint32_t count)
{
    // The list takes at most 8 (Direct3D 12 allows 16, the stored arrays hold 8).
    if (count > std::size(Viewports) || (count && !viewports))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Invalid viewports (count %u, at most 8) (Context: [%s]) !", count, Name.c_str());
        return;
    }
    memcpy(Viewports, viewports, sizeof(FRHIViewport) * count);
    ViewportCount = count;
    // Only marks the change; ApplyViewports records it at the next draw.
    ViewportsApplied = 0;
}

void FRHIContext::SetScissorRect(const FRHIScissorRect& rect)
{
    SetScissorRects(&rect, 1);
}

void FRHIContext::SetScissorRects(const FRHIScissorRect* rects, uint32_t count)
{
    if (count > std::size(ScissorRects) || (count && !rects))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Invalid scissor rectangles (count %u, at most 8) (Context: [%s]) !", count,
            Name.c_str());
        return;
    }
    memcpy(ScissorRects, rects, sizeof(FRHIScissorRect) * count);
    ScissorCount = count;
    ViewportsApplied = 0;
}

// Records viewports and scissor rectangles once per change. Viewport i gets scissor rectangle i
// when scissoring is on and that rectangle exists; otherwise it gets its own bounds. Example: 2
// viewports, 1 scissor, scissoring on: viewport 0 uses the scissor and viewport 1 its bounds.
void FRHIContext::ApplyViewports(bool scissorEnable)
{
    if (ViewportsApplied || !CommandList)
        return;
    D3D12_VIEWPORT viewports[8];
    D3D12_RECT rects[8];
    for (uint32_t i = 0; i < ViewportCount; ++i)
    {
        const FRHIViewport& v = Viewports[i];
        viewports[i] = {v.Left, v.Top, v.Right - v.Left, v.Bottom - v.Top, v.MinDepth, v.MaxDepth};
        if (scissorEnable && i < ScissorCount)
            rects[i] = {ScissorRects[i].Left, ScissorRects[i].Top, ScissorRects[i].Right, ScissorRects[i].Bottom};
        else
            rects[i] = {LONG(int32_t(v.Left)), LONG(int32_t(v.Top)), LONG(int32_t(v.Right)), LONG(int32_t(v.Bottom))};
    }
    CommandList->GetList()->RSSetViewports(ViewportCount, viewports);
    // As many rectangles as viewports are set, because D3D12 pairs them by index.
    CommandList->GetList()->RSSetScissorRects(ViewportCount, rects);
    CommandList->AddCommand(2);
    ViewportsApplied = 1;
}

// Primitive count for statistics. Lists divide by vertices per primitive, points and strips count
// one per vertex, and unknown topologies divide by 3. Example: 9 vertices give 3 as a triangle
// list and 9 as a triangle strip.
uint32_t FRHIContext::GetPrimitiveCount(uint32_t vertexCount, uint32_t topology)
{
    switch (topology)
    {
    case FRHIPT_LineList:
    case FRHIPT_LineListAdj: return vertexCount / 2;
    case FRHIPT_TriangleList:
    case FRHIPT_TriangleListAdj: return vertexCount / 3;
    case FRHIPT_PointList:
    case FRHIPT_LineStrip:
    case FRHIPT_TriangleStrip:
    case FRHIPT_LineStripAdj:
    case FRHIPT_TriangleStripAdj: return vertexCount;
    default: return vertexCount / 3;
    }
}

// ---- State tracking ----

void FRHIContext::RecordBarrier(ID3D12Resource* resource, uint32_t subresource, uint32_t before, uint32_t after)
{
    const D3D12_RESOURCE_BARRIER barrier = MakeTransitionBarrier(resource, subresource, before, after);
    CommandList->GetList()->ResourceBarrier(1, &barrier);
    CommandList->AddCommand();
}

// Moves a resource to a state within this recording; a negative subresource means all of them. The
// first request for a resource records no barrier: it is stored in FirstUseStates and becomes the
// current state. Later requests compare with the current state and record barriers only for real
// changes.
void FRHIContext::TransitionResource(ID3D12Resource* resource, int32_t subresource, uint32_t state)
{
    if (!resource || !CommandList)
        return;
    auto first = FirstUseStates.find(resource);
    if (first == FirstUseStates.end())
    {
        FRHIResourceStates states;
        if (subresource < 0)
            states.SetWhole(state);
        else
            states.Subresources[subresource] = state;
        FirstUseStates.emplace(resource, states);
        CurrentStates[resource] = states;
        return;
    }
    // CurrentStates has an entry whenever FirstUseStates has one, since the two are filled
    // together above.
    FRHIResourceStates& current = CurrentStates[resource];
    if (subresource < 0)
    {
        // While tracked as a whole, the resource needs at most one barrier covering all
        // subresources.
        if (current.IsWhole())
        {
            if (current.Whole != state)
            {
                RecordBarrier(resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, current.Whole, state);
                current.Whole = state;
            }
            return;
        }
        // Partly tracked: every known subresource moves on its own; the ones this
        // recording has not touched yet are expected in the requested state at its start.
        const uint32_t count = GetSubresourceCount(resource);
        for (uint32_t s = 0; s < count; ++s)
        {
            uint32_t known = 0;
            if (current.Get(int32_t(s), known))
            {
                if (known != state)
                    RecordBarrier(resource, s, known, state);
            }
            else
                first->second.Subresources[int32_t(s)] = state;
        }
        current.SetWhole(state);
        return;
    }
    // A subresource seen for the first time joins the first-use states instead of getting a
    // barrier; either way the current state records the request.
    uint32_t known = 0;
    if (current.Get(subresource, known))
    {
        if (known != state)
            RecordBarrier(resource, uint32_t(subresource), known, state);
    }
    else
        first->second.Subresources[subresource] = state;
    current.Set(subresource, state);
}

// ---- Resource operations ----

namespace
{
// Relies on the order of the type values: the texture kinds from Texture1D to Texture3D and the
// buffer kinds from VertexBuffer to ConstantBuffer.
bool IsCopyable(int32_t type)
{
    return (type >= FRHIRT_Texture1D && type <= FRHIRT_Texture3D) || (type >= FRHIRT_VertexBuffer && type <= FRHIRT_ConstantBuffer);
}
} // namespace

// Whole-resource copy. Both sides move to copy states first and are kept alive with the list;
// sizes and formats are not compared here.
void FRHIContext::CopyResource(FRHIResource* destination, FRHIResource* source)
{
    if (!IsRecording() || !destination || !source)
        return;
    if (!IsCopyable(destination->GetType()) || !IsCopyable(source->GetType()))
        return;
    // The casts also reject kinds that are not GPU resources, and resources that were never
    // created.
    auto* dst = dynamic_cast<FRHIGPUResource*>(destination);
    auto* src = dynamic_cast<FRHIGPUResource*>(source);
    if (!dst || !src || !dst->GetResource() || !src->GetResource())
        return;
    TransitionResource(src->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    TransitionResource(dst->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_DEST);
    CommandList->GetList()->CopyResource(dst->GetResource(), src->GetResource());
    CommandList->AddCommand();
    CommandList->KeepAlive(destination);
    CommandList->KeepAlive(source);
}

bool FRHIContext::CopyTexture(FRHITexture2D* destination, uint32_t x, uint32_t y, FRHITexture2D* source)
{
    if (!IsRecording() || !destination || !source || !destination->GetResource() || !source->GetResource())
        return false;
    // Bounds are checked by subtraction, and only after x and y are known to lie inside, so
    // nothing wraps. Example: destination 256 wide, x 200, source 64 wide: 64 > 56 fails and
    // nothing is recorded.
    if (destination->Format != source->Format || x > destination->Width || source->Width > destination->Width - x ||
        y > destination->Height || source->Height > destination->Height - y)
        return false;
    TransitionResource(source->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    TransitionResource(destination->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION to{}, from{};
    to.pResource = destination->GetResource();
    to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    from.pResource = source->GetResource();
    from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    // Subresource 0 of the source, whole (null box), lands at (x, y, 0) in subresource 0 of the
    // destination.
    CommandList->GetList()->CopyTextureRegion(&to, x, y, 0, &from, nullptr);
    CommandList->AddCommand();
    CommandList->KeepAlive(destination);
    CommandList->KeepAlive(source);
    return true;
}

void FRHIContext::ResolveSubresource(FRHITexture* destination, FRHITexture* source, uint32_t subresource)
{
    if (!IsRecording() || !destination || !source || !destination->GetResource() || !source->GetResource())
        return;
    // Only 2D or 2D-array destinations resolved from multisampled sources. The same subresource
    // index is used on both sides, and the format comes from the destination's format and sRGB
    // flag.
    if ((destination->GetType() != FRHIRT_Texture2D && destination->GetType() != FRHIRT_Texture2DArray) ||
        (source->GetType() != FRHIRT_Texture2DMS && source->GetType() != FRHIRT_Texture2DMSArray))
        return;
    TransitionResource(source->GetResource(), -1, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
    TransitionResource(destination->GetResource(), -1, D3D12_RESOURCE_STATE_RESOLVE_DEST);
    CommandList->GetList()->ResolveSubresource(destination->GetResource(), subresource, source->GetResource(), subresource,
        FRHIDevice::FormatToDXGI(destination->Format, 1, false, destination->SRGB != 0, false));
    CommandList->AddCommand();
    CommandList->KeepAlive(destination);
    CommandList->KeepAlive(source);
}

void FRHIContext::ClearRenderTarget(FRHITexture* texture, const float color[4])
{
    if (!IsRecording() || !texture)
        return;
    if (texture->GetType() != FRHIRT_Texture2D)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__,
            "ClearRendertarget is currently supported only for top level mip of 2D textures (rest needs to be implemented if "
            "needed, consider using framebuffer) !");
        return;
    }
    // The transition happens before the RTV check, so a texture without an RTV is still moved to
    // RENDER_TARGET.
    TransitionResource(texture->GetResource(), -1, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const uint32_t rtv = texture->GetRTV();
    // RTV 0 means none, and nothing is cleared.
    if (rtv == 0)
        return;
    CommandList->GetList()->ClearRenderTargetView(Device->GetRTVAllocator().GetCPUHandle(rtv), color, 0, nullptr);
    CommandList->AddCommand();
    CommandList->KeepAlive(texture);
}

namespace
{
// The persistent heaps are not shader visible: the view is copied into this context's
// temporal heap, which gives the GPU handle the clear needs.
bool PrepareUAVClear(FRHIContext* context, FRHIDevice* device, FRHITexture* texture, D3D12_GPU_DESCRIPTOR_HANDLE& gpu,
    D3D12_CPU_DESCRIPTOR_HANDLE& cpu)
{
    const uint32_t uav = texture->GetUAV();
    if (uav == 0)
        return false;
    context->TransitionResource(texture->GetResource(), -1, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    // One descriptor from the temporal pool per clear; its heap becomes the bound resource heap,
    // and the sampler heap is unbound.
    const FRHIDescriptorHeapRange range = context->GetResourceDescriptorPool().Allocate(1);
    if (!range.Heap)
        return false;
    // The persistent-heap handle is given back as well, because D3D12's UAV clear takes both a
    // shader-visible GPU handle and a CPU handle outside shader-visible heaps.
    cpu = device->GetResourceAllocator().GetCPUHandle(uav);
    device->GetD3DDevice()->CopyDescriptorsSimple(1, range.GetCPUHandle(0), cpu, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    context->SetDescriptorHeaps(range.Heap, nullptr);
    gpu = range.GetGPUHandle(0);
    return true;
}
} // namespace

void FRHIContext::ClearUAVFloat(FRHITexture* texture, const float values[4])
{
    if (!IsRecording() || !texture)
        return;
    D3D12_GPU_DESCRIPTOR_HANDLE gpu{};
    D3D12_CPU_DESCRIPTOR_HANDLE cpu{};
    if (!PrepareUAVClear(this, Device.Get(), texture, gpu, cpu))
        return;
    CommandList->GetList()->ClearUnorderedAccessViewFloat(gpu, cpu, texture->GetResource(), values, 0, nullptr);
    CommandList->AddCommand();
    CommandList->KeepAlive(texture);
}

void FRHIContext::ClearUAVUint(FRHITexture* texture, const uint32_t values[4])
{
    if (!IsRecording() || !texture)
        return;
    D3D12_GPU_DESCRIPTOR_HANDLE gpu{};
    D3D12_CPU_DESCRIPTOR_HANDLE cpu{};
    if (!PrepareUAVClear(this, Device.Get(), texture, gpu, cpu))
        return;
    CommandList->GetList()->ClearUnorderedAccessViewUint(gpu, cpu, texture->GetResource(), values, 0, nullptr);
    CommandList->AddCommand();
    CommandList->KeepAlive(texture);
}

// Requires recording, while UAVBarrierAll only requires a list.
void FRHIContext::UAVBarrier()
{
    if (!IsRecording())
        return;
    UAVBarrierAll();
}

void FRHIContext::UAVBarrierAll()
{
    if (!CommandList)
        return;
    // A UAV barrier with a null resource covers every UAV access.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = nullptr;
    CommandList->GetList()->ResourceBarrier(1, &barrier);
    CommandList->AddCommand();
}

void FRHIContext::AliasingBarrier()
{
    if (!CommandList)
        return;
    // Null before and after resources make an aliasing barrier for any placed resources.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
    CommandList->GetList()->ResourceBarrier(1, &barrier);
    CommandList->AddCommand();
}

// Not implemented: logs an error while recording and records nothing; the same holds for the three
// methods below.
void FRHIContext::GenerateMipmaps(FRHITexture* texture)
{
    if (IsRecording() && texture)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - GenerateMipmaps !");
}

void FRHIContext::ClearDepthStencilTarget(FRHITexture* texture)
{
    if (IsRecording() && texture)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - ClearDepthStencilTarget !");
}

void FRHIContext::CopyStructure()
{
    if (IsRecording())
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - CopyStructure !");
}

void FRHIContext::CopySubResource()
{
    if (IsRecording())
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - CopySubResource !");
}

// ---- Descriptors ----

void FRHIContext::SetDescriptorHeaps(ID3D12DescriptorHeap* resourceHeap, ID3D12DescriptorHeap* samplerHeap)
{
    // The call is skipped when the same pair is already set; ResetDescriptorHeaps clears the cache
    // to force the next one. Null heaps are left out, so count is 0, 1 or 2.
    if (!CommandList || (DescriptorHeaps[0] == resourceHeap && DescriptorHeaps[1] == samplerHeap))
        return;
    DescriptorHeaps[0] = resourceHeap;
    DescriptorHeaps[1] = samplerHeap;
    ID3D12DescriptorHeap* heaps[2];
    UINT count = 0;
    if (resourceHeap)
        heaps[count++] = resourceHeap;
    if (samplerHeap)
        heaps[count++] = samplerHeap;
    CommandList->GetList()->SetDescriptorHeaps(count, heaps);
    CommandList->AddCommand();
}

void FRHIContext::ResetDescriptorHeaps()
{
    DescriptorHeaps[0] = DescriptorHeaps[1] = nullptr;
}

// Copies non-null source handles so that handle i lands in slot offset + i of range, in runs of up
// to 64 adjacent handles per CopyDescriptors call. Null handles are skipped and leave their slot
// unchanged. Example: handles A, 0, B, C at offset 4: A goes to slot 4, and B and C go to slots 6
// and 7 in one call.
void FRHIContext::CopyDescriptors(const FRHIDescriptorHeapRange& range, uint32_t offset, const D3D12_CPU_DESCRIPTOR_HANDLE* handles,
    uint32_t count, D3D12_DESCRIPTOR_HEAP_TYPE heapType)
{
    ID3D12Device* device = Device->GetD3DDevice();
    uint32_t i = 0;
    while (i < count)
    {
        if (handles[i].ptr == 0)
        {
            ++i;
            continue;
        }
        uint32_t run = 0;
        while (i + run < count && handles[i + run].ptr != 0 && run < 64)
            ++run;
        // Each source is one descriptor, so the size array is all ones, sized for the 64-handle
        // run limit.
        UINT sizes[64];
        for (uint32_t k = 0; k < run; ++k)
            sizes[k] = 1;
        const D3D12_CPU_DESCRIPTOR_HANDLE destination = range.GetCPUHandle(offset + i);
        const UINT destinationSize = run;
        device->CopyDescriptors(1, &destination, &destinationSize, run, handles + i, sizes, heapType);
        i += run;
    }
}

// ---- Pipeline states ----

uint64_t FRHIContext::ComputeGraphicsStateKey()
{
    // Hashes every part of the graphics description into a key. The root signature goes in by
    // address; shader bytecode, stream-output entries and input-layout semantic names are followed
    // through their pointers, so equal contents at different addresses give the same key.
    // Fixed-size state structs are hashed as raw bytes.
    const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = GraphicsDesc;
    FMD5Context::Begin(&KeyScratch);
    const uint64_t root = uint64_t(reinterpret_cast<uintptr_t>(d.pRootSignature));
    KeyScratch.UpdateBytes(&root, 8);
    const D3D12_SHADER_BYTECODE* shaders[5] = {&d.VS, &d.PS, &d.DS, &d.HS, &d.GS};
    for (const D3D12_SHADER_BYTECODE* shader : shaders)
    {
        const uint64_t length = shader->BytecodeLength;
        // All five lengths go in before any bytes, so moving bytes from one stage to another
        // changes the key.
        KeyScratch.UpdateBytes(&length, 8);
    }
    for (const D3D12_SHADER_BYTECODE* shader : shaders)
        if (shader->BytecodeLength && shader->pShaderBytecode)
            KeyScratch.UpdateBytes(shader->pShaderBytecode, shader->BytecodeLength);
    KeyScratch.UpdateBytes(&d.StreamOutput.NumEntries, 4);
    for (UINT i = 0; i < d.StreamOutput.NumEntries && d.StreamOutput.pSODeclaration; ++i)
    {
        const D3D12_SO_DECLARATION_ENTRY& e = d.StreamOutput.pSODeclaration[i];
        KeyScratch.UpdateBytes(&e.Stream, 4);
        // Null or empty semantic names add no bytes; the entry's other fields still do.
        if (e.SemanticName && e.SemanticName[0])
            KeyScratch.UpdateBytes(e.SemanticName, strlen(e.SemanticName));
        KeyScratch.UpdateBytes(&e.SemanticIndex, 4);
        KeyScratch.UpdateBytes(&e.StartComponent, 1);
        KeyScratch.UpdateBytes(&e.ComponentCount, 1);
        KeyScratch.UpdateBytes(&e.OutputSlot, 1);
    }
    KeyScratch.UpdateBytes(&d.StreamOutput.NumStrides, 4);
    if (d.StreamOutput.NumStrides && d.StreamOutput.pBufferStrides)
        KeyScratch.UpdateBytes(d.StreamOutput.pBufferStrides, size_t(d.StreamOutput.NumStrides) * 4);
    KeyScratch.UpdateBytes(&d.StreamOutput.RasterizedStream, 4);
    KeyScratch.UpdateBytes(&d.BlendState, sizeof(d.BlendState));
    KeyScratch.UpdateBytes(&d.SampleMask, 4);
    KeyScratch.UpdateBytes(&d.RasterizerState, sizeof(d.RasterizerState));
    KeyScratch.UpdateBytes(&d.DepthStencilState, sizeof(d.DepthStencilState));
    KeyScratch.UpdateBytes(&d.InputLayout.NumElements, 4);
    for (UINT i = 0; i < d.InputLayout.NumElements && d.InputLayout.pInputElementDescs; ++i)
    {
        const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
        if (e.SemanticName)
            KeyScratch.UpdateBytes(e.SemanticName, strlen(e.SemanticName));
        KeyScratch.UpdateBytes(&e.SemanticIndex, 4);
        KeyScratch.UpdateBytes(&e.Format, 4);
        KeyScratch.UpdateBytes(&e.InputSlot, 4);
        KeyScratch.UpdateBytes(&e.AlignedByteOffset, 4);
        KeyScratch.UpdateBytes(&e.InputSlotClass, 4);
        KeyScratch.UpdateBytes(&e.InstanceDataStepRate, 4);
    }
    KeyScratch.UpdateBytes(&d.IBStripCutValue, 4);
    KeyScratch.UpdateBytes(&d.PrimitiveTopologyType, 4);
    KeyScratch.UpdateBytes(&d.NumRenderTargets, 4);
    // 32 bytes are the eight 4-byte render-target formats.
    KeyScratch.UpdateBytes(d.RTVFormats, 32);
    KeyScratch.UpdateBytes(&d.DSVFormat, 4);
    KeyScratch.UpdateBytes(&d.SampleDesc, 8);
    KeyScratch.UpdateBytes(&d.NodeMask, 4);
    KeyScratch.UpdateBytes(&d.Flags, 4);
    return KeyScratch.FinishKey();
}

// Uses the same function as CreatePipelineState, so a prebuilt state is found under the same key.
uint64_t FRHIContext::ComputeComputeStateKey()
{
    return ComputeComputePipelineKey(ComputeDesc, KeyScratch);
}

// Key 0 means the description may have changed. The hash is computed once, and a pipeline is set
// only when the key differs from the last one set, whichever kind that was.
void FRHIContext::ApplyGraphicsPipelineState()
{
    if (GraphicsStateKey != 0 || !CommandList)
        return;
    GraphicsStateKey = ComputeGraphicsStateKey();
    if (GraphicsStateKey != PipelineStateKey)
        SetPipelineStateOf(GraphicsStateKey, Device->GetGraphicsPipelineState(GraphicsDesc, GraphicsStateKey));
}

void FRHIContext::ApplyComputePipelineState()
{
    if (ComputeStateKey != 0 || !CommandList)
        return;
    ComputeStateKey = ComputeComputeStateKey();
    if (ComputeStateKey != PipelineStateKey)
        SetPipelineStateOf(ComputeStateKey, Device->GetComputePipelineState(ComputeDesc, ComputeStateKey));
}

// A null state from the device cache records nothing and leaves the previous pipeline and
// PipelineStateKey in place.
void FRHIContext::SetPipelineStateOf(uint64_t key, ID3D12PipelineState* state)
{
    if (!state)
        return;
    PipelineStateKey = key;
    PipelineState = state;
    CommandList->GetList()->SetPipelineState(state);
    CommandList->AddCommand();
}

// ---- Draws ----

bool FRHIContext::PrepareDraw(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    FRHIVertexDeclaration* declaration)
{
    // Shared setup for every draw. It needs recording, a bound framebuffer, a linked program and a
    // renderstate, and returns false with nothing recorded when one is missing. It merges the
    // renderstate and program into GraphicsDesc, clearing the key whenever either reports a
    // change. Viewports, stencil reference and blend factor are recorded only when they differ;
    // then the input layout and topology type are set and the pipeline is applied.
    if (!IsRecording())
        return false;
    if (!Framebuffer)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Need bound FrameBuffer to be able to draw (Context: [%s]) !", Name.c_str());
        return false;
    }
    if (!program || !program->IsLinked() || !renderstate)
        return false;
    // This draw sets a graphics pipeline, so the next dispatch must look its compute pipeline up
    // again.
    ComputeStateKey = 0;
    if (renderstate->ApplyToPipelineDesc(GraphicsDesc))
        GraphicsStateKey = 0;
    if (program->BindForDraw(this, GraphicsDesc))
        GraphicsStateKey = 0;
    ID3D12GraphicsCommandList* list = CommandList->GetList();
    ApplyViewports(renderstate->ScissorEnable != 0);
    if (renderstate->StencilRef != StencilRef)
    {
        list->OMSetStencilRef(renderstate->StencilRef);
        CommandList->AddCommand();
        StencilRef = renderstate->StencilRef;
    }
    bool blendChanged = false;
    // Blend factors are compared with a small tolerance, so tiny float differences record nothing.
    for (int i = 0; i < 4; ++i)
        if (std::fabs(renderstate->BlendFactor[i] - BlendFactor[i]) > 0.00006103515625f)
            blendChanged = true;
    if (blendChanged)
    {
        list->OMSetBlendFactor(renderstate->BlendFactor);
        CommandList->AddCommand();
        memcpy(BlendFactor, renderstate->BlendFactor, sizeof(BlendFactor));
    }
    if (declaration)
    {
        // A dirty declaration is rebuilt first, so its layout key reflects its current elements;
        // the input layout changes only when that key differs.
        if (declaration->IsDirty())
            declaration->Build();
        if (declaration->GetLayoutKey() != LayoutKey)
        {
            // GraphicsDesc points at the declaration's elements, so the declaration is also kept
            // alive with the list below.
            GraphicsDesc.InputLayout.pInputElementDescs = declaration->GetElements();
            GraphicsDesc.InputLayout.NumElements = declaration->GetElementCount();
            LayoutKey = declaration->GetLayoutKey();
            GraphicsStateKey = 0;
        }
        CommandList->KeepAlive(declaration);
    }
    // Only the topology type belongs to the pipeline; SetTopology sets the exact topology on the
    // list.
    const D3D12_PRIMITIVE_TOPOLOGY_TYPE type = D3D12_PRIMITIVE_TOPOLOGY_TYPE(FRHIDevice::TopologyToD3D12Type(topology));
    if (GraphicsDesc.PrimitiveTopologyType != type)
    {
        GraphicsDesc.PrimitiveTopologyType = type;
        GraphicsStateKey = 0;
    }
    CommandList->KeepAlive(renderstate);
    ApplyGraphicsPipelineState();
    return true;
}

// At most 4 vertex buffers. A null entry, or one without a resource, leaves an empty view in its
// slot. Strides come from the declaration when given, else from each buffer. Example: count 6 is
// cut to 4, and IASetVertexBuffers is recorded on every call.
void FRHIContext::SetVertexBuffers(FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* buffers, uint32_t count)
{
    D3D12_VERTEX_BUFFER_VIEW views[4]{};
    count = std::min(count, 4u);
    for (uint32_t i = 0; i < count; ++i)
    {
        FRHIVertexBuffer* buffer = buffers ? buffers[i] : nullptr;
        if (!buffer || !buffer->GetResource())
            continue;
        views[i].BufferLocation = buffer->GetResource()->GetGPUVirtualAddress();
        views[i].SizeInBytes = buffer->GetSize();
        views[i].StrideInBytes = declaration ? declaration->GetStride(i) : buffer->GetStride();
        TransitionResource(buffer->GetResource(), -1, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
        CommandList->KeepAlive(buffer);
    }
    CommandList->GetList()->IASetVertexBuffers(0, count, views);
    CommandList->AddCommand();
}

void FRHIContext::SetIndexBuffer(FRHIIndexBuffer* buffer, uint32_t format, uint32_t byteOffset)
{
    // A null buffer unbinds the index buffer.
    if (!buffer || !buffer->GetResource())
    {
        CommandList->GetList()->IASetIndexBuffer(nullptr);
        CommandList->AddCommand();
        return;
    }
    D3D12_INDEX_BUFFER_VIEW view{};
    view.BufferLocation = buffer->GetResource()->GetGPUVirtualAddress() + byteOffset;
    // The view starts byteOffset bytes in, and its size stops at 0. Example: size 1000 with offset
    // 1200 gives a 0-byte view.
    view.SizeInBytes = buffer->GetSize() - std::min(byteOffset, buffer->GetSize());
    view.Format = FRHIDevice::FormatToDXGI(format, FRHIRT_Buffer, false, false, false);
    TransitionResource(buffer->GetResource(), -1, D3D12_RESOURCE_STATE_INDEX_BUFFER);
    CommandList->KeepAlive(buffer);
    CommandList->GetList()->IASetIndexBuffer(&view);
    CommandList->AddCommand();
}

void FRHIContext::SetTopology(uint32_t topology)
{
    // Recorded only when it differs from the cached topology, which InvalidateState resets to 0.
    if (Topology == int32_t(topology))
        return;
    Topology = int32_t(topology);
    CommandList->GetList()->IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY(FRHIDevice::TopologyToD3D12(topology)));
    CommandList->AddCommand();
}

void FRHIContext::Draw(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program, FRHIVertexDeclaration* declaration,
    FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, uint32_t vertexCount, uint32_t startVertex)
{
    DrawInstanced(topology, renderstate, program, declaration, vertexBuffers, vertexBufferCount, vertexCount, 1, startVertex, 0);
}

void FRHIContext::DrawInstanced(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, uint32_t vertexCount,
    uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance)
{
    // Order: pipeline and state, vertex buffers, index buffer unbound, topology, then the draw.
    // Statistics add one draw and primitives times instances, e.g. 300 triangle-list vertices with
    // 2 instances give 200.
    if (!PrepareDraw(topology, renderstate, program, declaration))
        return;
    SetVertexBuffers(declaration, vertexBuffers, vertexBufferCount);
    SetIndexBuffer(nullptr, 0, 0);
    SetTopology(topology);
    CommandList->GetList()->DrawInstanced(vertexCount, instanceCount, startVertex, startInstance);
    CommandList->AddCommand();
    Device->AddDrawStatistics(1, uint64_t(GetPrimitiveCount(vertexCount, topology)) * instanceCount);
}

void FRHIContext::DrawIndexed(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, FRHIIndexBuffer* indexBuffer,
    uint32_t indexFormat, uint32_t byteOffset, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
    DrawIndexedInstanced(topology, renderstate, program, declaration, vertexBuffers, vertexBufferCount, indexBuffer, indexFormat,
        byteOffset, indexCount, 1, startIndex, baseVertex, 0);
}

void FRHIContext::DrawIndexedInstanced(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, FRHIIndexBuffer* indexBuffer,
    uint32_t indexFormat, uint32_t byteOffset, uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
    uint32_t startInstance)
{
    if (!PrepareDraw(topology, renderstate, program, declaration))
        return;
    SetVertexBuffers(declaration, vertexBuffers, vertexBufferCount);
    SetIndexBuffer(indexBuffer, indexFormat, byteOffset);
    SetTopology(topology);
    CommandList->GetList()->DrawIndexedInstanced(indexCount, instanceCount, startIndex, baseVertex, startInstance);
    CommandList->AddCommand();
    Device->AddDrawStatistics(1, uint64_t(GetPrimitiveCount(indexCount, topology)) * instanceCount);
}

void FRHIContext::DrawIndirect(uint32_t topology, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    FRHIVertexDeclaration* declaration, FRHIVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount, FRHIBuffer* arguments,
    uint32_t byteOffset)
{
    // The argument buffer is checked before anything is recorded.
    if (!arguments || !arguments->GetResource() || !PrepareDraw(topology, renderstate, program, declaration))
        return;
    SetVertexBuffers(declaration, vertexBuffers, vertexBufferCount);
    SetIndexBuffer(nullptr, 0, 0);
    SetTopology(topology);
    D3D12_INDIRECT_ARGUMENT_DESC argument{};
    argument.Type = D3D12_INDIRECT_ARGUMENT_TYPE_DRAW;
    D3D12_COMMAND_SIGNATURE_DESC desc{};
    // 16 bytes is one draw-argument record of four 32-bit values; exactly one draw is executed
    // from byteOffset.
    desc.ByteStride = 16;
    desc.NumArgumentDescs = 1;
    desc.pArgumentDescs = &argument;
    // No root signature is passed, because a signature holding only a draw argument needs no root
    // parameters.
    ID3D12CommandSignature* signature = Device->GetCommandSignature(desc, nullptr);
    TransitionResource(arguments->GetResource(), -1, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
    CommandList->KeepAlive(arguments);
    CommandList->GetList()->ExecuteIndirect(signature, 1, arguments->GetResource(), byteOffset, nullptr, 0);
    CommandList->AddCommand();
    // The primitive count is not known on the CPU, so only the draw is counted.
    Device->AddDrawStatistics(1, 0);
}

void FRHIContext::Dispatch(FRHIComputeShader* shader, FRHIBaseShaderCB* bindings, uint32_t x, uint32_t y, uint32_t z)
{
    if (!IsRecording() || !shader)
        return;
    // Clearing the graphics key forces the next draw to apply its pipeline again, since this
    // dispatch sets a compute one.
    GraphicsStateKey = 0;
    // Bindings are committed before the shader binds them, and a reported change clears the
    // compute key so the pipeline is looked up again.
    if (bindings)
        bindings->Commit(this);
    if (shader->BindForDispatch(this, bindings, ComputeDesc))
        ComputeStateKey = 0;
    ApplyComputePipelineState();
    CommandList->GetList()->Dispatch(x, y, z);
    CommandList->AddCommand();
}

// ---- Queries ----

void FRHIContext::BeginQuery(FRHIQueryBase* query)
{
    if (!query || !IsRecording())
        return;
    // Queries take the context as an FComPointer, so one is built around this context for the
    // call.
    FComPointer<FRHIContext> self(this);
    query->Begin(self);
}

void FRHIContext::EndQuery(FRHIQueryBase* query)
{
    if (!query || !IsRecording())
        return;
    FComPointer<FRHIContext> self(this);
    query->End(self);
}
