/*
 * Implements a DXGI flip-model swap chain over an SDL2 window on top of the Direct3D 12 layer's
 * Vulkan device. CreateDXGISwapChain builds an FDXGISwapChain; Initialise validates the
 * description, lets CreateSurface pick the presentation path, makes the per-slot command buffers,
 * fences and semaphores, and creates the back buffers. Each Present sends the current back buffer
 * down one of three paths: the shared-memory presenter, a Vulkan swap chain, or a host readback
 * drawn with SDL's window surface. The first two rotate over FramesInFlight slots whose fences
 * guard reuse. Every use of Device->Queue holds Device->QueueLock.
 */
#include "DXGI/DXGIObject.h"
#include "DXGI/DXGISharedMemoryPresenter.h"

#include "D3D12/D3D12CommandQueue.h"
#include "D3D12/D3D12Resource.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <vulkan/vulkan_xlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Upper bound for BufferCount in Initialise and ResizeBuffers, and the size of the BackBuffers
// array.
constexpr UINT MaxBuffers = 16;
// FrameIndex cycles 0, 1, 0, ...; the same number is the slot handed to the presenter, inside its
// MaxSlots of 4.
constexpr uint32_t FramesInFlight = 2;

// Formats accepted by Initialise and ResizeBuffers. Only the two 8-bit ones can be drawn by
// PresentThroughWindowSurface; on the shared-memory path the other two are blitted into a BGRA
// image first.
bool IsBackBufferFormat(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_R16G16B16A16_FLOAT ||
        format == DXGI_FORMAT_R10G10B10A2_UNORM;
}

// A flip-model swap chain over an SDL2 window. The back buffers are ordinary resources of the
// Direct3D 12 layer; Present blits the current one into an image of a Vulkan swap chain of
// the window (or, without a Vulkan surface, reads it back and draws it with SDL's window
// surface). A CPU device on an X server without DRI3 copies the back buffer into memory and
// a thread of its own shows it through MIT-SHM (see FDXGISharedMemoryPresenter), so that the
// next frame renders while the server takes this one; FWS_X11_PRESENT=vulkan keeps the
// Vulkan swap chain there.
class FDXGISwapChain final : public TDXGIObject<IDXGISwapChain3>
{
public:
    // Device comes from the queue and gets no reference of its own here; the queue does, below.
    FDXGISwapChain(FD3D12CommandQueue* queue, SDL_Window* window) : Queue(queue), Device(queue->GetParent()), Window(window)
    {
        // CreateDXGISwapChain releases its QueryInterface reference right after construction, so
        // this one keeps the queue alive until the end of the destructor.
        Queue->AddRef();
    }

    ~FDXGISwapChain() override
    {
        // Leaves fullscreen only if SetFullscreenState last succeeded in entering it.
        if (bFullscreen)
            SDL_SetWindowFullscreen(Window, 0);
        // Drain before the presenter goes: its thread reads each slot's StagingPixels, which
        // ReleaseStaging below gives up.
        if (Presenter)
            Presenter->Drain();
        Presenter.reset();
        // Nothing submitted on the queue may still use the staging resources, back buffers, swap
        // chain images, fences or command buffers released below.
        WaitIdle();
        for (FFrame& frame : Frames)
            ReleaseStaging(frame);
        ReleaseBuffers();
        // Destroys the per-image semaphores and the chain, which must happen before its surface is
        // destroyed further down.
        DestroySwapchain();
        const VkDevice handle = Device->Handle;
        // Handles are checked for null, so a swap chain whose Initialise failed part-way is torn
        // down through the same path.
        for (FFrame& frame : Frames)
        {
            if (frame.Fence)
                vkDestroyFence(handle, frame.Fence, nullptr);
            if (frame.Acquired)
                vkDestroySemaphore(handle, frame.Acquired, nullptr);
        }
        if (CommandPool)
            vkDestroyCommandPool(handle, CommandPool, nullptr);
        if (Surface)
            vkDestroySurfaceKHR(Device->Instance, Surface, nullptr);
        if (Readback)
            Readback->Release();
        // The queue goes last, after everything that used its device.
        Queue->Release();
    }

    HRESULT Initialise(const DXGI_SWAP_CHAIN_DESC1& desc)
    {
        // Only the flip models are supported; the bitblt models are rejected.
        if (desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD && desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL)
            return DXGI_ERROR_INVALID_CALL;
        // Between 2 and MaxBuffers single-sampled, non-stereo buffers in one of the accepted
        // formats.
        if (desc.BufferCount < 2 || desc.BufferCount > MaxBuffers || desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0 ||
            desc.Stereo || !IsBackBufferFormat(desc.Format))
            return DXGI_ERROR_INVALID_CALL;
        Desc = desc;
        // A zero width or height takes the window's size; WindowSize never returns less than 1, so
        // a 0x0 window gives 1x1 buffers.
        if (!Desc.Width || !Desc.Height)
            WindowSize(Desc.Width, Desc.Height);
        // Sets Presenter or Surface, or neither, and that choice selects the path in every later
        // Present.
        CreateSurface();
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Each slot's command buffer is reset and re-recorded every frame, which needs this flag.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = Device->QueueFamily;
        if (vkCreateCommandPool(Device->Handle, &poolInfo, nullptr, &CommandPool) != VK_SUCCESS)
            return E_OUTOFMEMORY;
        for (FFrame& frame : Frames)
        {
            VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            allocateInfo.commandPool = CommandPool;
            allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocateInfo.commandBufferCount = 1;
            VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            // Created signalled, so the first wait on each slot's fence in a Present returns at
            // once.
            fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
            VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            if (vkAllocateCommandBuffers(Device->Handle, &allocateInfo, &frame.Commands) != VK_SUCCESS ||
                vkCreateFence(Device->Handle, &fenceInfo, nullptr, &frame.Fence) != VK_SUCCESS ||
                vkCreateSemaphore(Device->Handle, &semaphoreInfo, nullptr, &frame.Acquired) != VK_SUCCESS)
                return E_OUTOFMEMORY;
        }
        return CreateBuffers();
    }

