// Graphics commands of the list: render targets, fixed-function state, draws, clears and
// resolves. Render passes are Vulkan dynamic rendering, begun at the first draw after the
// targets or the pipeline's attachment formats change, and ended before anything that may
// not run inside one (copies, clears, barriers, dispatches, queries, Close).

#include "D3D12/D3D12CommandList.h"

#include "D3D12/D3D12CommandAllocator.h"
#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12GraphicsPipeline.h"
#include "D3D12/D3D12Resource.h"

#include <algorithm>

// Converts a Direct3D topology for vkCmdSetPrimitiveTopology, which PrepareDraw issues when
// DS_Topology is dirty.
VkPrimitiveTopology ToVkTopology(D3D12_PRIMITIVE_TOPOLOGY topology);

namespace
{
// Bits of DynamicDirty. Each setter below raises its bit, and PrepareDraw issues the matching
// command and clears every bit at once. ResetGraphicsState sets all bits so that the first draw
// issues every piece of state.
enum EDynamicState : uint32_t
{
    DS_Viewport = 1,
    DS_BlendFactor = 2,
    DS_StencilRef = 4,
    DS_Topology = 8,
    DS_IndexBuffer = 16,
    DS_Scissor = 32,
};

// Decides, together with the pipeline's strip-cut flag, whether PrepareDraw turns primitive
// restart on. List topologies always leave it off.
bool IsStrip(D3D12_PRIMITIVE_TOPOLOGY topology)
{
    return topology == D3D_PRIMITIVE_TOPOLOGY_LINESTRIP || topology == D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP ||
        topology == D3D_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ || topology == D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ;
}

// Extent of the view's base mip. A descriptor with no resource yields 0x0x0, which makes
// BeginRenderPass's area zero so that it declines to begin.
VkExtent3D ViewExtent(const FD3D12Descriptor& record)
{
    return record.Resource ? record.Resource->GetMipExtent(record.Subresources.baseMipLevel) : VkExtent3D{0, 0, 0};
}

// Only the view handle and resource are compared, so a rebind of the same view with other fields
// changed counts as unchanged and keeps the open pass.
bool SameView(const FD3D12Descriptor& a, const FD3D12Descriptor& b) { return a.ImageView == b.ImageView && a.Resource == b.Resource; }

// Stores a viewport or scissor; true when it differs from the one it replaces. Field by
// field: copying and comparing whole arrays costs more than the one or two usually set.
bool Store(VkViewport& to, const VkViewport& from)
{
    const bool changed = to.x != from.x || to.y != from.y || to.width != from.width || to.height != from.height ||
        to.minDepth != from.minDepth || to.maxDepth != from.maxDepth;
    to = from;
    return changed;
}

bool Store(VkRect2D& to, const VkRect2D& from)
{
    const bool changed = to.offset.x != from.offset.x || to.offset.y != from.offset.y || to.extent.width != from.extent.width ||
        to.extent.height != from.extent.height;
    to = from;
    return changed;
}
} // namespace

// Puts the graphics state into a "nothing known" condition. Several values here are sentinels
// rather than defaults: a null BoundGraphicsPipeline forces the next draw to bind, all-ones
// DynamicDirty forces every dynamic command, all-ones slot masks mark every vertex slot for
// binding, and PrimitiveRestart -1 never equals the 0 or 1 computed in PrepareDraw.
void FD3D12CommandList::ResetGraphicsState()
{
    for (FD3D12Descriptor& record : RenderTargets)
        record = FD3D12Descriptor{};
    DepthStencil = FD3D12Descriptor{};
    RenderTargetCount = 0;
    bInRenderPass = false;
    PassColorCount = 0;
    PassDepthFormat = VK_FORMAT_UNDEFINED;
    BoundGraphicsPipeline = VK_NULL_HANDLE;
    ViewportCount = 0;
    ScissorCount = 0;
    // Direct3D's default blend factor is all ones, the same value OMSetBlendFactor uses for a null
    // array.
    BlendFactor[0] = BlendFactor[1] = BlendFactor[2] = BlendFactor[3] = 1.0f;
    StencilRef = 0;
    Topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    std::fill(std::begin(VertexBuffers), std::end(VertexBuffers), VkBuffer(VK_NULL_HANDLE));
    std::fill(std::begin(VertexOffsets), std::end(VertexOffsets), VkDeviceSize(0));
    std::fill(std::begin(VertexStrides), std::end(VertexStrides), VkDeviceSize(0));
    // Every slot counts as changed, so the first draw binds whatever slots its pipeline reads,
    // even the null buffers filled in above.
    VertexBufferSlots = ~0u;
    VertexStrideSlots = ~0u;
    IndexBuffer = VK_NULL_HANDLE;
    IndexOffset = 0;
    IndexType = VK_INDEX_TYPE_UINT16;
    DynamicDirty = ~0u;
    PrimitiveRestart = -1;
    // Stale address ranges must not survive a reset, because the buffers they name may no longer
    // be valid.
    for (FAddressCacheEntry& entry : AddressCache)
        entry = FAddressCacheEntry{};
}

