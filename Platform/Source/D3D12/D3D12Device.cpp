/*
 * Creates and owns the Vulkan instance, physical device, logical device and single queue behind a
 * Direct3D 12 device, and implements the device's object factories, feature queries and shared
 * services. Initialise copies the process-wide layer options, builds the instance (with validation
 * when asked), picks the first fitting physical device, and enables every feature it offers except
 * robust buffer access. It then creates a default sampler. The layer's own work is recorded into
 * pooled one-time command buffers through BeginSubmission and EndSubmission, each tracked by a
 * numbered VkFence that WaitForSubmission waits on. Buffers get GPU virtual addresses from a
 * never-reused range map, and queues register so held-back fence waits can be retried after each
 * signal.
 */
#include "D3D12/D3D12Device.h"

#include "D3D12/D3D12CommandAllocator.h"
#include "D3D12/D3D12CommandList.h"
#include "D3D12/D3D12CommandQueue.h"
#include "D3D12/D3D12Fence.h"
#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12Layer.h"
#include "D3D12/D3D12PipelineState.h"
#include "D3D12/D3D12QueryHeap.h"
#include "D3D12/D3D12Resource.h"
#include "D3D12/D3D12RootSignature.h"
#include "D3D12/D3D12StorageFormats.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace
{
// Guards GOptions, which SetD3D12LayerOptions writes and each new device copies in Initialise.
std::mutex GOptionsLock;
FD3D12LayerOptions GOptions;

// Under the sanitizers: the Vulkan loader unloads the drivers and layers with the last
// instance, and LeakSanitizer then counts what a driver set up once and keeps in its globals
// (lavapipe of Mesa 22.3.6-1+deb12u2 does, in a pthread_once at device enumeration) as lost:
// there, the drivers and layers loaded stay loaded for the process's life.
void KeepVulkanDriversLoaded()
{
#if defined(FWS_SANITIZER_BUILD)
    // File names of the loaded Vulkan drivers and layers, picked out by their file-name prefixes.
    std::vector<std::string> names;
    // Reopening with RTLD_NOLOAD only takes another handle to an object already loaded, and
    // RTLD_NODELETE keeps it from ever being unloaded, so nothing new is loaded.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* user) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "libvulkan_") || std::strstr(name, "VkLayer_")))
                static_cast<std::vector<std::string>*>(user)->push_back(name);
            return 0;
        },
        &names);
    // Outside the iteration, which holds the loader's lock.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

// Forwards each validation message to the options' callback. pUserData points at the device's own
// Options copy, which lives as long as the messenger. Returning VK_FALSE lets the Vulkan call that
// raised the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL OnDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
{
    const FD3D12LayerOptions* options = static_cast<const FD3D12LayerOptions*>(user);
    if (options && options->OnValidationMessage)
        options->OnValidationMessage(data && data->pMessage ? data->pMessage : "(no message)", options->User);
    return VK_FALSE;
}

bool HasExtension(const std::vector<VkExtensionProperties>& extensions, const char* name)
{
    for (const VkExtensionProperties& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0)
            return true;
    return false;
}

// Two-call enumeration: count first, then fill.
std::vector<VkExtensionProperties> DeviceExtensions(VkPhysicalDevice device)
{
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    return extensions;
}

