/*
 * Creates compute pipeline states from a root signature and a parsed shader container. Each shader
 * resource is resolved to a root-signature entry, one root-constant block may move into push
 * constants, and the resources are grouped into Vulkan sets whose numbers are then written into
 * the module. From the final bindings it builds set and pipeline layouts, storage-format data, the
 * plain pipeline for the default storage key and the min/max gather variants. GetComputePipeline
 * builds pipelines for other storage keys on demand and caches them under a lock; the destructor
 * frees them together with the layouts.
 */
#include "D3D12/D3D12PipelineState.h"

#include "D3D12/D3D12MinMaxGatherPipelines.h"
#include "D3D12/D3D12RootSignature.h"
#include "D3D12/D3D12SamplerImagePairs.h"
#include "D3D12/D3D12SpirvRewrite.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <algorithm>
#include <map>

namespace
{
// Any register class other than 'b', 'u' or 's' maps to SRV.
D3D12_DESCRIPTOR_RANGE_TYPE RangeTypeOf(char registerClass)
{
    switch (registerClass)
    {
    case 'b': return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case 'u': return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    case 's': return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    default: return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

bool Visible(D3D12_SHADER_VISIBILITY visibility, uint32_t stage)
{
    if (visibility == D3D12_SHADER_VISIBILITY_ALL)
        return true;
    switch (stage)
    {
    case SS_Vertex: return visibility == D3D12_SHADER_VISIBILITY_VERTEX;
    case SS_Hull: return visibility == D3D12_SHADER_VISIBILITY_HULL;
    case SS_Domain: return visibility == D3D12_SHADER_VISIBILITY_DOMAIN;
    case SS_Geometry: return visibility == D3D12_SHADER_VISIBILITY_GEOMETRY;
    case SS_Pixel: return visibility == D3D12_SHADER_VISIBILITY_PIXEL;
    default: return false; // compute sees only ALL
    }
}

} // namespace

// For each sampler and image slot pair the module uses, adds every matching pair of binding
// indices not yet in pairs; kAnySlot matches every binding of its type. pairs is appended to,
// never cleared.
void AddSamplerImagePairs(const std::vector<uint32_t>& spirv, const std::vector<FShaderBinding>& bindings,
    std::vector<FSamplerImagePair>& pairs)
{
    auto matches = [&](const FDescriptorSlot& slot, size_t i, VkDescriptorType type) {
        return bindings[i].Type == type && (slot == kAnySlot || (bindings[i].Set == slot.Set && bindings[i].Binding == slot.Binding));
    };
    for (const FSamplerImageSlots& slots : FindSamplerImageSlots(spirv))
        for (size_t s = 0; s < bindings.size(); ++s)
            if (matches(slots.Sampler, s, VK_DESCRIPTOR_TYPE_SAMPLER))
                for (size_t i = 0; i < bindings.size(); ++i)
                    if (matches(slots.Image, i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE))
                    {
                        const FSamplerImagePair pair{uint32_t(s), uint32_t(i)};
                        if (std::none_of(pairs.begin(), pairs.end(),
                                [&](const FSamplerImagePair& p) { return p.Sampler == pair.Sampler && p.Image == pair.Image; }))
                            pairs.push_back(pair);
                    }
}

// Finds the root-signature entry of a shader resource; false when none covers it.
bool ResolveBinding(const FRootSignatureLayout& layout, FD3D12Device* device, uint32_t stage, const FShaderResourceInfo& resource,
    FShaderBinding& binding)
{
    const D3D12_DESCRIPTOR_RANGE_TYPE type = RangeTypeOf(resource.RegisterClass);
    for (uint32_t p = 0; p < layout.Parameters.size(); ++p)
    {
        const FRootParameter& parameter = layout.Parameters[p];
        if (!Visible(parameter.Visibility, stage))
            continue;
        switch (parameter.Type)
        {
        case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
            for (const FRootRange& range : parameter.Ranges)
            {
                // Ranges of another type or space, or whose base lies above the resource's
                // register, cannot hold it.
                if (range.Type != type || range.Space != resource.Space || resource.BindPoint < range.BaseRegister)
                    continue;
                // last is one past the resource's final register, with a count of 0 taken as one:
                // BindPoint 4, BindCount 2 gives 6, which a range with base 3 and count 2 (ending
                // at 5) rejects. A range count of UINT32_MAX is unbounded.
                const uint64_t last = uint64_t(resource.BindPoint) + std::max(resource.BindCount, 1u);
                if (range.Count != UINT32_MAX && last > uint64_t(range.BaseRegister) + range.Count)
                    continue;
                binding.Source = ERootSource::Table;
                binding.Parameter = p;
                // Offset 8 in the table, base 3 and bind point 4 give offset 9.
                binding.TableOffset = range.OffsetInTable + (resource.BindPoint - range.BaseRegister);
                return true;
            }
            break;
        case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
            // Root constants match only a CBV at the same register and space.
            if (type == D3D12_DESCRIPTOR_RANGE_TYPE_CBV && parameter.Register == resource.BindPoint && parameter.Space == resource.Space)
            {
                binding.Source = ERootSource::RootConstants;
                binding.Parameter = p;
                return true;
            }
            break;
        default:
        {
            // Any remaining parameter type is a root CBV, SRV or UAV descriptor.
            const D3D12_DESCRIPTOR_RANGE_TYPE rootType = parameter.Type == D3D12_ROOT_PARAMETER_TYPE_CBV ? D3D12_DESCRIPTOR_RANGE_TYPE_CBV
                : parameter.Type == D3D12_ROOT_PARAMETER_TYPE_SRV                                        ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV
                                                                                                         : D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
            if (rootType == type && parameter.Register == resource.BindPoint && parameter.Space == resource.Space)
            {
                binding.Source = ERootSource::RootDescriptor;
                binding.Parameter = p;
                return true;
            }
            break;
        }
        }
    }
    // Static samplers are searched only after every root parameter, so a table range that covers
    // the register takes precedence.
    if (type == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER)
    {
        for (const D3D12_STATIC_SAMPLER_DESC& sampler : layout.StaticSamplers)
        {
            if (sampler.ShaderRegister == resource.BindPoint && sampler.RegisterSpace == resource.Space &&
                Visible(sampler.ShaderVisibility, stage))
            {
                binding.Source = ERootSource::StaticSampler;
                binding.StaticSampler = device->GetSampler(sampler);
                // Fails when the device gives no Vulkan sampler for the description.
                return binding.StaticSampler != VK_NULL_HANDLE;
            }
        }
    }
    return false;
}

// Assigns Vulkan sets: one per register space, or one per register class of a space when
// the space holds more descriptors than a push-descriptor set may.
bool AssignSets(std::vector<FShaderBinding>& bindings, const std::vector<std::pair<uint32_t, char>>& origin, uint32_t maxPush,
    uint32_t maxSets, uint32_t& setCount)
{
    // Total descriptor count of each register space, counting arrays by their size.
    std::map<uint32_t, uint32_t> perSpace;
    for (size_t i = 0; i < bindings.size(); ++i)
        perSpace[origin[i].first] += bindings[i].Count;
    std::map<std::pair<uint32_t, char>, uint32_t> sets;
    for (size_t i = 0; i < bindings.size(); ++i)
    {
        const uint32_t space = origin[i].first;
        // Group 0 keeps a whole space in one set; a space over maxPush splits by register class,
        // e.g. 40 descriptors with maxPush 32 gives separate sets for its 'b', 's', 't' and 'u'
        // resources.
        const char group = perSpace[space] <= maxPush ? 0 : origin[i].second;
        sets.emplace(std::make_pair(space, group), 0);
    }
    uint32_t next = 0;
    // The map iterates in ascending (space, group) order, so the lowest space's first group
    // becomes set 0, which CreateLayouts makes the push-descriptor set.
    for (auto& set : sets)
        set.second = next++;
    if (next > maxSets)
        return false;
    std::vector<uint32_t> counts(next, 0);
    for (size_t i = 0; i < bindings.size(); ++i)
    {
        const uint32_t space = origin[i].first;
        const char group = perSpace[space] <= maxPush ? 0 : origin[i].second;
        bindings[i].Set = sets[std::make_pair(space, group)];
        counts[bindings[i].Set] += bindings[i].Count;
    }
    // A single register class may still hold more than maxPush descriptors, and then creation is
    // refused.
    for (uint32_t count : counts)
        if (count > maxPush)
            return false;
    setCount = next;
    return true;
}

VkPipeline GetComputePipeline(FD3D12PipelineState* state, uint64_t storageKey)
{
    // The default key uses the pipeline built at creation, without taking the lock.
    if (storageKey == state->DefaultStorageKey)
        return state->Pipeline;
    std::lock_guard<std::mutex> lock(state->ComputeVariantLock);
    auto found = state->ComputeVariants.find(storageKey);
    if (found != state->ComputeVariants.end())
        return found->second;
    std::vector<uint32_t> spirv = state->StorageSources[0];
    // Past the cap, or when the formats cannot be declared, nothing is cached and the next call
    // tries again.
    if (state->ComputeVariants.size() >= kMaxStorageFormatVariants ||
        !DeclareStorageFormatsOfKey(state->GetParent(), state->StorageSlots, 0, storageKey, spirv))
        return VK_NULL_HANDLE;
    const VkPipeline pipeline = CreateComputePipeline(state->GetParent(), state->Layout, spirv, state->ComputeEntryPoint);
    if (pipeline)
        state->ComputeVariants.emplace(storageKey, pipeline);
    return pipeline;
}

HRESULT FD3D12PipelineState::CreateCompute(FD3D12Device* device, const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, FD3D12PipelineState** out)
{
    FShaderContainer container;
    if (!desc.pRootSignature || !desc.CS.pShaderBytecode ||
        !ParseShaderContainer(desc.CS.pShaderBytecode, desc.CS.BytecodeLength, container) || container.Stage != SS_Compute ||
        container.Spirv.empty())
        return E_INVALIDARG;
    const FRootSignatureLayout& layout = static_cast<FD3D12RootSignature*>(desc.pRootSignature)->GetLayout();

    std::vector<FShaderBinding> bindings;
    std::vector<std::pair<uint32_t, char>> origin;
    // Every resource must resolve; a single unresolved one fails creation before any state exists.
    for (const FShaderResourceInfo& resource : container.Resources)
    {
        FShaderBinding binding;
        binding.Binding = resource.VulkanBinding;
        binding.Type = VkDescriptorType(resource.VulkanDescriptorType);
        binding.Count = std::max(resource.BindCount, 1u);
        if (!ResolveBinding(layout, device, container.Stage, resource, binding))
            return E_INVALIDARG;
        bindings.push_back(binding);
        origin.emplace_back(resource.VulkanSet, resource.RegisterClass);
    }

    FD3D12PipelineState* state = new FD3D12PipelineState(device);
    // Bindings are visible to the stages that use them only: the driver then updates nothing more.
    state->StageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    // Releases the partly built state and returns the error.
    auto fail = [&](HRESULT result) {
        state->Release();
        return result;
    };

    // One block of root constants per shader can live in push constants; others (and
    // blocks larger than the device's push-constant space) stay uniform buffers.
    std::vector<uint32_t> spirv = container.Spirv;
    for (size_t i = 0; i < bindings.size(); ++i)
    {
        if (bindings[i].Source != ERootSource::RootConstants)
            continue;
        const FShaderResourceInfo* resource = nullptr;
        // Finds the container resource behind this binding by its original set and binding; the
        // last match wins.
        for (const FShaderResourceInfo& candidate : container.Resources)
            if (candidate.VulkanSet == origin[i].first && candidate.VulkanBinding == bindings[i].Binding)
                resource = &candidate;
        uint32_t blockSize = 0;
        for (const FShaderConstantBufferInfo& buffer : container.ConstantBuffers)
            if (resource && buffer.Name == resource->Name)
                blockSize = buffer.Size;
        // Takes the larger of the parameter's 32-bit values times 4 and the block size rounded up
        // to 4: 3 values (12 bytes) and a 14-byte block give 16.
        const uint32_t size = std::max(layout.Parameters[bindings[i].Parameter].Num32BitValues * 4, AlignUp(blockSize, 4u));
        // When the block does not fit or cannot be moved, the next root-constant binding is tried
        // and this one stays a uniform buffer.
        if (!FitsPushConstants(device, size) || !MoveUniformBlockToPushConstants(spirv, origin[i].first, bindings[i].Binding))
            continue;
        state->PushConstantParameter = int32_t(bindings[i].Parameter);
        state->PushConstantSize = size;
        // Erasing inside the loop holds only because the loop ends right after.
        bindings.erase(bindings.begin() + i);
        origin.erase(origin.begin() + i);
        break;
    }

    if (!AssignSets(bindings, origin, device->MaxPushDescriptors, device->Properties.limits.maxBoundDescriptorSets, state->SetCount))
        return fail(E_INVALIDARG);
    // Move each resource's variable to the set chosen for it.
    RemapDescriptorSets(spirv, [&](uint32_t set, uint32_t binding) {
        for (size_t i = 0; i < bindings.size(); ++i)
            if (origin[i].first == set && bindings[i].Binding == binding)
                return bindings[i].Set;
        return set;
    });
    // The stable sort keeps declaration order within a set; the pair indices and gather sites
    // computed after it index this order, which is the order stored in state->Bindings.
    std::stable_sort(bindings.begin(), bindings.end(), [](const FShaderBinding& a, const FShaderBinding& b) { return a.Set < b.Set; });
    AddSamplerImagePairs(spirv, bindings, state->SamplerImagePairs);

    if (!state->CreateLayouts(bindings, std::vector<VkShaderStageFlags>(bindings.size(), state->StageFlags)))
        return fail(E_OUTOFMEMORY);

    state->StorageSources.resize(1);
    // A non-null result is the reason for refusal; otherwise StorageSources[0] and StorageSlots
    // hold the module and slots that later storage keys start from.
    if (const char* failure = PrepareStorageFormats(device, bindings, 0, spirv, state->StorageSources[0], state->StorageSlots))
    {
        device->ReportMessage(std::string("CreateComputePipelineState refused: ") + failure + ".");
        return fail(E_INVALIDARG);
    }
    state->DefaultStorageKey = GetDefaultStorageFormatKey(state->StorageSlots);
    state->ComputeEntryPoint = container.EntryPoint;
    state->Pipeline = CreateComputePipeline(device, state->Layout, spirv, state->ComputeEntryPoint);
    if (!state->Pipeline)
        return fail(E_INVALIDARG);
    // The gather variants start from the module before its storage formats: each variant
    // declares those of its own key.
    const std::vector<uint32_t>& source = state->StorageSlots.empty() ? spirv : state->StorageSources[0];
    // The state owns the raw pointer and deletes it in its destructor; it is null when the module
    // has no gather site.
    state->MinMaxGather = FMinMaxGatherPipelines::Create(device, state->Layout, source, container.EntryPoint, bindings).release();
    state->Bindings = std::move(bindings);
    *out = state;
    return S_OK;
}

VkPipeline CreateComputePipeline(FD3D12Device* device, VkPipelineLayout layout, const std::vector<uint32_t>& spirv,
    const std::string& entryPoint)
{
    const VkDevice handle = device->Handle;
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan takes the code size in bytes.
    moduleInfo.codeSize = spirv.size() * sizeof(uint32_t);
    moduleInfo.pCode = spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(handle, &moduleInfo, nullptr, &module) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipelineInfo.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = entryPoint.c_str();
    pipelineInfo.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(handle, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
        pipeline = VK_NULL_HANDLE;
    // The pipeline does not keep the module, so the module is destroyed whether or not creation
    // succeeded.
    vkDestroyShaderModule(handle, module, nullptr);
    return pipeline;
}

// Set 0 is the push-descriptor set; the others come from the command allocator's pools.
bool FD3D12PipelineState::CreateLayouts(const std::vector<FShaderBinding>& bindings, const std::vector<VkShaderStageFlags>& bindingStages)
{
    const VkDevice handle = Device->Handle;
    for (uint32_t set = 0; set < SetCount; ++set)
    {
        std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
        uint32_t descriptors = 0;
        for (size_t i = 0; i < bindings.size(); ++i)
        {
            if (bindings[i].Set != set)
                continue;
            // The entry's index in bindings picks its stage flags from bindingStages, so the two
            // vectors must have the same order and length.
            layoutBindings.push_back(VkDescriptorSetLayoutBinding{bindings[i].Binding, bindings[i].Type, bindings[i].Count, bindingStages[i], nullptr});
            descriptors += bindings[i].Count;
        }
        // Tracks the largest descriptor count of any set, the push-descriptor set included.
        MaxDescriptorsPerSet = std::max(MaxDescriptorsPerSet, descriptors);
        VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        setInfo.flags = set == 0 ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
        setInfo.bindingCount = uint32_t(layoutBindings.size());
        setInfo.pBindings = layoutBindings.data();
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        if (vkCreateDescriptorSetLayout(handle, &setInfo, nullptr, &setLayout) != VK_SUCCESS)
            return false;
        SetLayouts.push_back(setLayout);
    }
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = uint32_t(SetLayouts.size());
    layoutInfo.pSetLayouts = SetLayouts.data();
    // A single push-constant range from offset 0, attached only when a block was moved to push
    // constants.
    const VkPushConstantRange pushRange{StageFlags, 0, PushConstantSize};
    if (PushConstantSize)
    {
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &pushRange;
    }
    return vkCreatePipelineLayout(handle, &layoutInfo, nullptr, &Layout) == VK_SUCCESS;
}

FD3D12PipelineState::~FD3D12PipelineState()
{
    DestroyGraphics();
    // The gather variants and compute variants are destroyed before the layout they were built
    // with.
    delete MinMaxGather;
    const VkDevice handle = Device->Handle;
    for (auto& variant : ComputeVariants)
        vkDestroyPipeline(handle, variant.second, nullptr);
    if (Pipeline)
        vkDestroyPipeline(handle, Pipeline, nullptr);
    if (Layout)
        vkDestroyPipelineLayout(handle, Layout, nullptr);
    for (VkDescriptorSetLayout setLayout : SetLayouts)
        vkDestroyDescriptorSetLayout(handle, setLayout, nullptr);
}

bool FD3D12PipelineState::AnswersInterface(REFIID riid) const
{
    // The interface IDs a query on this object answers.
    return SameGuid(riid, IID_ID3D12PipelineState) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}
