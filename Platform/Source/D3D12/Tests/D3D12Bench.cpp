// Cost of recording and submitting 10,000 dispatches through the layer, beside the same
// work written directly on Vulkan (push descriptors, one storage buffer per dispatch), on
// the same Vulkan device. main() runs every comparison of the program (the draws of
// D3D12GraphicsBench.cpp, the GPU pass of D3D12PassBench.cpp) and prints, for each, the
// ratio of the two sides' medians with the spread of each, and the median of the ratios of
// the repetitions. Recording is timed in the process's CPU time, the pass by its timestamps.

#include "D3D12BenchSupport.h"

#include <directx/d3dx12.h>

#include "ShaderCompiler/ShaderContainer.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Both sides record this many one-group dispatches per pass, so the times measure the cost of the
// calls rather than GPU work.
constexpr int kDispatches = 10000;

// Each group writes its index plus one to the first element of the one buffer bound; a single
// resource is what the Vulkan side requires of the compiled container.
const char* kShader = R"(
RWStructuredBuffer<uint> Output : register(u0);
[numthreads(1, 1, 1)]
void main(uint3 group : SV_GroupID) { Output[0] = group.x + 1; }
)";

// Both contexts compile this same source, so the two pipelines come from identical bytecode.
ID3DBlob* CompileShader() { return BenchCompile(kShader, "cs_5_0"); }

// Layer side: a shader-visible heap of two UAVs over the halves of one buffer, switched on every
// dispatch so each dispatch sets the root descriptor table.
struct FD3D12Context : FLayerBenchQueue
{
    ID3D12DescriptorHeap* Heap = nullptr;
    ID3D12RootSignature* Signature = nullptr;
    ID3D12PipelineState* Pipeline = nullptr;
    ID3D12Resource* Output = nullptr;
    D3D12_GPU_DESCRIPTOR_HANDLE Tables[2] = {};

    FD3D12Context() : FLayerBenchQueue(EBenchDriverThreads::Off)
    {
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
            // With a stride of 4, element 64 is byte 256, so view 0 covers bytes 0 to 255 and view
            // 1 bytes 256 to 511 of the 512-byte buffer, the same ranges the Vulkan side pushes.
            uav.Buffer.FirstElement = i * 64;
            uav.Buffer.NumElements = 64;
            uav.Buffer.StructureByteStride = 4;
            Device->CreateUnorderedAccessView(Output, nullptr, &uav,
                CD3DX12_CPU_DESCRIPTOR_HANDLE(Heap->GetCPUDescriptorHandleForHeapStart(), i, increment));
            Tables[i] = CD3DX12_GPU_DESCRIPTOR_HANDLE(Heap->GetGPUDescriptorHandleForHeapStart(), i, increment);
        }

        CD3DX12_DESCRIPTOR_RANGE1 range;
        // One UAV at register u0, the register of the shader's Output.
        range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
        CD3DX12_ROOT_PARAMETER1 parameter;
        parameter.InitAsDescriptorTable(1, &range);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter);
        ID3DBlob* blob = nullptr;
        BenchRequire(D3DX12SerializeVersionedRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_1, &blob, nullptr) == S_OK, "root signature");
        Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
            reinterpret_cast<void**>(&Signature));
        blob->Release();
        ID3DBlob* code = CompileShader();
        D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
        pso.pRootSignature = Signature;
        pso.CS = D3D12_SHADER_BYTECODE{code->GetBufferPointer(), code->GetBufferSize()};
        BenchRequire(Device->CreateComputePipelineState(&pso, IID_ID3D12PipelineState, reinterpret_cast<void**>(&Pipeline)) == S_OK, "pipeline");
        code->Release();
    }

    // Pipeline before the signature it was made with; the base destructor runs after this one and
    // releases the fence, list, allocator, queue and device.
    ~FD3D12Context() { Release({Pipeline, Signature, Output, Heap}); }

    void Record()
    {
        // Resetting the allocator needs the GPU to be done with its earlier commands:
        // SubmitAndWait waits for the fence, and FRecordTime never submits.
        Allocator->Reset();
        List->Reset(Allocator, nullptr);
        ID3D12DescriptorHeap* heaps[] = {Heap};
        List->SetDescriptorHeaps(1, heaps);
        List->SetComputeRootSignature(Signature);
        List->SetPipelineState(Pipeline);
        for (int i = 0; i < kDispatches; ++i)
        {
            // i & 1 gives 0, 1, 0, 1, so dispatch 3 uses table 1 and no two neighbouring
            // dispatches share a table.
            List->SetComputeRootDescriptorTable(0, Tables[i & 1]);
            List->Dispatch(1, 1, 1);
        }
        List->Close();
    }
};

// Vulkan side: the same dispatches with push descriptors, pointing the storage buffer binding at
// offset 0 or 256 before each dispatch instead of switching tables.
struct FVulkanContext : FVulkanBenchQueue
{
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkDescriptorSetLayout SetLayout = VK_NULL_HANDLE;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    VkPipeline Pipeline = VK_NULL_HANDLE;
    uint32_t Binding = 0;
    PFN_vkCmdPushDescriptorSetKHR PushDescriptorSet = nullptr;

    FVulkanContext() : FVulkanBenchQueue(EBenchDriverThreads::Off)
    {
        // Looked up through the device because push descriptors come from an extension; the set
        // layout below carries the push descriptor flag to match.
        PushDescriptorSet = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(Device, "vkCmdPushDescriptorSetKHR"));

        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = 512;
        bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        vkCreateBuffer(Device, &bufferInfo, nullptr, &Buffer);
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(Device, Buffer, &requirements);
        vkBindBufferMemory(Device, Buffer, Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);

