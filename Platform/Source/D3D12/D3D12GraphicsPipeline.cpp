/*
 * Turns Direct3D 12 graphics pipeline descriptions into Vulkan graphics pipelines. CreateGraphics
 * parses each stage's shader container and resolves its resources against the root signature. It
 * moves at most one root-constant block into push constants, assigns descriptor sets and rewrites
 * the SPIR-V. It then fills FD3D12GraphicsPipelineInfo with vertex input, rasterizer, multisample,
 * depth-stencil and blend state, and for non-patch topologies builds the default pipeline. At draw
 * time GetGraphicsPipeline picks a variant from the bound targets, depth binding, patch size and
 * storage-format key: it returns the default pipeline when nothing differs, and otherwise builds
 * one through BuildGraphicsPipeline and caches it under VariantLock. DestroyGraphics destroys the
 * cached variants, the stage modules and the info.
 */
#include "D3D12/D3D12GraphicsPipeline.h"

#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12RootSignature.h"
#include "D3D12/D3D12SpirvRewrite.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <algorithm>
#include <strings.h>

namespace
{
// Blend values not listed, including unknown ones, become VK_BLEND_FACTOR_ONE.
VkBlendFactor ToBlendFactor(D3D12_BLEND blend)
{
    switch (blend)
    {
    case D3D12_BLEND_ZERO: return VK_BLEND_FACTOR_ZERO;
    case D3D12_BLEND_ONE: return VK_BLEND_FACTOR_ONE;
    case D3D12_BLEND_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case D3D12_BLEND_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case D3D12_BLEND_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case D3D12_BLEND_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case D3D12_BLEND_DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case D3D12_BLEND_INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case D3D12_BLEND_DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case D3D12_BLEND_INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case D3D12_BLEND_SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case D3D12_BLEND_BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case D3D12_BLEND_INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case D3D12_BLEND_SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_COLOR;
    case D3D12_BLEND_INV_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case D3D12_BLEND_SRC1_ALPHA: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case D3D12_BLEND_INV_SRC1_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    case D3D12_BLEND_ALPHA_FACTOR: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case D3D12_BLEND_INV_ALPHA_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    // The fallback is ONE, so an unexpected value blends as a pass-through factor instead of
    // failing creation.
    default: return VK_BLEND_FACTOR_ONE;
    }
}

VkBlendOp ToBlendOp(D3D12_BLEND_OP op)
{
    switch (op)
    {
    case D3D12_BLEND_OP_SUBTRACT: return VK_BLEND_OP_SUBTRACT;
    case D3D12_BLEND_OP_REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case D3D12_BLEND_OP_MIN: return VK_BLEND_OP_MIN;
    case D3D12_BLEND_OP_MAX: return VK_BLEND_OP_MAX;
    // D3D12_BLEND_OP_ADD and any unknown value both map to ADD.
    default: return VK_BLEND_OP_ADD;
    }
}

VkLogicOp ToLogicOp(D3D12_LOGIC_OP op)
{
    switch (op)
    {
    case D3D12_LOGIC_OP_CLEAR: return VK_LOGIC_OP_CLEAR;
    case D3D12_LOGIC_OP_SET: return VK_LOGIC_OP_SET;
    case D3D12_LOGIC_OP_COPY: return VK_LOGIC_OP_COPY;
    case D3D12_LOGIC_OP_COPY_INVERTED: return VK_LOGIC_OP_COPY_INVERTED;
    case D3D12_LOGIC_OP_NOOP: return VK_LOGIC_OP_NO_OP;
    case D3D12_LOGIC_OP_INVERT: return VK_LOGIC_OP_INVERT;
    case D3D12_LOGIC_OP_AND: return VK_LOGIC_OP_AND;
    case D3D12_LOGIC_OP_NAND: return VK_LOGIC_OP_NAND;
    case D3D12_LOGIC_OP_OR: return VK_LOGIC_OP_OR;
    case D3D12_LOGIC_OP_NOR: return VK_LOGIC_OP_NOR;
    case D3D12_LOGIC_OP_XOR: return VK_LOGIC_OP_XOR;
    case D3D12_LOGIC_OP_EQUIV: return VK_LOGIC_OP_EQUIVALENT;
    case D3D12_LOGIC_OP_AND_REVERSE: return VK_LOGIC_OP_AND_REVERSE;
    case D3D12_LOGIC_OP_AND_INVERTED: return VK_LOGIC_OP_AND_INVERTED;
    case D3D12_LOGIC_OP_OR_REVERSE: return VK_LOGIC_OP_OR_REVERSE;
    case D3D12_LOGIC_OP_OR_INVERTED: return VK_LOGIC_OP_OR_INVERTED;
    // Unknown logic ops fall back to COPY, which writes the source unchanged.
    default: return VK_LOGIC_OP_COPY;
    }
}

VkCompareOp ToCompareOp(D3D12_COMPARISON_FUNC func)
{
    switch (func)
    {
    case D3D12_COMPARISON_FUNC_NEVER: return VK_COMPARE_OP_NEVER;
    case D3D12_COMPARISON_FUNC_LESS: return VK_COMPARE_OP_LESS;
    case D3D12_COMPARISON_FUNC_EQUAL: return VK_COMPARE_OP_EQUAL;
    case D3D12_COMPARISON_FUNC_LESS_EQUAL: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case D3D12_COMPARISON_FUNC_GREATER: return VK_COMPARE_OP_GREATER;
    case D3D12_COMPARISON_FUNC_NOT_EQUAL: return VK_COMPARE_OP_NOT_EQUAL;
    case D3D12_COMPARISON_FUNC_GREATER_EQUAL: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    // ALWAYS also covers every value not listed above.
    default: return VK_COMPARE_OP_ALWAYS;
    }
}

VkStencilOp ToStencilOp(D3D12_STENCIL_OP op)
{
    switch (op)
    {
    case D3D12_STENCIL_OP_ZERO: return VK_STENCIL_OP_ZERO;
    case D3D12_STENCIL_OP_REPLACE: return VK_STENCIL_OP_REPLACE;
    case D3D12_STENCIL_OP_INCR_SAT: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case D3D12_STENCIL_OP_DECR_SAT: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case D3D12_STENCIL_OP_INVERT: return VK_STENCIL_OP_INVERT;
    case D3D12_STENCIL_OP_INCR: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case D3D12_STENCIL_OP_DECR: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    // KEEP covers D3D12_STENCIL_OP_KEEP and anything unknown.
    default: return VK_STENCIL_OP_KEEP;
    }
}

// Direct3D 12 has one read mask and one write mask shared by both faces, so both Vulkan face
// states get the same masks.
VkStencilOpState ToStencilState(const D3D12_DEPTH_STENCILOP_DESC& face, UINT8 readMask, UINT8 writeMask)
{
    VkStencilOpState state{};
    state.failOp = ToStencilOp(face.StencilFailOp);
    state.passOp = ToStencilOp(face.StencilPassOp);
    state.depthFailOp = ToStencilOp(face.StencilDepthFailOp);
    state.compareOp = ToCompareOp(face.StencilFunc);
    state.compareMask = readMask;
    state.writeMask = writeMask;
    return state;
}

VkPrimitiveTopology ToTopology(D3D12_PRIMITIVE_TOPOLOGY topology)
{
    switch (topology)
    {
    case D3D_PRIMITIVE_TOPOLOGY_POINTLIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST_ADJ: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
    default:
        // Every control-point patch list becomes PATCH_LIST. Its point count is carried separately
        // as FGraphicsVariant::ControlPoints.
        if (topology >= D3D_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST && topology <= D3D_PRIMITIVE_TOPOLOGY_32_CONTROL_POINT_PATCHLIST)
            return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        // Both TRIANGLELIST and any unknown topology land here.
        return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

// A topology of the type, for pipeline creation; draws set the real one.
VkPrimitiveTopology TopologyOfType(D3D12_PRIMITIVE_TOPOLOGY_TYPE type)
{
    switch (type)
    {
    case D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH: return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

// Pairs a description's bytecode with the stage its container must declare and the Vulkan stage
// bit it is bound to.
struct FStage
{
    const D3D12_SHADER_BYTECODE* Bytecode;
    uint32_t Stage;
    VkShaderStageFlagBits Flag;
};

// Blend factors that read the pixel shader's second output (dual-source blending).
bool IsSecondSource(D3D12_BLEND blend)
{
    return blend == D3D12_BLEND_SRC1_COLOR || blend == D3D12_BLEND_INV_SRC1_COLOR || blend == D3D12_BLEND_SRC1_ALPHA ||
        blend == D3D12_BLEND_INV_SRC1_ALPHA;
}

bool UsesSecondSource(const D3D12_RENDER_TARGET_BLEND_DESC& target)
{
    // A second-source factor matters only when blending is enabled on the target.
    return target.BlendEnable && (IsSecondSource(target.SrcBlend) || IsSecondSource(target.DestBlend) ||
        IsSecondSource(target.SrcBlendAlpha) || IsSecondSource(target.DestBlendAlpha));
}
} // namespace

// Exposes the file-local topology mapping for code outside this file that sets the dynamic
// topology.
VkPrimitiveTopology ToVkTopology(D3D12_PRIMITIVE_TOPOLOGY topology) { return ToTopology(topology); }

// Builds one pipeline for a variant. It creates new shader modules only for stages whose SPIR-V
// differs from the stored modules, and destroys those modules on every exit, successful or not.
VkPipeline BuildGraphicsPipeline(FD3D12PipelineState* state, const FGraphicsVariant& variant)
{
    FD3D12Device* device = state->GetParent();
    const FD3D12GraphicsPipelineInfo& info = *state->Graphics;
    const uint32_t controlPoints = variant.ControlPoints;
    // Targets left unbound have no format, and the pixel shader writes nothing there (but
    // for SV_Target0's alpha where it gives the coverage: a format with nothing written
    // where a later target is bound).
    const uint32_t liveColors = variant.LiveColors & info.ColorMask;
    VkFormat formats[8] = {};
    VkPipelineColorBlendAttachmentState blends[8];
    for (uint32_t i = 0; i < info.ColorCount; ++i)
    {
        // A target is live when its bit is set: a liveColors of 0b101 makes targets 0 and 2 live.
        const bool live = liveColors >> i & 1;
        // The attachment format comes from ColorAttachmentFormat with the live mask. A dead target
        // keeps its blend state but writes no channel.
        formats[i] = ColorAttachmentFormat(info, liveColors, i);
        blends[i] = info.Blend[i];
        if (!live)
            blends[i].colorWriteMask = 0;
    }
    if (HasCoverageAttachment(info, liveColors))
        blends[0] = VkPipelineColorBlendAttachmentState{};
    // Modules of the variant: storage images that take the views' formats, colour outputs
    // dropped for unbound targets.
    VkShaderModule modules[5] = {};
    // These modules are needed only while the pipeline is created, so each return path calls this.
    auto destroyModules = [&] {
        for (VkShaderModule module : modules)
            if (module)
                vkDestroyShaderModule(device->Handle, module, nullptr);
    };
    // modules holds at most five entries, indexed in container order, which differs from stage
    // kind when stages are absent.
    for (uint32_t s = 0; s < info.Modules.size() && s < 5; ++s)
    {
        bool hasSlots = false;
        for (const FStorageFormatSlot& slot : state->StorageSlots)
            hasSlots |= slot.Stage == s;
        const bool dropColors = s == info.FragmentStage && liveColors != info.ColorMask;
        // A stage is rebuilt only if it is the fragment stage and some target the state renders to
        // is unbound, or if it has storage slots and the variant's key differs from the default
        // key. Every other stage reuses the state's module.
        if (!dropColors && !(hasSlots && variant.StorageKey != state->DefaultStorageKey))
            continue;
        // The stored SPIR-V is copied into a local vector, so the rewrites below leave the state's
        // sources intact for later variants.
        std::vector<uint32_t> spirv = s == info.FragmentStage ? info.FragmentSpirv : state->StorageSources[s];
        if ((hasSlots && !DeclareStorageFormatsOfKey(device, state->StorageSlots, s, variant.StorageKey, spirv)) ||
            (s == info.FragmentStage && !DropColorOutputs(spirv, liveColors | info.KeptOutputs)))
        {
            destroyModules();
            return VK_NULL_HANDLE;
        }
        VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        moduleInfo.codeSize = spirv.size() * sizeof(uint32_t);
        moduleInfo.pCode = spirv.data();
        if (vkCreateShaderModule(device->Handle, &moduleInfo, nullptr, &modules[s]) != VK_SUCCESS)
        {
            destroyModules();
            return VK_NULL_HANDLE;
        }
    }
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    for (size_t i = 0; i < info.Modules.size(); ++i)
    {
        VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stage.stage = info.Stages[i];
        // A stage falls back to its stored module when it got no rebuilt module or lies past the
        // five-entry array.
        stage.module = i < 5 && modules[i] ? modules[i] : info.Modules[i];
        stage.pName = info.EntryPoints[i].c_str();
        stages.push_back(stage);
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = uint32_t(info.VertexBindings.size());
    vertexInput.pVertexBindingDescriptions = info.VertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(info.VertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = info.VertexAttributes.data();
    VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // Only the topology class matters here; the exact topology is dynamic state set by draws.
    inputAssembly.topology = TopologyOfType(info.TopologyType);
    VkPipelineTessellationStateCreateInfo tessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
    // Patch pipelines get their variant's control-point count; the tessellation state is attached
    // only when that count is nonzero.
    tessellation.patchControlPoints = std::max(controlPoints, 1u);
    // This state is left empty because viewports and scissors, with their counts, are dynamic.
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.logicOpEnable = info.bLogicOp;
    blend.logicOp = info.LogicOp;
    // Blending and rendering use the same ColorAttachmentCount, so the attachment counts in both
    // structures agree.
    blend.attachmentCount = ColorAttachmentCount(liveColors);
    blend.pAttachments = blends;
    VkPipelineMultisampleStateCreateInfo multisample = info.Multisample;
    // pSampleMask points into the long-lived info, not into a local copy.
    multisample.pSampleMask = &info.SampleMask;
    const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
        VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
        VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE, VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // Strides come with the vertex buffers; a pipeline without vertex input has no buffer to
    // give them, so its (empty) strides stay static.
    dynamic.dynamicStateCount = uint32_t(std::size(dynamics)) - (info.VertexBindings.empty() ? 1 : 0);
    dynamic.pDynamicStates = dynamics;
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = ColorAttachmentCount(liveColors);
    rendering.pColorAttachmentFormats = formats;
    // Without a depth-stencil view, as in Direct3D, no depth or stencil test, and no format.
    const VkImageAspectFlags depthAspects = variant.bDepthBound ? info.DepthAspects : 0;
    VkPipelineDepthStencilStateCreateInfo depthStencil = info.DepthStencil;
    if (!depthAspects)
        depthStencil.depthTestEnable = depthStencil.depthWriteEnable = depthStencil.stencilTestEnable = VK_FALSE;
    // Depth and stencil share the single DSV format, each used only when the DSV format has that
    // aspect.
    rendering.depthAttachmentFormat = (depthAspects & VK_IMAGE_ASPECT_DEPTH_BIT) ? info.DepthFormat : VK_FORMAT_UNDEFINED;
    rendering.stencilAttachmentFormat = (depthAspects & VK_IMAGE_ASPECT_STENCIL_BIT) ? info.DepthFormat : VK_FORMAT_UNDEFINED;

    VkGraphicsPipelineCreateInfo create{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    create.pNext = &rendering;
    create.stageCount = uint32_t(stages.size());
    create.pStages = stages.data();
    create.pVertexInputState = &vertexInput;
    create.pInputAssemblyState = &inputAssembly;
    create.pTessellationState = controlPoints ? &tessellation : nullptr;
    create.pViewportState = &viewport;
    create.pRasterizationState = &info.Rasterization;
    create.pMultisampleState = &multisample;
    create.pDepthStencilState = &depthStencil;
    create.pColorBlendState = &blend;
    create.pDynamicState = &dynamic;
    create.layout = state->Layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = vkCreateGraphicsPipelines(device->Handle, VK_NULL_HANDLE, 1, &create, nullptr, &pipeline);
    // Destroying the variant's modules here is fine because a created pipeline no longer needs
    // them.
    destroyModules();
    return result == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
}

// Chooses or builds the pipeline for one draw's shape. It returns VK_NULL_HANDLE when the topology
// does not fit a patch state, when the storage-variant cap is reached or when building fails.
VkPipeline GetGraphicsPipeline(
    FD3D12PipelineState* state, D3D12_PRIMITIVE_TOPOLOGY topology, uint32_t liveColors, bool depthBound, uint64_t storageKey)
{
    FD3D12GraphicsPipelineInfo* info = state->Graphics;
    FGraphicsVariant variant;
    variant.LiveColors = liveColors & info->ColorMask;
    // A state without a DSV format always counts as depth-bound, so it never splits into variants
    // over depth binding.
    variant.bDepthBound = depthBound || !info->DepthAspects;
    variant.StorageKey = storageKey;
    if (info->TopologyType == D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH)
    {
        if (topology < D3D_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST || topology > D3D_PRIMITIVE_TOPOLOGY_32_CONTROL_POINT_PATCHLIST)
            return VK_NULL_HANDLE;
        // The patch size is the offset from the 1-point list plus one: 3_CONTROL_POINT_PATCHLIST
        // gives 3.
        variant.ControlPoints = uint32_t(topology - D3D_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST) + 1;
    }
    else if (variant.LiveColors == info->ColorMask && variant.bDepthBound && storageKey == state->DefaultStorageKey)
        return state->Pipeline;
    // Target bits sit at bit 32 and up, the depth flag at bit 31 and the control points below.
    // Live colours 0b11, depth bound and 4 points give 0x380000004.
    const uint64_t shape = uint64_t(variant.LiveColors) << 32 | uint64_t(variant.bDepthBound) << 31 | variant.ControlPoints;
    // The lock covers both Variants and StorageVariants, since draws on several threads can reach
    // the same state.
    std::lock_guard<std::mutex> lock(info->VariantLock);
    auto found = info->Variants.find({storageKey, shape});
    if (found != info->Variants.end())
        return found->second;
    // Shapes are few (targets, depth, patch sizes); sets of storage formats are bounded.
    const bool storageVariant = storageKey != state->DefaultStorageKey;
    // Once the cap is reached, a new storage key returns null and is not cached, so each later
    // request for it fails the same way.
    if (storageVariant && info->StorageVariants >= kMaxStorageFormatVariants)
        return VK_NULL_HANDLE;
    const VkPipeline pipeline = BuildGraphicsPipeline(state, variant);
    if (pipeline)
    {
        // Only successful builds are cached, so a failed shape is retried on its next request.
        info->Variants.emplace(std::make_pair(storageKey, shape), pipeline);
        info->StorageVariants += storageVariant ? 1 : 0;
    }
    return pipeline;
}

void FD3D12PipelineState::DestroyGraphics()
{
    // Returning when Graphics is null makes a second call, or a call on a non-graphics state,
    // harmless.
    if (!Graphics)
        return;
    const VkDevice handle = Device->Handle;
    for (auto& variant : Graphics->Variants)
        if (variant.second)
            vkDestroyPipeline(handle, variant.second, nullptr);
    for (VkShaderModule module : Graphics->Modules)
        vkDestroyShaderModule(handle, module, nullptr);
    delete Graphics;
    Graphics = nullptr;
}

// Creates a graphics pipeline state. From the point the state is allocated, every failure goes
// through fail, which releases the partly built state.
HRESULT FD3D12PipelineState::CreateGraphics(FD3D12Device* device, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, FD3D12PipelineState** out)
{
    // A vertex shader and a root signature are required, and at most 8 render targets are allowed.
    if (!desc.pRootSignature || !desc.VS.pShaderBytecode || desc.NumRenderTargets > 8)
        return E_INVALIDARG;
    const FStage stageList[] = {{&desc.VS, SS_Vertex, VK_SHADER_STAGE_VERTEX_BIT},
        {&desc.HS, SS_Hull, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT},
        {&desc.DS, SS_Domain, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT}, {&desc.GS, SS_Geometry, VK_SHADER_STAGE_GEOMETRY_BIT},
        {&desc.PS, SS_Pixel, VK_SHADER_STAGE_FRAGMENT_BIT}};
    std::vector<FShaderContainer> containers;
    std::vector<VkShaderStageFlagBits> flags;
    // Stages are visited in pipeline order: VS, HS, DS, GS, PS. Absent stages are skipped, so a
    // container's index is its slot among present stages, not its stage kind.
    for (const FStage& stage : stageList)
    {
        if (!stage.Bytecode->pShaderBytecode || !stage.Bytecode->BytecodeLength)
            continue;
        FShaderContainer container;
        // The container must parse, must declare the stage it is bound to, and must carry SPIR-V.
        if (!ParseShaderContainer(stage.Bytecode->pShaderBytecode, stage.Bytecode->BytecodeLength, container) ||
            container.Stage != stage.Stage || container.Spirv.empty())
            return E_INVALIDARG;
        // Each stage reads what the previous one wrote, matched by semantic.
        if (!containers.empty() && !MatchInputLocations(containers.back(), container))
            return E_INVALIDARG;
        containers.push_back(std::move(container));
        flags.push_back(stage.Flag);
    }
    // Hull and domain shaders come together, and only with the patch topology type.
    const bool hull = desc.HS.pShaderBytecode != nullptr;
    if (hull != (desc.DS.pShaderBytecode != nullptr) || hull != (desc.PrimitiveTopologyType == D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH))
        return E_INVALIDARG;
    const FRootSignatureLayout& layout = ToRootSignature(desc.pRootSignature)->GetLayout();

    // Bindings of every stage. Stages are told apart by root-parameter visibility, so the
    // same register of two stages may come from two parameters: each stage gets its own sets.
    std::vector<FShaderBinding> bindings;
    // bindings, origin, ownerStage and realSpace are parallel arrays, one entry per resource.
    // Every erase or reorder below must touch all four together.
    std::vector<std::pair<uint32_t, char>> origin; // (stage slot << 8 | space, class)
    std::vector<uint32_t> ownerStage;              // index into containers
    std::vector<uint32_t> realSpace;
    for (uint32_t s = 0; s < containers.size(); ++s)
        for (const FShaderResourceInfo& resource : containers[s].Resources)
        {
            FShaderBinding binding;
            binding.Binding = resource.VulkanBinding;
            binding.Type = VkDescriptorType(resource.VulkanDescriptorType);
            // BindCount 0 is stored as a count of 1.
            binding.Count = std::max(resource.BindCount, 1u);
            if (!ResolveBinding(layout, device, containers[s].Stage, resource, binding))
                return E_INVALIDARG;
            bindings.push_back(binding);
            // Stage slot 1 with space 2 gives the key 0x102; AssignSets receives these keys
            // together with the register class.
            origin.emplace_back((s << 8) | resource.VulkanSet, resource.RegisterClass);
            ownerStage.push_back(s);
            realSpace.push_back(resource.VulkanSet);
        }

    FD3D12PipelineState* state = new FD3D12PipelineState(device);
    state->BindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    state->Graphics = new FD3D12GraphicsPipelineInfo;
    FD3D12GraphicsPipelineInfo& info = *state->Graphics;
    auto fail = [&](HRESULT result) {
        state->Release();
        return result;
    };
    // One block of root constants can live in push constants, visible to the stages reading
    // it alone: the driver then updates no other stage's constants when they change.
    VkShaderStageFlags pushStages = 0;
    // These working copies of each stage's SPIR-V are rewritten below, and the modules are built
    // from them.
    std::vector<std::vector<uint32_t>> spirv;
    for (const FShaderContainer& container : containers)
        spirv.push_back(container.Spirv);
    int32_t pushParameter = -1;
    // i advances only on a skip. On success the entry is erased, so the same i already names the
    // next binding.
    for (size_t i = 0; i < bindings.size();)
    {
        // While no parameter is chosen, any root-constant binding is a candidate. Afterwards only
        // bindings of that same parameter qualify, so several stages can share one push-constant
        // block.
        const bool candidate = bindings[i].Source == ERootSource::RootConstants &&
            (pushParameter < 0 || int32_t(bindings[i].Parameter) == pushParameter);
        if (!candidate)
        {
            ++i;
            continue;
        }
        const FShaderContainer& container = containers[ownerStage[i]];
        uint32_t blockSize = 0;
        // The block size is found by matching the resource's set and binding, then its constant
        // buffer by name; it stays 0 when nothing matches.
        for (const FShaderResourceInfo& resource : container.Resources)
            if (resource.VulkanSet == realSpace[i] && resource.VulkanBinding == bindings[i].Binding)
                for (const FShaderConstantBufferInfo& buffer : container.ConstantBuffers)
                    if (buffer.Name == resource.Name)
                        blockSize = buffer.Size;
        // With 3 root constants and a 14-byte block the size is max(12, 16) = 16 bytes.
        const uint32_t size = std::max(layout.Parameters[bindings[i].Parameter].Num32BitValues * 4, AlignUp(blockSize, 4u));
        // A binding that does not fit the device's push-constant limit, is larger than the block
        // already chosen, or cannot be moved in its SPIR-V stays a descriptor binding.
        if (!FitsPushConstants(device, size) || (pushParameter >= 0 && size > state->PushConstantSize) ||
            !MoveUniformBlockToPushConstants(spirv[ownerStage[i]], realSpace[i], bindings[i].Binding))
        {
            ++i;
            continue;
        }
        pushParameter = int32_t(bindings[i].Parameter);
        state->PushConstantSize = std::max(state->PushConstantSize, size);
        // Each stage that joins adds its bit, so push constants are visible only to the stages
        // that read them.
        pushStages |= flags[ownerStage[i]];
        bindings.erase(bindings.begin() + i);
        origin.erase(origin.begin() + i);
        ownerStage.erase(ownerStage.begin() + i);
        realSpace.erase(realSpace.begin() + i);
    }
    state->PushConstantParameter = pushParameter;
    state->StageFlags = pushStages;

    // AssignSets gives each binding its Set within the device's push-descriptor and bound-set
    // limits, and reports the number of sets used.
    if (!AssignSets(bindings, origin, device->MaxPushDescriptors, device->Properties.limits.maxBoundDescriptorSets, state->SetCount))
        return fail(E_INVALIDARG);
    for (uint32_t s = 0; s < containers.size(); ++s)
        RemapDescriptorSets(spirv[s], [&](uint32_t set, uint32_t binding) {
            for (size_t i = 0; i < bindings.size(); ++i)
                if (ownerStage[i] == s && realSpace[i] == set && bindings[i].Binding == binding)
                    return bindings[i].Set;
            return set;
        });
    std::vector<VkShaderStageFlags> bindingStages;
    {
        std::vector<size_t> order(bindings.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The stable sort groups bindings by set while keeping their order within a set, and
        // bindingStages follows the same order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bindings[a].Set < bindings[b].Set; });
        std::vector<FShaderBinding> sorted;
        for (size_t i : order)
        {
            sorted.push_back(bindings[i]);
            bindingStages.push_back(flags[ownerStage[i]]);
        }
        bindings = std::move(sorted);
    }

    // A failure to create the layouts is reported as out of memory.
    if (!state->CreateLayouts(bindings, bindingStages))
        return fail(E_OUTOFMEMORY);
    // Sampler-image pairs are collected from every stage against the final, set-sorted bindings.
    for (const std::vector<uint32_t>& module : spirv)
        AddSamplerImagePairs(module, bindings, state->SamplerImagePairs);

    // Colour outputs: SV_Target1 is the second source of target 0 where its blending reads
    // one; outputs without a render-target format are dropped (Direct3D discards them), so
    // every location the pixel shader writes has an attachment, but for SV_Target0 under
    // alpha-to-coverage: Direct3D takes the coverage from its alpha whether or not target 0 is
    // bound. The module is kept to drop more for passes that leave a target unbound.
    info.ColorCount = desc.NumRenderTargets;
    // RTVFormats of {R8G8B8A8, UNKNOWN, R16} with 3 targets give a ColorMask of 0b101.
    for (uint32_t i = 0; i < desc.NumRenderTargets; ++i)
        if (desc.RTVFormats[i] != DXGI_FORMAT_UNKNOWN)
            info.ColorMask |= 1u << i;
    // Bit 0 marks SV_Target0 as kept for its alpha under alpha-to-coverage.
    info.KeptOutputs = desc.BlendState.AlphaToCoverageEnable ? 1u : 0u;
    state->StorageSources.resize(containers.size());
    for (uint32_t s = 0; s < containers.size(); ++s)
    {
        if (flags[s] == VK_SHADER_STAGE_FRAGMENT_BIT)
        {
            // Only target 0's blend decides whether the pixel shader's outputs are made
            // dual-source.
            if (UsesSecondSource(desc.BlendState.RenderTarget[0]))
                MakeDualSourceOutputs(spirv[s]);
            if (!DropColorOutputs(spirv[s], info.ColorMask | info.KeptOutputs))
                return fail(E_INVALIDARG);
            info.FragmentStage = s;
        }
        // PrepareStorageFormats returns null on success, or failure text, which is reported before
        // the state is refused.
        if (const char* failure = PrepareStorageFormats(device, bindings, s, spirv[s], state->StorageSources[s], state->StorageSlots))
        {
            device->ReportMessage(std::string("CreateGraphicsPipelineState refused: ") + failure + ".");
            return fail(E_INVALIDARG);
        }
        // Variants declare the storage formats again where the stage has images that take
        // them; else the module is final (without the capabilities the device lacks).
        if (s == info.FragmentStage)
            info.FragmentSpirv = state->StorageSources[s].empty() ? spirv[s] : state->StorageSources[s];
    }
    // The default key is what the storage slots give without a variant, and it is what the default
    // pipeline and cache lookups compare against.
    state->DefaultStorageKey = GetDefaultStorageFormatKey(state->StorageSlots);

    const VkDevice handle = device->Handle;
    // Modules are created in container order, so Modules, EntryPoints and Stages stay
    // index-aligned with each other and with the modules array in BuildGraphicsPipeline.
    for (size_t s = 0; s < containers.size(); ++s)
    {
        VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        moduleInfo.codeSize = spirv[s].size() * sizeof(uint32_t);
        moduleInfo.pCode = spirv[s].data();
        VkShaderModule module = VK_NULL_HANDLE;
        if (vkCreateShaderModule(handle, &moduleInfo, nullptr, &module) != VK_SUCCESS)
            return fail(E_INVALIDARG);
        info.Modules.push_back(module);
        info.EntryPoints.push_back(containers[s].EntryPoint);
        info.Stages.push_back(flags[s]);
    }

    // Vertex input: each element reaches the vertex shader input of its semantic.
    uint32_t slotOffsets[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    bool slotInstanced[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    for (UINT e = 0; e < desc.InputLayout.NumElements; ++e)
    {
        const D3D12_INPUT_ELEMENT_DESC& element = desc.InputLayout.pInputElementDescs[e];
        if (element.InputSlot >= D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || !element.SemanticName)
            return fail(E_INVALIDARG);
        const FD3D12FormatInfo& format = GetFormatInfo(element.Format);
        if (format.Format == VK_FORMAT_UNDEFINED)
            return fail(E_INVALIDARG);
        // An appended element starts where the slot's previous element ended: after an
        // R32G32B32_FLOAT at offset 0 it starts at 12.
        const uint32_t offset = element.AlignedByteOffset == D3D12_APPEND_ALIGNED_ELEMENT ? slotOffsets[element.InputSlot] : element.AlignedByteOffset;
        slotOffsets[element.InputSlot] = offset + format.BlockBytes;
        // The last element naming a slot decides whether that slot steps per instance.
        slotInstanced[element.InputSlot] = element.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA;
        info.VertexSlots |= 1u << element.InputSlot;
        // Semantic names match case-insensitively, along with their index. An element no input
        // reads adds no attribute but still marks its slot as used.
        for (const FShaderSignatureElement& input : containers[0].Inputs)
            if (input.VulkanLocation != kShaderNoLocation && input.SemanticIndex == element.SemanticIndex &&
                strcasecmp(input.SemanticName.c_str(), element.SemanticName) == 0)
                info.VertexAttributes.push_back(VkVertexInputAttributeDescription{input.VulkanLocation, element.InputSlot, format.Format, offset});
    }
    // As in Direct3D 12, every input the vertex shader reads must come from the layout.
    for (const FShaderSignatureElement& input : containers[0].Inputs)
    {
        if (input.VulkanLocation == kShaderNoLocation)
            continue;
        bool fed = false;
        for (const VkVertexInputAttributeDescription& attribute : info.VertexAttributes)
            fed |= attribute.location == input.VulkanLocation;
        if (!fed)
            return fail(E_INVALIDARG);
    }
    for (uint32_t slot = 0; slot < D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++slot)
        if (info.VertexSlots & (1u << slot))
            info.VertexBindings.push_back(VkVertexInputBindingDescription{
                slot, 0, slotInstanced[slot] ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});

    // Rasterizer.
    const D3D12_RASTERIZER_DESC& raster = desc.RasterizerState;
    // Turning depth clipping off is expressed as depth clamping.
    info.Rasterization.depthClampEnable = raster.DepthClipEnable ? VK_FALSE : VK_TRUE;
    info.Rasterization.polygonMode = raster.FillMode == D3D12_FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    info.Rasterization.cullMode = raster.CullMode == D3D12_CULL_MODE_FRONT ? VK_CULL_MODE_FRONT_BIT
        : raster.CullMode == D3D12_CULL_MODE_BACK                         ? VK_CULL_MODE_BACK_BIT
                                                                           : VK_CULL_MODE_NONE;
    // The viewport is flipped (negative height), so window winding matches Direct3D's.
    info.Rasterization.frontFace = raster.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // Bias is on when either term is nonzero; the integer DepthBias becomes a float factor.
    info.Rasterization.depthBiasEnable = raster.DepthBias != 0 || raster.SlopeScaledDepthBias != 0.0f;
    info.Rasterization.depthBiasConstantFactor = float(raster.DepthBias);
    info.Rasterization.depthBiasClamp = raster.DepthBiasClamp;
    info.Rasterization.depthBiasSlopeFactor = raster.SlopeScaledDepthBias;
    info.Rasterization.lineWidth = 1.0f;

    // Multisampling.
    const uint32_t samples = std::max(desc.SampleDesc.Count, 1u);
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8 && samples != 16)
        return fail(E_INVALIDARG);
    info.Samples = VkSampleCountFlagBits(samples);
    info.Multisample.rasterizationSamples = info.Samples;
    info.Multisample.alphaToCoverageEnable = desc.BlendState.AlphaToCoverageEnable;
    info.SampleMask = desc.SampleMask;

    // Depth and stencil.
    const D3D12_DEPTH_STENCIL_DESC& depth = desc.DepthStencilState;
    if (desc.DSVFormat != DXGI_FORMAT_UNKNOWN)
    {
        // The DSV format is mapped as a depth-stencil image format, and its aspects come from the
        // same DXGI format.
        info.DepthFormat = GetImageFormat(desc.DSVFormat, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
        info.DepthAspects = GetFormatInfo(desc.DSVFormat).Aspects;
        if (info.DepthFormat == VK_FORMAT_UNDEFINED)
            return fail(E_INVALIDARG);
    }
    // The depth test needs a depth format, and writes need DepthEnable together with the ALL write
    // mask. The stencil test needs a stencil aspect.
    info.DepthStencil.depthTestEnable = depth.DepthEnable && info.DepthFormat;
    info.DepthStencil.depthWriteEnable = depth.DepthEnable && depth.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL;
    info.DepthStencil.depthCompareOp = ToCompareOp(depth.DepthFunc);
    info.DepthStencil.stencilTestEnable = depth.StencilEnable && (info.DepthAspects & VK_IMAGE_ASPECT_STENCIL_BIT);
    info.DepthStencil.front = ToStencilState(depth.FrontFace, depth.StencilReadMask, depth.StencilWriteMask);
    info.DepthStencil.back = ToStencilState(depth.BackFace, depth.StencilReadMask, depth.StencilWriteMask);
    info.DepthStencil.maxDepthBounds = 1.0f;

    // Render targets and blending.
    for (uint32_t i = 0; i < desc.NumRenderTargets; ++i)
    {
        info.ColorFormats[i] = desc.RTVFormats[i] == DXGI_FORMAT_UNKNOWN ? VK_FORMAT_UNDEFINED : GetFormatInfo(desc.RTVFormats[i]).Format;
        // Without IndependentBlendEnable every target takes RenderTarget[0]'s description.
        const D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[desc.BlendState.IndependentBlendEnable ? i : 0];
        VkPipelineColorBlendAttachmentState& blend = info.Blend[i];
        blend.blendEnable = target.BlendEnable;
        blend.srcColorBlendFactor = ToBlendFactor(target.SrcBlend);
        blend.dstColorBlendFactor = ToBlendFactor(target.DestBlend);
        blend.colorBlendOp = ToBlendOp(target.BlendOp);
        blend.srcAlphaBlendFactor = ToBlendFactor(target.SrcBlendAlpha);
        blend.dstAlphaBlendFactor = ToBlendFactor(target.DestBlendAlpha);
        blend.alphaBlendOp = ToBlendOp(target.BlendOpAlpha);
        // Only the four RGBA bits are kept.
        blend.colorWriteMask = target.RenderTargetWriteMask & 0xF;
        // Any target that enables a logic op turns it on for the whole pipeline, and the last such
        // target's op wins.
        if (target.LogicOpEnable)
        {
            info.bLogicOp = true;
            info.LogicOp = ToLogicOp(target.LogicOp);
        }
    }
    // An undefined topology type is treated as triangles.
    info.TopologyType = desc.PrimitiveTopologyType == D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED ? D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE
                                                                                                : desc.PrimitiveTopologyType;
    info.bStripCut = desc.IBStripCutValue != D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;

    // Patch states get no default pipeline, because their control-point count is known only at
    // draw time.
    if (info.TopologyType != D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH)
    {
        FGraphicsVariant variant;
        variant.LiveColors = info.ColorMask;
        variant.StorageKey = state->DefaultStorageKey;
        state->Pipeline = BuildGraphicsPipeline(state, variant);
        if (!state->Pipeline)
            return fail(E_INVALIDARG);
    }
    // Bindings move into the state only at the end, so the pipeline built above read them through
    // the locals.
    state->Bindings = std::move(bindings);
    *out = state;
    return S_OK;
}

HRESULT FD3D12Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** state)
{
    if (!desc)
        return E_INVALIDARG;
    // The output is cleared up front, so a failed creation leaves it null.
    if (state)
        *state = nullptr;
    FD3D12PipelineState* object = nullptr;
    const HRESULT result = FD3D12PipelineState::CreateGraphics(this, *desc, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, state);
}

HRESULT FD3D12Device::CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC* desc, ID3D12RootSignature* rootSignature, REFIID riid,
    void** signature)
{
    (void)rootSignature;
    // Exactly one argument description is accepted; the root signature is not used.
    if (!desc || desc->NumArgumentDescs != 1 || !desc->pArgumentDescs)
        return E_INVALIDARG;
    const D3D12_INDIRECT_ARGUMENT_TYPE type = desc->pArgumentDescs[0].Type;
    // Draws only: one argument block per command, at least as large as its arguments.
    const uint32_t size = type == D3D12_INDIRECT_ARGUMENT_TYPE_DRAW ? sizeof(D3D12_DRAW_ARGUMENTS)
        : type == D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED        ? sizeof(D3D12_DRAW_INDEXED_ARGUMENTS)
                                                                   : 0;
    // The stride must hold the arguments and be a multiple of 4. An indexed draw's 20-byte
    // arguments accept a stride of 20 or 24 but reject 22.
    if (!size || desc->ByteStride < size || desc->ByteStride % 4)
        return E_INVALIDARG;
    if (signature)
        *signature = nullptr;
    return ReturnObject(new FD3D12CommandSignature(this, type, desc->ByteStride), riid, signature);
}
