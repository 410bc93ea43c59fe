// Cost of recording and submitting 10,000 dispatches through the layer, beside the same
// work written directly on Vulkan (push descriptors, one storage buffer per dispatch).

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <directx/d3dx12.h>

#include "D3D12/Event.h"
#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kDispatches = 10000;

const char* kShader = R"(
RWStructuredBuffer<uint> Output : register(u0);
[numthreads(1, 1, 1)]
void main(uint3 group : SV_GroupID) { Output[0] = group.x + 1; }
)";

void Check(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "d3d12_bench: %s failed\n", what);
        std::exit(1);
    }
}

ID3DBlob* CompileShader()
{
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    Check(D3DCompile(kShader, std::strlen(kShader), "MEMORYFILE", nullptr, nullptr, "main", "cs_5_0", 0, 0, &code, &errors) == S_OK,
        "D3DCompile");
    if (errors)
        errors->Release();
    return code;
}

struct FD3D12Context
{
    ID3D12Device* Device = nullptr;
    ID3D12CommandQueue* Queue = nullptr;
    ID3D12CommandAllocator* Allocator = nullptr;
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12Fence* Fence = nullptr;
    HANDLE Event = nullptr;
    UINT64 FenceValue = 0;
    ID3D12DescriptorHeap* Heap = nullptr;
    ID3D12RootSignature* Signature = nullptr;
    ID3D12PipelineState* Pipeline = nullptr;
    ID3D12Resource* Output = nullptr;
    D3D12_GPU_DESCRIPTOR_HANDLE Tables[2] = {};

    FD3D12Context()
    {
        Check(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, reinterpret_cast<void**>(&Device)) == S_OK, "device");
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&Queue));
        Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, reinterpret_cast<void**>(&Allocator));
        Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator, nullptr, IID_ID3D12GraphicsCommandList,
            reinterpret_cast<void**>(&List));
        List->Close();
        Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&Fence));
        Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);

        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
        Device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&Heap));
        const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
        const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(512, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
        Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, nullptr,
            IID_ID3D12Resource, reinterpret_cast<void**>(&Output));
        const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        for (UINT i = 0; i < 2; ++i)
        {
            D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
            uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
            uav.Buffer.FirstElement = i * 64;
            uav.Buffer.NumElements = 64;
            uav.Buffer.StructureByteStride = 4;
            Device->CreateUnorderedAccessView(Output, nullptr, &uav,
                CD3DX12_CPU_DESCRIPTOR_HANDLE(Heap->GetCPUDescriptorHandleForHeapStart(), i, increment));
            Tables[i] = CD3DX12_GPU_DESCRIPTOR_HANDLE(Heap->GetGPUDescriptorHandleForHeapStart(), i, increment);
        }

        CD3DX12_DESCRIPTOR_RANGE1 range;
        range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
        CD3DX12_ROOT_PARAMETER1 parameter;
        parameter.InitAsDescriptorTable(1, &range);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter);
        ID3DBlob* blob = nullptr;
        Check(D3DX12SerializeVersionedRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_1, &blob, nullptr) == S_OK, "root signature");
        Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
            reinterpret_cast<void**>(&Signature));
        blob->Release();
        ID3DBlob* code = CompileShader();
        D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
        pso.pRootSignature = Signature;
        pso.CS = D3D12_SHADER_BYTECODE{code->GetBufferPointer(), code->GetBufferSize()};
        Check(Device->CreateComputePipelineState(&pso, IID_ID3D12PipelineState, reinterpret_cast<void**>(&Pipeline)) == S_OK, "pipeline");
        code->Release();
    }

    ~FD3D12Context()
    {
        for (IUnknown* object : std::initializer_list<IUnknown*>{Pipeline, Signature, Output, Heap, Fence, List, Allocator, Queue, Device})
            if (object)
                object->Release();
        CloseHandle(Event);
    }

    void Record()
    {
        Allocator->Reset();
        List->Reset(Allocator, nullptr);
        ID3D12DescriptorHeap* heaps[] = {Heap};
        List->SetDescriptorHeaps(1, heaps);
        List->SetComputeRootSignature(Signature);
        List->SetPipelineState(Pipeline);
        for (int i = 0; i < kDispatches; ++i)
        {
            List->SetComputeRootDescriptorTable(0, Tables[i & 1]);
            List->Dispatch(1, 1, 1);
        }
        List->Close();
    }

    void SubmitAndWait()
    {
        ID3D12CommandList* lists[] = {List};
        Queue->ExecuteCommandLists(1, lists);
        Queue->Signal(Fence, ++FenceValue);
        Fence->SetEventOnCompletion(FenceValue, Event);
        WaitForSingleObject(Event, INFINITE);
    }
};

