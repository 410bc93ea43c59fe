// Presents into a real SDL window under the X server ($DISPLAY) and checks what the
// window shows with a screenshot.

#include "DXGI/DXGI.h"

#include "D3D12/D3D12Layer.h"
#include "D3D12/Event.h"
#include "System/NativeWindow.h"

#include <directx/d3d12.h>
#include <directx/d3dx12.h>

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: the X11 headers define macros (None, Bool...) other headers use as names.
#include <SDL.h>
#include <SDL_syswm.h>

namespace
{
template <typename T>
struct TRelease
{
    T* Pointer = nullptr;
    ~TRelease() { Reset(); }
    void Reset()
    {
        if (Pointer)
            Pointer->Release();
        Pointer = nullptr;
    }
    T* operator->() const { return Pointer; }
    void** Void()
    {
        Reset();
        return reinterpret_cast<void**>(&Pointer);
    }
    // The count of references left once this one is dropped.
    ULONG ReleaseLast()
    {
        T* pointer = Pointer;
        Pointer = nullptr;
        return pointer ? pointer->Release() : 0;
    }
};

// Calls of the two Vulkan entry points fail when a test asks for it: this definition comes
// before the loader's for everything linked into the test, and forwards to it otherwise.
std::atomic<int> GFailingBeginCalls{0};
std::atomic<int> GFailingEndCalls{0};

template <typename TFunction>
TFunction NextVulkanFunction(const char* name)
{
    return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkBeginCommandBuffer(VkCommandBuffer commands, const VkCommandBufferBeginInfo* info)
{
    static const PFN_vkBeginCommandBuffer next = NextVulkanFunction<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
    int failing = GFailingBeginCalls.load();
    while (failing > 0 && !GFailingBeginCalls.compare_exchange_weak(failing, failing - 1))
    {
    }
    return failing > 0 ? VK_ERROR_OUT_OF_HOST_MEMORY : next(commands, info);
}

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkEndCommandBuffer(VkCommandBuffer commands)
{
    static const PFN_vkEndCommandBuffer next = NextVulkanFunction<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
    int failing = GFailingEndCalls.load();
    while (failing > 0 && !GFailingEndCalls.compare_exchange_weak(failing, failing - 1))
    {
    }
    return failing > 0 ? VK_ERROR_OUT_OF_HOST_MEMORY : next(commands);
}

namespace
{

void IgnoreEvents(FNativeWindow*, const FNativeWindowEvent&, void*) {}

// The window's pixels as import grabs them from the X server: RGB rows, or empty.
bool Screenshot(unsigned long window, int& width, int& height, std::vector<uint8_t>& rgb)
{
    const std::string command = "import -window " + std::to_string(window) + " -depth 8 ppm:- 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    pclose(pipe);
    // P6 header: magic, width, height, maximum, then one whitespace byte.
    size_t position = 0;
    auto token = [&]() {
        while (position < data.size() && isspace(data[position]))
            ++position;
        std::string text;
        while (position < data.size() && !isspace(data[position]))
            text.push_back(char(data[position++]));
        return text;
    };
    if (token() != "P6")
        return false;
    width = std::atoi(token().c_str());
    height = std::atoi(token().c_str());
    if (token() != "255" || width <= 0 || height <= 0)
        return false;
    ++position;
    if (data.size() - position < size_t(width) * height * 3)
        return false;
    rgb.assign(data.begin() + position, data.begin() + position + size_t(width) * height * 3);
    return true;
}

class DXGISwapChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PlatformRegisterWindowClass("DXGISwapChainTest", IgnoreEvents)) << "needs a display";
        bRegistered = true;
        FNativeWindowDesc windowDesc{"DXGISwapChainTest", "Fernwaystone", 40, 40, 320, 240, false};
        Window = PlatformCreateWindow(windowDesc);
        ASSERT_NE(Window, nullptr);

        FD3D12LayerOptions options;
        options.bEnableValidation = true;
        options.OnValidationMessage = OnMessage;
        options.User = this;
        SetD3D12LayerOptions(options);
        ASSERT_EQ(CreateDXGIFactory2(0, IID_IDXGIFactory6, Factory.Void()), S_OK);
        ASSERT_EQ(Factory->EnumAdapters1(0, &Adapter.Pointer), S_OK);
        ASSERT_EQ(D3D12CreateDevice(Adapter.Pointer, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, Device.Void()), S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        ASSERT_EQ(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, Queue.Void()), S_OK);
        ASSERT_EQ(Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, Allocator.Void()), S_OK);
        ASSERT_EQ(Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator.Pointer, nullptr, IID_ID3D12GraphicsCommandList,
                      List.Void()),
            S_OK);
        ASSERT_EQ(List->Close(), S_OK);
        ASSERT_EQ(Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, Fence.Void()), S_OK);
        FenceEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        ASSERT_EQ(Device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, RtvHeap.Void()), S_OK);
    }

    void TearDown() override
    {
        if (Queue.Pointer)
            WaitForGpu();
        SwapChain.Reset();
        RtvHeap.Reset();
        Fence.Reset();
        List.Reset();
        Allocator.Reset();
        Queue.Reset();
        // Whatever the swap chain or the test made and did not release keeps these alive.
        EXPECT_EQ(Device.ReleaseLast(), 0u) << "objects of the device are still alive at the end of the test";
        EXPECT_EQ(Adapter.ReleaseLast(), 0u) << "the adapter is still referenced at the end of the test";
        EXPECT_EQ(Factory.ReleaseLast(), 0u) << "the factory is still referenced at the end of the test";
        if (FenceEvent)
            CloseHandle(FenceEvent);
        SetD3D12LayerOptions(FD3D12LayerOptions{});
        if (Window)
            PlatformDestroyWindow(Window);
        if (bRegistered)
            PlatformUnregisterWindowClass("DXGISwapChainTest");
    }

    void WaitForGpu()
    {
        const UINT64 value = ++FenceValue;
        ASSERT_EQ(Queue->Signal(Fence.Pointer, value), S_OK);
        if (Fence->GetCompletedValue() < value)
        {
            ASSERT_EQ(Fence->SetEventOnCompletion(value, FenceEvent), S_OK);
            ASSERT_EQ(WaitForSingleObject(FenceEvent, INFINITE), WAIT_OBJECT_0);
        }
    }

    // Clears the current back buffer; returns what the buffer holds before presenting.
    void ClearBackBuffer(const float colour[4], bool readBack, uint32_t* texel = nullptr)
    {
        ASSERT_EQ(Allocator->Reset(), S_OK);
        ASSERT_EQ(List->Reset(Allocator.Pointer, nullptr), S_OK);
        TRelease<ID3D12Resource> buffer;
        ASSERT_EQ(SwapChain->GetBuffer(SwapChain->GetCurrentBackBufferIndex(), IID_ID3D12Resource, buffer.Void()), S_OK);
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = RtvHeap->GetCPUDescriptorHandleForHeapStart();
        Device->CreateRenderTargetView(buffer.Pointer, nullptr, rtv);
        D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
        List->ResourceBarrier(1, &barrier);
        List->ClearRenderTargetView(rtv, colour, 0, nullptr);
        TRelease<ID3D12Resource> readback;
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        if (readBack)
        {
            const D3D12_RESOURCE_DESC desc = buffer->GetDesc();
            UINT64 total = 0;
            Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
            const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_READBACK);
            const CD3DX12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(total);
            ASSERT_EQ(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                          IID_ID3D12Resource, readback.Void()),
                S_OK);
            barrier = CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
            List->ResourceBarrier(1, &barrier);
            const CD3DX12_TEXTURE_COPY_LOCATION dst(readback.Pointer, footprint);
            const CD3DX12_TEXTURE_COPY_LOCATION src(buffer.Pointer, 0);
            List->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
            barrier = CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
        }
        else
            barrier = CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
        List->ResourceBarrier(1, &barrier);
        ASSERT_EQ(List->Close(), S_OK);
        ID3D12CommandList* lists[] = {List.Pointer};
        Queue->ExecuteCommandLists(1, lists);
        ASSERT_NO_FATAL_FAILURE(WaitForGpu());
        if (readBack && texel)
        {
            void* mapped = nullptr;
            ASSERT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
            std::memcpy(texel, static_cast<const uint8_t*>(mapped) + footprint.Footprint.RowPitch * 5 + 5 * 4, 4);
            readback->Unmap(0, nullptr);
        }
    }

    DXGI_SWAP_CHAIN_DESC1 Description(UINT width, UINT height)
    {
        DXGI_SWAP_CHAIN_DESC1 desc{};
        desc.Width = width;
        desc.Height = height;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.Scaling = DXGI_SCALING_STRETCH;
        desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
        desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
        return desc;
    }

    void CreateSwapChain(const DXGI_SWAP_CHAIN_DESC1& desc)
    {
        TRelease<IDXGISwapChain1> swapChain1;
        ASSERT_EQ(Factory->CreateSwapChainForHwnd(Queue.Pointer, PlatformGetWindowHandle(Window), &desc, nullptr, nullptr,
                      &swapChain1.Pointer),
            S_OK);
        ASSERT_EQ(swapChain1->QueryInterface(IID_IDXGISwapChain3, SwapChain.Void()), S_OK);
    }

    // Whether the window's centre shows the colour (the X server may take a moment to show
    // it); width and height receive the window's size.
    bool WindowShows(const float colour[4], int& width, int& height)
    {
        std::vector<uint8_t> rgb;
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            PlatformPumpWindowMessages(Window);
            if (!Screenshot(XWindow(), width, height, rgb))
                return false;
            const uint8_t* centre = &rgb[(size_t(height / 2) * width + width / 2) * 3];
            bool shown = true;
            for (int c = 0; c < 3; ++c)
                shown &= std::abs(int(centre[c]) - int(colour[c] * 255.0f + 0.5f)) <= 2;
            if (shown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The bits of red, green and blue in the window's pixels, from its visual's masks.
    bool ChannelBits(int bits[3])
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        XWindowAttributes attributes;
        if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(PlatformGetWindowHandle(Window)), &info) ||
            !XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) || !attributes.visual)
            return false;
        const unsigned long masks[3] = {attributes.visual->red_mask, attributes.visual->green_mask, attributes.visual->blue_mask};
        for (int c = 0; c < 3; ++c)
            bits[c] = __builtin_popcountl(masks[c]);
        return true;
    }

    unsigned long XWindow()
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        SDL_GetWindowWMInfo(static_cast<SDL_Window*>(PlatformGetWindowHandle(Window)), &info);
        return info.info.x11.window;
    }

    // Runs `record` and returns the messages the layer reported meanwhile, rather than
    // failing the test on them.
    template <typename TRecord>
    std::vector<std::string> CollectMessages(TRecord&& record)
    {
        {
            std::lock_guard<std::mutex> lock(MessageLock);
            bCollecting = true;
            Collected.clear();
        }
        record();
        std::lock_guard<std::mutex> lock(MessageLock);
        bCollecting = false;
        return std::move(Collected);
    }

    static void OnMessage(const char* message, void* user)
    {
        DXGISwapChain* test = static_cast<DXGISwapChain*>(user);
        std::lock_guard<std::mutex> lock(test->MessageLock);
        if (test->bCollecting)
            test->Collected.emplace_back(message);
        else
            ADD_FAILURE() << "Layer or Vulkan validation message: " << message;
    }

    std::mutex MessageLock;
    bool bCollecting = false;
    std::vector<std::string> Collected;

    bool bRegistered = false;
    FNativeWindow* Window = nullptr;
    TRelease<IDXGIFactory6> Factory;
    TRelease<IDXGIAdapter1> Adapter;
    TRelease<ID3D12Device> Device;
    TRelease<ID3D12CommandQueue> Queue;
    TRelease<ID3D12CommandAllocator> Allocator;
    TRelease<ID3D12GraphicsCommandList> List;
    TRelease<ID3D12Fence> Fence;
    TRelease<ID3D12DescriptorHeap> RtvHeap;
    TRelease<IDXGISwapChain3> SwapChain;
    HANDLE FenceEvent = nullptr;
    UINT64 FenceValue = 0;
};
} // namespace

