/*
 * Records what the layer hands Vulkan by link-time wrapping: each __wrap_ function forwards to its
 * __real_ counterpart and, under the single Lock, keeps per-handle state in file-scope maps.
 * Shader creation stores each module's storage images. Pipeline creation joins the formats of its
 * modules and records its dynamic-rendering attachment formats. Binding and BeginRendering record,
 * per command buffer, the current pipeline and attachments. Dispatches and draws then append to
 * Log. Modules must be created before their pipelines, and bind and BeginRendering must come
 * before draws; otherwise operator[] yields default, empty records.
 */
#include "D3D12DriverLog.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace
{
// Depth, Stencil and Colors stay UNDEFINED or empty when no rendering create info is chained, as
// for every compute pipeline.
struct FPipelineRecord
{
    std::vector<uint32_t> StorageFormats;
    VkFormat Depth = VK_FORMAT_UNDEFINED;
    VkFormat Stencil = VK_FORMAT_UNDEFINED;
    std::vector<VkFormat> Colors;
};

// Flags, per BeginRendering, whether depth, stencil and each colour slot had a non-null image
// view.
struct FPassRecord
{
    bool bDepth = false;
    bool bStencil = false;
    std::vector<bool> Colors;
};

std::mutex Lock;
FDriverLog Log;
std::map<VkShaderModule, std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>> Modules; // set, binding, format
std::map<VkPipeline, FPipelineRecord> Pipelines;
// Kept apart so a dispatch still sees the last compute pipeline after a graphics bind on the same
// buffer.
std::map<VkCommandBuffer, VkPipeline> BoundCompute, BoundGraphics;
std::map<VkCommandBuffer, FPassRecord> Passes;

// Joins every module's triples, sorts them by set, then binding, then format, and keeps the
// formats. A vertex image (0, 2, Rgba16f) and a fragment image (0, 1, Rgba32f) give {Rgba32f,
// Rgba16f}. An unknown module adds an empty entry to Modules.
std::vector<uint32_t> FormatsOf(const std::vector<VkShaderModule>& modules)
{
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> images;
    for (VkShaderModule module : modules)
        images.insert(images.end(), Modules[module].begin(), Modules[module].end());
    std::sort(images.begin(), images.end());
    std::vector<uint32_t> formats;
    for (const auto& image : images)
        formats.push_back(std::get<2>(image));
    return formats;
}

void CheckDraw(VkCommandBuffer buffer)
{
    std::lock_guard<std::mutex> guard(Lock);
    const FPipelineRecord& pipeline = Pipelines[BoundGraphics[buffer]];
    const FPassRecord& pass = Passes[buffer];
    Log.StorageFormats.push_back(pipeline.StorageFormats);
    Log.DepthFormats.push_back(pipeline.Depth);
    // The pipeline declaring depth and the pass having depth must agree. The message names which
    // side has it.
    if ((pipeline.Depth != VK_FORMAT_UNDEFINED) != pass.bDepth)
        Log.Mismatches.push_back(pass.bDepth ? "the pass has depth, the pipeline declares none" : "the pipeline declares a depth format, the pass has no depth");
    if ((pipeline.Stencil != VK_FORMAT_UNDEFINED) != pass.bStencil)
        Log.Mismatches.push_back(pass.bStencil ? "the pass has stencil, the pipeline declares none" : "the pipeline declares a stencil format, the pass has no stencil");
    // Walks to the longer list, and a slot missing from one side counts as absent there. Pipeline
    // {RGBA8, UNDEFINED} against pass {true, true, true} reports slots 1 and 2.
    for (size_t i = 0; i < std::max(pipeline.Colors.size(), pass.Colors.size()); ++i)
    {
        const bool declared = i < pipeline.Colors.size() && pipeline.Colors[i] != VK_FORMAT_UNDEFINED;
        const bool attached = i < pass.Colors.size() && pass.Colors[i];
        if (declared != attached)
            Log.Mismatches.push_back("colour attachment " + std::to_string(i) + (attached ? " has no format in the pipeline" : " is declared but not attached"));
    }
}
} // namespace

// Returned without taking Lock, so reading it assumes recording has stopped.
FDriverLog& GetDriverLog() { return Log; }

void ClearDriverLog()
{
    std::lock_guard<std::mutex> guard(Lock);
    // Resets only the log. Module, pipeline, bind and pass records survive, so handles created
    // before a clear still resolve.
    Log = FDriverLog{};
}

extern "C" {
// With the linker's --wrap, these names reach the original Vulkan entry points.
VkResult __real_vkCreateShaderModule(VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*, VkShaderModule*);
VkResult __real_vkCreateComputePipelines(VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo*, const VkAllocationCallbacks*, VkPipeline*);
VkResult __real_vkCreateGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo*, const VkAllocationCallbacks*, VkPipeline*);
void __real_vkCmdBindPipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline);
void __real_vkCmdBeginRendering(VkCommandBuffer, const VkRenderingInfo*);
void __real_vkCmdDispatch(VkCommandBuffer, uint32_t, uint32_t, uint32_t);
void __real_vkCmdDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t);
void __real_vkCmdDrawIndexed(VkCommandBuffer, uint32_t, uint32_t, uint32_t, int32_t, uint32_t);