struct FVulkanContext
{
    VkInstance Instance = VK_NULL_HANDLE;
    VkPhysicalDevice Physical = VK_NULL_HANDLE;
    VkDevice Device = VK_NULL_HANDLE;
    VkQueue Queue = VK_NULL_HANDLE;
    VkCommandPool Pool = VK_NULL_HANDLE;
    VkCommandBuffer Commands = VK_NULL_HANDLE;
    VkFence Fence = VK_NULL_HANDLE;
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    VkDescriptorSetLayout SetLayout = VK_NULL_HANDLE;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    VkPipeline Pipeline = VK_NULL_HANDLE;
    uint32_t Binding = 0;
    PFN_vkCmdPushDescriptorSetKHR PushDescriptorSet = nullptr;

    FVulkanContext()
    {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pApplicationInfo = &app;
        Check(vkCreateInstance(&instanceInfo, nullptr, &Instance) == VK_SUCCESS, "vkCreateInstance");
        uint32_t count = 1;
        vkEnumeratePhysicalDevices(Instance, &count, &Physical);
        Check(count > 0, "physical device");
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(Physical, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(Physical, &familyCount, families.data());
        uint32_t family = 0;
        while (family < familyCount && !(families[family].queueFlags & VK_QUEUE_COMPUTE_BIT))
            ++family;
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        deviceInfo.enabledExtensionCount = 1;
        deviceInfo.ppEnabledExtensionNames = extensions;
        Check(vkCreateDevice(Physical, &deviceInfo, nullptr, &Device) == VK_SUCCESS, "vkCreateDevice");
        vkGetDeviceQueue(Device, family, 0, &Queue);
        PushDescriptorSet = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(Device, "vkCmdPushDescriptorSetKHR"));

        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = family;
        vkCreateCommandPool(Device, &poolInfo, nullptr, &Pool);
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = Pool;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(Device, &allocateInfo, &Commands);
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(Device, &fenceInfo, nullptr, &Fence);

        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = 512;
        bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        vkCreateBuffer(Device, &bufferInfo, nullptr, &Buffer);
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(Device, Buffer, &requirements);
        VkMemoryAllocateInfo memoryInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        memoryInfo.allocationSize = requirements.size;
        memoryInfo.memoryTypeIndex = uint32_t(__builtin_ctz(requirements.memoryTypeBits));
        vkAllocateMemory(Device, &memoryInfo, nullptr, &Memory);
        vkBindBufferMemory(Device, Buffer, Memory, 0);

        ID3DBlob* code = CompileShader();
        FShaderContainer container;
        Check(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container) && container.Resources.size() == 1,
            "shader container");
        code->Release();
        Binding = container.Resources[0].VulkanBinding;
        VkDescriptorSetLayoutBinding binding{Binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
        setInfo.bindingCount = 1;
        setInfo.pBindings = &binding;
        vkCreateDescriptorSetLayout(Device, &setInfo, nullptr, &SetLayout);
        VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &SetLayout;
        vkCreatePipelineLayout(Device, &layoutInfo, nullptr, &Layout);
        VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        moduleInfo.codeSize = container.Spirv.size() * 4;
        moduleInfo.pCode = container.Spirv.data();
        VkShaderModule module;
        vkCreateShaderModule(Device, &moduleInfo, nullptr, &module);
        VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        pipelineInfo.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        pipelineInfo.stage.pName = container.EntryPoint.c_str();
        pipelineInfo.layout = Layout;
        Check(vkCreateComputePipelines(Device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &Pipeline) == VK_SUCCESS, "compute pipeline");
        vkDestroyShaderModule(Device, module, nullptr);
    }

