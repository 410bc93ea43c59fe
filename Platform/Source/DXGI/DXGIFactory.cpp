/*
 * Stands in for the DXGI factory, adapter, output and debug objects on top of Vulkan and SDL.
 * CreateDXGIFactory2 builds a factory whose constructor lists the usable Vulkan devices once,
 * through a short-lived instance, and keeps only their descriptions. EnumAdapters1 hands each one
 * out as a new adapter object, and that adapter's EnumOutputs wraps SDL displays. When the list
 * comes out empty, the reason is left in a thread-local string that FwsGetDXGIAdapterProblem
 * returns. Swap-chain creation is passed on to CreateDXGISwapChain, and the debug interface
 * reports nothing.
 */
#include "DXGI/DXGIObject.h"

#include "D3D12/D3D12Device.h"

#include <SDL.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace
{
// Widens byte by byte, one WCHAR per char with no UTF-8 decoding, and always leaves room for the
// terminator: with capacity 32 and a 40-char text, 31 chars are copied and target[31] is 0. A null
// text gives an empty string.
void CopyWide(WCHAR* target, size_t capacity, const char* text)
{
    size_t i = 0;
    for (; text && text[i] && i + 1 < capacity; ++i)
        target[i] = WCHAR(uint8_t(text[i]));
    target[i] = 0;
}

// A display of SDL's video system. SDL's video subsystem stays up while the output lives.
class FDXGIOutput final : public TDXGIObject<IDXGIOutput>
{
public:
    FDXGIOutput(int display, const SDL_Rect& bounds, const char* name) : Display(display), Bounds(bounds), Name(name ? name : "") {}
    ~FDXGIOutput() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override
    {
        if (!desc)
            return E_INVALIDARG;
        *desc = DXGI_OUTPUT_DESC{};
        // With no name from SDL, display index 0 is shown as \\.\DISPLAY1, index 1 as
        // \\.\DISPLAY2, and so on.
        CopyWide(desc->DeviceName, 32, Name.empty() ? ("\\\\.\\DISPLAY" + std::to_string(Display + 1)).c_str() : Name.c_str());
        // SDL gives origin and size, RECT wants edges: x 1920 with w 2560 gives left 1920 and
        // right 4480.
        desc->DesktopCoordinates = RECT{Bounds.x, Bounds.y, Bounds.x + Bounds.w, Bounds.y + Bounds.h};
        desc->AttachedToDesktop = TRUE;
        desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
        // The index plus one, so the first display does not get a null handle.
        desc->Monitor = reinterpret_cast<HMONITOR>(intptr_t(Display + 1));
        return S_OK;
    }

protected:
    bool AnswersInterface(REFIID riid) const override { return AnyOf(riid, {IID_IDXGIOutput, IID_IDXGIObject}); }

private:
    int Display;
    SDL_Rect Bounds;
    std::string Name;
};

// A Vulkan device the Direct3D 12 layer can run on.
class FDXGIAdapter final : public TDXGIObject<IDXGIAdapter1>
{
public:
    explicit FDXGIAdapter(const DXGI_ADAPTER_DESC1& desc) : Desc(desc) {}

    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override
    {
        if (!desc)
            return E_INVALIDARG;
        *desc = Desc;
        return S_OK;
    }

    // Each successful call leaves one SDL video-subsystem reference that the returned output
    // releases in its destructor; the failure paths give theirs back at once.
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT output, IDXGIOutput** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // Without a display there is nothing to show on.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return DXGI_ERROR_NOT_FOUND;
        SDL_Rect bounds{};
        const int count = SDL_GetNumVideoDisplays();
        // Compared as 64-bit so a huge UINT cannot wrap to a negative int. A negative count, which
        // SDL returns on error, makes every index not found.
        if (int64_t(output) >= int64_t(count) || SDL_GetDisplayBounds(int(output), &bounds) != 0)
        {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return DXGI_ERROR_NOT_FOUND;
        }
        *out = new FDXGIOutput(int(output), bounds, SDL_GetDisplayName(int(output)));
        return S_OK;
    }

protected:
    bool AnswersInterface(REFIID riid) const override { return AnyOf(riid, {IID_IDXGIAdapter1, IID_IDXGIAdapter, IID_IDXGIObject}); }

private:
    DXGI_ADAPTER_DESC1 Desc;
};

// Why the last factory made on this thread lists no adapter.
thread_local std::string GAdapterProblem;

const char* VulkanResultName(VkResult result)
{
    switch (result)
    {
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER (no Vulkan driver)";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    // Any result not listed is reported only as "an error".
    default: return "an error";
    }
}