    // IDXGISwapChain
    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override
    {
        // DXGI allows sync intervals 0 to 4.
        if (syncInterval > 4)
            return DXGI_ERROR_INVALID_CALL;
        // Tearing is allowed only with sync interval 0 and a swap chain created with the tearing
        // flag.
        if ((flags & DXGI_PRESENT_ALLOW_TEARING) && (syncInterval != 0 || !(Desc.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)))
            return DXGI_ERROR_INVALID_CALL;
        // A test present shows nothing and does not advance CurrentIndex.
        if (flags & DXGI_PRESENT_TEST)
            return S_OK;
        FD3D12Resource* buffer = BackBuffers[CurrentIndex];
        // A window with a Vulkan surface is never drawn through SDL's window surface as well.
        const HRESULT result = Presenter ? PresentThroughSharedMemory(buffer)
            : Surface                    ? PresentThroughSwapchain(buffer, syncInterval)
                                         : PresentThroughWindowSurface(buffer);
        // Advances even when the frame was dropped or failed; with 3 buffers the index runs 0, 1,
        // 2, 0.
        CurrentIndex = (CurrentIndex + 1) % Desc.BufferCount;
        return result;
    }

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT buffer, REFIID riid, void** surface) override
    {
        if (!surface)
            return DXGI_ERROR_INVALID_CALL;
        *surface = nullptr;
        // Only the first BufferCount entries of BackBuffers exist.
        if (buffer >= Desc.BufferCount)
            return DXGI_ERROR_INVALID_CALL;
        return BackBuffers[buffer]->QueryInterface(riid, surface);
    }

    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override
    {
        (void)target;
        // Mode switches are allowed by the flag; otherwise the desktop's mode stays.
        const Uint32 mode = !fullscreen ? 0
            : (Desc.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH) ? SDL_WINDOW_FULLSCREEN
                                                                     : SDL_WINDOW_FULLSCREEN_DESKTOP;
        // bFullscreen changes only when SDL accepted the switch.
        if (SDL_SetWindowFullscreen(Window, mode) != 0)
            return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
        bFullscreen = fullscreen != FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT newFormat, UINT swapChainFlags) override
    {
        // A count of 0 keeps the current count and DXGI_FORMAT_UNKNOWN keeps the format; 1 is
        // refused since a flip model needs 2.
        if (bufferCount == 1 || bufferCount > MaxBuffers || (newFormat != DXGI_FORMAT_UNKNOWN && !IsBackBufferFormat(newFormat)))
            return DXGI_ERROR_INVALID_CALL;
        // As in Direct3D 12, every reference to the back buffers must have been dropped.
        for (UINT i = 0; i < Desc.BufferCount; ++i)
        {
            // Release returns the remaining count: 1 means only the swap chain holds the buffer.
            // An application still holding one gets 2, and the call fails with nothing changed.
            BackBuffers[i]->AddRef();
            if (BackBuffers[i]->Release() != 1)
                return DXGI_ERROR_INVALID_CALL;
        }
        // Work already submitted may still read the back buffers released next.
        WaitIdle();
        ReleaseBuffers();
        if (bufferCount)
            Desc.BufferCount = bufferCount;
        if (newFormat != DXGI_FORMAT_UNKNOWN)
            Desc.Format = newFormat;
        // The flags are replaced as a whole, not merged.
        Desc.Flags = swapChainFlags;
        Desc.Width = width;
        Desc.Height = height;
        // As in Initialise, a zero size takes the window's size.
        if (!width || !height)
            WindowSize(Desc.Width, Desc.Height);
        // The new buffers start again from index 0.
        CurrentIndex = 0;
        return CreateBuffers();
    }

    // IDXGISwapChain1
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override
    {
        if (!desc)
            return DXGI_ERROR_INVALID_CALL;
        *desc = Desc;
        return S_OK;
    }

    // IDXGISwapChain3
    UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return CurrentIndex; }

protected:
    bool AnswersInterface(REFIID riid) const override
    {
        // The swap chain answers for every interface in its IDXGISwapChain3 chain down to
        // IDXGIObject.
        return AnyOf(riid, {IID_IDXGISwapChain3, IID_IDXGISwapChain2, IID_IDXGISwapChain1, IID_IDXGISwapChain, IID_IDXGIDeviceSubObject,
                               IID_IDXGIObject});
    }

