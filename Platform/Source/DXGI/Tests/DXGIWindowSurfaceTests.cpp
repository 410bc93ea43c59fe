// Presentation where the window has no Vulkan surface: SDL's offscreen video driver gives a
// window with only a CPU surface, and the swap chain must draw the back buffer there.

#include "DXGI/DXGI.h"

#include "D3D12/D3D12Layer.h"
#include "D3D12/Event.h"
#include "System/NativeWindow.h"

#include <directx/d3d12.h>
#include <directx/d3dx12.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <SDL.h>

namespace
{
// Installed below as the layer's validation callback. Every message becomes a non-fatal test
// failure, so the test still runs on to its cleanup.
void FailOnValidationMessage(const char* message, void*) { ADD_FAILURE() << "Vulkan validation: " << message; }
void IgnoreEvents(FNativeWindow*, const FNativeWindowEvent&, void*) {}

// Holds one COM reference and releases it on destruction, so an ASSERT that leaves the test early
// still drops whatever was created so far.
template <typename T>
struct TRelease
{
    T* Pointer = nullptr;
    ~TRelease()
    {
        if (Pointer)
            Pointer->Release();
    }
    T* operator->() const { return Pointer; }
    void** Void() { return reinterpret_cast<void**>(&Pointer); }
    // The count of references left once this one is dropped.
    ULONG ReleaseLast()
    {
        // Pointer is cleared before Release so the destructor does not release a second time. An
        // empty holder returns 0, the same as a dropped last reference.
        T* pointer = Pointer;
        Pointer = nullptr;
        return pointer ? pointer->Release() : 0;
    }
};
} // namespace