// Picks the first Vulkan 1.3 device with a graphics + compute queue that writes timestamps.
bool ChoosePhysicalDevice(VkInstance instance, VkPhysicalDevice& chosen, uint32_t& family)
{
    for (const FVulkanPhysicalDevice& device : ListVulkan13Devices(instance))
    {
        // Push descriptors are required; a device without that extension is skipped even if its
        // queues fit.
        if (!HasExtension(DeviceExtensions(device.Handle), VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
            continue;
        for (uint32_t i = 0; i < device.QueueFamilies.size(); ++i)
        {
            const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
            // A family with zero timestampValidBits cannot write timestamps, so it is passed over.
            if ((device.QueueFamilies[i].queueFlags & wanted) == wanted && device.QueueFamilies[i].timestampValidBits)
            {
                chosen = device.Handle;
                family = i;
                return true;
            }
        }
    }
    return false;
}

// Returns VK_NULL_HANDLE on failure. debugUtils reports whether the debug utils extension was
// requested, and surfaces reports whether VK_KHR_surface is enabled.
VkInstance CreateInstance(const FD3D12LayerOptions& options, bool& debugUtils, bool& surfaces)
{
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.pApplicationName = "Fernwaystone";
    application.pEngineName = "Fernwaystone D3D12";
    application.apiVersion = VK_API_VERSION_1_3;

    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    debugUtils = false;
    // Requesting the validation layer when it is not installed makes vkCreateInstance fail, and
    // device creation fails with it.
    if (options.bEnableValidation)
    {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        debugUtils = true;
    }
    // The surface kinds SDL's X11 windows need, so DXGI swap chains can present.
    uint32_t availableCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &availableCount, nullptr);
    std::vector<VkExtensionProperties> available(availableCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &availableCount, available.data());
    surfaces = HasExtension(available, VK_KHR_SURFACE_EXTENSION_NAME);
    if (surfaces)
    {
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
        // Each platform surface extension is added only when present, so instance creation does
        // not fail on a system that lacks one.
        for (const char* name : {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface"})
            if (HasExtension(available, name))
                extensions.push_back(name);
    }
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    // Synchronisation validation as well: a missing barrier is then an error too.
    const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    // The validation features struct is chained only when validation is on.
    if (options.bEnableValidation)
        info.pNext = &features;
    info.enabledLayerCount = uint32_t(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return instance;
}
} // namespace

// Lists every physical device reporting API version 1.3 or later, with its properties and queue
// families; older devices are dropped.
std::vector<FVulkanPhysicalDevice> ListVulkan13Devices(VkInstance instance)
{
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> handles(count);
    vkEnumeratePhysicalDevices(instance, &count, handles.data());
    std::vector<FVulkanPhysicalDevice> devices;
    for (VkPhysicalDevice handle : handles)
    {
        FVulkanPhysicalDevice device;
        device.Handle = handle;
        vkGetPhysicalDeviceProperties(handle, &device.Properties);
        if (device.Properties.apiVersion < VK_API_VERSION_1_3)
            continue;
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(handle, &familyCount, nullptr);
        device.QueueFamilies.resize(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(handle, &familyCount, device.QueueFamilies.data());
        devices.push_back(std::move(device));
    }
    return devices;
}

// Affects only devices created afterwards, since each device copies the options once in
// Initialise.
void SetD3D12LayerOptions(const FD3D12LayerOptions& options)
{
    std::lock_guard<std::mutex> lock(GOptionsLock);
    GOptions = options;
}

FD3D12LayerOptions GetD3D12LayerOptions()
{
    std::lock_guard<std::mutex> lock(GOptionsLock);
    return GOptions;
}

// A null out-pointer only asks whether a device could be made: a throwaway instance with default
// options is probed, and the call returns S_FALSE if a suitable physical device exists and E_FAIL
// otherwise.
HRESULT FD3D12Device::Create(FD3D12Device** out)
{
    if (!out)
    {
        bool debugUtils = false;
        bool surfaces = false;
        VkInstance instance = CreateInstance(FD3D12LayerOptions{}, debugUtils, surfaces);
        if (!instance)
            return E_FAIL;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        uint32_t family = 0;
        const bool found = ChoosePhysicalDevice(instance, physical, family);
        vkDestroyInstance(instance, nullptr);
        return found ? S_FALSE : E_FAIL;
    }
    FD3D12Device* device = new FD3D12Device();
    const HRESULT result = device->Initialise();
    if (FAILED(result))
    {
        // Released rather than deleted, so the destructor tears down whatever Initialise got to;
        // it checks each handle before destroying it.
        device->Release();
        return result;
    }
    *out = device;
    return S_OK;
}

HRESULT FD3D12Device::Initialise()
{
    Options = GetD3D12LayerOptions();
    bool debugUtils = false;
    Instance = CreateInstance(Options, debugUtils, bSurfaceExtensions);
    if (!Instance)
        return E_FAIL;
    // Runs after instance creation, so the drivers and layers loaded for the instance can be
    // found.
    KeepVulkanDriversLoaded();
    if (debugUtils)
    {
        // The messenger functions come from an extension, so they are fetched from the instance;
        // if the lookup fails, the device works without a messenger.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(Instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        // Performance advice (GENERAL layouts, for one) describes choices the layer makes on purpose.
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        info.pfnUserCallback = OnDebugMessage;
        // Points at the member rather than the global, so later SetD3D12LayerOptions calls do not
        // change what this device's callback sees.
        info.pUserData = &Options;
        if (create)
            create(Instance, &info, nullptr, &Messenger);
    }
    // Uses the same choice as Create's probe, so a successful probe predicts that a device can be
    // chosen here.
    if (!ChoosePhysicalDevice(Instance, PhysicalDevice, QueueFamily))
        return E_FAIL;
    vkGetPhysicalDeviceProperties(PhysicalDevice, &Properties);
    vkGetPhysicalDeviceMemoryProperties(PhysicalDevice, &MemoryProperties);
    VkPhysicalDevicePushDescriptorPropertiesKHR pushProperties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties2.pNext = &pushProperties;
    vkGetPhysicalDeviceProperties2(PhysicalDevice, &properties2);
    // Bounds how many descriptors a single push descriptor set may hold.
    MaxPushDescriptors = pushProperties.maxPushDescriptors;

    const std::vector<VkExtensionProperties> available = DeviceExtensions(PhysicalDevice);
    std::vector<const char*> extensions{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    // robustness2 is optional; when it is absent, its feature struct stays out of both the query
    // chain and the device creation chain.
    const bool robustness2 = HasExtension(available, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    if (robustness2)
        extensions.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    // Swap chains need both the instance surface extension and the device swapchain extension.
    bSwapchainExtension = bSurfaceExtensions && HasExtension(available, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (bSwapchainExtension)
        extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

    // Every feature the device offers is enabled: the layer cannot know what shaders need.
    VkPhysicalDeviceRobustness2FeaturesEXT robustness{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features features12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan11Features features11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &features11;
    features11.pNext = &features12;
    features12.pNext = &features13;
    if (robustness2)
        features13.pNext = &robustness;
    // Fills every chained struct with what the device supports; the same chain is then passed to
    // vkCreateDevice, enabling all of it apart from the two robust-access flags cleared below.
    vkGetPhysicalDeviceFeatures2(PhysicalDevice, &features);
    // Timeline semaphores back the fences, synchronization2 backs vkQueueSubmit2 and the barriers,
    // and host query reset is also required; a device missing any of them fails creation.
    if (!features12.timelineSemaphore || !features13.synchronization2 || !features12.hostQueryReset)
        return E_FAIL;
    // Robust buffer access slows every access down; robustness2's null descriptors do not need it.
    features.features.robustBufferAccess = VK_FALSE;
    robustness.robustBufferAccess2 = VK_FALSE;
    bStorageReadWithoutFormat = features.features.shaderStorageImageReadWithoutFormat;
    bStorageWriteWithoutFormat = features.features.shaderStorageImageWriteWithoutFormat;

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueFamilyIndex = QueueFamily;
    // Only one queue is created: every FD3D12CommandQueue and the layer's own submissions share it
    // under QueueLock.
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    if (vkCreateDevice(PhysicalDevice, &info, nullptr, &Handle) != VK_SUCCESS)
        return E_FAIL;
    vkGetDeviceQueue(Handle, QueueFamily, 0, &Queue);
    // An extension command, so it is fetched from the device; without it, creation fails.
    CmdPushDescriptorSet = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(Handle, "vkCmdPushDescriptorSetKHR"));
    if (!CmdPushDescriptorSet)
        return E_FAIL;

    // A point-filtered, clamping sampler covering the full mip range, made through the sampler
    // cache; if it cannot be made, the device fails.
    D3D12_SAMPLER_DESC sampler{};
    sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    sampler.MaxAnisotropy = 1;
    sampler.MaxLOD = FLT_MAX;
    DefaultSampler = GetSampler(sampler);
    return DefaultSampler ? S_OK : E_FAIL;
}

FD3D12Device::~FD3D12Device()
{
    if (Handle)
    {
        // Waits for the device to go idle first, so every in-flight submission has completed
        // before its fence and pool are destroyed.
        vkDeviceWaitIdle(Handle);
        // In-flight submissions are moved into the free list so that one loop destroys all of
        // them.
        for (const FSubmission& submission : SubmissionsInFlight)
            FreeSubmissions.push_back(submission);
        for (const FSubmission& submission : FreeSubmissions)
        {
            vkDestroyFence(Handle, submission.Fence, nullptr);
            vkDestroyCommandPool(Handle, submission.Pool, nullptr);
        }
        // Cached samplers belong to the device and are destroyed before the VkDevice.
        for (auto& sampler : Samplers)
            vkDestroySampler(Handle, sampler.second, nullptr);
        vkDestroyDevice(Handle, nullptr);
    }
    if (Messenger)
    {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(Instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy)
            destroy(Instance, Messenger, nullptr);
    }
    // The instance goes last, after the device and messenger made from it.
    if (Instance)
        vkDestroyInstance(Instance, nullptr);
}

bool FD3D12Device::AnswersInterface(REFIID riid) const
{
    // Later device interfaces (ray tracing among them) are not offered.
    return SameGuid(riid, IID_ID3D12Device) || SameGuid(riid, IID_ID3D12Object);
}

// Returns a begun one-time command buffer for the layer's own work, or VK_NULL_HANDLE on failure;
// the buffer must then go to EndSubmission. It uses the submission lists and CurrentSubmission
// without taking a lock of its own.
VkCommandBuffer FD3D12Device::BeginSubmission()
{
    // Recycles finished submissions from the front of the list, stopping at the first one whose
    // fence is still unsignalled.
    while (!SubmissionsInFlight.empty() && vkGetFenceStatus(Handle, SubmissionsInFlight.front().Fence) == VK_SUCCESS)
    {
        FSubmission done = SubmissionsInFlight.front();
        SubmissionsInFlight.pop_front();
        // The fence is reset before reuse; resetting the pool also resets its single buffer.
        vkResetFences(Handle, 1, &done.Fence);
        vkResetCommandPool(Handle, done.Pool, 0);
        FreeSubmissions.push_back(done);
    }
    // Each submission owns a transient pool with one primary buffer and an unsignalled fence; a
    // new one is made only when none is free.
    if (FreeSubmissions.empty())
    {
        FSubmission made;
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = QueueFamily;
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        if (vkCreateCommandPool(Handle, &poolInfo, nullptr, &made.Pool) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        info.commandPool = made.Pool;
        if (vkCreateFence(Handle, &fenceInfo, nullptr, &made.Fence) != VK_SUCCESS ||
            vkAllocateCommandBuffers(Handle, &info, &made.Buffer) != VK_SUCCESS)
        {
            // Whatever was created is destroyed; the pool always exists at this point, because its
            // creation was checked above.
            if (made.Fence)
                vkDestroyFence(Handle, made.Fence, nullptr);
            vkDestroyCommandPool(Handle, made.Pool, nullptr);
            return VK_NULL_HANDLE;
        }
        FreeSubmissions.push_back(made);
    }
    // Takes the most recently freed submission.
    CurrentSubmission = FreeSubmissions.back();
    FreeSubmissions.pop_back();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(CurrentSubmission.Buffer, &begin) != VK_SUCCESS)
    {
        // On a begin failure, the submission goes back to the free list and is never submitted.
        FreeSubmissions.push_back(CurrentSubmission);
        return VK_NULL_HANDLE;
    }
    return CurrentSubmission.Buffer;
}

// Ends the buffer, submits it with the submission's fence and returns its number (1, 2, 3 and so
// on). A return of 0 means failure; the pool has then been reset and the submission returned to
// the free list.
uint64_t FD3D12Device::EndSubmission(VkCommandBuffer buffer)
{
    // Whatever the queue runs later reads and writes after these writes.
    RecordMemoryBarrier(buffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
        VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    VkResult result = vkEndCommandBuffer(buffer);
    VkCommandBufferSubmitInfo command{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    command.commandBuffer = buffer;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &command;
    if (result == VK_SUCCESS)
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        // QueueLock is shared with the command queues' submits.
        result = vkQueueSubmit2(Queue, 1, &submit, CurrentSubmission.Fence);
    }
    if (result != VK_SUCCESS)
    {
        vkResetCommandPool(Handle, CurrentSubmission.Pool, 0);
        FreeSubmissions.push_back(CurrentSubmission);
        return 0;
    }
    // Numbers go only to submissions that reached the queue, so 0 never names one.
    CurrentSubmission.Number = ++LastSubmission;
    SubmissionsInFlight.push_back(CurrentSubmission);
    return CurrentSubmission.Number;
}

// Waits on every in-flight submission numbered up to number: with 3, 4 and 5 in flight, number 4
// waits on 3 and 4. Recycled submissions are no longer listed and count as done. The wait is
// called before waited is tested, so a failed wait still lets the rest be waited on, but the
// result becomes false.
bool FD3D12Device::WaitForSubmission(uint64_t number)
{
    std::lock_guard<std::mutex> lock(ImmediateLock);
    bool waited = true;
    for (const FSubmission& submission : SubmissionsInFlight)
        if (submission.Number <= number)
            waited = vkWaitForFences(Handle, 1, &submission.Fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS && waited;
    return waited;
}

// Returns the first allowed type with all required and all preferred flags, else the first with
// just the required flags, else UINT32_MAX. Take typeBits 0b110, type 1 device local and type 2
// device local plus host visible, with device local required. Preferring host visible gives 2;
// preferring nothing gives 1.
uint32_t FD3D12Device::FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const
{
    uint32_t fallback = UINT32_MAX;
    for (uint32_t i = 0; i < MemoryProperties.memoryTypeCount; ++i)
    {
        if (!(typeBits & (1u << i)))
            continue;
        const VkMemoryPropertyFlags flags = MemoryProperties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required)
            continue;
        if ((flags & preferred) == preferred)
            return i;
        if (fallback == UINT32_MAX)
            fallback = i;
    }
    return fallback;
}

uint64_t FD3D12Device::RegisterAddressRange(FD3D12Resource* resource, uint64_t size)
{
    // Ranges are 64 KiB aligned like Direct3D 12 buffers and never reused, so a stale
    // address cannot reach a newer buffer.
    std::unique_lock<std::shared_mutex> lock(AddressLock);
    const uint64_t address = NextAddress;
    // A 100000-byte buffer advances the next address by 131072. A zero-size buffer still takes a
    // 65536-byte slot, so every range has a distinct start, though no address resolves into a
    // zero-size range.
    NextAddress += AlignUp<uint64_t>(size ? size : 1, 65536);
    AddressRanges.emplace(address, FAddressRange{address + size, resource});
    return address;
}

void FD3D12Device::UnregisterAddressRange(uint64_t address)
{
    std::unique_lock<std::shared_mutex> lock(AddressLock);
    AddressRanges.erase(address);
}

// Finds the range with the greatest start at or below the address. An address at or past that
// range's End, the true size rather than the padded slot, gives null: for a 100-byte buffer at A,
// A+99 gives offset 99 and A+100 gives null.
FD3D12Resource* FD3D12Device::ResolveAddress(uint64_t address, uint64_t& offset)
{
    std::shared_lock<std::shared_mutex> lock(AddressLock);
    auto it = AddressRanges.upper_bound(address);
    if (it == AddressRanges.begin())
        return nullptr;
    --it;
    if (address >= it->second.End)
        return nullptr;
    offset = address - it->first;
    return it->second.Resource;
}

void FD3D12Device::ReportMessage(const std::string& message) const
{
    // Messages go to the options' callback when one is set, otherwise to stderr.
    if (Options.OnValidationMessage)
        Options.OnValidationMessage(message.c_str(), Options.User);
    else
        std::fprintf(stderr, "D3D12 layer: %s\n", message.c_str());
}

// Built from the Vulkan device and vendor IDs, so two physical devices of the same model would
// share it.
LUID FD3D12Device::GetAdapterLuid()
{
    LUID luid{};
    luid.LowPart = Properties.deviceID;
    luid.HighPart = LONG(Properties.vendorID);
    return luid;
}

// Only the five features below are answered. Each needs dataSize to match its struct exactly, and
// any other feature returns E_INVALIDARG.
HRESULT FD3D12Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT dataSize)
{
    if (!data)
        return E_INVALIDARG;
    switch (feature)
    {
    case D3D12_FEATURE_D3D12_OPTIONS:
    {
        if (dataSize != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS))
            return E_INVALIDARG;
        auto* options = static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS*>(data);
        *options = {};
        options->ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_2;
        options->TiledResourcesTier = D3D12_TILED_RESOURCES_TIER_NOT_SUPPORTED;
        options->ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_1;
        options->MaxGPUVirtualAddressBitsPerResource = 40;
        // Direct3D promises these typed UAV loads with the option (others are asked per format).
        constexpr DXGI_FORMAT kTypedLoadFormats[] = {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_UINT,
            DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_SINT,
            DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_UINT,
            DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8_SINT};
        // Reported TRUE only when every listed format passes CanLoadTypedStorage; one failing
        // format turns the whole option off.
        options->TypedUAVLoadAdditionalFormats = TRUE;
        for (DXGI_FORMAT format : kTypedLoadFormats)
            options->TypedUAVLoadAdditionalFormats &= CanLoadTypedStorage(this, format) ? TRUE : FALSE;
        return S_OK;
    }
    case D3D12_FEATURE_D3D12_OPTIONS5:
    {
        if (dataSize != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS5))
            return E_INVALIDARG;
        auto* options = static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS5*>(data);
        *options = {};
        options->RenderPassesTier = D3D12_RENDER_PASS_TIER_0;
        options->RaytracingTier = D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
        return S_OK;
    }
    case D3D12_FEATURE_ROOT_SIGNATURE:
    {
        if (dataSize != sizeof(D3D12_FEATURE_DATA_ROOT_SIGNATURE))
            return E_INVALIDARG;
        auto* root = static_cast<D3D12_FEATURE_DATA_ROOT_SIGNATURE*>(data);
        // Both root signature versions are accepted and HighestVersion is left as the caller set
        // it; any other value is rejected.
        if (root->HighestVersion != D3D_ROOT_SIGNATURE_VERSION_1_0 && root->HighestVersion != D3D_ROOT_SIGNATURE_VERSION_1_1)
            return E_INVALIDARG;
        return S_OK;
    }
    case D3D12_FEATURE_FEATURE_LEVELS:
    {
        if (dataSize != sizeof(D3D12_FEATURE_DATA_FEATURE_LEVELS))
            return E_INVALIDARG;
        auto* levels = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
        if (levels->NumFeatureLevels && !levels->pFeatureLevelsRequested)
            return E_INVALIDARG;
        // Picks the highest requested level not above 11_1: requests for 11_0, 11_1 and 12_0 give
        // 11_1. If no request qualifies, the result stays 0 and the call fails.
        levels->MaxSupportedFeatureLevel = D3D_FEATURE_LEVEL(0);
        for (UINT i = 0; i < levels->NumFeatureLevels; ++i)
            if (levels->pFeatureLevelsRequested[i] <= D3D_FEATURE_LEVEL_11_1 &&
                levels->pFeatureLevelsRequested[i] > levels->MaxSupportedFeatureLevel)
                levels->MaxSupportedFeatureLevel = levels->pFeatureLevelsRequested[i];
        return levels->MaxSupportedFeatureLevel ? S_OK : E_INVALIDARG;
    }
    case D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS:
    {
        if (dataSize != sizeof(D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS))
            return E_INVALIDARG;
        auto* levels = static_cast<D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS*>(data);
        levels->NumQualityLevels = 0;
        const VkFormat format = GetImageFormat(levels->Format, D3D12_RESOURCE_FLAG_NONE);
        const uint32_t count = levels->SampleCount;
        // Unknown formats, and sample counts that are zero, not a power of two or above 64, report
        // zero quality levels and still succeed. count & (count - 1) is nonzero exactly for
        // non-powers of two: 6 & 5 is 4.
        if (format == VK_FORMAT_UNDEFINED || count == 0 || (count & (count - 1)) || count > 64)
            return S_OK;
        VkFormatProperties formatProperties{};
        vkGetPhysicalDeviceFormatProperties(PhysicalDevice, format, &formatProperties);
        const bool depth = (formatProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
        const bool color = (formatProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0;
        // Formats that are neither a depth-stencil nor a color attachment with optimal tiling
        // report zero quality levels.
        if (!depth && !color)
            return S_OK;
        VkImageFormatProperties properties{};
        // The sample count is checked against the attachment usage that fits the format; at most
        // one quality level is ever reported.
        if (vkGetPhysicalDeviceImageFormatProperties(PhysicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &properties) == VK_SUCCESS &&
            (properties.sampleCounts & count))
            levels->NumQualityLevels = 1;
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

HRESULT FD3D12Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue)
{
    if (!desc)
        return E_INVALIDARG;
    // The queue registers itself with the device in its constructor.
    return ReturnObject(new FD3D12CommandQueue(this, *desc), riid, queue);
}

void FD3D12Device::RegisterQueue(FD3D12CommandQueue* queue)
{
    // Registration and removal run under QueuesLock, which SubmitDeferredQueues holds for its
    // whole round.
    std::lock_guard<std::mutex> lock(QueuesLock);
    Queues.push_back(queue);
}

void FD3D12Device::UnregisterQueue(FD3D12CommandQueue* queue)
{
    std::lock_guard<std::mutex> lock(QueuesLock);
    const auto found = std::find(Queues.begin(), Queues.end(), queue);
    if (found != Queues.end())
        Queues.erase(found);
}

void FD3D12Device::SubmitDeferredQueues()
{
    // Returns at once when no operation is held on any queue.
    if (DeferredOperations.load() == 0)
        return;
    // A queue's signal may free another queue's wait: go round until nothing moves. The
    // lock keeps queues from dying meanwhile.
    std::lock_guard<std::mutex> lock(QueuesLock);
    bool signalled = true;
    while (signalled)
    {
        signalled = false;
        // Every queue gets a turn in each pass; another pass runs only when some queue submitted a
        // signal, for example when a later queue's Signal frees an earlier queue's Wait.
        for (FD3D12CommandQueue* queue : Queues)
            signalled |= queue->SubmitReady();
    }
}

HRESULT FD3D12Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator)
{
    FD3D12CommandAllocator* object = nullptr;
    // The factories share one pattern: build the object with its Create function, return any
    // failure unchanged, otherwise hand the object to ReturnObject.
    const HRESULT result = FD3D12CommandAllocator::Create(this, type, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, allocator);
}

HRESULT FD3D12Device::CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
    ID3D12PipelineState* initialState, REFIID riid, void** list)
{
    if (!allocator)
        return E_INVALIDARG;
    FD3D12CommandList* object = new FD3D12CommandList(this, type);
    // The new list is reset against the allocator at once; on failure it is released and nothing
    // is handed out.
    const HRESULT result = object->Reset(allocator, initialState);
    if (FAILED(result))
    {
        object->Release();
        return result;
    }
    return ReturnObject(object, riid, list);
}

HRESULT FD3D12Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties, D3D12_HEAP_FLAGS heapFlags,
    const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue, REFIID riid,
    void** resource)
{
    if (!heapProperties || !desc)
        return E_INVALIDARG;
    FD3D12Resource* object = nullptr;
    const HRESULT result = FD3D12Resource::Create(this, *heapProperties, heapFlags, *desc, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, resource);
}

HRESULT FD3D12Device::CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence)
{
    FD3D12Fence* object = nullptr;
    // The flags are not used.
    const HRESULT result = FD3D12Fence::Create(this, initialValue, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, fence);
}

HRESULT FD3D12Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** heap)
{
    if (!desc)
        return E_INVALIDARG;
    FD3D12QueryHeap* object = nullptr;
    const HRESULT result = FD3D12QueryHeap::Create(this, *desc, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, heap);
}

HRESULT FD3D12Device::CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T blobSize, REFIID riid, void** rootSignature)
{
    FD3D12RootSignature* object = nullptr;
    // nodeMask is not used.
    const HRESULT result = FD3D12RootSignature::Create(this, blob, blobSize, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, rootSignature);
}

HRESULT FD3D12Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid, void** state)
{
    if (!desc)
        return E_INVALIDARG;
    FD3D12PipelineState* object = nullptr;
    const HRESULT result = FD3D12PipelineState::CreateCompute(this, *desc, &object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, state);
}