// Safe to call when no pass is open, so clears, resolves and target changes call it without
// checking first.
void FD3D12CommandList::EndRenderPass()
{
    if (!bInRenderPass)
        return;
    vkCmdEndRendering(CommandBuffer);
    bInRenderPass = false;
}

// Bitmask of the color slots that get an attachment: the pipeline declares a format there, and a
// non-null view is bound there. The loop stops at the smaller of the two counts. For example, with
// ColorCount 3, RenderTargetCount 2 and views in slots 0 and 1, the mask is 0b11.
uint32_t FD3D12CommandList::LiveColors(const FD3D12GraphicsPipelineInfo& info) const
{
    uint32_t live = 0;
    for (uint32_t i = 0; i < info.ColorCount && i < RenderTargetCount; ++i)
        if (info.ColorFormats[i] != VK_FORMAT_UNDEFINED && RenderTargets[i].ImageView && !RenderTargets[i].bNull)
            live |= 1u << i;
    return live;
}

// Begins a dynamic-rendering pass sized to the smallest bound attachment. It returns false, with
// no pass open, when that area is zero or when the coverage scratch image cannot be made. It
// records the pass's formats and sample count so that PrepareDraw can tell when a later pipeline
// no longer fits.
bool FD3D12CommandList::BeginRenderPass(const char* call)
{
    const FD3D12GraphicsPipelineInfo& info = *PipelineState->Graphics;
    VkRenderingAttachmentInfo colors[8];
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    // UINT32_MAX is the "no attachment yet" mark: fit lowers it, and a value still at UINT32_MAX
    // below means nothing was bound.
    uint32_t width = UINT32_MAX;
    uint32_t height = UINT32_MAX;
    uint32_t layers = UINT32_MAX;
    // Render area and layer count are the minimum over all attachments. For example, a 1024x768
    // color target with a 512x512 depth view gives a 512x512 area. A layer count of 0 is read as
    // 1.
    auto fit = [&](const FD3D12Descriptor& record) {
        const VkExtent3D extent = ViewExtent(record);
        width = std::min(width, extent.width);
        height = std::min(height, extent.height);
        layers = std::min(layers, std::max(record.Subresources.layerCount, 1u));
    };
    const uint32_t live = LiveColors(info);
    for (uint32_t i = 0; i < info.ColorCount; ++i)
    {
        colors[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        // Every image here is used in GENERAL layout, as the clears and resolves below also
        // assume. LOAD and STORE keep contents intact when one Direct3D pass is split into several
        // Vulkan passes.
        colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // A slot the pipeline does not write, or no view bound there, stays unused (the
        // pipeline variant drawn with has no format there), but for the coverage attachment.
        PassColorFormats[i] = ColorAttachmentFormat(info, live, i);
        // Slots outside the live mask keep a null imageView, which Vulkan treats as an unused
        // attachment.
        if (live >> i & 1)
        {
            colors[i].imageView = RenderTargets[i].ImageView;
            fit(RenderTargets[i]);
        }
    }
    // Must agree with depthBound in PrepareDraw. Otherwise the recorded PassDepthFormat and the
    // pipeline variant's depth format would disagree, and passes would be ended and begun again at
    // every draw.
    const bool hasDepth = info.DepthAspects && DepthStencil.ImageView && !DepthStencil.bNull;
    if (hasDepth)
    {
        depth.imageView = DepthStencil.ImageView;
        depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        fit(DepthStencil);
    }
    // Viewports are stored flipped, so y is the bottom edge. For example, TopLeftX 0, Width 800,
    // TopLeftY 0, Height 600 is stored as x 0, y 600, width 800, which gives an 800x600 area.
    if (width == UINT32_MAX)
    {
        // No attachment at all: the viewports give the area.
        width = height = 1;
        for (uint32_t i = 0; i < ViewportCount; ++i)
        {
            width = std::max(width, uint32_t(std::max(Viewports[i].x + Viewports[i].width, 1.0f)));
            height = std::max(height, uint32_t(std::max(Viewports[i].y, 1.0f)));
        }
        layers = 1;
    }
    // Happens when a bound attachment reports zero extent, for instance a view without a resource.
    // The draw is then skipped without a refusal.
    if (!width || !height)
        return false;
    if (HasCoverageAttachment(info, live))
    {
        // Attachment 0 for SV_Target0 kept under alpha-to-coverage: a scratch image whose
        // contents nobody keeps, taken anew (after the passes before it) by each pass.
        VkImage image = VK_NULL_HANDLE;
        if (!Allocator->AcquireScratchAttachment(PassColorFormats[0], info.Samples, width, height, layers, image, colors[0].imageView))
        {
            Refuse(call, "no attachment for SV_Target0's coverage under alpha-to-coverage could be made (out of memory, or its format "
                         "cannot be rendered at the sample count)");
            return false;
        }
        colors[0].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        colors[0].storeOp = VK_ATTACHMENT_STORE_OP_NONE;
        // The UNDEFINED old layout discards whatever the scratch image held. The stage and access
        // masks order this pass's use after the color writes of earlier passes that may have used
        // the same image.
        VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        barrier.srcStageMask = barrier.dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &barrier;
        vkCmdPipelineBarrier2(CommandBuffer, &dependency);
    }
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    // The area always starts at the origin. Scissors, not the area, limit where drawing lands.
    rendering.renderArea = {{0, 0}, {width, height}};
    rendering.layerCount = layers;
    rendering.colorAttachmentCount = ColorAttachmentCount(live);
    rendering.pColorAttachments = colors;
    // Depth and stencil share the one attachment description, and each is attached only when the
    // pipeline uses that aspect.
    if (hasDepth && (info.DepthAspects & VK_IMAGE_ASPECT_DEPTH_BIT))
        rendering.pDepthAttachment = &depth;
    if (hasDepth && (info.DepthAspects & VK_IMAGE_ASPECT_STENCIL_BIT))
        rendering.pStencilAttachment = &depth;
    vkCmdBeginRendering(CommandBuffer, &rendering);
    bInRenderPass = true;
    // These fields are what PrepareDraw compares against the next pipeline; they must be written
    // only after the pass has actually begun.
    PassColorCount = ColorAttachmentCount(live);
    PassDepthFormat = hasDepth ? info.DepthFormat : VK_FORMAT_UNDEFINED;
    PassSamples = info.Samples;
    return true;
}

// Validates and records everything a draw needs, in the order that Vulkan requires: pipeline
// variant, render pass, pipeline bind, dynamic state, primitive restart, vertex buffers, then
// descriptor bindings. Returning false skips the draw. Errors are refused, while a missing
// viewport or an empty render area skips quietly.
bool FD3D12CommandList::PrepareDraw(const char* call)
{
    if (!IsRecording())
    {
        Refuse(call, kNotRecording);
        return false;
    }
    if (!PipelineState || PipelineState->BindPoint != VK_PIPELINE_BIND_POINT_GRAPHICS || !PipelineState->Graphics)
    {
        Refuse(call, "no graphics pipeline state is set");
        return false;
    }
    if (Topology == D3D_PRIMITIVE_TOPOLOGY_UNDEFINED)
    {
        Refuse(call, "no primitive topology is set");
        return false;
    }
    const FD3D12GraphicsPipelineInfo& info = *PipelineState->Graphics;
    const uint32_t live = LiveColors(info);
    // The pass has a depth attachment only with a view bound: the pipeline then declares none.
    const bool depthBound = info.DepthAspects && DepthStencil.ImageView && !DepthStencil.bNull;
    // The storage key selects a pipeline variant by the formats of bound storage views. Without
    // storage slots the state's default key is used unchanged.
    uint64_t storageKey = PipelineState->DefaultStorageKey;
    FStorageFormatRefusal refusal;
    if (!PipelineState->StorageSlots.empty())
        if (const char* failure = GetStorageFormatKey(*PipelineState, Graphics, storageKey, refusal))
        {
            Refuse(call, DescribeStorageFormatRefusal(failure, refusal).c_str());
            return false;
        }
    // The variant depends on topology, the live color mask and whether depth is bound, so the same
    // pipeline state can yield different VkPipelines between draws.
    const VkPipeline pipeline = GetGraphicsPipeline(PipelineState, Topology, live, depthBound, storageKey);
    if (!pipeline)
    {
        Refuse(call, "the pipeline state has no pipeline for the topology, or none for the formats of the storage views bound could be made");
        return false;
    }
    // Nothing is drawn without a viewport.
    if (!ViewportCount)
        return false;
    // An open pass is kept only while the new variant's color count and every color format, the
    // depth format and the sample count all match what the pass was begun with. Target changes
    // themselves already end the pass in OMSetRenderTargets.
    bool sameColors = PassColorCount == ColorAttachmentCount(live);
    for (uint32_t i = 0; i < PassColorCount && sameColors; ++i)
        sameColors = PassColorFormats[i] == ColorAttachmentFormat(info, live, i);
    const VkFormat depthFormat = depthBound ? info.DepthFormat : VK_FORMAT_UNDEFINED;
    if (bInRenderPass && (!sameColors || PassDepthFormat != depthFormat || PassSamples != info.Samples))
        EndRenderPass();
    if (!bInRenderPass && !BeginRenderPass(call))
        return false;
    // Binding only on change also avoids rebinding vertex buffers at every draw.
    if (pipeline != BoundGraphicsPipeline)
    {
        vkCmdBindPipeline(CommandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        BoundGraphicsPipeline = pipeline;
        // The slots the new pipeline reads are bound again with their strides, in one call
        // from its first slot to its last. A dynamic stride belongs to the binding and lasts
        // until set again, but some drivers (lavapipe of Mesa 25) apply it only to the
        // pipeline bound when it is given: a slot last given a stride under another pipeline,
        // whose input reads it at other locations, would be read with some other slot's stride.
        // A pipeline without vertex input has static strides, which replace the dynamic ones.
        if (info.VertexSlots)
        {
            // For example, VertexSlots 0b1010 gives first 1 and count 3, so slots 1 to 3 are bound
            // in one call, including slot 2, which the pipeline does not read.
            const uint32_t first = uint32_t(__builtin_ctz(info.VertexSlots));
            const uint32_t count = 32 - uint32_t(__builtin_clz(info.VertexSlots)) - first;
            vkCmdBindVertexBuffers2(CommandBuffer, first, count, VertexBuffers + first, VertexOffsets + first, nullptr, VertexStrides + first);
            // The shift is guarded because 1u << 32 is undefined; a full 32-slot run uses all ones
            // instead.
            const uint32_t run = (count == 32 ? ~0u : (1u << count) - 1) << first;
            VertexBufferSlots &= ~run;
            VertexStrideSlots &= ~run;
        }
    }
    if (DynamicDirty)
    {
        // The viewport and scissor counts must be equal under the WithCount commands. For that
        // reason RSSetViewports marks scissors dirty too whenever the viewport count changes.
        if (DynamicDirty & DS_Viewport)
            vkCmdSetViewportWithCount(CommandBuffer, ViewportCount, Viewports);
        if (DynamicDirty & DS_Scissor)
        {
            // One scissor a viewport; those the caller did not set leave the whole target.
            VkRect2D scissors[16];
            // Sized 16 to match the limit enforced in RSSetViewports.
            for (uint32_t i = 0; i < ViewportCount; ++i)
                scissors[i] = i < ScissorCount ? Scissors[i] : VkRect2D{{0, 0}, {16384, 16384}};
            vkCmdSetScissorWithCount(CommandBuffer, ViewportCount, scissors);
        }
        if (DynamicDirty & DS_BlendFactor)
            vkCmdSetBlendConstants(CommandBuffer, BlendFactor);
        if (DynamicDirty & DS_StencilRef)
            vkCmdSetStencilReference(CommandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, StencilRef);
        if (DynamicDirty & DS_Topology)
            vkCmdSetPrimitiveTopology(CommandBuffer, ToVkTopology(Topology));
        // The dirty bit is cleared even when no index buffer is bound. Indexed draws return before
        // PrepareDraw in that case, and the next IASetIndexBuffer raises the bit again.
        if (DynamicDirty & DS_IndexBuffer && IndexBuffer)
            vkCmdBindIndexBuffer(CommandBuffer, IndexBuffer, IndexOffset, IndexType);
        DynamicDirty = 0;
    }
    // Restart is enabled only when the pipeline cuts strips and a strip topology is set. Comparing
    // against the cached value avoids a command at every draw.
    const int32_t restart = info.bStripCut && IsStrip(Topology) ? 1 : 0;
    if (restart != PrimitiveRestart)
    {
        vkCmdSetPrimitiveRestartEnable(CommandBuffer, restart);
        PrimitiveRestart = restart;
    }
    // Vertex buffers set anew under the same pipeline: the slots it reads that changed since
    // they were last bound, in runs of neighbouring slots. Strides are passed only when one of
    // the run changed: those given under this pipeline hold until it changes.
    for (uint32_t slots = info.VertexSlots & VertexBufferSlots; slots;)
    {
        const uint32_t first = uint32_t(__builtin_ctz(slots));
        const uint32_t shifted = slots >> first;
        // The count is the length of the run of set bits from first upward. When every bit from
        // first up is set, ~shifted is zero and ctz would be undefined, so the run reaches slot
        // 31. For example, slots 0b01100011 give the runs 0 to 1 and 5 to 6.
        const uint32_t count = ~shifted ? uint32_t(__builtin_ctz(~shifted)) : 32 - first;
        const uint32_t run = (count == 32 ? ~0u : (1u << count) - 1) << first;
        if (VertexStrideSlots & run)
            vkCmdBindVertexBuffers2(CommandBuffer, first, count, VertexBuffers + first, VertexOffsets + first, nullptr, VertexStrides + first);
        else
            vkCmdBindVertexBuffers(CommandBuffer, first, count, VertexBuffers + first, VertexOffsets + first);
        slots &= ~run;
        VertexBufferSlots &= ~run;
        VertexStrideSlots &= ~run;
    }
    // Descriptor bindings are flushed last, once the pipeline whose layout they follow is bound.
    if (const char* failure = FlushBindings(Graphics))
    {
        Refuse(call, failure);
        return false;
    }
    return true;
}

void FD3D12CommandList::DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance)
{
    if (PrepareDraw("DrawInstanced"))
        vkCmdDraw(CommandBuffer, vertexCount, instanceCount, startVertex, startInstance);
}

// Without an index buffer the draw is dropped silently, before any pass is begun.
void FD3D12CommandList::DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex, UINT startInstance)
{
    if (!IndexBuffer)
        return;
    if (PrepareDraw("DrawIndexedInstanced"))
        vkCmdDrawIndexed(CommandBuffer, indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

void FD3D12CommandList::ExecuteIndirect(ID3D12CommandSignature* signatureInterface, UINT maxCount, ID3D12Resource* arguments,
    UINT64 argumentOffset, ID3D12Resource* countBuffer, UINT64 countOffset)
{
    FD3D12CommandSignature* signature = static_cast<FD3D12CommandSignature*>(signatureInterface);
    FD3D12Resource* argumentResource = ToResource(arguments);
    // Vulkan requires 4-byte aligned indirect offsets, hence the check on argumentOffset.
    if (!signature || !argumentResource || !argumentResource->IsBuffer() || argumentOffset % 4)
        return Refuse("ExecuteIndirect", "no command signature, or the arguments are no buffer or not 4-byte aligned");
    // A zero count returns before PrepareDraw, so no pass is begun and no state is flushed.
    if (!maxCount)
        return;
    // Only a DRAW_INDEXED signature takes the indexed commands and needs a bound index buffer.
    const bool indexed = signature->Type == D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED;
    if ((indexed && !IndexBuffer) || !PrepareDraw("ExecuteIndirect"))
        return;
    FD3D12Resource* counts = ToResource(countBuffer);
    // With a count buffer the GPU reads the draw count at countOffset, capped at maxCount.
    if (counts)
    {
        if (indexed)
            vkCmdDrawIndexedIndirectCount(CommandBuffer, argumentResource->Buffer, argumentOffset, counts->Buffer, countOffset, maxCount,
                signature->Stride);
        else
            vkCmdDrawIndirectCount(CommandBuffer, argumentResource->Buffer, argumentOffset, counts->Buffer, countOffset, maxCount,
                signature->Stride);
        return;
    }
    if (indexed)
        vkCmdDrawIndexedIndirect(CommandBuffer, argumentResource->Buffer, argumentOffset, maxCount, signature->Stride);
    else
        vkCmdDrawIndirect(CommandBuffer, argumentResource->Buffer, argumentOffset, maxCount, signature->Stride);
}

// Only a change marks the topology dirty, and PrepareDraw picks the pipeline variant from Topology
// at each draw.
void FD3D12CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology)
{
    if (topology == Topology)
        return;
    // The patch size is part of the pipeline: a new size may need another one.
    Topology = topology;
    DynamicDirty |= DS_Topology;
}

void FD3D12CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports)
{
    // The limit of 16 matches the Viewports and scratch scissor arrays.
    if (count > 16 || (count && !viewports))
        return Refuse("RSSetViewports", "more than 16 viewports, or none given for the count");
    // The scissor count follows the viewport count.
    if (count != ViewportCount)
        DynamicDirty |= DS_Viewport | DS_Scissor;
    // A count of zero is accepted, but PrepareDraw then skips every draw.
    ViewportCount = count;
    // Direct3D's y axis points up in clip space: a flipped viewport keeps the image upright.
    for (UINT i = 0; i < count; ++i)
        if (Store(Viewports[i], VkViewport{viewports[i].TopLeftX, viewports[i].TopLeftY + viewports[i].Height, viewports[i].Width,
                -viewports[i].Height, viewports[i].MinDepth, viewports[i].MaxDepth}))
            DynamicDirty |= DS_Viewport;
}