// The Vulkan loader's own errors and warnings while the instance is made (which drivers it
// looked for and why it found none).
VKAPI_ATTR VkBool32 VKAPI_CALL CollectLoaderMessage(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
{
    // Joins messages with "; " into the string that ListAdapters passes as user data.
    std::string& said = *static_cast<std::string*>(user);
    if (data && data->pMessage)
        said += std::string(said.empty() ? "" : "; ") + data->pMessage;
    // VK_FALSE lets the Vulkan call that raised the message carry on.
    return VK_FALSE;
}

// The usual two-call Vulkan enumeration: count first, then fill.
bool LoaderOffersDebugUtils()
{
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
    for (const VkExtensionProperties& extension : extensions)
        if (std::string(extension.extensionName) == VK_EXT_DEBUG_UTILS_EXTENSION_NAME)
            return true;
    return false;
}

// The adapters: every Vulkan 1.3 device with a graphics and compute queue, in the
// loader's order (the order in which the Direct3D 12 layer picks its device). With none,
// GAdapterProblem says why: what vkCreateInstance returned and what the loader said, or which
// devices there are and what they lack.
std::vector<DXGI_ADAPTER_DESC1> ListAdapters()
{
    std::vector<DXGI_ADAPTER_DESC1> adapters;
    GAdapterProblem.clear();
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    std::string loaderSaid;
    // Chained into the instance create info, the messenger sees the loader's messages from
    // vkCreateInstance itself, before any instance exists.
    VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    messenger.pfnUserCallback = &CollectLoaderMessage;
    messenger.pUserData = &loaderSaid;
    const char* debugUtils = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    // The extension is only asked for when the loader offers it; asking for a missing one would
    // make vkCreateInstance fail with VK_ERROR_EXTENSION_NOT_PRESENT.
    if (LoaderOffersDebugUtils())
    {
        info.pNext = &messenger;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = &debugUtils;
    }
    VkInstance instance = VK_NULL_HANDLE;
    if (const VkResult result = vkCreateInstance(&info, nullptr, &instance); result != VK_SUCCESS)
    {
        GAdapterProblem = std::string("no Vulkan device: vkCreateInstance returned ") + VulkanResultName(result) +
                          (loaderSaid.empty() ? std::string() : "; the Vulkan loader said: " + loaderSaid);
        return adapters;
    }
    // Every device with its reported version, such as "GPU A (Vulkan 1.1), GPU B (Vulkan 1.3)",
    // kept only for the error message if none qualifies.
    std::string unusable;
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    for (VkPhysicalDevice device : devices)
    {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        unusable += std::string(unusable.empty() ? "" : ", ") + properties.deviceName + " (Vulkan " +
                    std::to_string(VK_API_VERSION_MAJOR(properties.apiVersion)) + "." +
                    std::to_string(VK_API_VERSION_MINOR(properties.apiVersion)) + ")";
    }
    // A device counts only if a single queue family has both the graphics and the compute bit; one
    // family with graphics and another with compute is not enough.
    for (const FVulkanPhysicalDevice& device : ListVulkan13Devices(instance))
    {
        bool usable = false;
        for (const VkQueueFamilyProperties& family : device.QueueFamilies)
            usable |= (family.queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) == (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT);
        if (!usable)
            continue;
        const VkPhysicalDeviceProperties& properties = device.Properties;
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(device.Handle, &memory);

        DXGI_ADAPTER_DESC1 desc{};
        CopyWide(desc.Description, 128, properties.deviceName);
        desc.VendorId = properties.vendorID;
        desc.DeviceId = properties.deviceID;
        // Only the low eight bits of the driver version are kept.
        desc.Revision = properties.driverVersion & 0xFF;
        // Device-local heaps add to DedicatedVideoMemory and all others to SharedSystemMemory;
        // DedicatedSystemMemory stays 0.
        for (uint32_t i = 0; i < memory.memoryHeapCount; ++i)
        {
            if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                desc.DedicatedVideoMemory += SIZE_T(memory.memoryHeaps[i].size);
            else
                desc.SharedSystemMemory += SIZE_T(memory.memoryHeaps[i].size);
        }
        // The same identifier the layer's device reports from GetAdapterLuid.
        desc.AdapterLuid.LowPart = properties.deviceID;
        desc.AdapterLuid.HighPart = LONG(properties.vendorID);
        // A CPU Vulkan device is what this platform renders with, not a fallback renderer:
        // it is not reported as a software adapter.
        desc.Flags = DXGI_ADAPTER_FLAG_NONE;
        adapters.push_back(desc);
    }
    // The descriptions are plain values, so nothing refers to the instance after this.
    vkDestroyInstance(instance, nullptr);
    // Two cases: the loader found no device at all, or devices exist but none is Vulkan 1.3 with a
    // graphics-and-compute queue.
    if (adapters.empty())
        GAdapterProblem = devices.empty() ? "the Vulkan loader lists no device" + (loaderSaid.empty() ? std::string() : " (it said: " + loaderSaid + ")")
                                          : "no Vulkan 1.3 device with a graphics and compute queue among: " + unusable;
    return adapters;
}

class FDXGIFactory final : public TDXGIObject<IDXGIFactory6>
{
public:
    // The adapter list is a snapshot taken when the factory is made; this is also when
    // GAdapterProblem is set for the creating thread.
    FDXGIFactory() : Adapters(ListAdapters()) {}

    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(DXGI_HWND window, UINT flags) override
    {
        // Alt+Enter is never handled by this platform: every association asks for nothing.
        (void)window;
        // The window is ignored. Only bits outside the three known flags are refused.
        return (flags & ~UINT(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | DXGI_MWA_NO_PRINT_SCREEN)) ? DXGI_ERROR_INVALID_CALL : S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT adapter, IDXGIAdapter1** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // An index past the end returns DXGI_ERROR_NOT_FOUND, which ends the usual enumeration
        // loop; each call makes a fresh adapter object from a copy of the stored description.
        if (adapter >= Adapters.size())
            return DXGI_ERROR_NOT_FOUND;
        *out = new FDXGIAdapter(Adapters[adapter]);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, DXGI_HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
        const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc, IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) override
    {
        (void)fullscreenDesc;
        (void)restrictToOutput;
        // The out-pointer is nulled before the other checks, so on any later failure the caller
        // sees null. The fullscreen description and the output restriction are ignored.
        if (!swapChain)
            return DXGI_ERROR_INVALID_CALL;
        *swapChain = nullptr;
        if (!device || !window || !desc)
            return DXGI_ERROR_INVALID_CALL;
        return CreateDXGISwapChain(device, window, *desc, swapChain);
    }

    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT dataSize) override
    {
        // Only the tearing feature is answered, and only into exactly one BOOL.
        if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || !data || dataSize != sizeof(BOOL))
            return DXGI_ERROR_INVALID_CALL;
        // Presenting without waiting for the vertical blank is always possible.
        *static_cast<BOOL*>(data) = TRUE;
        return S_OK;
    }