TEST_F(DXGISwapChain, OutputCoversTheDisplay)
{
    TRelease<IDXGIOutput> output;
    ASSERT_EQ(Adapter->EnumOutputs(0, &output.Pointer), S_OK);
    DXGI_OUTPUT_DESC desc{};
    ASSERT_EQ(output->GetDesc(&desc), S_OK);
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    EXPECT_EQ(desc.DesktopCoordinates.left, bounds.x);
    EXPECT_EQ(desc.DesktopCoordinates.top, bounds.y);
    EXPECT_EQ(desc.DesktopCoordinates.right - desc.DesktopCoordinates.left, bounds.w);
    EXPECT_EQ(desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top, bounds.h);
    TRelease<IDXGIOutput> missing;
    EXPECT_EQ(Adapter->EnumOutputs(UINT(SDL_GetNumVideoDisplays()), &missing.Pointer), DXGI_ERROR_NOT_FOUND);
}

TEST_F(DXGISwapChain, RejectsWhatDirect3D12Rejects)
{
    DXGI_SWAP_CHAIN_DESC1 desc = Description(320, 240);
    TRelease<IDXGISwapChain1> swapChain;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD; // not a flip model
    EXPECT_EQ(Factory->CreateSwapChainForHwnd(Queue.Pointer, PlatformGetWindowHandle(Window), &desc, nullptr, nullptr, &swapChain.Pointer),
        DXGI_ERROR_INVALID_CALL);
    desc = Description(320, 240);
    desc.BufferCount = 1;
    EXPECT_EQ(Factory->CreateSwapChainForHwnd(Queue.Pointer, PlatformGetWindowHandle(Window), &desc, nullptr, nullptr, &swapChain.Pointer),
        DXGI_ERROR_INVALID_CALL);
    ASSERT_NO_FATAL_FAILURE(CreateSwapChain(Description(320, 240)));
    // Buffers still referenced cannot be resized; tearing needs sync interval 0 and the flag.
    TRelease<ID3D12Resource> held;
    ASSERT_EQ(SwapChain->GetBuffer(1, IID_ID3D12Resource, held.Void()), S_OK);
    EXPECT_EQ(SwapChain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(SwapChain->GetBuffer(2, IID_ID3D12Resource, held.Void()), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(SwapChain->Present(0, DXGI_PRESENT_ALLOW_TEARING), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(SwapChain->Present(5, 0), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(SwapChain->GetCurrentBackBufferIndex(), 0u);
}

TEST_F(DXGISwapChain, PresentsChangingColoursThroughResizeAndFullScreen)
{
    DXGI_SWAP_CHAIN_DESC1 desc = Description(320, 240);
    ASSERT_NO_FATAL_FAILURE(CreateSwapChain(desc));
    EXPECT_EQ(Factory->MakeWindowAssociation(PlatformGetWindowHandle(Window), DXGI_MWA_NO_ALT_ENTER), S_OK);
    DXGI_SWAP_CHAIN_DESC1 read{};
    ASSERT_EQ(SwapChain->GetDesc1(&read), S_OK);
    EXPECT_EQ(read.Width, 320u);
    EXPECT_EQ(read.Height, 240u);
    EXPECT_EQ(read.BufferCount, 2u);
    EXPECT_EQ(read.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(read.SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);

    float last[4] = {};
    for (UINT frame = 0; frame < 300; ++frame)
    {
        PlatformPumpWindowMessages(Window);
        if (frame == 100)
        {
            // The window grew: the buffers follow its client size.
            PlatformSetWindowPlacement(Window, 40, 40, 400, 300);
            ASSERT_EQ(SwapChain->ResizeBuffers(2, 0, 0, DXGI_FORMAT_UNKNOWN, 0), S_OK);
            ASSERT_EQ(SwapChain->GetDesc1(&read), S_OK);
            int width = 0, height = 0;
            PlatformGetClientSize(Window, &width, &height);
            EXPECT_EQ(read.Width, UINT(width));
            EXPECT_EQ(read.Height, UINT(height));
            EXPECT_EQ(SwapChain->GetCurrentBackBufferIndex(), 0u);
        }
        if (frame == 180)
        {
            ASSERT_EQ(SwapChain->SetFullscreenState(TRUE, nullptr), S_OK);
            EXPECT_NE(SDL_GetWindowFlags(static_cast<SDL_Window*>(PlatformGetWindowHandle(Window))) & SDL_WINDOW_FULLSCREEN, 0u);
            ASSERT_EQ(SwapChain->ResizeBuffers(2, 400, 300, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH), S_OK);
        }
        if (frame == 220)
        {
            ASSERT_EQ(SwapChain->SetFullscreenState(FALSE, nullptr), S_OK);
            EXPECT_EQ(SDL_GetWindowFlags(static_cast<SDL_Window*>(PlatformGetWindowHandle(Window))) & SDL_WINDOW_FULLSCREEN, 0u);
            ASSERT_EQ(SwapChain->ResizeBuffers(2, 400, 300, DXGI_FORMAT_R8G8B8A8_UNORM, 0), S_OK);
        }
        const UINT index = SwapChain->GetCurrentBackBufferIndex();
        const float colour[4] = {float(frame % 7) / 6.0f, float(frame % 5) / 4.0f, float(frame) / 299.0f, 1.0f};
        std::memcpy(last, colour, sizeof(last));
        // Every 50th frame is read back before it is presented.
        uint32_t texel = 0;
        ASSERT_NO_FATAL_FAILURE(ClearBackBuffer(colour, frame % 50 == 0, &texel));
        if (frame % 50 == 0)
        {
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(double((texel >> (8 * c)) & 0xFF), colour[c] * 255.0, 1.0) << "frame " << frame;
        }
        // Vertical sync for the first half, none for the second.
        ASSERT_EQ(SwapChain->Present(frame < 150 ? 1 : 0, 0), S_OK);
        EXPECT_EQ(SwapChain->GetCurrentBackBufferIndex(), (index + 1) % 2);
    }
    ASSERT_NO_FATAL_FAILURE(WaitForGpu());

    int width = 0, height = 0;
    EXPECT_TRUE(WindowShows(last, width, height)) << "the window does not show the last colour";
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
}

// Recording the blit into the window can fail: Present fails and says so through the layer's
// message callback, that frame is not shown, and the frames after it are.
TEST_F(DXGISwapChain, AFailedBlitRecordingIsReportedAndLaterFramesAreShown)
{
    ASSERT_NO_FATAL_FAILURE(CreateSwapChain(Description(320, 240)));
    struct FCase
    {
        const char* Call;
        std::atomic<int>* Failing;
        float After[4];
    };
    FCase cases[] = {{"vkBeginCommandBuffer", &GFailingBeginCalls, {0.2f, 0.6f, 0.4f, 1.0f}},
        {"vkEndCommandBuffer", &GFailingEndCalls, {0.8f, 0.4f, 0.0f, 1.0f}}};
    const float before[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float dropped[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (FCase& test : cases)
    {
        // The chain is in use when the failure comes.
        for (int frame = 0; frame < 3; ++frame)
        {
            ASSERT_NO_FATAL_FAILURE(ClearBackBuffer(before, false));
            ASSERT_EQ(SwapChain->Present(1, 0), S_OK) << test.Call;
        }
        ASSERT_NO_FATAL_FAILURE(ClearBackBuffer(dropped, false));
        HRESULT result = S_OK;
        const std::vector<std::string> messages = CollectMessages([&] {
            test.Failing->store(1);
            result = SwapChain->Present(1, 0);
            test.Failing->store(0);
        });
        EXPECT_EQ(result, E_FAIL) << test.Call;
        ASSERT_EQ(messages.size(), 1u) << test.Call;
        EXPECT_EQ(messages[0], std::string("IDXGISwapChain::Present: ") + test.Call + " failed; the frame is not shown.");
        // More frames than the chain has images: none of them may wait for the dropped one.
        for (int frame = 0; frame < 6; ++frame)
        {
            ASSERT_NO_FATAL_FAILURE(ClearBackBuffer(test.After, false));
            ASSERT_EQ(SwapChain->Present(1, 0), S_OK) << test.Call;
        }
        ASSERT_NO_FATAL_FAILURE(WaitForGpu());
        int width = 0, height = 0;
        EXPECT_TRUE(WindowShows(test.After, width, height)) << "the frames after the failed " << test.Call << " are not shown";
    }
}

// The window shows the back buffer pixel for pixel: each quadrant in its own colour, the
// boundary rows and columns where they belong, red and blue in their places, whatever the
// buffer's format and size (a smaller buffer is stretched over the window), through either
// presentation path of a CPU device: shared memory from a thread of the swap chain (the
// default on an X server without DRI3) or the Vulkan swap chain (FWS_X11_PRESENT=vulkan).
// On a display of fewer bits a channel (a 16-bit one: 5, 6 and 5) the shared-memory path
// cuts each channel down to them, and the screenshot shows the colours within that step
// (ctest runs this case on a 16-bit Xvfb too).
TEST_F(DXGISwapChain, WindowShowsTheQuadrantsOfTheBackBuffer)
{
    struct FCase
    {
        const char* Path;
        DXGI_FORMAT Format;
        UINT Width, Height;
    };
    const FCase cases[] = {{nullptr, DXGI_FORMAT_R8G8B8A8_UNORM, 320, 240}, {nullptr, DXGI_FORMAT_B8G8R8A8_UNORM, 320, 240},
        {nullptr, DXGI_FORMAT_R16G16B16A16_FLOAT, 320, 240}, {nullptr, DXGI_FORMAT_R8G8B8A8_UNORM, 160, 120},
        {"vulkan", DXGI_FORMAT_R8G8B8A8_UNORM, 320, 240}, {"vulkan", DXGI_FORMAT_R8G8B8A8_UNORM, 160, 120}};
    // Multiples of 0.2 are whole numbers of 1/255 (51, 102, 153, 204), in half floats too.
    const float colours[4][4] = {{1.0f, 0.2f, 0.0f, 1.0f}, {0.0f, 0.8f, 0.4f, 1.0f}, {0.6f, 0.0f, 1.0f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}};
    int bits[3] = {};
    ASSERT_TRUE(ChannelBits(bits));
    // A value cut to b bits lies within a step of 2^(8-b) below where it was; import widens it
    // back to 8 bits in its own way (it scales each channel by the visual's largest colour map),
    // which adds up to another step.
    int steps[3];
    for (int c = 0; c < 3; ++c)
        steps[c] = bits[c] < 8 ? 2 << (8 - bits[c]) : 0;
    const bool fewerBits = steps[0] || steps[1] || steps[2];
    std::printf("the window's pixels hold %d, %d and %d bits of red, green and blue\n", bits[0], bits[1], bits[2]);
    for (const FCase& test : cases)
    {
        // The software device's Vulkan swap chain fails its Present on such a display (no
        // black frame shown as if all were well): the shared-memory path is the one it uses.
        if (fewerBits && test.Path)
            continue;
        const std::string name = std::string(test.Path ? test.Path : "default") + " " + std::to_string(int(test.Format)) + " " +
            std::to_string(test.Width) + "x" + std::to_string(test.Height);
        if (test.Path)
            setenv("FWS_X11_PRESENT", test.Path, 1);
        else
            unsetenv("FWS_X11_PRESENT");
        DXGI_SWAP_CHAIN_DESC1 desc = Description(test.Width, test.Height);
        desc.Format = test.Format;
        ASSERT_NO_FATAL_FAILURE(CreateSwapChain(desc));
        unsetenv("FWS_X11_PRESENT");
        // Three frames, the last with the colours in their places: both buffers and both of
        // the chain's frame slots are used, the first one twice.
        for (int frame = 0; frame < 3; ++frame)
        {
            ASSERT_EQ(Allocator->Reset(), S_OK);
            ASSERT_EQ(List->Reset(Allocator.Pointer, nullptr), S_OK);
            TRelease<ID3D12Resource> buffer;
            ASSERT_EQ(SwapChain->GetBuffer(SwapChain->GetCurrentBackBufferIndex(), IID_ID3D12Resource, buffer.Void()), S_OK);
            const D3D12_CPU_DESCRIPTOR_HANDLE rtv = RtvHeap->GetCPUDescriptorHandleForHeapStart();
            Device->CreateRenderTargetView(buffer.Pointer, nullptr, rtv);
            D3D12_RESOURCE_BARRIER barrier =
                CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
            List->ResourceBarrier(1, &barrier);
            const LONG w = LONG(test.Width), h = LONG(test.Height);
            const D3D12_RECT quadrants[4] = {{0, 0, w / 2, h / 2}, {w / 2, 0, w, h / 2}, {0, h / 2, w / 2, h}, {w / 2, h / 2, w, h}};
            for (int q = 0; q < 4; ++q)
                List->ClearRenderTargetView(rtv, colours[frame == 2 ? q : (q + 1) % 4], 1, &quadrants[q]);
            barrier = CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
            List->ResourceBarrier(1, &barrier);
            ASSERT_EQ(List->Close(), S_OK);
            ID3D12CommandList* lists[] = {List.Pointer};
            Queue->ExecuteCommandLists(1, lists);
            ASSERT_EQ(SwapChain->Present(0, 0), S_OK) << name;
            ASSERT_NO_FATAL_FAILURE(WaitForGpu());
        }
        // The shared-memory path maps a System V segment into the process.
        std::ifstream maps("/proc/self/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        EXPECT_EQ(mapped.find("/SYSV") != std::string::npos, test.Path == nullptr) << name;

        // The server shows the frame a moment after Present: the top-left corner turns red.
        const int tolerance = test.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 1 : 0;
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            PlatformPumpWindowMessages(Window);
            ASSERT_TRUE(Screenshot(XWindow(), width, height, rgb)) << name;
            if (std::abs(rgb[0] - 255) <= steps[0] && std::abs(rgb[1] - 51) <= steps[1] && std::abs(rgb[2] - 0) <= steps[2])
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(width, 320);
        ASSERT_EQ(height, 240);
        // Window pixels next to the boundaries: with a half-size buffer each maps to one texel
        // well inside its quadrant, apart from the stretched boundary's two rows and columns.
        const int inset = test.Width == 320 ? 0 : 2;
        const int xs[2] = {159 - inset, 160 + inset};
        const int ys[2] = {119 - inset, 120 + inset};
        const int corners[2][2] = {{0, 0}, {319, 239}};
        for (int q = 0; q < 4; ++q)
        {
            const int column = q % 2, row = q / 2;
            const int points[2][2] = {{xs[column], ys[row]}, {corners[column][0], corners[row][1]}};
            for (const auto& point : points)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(int(rgb[(size_t(point[1]) * width + point[0]) * 3 + c]), int(colours[q][c] * 255.0f + 0.5f),
                        tolerance + steps[c])
                        << name << ": quadrant " << q << " at " << point[0] << "," << point[1] << " channel " << c;
        }
        SwapChain.Reset();
    }
}