VkResult __wrap_vkCreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo* info, const VkAllocationCallbacks* allocator,
    VkShaderModule* module)
{
    const VkResult result = __real_vkCreateShaderModule(device, info, allocator, module);
    if (result == VK_SUCCESS)
    {
        std::lock_guard<std::mutex> guard(Lock);
        // codeSize is in bytes; dividing by 4 gives the count of SPIR-V words.
        Modules[*module] = ReadStorageImages(info->pCode, info->codeSize / 4);
    }
    return result;
}

VkResult __wrap_vkCreateComputePipelines(VkDevice device, VkPipelineCache cache, uint32_t count, const VkComputePipelineCreateInfo* infos,
    const VkAllocationCallbacks* allocator, VkPipeline* pipelines)
{
    const VkResult result = __real_vkCreateComputePipelines(device, cache, count, infos, allocator, pipelines);
    std::lock_guard<std::mutex> guard(Lock);
    // Nothing is recorded when creation fails, so the output handles are never read then.
    for (uint32_t i = 0; result == VK_SUCCESS && i < count; ++i)
    {
        FPipelineRecord record;
        record.StorageFormats = FormatsOf({infos[i].stage.module});
        Pipelines[pipelines[i]] = record;
    }
    return result;
}

VkResult __wrap_vkCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, uint32_t count, const VkGraphicsPipelineCreateInfo* infos,
    const VkAllocationCallbacks* allocator, VkPipeline* pipelines)
{
    const VkResult result = __real_vkCreateGraphicsPipelines(device, cache, count, infos, allocator, pipelines);
    std::lock_guard<std::mutex> guard(Lock);
    for (uint32_t i = 0; result == VK_SUCCESS && i < count; ++i)
    {
        FPipelineRecord record;
        std::vector<VkShaderModule> modules;
        for (uint32_t s = 0; s < infos[i].stageCount; ++s)
            modules.push_back(infos[i].pStages[s].module);
        record.StorageFormats = FormatsOf(modules);
        // Walks the whole pNext chain. Only the rendering create info is read, and a later one
        // would overwrite an earlier one.
        for (const VkBaseInStructure* next = static_cast<const VkBaseInStructure*>(infos[i].pNext); next; next = next->pNext)
            if (next->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO)
            {
                const auto* rendering = reinterpret_cast<const VkPipelineRenderingCreateInfo*>(next);
                record.Depth = rendering->depthAttachmentFormat;
                record.Stencil = rendering->stencilAttachmentFormat;
                record.Colors.assign(rendering->pColorAttachmentFormats, rendering->pColorAttachmentFormats + rendering->colorAttachmentCount);
            }
        Pipelines[pipelines[i]] = record;
    }
    return result;
}

void __wrap_vkCmdBindPipeline(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipeline pipeline)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        (point == VK_PIPELINE_BIND_POINT_COMPUTE ? BoundCompute : BoundGraphics)[buffer] = pipeline;
    }
    __real_vkCmdBindPipeline(buffer, point, pipeline);
}

void __wrap_vkCmdBeginRendering(VkCommandBuffer buffer, const VkRenderingInfo* info)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        FPassRecord pass;
        // An attachment counts only if its structure is present and its view is non-null.
        pass.bDepth = info->pDepthAttachment && info->pDepthAttachment->imageView;
        pass.bStencil = info->pStencilAttachment && info->pStencilAttachment->imageView;
        for (uint32_t i = 0; i < info->colorAttachmentCount; ++i)
            pass.Colors.push_back(info->pColorAttachments[i].imageView != VK_NULL_HANDLE);
        // Each BeginRendering replaces the buffer's previous pass.
        Passes[buffer] = pass;
    }
    __real_vkCmdBeginRendering(buffer, info);
}

void __wrap_vkCmdDispatch(VkCommandBuffer buffer, uint32_t x, uint32_t y, uint32_t z)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        // A buffer with no compute bind resolves to a null pipeline and logs an empty format list.
        Log.StorageFormats.push_back(Pipelines[BoundCompute[buffer]].StorageFormats);
    }
    __real_vkCmdDispatch(buffer, x, y, z);
}

void __wrap_vkCmdDraw(VkCommandBuffer buffer, uint32_t vertices, uint32_t instances, uint32_t firstVertex, uint32_t firstInstance)
{
    // Checked before forwarding, against the state as it stood when the draw was recorded.
    CheckDraw(buffer);
    __real_vkCmdDraw(buffer, vertices, instances, firstVertex, firstInstance);
}

void __wrap_vkCmdDrawIndexed(VkCommandBuffer buffer, uint32_t indices, uint32_t instances, uint32_t firstIndex, int32_t vertexOffset,
    uint32_t firstInstance)
{
    CheckDraw(buffer);
    __real_vkCmdDrawIndexed(buffer, indices, instances, firstIndex, vertexOffset, firstInstance);
}
}
