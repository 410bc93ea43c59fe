#pragma once

// Shared by the layer's benchmarks: the devices, the queue and list on each side of a
// comparison (our Direct3D 12 layer, and Vulkan written directly on the layer's own Vulkan
// device and queue, so that only what each side records differs), and the timing loops.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include "Core/Tests/BenchmarkRatios.h"
#include "D3D12/D3D12Device.h"
#include "D3D12/Event.h"
#include "ShaderCompiler/D3DCompiler.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

// A benchmark that cannot set itself up has nothing to measure.
inline void BenchRequire(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "d3d12_bench: %s failed\n", what);
        std::exit(1);
    }
}

inline ID3DBlob* BenchCompile(const char* source, const char* target)
{
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT result = D3DCompile(source, std::strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
    if (result != S_OK && errors)
        std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    BenchRequire(result == S_OK, "D3DCompile");
    if (errors)
        errors->Release();
    return code;
}

// lavapipe hands every compute dispatch to a worker thread and waits for it: on a loaded
// machine that hand-off (about 0.1 ms each) decides the time of thousands of small
// dispatches, differently from run to run. The recording benchmarks therefore run on a
// device without the driver's worker threads and time the work itself; the GPU pass runs
// with the driver's usual threads, as the demo does.
enum class EBenchDriverThreads
{
    Off,
    Default,
};

inline ID3D12Device*& BenchDeviceSlot(EBenchDriverThreads threads)
{
    static ID3D12Device* devices[2] = {};
    return devices[threads == EBenchDriverThreads::Off ? 0 : 1];
}

// Made by main before anything else: lavapipe reads LP_NUM_THREADS when a device is made.
inline void CreateBenchDevices()
{
    const char* given = std::getenv("LP_NUM_THREADS");
    const std::string saved = given ? given : "";
    for (EBenchDriverThreads threads : {EBenchDriverThreads::Off, EBenchDriverThreads::Default})
    {
        if (threads == EBenchDriverThreads::Off)
            setenv("LP_NUM_THREADS", "0", 1);
        else if (given)
            setenv("LP_NUM_THREADS", saved.c_str(), 1);
        else
            unsetenv("LP_NUM_THREADS");
        BenchRequire(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device,
                         reinterpret_cast<void**>(&BenchDeviceSlot(threads))) == S_OK,
            "device");
    }
}

// Contexts are made at the first run of one of their benchmarks; main destroys them, last
// made first, before the devices.
inline std::vector<std::function<void()>>& BenchCleanups()
{
    static std::vector<std::function<void()>> cleanups;
    return cleanups;
}

template <typename TContext>
TContext& BenchContext()
{
    static TContext* context = nullptr;
    if (!context)
    {
        context = new TContext();
        BenchCleanups().push_back([] {
            delete context;
            context = nullptr;
        });
        context->Record();
        context->SubmitAndWait();
    }
    return *context;
}

inline void ReleaseBenchContextsAndDevices()
{
    while (!BenchCleanups().empty())
    {
        BenchCleanups().back()();
        BenchCleanups().pop_back();
    }
    for (EBenchDriverThreads threads : {EBenchDriverThreads::Off, EBenchDriverThreads::Default})
        if (ID3D12Device*& device = BenchDeviceSlot(threads))
        {
            device->Release();
            device = nullptr;
        }
}

// A direct queue of the layer's device, one allocator and list (closed) and a fence.
struct FLayerBenchQueue
{
    ID3D12Device* Device = nullptr;
    ID3D12CommandQueue* Queue = nullptr;
    ID3D12CommandAllocator* Allocator = nullptr;
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12Fence* Fence = nullptr;
    HANDLE Event = nullptr;
    UINT64 FenceValue = 0;

