/*
 * Builds and caches compute pipeline variants in which chosen min/max sample sites of the shader
 * become gathers, and picks one for a dispatch from the samplers currently bound. Create maps each
 * site FindGatherSites reports to binding indices and flags samplers with uses no usable site
 * covers. Get builds a variant from a copy of the stored module the first time a pair of gather
 * key and storage key is asked for, under a lock. ChooseMinMaxGathers builds the key from the
 * bound samplers' twins and falls back to the plain pipeline when no variant results. Variants
 * live until the object is destroyed.
 */
#include "D3D12/D3D12MinMaxGatherPipelines.h"

#include "D3D12/D3D12CommandList.h"
#include "D3D12/D3D12DescriptorHeap.h"
#include "D3D12/D3D12PipelineState.h"
#include "D3D12/D3D12StorageFormats.h"

#include <algorithm>

std::unique_ptr<FMinMaxGatherPipelines> FMinMaxGatherPipelines::Create(FD3D12Device* device, VkPipelineLayout layout,
    const std::vector<uint32_t>& spirv, const std::string& entryPoint, const std::vector<FShaderBinding>& bindings)
{
    const FGatherSites found = FindGatherSites(spirv);
    if (found.Sites.empty())
        return nullptr;
    // Returns bindings.size() when no binding has this type, set and binding, which the caller
    // treats as not found.
    auto find = [&](const FDescriptorSlot& slot, VkDescriptorType type) {
        for (size_t i = 0; i < bindings.size(); ++i)
            if (bindings[i].Type == type && bindings[i].Set == slot.Set && bindings[i].Binding == slot.Binding)
                return i;
        return bindings.size();
    };
    std::unique_ptr<FMinMaxGatherPipelines> pipelines(new FMinMaxGatherPipelines);
    // One flag per binding index; only sampler bindings are ever set.
    pipelines->bSampledOtherwise.assign(bindings.size(), 0);
    auto markOthers = [&](const FDescriptorSlot& slot) {
        // kAnySlot flags every sampler binding, since an untraceable use could reach any of them.
        for (size_t i = 0; i < bindings.size(); ++i)
            if (bindings[i].Type == VK_DESCRIPTOR_TYPE_SAMPLER &&
                (slot == kAnySlot || (bindings[i].Set == slot.Set && bindings[i].Binding == slot.Binding)))
                pipelines->bSampledOtherwise[i] = 1;
    };
    for (const FGatherSite& site : found.Sites)
    {
        const size_t sampler = find(site.Sampler, VK_DESCRIPTOR_TYPE_SAMPLER);
        const size_t image = find(site.Image, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
        // A site of an array of descriptors, or of a binding the layout lacks, is never chosen.
        const bool single = sampler < bindings.size() && image < bindings.size() && bindings[sampler].Count == 1 &&
            bindings[image].Count == 1;
        // Sites stays parallel to found.Sites, so bit pair i of a key always refers to site i of
        // FindGatherSites; a site that cannot take part keeps UINT32_MAX in both fields.
        pipelines->Sites.push_back(
            single ? FSamplerImagePair{uint32_t(sampler), uint32_t(image)} : FSamplerImagePair{UINT32_MAX, UINT32_MAX});
        if (!single)
            markOthers(site.Sampler);
    }
    for (const FDescriptorSlot& slot : found.OtherSamplers)
        markOthers(slot);
    pipelines->Device = device;
    pipelines->Layout = layout;
    pipelines->Spirv = spirv;
    pipelines->EntryPoint = entryPoint;
    return pipelines;
}

FMinMaxGatherPipelines::~FMinMaxGatherPipelines()
{
    for (const FVariant& variant : Variants)
        if (variant.Pipeline)
            vkDestroyPipeline(Device->Handle, variant.Pipeline, nullptr);
}

VkPipeline FMinMaxGatherPipelines::Get(uint64_t key, const FD3D12PipelineState& state, uint64_t storageKey)
{
    std::lock_guard<std::mutex> lock(Lock);
    for (const FVariant& variant : Variants)
        if (variant.Key == key && variant.StorageKey == storageKey)
            return variant.Pipeline;
    // Past the cap no variant is built or recorded, and the caller falls back to the plain
    // pipeline.
    if (Variants.size() >= kMaxStorageFormatVariants)
        return VK_NULL_HANDLE;
    std::vector<EGatherReduction> reductions(Sites.size(), EGatherReduction::None);
    // Two bits per site: key 0b1001 gives site 0 Minimum (1) and site 1 Maximum (2); sites at or
    // past kMaxSites stay None.
    for (size_t i = 0; i < Sites.size() && i < kMaxSites; ++i)
        reductions[i] = EGatherReduction(key >> (2 * i) & 3);
    std::vector<uint32_t> spirv = Spirv;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if ((state.StorageSlots.empty() || DeclareStorageFormatsOfKey(Device, state.StorageSlots, 0, storageKey, spirv)) &&
        RewriteSitesAsGathers(spirv, reductions))
        pipeline = CreateComputePipeline(Device, Layout, spirv, EntryPoint);
    // A refused variant is kept too, so it is asked for once.
    Variants.push_back({key, storageKey, pipeline});
    return pipeline;
}

// Sites of samplers that take their twin become gathers where the twin's sampler reads level
// 0's footprint alone; a sampler all of whose samples are then gathers gives Direct3D's result.
VkPipeline FD3D12CommandList::ChooseMinMaxGathers(const FD3D12RootState& root)
{
    FD3D12PipelineState* state = PipelineState;
    FMinMaxGatherPipelines* gathers = state->MinMaxGather;
    // Without a sampler marked kMinMaxNearest there is nothing to gather, so the plain pipeline
    // for the storage key is used.
    if (!gathers || std::find(NearestMinMax.begin(), NearestMinMax.end(), kMinMaxNearest) == NearestMinMax.end())
        return GetComputePipeline(state, ComputeStorageKey);
    uint64_t key = 0;
    for (size_t i = 0; i < gathers->Sites.size() && i < FMinMaxGatherPipelines::kMaxSites; ++i)
    {
        const uint32_t index = gathers->Sites[i].Sampler;
        if (index == UINT32_MAX || NearestMinMax[index] != kMinMaxNearest)
            continue;
        const FShaderBinding& binding = state->Bindings[index];
        // The device's default sampler stands in when the table is unset or its record holds no
        // sampler.
        VkSampler sampler = Device->DefaultSampler;
        if (binding.Source == ERootSource::StaticSampler)
            sampler = binding.StaticSampler;
        else if (binding.Source == ERootSource::Table && root.Tables[binding.Parameter])
        {
            const FD3D12Descriptor& record = root.Tables[binding.Parameter][binding.TableOffset];
            if (record.Kind == ED3D12DescriptorKind::Sampler && record.Sampler)
                sampler = record.Sampler;
        }
        const FD3D12Device::FMinMaxTwin* twin = Device->FindMinMaxTwin(sampler);
        if (twin && twin->Gather)
            key |= uint64_t(twin->Gather) << (2 * i);
    }
    // A key of 0 turns no site into a gather, so no variant is asked for.
    const VkPipeline variant = key ? gathers->Get(key, *state, ComputeStorageKey) : VK_NULL_HANDLE;
    if (!variant)
        return GetComputePipeline(state, ComputeStorageKey);
    // Samplers every sample of which is now a gather need no twin's message.
    for (size_t s = 0; s < NearestMinMax.size(); ++s)
    {
        // A sampler with a use outside the sites keeps kMinMaxNearest, because that use still
        // samples.
        if (NearestMinMax[s] != kMinMaxNearest || gathers->bSampledOtherwise[s])
            continue;
        bool all = true;
        for (size_t i = 0; i < gathers->Sites.size() && all; ++i)
            if (gathers->Sites[i].Sampler == s)
                all = i < FMinMaxGatherPipelines::kMaxSites && (key >> (2 * i) & 3);
        if (all)
            NearestMinMax[s] = kMinMaxGathered;
    }
    return variant;
}