// Negative left or top values are clamped to 0 because Vulkan scissor offsets cannot be negative.
// The width and height are measured from the clamped corner, so the right and bottom edges stay
// put. For example, left -10 and right 100 give offset 0 and width 100, and a right edge left of
// the left edge gives width 0.
void FD3D12CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects)
{
    if (count > 16 || (count && !rects))
        return Refuse("RSSetScissorRects", "more than 16 rectangles, or none given for the count");
    if (count != ScissorCount)
        DynamicDirty |= DS_Scissor;
    ScissorCount = count;
    for (UINT i = 0; i < count; ++i)
    {
        const LONG left = std::max<LONG>(rects[i].left, 0);
        const LONG top = std::max<LONG>(rects[i].top, 0);
        if (Store(Scissors[i],
                VkRect2D{{left, top}, {uint32_t(std::max<LONG>(rects[i].right - left, 0)), uint32_t(std::max<LONG>(rects[i].bottom - top, 0))}}))
            DynamicDirty |= DS_Scissor;
    }
}

// A null array restores the default of all ones. The bit is raised without comparing old and new
// values.
void FD3D12CommandList::OMSetBlendFactor(const FLOAT factor[4])
{
    for (int i = 0; i < 4; ++i)
        BlendFactor[i] = factor ? factor[i] : 1.0f;
    DynamicDirty |= DS_BlendFactor;
}