    explicit FLayerBenchQueue(EBenchDriverThreads threads) : Device(BenchDeviceSlot(threads))
    {
        BenchRequire(Device != nullptr, "device");
        Device->AddRef();
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&Queue));
        Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, reinterpret_cast<void**>(&Allocator));
        Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator, nullptr, IID_ID3D12GraphicsCommandList,
            reinterpret_cast<void**>(&List));
        List->Close();
        Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&Fence));
        Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    FLayerBenchQueue(const FLayerBenchQueue&) = delete;
    FLayerBenchQueue& operator=(const FLayerBenchQueue&) = delete;

    // The objects of the benchmark itself go first, in the order given.
    void Release(std::initializer_list<IUnknown*> objects)
    {
        for (IUnknown* object : objects)
            if (object)
                object->Release();
    }

    ~FLayerBenchQueue()
    {
        Release({Fence, List, Allocator, Queue, Device});
        CloseHandle(Event);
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

// Vulkan written directly on the Vulkan device and queue of the layer's device: a transient
// command pool, one command buffer and a fence of its own.
struct FVulkanBenchQueue
{
    FD3D12Device* Layer = nullptr;
    VkPhysicalDevice Physical = VK_NULL_HANDLE;
    VkDevice Device = VK_NULL_HANDLE;
    VkQueue Queue = VK_NULL_HANDLE;
    VkCommandPool Pool = VK_NULL_HANDLE;
    VkCommandBuffer Commands = VK_NULL_HANDLE;
    VkFence Fence = VK_NULL_HANDLE;
    std::vector<VkDeviceMemory> Memories;

    explicit FVulkanBenchQueue(EBenchDriverThreads threads)
    {
        ID3D12Device* device = BenchDeviceSlot(threads);
        BenchRequire(device != nullptr, "device");
        Layer = static_cast<FD3D12Device*>(device);
        Layer->AddRef();
        Physical = Layer->PhysicalDevice;
        Device = Layer->Handle;
        Queue = Layer->Queue;
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = Layer->QueueFamily;
        BenchRequire(vkCreateCommandPool(Device, &poolInfo, nullptr, &Pool) == VK_SUCCESS, "vkCreateCommandPool");
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = Pool;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(Device, &allocateInfo, &Commands);
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(Device, &fenceInfo, nullptr, &Fence);
    }
    FVulkanBenchQueue(const FVulkanBenchQueue&) = delete;
    FVulkanBenchQueue& operator=(const FVulkanBenchQueue&) = delete;

    // The benchmark's own objects are destroyed before, once the device is idle.
    ~FVulkanBenchQueue()
    {
        for (VkDeviceMemory memory : Memories)
            vkFreeMemory(Device, memory, nullptr);
        vkDestroyFence(Device, Fence, nullptr);
        vkDestroyCommandPool(Device, Pool, nullptr);
        Layer->Release();
    }

    void SubmitAndWait()
    {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &Commands;
        {
            std::lock_guard<std::mutex> lock(Layer->QueueLock);
            vkQueueSubmit(Queue, 1, &submit, Fence);
        }
        vkWaitForFences(Device, 1, &Fence, VK_TRUE, UINT64_MAX);
        vkResetFences(Device, 1, &Fence);
    }

    void BeginCommands()
    {
        vkResetCommandPool(Device, Pool, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(Commands, &begin);
    }

    // Memory of the first type with the flags, freed with the queue.
    VkDeviceMemory Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags)
    {
        VkPhysicalDeviceMemoryProperties properties;
        vkGetPhysicalDeviceMemoryProperties(Physical, &properties);
        uint32_t type = 0;
        while (type < properties.memoryTypeCount &&
            (!(requirements.memoryTypeBits & (1u << type)) || (properties.memoryTypes[type].propertyFlags & flags) != flags))
            ++type;
        BenchRequire(type < properties.memoryTypeCount, "memory type");
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        info.allocationSize = requirements.size;
        info.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        BenchRequire(vkAllocateMemory(Device, &info, nullptr, &memory) == VK_SUCCESS, "vkAllocateMemory");
        Memories.push_back(memory);
        return memory;
    }

    VkShaderModule Module(const std::vector<uint32_t>& spirv)
    {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        info.codeSize = spirv.size() * 4;
        info.pCode = spirv.data();
        VkShaderModule module = VK_NULL_HANDLE;
        BenchRequire(vkCreateShaderModule(Device, &info, nullptr, &module) == VK_SUCCESS, "shader module");
        return module;
    }
};

// The CPU time of the whole process: the recording thread and every thread of the driver.
// On a machine shared with other work it counts what the work costs, not how long the
// scheduler kept it waiting.
inline double ProcessCPUSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

// How one side's work is timed: recording and submitting it, waiting for the GPU (the
// driver's work included); recording alone (the list is reset and recorded again, never
// submitted); the GPU time between the timestamps the side records around its work.
struct FRecordAndSubmitTime
{
    template <typename TContext>
    double operator()(TContext& context) const
    {
        const double start = ProcessCPUSeconds();
        context.Record();
        context.SubmitAndWait();
        return ProcessCPUSeconds() - start;
    }
};

struct FRecordTime
{
    template <typename TContext>
    double operator()(TContext& context) const
    {
        const double start = ProcessCPUSeconds();
        context.Record();
        return ProcessCPUSeconds() - start;
    }
};

struct FGPUTime
{
    template <typename TContext>
    double operator()(TContext& context) const
    {
        context.Record();
        context.SubmitAndWait();
        return context.GPUSeconds();
    }
};

// A comparison "BM_<name>": the same work through the layer and written directly on
// Vulkan, one after the other in every iteration (which goes first alternates), so that both
// sides of each repetition meet the same load of the machine. The sides' times per
// iteration are the counters D3D12_ms and Vulkan_ms, their quotient in the repetition
// "ratio"; the benchmark's own time is their sum.
template <typename TLayer, typename TVulkan, typename TMeasure>
void BenchPair(benchmark::State& state, TLayer& layer, TVulkan& vulkan, TMeasure measure)
{
    double layerSeconds = 0, vulkanSeconds = 0;
    static bool layerFirst = true;
    for (auto _ : state)
    {
        const double first = layerFirst ? measure(layer) : measure(vulkan);
        const double second = layerFirst ? measure(vulkan) : measure(layer);
        (layerFirst ? layerSeconds : vulkanSeconds) += first;
        (layerFirst ? vulkanSeconds : layerSeconds) += second;
        state.SetIterationTime(first + second);
        layerFirst = !layerFirst;
    }
    const double iterations = double(state.iterations());
    state.counters["D3D12_ms"] = benchmark::Counter(layerSeconds * 1000.0 / iterations);
    state.counters["Vulkan_ms"] = benchmark::Counter(vulkanSeconds * 1000.0 / iterations);
    state.counters["ratio"] = benchmark::Counter(layerSeconds / vulkanSeconds);
}

// What every comparison applies: reported by the aggregates of its repetitions, timed by the
// benchmark itself. main() sets how often they repeat.
inline void Repeated(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true)->UseManualTime();
}