private:
    // One slot of the swap-chain and shared-memory paths; Fence is signalled when the slot's last
    // submission completes, Acquired by the image acquire.
    struct FFrame
    {
        VkCommandBuffer Commands = VK_NULL_HANDLE;
        VkFence Fence = VK_NULL_HANDLE;
        VkSemaphore Acquired = VK_NULL_HANDLE;
        // Shared-memory presentation: the frame's pixels in memory, BGRA (or the back
        // buffer's RGBA), and the window-sized BGRA image a back buffer of another size or
        // format is blitted into first.
        FD3D12Resource* Staging = nullptr;
        // Host pointer to the mapped Staging buffer, kept for the buffer's life.
        void* StagingPixels = nullptr;
        FD3D12Resource* Scaled = nullptr;
        // The window size the slot's resources were made for; a different size makes EnsureStaging
        // start over.
        UINT Width = 0;
        UINT Height = 0;
    };

    void WindowSize(UINT& width, UINT& height) const
    {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(Window, &w, &h);
        // SDL may report 0 for a hidden or minimised window; 1 keeps the buffers and staging
        // resources non-empty.
        width = UINT(std::max(w, 1));
        height = UINT(std::max(h, 1));
    }

    void WaitIdle()
    {
        // The Vulkan queue is shared with the Direct3D 12 layer's submissions and needs external
        // synchronisation.
        std::lock_guard<std::mutex> lock(Device->QueueLock);
        vkQueueWaitIdle(Device->Queue);
    }

    HRESULT CreateBuffers()
    {
        D3D12_HEAP_PROPERTIES heap{};
        // Back buffers are device-local textures created in the PRESENT state and usable as render
        // targets.
        heap.Type = D3D12_HEAP_TYPE_DEFAULT;
        D3D12_RESOURCE_DESC desc{};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        desc.Width = Desc.Width;
        desc.Height = Desc.Height;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.Format = Desc.Format;
        desc.SampleDesc.Count = 1;
        desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        for (UINT i = 0; i < Desc.BufferCount; ++i)
        {
            ID3D12Resource* resource = nullptr;
            const HRESULT result = Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_PRESENT, nullptr,
                IID_ID3D12Resource, reinterpret_cast<void**>(&resource));
            // Buffers created before the failure stay in BackBuffers and are released by
            // ReleaseBuffers later.
            if (FAILED(result))
                return result;
            // The reference returned by CreateCommittedResource is the one the swap chain holds.
            BackBuffers[i] = ToResource(resource);
        }
        return S_OK;
    }

    void ReleaseBuffers()
    {
        // Walks all MaxBuffers entries rather than BufferCount, so every buffer goes, whatever the
        // count was.
        for (FD3D12Resource*& buffer : BackBuffers)
        {
            if (buffer)
                buffer->Release();
            buffer = nullptr;
        }
    }

    void CreateSurface()
    {
        // The shared-memory presenter is tried only for a CPU Vulkan device;
        // FWS_X11_PRESENT=vulkan keeps the Vulkan swap chain.
        if (Device->Properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
        {
            const char* choice = std::getenv("FWS_X11_PRESENT");
            SDL_SysWMinfo info;
            // SDL_GetWindowWMInfo needs the caller's SDL version filled in first.
            SDL_VERSION(&info.version);
            // The display's name lets the presenter open its own connection to the same X server.
            if (!(choice && std::string(choice) == "vulkan") && SDL_GetWindowWMInfo(Window, &info) && info.subsystem == SDL_SYSWM_X11)
                Presenter = FDXGISharedMemoryPresenter::Create(DisplayString(info.info.x11.display), uint32_t(info.info.x11.window));
            // When Create returns null the window falls through to a Vulkan surface, if one can be
            // made.
            if (Presenter)
                return;
        }
        // Without the surface and swap chain extensions Surface stays null and Present draws
        // through SDL's window surface.
        if (!Device->bSurfaceExtensions || !Device->bSwapchainExtension)
            return;
        // Windows created for Vulkan get their surface from SDL; others are given an Xlib surface
        // through the instance's entry point, when it exists.
        if (SDL_GetWindowFlags(Window) & SDL_WINDOW_VULKAN)
        {
            if (!SDL_Vulkan_CreateSurface(Window, Device->Instance, &Surface))
                Surface = VK_NULL_HANDLE;
        }
        else
        {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(Device->Instance, "vkCreateXlibSurfaceKHR"));
            if (create && SDL_GetWindowWMInfo(Window, &info) && info.subsystem == SDL_SYSWM_X11)
            {
                VkXlibSurfaceCreateInfoKHR surfaceInfo{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
                surfaceInfo.dpy = info.info.x11.display;
                surfaceInfo.window = info.info.x11.window;
                if (create(Device->Instance, &surfaceInfo, nullptr, &Surface) != VK_SUCCESS)
                    Surface = VK_NULL_HANDLE;
            }
        }
        // The surface must accept presentation from the device's queue family, since Present
        // submits and presents on that one queue; otherwise it is dropped and the window surface
        // path is used.
        VkBool32 supported = VK_FALSE;
        if (Surface &&
            (vkGetPhysicalDeviceSurfaceSupportKHR(Device->PhysicalDevice, Device->QueueFamily, Surface, &supported) != VK_SUCCESS ||
                !supported))
        {
            vkDestroySurfaceKHR(Device->Instance, Surface, nullptr);
            Surface = VK_NULL_HANDLE;
        }
    }

    void DestroySwapchain(VkSwapchainKHR keep = VK_NULL_HANDLE)
    {
        const VkDevice handle = Device->Handle;
        // The semaphores are per image of this chain, so they go with it; the images belong to the
        // chain and are only forgotten.
        for (VkSemaphore semaphore : Presentable)
            vkDestroySemaphore(handle, semaphore, nullptr);
        Presentable.clear();
        Images.clear();
        if (Swapchain && Swapchain != keep)
            vkDestroySwapchainKHR(handle, Swapchain, nullptr);
        // A null Swapchain makes EnsureSwapchain create a fresh chain at the next Present.
        Swapchain = VK_NULL_HANDLE;
    }

    VkPresentModeKHR ChoosePresentMode(UINT syncInterval) const
    {
        // A nonzero sync interval means waiting for vertical blank, which FIFO does.
        if (syncInterval)
            return VK_PRESENT_MODE_FIFO_KHR;
        // Queried with two calls: count first, then the modes.
        uint32_t count = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(Device->PhysicalDevice, Surface, &count, nullptr);
        std::vector<VkPresentModeKHR> modes(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(Device->PhysicalDevice, Surface, &count, modes.data());
        // Interval 0 prefers IMMEDIATE, then MAILBOX; FIFO, which Vulkan requires every surface to
        // support, is the fallback.
        for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
            if (std::find(modes.begin(), modes.end(), wanted) != modes.end())
                return wanted;
        return VK_PRESENT_MODE_FIFO_KHR;
    }

    // (Re)creates the Vulkan swap chain when the window's size or the present mode changed.
    bool EnsureSwapchain(UINT syncInterval)
    {
        VkSurfaceCapabilitiesKHR capabilities{};
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(Device->PhysicalDevice, Surface, &capabilities) != VK_SUCCESS)
            return false;
        VkExtent2D extent = capabilities.currentExtent;
        // UINT32_MAX means the surface takes its size from the swap chain: the window's size,
        // clamped to the surface's limits; a 5000x800 window with a 4096 maximum width gives
        // 4096x800.
        if (extent.width == UINT32_MAX)
        {
            UINT width = 0;
            UINT height = 0;
            WindowSize(width, height);
            extent = {std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
                std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
        }
        // A zero extent (a minimised window) makes PresentThroughSwapchain drop the frame with
        // S_OK.
        bWindowEmpty = !extent.width || !extent.height;
        // The chain's images are only ever blit destinations, so they must allow transfer writes.
        if (bWindowEmpty || !(capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
            return false;
        const VkPresentModeKHR mode = ChoosePresentMode(syncInterval);
        // The chain is kept unless it was marked out of date or the extent or present mode
        // changed.
        if (Swapchain && !bOutOfDate && extent.width == Extent.width && extent.height == Extent.height && mode == PresentMode)
            return true;

        uint32_t formatCount = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(Device->PhysicalDevice, Surface, &formatCount, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(formatCount);
        vkGetPhysicalDeviceSurfaceFormatsKHR(Device->PhysicalDevice, Surface, &formatCount, formats.data());
        if (formats.empty())
            return false;
        // Prefers an 8-bit BGRA or RGBA format; any other surface format is still written by the
        // blit, which converts.
        VkSurfaceFormatKHR format = formats[0];
        for (const VkSurfaceFormatKHR& candidate : formats)
            if (candidate.format == VK_FORMAT_B8G8R8A8_UNORM || candidate.format == VK_FORMAT_R8G8B8A8_UNORM)
            {
                format = candidate;
                break;
            }

        // Frames still in flight may use the old chain's images.
        WaitIdle();
        VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        info.surface = Surface;
        // At least two images, capped by maxImageCount when that is nonzero (0 means no limit).
        info.minImageCount = std::max(capabilities.minImageCount, 2u);
        if (capabilities.maxImageCount)
            info.minImageCount = std::min(info.minImageCount, capabilities.maxImageCount);
        info.imageFormat = format.format;
        info.imageColorSpace = format.colorSpace;
        info.imageExtent = extent;
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = capabilities.currentTransform;
        // Opaque when supported; otherwise the lowest supported bit, x & -x: 0b1100 gives 0b0100.
        info.compositeAlpha = (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
            : VkCompositeAlphaFlagBitsKHR(capabilities.supportedCompositeAlpha & -capabilities.supportedCompositeAlpha);
        info.presentMode = mode;
        info.clipped = VK_TRUE;
        // Passing the current chain lets the driver hand its resources over; the old chain is
        // destroyed right after, whether or not creation succeeded.
        info.oldSwapchain = Swapchain;
        VkSwapchainKHR created = VK_NULL_HANDLE;
        const VkResult result = vkCreateSwapchainKHR(Device->Handle, &info, nullptr, &created);
        // Clears Presentable, Images and Swapchain; on failure Swapchain stays null and the next
        // Present tries again from scratch.
        DestroySwapchain();
        if (result != VK_SUCCESS)
            return false;
        Swapchain = created;
        Extent = extent;
        PresentMode = mode;
        bOutOfDate = false;
        uint32_t imageCount = 0;
        vkGetSwapchainImagesKHR(Device->Handle, Swapchain, &imageCount, nullptr);
        Images.resize(imageCount);
        vkGetSwapchainImagesKHR(Device->Handle, Swapchain, &imageCount, Images.data());
        VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        // One semaphore per image, so a semaphore is used again only when its image has been
        // acquired again.
        Presentable.resize(imageCount, VK_NULL_HANDLE);
        for (VkSemaphore& semaphore : Presentable)
            if (vkCreateSemaphore(Device->Handle, &semaphoreInfo, nullptr, &semaphore) != VK_SUCCESS)
                return false;
        return true;
    }

    HRESULT PresentThroughSwapchain(FD3D12Resource* buffer, UINT syncInterval)
    {
        // A window with no area (minimised) shows nothing: the frame is dropped.
        if (!EnsureSwapchain(syncInterval))
            return bWindowEmpty ? S_OK : E_FAIL;
        const VkDevice handle = Device->Handle;
        FFrame& frame = Frames[FrameIndex];
        // Slots alternate each Present; a dropped frame still uses up its turn.
        FrameIndex = (FrameIndex + 1) % FramesInFlight;
        // The slot's previous submission must be done before its command buffer and Acquired
        // semaphore are reused.
        vkWaitForFences(handle, 1, &frame.Fence, VK_TRUE, UINT64_MAX);

        uint32_t imageIndex = 0;
        // No fence: the blit's submission waits for Acquired instead.
        VkResult result = vkAcquireNextImageKHR(handle, Swapchain, UINT64_MAX, frame.Acquired, VK_NULL_HANDLE, &imageIndex);
        if (result == VK_ERROR_OUT_OF_DATE_KHR)
        {
            // The window changed under the chain: this frame is dropped, the next one recreates it.
            bOutOfDate = true;
            return S_OK;
        }
        // A suboptimal image is still presented; the present result below marks the chain for
        // recreation.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR)
            return E_FAIL;
        vkResetCommandBuffer(frame.Commands, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        if (vkBeginCommandBuffer(frame.Commands, &begin) != VK_SUCCESS)
            return DropAcquiredFrame(frame, "vkBeginCommandBuffer failed");

        // Everything submitted before (the frame's rendering) finishes writing the back buffer,
        // which the blit reads in the layout meant for it; the acquired image is written in
        // its own.
        const VkImageSubresourceRange color{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // The second barrier starts from UNDEFINED because the blit overwrites the whole image;
        // its BLIT source stage is the one the acquire semaphore's wait covers.
        VkImageMemoryBarrier2 toTransfer[2] = {{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}, {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}};
        toTransfer[0].srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        toTransfer[0].srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        toTransfer[0].dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
        toTransfer[0].dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
        toTransfer[0].oldLayout = VK_IMAGE_LAYOUT_GENERAL;
        toTransfer[0].newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        toTransfer[0].image = buffer->Image;
        toTransfer[1].srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
        toTransfer[1].dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
        toTransfer[1].dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        toTransfer[1].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        toTransfer[1].newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toTransfer[1].image = Images[imageIndex];
        for (VkImageMemoryBarrier2& barrier : toTransfer)
        {
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.subresourceRange = color;
        }
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 2;
        dependency.pImageMemoryBarriers = toTransfer;
        vkCmdPipelineBarrier2(frame.Commands, &dependency);

        VkImageBlit region{};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // The whole back buffer is stretched over the whole image: nearest when sizes match,
        // linear when scaling.
        region.srcOffsets[1] = {int32_t(Desc.Width), int32_t(Desc.Height), 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstOffsets[1] = {int32_t(Extent.width), int32_t(Extent.height), 1};
        const bool sameSize = Desc.Width == Extent.width && Desc.Height == Extent.height;
        vkCmdBlitImage(frame.Commands, buffer->Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, Images[imageIndex],
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, sameSize ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);

        // The back buffer goes back to GENERAL before later work writes it; the image is
        // presented. Its transition to the present layout must come before the semaphore the
        // presentation waits for: the barrier's second scope and the signal's first scope both
        // take every stage, so the signal follows the transition, not only the blit.
        VkImageMemoryBarrier2 after[2] = {toTransfer[0], toTransfer[1]};
        after[0].srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
        after[0].srcAccessMask = 0;
        after[0].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        after[0].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        after[0].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        after[0].newLayout = VK_IMAGE_LAYOUT_GENERAL;
        after[1].srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
        after[1].srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        after[1].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        after[1].dstAccessMask = 0;
        after[1].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        after[1].newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        dependency.pImageMemoryBarriers = after;
        vkCmdPipelineBarrier2(frame.Commands, &dependency);
        if (vkEndCommandBuffer(frame.Commands) != VK_SUCCESS)
            return DropAcquiredFrame(frame, "vkEndCommandBuffer failed");

        // Only the blit stage waits for the acquire, so the back buffer's barrier may run before
        // the image is ready.
        VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        wait.semaphore = frame.Acquired;
        wait.stageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
        VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        // The per-image semaphore, signalled when all the commands (the final barrier included)
        // are done, is what vkQueuePresentKHR waits on.
        signal.semaphore = Presentable[imageIndex];
        signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        VkCommandBufferSubmitInfo command{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
        command.commandBuffer = frame.Commands;
        VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        submit.waitSemaphoreInfoCount = 1;
        submit.pWaitSemaphoreInfos = &wait;
        submit.commandBufferInfoCount = 1;
        submit.pCommandBufferInfos = &command;
        submit.signalSemaphoreInfoCount = 1;
        submit.pSignalSemaphoreInfos = &signal;
        VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &Presentable[imageIndex];
        present.swapchainCount = 1;
        present.pSwapchains = &Swapchain;
        present.pImageIndices = &imageIndex;
        // Reset only now: a frame dropped before this point leaves its fence signalled.
        vkResetFences(handle, 1, &frame.Fence);
        {
            // Submit and present use the same queue under one hold of the lock.
            std::lock_guard<std::mutex> lock(Device->QueueLock);
            if (vkQueueSubmit2(Device->Queue, 1, &submit, frame.Fence) != VK_SUCCESS)
                return E_FAIL;
            result = vkQueuePresentKHR(Device->Queue, &present);
        }
        // The frame counts as shown; the next Present rebuilds the chain for the new window state.
        if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
            bOutOfDate = true;
        else if (result != VK_SUCCESS)
            return E_FAIL;
        return S_OK;
    }

    void ReleaseStaging(FFrame& frame)
    {
        if (frame.Staging)
            frame.Staging->Release();
        if (frame.Scaled)
            frame.Scaled->Release();
        // Zeroed fields make EnsureStaging create both resources again.
        frame.Staging = frame.Scaled = nullptr;
        frame.StagingPixels = nullptr;
        frame.Width = frame.Height = 0;
    }

    // The frame's memory for a window of width x height, and the image to scale into when asked.
    bool EnsureStaging(FFrame& frame, UINT width, UINT height, bool scaled)
    {
        // A new window size makes both resources the wrong size, so both go.
        if (frame.Width != width || frame.Height != height)
            ReleaseStaging(frame);
        D3D12_RESOURCE_DESC desc{};
        desc.SampleDesc.Count = 1;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        if (!frame.Staging)
        {
            D3D12_HEAP_PROPERTIES heap{};
            heap.Type = D3D12_HEAP_TYPE_READBACK;
            desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
            // Four bytes per pixel, counted in 64 bits: a 1920x1080 window needs 8,294,400 bytes.
            desc.Width = uint64_t(width) * height * 4;
            desc.Height = 1;
            desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
            ID3D12Resource* resource = nullptr;
            if (FAILED(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                    IID_ID3D12Resource, reinterpret_cast<void**>(&resource))))
                return false;
            frame.Staging = ToResource(resource);
            // Set before mapping so that ReleaseStaging on the failure path resets them along with
            // the buffer.
            frame.Width = width;
            frame.Height = height;
            // Mapped once and left mapped; the same pointer is handed to the presenter every
            // frame.
            if (FAILED(frame.Staging->Map(0, nullptr, &frame.StagingPixels)))
            {
                ReleaseStaging(frame);
                return false;
            }
        }
        // Made only when a frame needs scaling or conversion, then kept until the window size
        // changes.
        if (scaled && !frame.Scaled)
        {
            D3D12_HEAP_PROPERTIES heap{};
            heap.Type = D3D12_HEAP_TYPE_DEFAULT;
            desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            desc.Width = width;
            desc.Height = height;
            // BGRA so that, as the presenter expects, the copied pixels are BGRA in memory.
            desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
            desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
            ID3D12Resource* resource = nullptr;
            if (FAILED(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                    IID_ID3D12Resource, reinterpret_cast<void**>(&resource))))
                return false;
            frame.Scaled = ToResource(resource);
        }
        return true;
    }

    HRESULT PresentThroughSharedMemory(FD3D12Resource* buffer)
    {
        UINT width = 0;
        UINT height = 0;
        // The window's current size, not the back buffer's, sets the size of the shown frame.
        WindowSize(width, height);
        const uint32_t slot = FrameIndex;
        FFrame& frame = Frames[slot];
        FrameIndex = (FrameIndex + 1) % FramesInFlight;
        // The presenter is done with the slot's memory, and so its copy has finished.
        Presenter->WaitForSlot(slot);
        const VkDevice handle = Device->Handle;
        // The fence covers the slot's previous copy; after it the command buffer can be
        // re-recorded.
        vkWaitForFences(handle, 1, &frame.Fence, VK_TRUE, UINT64_MAX);
        // Direct copy when the window matches the back buffer and its pixels are 8-bit; a 1280x720
        // R16G16B16A16_FLOAT back buffer in a 1280x720 window still goes through the blit, which
        // converts it to BGRA.
        const bool direct = width == Desc.Width && height == Desc.Height &&
            (Desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM || Desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM);
        if (!EnsureStaging(frame, width, height, !direct))
        {
            Device->ReportMessage("IDXGISwapChain::Present: no memory for the frame's pixels; the frame is not shown.");
            return E_FAIL;
        }
        vkResetCommandBuffer(frame.Commands, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        if (vkBeginCommandBuffer(frame.Commands, &begin) != VK_SUCCESS)
        {
            Device->ReportMessage("IDXGISwapChain::Present: vkBeginCommandBuffer failed; the frame is not shown.");
            return E_FAIL;
        }

        // Everything submitted before (the frame's rendering) finishes writing the back buffer
        // before it is read; the scaling image's earlier contents are not needed.
        const VkImageSubresourceRange color{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageMemoryBarrier2 barriers[2] = {{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}, {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}};
        for (VkImageMemoryBarrier2& barrier : barriers)
        {
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.subresourceRange = color;
        }
        barriers[0].srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barriers[0].srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        // The back buffer is read by the blit when scaling and by the copy when direct, so both
        // stages wait.
        barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT | VK_PIPELINE_STAGE_2_COPY_BIT;
        barriers[0].dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
        barriers[0].oldLayout = VK_IMAGE_LAYOUT_GENERAL;
        barriers[0].newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        barriers[0].image = buffer->Image;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = barriers;
        VkImage source = buffer->Image;
        if (!direct)
        {
            barriers[1].srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
            barriers[1].dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
            // The scaling image's old contents are discarded; the blit writes all of it.
            barriers[1].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barriers[1].newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barriers[1].image = frame.Scaled->Image;
            dependency.imageMemoryBarrierCount = 2;
        }
        vkCmdPipelineBarrier2(frame.Commands, &dependency);
        if (!direct)
        {
            VkImageBlit region{};
            region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.srcOffsets[1] = {int32_t(Desc.Width), int32_t(Desc.Height), 1};
            region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.dstOffsets[1] = {int32_t(width), int32_t(height), 1};
            const bool sameSize = Desc.Width == width && Desc.Height == height;
            vkCmdBlitImage(frame.Commands, buffer->Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.Scaled->Image,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, sameSize ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
            // The scaling image turns from blit target to copy source.
            barriers[1].srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
            barriers[1].srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
            barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
            barriers[1].dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
            barriers[1].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barriers[1].newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            dependency.imageMemoryBarrierCount = 1;
            dependency.pImageMemoryBarriers = &barriers[1];
            vkCmdPipelineBarrier2(frame.Commands, &dependency);
            source = frame.Scaled->Image;
        }
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // bufferRowLength and bufferImageHeight stay 0, so rows are packed: pitch width * 4, as
        // RowPitch below says.
        copy.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(frame.Commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.Staging->Buffer, 1, &copy);

        // The back buffer goes back to GENERAL before later work writes it (the scaling image
        // too, where its life began); the pixels are made visible to the host.
        barriers[0].srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT | VK_PIPELINE_STAGE_2_COPY_BIT;
        barriers[0].srcAccessMask = 0;
        barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barriers[0].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        barriers[0].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        barriers[0].newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barriers[1].srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
        barriers[1].srcAccessMask = 0;
        barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barriers[1].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        barriers[1].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        barriers[1].newLayout = VK_IMAGE_LAYOUT_GENERAL;
        // The copy's writes become visible to host reads once the fence signals, which the
        // presenter waits for through WaitReady.
        const VkMemoryBarrier2 host{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT};
        // Only the first barrier when there is no scaling image in use.
        dependency.imageMemoryBarrierCount = direct ? 1 : 2;
        dependency.pImageMemoryBarriers = barriers;
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &host;
        vkCmdPipelineBarrier2(frame.Commands, &dependency);
        if (vkEndCommandBuffer(frame.Commands) != VK_SUCCESS)
        {
            Device->ReportMessage("IDXGISwapChain::Present: vkEndCommandBuffer failed; the frame is not shown.");
            return E_FAIL;
        }

        VkCommandBufferSubmitInfo command{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
        command.commandBuffer = frame.Commands;
        VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        submit.commandBufferInfoCount = 1;
        submit.pCommandBufferInfos = &command;
        // Reset only after recording succeeded, so the early returns above leave the fence
        // signalled.
        vkResetFences(handle, 1, &frame.Fence);
        {
            std::lock_guard<std::mutex> lock(Device->QueueLock);
            if (vkQueueSubmit2(Device->Queue, 1, &submit, frame.Fence) != VK_SUCCESS)
                return E_FAIL;
        }
        FDXGISharedMemoryPresenter::FFrame shown;
        shown.Slot = slot;
        shown.Pixels = static_cast<const uint8_t*>(frame.StagingPixels);
        shown.Width = width;
        shown.Height = height;
        shown.RowPitch = width * 4;
        // The scaling image is always BGRA; only a direct RGBA back buffer needs red and blue
        // swapped.
        shown.bSwapRedBlue = direct && Desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM;
        const VkFence fence = frame.Fence;
        // The fence is captured by value, so the presenter's thread waits for the GPU copy while
        // Present returns without waiting.
        shown.WaitReady = [handle, fence] { vkWaitForFences(handle, 1, &fence, VK_TRUE, UINT64_MAX); };
        // The slot stays busy until the X server has copied it; the next Present on this slot
        // blocks in WaitForSlot until then.
        Presenter->Show(std::move(shown));
        return S_OK;
    }

    // A frame whose blit could not be recorded is not shown. Its image stays acquired, so
    // the chain is made again at the next Present (after the queue is idle); the wait on the
    // acquire's semaphore is still submitted, so the semaphore can be used again.
    HRESULT DropAcquiredFrame(FFrame& frame, const char* reason)
    {
        Device->ReportMessage(std::string("IDXGISwapChain::Present: ") + reason + "; the frame is not shown.");
        VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        wait.semaphore = frame.Acquired;
        // The wait covers every stage, and the submission has no command buffers or fence; it
        // exists only to consume the acquire's signal.
        wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        submit.waitSemaphoreInfoCount = 1;
        submit.pWaitSemaphoreInfos = &wait;
        {
            std::lock_guard<std::mutex> lock(Device->QueueLock);
            vkQueueSubmit2(Device->Queue, 1, &submit, VK_NULL_HANDLE);
        }
        // EnsureSwapchain rebuilds the chain at the next Present, calling WaitIdle first.
        bOutOfDate = true;
        return E_FAIL;
    }

    HRESULT PresentThroughWindowSurface(FD3D12Resource* buffer)
    {
        // Eight bytes per pixel for the half-float format, four for the others.
        const uint32_t pixelSize = Desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
        const uint64_t size = uint64_t(Desc.Width) * Desc.Height * pixelSize;
        // The readback buffer only grows: a smaller frame reuses a larger buffer.
        if (!Readback || Readback->GetDesc().Width < size)
        {
            if (Readback)
                Readback->Release();
            Readback = nullptr;
            D3D12_HEAP_PROPERTIES heap{};
            heap.Type = D3D12_HEAP_TYPE_READBACK;
            D3D12_RESOURCE_DESC desc{};
            desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
            desc.Width = size;
            desc.Height = desc.DepthOrArraySize = desc.MipLevels = 1;
            desc.SampleDesc.Count = 1;
            desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
            ID3D12Resource* resource = nullptr;
            if (FAILED(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                    IID_ID3D12Resource, reinterpret_cast<void**>(&resource))))
                return E_FAIL;
            Readback = ToResource(resource);
        }
        // The copy is recorded by RunImmediate; its result decides whether the pixels are read.
        const bool copied = Device->RunImmediate([&](VkCommandBuffer commands) {
            // The back buffer is read in the layout meant for copies, and back in GENERAL
            // with the pixels visible to the host.
            VkImageMemoryBarrier2 image{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
            image.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            image.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
            image.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
            image.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
            image.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
            image.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            image.srcQueueFamilyIndex = image.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            image.image = buffer->Image;
            image.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
            dependency.imageMemoryBarrierCount = 1;
            dependency.pImageMemoryBarriers = &image;
            vkCmdPipelineBarrier2(commands, &dependency);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            // Rows are packed, Desc.Width * pixelSize bytes each.
            region.imageExtent = {Desc.Width, Desc.Height, 1};
            vkCmdCopyImageToBuffer(commands, buffer->Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, Readback->Buffer, 1, &region);
            const VkMemoryBarrier2 host{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT};
            image.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
            image.srcAccessMask = 0;
            image.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            image.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
            image.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            image.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            dependency.memoryBarrierCount = 1;
            dependency.pMemoryBarriers = &host;
            vkCmdPipelineBarrier2(commands, &dependency);
        });
        void* pixels = nullptr;
        if (!copied || FAILED(Readback->Map(0, nullptr, &pixels)))
            return E_FAIL;
        // 8-bit formats only: the others have no SDL pixel format to draw from.
        const Uint32 format = Desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM ? SDL_PIXELFORMAT_ABGR8888
            : Desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM                 ? SDL_PIXELFORMAT_ARGB8888
                                                                        : SDL_PIXELFORMAT_UNKNOWN;
        // The SDL surface of a window with a Vulkan surface is not used, as Present's choice of
        // path keeps it.
        SDL_Surface* target = SDL_GetWindowSurface(Window);
        if (format == SDL_PIXELFORMAT_UNKNOWN || !target)
            return E_FAIL;
        // The SDL surface wraps the mapped pixels without copying them; the pitch assumes 4-byte
        // pixels, which the format check above guarantees.
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(pixels, int(Desc.Width), int(Desc.Height), 32, int(Desc.Width * 4), format);
        if (!source)
            return E_FAIL;
        // Without blending the back buffer's alpha is copied, not mixed with the window's old
        // contents.
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        // Scaled to the whole window surface, whatever the back buffer's size.
        const int blitted = SDL_BlitScaled(source, nullptr, target, nullptr);
        SDL_FreeSurface(source);
        return blitted == 0 && SDL_UpdateWindowSurface(Window) == 0 ? S_OK : E_FAIL;
    }

    FD3D12CommandQueue* Queue;
    FD3D12Device* Device;
    SDL_Window* Window;
    DXGI_SWAP_CHAIN_DESC1 Desc{};
    // Only the first Desc.BufferCount entries hold buffers.
    FD3D12Resource* BackBuffers[MaxBuffers] = {};
    // The back buffer Present shows next, also reported by GetCurrentBackBufferIndex.
    UINT CurrentIndex = 0;
    bool bFullscreen = false;

    VkSurfaceKHR Surface = VK_NULL_HANDLE;
    VkSwapchainKHR Swapchain = VK_NULL_HANDLE;
    // Extent and PresentMode the current chain was made with, compared by EnsureSwapchain.
    VkExtent2D Extent{};
    VkPresentModeKHR PresentMode = VK_PRESENT_MODE_FIFO_KHR;
    // Set when the chain no longer matches its window or a frame was dropped holding an acquired
    // image; forces recreation.
    bool bOutOfDate = false;
    bool bWindowEmpty = false;
    std::vector<VkImage> Images;
    std::vector<VkSemaphore> Presentable; // one per image: signalled by the blit, waited by the present
    VkCommandPool CommandPool = VK_NULL_HANDLE;
    // Shared by the swap-chain and shared-memory paths; only one of them is ever used for a given
    // swap chain.
    FFrame Frames[FramesInFlight];
    uint32_t FrameIndex = 0;

    // Only the window surface path uses it.
    FD3D12Resource* Readback = nullptr;
    // Non-null from Initialise on selects the shared-memory path for the swap chain's whole life.
    std::unique_ptr<FDXGISharedMemoryPresenter> Presenter;
};
} // namespace

HRESULT CreateDXGISwapChain(IUnknown* queueInterface, DXGI_HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, IDXGISwapChain1** out)
{
    ID3D12CommandQueue* queue = nullptr;
    // Anything that is not a Direct3D 12 command queue is refused.
    if (FAILED(queueInterface->QueryInterface(IID_ID3D12CommandQueue, reinterpret_cast<void**>(&queue))))
        return DXGI_ERROR_INVALID_CALL;
    // The queue is taken as the layer's own FD3D12CommandQueue, and the DXGI window handle as an
    // SDL window.
    FDXGISwapChain* swapChain = new FDXGISwapChain(static_cast<FD3D12CommandQueue*>(queue), static_cast<SDL_Window*>(window));
    // The swap chain's constructor took its own reference, so the one from QueryInterface is
    // dropped here.
    queue->Release();
    const HRESULT result = swapChain->Initialise(desc);
    if (FAILED(result))
    {
        // Drops the only reference to the half-initialised object; *out is left untouched on
        // failure.
        swapChain->Release();
        return result;
    }
    *out = swapChain;
    // The reference made by new passes to the caller through *out.
    return S_OK;
}
