#pragma once

// Shared by the layer's benchmarks: the device, queue and list on each side of a comparison
// (our Direct3D 12 layer, and Vulkan written directly), and the timing loops.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include "D3D12/Event.h"
#include "ShaderCompiler/D3DCompiler.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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
    BenchRequire(D3DCompile(source, std::strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0, 0, &code, &errors) == S_OK,
        "D3DCompile");
    if (errors)
        errors->Release();
    return code;
}

// A device of the layer with a direct queue, one allocator and list (closed) and a fence.
struct FLayerBenchQueue
{
    ID3D12Device* Device = nullptr;
    ID3D12CommandQueue* Queue = nullptr;
    ID3D12CommandAllocator* Allocator = nullptr;
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12Fence* Fence = nullptr;
    HANDLE Event = nullptr;
    UINT64 FenceValue = 0;

    FLayerBenchQueue()
    {
        BenchRequire(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, reinterpret_cast<void**>(&Device)) == S_OK,
            "device");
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

// A Vulkan 1.3 device on the first queue family with the given capabilities, with a
// transient command pool, one command buffer and a fence.
struct FVulkanBenchQueue
{
    VkInstance Instance = VK_NULL_HANDLE;
    VkPhysicalDevice Physical = VK_NULL_HANDLE;
    VkDevice Device = VK_NULL_HANDLE;
    VkQueue Queue = VK_NULL_HANDLE;
    VkCommandPool Pool = VK_NULL_HANDLE;
    VkCommandBuffer Commands = VK_NULL_HANDLE;
    VkFence Fence = VK_NULL_HANDLE;

    FVulkanBenchQueue(VkQueueFlags queueFlags, const std::vector<const char*>& extensions, const void* features)
    {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pApplicationInfo = &app;
        BenchRequire(vkCreateInstance(&instanceInfo, nullptr, &Instance) == VK_SUCCESS, "vkCreateInstance");
        uint32_t count = 1;
        vkEnumeratePhysicalDevices(Instance, &count, &Physical);
        BenchRequire(count > 0, "physical device");
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(Physical, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(Physical, &familyCount, families.data());
        uint32_t family = 0;
        while (family < familyCount && (families[family].queueFlags & queueFlags) != queueFlags)
            ++family;
        BenchRequire(family < familyCount, "queue family");
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.pNext = features;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        deviceInfo.enabledExtensionCount = uint32_t(extensions.size());
        deviceInfo.ppEnabledExtensionNames = extensions.data();
        BenchRequire(vkCreateDevice(Physical, &deviceInfo, nullptr, &Device) == VK_SUCCESS, "vkCreateDevice");
        vkGetDeviceQueue(Device, family, 0, &Queue);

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
    }
    FVulkanBenchQueue(const FVulkanBenchQueue&) = delete;
    FVulkanBenchQueue& operator=(const FVulkanBenchQueue&) = delete;

    // The benchmark's own objects are destroyed before, once the device is idle.
    ~FVulkanBenchQueue()
    {
        vkDestroyFence(Device, Fence, nullptr);
        vkDestroyCommandPool(Device, Pool, nullptr);
        vkDestroyDevice(Device, nullptr);
        vkDestroyInstance(Instance, nullptr);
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

// Times recording and submitting `items` commands per iteration.
template <typename TContext>
void BenchRecordAndSubmit(benchmark::State& state, TContext& context, int64_t items)
{
    for (auto _ : state)
    {
        context.Record();
        context.SubmitAndWait();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// Times recording alone; the submission runs outside the clock.
template <typename TContext>
void BenchRecordOnly(benchmark::State& state, TContext& context, int64_t items)
{
    for (auto _ : state)
    {
        context.Record();
        state.PauseTiming();
        context.SubmitAndWait();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}
