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
    std::vector<uint32_t> FragmentSpirv; // its code, for the variants without some targets

    std::mutex VariantLock;
    std::map<uint64_t, VkPipeline> Variants; // by live targets << 32 | control-point count
};

// Builds the VkPipeline of the info for the given patch size (0 when not a patch list), with
// the targets of liveColors (one bit per target) attached and the others left unbound.
VkPipeline BuildGraphicsPipeline(
    FD3D12Device* device, VkPipelineLayout layout, const FD3D12GraphicsPipelineInfo& info, uint32_t controlPoints, uint32_t liveColors);

// The pipeline to draw with for the topology and the targets bound (one bit per target with a
// view): patch lists, and passes with a target of the pipeline unbound, get theirs made on
// first use.
VkPipeline GetGraphicsPipeline(FD3D12PipelineState* state, D3D12_PRIMITIVE_TOPOLOGY topology, uint32_t liveColors);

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