void FD3D12CommandList::OMSetStencilRef(UINT stencilRef)
{
    StencilRef = stencilRef;
    DynamicDirty |= DS_StencilRef;
}

// Maps a GPU virtual address to its buffer and the offset within it, with a four-entry round-robin
// cache of whole-buffer ranges in front of the device lookup. For example, a buffer at 0x10000 of
// size 0x1000 and address 0x10400 give offset 0x400 and size 0xC00. A null buffer means the
// address lies in no buffer.
VkBuffer FD3D12CommandList::ResolveBufferAddress(uint64_t address, uint64_t& offset, uint64_t& size)
{
    for (const FAddressCacheEntry& entry : AddressCache)
        if (address >= entry.Base && address < entry.End)
        {
            offset = address - entry.Base;
            size = entry.End - address;
            return entry.Buffer;
        }
    FD3D12Resource* resource = Device->ResolveAddress(address, offset);
    if (!resource)
        return VK_NULL_HANDLE;
    size = resource->Size - offset;
    // The cached range covers the whole buffer, Base up to End exclusive, so later addresses
    // anywhere in it hit the cache.
    AddressCache[AddressCacheNext] = FAddressCacheEntry{address - offset, address - offset + resource->Size, resource->Buffer};
    AddressCacheNext = (AddressCacheNext + 1) % 4;
    return resource->Buffer;
}