    ~FVulkanContext()
    {
        vkDeviceWaitIdle(Device);
        vkDestroyPipeline(Device, Pipeline, nullptr);
        vkDestroyPipelineLayout(Device, Layout, nullptr);
        vkDestroyDescriptorSetLayout(Device, SetLayout, nullptr);
        vkDestroyBuffer(Device, Buffer, nullptr);
        vkFreeMemory(Device, Memory, nullptr);
        vkDestroyFence(Device, Fence, nullptr);
        vkDestroyCommandPool(Device, Pool, nullptr);
        vkDestroyDevice(Device, nullptr);
        vkDestroyInstance(Instance, nullptr);
    }

    void Record()
    {
        vkResetCommandPool(Device, Pool, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(Commands, &begin);
        vkCmdBindPipeline(Commands, VK_PIPELINE_BIND_POINT_COMPUTE, Pipeline);
        for (int i = 0; i < kDispatches; ++i)
        {
            const VkDescriptorBufferInfo info{Buffer, VkDeviceSize(i & 1) * 256, 256};
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            write.dstBinding = Binding;
            write.descriptorCount = 1;
            write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            write.pBufferInfo = &info;
            PushDescriptorSet(Commands, VK_PIPELINE_BIND_POINT_COMPUTE, Layout, 0, 1, &write);
            vkCmdDispatch(Commands, 1, 1, 1);
        }
        vkEndCommandBuffer(Commands);
    }

    void SubmitAndWait()
    {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &Commands;
        vkQueueSubmit(Queue, 1, &submit, Fence);
        vkWaitForFences(Device, 1, &Fence, VK_TRUE, UINT64_MAX);
        vkResetFences(Device, 1, &Fence);
    }
};

FD3D12Context* GD3D12 = nullptr;
FVulkanContext* GVulkan = nullptr;

template <typename TContext>
void RecordAndSubmit(benchmark::State& state, TContext*& context)
{
    for (auto _ : state)
    {
        context->Record();
        context->SubmitAndWait();
    }
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

template <typename TContext>
void RecordOnly(benchmark::State& state, TContext*& context)
{
    for (auto _ : state)
    {
        context->Record();
        state.PauseTiming();
        context->SubmitAndWait();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

void BM_D3D12RecordAndSubmit(benchmark::State& state) { RecordAndSubmit(state, GD3D12); }
void BM_VulkanRecordAndSubmit(benchmark::State& state) { RecordAndSubmit(state, GVulkan); }
void BM_D3D12Record(benchmark::State& state) { RecordOnly(state, GD3D12); }
void BM_VulkanRecord(benchmark::State& state) { RecordOnly(state, GVulkan); }

BENCHMARK(BM_D3D12RecordAndSubmit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VulkanRecordAndSubmit)->Unit(benchmark::kMillisecond);
// Each paused submission executes 10,000 dispatches on the CPU driver: keep the count small.
BENCHMARK(BM_D3D12Record)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_VulkanRecord)->Unit(benchmark::kMillisecond)->Iterations(20);

// Keeps the console output and averages each benchmark's repetitions for the ratios.
class FRatioReporter : public benchmark::ConsoleReporter
{
public:
    FRatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
            {
                Sums[run.run_name.function_name] += run.GetAdjustedRealTime();
                Counts[run.run_name.function_name] += 1;
                Times[run.run_name.function_name] = Sums[run.run_name.function_name] / Counts[run.run_name.function_name];
            }
            else if (run.aggregate_name == "mean")
                Times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> Times, Sums;
    std::map<std::string, int> Counts;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    GD3D12 = new FD3D12Context();
    GVulkan = new FVulkanContext();
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* layer, const char* direct) {
        auto a = reporter.Times.find(layer), b = reporter.Times.find(direct);
        if (a != reporter.Times.end() && b != reporter.Times.end() && b->second > 0)
            std::printf("%s / %s = %.3fx (goal <= 1.15x)\n", layer, direct, a->second / b->second);
    };
    ratio("BM_D3D12RecordAndSubmit", "BM_VulkanRecordAndSubmit");
    ratio("BM_D3D12Record", "BM_VulkanRecord");
    ratio("BM_D3D12DrawRecordAndSubmit", "BM_VulkanDrawRecordAndSubmit");
    ratio("BM_D3D12DrawRecord", "BM_VulkanDrawRecord");
    delete GVulkan;
    delete GD3D12;
    benchmark::Shutdown();
    return 0;
}