        ID3DBlob* code = CompileShader();
        FShaderContainer container;
        // The compiled blob is parsed for its SPIR-V, entry point and bindings; exactly one
        // resource is required, so Resources[0] is the Output buffer.
        BenchRequire(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container) && container.Resources.size() == 1,
            "shader container");
        code->Release();
        // The binding number is taken from the container so that the pushed writes reach the slot
        // the SPIR-V declares.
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
        const VkShaderModule module = Module(container.Spirv);
        VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        pipelineInfo.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        pipelineInfo.stage.pName = container.EntryPoint.c_str();
        pipelineInfo.layout = Layout;
        BenchRequire(vkCreateComputePipelines(Device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &Pipeline) == VK_SUCCESS, "compute pipeline");
        // The module is no longer needed once the pipeline exists.
        vkDestroyShaderModule(Device, module, nullptr);
    }

    ~FVulkanContext()
    {
        // Waits for the device to go idle before destroying objects the last submission may use;
        // the base destructor then frees the memory and the pool.
        vkDeviceWaitIdle(Device);
        vkDestroyPipeline(Device, Pipeline, nullptr);
        vkDestroyPipelineLayout(Device, Layout, nullptr);
        vkDestroyDescriptorSetLayout(Device, SetLayout, nullptr);
        vkDestroyBuffer(Device, Buffer, nullptr);
    }

    void Record()
    {
        BeginCommands();
        vkCmdBindPipeline(Commands, VK_PIPELINE_BIND_POINT_COMPUTE, Pipeline);
        for (int i = 0; i < kDispatches; ++i)
        {
            // Offset 0 or 256 with a range of 256 bytes, the same halves as the layer side's two
            // views.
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
};

// Each context is made on the first run, recorded and submitted once then, and reused by every
// later repetition.
void BM_RecordAndSubmit(benchmark::State& state)
{
    BenchPair(state, BenchContext<FD3D12Context>(), BenchContext<FVulkanContext>(), FRecordAndSubmitTime());
}
// Shares the contexts of BM_RecordAndSubmit, since BenchContext keeps one instance per type; the
// lists are recorded but never submitted.
void BM_Record(benchmark::State& state) { BenchPair(state, BenchContext<FD3D12Context>(), BenchContext<FVulkanContext>(), FRecordTime()); }

// Repeated sets manual timing, so each iteration counts the sum passed to SetIterationTime, and
// only the aggregates are reported.
BENCHMARK(BM_RecordAndSubmit)->Apply(Repeated);
BENCHMARK(BM_Record)->Apply(Repeated);

// The load of the shared machine as the kernel counts it (1, 5 and 15 minute averages).
std::string LoadAverage()
{
    // If the file cannot be read the three strings stay empty and the result is just two spaces.
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A prefix match: given "--benchmark_repetitions=", it matches "--benchmark_repetitions=5"
// whatever the value.
bool HasFlag(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, std::strlen(name)) == 0)
            return true;
    return false;
}

// Text for BenchCommandLine to show; the ratio goals it states are the notes passed to
// PrintPairRatio below.
const char* const Usage =
    "usage: d3d12_bench [Google Benchmark flags]\n"
    "Times recording and submitting dispatches and draws, and a pass's GPU time, through the\n"
    "Direct3D 12 layer beside the same work written directly on Vulkan on the same device, and\n"
    "prints the ratio of the two sides for each (goal: at most 1.15x, 1.05x for the GPU time).\n"
    "Unless the flags say otherwise: 15 repetitions of at least half a second, in random order.\n"
    "Needs a Vulkan device (lavapipe will do).\n";
} // namespace

int main(int argc, char** argv)
{
    // glibc gives freed memory back to the kernel past thresholds it moves as the program
    // frees large blocks; lavapipe then page-faults fresh memory for each batch of draws, which
    // made the draws 25 times slower or not depending on what ran before. Fixed thresholds
    // keep it out of every measurement.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // Unless the command line says otherwise: 15 repetitions of at least half a second,
    // in random order, so that a slow change of the machine's load is spread over every
    // comparison alike.
    std::vector<char*> args(argv, argv + argc);
    // Mutable arrays because args holds char pointers, as the benchmark library's command-line
    // parsing takes them.
    static char repetitions[] = "--benchmark_repetitions=15";
    static char minTime[] = "--benchmark_min_time=0.5" FWS_BENCHMARK_SECONDS;
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char* defaults[] = {repetitions, minTime, interleaving};
    for (char* flag : defaults)
        if (!HasFlag(argc, argv, std::string(flag, std::strchr(flag, '=') + 1).c_str()))
            args.insert(args.begin() + 1, flag);
    int count = int(args.size());
    // A status of zero or more ends main with that status; a negative one means the benchmarks
    // run.
    const int status = BenchCommandLine(count, args.data(), Usage);
    if (status >= 0)
        return status;
    // Made before any benchmark runs, because each context takes its device from BenchDeviceSlot
    // on first use.
    CreateBenchDevices();
    FPairedRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each name must match a registered benchmark, here or in the graphics and pass benchmark
    // files.
    reporter.PrintPairRatio("BM_RecordAndSubmit", "(goal <= 1.15x)");
    reporter.PrintPairRatio("BM_Record", "(goal <= 1.15x)");
    reporter.PrintPairRatio("BM_DrawRecordAndSubmit", "(goal <= 1.15x)");
    reporter.PrintPairRatio("BM_DrawRecord", "(goal <= 1.15x)");
    reporter.PrintPairRatio("BM_PassGPUTime", "(GPU time, goal <= 1.05x)");
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    // Contexts are destroyed, the last made first, before the devices they hold references to.
    ReleaseBenchContextsAndDevices();
    benchmark::Shutdown();
    return 0;
}