void FD3D12CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view)
{
    // Cleared first, so a refused or null view leaves no index buffer, and indexed draws are then
    // dropped.
    IndexBuffer = VK_NULL_HANDLE;
    if (view && view->BufferLocation)
    {
        uint64_t offset = 0, size = 0;
        const VkBuffer buffer = ResolveBufferAddress(view->BufferLocation, offset, size);
        if (!buffer || (view->Format != DXGI_FORMAT_R16_UINT && view->Format != DXGI_FORMAT_R32_UINT))
            return Refuse("IASetIndexBuffer", "the address is in no buffer, or the format is not R16_UINT or R32_UINT");
        IndexBuffer = buffer;
        IndexOffset = offset;
        IndexType = view->Format == DXGI_FORMAT_R16_UINT ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
    }
    DynamicDirty |= DS_IndexBuffer;
}

// The sum is taken in 64 bits, so a huge startSlot cannot wrap around past the check.
void FD3D12CommandList::IASetVertexBuffers(UINT startSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views)
{
    if (uint64_t(startSlot) + count > 32)
        return Refuse("IASetVertexBuffers", "the slots reach past 32");
    for (UINT i = 0; i < count; ++i)
    {
        const UINT slot = startSlot + i;
        VkBuffer buffer = VK_NULL_HANDLE;
        uint64_t offset = 0, size = 0;
        VkDeviceSize stride = 0;
        // A null or empty view unbinds the slot. Robust buffer access is off, so the view's
        // size bounds nothing: the buffer is bound from the view's offset to its end.
        if (views && views[i].BufferLocation && views[i].SizeInBytes)
        {
            buffer = ResolveBufferAddress(views[i].BufferLocation, offset, size);
            // An address in no buffer unbinds the slot with offset and stride 0.
            stride = buffer ? views[i].StrideInBytes : 0;
            if (!buffer)
                offset = 0;
        }
        const uint32_t bit = 1u << slot;
        // Stride changes are tracked apart from buffer changes, so PrepareDraw passes strides only
        // for runs where one of them changed.
        if (stride != VertexStrides[slot])
            VertexStrideSlots |= bit;
        if (buffer != VertexBuffers[slot] || offset != VertexOffsets[slot] || stride != VertexStrides[slot])
            VertexBufferSlots |= bit;
        VertexBuffers[slot] = buffer;
        VertexOffsets[slot] = offset;
        VertexStrides[slot] = stride;
    }
}