protected:
    bool AnswersInterface(REFIID riid) const override
    {
        return AnyOf(riid, {IID_IDXGIFactory6, IID_IDXGIFactory5, IID_IDXGIFactory4, IID_IDXGIFactory3, IID_IDXGIFactory2,
                               IID_IDXGIFactory1, IID_IDXGIFactory, IID_IDXGIObject});
    }

private:
    std::vector<DXGI_ADAPTER_DESC1> Adapters;
};

// Live-object reports have nothing to report: the Vulkan validation layer tracks leaks.
class FDXGIDebug final : public TDXGIObject<IDXGIDebug>
{
public:
    HRESULT STDMETHODCALLTYPE ReportLiveObjects(GUID apiid, DXGI_DEBUG_RLO_FLAGS flags) override
    {
        (void)apiid;
        (void)flags;
        return S_OK;
    }

protected:
    bool AnswersInterface(REFIID riid) const override { return AnyOf(riid, {IID_IDXGIDebug}); }
};
} // namespace

// The pointer is into this thread's string and stays valid until the next factory is created on
// the same thread.
const char* FwsGetDXGIAdapterProblem()
{
    return GAdapterProblem.c_str();
}

HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** factory)
{
    if (!factory)
        return E_INVALIDARG;
    *factory = nullptr;
    // Any flag other than the debug bit is refused; the debug bit is accepted but not passed to
    // the factory.
    if (flags & ~UINT(DXGI_CREATE_FACTORY_DEBUG))
        return DXGI_ERROR_INVALID_CALL;
    // ReturnDXGIObject drops the creation reference after QueryInterface, so an unknown riid
    // destroys the factory and returns QueryInterface's error.
    return ReturnDXGIObject(new FDXGIFactory(), riid, factory);
}

HRESULT WINAPI DXGIGetDebugInterface(REFIID riid, void** debug)
{
    if (!debug)
        return E_INVALIDARG;
    *debug = nullptr;
    return ReturnDXGIObject(new FDXGIDebug(), riid, debug);
}
