#pragma once

#include "D3D12/D3D12Device.h"
#include "D3D12/D3D12StorageFormats.h"

#include <string>

class FD3D12RootSignature;
struct FRootSignatureLayout;
struct FShaderResourceInfo;

// Where a shader binding takes its descriptor from at dispatch (and later draw) time.
enum class ERootSource : uint8_t
{
    Table,          // descriptor table Parameter, descriptor TableOffset from the table start
    RootDescriptor, // root CBV/SRV/UAV Parameter (a GPU virtual address)
    RootConstants,  // root constants Parameter not in push constants: a small uniform buffer
    StaticSampler,  // StaticSampler
    Unbound,        // nothing in the root signature: a null descriptor
};

struct FShaderBinding
{
    uint32_t Set = 0;
    uint32_t Binding = 0;
    VkDescriptorType Type = VK_DESCRIPTOR_TYPE_SAMPLER;
    uint32_t Count = 1;
    ERootSource Source = ERootSource::Unbound;
    uint32_t Parameter = 0;
    uint32_t TableOffset = 0;
    VkSampler StaticSampler = VK_NULL_HANDLE;
};

// A sampler binding and a sampled-image binding the shaders use together (indices into the
// pipeline's bindings).
struct FSamplerImagePair
{
    uint32_t Sampler = 0;
    uint32_t Image = 0;
};
// Adds the pairs of bindings a module (its sets final) combines; a variable it cannot trace
// pairs with every binding of its kind.
void AddSamplerImagePairs(const std::vector<uint32_t>& spirv, const std::vector<FShaderBinding>& bindings,
    std::vector<FSamplerImagePair>& pairs);

// Finds the root-signature entry of a shader resource of the stage; false when none covers it.
bool ResolveBinding(const FRootSignatureLayout& layout, FD3D12Device* device, uint32_t stage, const FShaderResourceInfo& resource,
    FShaderBinding& binding);
// Assigns Vulkan sets to bindings (origin: register space and class of each).
bool AssignSets(std::vector<FShaderBinding>& bindings, const std::vector<std::pair<uint32_t, char>>& origin, uint32_t maxPush,
    uint32_t maxSets, uint32_t& setCount);

struct FD3D12GraphicsPipelineInfo;
class FMinMaxGatherPipelines;

// A compute pipeline of the module's entry point; VK_NULL_HANDLE when Vulkan refuses it.
VkPipeline CreateComputePipeline(FD3D12Device* device, VkPipelineLayout layout, const std::vector<uint32_t>& spirv,
    const std::string& entryPoint);

// Root constants move into push constants only up to 128 bytes, the space every Vulkan device
// offers and what the command list stages them in; larger blocks stay uniform buffers.
constexpr uint32_t kMaxPushConstantBytes = 128;
inline bool FitsPushConstants(const FD3D12Device* device, uint32_t size)
{
    return size && size <= kMaxPushConstantBytes && size <= device->Properties.limits.maxPushConstantsSize;
}

// A pipeline state: the VkPipeline, a pipeline layout made from the shader's bindings (set
// 0 a push-descriptor set, as Vulkan allows only one), and how each binding is found
// through the root signature.
class FD3D12PipelineState final : public TD3D12DeviceChild<ID3D12PipelineState>
{
public:
    static HRESULT CreateCompute(FD3D12Device* device, const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, FD3D12PipelineState** out);
    static HRESULT CreateGraphics(FD3D12Device* device, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, FD3D12PipelineState** out);
    ~FD3D12PipelineState() override;

    HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob** blob) override { return E_NOTIMPL; }

    VkPipeline Pipeline = VK_NULL_HANDLE;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    VkPipelineBindPoint BindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
    VkShaderStageFlags StageFlags = 0;
    uint32_t SetCount = 0;
    std::vector<FShaderBinding> Bindings; // ordered by set
    uint32_t MaxDescriptorsPerSet = 0;
    // Which sampler the shaders use with which image: a min/max sampler changes only for the
    // images it reads.
    std::vector<FSamplerImagePair> SamplerImagePairs;
    // Compute pipelines whose min/max samples of level 0 can be gathers (null: none can);
    // owned.
    FMinMaxGatherPipelines* MinMaxGather = nullptr;
    // The root constants parameter held in push constants (bytes 0 to PushConstantSize), or -1.
    int32_t PushConstantParameter = -1;
    uint32_t PushConstantSize = 0;
    // Set 0 is pushed; further sets come from the command allocator's descriptor pools.
    std::vector<VkDescriptorSetLayout> SetLayouts;
    // Graphics pipelines (D3D12GraphicsPipeline.cpp): what draws need to know, and the
    // VkPipeline of patch-list pipelines per control-point count.
    FD3D12GraphicsPipelineInfo* Graphics = nullptr;
    // Storage images this device cannot access without a declared format: the modules
    // declare the formats of the views bound, one VkPipeline per set of formats (Pipeline has
    // DefaultStorageKey's). StorageSources holds each stage's module before that (empty for
    // a stage without such images).
    std::vector<FStorageFormatSlot> StorageSlots;
    uint64_t DefaultStorageKey = 0;
    std::vector<std::vector<uint32_t>> StorageSources;
    std::string ComputeEntryPoint;
    std::mutex ComputeVariantLock;
    std::map<uint64_t, VkPipeline> ComputeVariants;

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    explicit FD3D12PipelineState(FD3D12Device* device) : TD3D12DeviceChild(device) {}
    void DestroyGraphics();
    // The set layouts and the pipeline layout of the bindings (ordered by set, each visible to its stages) and of the push
    // constants; false when Vulkan refuses one.
    bool CreateLayouts(const std::vector<FShaderBinding>& bindings, const std::vector<VkShaderStageFlags>& bindingStages);
};

// The compute pipeline for the storage formats' key (the views bound); null when it cannot
// be made or the pipeline has as many variants as it may.
VkPipeline GetComputePipeline(FD3D12PipelineState* state, uint64_t storageKey);

inline FD3D12PipelineState* ToPipelineState(ID3D12PipelineState* state) { return static_cast<FD3D12PipelineState*>(state); }