void FD3D12CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* renderTargets, BOOL singleRange,
    const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil)
{
    // A count of zero is valid and unbinds every color target.
    if (count > 8 || (count && !renderTargets))
        return Refuse("OMSetRenderTargets", "more than 8 render targets, or none given for the count");
    FD3D12Descriptor records[8];
    for (UINT i = 0; i < count; ++i)
    {
        // In a single range the records are taken as consecutive from the first handle. A null
        // first handle leaves every slot unused.
        const FD3D12Descriptor* record = singleRange ? (renderTargets[0].ptr ? ToDescriptor(renderTargets[0]) + i : nullptr)
                                                     : ToDescriptor(renderTargets[i]);
        // A zero handle is an unused slot.
        if (record)
            records[i] = *record;
    }
    // With no depth handle, the default record has no view, so no depth attachment is used.
    FD3D12Descriptor depth;
    if (depthStencil && depthStencil->ptr)
        depth = *ToDescriptor(*depthStencil);
    // An identical set of targets keeps the open pass and returns early.
    bool same = count == RenderTargetCount && SameView(depth, DepthStencil);
    for (UINT i = 0; same && i < count; ++i)
        same = SameView(records[i], RenderTargets[i]);
    if (same)
        return;
    // Any change ends the pass, and the next draw begins one with the new targets.
    EndRenderPass();
    // Slots past count are cleared, so stale views cannot be picked up later by LiveColors.
    for (UINT i = 0; i < 8; ++i)
        RenderTargets[i] = i < count ? records[i] : FD3D12Descriptor{};
    RenderTargetCount = count;
    DepthStencil = depth;
}