TEST(DXGIWindowSurface, BackBufferReachesTheWindowSurface)
{
    // Set before any window is made so SDL picks the offscreen driver, overriding any value from
    // the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(PlatformRegisterWindowClass("DXGIWindowSurfaceTest", IgnoreEvents));
    FNativeWindowDesc windowDesc{"DXGIWindowSurfaceTest", "Fernwaystone", 0, 0, 64, 48, false};
    FNativeWindow* window = PlatformCreateWindow(windowDesc);
    ASSERT_NE(window, nullptr);
    {
        // Validation is set before the device exists so the layer applies it to that device. It is
        // reset to defaults once the device is gone.
        FD3D12LayerOptions options;
        options.bEnableValidation = true;
        options.OnValidationMessage = FailOnValidationMessage;
        SetD3D12LayerOptions(options);
        TRelease<IDXGIFactory6> factory;
        TRelease<ID3D12Device> device;
        TRelease<ID3D12CommandQueue> queue;
        TRelease<ID3D12CommandAllocator> allocator;
        TRelease<ID3D12GraphicsCommandList> list;
        TRelease<ID3D12DescriptorHeap> heap;
        TRelease<ID3D12Fence> fence;
        ASSERT_EQ(CreateDXGIFactory2(0, IID_IDXGIFactory6, factory.Void()), S_OK);
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, device.Void()), S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        ASSERT_EQ(device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.Void()), S_OK);
        ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, allocator.Void()), S_OK);
        ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Pointer, nullptr, IID_ID3D12GraphicsCommandList,
                      list.Void()),
            S_OK);
        ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.Void()), S_OK);
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        ASSERT_EQ(device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, heap.Void()), S_OK);

        DXGI_SWAP_CHAIN_DESC1 desc{};
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM; // 0 x 0: the window's client size
        desc.SampleDesc.Count = 1;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        // Two flip-model buffers: after one Present the current index moves from 0 to 1, as
        // checked below.
        desc.BufferCount = 2;
        desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        TRelease<IDXGISwapChain1> swapChain1;
        TRelease<IDXGISwapChain3> swapChain;
        // The handle from PlatformGetWindowHandle is the SDL window, as the cast further down
        // shows. D3D12 swap chains take the queue, not the device.
        ASSERT_EQ(factory->CreateSwapChainForHwnd(queue.Pointer, PlatformGetWindowHandle(window), &desc, nullptr, nullptr,
                      &swapChain1.Pointer),
            S_OK);
        ASSERT_EQ(swapChain1->QueryInterface(IID_IDXGISwapChain3, swapChain.Void()), S_OK);
        // Reads the description back to see that the zero width and height resolved to the
        // window's client size.
        ASSERT_EQ(swapChain->GetDesc1(&desc), S_OK);
        EXPECT_EQ(desc.Width, 64u);
        EXPECT_EQ(desc.Height, 48u);

        // UNORM values map through 255, so 0.2, 0.4 and 0.8 become 51, 102 and 204, the channels
        // expected from the surface with 1 of rounding slack.
        const float colour[4] = {0.2f, 0.4f, 0.8f, 1.0f};
        {
            TRelease<ID3D12Resource> buffer;
            ASSERT_EQ(swapChain->GetBuffer(swapChain->GetCurrentBackBufferIndex(), IID_ID3D12Resource, buffer.Void()), S_OK);
            const D3D12_CPU_DESCRIPTOR_HANDLE rtv = heap->GetCPUDescriptorHandleForHeapStart();
            device->CreateRenderTargetView(buffer.Pointer, nullptr, rtv);
            // The clear needs the buffer in RENDER_TARGET state and Present needs it back in
            // PRESENT, hence the pair of transitions around it.
            D3D12_RESOURCE_BARRIER barrier =
                CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
            list->ResourceBarrier(1, &barrier);
            list->ClearRenderTargetView(rtv, colour, 0, nullptr);
            barrier = CD3DX12_RESOURCE_BARRIER::Transition(buffer.Pointer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
            list->ResourceBarrier(1, &barrier);
            ASSERT_EQ(list->Close(), S_OK);
            ID3D12CommandList* lists[] = {list.Pointer};
            queue->ExecuteCommandLists(1, lists);
        }
        // Present itself waits for the rendering before reading the buffer back.
        ASSERT_EQ(swapChain->Present(1, 0), S_OK);
        EXPECT_EQ(swapChain->GetCurrentBackBufferIndex(), 1u);

        // Present drew into the window's CPU surface. It is read back through SDL and locked so
        // that pixels stays valid while it is read.
        SDL_Surface* surface = SDL_GetWindowSurface(static_cast<SDL_Window*>(PlatformGetWindowHandle(window)));
        ASSERT_NE(surface, nullptr);
        ASSERT_EQ(SDL_LockSurface(surface), 0);
        Uint32 pixel = 0;
        // Reads pixel (30, 20), reaching row 20 via pitch and column 30 via bytes per pixel. With
        // 4 bytes per pixel and a pitch of 256, the offset is 20 × 256 + 30 × 4 = 5240.
        std::memcpy(&pixel, static_cast<const uint8_t*>(surface->pixels) + 20 * surface->pitch + 30 * surface->format->BytesPerPixel,
            surface->format->BytesPerPixel);
        Uint8 r, g, b;
        // SDL_GetRGB decodes by the surface's own format, so the check does not depend on its
        // channel order.
        SDL_GetRGB(pixel, surface->format, &r, &g, &b);
        SDL_UnlockSurface(surface);
        EXPECT_NEAR(r, 51, 1);
        EXPECT_NEAR(g, 102, 1);
        EXPECT_NEAR(b, 204, 1);
        // Waiting on the fence makes sure the queue has finished all submitted work before the
        // objects it uses are released.
        const UINT64 done = 1;
        queue->Signal(fence.Pointer, done);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        fence->SetEventOnCompletion(done, event);
        WaitForSingleObject(event, INFINITE);
        CloseHandle(event);

        // Whatever the swap chain or the test made and did not release keeps these alive.
        swapChain.ReleaseLast();
        swapChain1.ReleaseLast();
        heap.ReleaseLast();
        fence.ReleaseLast();
        list.ReleaseLast();
        allocator.ReleaseLast();
        queue.ReleaseLast();
        // Only the last two counts are checked. A 0 from the device means every object made on it
        // is gone, and a 0 from the factory means nothing still holds it.
        EXPECT_EQ(device.ReleaseLast(), 0u) << "objects of the device are still alive at the end of the test";
        EXPECT_EQ(factory.ReleaseLast(), 0u) << "the factory is still referenced at the end of the test";
    }
    // Restores the default layer options so later tests do not inherit the failing callback.
    SetD3D12LayerOptions(FD3D12LayerOptions{});
    PlatformDestroyWindow(window);
    PlatformUnregisterWindowClass("DXGIWindowSurfaceTest");
}
