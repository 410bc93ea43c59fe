#pragma once

#include "D3D12/D3D12PipelineState.h"

#include <cstdint>
#include <map>

// What a graphics pipeline state keeps besides the VkPipeline: the formats its render pass
// must have, the vertex buffer slots it reads, and everything needed to build the pipeline
// again for another patch size (patch lists give the control-point count only at draw) or
// for a pass that leaves some of its render targets unbound.
struct FD3D12GraphicsPipelineInfo
{
    VkFormat ColorFormats[8] = {};
    uint32_t ColorCount = 0;
    uint32_t ColorMask = 0; // one bit per target with a format
    VkFormat DepthFormat = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags DepthAspects = 0;
    VkSampleCountFlagBits Samples = VK_SAMPLE_COUNT_1_BIT;
    uint32_t VertexSlots = 0; // one bit per input slot the input layout uses
    bool bStripCut = false;   // strip topologies restart at the cut index
    D3D12_PRIMITIVE_TOPOLOGY_TYPE TopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;

    // Creation state, kept for patch-list variants.
    std::vector<VkShaderModule> Modules;
    std::vector<std::string> EntryPoints;
    std::vector<VkShaderStageFlagBits> Stages;
    std::vector<VkVertexInputBindingDescription> VertexBindings;
    std::vector<VkVertexInputAttributeDescription> VertexAttributes;
    VkPipelineRasterizationStateCreateInfo Rasterization{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    VkPipelineMultisampleStateCreateInfo Multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    uint32_t SampleMask = ~0u;
    VkPipelineDepthStencilStateCreateInfo DepthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState Blend[8] = {};
    bool bLogicOp = false;
    VkLogicOp LogicOp = VK_LOGIC_OP_COPY;

    size_t FragmentStage = SIZE_MAX;    // index of the pixel shader in Modules
    std::vector<uint32_t> FragmentSpirv; // its code (storage formats not yet declared), for variants
    uint32_t KeptOutputs = 0;            // outputs kept without a target: SV_Target0 for alpha-to-coverage

    std::mutex VariantLock;
    // By storage formats' key, and live targets << 32 | depth view bound << 31 | control points.
    std::map<std::pair<uint64_t, uint64_t>, VkPipeline> Variants;
    uint32_t StorageVariants = 0; // variants of storage formats other than the default ones
};

// Passes and pipelines have colour attachments up to the last target bound: none after it,
// so that a pass without targets has none at all (SV_Target0 kept for alpha-to-coverage then
// has no attachment of an undefined format to mismatch).
inline uint32_t ColorAttachmentCount(uint32_t liveColors) { return liveColors ? 32 - uint32_t(__builtin_clz(liveColors)) : 0; }

// Under alpha-to-coverage with target 0 unbound and a later one bound, attachment 0 stays in
// the pass while SV_Target0 stays written: a location written over an undefined format. Nor
// may the pass leave a view out where the pipeline has a format (without
// dynamicRenderingUnusedAttachments). So the pipeline takes a format there, with no channel
// written and no blending, and the pass a scratch image of it (D3D12CommandAllocator.h): the
// coverage still comes from SV_Target0's alpha, and nothing a caller sees is written.
inline bool HasCoverageAttachment(const FD3D12GraphicsPipelineInfo& info, uint32_t liveColors)
{
    return (info.KeptOutputs & 1) && !(liveColors & 1) && liveColors > 1;
}

// The format of colour attachment i in the pipeline variant, and in its pass, for the targets
// bound (one bit per target with a view, of those the pipeline has a format for).
inline VkFormat ColorAttachmentFormat(const FD3D12GraphicsPipelineInfo& info, uint32_t liveColors, uint32_t i)
{
    if (liveColors >> i & 1)
        return info.ColorFormats[i];
    if (i == 0 && HasCoverageAttachment(info, liveColors))
        return info.ColorFormats[0] != VK_FORMAT_UNDEFINED ? info.ColorFormats[0] : VK_FORMAT_R8G8B8A8_UNORM;
    return VK_FORMAT_UNDEFINED;
}

// What a pass and its draw bind that the pipeline must agree with.
struct FGraphicsVariant
{
    uint32_t ControlPoints = 0; // 0 when not a patch list
    uint32_t LiveColors = 0;    // the targets with a view bound, one bit each
    bool bDepthBound = true;    // a depth-stencil view bound
    uint64_t StorageKey = 0;    // the storage views' formats (D3D12StorageFormats.h)
};

// Builds the VkPipeline of a graphics pipeline state for the variant: unbound targets have no
// format, nor has an unbound depth-stencil view (its tests are off, as in Direct3D).
VkPipeline BuildGraphicsPipeline(FD3D12PipelineState* state, const FGraphicsVariant& variant);

// The pipeline to draw with for the topology, the targets bound (one bit per target with a
// view), whether a depth-stencil view is bound and the storage formats' key: patch lists, and
// passes that leave a target or the depth unbound or bind storage views of other formats, get
// theirs made on first use. Null when it cannot be made.
VkPipeline GetGraphicsPipeline(
    FD3D12PipelineState* state, D3D12_PRIMITIVE_TOPOLOGY topology, uint32_t liveColors, bool depthBound, uint64_t storageKey);

// A command signature: one draw argument (indexed or not) per stride bytes.
class FD3D12CommandSignature final : public TD3D12DeviceChild<ID3D12CommandSignature>
{
public:
    FD3D12CommandSignature(FD3D12Device* device, D3D12_INDIRECT_ARGUMENT_TYPE type, uint32_t stride)
        : TD3D12DeviceChild(device), Type(type), Stride(stride)
    {
    }

    D3D12_INDIRECT_ARGUMENT_TYPE Type;
    uint32_t Stride;

protected:
    bool AnswersInterface(REFIID riid) const override
    {
        return SameGuid(riid, IID_ID3D12CommandSignature) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
            SameGuid(riid, IID_ID3D12Object);
    }
};