namespace
{
// Clears rectangles of one attachment inside a short render pass of its own.
void ClearRects(VkCommandBuffer commands, const FD3D12Descriptor& record, bool color, VkImageAspectFlags aspects,
    const VkClearValue& value, UINT numRects, const D3D12_RECT* rects)
{
    // Each rectangle is clamped to the view's extent, and empty results are dropped. For example,
    // {-5, 10, 2000, 20} on a 1024-wide view becomes {0, 10, 1024, 20}.
    const VkExtent3D extent = ViewExtent(record);
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = record.ImageView;
    attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {extent.width, extent.height}};
    // Every layer of the view is cleared; a layer count of 0 is read as 1.
    rendering.layerCount = std::max(record.Subresources.layerCount, 1u);
    if (color)
    {
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &attachment;
    }
    else
    {
        // The attachment is bound to every aspect the resource has, while the aspects actually
        // cleared come from the caller.
        if (record.Resource->Aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
            rendering.pDepthAttachment = &attachment;
        if (record.Resource->Aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
            rendering.pStencilAttachment = &attachment;
    }
    std::vector<VkClearRect> clearRects;
    for (UINT i = 0; i < numRects; ++i)
    {
        const int32_t left = std::clamp<int32_t>(rects[i].left, 0, int32_t(extent.width));
        const int32_t top = std::clamp<int32_t>(rects[i].top, 0, int32_t(extent.height));
        const int32_t right = std::clamp<int32_t>(rects[i].right, left, int32_t(extent.width));
        const int32_t bottom = std::clamp<int32_t>(rects[i].bottom, top, int32_t(extent.height));
        if (right > left && bottom > top)
            clearRects.push_back(VkClearRect{{{left, top}, {uint32_t(right - left), uint32_t(bottom - top)}}, 0, rendering.layerCount});
    }
    // No pass is begun when every rectangle clamps to nothing.
    if (clearRects.empty())
        return;
    vkCmdBeginRendering(commands, &rendering);
    const VkClearAttachment clear{aspects, 0, value};
    vkCmdClearAttachments(commands, 1, &clear, uint32_t(clearRects.size()), clearRects.data());
    vkCmdEndRendering(commands);
}
} // namespace

// Clears outside any draw pass, with full barriers on both sides so that the clear is ordered
// against earlier and later work. A null view or a view without a resource does nothing, and no
// refusal is made.
void FD3D12CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT numRects, const D3D12_RECT* rects)
{
    const FD3D12Descriptor* record = view.ptr ? ToDescriptor(view) : nullptr;
    if (!IsRecording())
        return Refuse("ClearRenderTargetView", kNotRecording);
    if (!record || !color || record->Kind != ED3D12DescriptorKind::RenderTarget || (numRects && !rects))
        return Refuse("ClearRenderTargetView", "the handle is no render-target view, or the colour or rectangles are missing");
    if (record->bNull || !record->Resource)
        return;
    EndRenderPass();
    FullBarrier();
    VkClearValue value{};
    std::memcpy(value.color.float32, color, sizeof(float) * 4);
    // An image clear takes the colour in the image's own format; a view of another format (a
    // typeless texture's float view) is cleared as an attachment, in the view's format.
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    // When the view carries no format of its own, the image format is used and a direct image
    // clear is made.
    const bool viewFormatDiffers =
        record->Format != DXGI_FORMAT_UNKNOWN && GetViewFormat(record->Format, record->Resource->ImageFormat, aspect) != record->Resource->ImageFormat;
    if (numRects)
        ClearRects(CommandBuffer, *record, true, VK_IMAGE_ASPECT_COLOR_BIT, value, numRects, rects);
    else if (viewFormatDiffers)
    {
        const VkExtent3D extent = ViewExtent(*record);
        const D3D12_RECT whole{0, 0, LONG(extent.width), LONG(extent.height)};
        ClearRects(CommandBuffer, *record, true, VK_IMAGE_ASPECT_COLOR_BIT, value, 1, &whole);
    }
    else
        vkCmdClearColorImage(CommandBuffer, record->Resource->Image, VK_IMAGE_LAYOUT_GENERAL, &value.color, 1, &record->Subresources);
    FullBarrier();
}

