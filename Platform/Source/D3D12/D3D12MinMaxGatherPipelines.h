#pragma once

#include "D3D12/D3D12Device.h"
#include "D3D12/D3D12MinMaxGather.h"

#include <memory>
#include <mutex>

struct FShaderBinding;
struct FSamplerImagePair;
class FD3D12PipelineState;

// The variants of a compute pipeline in which min/max samples of level 0 are gathers
// (D3D12MinMaxGather.h), one per choice of sites and reductions, made on first use. The
// command list picks one where a min/max sampler reads a view that cannot filter so.
class FMinMaxGatherPipelines
{
public:
    // Null when the module has no site.
    static std::unique_ptr<FMinMaxGatherPipelines> Create(FD3D12Device* device, VkPipelineLayout layout, const std::vector<uint32_t>& spirv,
        const std::string& entryPoint, const std::vector<FShaderBinding>& bindings);
    ~FMinMaxGatherPipelines();

    // At most this many sites take part: two bits of the key each.
    static constexpr size_t kMaxSites = 32;
    std::vector<FSamplerImagePair> Sites;    // binding indices, in the module's order
    std::vector<uint8_t> bSampledOtherwise; // per binding: a sampler with a use no site covers

    // The variant for a key of EGatherReduction per site (site i at bits 2i and 2i + 1), with
    // the storage formats of storageKey declared where the state has such images
    // (D3D12StorageFormats.h); VK_NULL_HANDLE when Vulkan refuses it or the state has as many
    // variants as it may (pipelines recorded may not be destroyed before the state).
    VkPipeline Get(uint64_t key, const FD3D12PipelineState& state, uint64_t storageKey);

private:
    FD3D12Device* Device = nullptr;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    std::vector<uint32_t> Spirv;
    std::string EntryPoint;
    std::mutex Lock;
    struct FVariant
    {
        uint64_t Key;
        uint64_t StorageKey;
        VkPipeline Pipeline;
    };
    std::vector<FVariant> Variants;
};