// The ratio reporter, given each side of the comparisons: the median and spread of the
// counters of "BM_<name>" become the times of "BM_D3D12<name>" and "BM_Vulkan<name>", and
// the median of the quotients of the repetitions is kept with its spread.
class FPairedRatioReporter : public FRatioReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        FRatioReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const std::string& pair = run.run_name.function_name;
            if (pair.compare(0, 3, "BM_") != 0 || (run.aggregate_name != "median" && run.aggregate_name != "cv"))
                continue;
            const bool median = run.aggregate_name == "median";
            for (const auto& [counter, value] : run.counters)
            {
                if (counter == "ratio")
                    (median ? PairedRatios : PairedSpreads)[pair] = value.value;
                else if (counter == "D3D12_ms" || counter == "Vulkan_ms")
                {
                    const std::string name = "BM_" + counter.substr(0, counter.size() - 3) + pair.substr(3);
                    (median ? Times : Spreads)[name] = value.value;
                    if (median)
                        Medians.insert(name);
                }
            }
        }
    }

    // The ratio of the sides' medians, then the median quotient of the repetitions.
    void PrintPairRatio(const char* pair, const char* note) const
    {
        const std::string name(pair);
        PrintRatio(("BM_D3D12" + name.substr(3)).c_str(), ("BM_Vulkan" + name.substr(3)).c_str(), note);
        const auto ratio = PairedRatios.find(name), spread = PairedSpreads.find(name);
        if (ratio != PairedRatios.end() && spread != PairedSpreads.end())
            std::printf("    per repetition: %.3fx (spread %.1f%%)\n", ratio->second, 100.0 * spread->second);
    }

    std::map<std::string, double> PairedRatios, PairedSpreads;
};