// Clears only the requested aspects that the resource actually has. When none remain it returns
// before ending the pass or adding barriers.
void FD3D12CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags, FLOAT depth, UINT8 stencil,
    UINT numRects, const D3D12_RECT* rects)
{
    const FD3D12Descriptor* record = view.ptr ? ToDescriptor(view) : nullptr;
    if (!IsRecording())
        return Refuse("ClearDepthStencilView", kNotRecording);
    if (!record || record->Kind != ED3D12DescriptorKind::DepthStencil || (numRects && !rects))
        return Refuse("ClearDepthStencilView", "the handle is no depth-stencil view, or the rectangles are missing");
    if (record->bNull || !record->Resource)
        return;
    VkImageAspectFlags aspects = 0;
    if (flags & D3D12_CLEAR_FLAG_DEPTH)
        aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (flags & D3D12_CLEAR_FLAG_STENCIL)
        aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
    aspects &= record->Resource->Aspects;
    if (!aspects)
        return;
    EndRenderPass();
    FullBarrier();
    VkClearValue value{};
    value.depthStencil = {depth, stencil};
    if (numRects)
        ClearRects(CommandBuffer, *record, false, aspects, value, numRects, rects);
    else
    {
        // The view's range is narrowed to the requested aspects, so clearing depth alone leaves
        // stencil intact.
        VkImageSubresourceRange range = record->Subresources;
        range.aspectMask = aspects;
        vkCmdClearDepthStencilImage(CommandBuffer, record->Resource->Image, VK_IMAGE_LAYOUT_GENERAL, &value.depthStencil, 1, &range);
    }
    FullBarrier();
}

// Resolves one subresource of a multisampled texture into a single-sampled one. The format
// argument is not used: Vulkan's resolve works in the images' own formats.
void FD3D12CommandList::ResolveSubresource(ID3D12Resource* dstInterface, UINT dstSubresource, ID3D12Resource* srcInterface,
    UINT srcSubresource, DXGI_FORMAT format)
{
    FD3D12Resource* dst = ToResource(dstInterface);
    FD3D12Resource* src = ToResource(srcInterface);
    if (!IsRecording())
        return Refuse("ResolveSubresource", kNotRecording);
    if (!dst || !src || dst->IsBuffer() || src->IsBuffer() || src->GetDesc().SampleDesc.Count <= 1 ||
        dst->GetDesc().SampleDesc.Count != 1)
        return Refuse("ResolveSubresource", "a multisampled source texture and a single-sampled destination texture are needed");
    (void)format;
    EndRenderPass();
    VkImageResolve region{};
    region.srcSubresource = src->GetSubresourceLayers(srcSubresource);
    region.dstSubresource = dst->GetSubresourceLayers(dstSubresource);
    const VkExtent3D srcExtent = src->GetMipExtent(region.srcSubresource.mipLevel);
    const VkExtent3D dstExtent = dst->GetMipExtent(region.dstSubresource.mipLevel);
    // The region is the overlap of the two mips, one slice deep. For example, a 1024x768 source
    // and a 512x512 destination give a 512x512 region.
    region.extent = {std::min(srcExtent.width, dstExtent.width), std::min(srcExtent.height, dstExtent.height), 1};
    // Called for the destination's mip and its layer range, base up to base plus count exclusive,
    // before the resolve writes it.
    OrderTransferWrite(dst, region.dstSubresource.mipLevel, region.dstSubresource.baseArrayLayer,
        region.dstSubresource.baseArrayLayer + region.dstSubresource.layerCount);
    vkCmdResolveImage(CommandBuffer, src->Image, VK_IMAGE_LAYOUT_GENERAL, dst->Image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}
