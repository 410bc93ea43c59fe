/*
 * Implements the Direct3D 12 device. Init picks a DXGI adapter and output, or runs off screen on
 * the default adapter when the window has no native handle, and then builds the device, queue,
 * swap chain, descriptor allocators, primary context and temporary memory blocks. Pooled command
 * lists carry fence values and are reset for reuse once the primary context's completed fence
 * reaches them; retired upload blocks wait on their fence the same way. Keyed caches hold pipeline
 * states, signatures, samplers, textures and shaders until Update ages the texture caches or
 * Shutdown empties them. Objects dropped under a lock are destroyed after it, since a resource's
 * last release takes the primary context's lock.
 */
#include "RHI/RHIDevice.h"
#include "RHI/RHIDeviceFileCache.h"

#include "Application/EngineClock.h"
#include "Application/WindowInterface.h"
#include "Core/Log.h"
#include "Core/NameKey.h"
#include "DXGI/DXGI.h"

#include <directx/d3dx12.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace
{
// Ticks of the engine clock as the device counts them (nanoseconds).
constexpr uint64_t GClockFrequency = 1000000000ull;

// Scales GetEngineTime by GClockFrequency so that ages compare in the same unit as
// ReleaseUnusedResources' threshold, which is seconds times the same factor; for example, a time
// of 2.5 gives 2500000000 ticks.
uint64_t EngineClockTicks()
{
    return uint64_t(GetEngineTime() * double(GClockFrequency));
}

// Why the device did not start, on the line before the application's fatal report.
void ReportInitFailure(int32_t line, const char* cause)
{
    // The caller passes its own __LINE__, so the log points at the step that failed rather than at
    // this helper.
    LogMessage(FLL_Error, LOG_SOURCE, line, "The Direct3D 12 device cannot start: %s", cause);
}
} // namespace

// The counter starts at a random value below 1024, so the frame on which Update's
// every-eighth-frame sweep falls differs between runs.
FRHIDevice::FRHIDevice() : FrameCounter(rand() % 1024)
{
}

FRHIDevice::~FRHIDevice()
{
    // Shutdown returns at once when Device is null, for example when Init failed and released it.
    // The releases below then drop whatever is still held, and after a full Shutdown they find the
    // containers already emptied.
    Shutdown();
    // The blocks are raw pointers owned through AllBlocks, while FreeBlocks and InFlightBlocks
    // only alias them. They are deleted through AllBlocks alone, and the other two lists are just
    // cleared.
    for (FRHITemporaryMemoryBlock* block : AllBlocks)
        delete block;
    AllBlocks.clear();
    FreeBlocks.clear();
    InFlightBlocks.clear();
    UploadCommandList.Reset();
    CommandListPool.clear();
    Texture2DCache.clear();
    FileTextureCache.clear();
    BitmapCache.clear();
    FontCache.clear();
    ComputeShaderCache.clear();
    GraphicsShaderCache.clear();
    VirtualFramebuffer.Reset();
    VirtualColorTexture.Reset();
    for (uint32_t i = 0; i < 2; ++i)
    {
        PrimaryFramebuffers[i].Reset();
        BackBuffers[i].Reset();
        BackBufferTextures[i].Reset();
    }
    SwapChain.Reset();
    ImmediateContext.Reset();
    PrimaryContext.Reset();
    ReleaseD2DInterop();
    ReleaseDeviceObjects();
    // The allocators are released last, after every context and view holder above has gone.
    for (FRHIDescriptorsAllocator& allocator : Allocators)
        allocator.Release();
}

bool FRHIDevice::Init(bool fullscreen, uint32_t adapterIndex, uint32_t outputIndex, FWindowInterface* window,
    uint32_t anisotropy, bool createVirtualFramebuffer, uint32_t virtualWidth, uint32_t virtualHeight, bool enable2D)
{
    // The feature level is fixed at 11_1. ChooseAdapterAndOutput uses it to test candidate
    // adapters, and the real device is created with it.
    FeatureLevel = D3D_FEATURE_LEVEL_11_1;
    // Both flags start at 0 and are set to 1 only once a fullscreen swap chain exists. Present
    // compares them to find a pending switch.
    Fullscreen = RequestedFullscreen = 0;
    // An anisotropy of 0 turns filtering off. Other values are clamped to 2..16: a request of 1
    // gives 2, 24 gives 16, and 8 stays 8.
    if (anisotropy == 0)
    {
        AnisotropicFiltering = 0;
        MaxAnisotropy = 1;
    }
    else
    {
        AnisotropicFiltering = 1;
        MaxAnisotropy = std::min(std::max(anisotropy, 2u), 16u);
    }
    Window = window;
    // A non-null Device means an earlier Init succeeded. Window is recorded before this check
    // either way.
    if (!window || Device)
    {
        ReportInitFailure(__LINE__, window ? "it has started already" : "no window");
        return false;
    }

    // A window without a native handle (tests without a display) gets an off-screen
    // device on the default adapter: no DXGI objects, no swap chain.
    const bool onScreen = window->GetHandle() != nullptr;
    // On screen, ChooseAdapterAndOutput fills Factory, Adapter and Output. Off screen, Adapter
    // stays null, so D3D12CreateDevice below uses the default adapter.
    if (onScreen && !ChooseAdapterAndOutput(adapterIndex, outputIndex))
        return false;
    // For a windowed start the window is moved to the output's top-left corner. Example: a
    // 1280x720 client area at (100,50) on an output whose desktop starts at (1920,0) becomes
    // (1920,0)-(3200,720).
    if (onScreen && !fullscreen)
    {
        DXGI_OUTPUT_DESC outputDesc{};
        Output->GetDesc(&outputDesc);
        FWindowRect rect = window->GetClientRect();
        // Moved onto the output with its size kept.
        const int32_t width = rect.Right - rect.Left;
        const int32_t height = rect.Bottom - rect.Top;
        rect.Left = outputDesc.DesktopCoordinates.left;
        rect.Top = outputDesc.DesktopCoordinates.top;
        rect.Right = rect.Left + width;
        rect.Bottom = rect.Top + height;
        window->Resize(rect);
    }
    // The client size is read after the move. Negative extents clamp to 0 before they are stored
    // as unsigned values.
    FWindowRect client = window->GetClientRect();
    ClientWidth = uint32_t(std::max(client.Right - client.Left, 0));
    ClientHeight = uint32_t(std::max(client.Bottom - client.Top, 0));

    if (FAILED(D3D12CreateDevice(reinterpret_cast<IUnknown*>(Adapter), D3D_FEATURE_LEVEL(FeatureLevel), IID_ID3D12Device,
            reinterpret_cast<void**>(&Device))))
    {
        // Device is reset so that the Init guard and ReleaseDeviceObjects both see no device.
        Device = nullptr;
        ReleaseDXGIObjects();
        // Off screen nothing has asked for an adapter yet: the factory says why there is none.
        IDXGIFactory6* factory = nullptr;
        // The factory is released straight away; FwsGetDXGIAdapterProblem is consulted only after
        // it has been created.
        if (SUCCEEDED(CreateDXGIFactory2(0, IID_IDXGIFactory6, reinterpret_cast<void**>(&factory))) && factory)
            factory->Release();
        // A message from FwsGetDXGIAdapterProblem wins when its first character is non-zero.
        // Otherwise the feature-level refusal is reported.
        ReportInitFailure(__LINE__, *FwsGetDXGIAdapterProblem() ? FwsGetDXGIAdapterProblem()
                                                                : "D3D12CreateDevice refused feature level 11_1");
        return false;
    }

    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
    // An installed hook decides RayTracingDevice and the feature check is skipped. Without a hook,
    // ID3D12Device5 is queried only when OPTIONS5 reports a ray-tracing tier, and RayTracingDevice
    // stays null otherwise.
    if (const FRayTracingDeviceHook deviceHook = GetRayTracingDeviceHook())
        RayTracingDevice = deviceHook(Device);
    else if (SUCCEEDED(Device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5))) &&
        options5.RaytracingTier != D3D12_RAYTRACING_TIER_NOT_SUPPORTED)
    {
        if (FAILED(Device->QueryInterface(IID_ID3D12Device5, reinterpret_cast<void**>(&RayTracingDevice))))
            RayTracingDevice = nullptr;
    }

    // This is the one direct queue. Its reference passes to the FRHIContextPrimary made below, so
    // until then the failure paths release it by hand.
    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ID3D12CommandQueue* queue = nullptr;
    if (FAILED(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&queue))))
    {
        ReleaseDeviceObjects();
        ReportInitFailure(__LINE__, "the direct command queue cannot be made");
        return false;
    }

    // Off screen this stays null. No FRHISwapChain, back buffers or primary framebuffers are then
    // made, and Present takes its off-screen branch.
    IDXGISwapChain3* swapChain = nullptr;
    if (onScreen)
    {
        swapChain = CreateDXGISwapChain(queue, ClientWidth, ClientHeight, fullscreen);
        if (!swapChain)
        {
            queue->Release();
            ReleaseDeviceObjects();
            ReportInitFailure(__LINE__, "no swap chain for the window");
            return false;
        }
        // A fullscreen request is honoured only on screen; an off-screen device keeps both flags
        // at 0.
        if (fullscreen)
            Fullscreen = RequestedFullscreen = 1;
    }

    // The heaps are indexed by type: 0 holds CBV/SRV/UAV, 1 samplers, 2 render targets and 3
    // depth-stencil views. All four sizes are multiples of 32 within 32..8192, so Init keeps them
    // unchanged.
    Allocators[0].Init(Device, 2048, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    Allocators[1].Init(Device, 128, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    Allocators[2].Init(Device, 128, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    Allocators[3].Init(Device, 64, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    // A view created with a null resource is a Direct3D 12 null descriptor. NullSRV, NullUAV and
    // NullSampler keep their slots until Shutdown frees them.
    NullSRV = Allocators[0].Allocate();
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Texture2D.MipLevels = 1;
    Device->CreateShaderResourceView(nullptr, &srv, Allocators[0].GetCPUHandle(NullSRV));
    NullUAV = Allocators[0].Allocate();
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
    Device->CreateUnorderedAccessView(nullptr, nullptr, &uav, Allocators[0].GetCPUHandle(NullUAV));
    // The fallback sampler filters linearly, clamps on all three axes and leaves the LOD range
    // unbounded.
    NullSampler = Allocators[1].Allocate();
    D3D12_SAMPLER_DESC sampler{};
    sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    sampler.MaxAnisotropy = 1;
    sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
    sampler.BorderColor[0] = sampler.BorderColor[1] = sampler.BorderColor[2] = sampler.BorderColor[3] = 1.0f;
    sampler.MinLOD = -FLT_MAX;
    sampler.MaxLOD = FLT_MAX;
    Device->CreateSampler(&sampler, Allocators[1].GetCPUHandle(NullSampler));

    // Attach takes over the IDXGISwapChain3 reference that CreateDXGISwapChain returned without
    // adding another.
    if (swapChain)
        SwapChain.Attach(new FRHISwapChain(this, swapChain, Fullscreen != 0, window->GetHandle()));
    PrimaryContext.Attach(new FRHIContextPrimary(this, queue, "$Main$"));
    // ImmediateContext is a second reference to the primary context's object. Shutdown and the
    // destructor reset it before PrimaryContext.
    ImmediateContext = FComPointer<FRHIContext>(PrimaryContext.Get());
    // The Upload* methods record into this list under UploadLock. FlushUploadCommandList executes
    // it on the primary context and swaps in a fresh list.
    UploadCommandList = AcquireCommandList();
    if (SwapChain)
    {
        // The two back buffers match BufferCount 2 in MakeSwapChainDesc. Each one gets a
        // framebuffer named "$PrimaryFramebuffer0$" or "$PrimaryFramebuffer1$", with the back
        // buffer as its only color attachment.
        for (uint32_t i = 0; i < 2; ++i)
        {
            const std::string name = "$PrimaryFramebuffer" + std::to_string(i) + "$";
            BackBuffers[i].Attach(new FRHITexture2DBackBuffer(this, SwapChain.Get(), i));
            BackBufferTextures[i] = FComPointer<FRHITexture2D>(BackBuffers[i].Get());
            PrimaryFramebuffers[i] = CreateFramebuffer(name.c_str());
            PrimaryFramebuffers[i]->SetColorAttachment(0, BackBuffers[i].Get(), 0, 0, false);
            PrimaryFramebuffers[i]->Finalize();
        }
        // Only the buffer the swap chain hands out next goes to render-target state. Present moves
        // it to present state and then transitions the following one.
        CurrentBackBuffer = SwapChain->GetCurrentBackBufferIndex();
        BackBuffers[CurrentBackBuffer]->TransitionToRenderTarget(PrimaryContext.Get(), false);
    }

    // The array is indexed by sample count, and entries 0..16 are written. Counts 0 and 1 hold 1,
    // while counts 2..16 hold the number of quality levels for R16G16B16A16_FLOAT, or 0 when that
    // count is unsupported or the query fails. ClampMultisampleSettings relies on these values.
    MultisampleQuality[0] = MultisampleQuality[1] = 1;
    for (uint32_t count = 2; count <= 16; ++count)
    {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels{};
        levels.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
        levels.SampleCount = count;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        MultisampleQuality[count] =
            SUCCEEDED(Device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels)))
                ? levels.NumQualityLevels
                : 0;
    }

    // Root signature 1.1 is asked for, and any failure falls back to 1.0. SerializeRootSignature
    // serializes every description to the version kept here.
    D3D12_FEATURE_DATA_ROOT_SIGNATURE root{};
    root.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_1;
    RootSignatureVersion = SUCCEEDED(Device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &root, sizeof(root)))
                               ? root.HighestVersion
                               : D3D_ROOT_SIGNATURE_VERSION_1_0;

    {
        // Four blocks start out free. CurrentBlock is null, so the first AllocateTemporaryMemory
        // call picks a block under the device lock.
        std::lock_guard<std::recursive_mutex> lock(DeviceLock);
        AllBlocks.reserve(32);
        FreeBlocks.reserve(32);
        InFlightBlocks.reserve(32);
        for (int i = 0; i < 4; ++i)
        {
            auto* block = new FRHITemporaryMemoryBlock(this);
            AllBlocks.push_back(block);
            FreeBlocks.push_back(block);
        }
        CurrentBlock.store(nullptr);
    }

    // A virtualWidth of 0xFFFFFFFF means the virtual framebuffer takes the client width, and
    // virtualHeight is then ignored.
    if (createVirtualFramebuffer)
    {
        uint32_t width = virtualWidth;
        uint32_t height = virtualHeight;
        if (virtualWidth == 0xFFFFFFFFu)
        {
            width = ClientWidth;
            // The height is derived from the width and masked with 0xFFFC, which clears the two
            // low bits and anything above 16 bits. Example: a width of 1000 gives 428.57,
            // truncated to 428, which the mask keeps as 428; a width of 1401 gives 600.43, which
            // becomes 600.
            height = uint32_t(int32_t(float(width) * 0.42857143f)) & 0xFFFCu;
        }
        CreateVirtualFramebuffer(width, height);
    }
    // The index picks the sampler: bit 0 chooses linear over point filtering, and indices below 2
    // clamp while 2 and 3 wrap. So 0 is point-clamp, 1 linear-clamp, 2 point-wrap and 3
    // linear-wrap, matching GetDefaultSampler's range of 0..3.
    for (uint32_t i = 0; i < 4; ++i)
    {
        DefaultSamplers[i] = CreateTextureSampler();
        const uint32_t filter = (i & 1) ? FRHITF_Linear : FRHITF_Point;
        const uint32_t address = i < 2 ? FRHIAM_Clamp : FRHIAM_Wrap;
        DefaultSamplers[i]->SetFilter(filter, filter, filter);
        DefaultSamplers[i]->SetAddressMode(address, address, address);
        DefaultSamplers[i]->UpdateDescriptor();
    }
    // The 2D interop is set up last, once the device, queue, swap chain and contexts exist.
    if (enable2D)
        InitD2DInterop();
    return true;
}

bool FRHIDevice::ChooseAdapterAndOutput(uint32_t adapterIndex, uint32_t outputIndex)
{
    // The factory is kept in Factory. Every failure path below goes through ReleaseDXGIObjects,
    // which releases it again.
    if (FAILED(CreateDXGIFactory2(0, IID_IDXGIFactory6, reinterpret_cast<void**>(&Factory))) || !Factory)
    {
        Factory = nullptr;
        ReportInitFailure(__LINE__, "CreateDXGIFactory2 failed");
        return false;
    }
    // Said now: the factory's list of adapters is made when it is created.
    const std::string noAdapter = FwsGetDXGIAdapterProblem();
    BOOL tearing = FALSE;
    // When the query fails, TearingSupported is left as it was. MakeSwapChainDesc adds
    // ALLOW_TEARING only for fullscreen chains when it is set.
    if (SUCCEEDED(Factory->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof(tearing))))
        TearingSupported = tearing ? 1 : 0;

    // A hardware adapter that makes a feature-level 11_1 device and has the output (or,
    // failing that, output 0, which then stays the choice).
    auto accept = [&](IDXGIAdapter1* adapter) -> bool {
        DXGI_ADAPTER_DESC1 desc{};
        // Software adapters are refused.
        if (FAILED(adapter->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE))
            return false;
        // A null output pointer only asks whether the adapter can make such a device; no device is
        // created here.
        if (FAILED(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL(FeatureLevel), IID_ID3D12Device, nullptr)))
            return false;
        IDXGIOutput* output = nullptr;
        // outputIndex is captured by reference. Once it falls back to 0, later candidates are also
        // asked for output 0. Example: with a request for output 2 and an adapter that has only
        // output 0, the index becomes 0 and that adapter is accepted.
        if (FAILED(adapter->EnumOutputs(outputIndex, &output)) || !output)
        {
            if (outputIndex == 0)
                return false;
            outputIndex = 0;
            output = nullptr;
            if (FAILED(adapter->EnumOutputs(0, &output)) || !output)
                return false;
        }
        // Output keeps the reference from EnumOutputs. A rejected adapter never reaches this line,
        // so it never leaves an output behind.
        Output = output;
        return true;
    };
    IDXGIAdapter1* adapter = nullptr;
    // The requested adapter is tried first. If it is rejected, the scan below starts from 0 and
    // may test the same adapter again.
    if (SUCCEEDED(Factory->EnumAdapters1(adapterIndex, &adapter)) && adapter)
    {
        if (accept(adapter))
            Adapter = adapter;
        else
            adapter->Release();
    }
    for (uint32_t i = 0; !Adapter; ++i)
    {
        adapter = nullptr;
        if (FAILED(Factory->EnumAdapters1(i, &adapter)) || !adapter)
            break;
        if (accept(adapter))
            Adapter = adapter;
        else
            adapter->Release();
    }
    // Both an adapter and an output are needed. The factory's own problem text, captured right
    // after creation, is preferred over the generic message.
    if (!Adapter || !Output)
    {
        ReleaseDXGIObjects();
        ReportInitFailure(__LINE__, !noAdapter.empty()
                                        ? noAdapter.c_str()
                                        : "no adapter makes a feature-level 11_1 device with an output (a display)");
        return false;
    }
    return true;
}

void FRHIDevice::ReleaseDXGIObjects()
{
    // Each pointer is released at most once and then nulled, so a second call does nothing.
    if (Output)
        Output->Release();
    if (Adapter)
        Adapter->Release();
    if (Factory)
        Factory->Release();
    Output = nullptr;
    Adapter = nullptr;
    Factory = nullptr;
}

void FRHIDevice::ReleaseDeviceObjects()
{
    // RayTracingDevice is released before Device. The DXGI objects follow, so one call undoes a
    // partial Init.
    if (RayTracingDevice)
        RayTracingDevice->Release();
    RayTracingDevice = nullptr;
    if (Device)
        Device->Release();
    Device = nullptr;
    ReleaseDXGIObjects();
}

DXGI_SWAP_CHAIN_DESC1 FRHIDevice::MakeSwapChainDesc(uint32_t width, uint32_t height, bool fullscreen) const
{
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Stereo = FALSE;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    // The chain always uses two flip-model buffers. Sequential flip is chosen only when a window
    // exists and asks for it; otherwise the chain uses flip discard.
    desc.SwapEffect = Window && Window->UseSequentialFlip() ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = 0;
    // Windowed chains have no flags. Fullscreen chains allow mode switches and add tearing when
    // the factory reported support for it; CreateDXGISwapChain's ResizeBuffers reuses these same
    // flags.
    if (fullscreen)
    {
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        if (TearingSupported)
            desc.Flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    }
    return desc;
}

IDXGISwapChain3* FRHIDevice::CreateDXGISwapChain(ID3D12CommandQueue* queue, uint32_t width, uint32_t height, bool fullscreen)
{
    const DXGI_SWAP_CHAIN_DESC1 desc = MakeSwapChainDesc(width, height, fullscreen);
    IDXGISwapChain1* chain1 = nullptr;
    if (FAILED(Factory->CreateSwapChainForHwnd(queue, Window->GetHandle(), &desc, nullptr, nullptr, &chain1)) || !chain1)
        return nullptr;
    IDXGISwapChain3* chain = nullptr;
    // QueryInterface adds its own reference and chain1 is released on both paths, so the chain
    // returned holds the single reference the caller owns.
    if (FAILED(chain1->QueryInterface(IID_IDXGISwapChain3, reinterpret_cast<void**>(&chain))))
        chain = nullptr;
    chain1->Release();
    if (!chain)
        return nullptr;
    // With tearing allowed, DXGI's own Alt+Enter handling is turned off for the window, leaving
    // fullscreen changes to RequestFullscreen and Present.
    if (desc.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)
        Factory->MakeWindowAssociation(Window->GetHandle(), DXGI_MWA_NO_ALT_ENTER);
    if (fullscreen)
    {
        // The chain enters fullscreen and its buffers are resized to the description's size.
        // Neither return value is checked.
        chain->SetFullscreenState(TRUE, nullptr);
        chain->ResizeBuffers(desc.BufferCount, desc.Width, desc.Height, desc.Format, desc.Flags);
    }
    return chain;
}

void FRHIDevice::AttachBackBuffers()
{
    // This must follow ReleaseBackBuffers and the swap-chain resize or replacement. It rebinds
    // each back buffer to buffer i of the current chain and rebuilds its framebuffer.
    for (uint32_t i = 0; i < 2; ++i)
    {
        BackBuffers[i]->AttachBuffer(SwapChain.Get(), i);
        PrimaryFramebuffers[i]->ClearBindings();
        PrimaryFramebuffers[i]->SetColorAttachment(0, BackBuffers[i].Get(), 0, 0, false);
        PrimaryFramebuffers[i]->Finalize();
    }
}

void FRHIDevice::ReleaseBackBuffers()
{
    // Framebuffer bindings are cleared before each buffer drops its swap-chain resource, because
    // DXGI resizes a chain only after every reference to its old buffers is gone.
    for (uint32_t i = 0; i < 2; ++i)
    {
        PrimaryFramebuffers[i]->ClearBindings();
        BackBuffers[i]->ReleaseBuffer();
    }
}

void FRHIDevice::CreateVirtualFramebuffer(uint32_t width, uint32_t height)
{
    // Both members are replaced, and the previous framebuffer and texture are released when these
    // assignments drop their last reference. The texture is a single-mip render target that uses a
    // clear value.
    VirtualFramebuffer = CreateFramebuffer("$Virtual");
    VirtualColorTexture = CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false,
        true, 0, false);
    if (VirtualFramebuffer && VirtualColorTexture)
    {
        // The attachment is made only when both objects exist.
        VirtualFramebuffer->SetColorAttachment(0, VirtualColorTexture.Get(), 0, VirtualColorTexture->Format, false);
        VirtualFramebuffer->Finalize();
    }
}

void FRHIDevice::Shutdown()
{
    if (!Device)
        return;
    // The samplers and the virtual target go first, before any lock is taken.
    for (FComPointer<FRHITextureSampler>& sampler : DefaultSamplers)
        sampler.Reset();
    VirtualFramebuffer.Reset();
    VirtualColorTexture.Reset();

    // This collects references taken from the caches and from reset command lists. It is cleared
    // only after both locks are released.
    std::vector<FComPointer<FRHIResource>> released;
    {
        // The device lock is taken before the cache lock, in that order.
        std::lock_guard<std::recursive_mutex> deviceLock(DeviceLock);
        std::lock_guard<std::recursive_mutex> cacheLock(CacheLock);

        if (PrimaryContext)
        {
            // The primary's recorded work is flushed and then waited for through a fresh fence, so
            // no submitted work can still use what is released below.
            PrimaryContext->Flush();
            const uint64_t value = PrimaryContext->NextFenceValue();
            PrimaryContext->Signal(value);
            PrimaryContext->WaitForFence(value);
        }
        UploadCommandList.Reset();
        // Lists whose fence has completed are reset first. ReleaseCommandLists then resets those
        // still in use and empties the pool.
        RecycleCompletedWork();
        ReleaseCommandLists(released);

        // These raw caches hold the reference from creation and hand out uncounted pointers, so
        // each entry is released exactly once here.
        for (auto& entry : PipelineStateCache)
            entry.second->Release();
        for (auto& entry : CommandSignatureCache)
            entry.second->Release();
        for (auto& entry : RootSignatureCache)
            entry.second->Release();
        PipelineStateCache.clear();
        CommandSignatureCache.clear();
        RootSignatureCache.clear();
        SamplerDescriptorCache.clear();
        // Cached objects are moved into released rather than destroyed while both locks are held.
        for (auto& entry : Texture2DCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        Texture2DCache.clear();
        for (auto& entry : FileTextureCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        FileTextureCache.clear();
        for (auto& entry : BitmapCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        BitmapCache.clear();
        for (auto& entry : FontCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        FontCache.clear();
        ReleaseShaderLibraryCaches(false);
        for (auto& entry : ComputeShaderCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        ComputeShaderCache.clear();
        for (auto& entry : GraphicsShaderCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        GraphicsShaderCache.clear();
        ReleaseStateObjectCache(released);

        for (uint32_t i = 0; i < 2; ++i)
        {
            PrimaryFramebuffers[i].Reset();
            BackBuffers[i].Reset();
            BackBufferTextures[i].Reset();
        }
        SwapChain.Reset();

        // The temporary blocks are deleted here, which also unmaps their buffers; CurrentBlock is
        // nulled so no allocation sees a deleted block.
        for (FRHITemporaryMemoryBlock* block : AllBlocks)
            delete block;
        AllBlocks.clear();
        FreeBlocks.clear();
        InFlightBlocks.clear();
        CurrentBlock.store(nullptr);
    }
    // Objects still referenced elsewhere keep the device alive; the rest go now, while
    // the primary context can still unregister their resources.
    released.clear();

    // The null descriptors are returned to their allocators before the allocators themselves are
    // released below.
    Allocators[0].Free(NullSRV);
    Allocators[0].Free(NullUAV);
    Allocators[1].Free(NullSampler);
    NullSRV = NullUAV = NullSampler = 0;

    // ImmediateContext goes before PrimaryContext because it shares the same object.
    ImmediateContext.Reset();
    PrimaryContext.Reset();
    for (FRHIDescriptorsAllocator& allocator : Allocators)
        allocator.Release();

    ReleaseD2DInterop();
    ReleaseDeviceObjects();
}

void FRHIDevice::ReleaseCommandLists(std::vector<FComPointer<FRHIResource>>& released)
{
    // Only lists still in use are reset, and their kept objects are appended to released. The
    // caller holds DeviceLock, as Shutdown does.
    for (FComPointer<FRHICommandList>& list : CommandListPool)
    {
        if (list->IsInUse())
            list->Reset(&released);
    }
    CommandListPool.clear();
}

void FRHIDevice::ClampMultisampleSettings(uint32_t& sampleCount, uint32_t& quality) const
{
    // Counts above 16 are clamped to 16. A count of 1 or less sets both outputs to 0xFFFFFFFF.
    if (sampleCount > 16)
        sampleCount = 16;
    if (sampleCount <= 1)
    {
        sampleCount = quality = 0xFFFFFFFFu;
        return;
    }
    // An unsupported count steps down to the next one that has quality levels. Example: a request
    // for 8 where counts 8..5 report 0 and count 4 reports 3 becomes 4, and a requested quality of
    // 5 becomes min(5, 2) = 2.
    while (MultisampleQuality[sampleCount] == 0)
    {
        --sampleCount;
        if (sampleCount <= 1)
        {
            sampleCount = quality = 0xFFFFFFFFu;
            return;
        }
    }
    // Every count reaching this line has at least one quality level, so subtracting 1 cannot wrap.
    quality = std::min(quality, MultisampleQuality[sampleCount] - 1);
}

// ---- Raw-object caches ----

ID3D12PipelineState* FRHIDevice::GetGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, uint64_t key)
{
    // The key comes from the caller. Graphics and compute states share PipelineStateCache, so a
    // key must be unique across both kinds. A cache hit returns the pointer without AddRef, and a
    // failure is logged as fatal and left uncached, so the next call tries again.
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = PipelineStateCache.find(key);
    if (it != PipelineStateCache.end())
        return it->second;
    ID3D12PipelineState* state = nullptr;
    if (!Device || FAILED(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, reinterpret_cast<void**>(&state))) ||
        !state)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create GraphicsPipelineState - state is bad ?!");
        return nullptr;
    }
    PipelineStateCache.emplace(key, state);
    return state;
}

ID3D12PipelineState* FRHIDevice::GetComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, uint64_t key)
{
    // This shares the cache and the rules of GetGraphicsPipelineState; only the create call
    // differs.
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = PipelineStateCache.find(key);
    if (it != PipelineStateCache.end())
        return it->second;
    ID3D12PipelineState* state = nullptr;
    if (!Device || FAILED(Device->CreateComputePipelineState(&desc, IID_ID3D12PipelineState, reinterpret_cast<void**>(&state))) ||
        !state)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create ComputePipelineState - state is bad ?!");
        return nullptr;
    }
    PipelineStateCache.emplace(key, state);
    return state;
}

ID3D12CommandSignature* FRHIDevice::GetCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC& desc, ID3D12RootSignature* rootSignature)
{
    // The key is an MD5 over the root signature's address, the argument count, the stride and the
    // argument descriptions. Identical root signatures at different addresses therefore get
    // separate entries. The key is computed before the lock is taken.
    FMD5Context md5;
    FMD5Context::Begin(&md5);
    const uint64_t pointer = uint64_t(reinterpret_cast<uintptr_t>(rootSignature));
    md5.UpdateBytes(&pointer, 8);
    md5.UpdateBytes(&desc.NumArgumentDescs, 4);
    md5.UpdateBytes(&desc.ByteStride, 4);
    if (desc.NumArgumentDescs && desc.pArgumentDescs)
        md5.UpdateBytes(desc.pArgumentDescs, size_t(desc.NumArgumentDescs) * sizeof(D3D12_INDIRECT_ARGUMENT_DESC));
    const uint64_t key = md5.FinishKey();

    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = CommandSignatureCache.find(key);
    if (it != CommandSignatureCache.end())
        return it->second;
    ID3D12CommandSignature* signature = nullptr;
    if (!Device ||
        FAILED(Device->CreateCommandSignature(&desc, rootSignature, IID_ID3D12CommandSignature,
            reinterpret_cast<void**>(&signature))) ||
        !signature)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create CommandSignature !");
        return nullptr;
    }
    CommandSignatureCache.emplace(key, signature);
    return signature;
}

ID3D12RootSignature* FRHIDevice::GetRootSignature(const void* blob, uint32_t size)
{
    // The key comes from the serialized bytes, so equal blobs share one root signature. The cache
    // keeps the only counted reference until Shutdown.
    const uint64_t key = ComputeDataKey(blob, size);
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = RootSignatureCache.find(key);
    if (it != RootSignatureCache.end())
        return it->second;
    ID3D12RootSignature* signature = nullptr;
    if (!Device || FAILED(Device->CreateRootSignature(0, blob, size, IID_ID3D12RootSignature,
        reinterpret_cast<void**>(&signature))) ||
        !signature)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create root signature !");
        return nullptr;
    }
    RootSignatureCache.emplace(key, signature);
    return signature;
}

ID3D12RootSignature* FRHIDevice::SerializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc)
{
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    ID3D12RootSignature* signature = nullptr;
    // Serialization targets RootSignatureVersion as chosen in Init. The error blob's text, when
    // there is one, goes into the fatal log.
    const HRESULT result = D3DX12SerializeVersionedRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION(RootSignatureVersion), &blob, &errors);
    if (FAILED(result) || !blob)
    {
        if (errors)
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create root signature: \n%s\n !",
                static_cast<const char*>(errors->GetBufferPointer()));
        else
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create root signature !");
    }
    else
        signature = GetRootSignature(blob->GetBufferPointer(), uint32_t(blob->GetBufferSize()));
    // Both blobs are released on success and on failure. The returned pointer belongs to
    // RootSignatureCache and is not AddRef'd.
    if (blob)
        blob->Release();
    if (errors)
        errors->Release();
    return signature;
}

uint32_t FRHIDevice::GetSamplerDescriptor(const D3D12_SAMPLER_DESC& desc)
{
    // The key covers every byte of the sampler description. An index is cached only once its
    // descriptor has been written, so two equal descriptions share one slot in the sampler heap.
    const uint64_t key = ComputeDataKey(&desc, sizeof(desc));
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = SamplerDescriptorCache.find(key);
    if (it != SamplerDescriptorCache.end())
        return it->second;
    const uint32_t index = Allocators[1].Allocate();
    // A 0 from Allocate is passed on as it is and not cached, so a later call tries again.
    if (index == 0)
        return 0;
    Device->CreateSampler(&desc, Allocators[1].GetCPUHandle(index));
    SamplerDescriptorCache.emplace(key, index);
    return index;
}

// ---- Ageing ----

void FRHIDevice::Update(float)
{
    // On every eighth frame, up to 8 cached textures, bitmaps or fonts idle past 5 seconds are
    // dropped. Completed command lists and temporary blocks are recycled on every frame.
    ++FrameCounter;
    if ((FrameCounter % 8) == 0)
        ReleaseUnusedResources(5, 8);
    RecycleCompletedWork();
}

void FRHIDevice::ReleaseUnusedResources(uint64_t seconds, int32_t maximumCount)
{
    // The threshold is in the same ticks as EngineClockTicks; 5 seconds gives 5000000000.
    const uint64_t threshold = seconds * GClockFrequency;
    const uint64_t now = EngineClockTicks();
    std::vector<FComPointer<FRHITexture2D>> dropped;
    std::vector<FComPointer<FRHIResource>> droppedOthers;
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        // A maximumCount of -1 never counts down to 0, so PurgeResourceCaches' call sweeps without
        // a limit.
        int32_t remaining = maximumCount;
        // One sweep of a cache: an entry held only by the cache goes once it has been idle
        // longer than the threshold, its idle time starting at the first sweep that finds it
        // unused. Objects without a time stamp (fonts) go at once. Dropped objects are
        // destroyed after the lock: a resource's tracker takes the primary's lock.
        auto sweep = [&](auto& cache, auto& droppedList) -> bool {
            for (auto it = cache.begin(); it != cache.end();)
            {
                if (remaining == 0)
                    return false;
                auto* object = it->second.Get();
                // This is true at compile time only for object types that have an IdleSince
                // member.
                constexpr bool timed = requires { object->IdleSince; };
                // A reference count of 1 means that only the cache still holds the object.
                if (object->GetRefCount() == 1)
                {
                    bool expired = true;
                    if constexpr (timed)
                    {
                        const uint64_t idle = object->IdleSince.load();
                        // Example: with a 5-second threshold and IdleSince stamped at 10 s, the
                        // entry goes at the first sweep after 15 s. A threshold of 0 expires every
                        // entry that only the cache holds.
                        expired = now - idle > threshold || threshold == 0;
                        if (!expired && idle == 0)
                            object->IdleSince.store(now);
                    }
                    if (expired)
                    {
                        droppedList.emplace_back(object);
                        it = cache.erase(it);
                        --remaining;
                        continue;
                    }
                }
                else if constexpr (timed)
                {
                    // An entry that is shared again has its stamp cleared, so its idle time
                    // restarts the next time it is found unused.
                    object->IdleSince.store(0);
                }
                ++it;
            }
            return true;
        };
        // The caches are swept in this order. Once the budget reaches 0, a sweep returns false and
        // the caches after it wait for a later call.
        if (sweep(Texture2DCache, dropped) && sweep(FileTextureCache, droppedOthers) && sweep(BitmapCache, droppedOthers))
            sweep(FontCache, droppedOthers);
    }
}

void FRHIDevice::PurgeResourceCaches()
{
    // The first call drops every texture, bitmap and font that only its cache holds, whatever its
    // age.
    ReleaseUnusedResources(0, -1);
    // This vector is declared before the lock guard, so the compute shaders in it are destroyed
    // after the lock has been released.
    std::vector<FComPointer<FRHIComputeShader>> dropped;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    for (auto it = ComputeShaderCache.begin(); it != ComputeShaderCache.end();)
    {
        if (it->second->GetRefCount() == 1)
        {
            dropped.push_back(std::move(it->second));
            it = ComputeShaderCache.erase(it);
        }
        else
            ++it;
    }
    std::vector<FComPointer<FRHIBaseShader>> droppedStages;
    for (auto it = GraphicsShaderCache.begin(); it != GraphicsShaderCache.end();)
    {
        if (it->second->GetRefCount() == 1)
        {
            droppedStages.push_back(std::move(it->second));
            it = GraphicsShaderCache.erase(it);
        }
        else
            ++it;
    }
    PurgeStateObjectCache();
    // The stage shaders taken from libraries are gone now: unused libraries can follow.
    droppedStages.clear();
    ReleaseShaderLibraryCaches(true);
}

// ---- Command-list pool ----

FComPointer<FRHICommandList> FRHIDevice::AcquireCommandList()
{
    // Each pass of the loop takes DeviceLock anew, resets the lists whose fence has completed and
    // takes the first list that is not in use.
    std::vector<FComPointer<FRHIResource>> released;
    FComPointer<FRHICommandList> result;
    for (;;)
    {
        std::unique_lock<std::recursive_mutex> lock(DeviceLock);
        const uint64_t completed = PrimaryContext ? PrimaryContext->GetCompletedFenceValue() : 0;
        uint64_t smallestPending = ~0ull;
        for (FComPointer<FRHICommandList>& list : CommandListPool)
        {
            const uint64_t fence = list->GetFenceValue();
            if (list->IsInUse() && fence != 0 && fence <= completed)
                list->Reset(&released);
            if (list->GetFenceValue() != 0)
                smallestPending = std::min(smallestPending, list->GetFenceValue());
            if (!list->IsInUse())
            {
                list->MarkInUse();
                result = list;
                break;
            }
        }
        if (result)
            break;
        // At or above the soft limit, with a submission still pending, the loop waits rather than
        // grows. Example: fences 40 and 42 pending with 38 completed means a wait for 40, after
        // which the next pass resets that list and takes it.
        if (CommandListPool.size() >= CommandListSoftLimit && smallestPending != ~0ull && PrimaryContext)
        {
            PrimaryContext->WaitForFence(smallestPending);
            continue;
        }
        // Beyond 256 lists, the request fails with a fatal log and a null result.
        if (CommandListPool.size() > 256)
        {
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Something bad happend with CommandLists management !");
            return nullptr;
        }
        FComPointer<FRHICommandList> list;
        // A new list is marked in use before it joins the pool, so no other thread can take it.
        list.Attach(new FRHICommandList(this, FRHIRT_CommandList));
        list->MarkInUse();
        CommandListPool.push_back(list);
        result = list;
        break;
    }
    // The objects of reset lists are dropped outside the device lock: a resource's last
    // release takes the primary context's lock.
    released.clear();
    return result;
}

void FRHIDevice::ReturnCommandList(const FComPointer<FRHICommandList>& list)
{
    if (!list)
        return;
    std::vector<FComPointer<FRHIResource>> released;
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceLock);
        // Only a list that was never submitted (fence 0) is reset here. A submitted list stays in
        // use until a later pass finds its fence completed.
        if (list->IsInUse() && list->GetFenceValue() == 0)
            list->Reset(&released);
    }
}

void FRHIDevice::FlushUploadCommandList()
{
    {
        std::lock_guard<std::recursive_mutex> lock(UploadLock);
        // This first check avoids taking a fresh list when there is nothing to submit.
        if (!UploadCommandList || UploadCommandList->GetCommandCount() == 0 || !PrimaryContext)
            return;
    }
    // The next list is taken before the upload lock: the device lock is never taken
    // under it (shutdown takes them the other way round).
    FComPointer<FRHICommandList> next = AcquireCommandList();
    {
        std::lock_guard<std::recursive_mutex> lock(UploadLock);
        // The count is checked again, because another thread may have flushed between the two
        // locks.
        if (UploadCommandList && UploadCommandList->GetCommandCount() != 0)
        {
            UploadCommandList->Execute(this, PrimaryContext.Get(), nullptr);
            // Detach moves the fresh list's reference into UploadCommandList and leaves next null,
            // so the return below runs only when no swap happened.
            UploadCommandList.Attach(next.Detach());
        }
    }
    if (next)
        ReturnCommandList(next);
}

void FRHIDevice::RecycleCompletedWork()
{
    std::vector<FComPointer<FRHIResource>> released;
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceLock);
        const uint64_t completed = PrimaryContext ? PrimaryContext->GetCompletedFenceValue() : 0;
        // Lists whose fence has completed are reset, and their kept objects go into released,
        // which is destroyed after the lock.
        for (FComPointer<FRHICommandList>& list : CommandListPool)
        {
            const uint64_t fence = list->GetFenceValue();
            if (list->IsInUse() && fence != 0 && fence <= completed)
                list->Reset(&released);
        }
        for (size_t i = 0; i < InFlightBlocks.size();)
        {
            FRHITemporaryMemoryBlock* block = InFlightBlocks[i];
            // Example: a block retired at fence 12 stays in flight while the completed value is
            // 11. At 12 it is freed, unless an in-use list still references its buffer.
            bool busy = block->RetiredAtFence > completed;
            // A list still being recorded (fence 0) counts: it will read the block later.
            for (size_t l = 0; !busy && l < CommandListPool.size(); ++l)
            {
                FRHICommandList* list = CommandListPool[l].Get();
                if (list->IsInUse() && list->ReferencesResource(block->Buffer->GetResource()))
                    busy = true;
            }
            if (busy)
            {
                ++i;
                continue;
            }
            // Used goes back to 0, so the block hands out offsets from its start again.
            block->Used.store(0);
            FreeBlocks.push_back(block);
            // i does not advance after an erase, so the element that moved into slot i is examined
            // next.
            InFlightBlocks.erase(InFlightBlocks.begin() + ptrdiff_t(i));
        }
    }
}

bool FRHIDevice::WaitForResourceIdle(const FComPointer<FRHIGPUResource>& resource, bool wait)
{
    if (!resource)
        return true;
    // This allows one flush of the upload list per call before an unsubmitted reference makes the
    // call give up.
    bool uploadsFlushed = false;
    for (;;)
    {
        std::vector<FComPointer<FRHIResource>> released;
        bool recordedByPrimary = false;
        bool recordedElsewhere = false;
        {
            std::lock_guard<std::recursive_mutex> lock(DeviceLock);
            const uint64_t completed = PrimaryContext ? PrimaryContext->GetCompletedFenceValue() : 0;
            uint64_t last = 0;
            for (FComPointer<FRHICommandList>& list : CommandListPool)
            {
                if (!list->IsInUse())
                    continue;
                const uint64_t fence = list->GetFenceValue();
                if (fence != 0 && fence <= completed)
                {
                    list->Reset(&released);
                    continue;
                }
                if (!list->ReferencesResource(resource))
                    continue;
                // Submitted references add to the highest fence to wait for. Unsubmitted ones are
                // split into the primary's current list and any other list.
                if (fence != 0)
                    last = std::max(last, fence);
                else if (PrimaryContext && PrimaryContext->GetCommandList() == list.Get())
                    recordedByPrimary = true;
                else
                    recordedElsewhere = true;
            }
            // With only submitted references, the result is true when nothing references the
            // resource, false when waiting is not allowed, and otherwise true after waiting for
            // the highest fence.
            if (!recordedByPrimary && !recordedElsewhere)
            {
                if (last == 0)
                    return true;
                if (!wait)
                    return false;
                PrimaryContext->WaitForFence(last);
                return true;
            }
        }
        released.clear();
        if (!wait)
            return false;
        // A list not yet submitted uses the resource. The primary's own list and the upload
        // list are submitted from here. A list of another context cannot be: it is executed
        // only after that context ended it, which may be this very thread's next step, so
        // waiting for it could last for ever and the wait is refused.
        if (recordedByPrimary)
            PrimaryContext->Flush();
        else if (!uploadsFlushed)
        {
            FlushUploadCommandList();
            uploadsFlushed = true;
        }
        else
            return false;
    }
}

void FRHIDevice::WaitForGPU()
{
    if (!PrimaryContext)
        return;
    // The work is flushed, a new fence is signalled and the call blocks until it is reached, so
    // every submission made before the call has finished.
    PrimaryContext->Flush();
    const uint64_t value = PrimaryContext->NextFenceValue();
    PrimaryContext->Signal(value);
    PrimaryContext->WaitForFence(value);
}

// ---- Temporary memory ----

FRHITemporaryMemoryBlock::FRHITemporaryMemoryBlock(FRHIDevice* device)
{
    // Each block is a single upload-heap buffer of BlockSize bytes. On failure the block is left
    // without a Buffer.
    ID3D12Resource* resource = CreateCommittedBuffer(device->GetD3DDevice(), D3D12_HEAP_TYPE_UPLOAD, BlockSize,
        D3D12_RESOURCE_FLAG_NONE,
        D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!resource)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create temporary memory buffer !");
        return;
    }
    Buffer.Attach(new FRHIGPUUploadBuffer(device, resource));
    void* mapped = nullptr;
    // The buffer stays mapped for the block's lifetime; the destructor unmaps it before the buffer
    // goes.
    resource->Map(0, nullptr, &mapped);
    MappedBase = static_cast<uint8_t*>(mapped);
}

FRHITemporaryMemoryBlock::~FRHITemporaryMemoryBlock()
{
    if (Buffer && Buffer->GetResource())
        Buffer->GetResource()->Unmap(0, nullptr);
    Buffer.Reset();
}

namespace
{
bool TryBump(FRHITemporaryMemoryBlock* block, uint32_t aligned, uint32_t& offset)
{
    // When compare_exchange_weak fails, it reloads seen, so the capacity test is repeated with the
    // current value. A request that does not fit leaves Used unchanged.
    uint32_t seen = block->Used.load();
    for (;;)
    {
        // The sum is computed in 64 bits so it cannot wrap. Example: with a Capacity of 1024 and
        // Used at 1008, a 32-byte request fails because 1040 exceeds 1024.
        if (uint64_t(seen) + aligned > block->Capacity)
            return false;
        if (block->Used.compare_exchange_weak(seen, seen + aligned))
        {
            offset = seen;
            return true;
        }
    }
}
} // namespace

FRHITemporaryAllocation FRHIDevice::AllocateTemporaryMemory(uint32_t size)
{
    // The check uses the unaligned size.
    if (size > FRHITemporaryMemoryBlock::BlockSize)
    {
        // No block can ever hold it; retrying would loop for ever.
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Temporary memory request of %u bytes exceeds the block size of %u bytes !",
            size, FRHITemporaryMemoryBlock::BlockSize);
        return {};
    }
    // Sizes are rounded up to 16 bytes: 20 becomes 32, 16 stays 16, and 0 stays 0.
    const uint32_t aligned = (size + 15u) & ~15u;
    for (;;)
    {
        uint32_t offset = 0;
        // The fast path takes no lock, so concurrent callers bump the same current block.
        if (FRHITemporaryMemoryBlock* block = CurrentBlock.load())
        {
            if (TryBump(block, aligned, offset))
                return {block->Buffer, block->MappedBase, offset};
        }
        std::lock_guard<std::recursive_mutex> lock(DeviceLock);
        if (FRHITemporaryMemoryBlock* block = CurrentBlock.load())
        {
            // The bump is retried under the lock, since another thread may already have installed
            // a fresh block.
            if (TryBump(block, aligned, offset))
                return {block->Buffer, block->MappedBase, offset};
            // Allocations handed out before now may be recorded into the next submission.
            block->RetiredAtFence = PrimaryContext ? PrimaryContext->GetFenceValue() + 1 : 0;
            // Example: with the primary's fence at 41, the block retires at 42.
            // RecycleCompletedWork frees it once the completed value reaches 42 and no in-use list
            // references it.
            InFlightBlocks.push_back(block);
            CurrentBlock.store(nullptr);
        }
        // The free list is refilled from finished blocks before a new block is made. The loop then
        // repeats the bump on whichever block became current.
        if (FreeBlocks.empty())
            RecycleCompletedWork();
        if (FreeBlocks.empty())
        {
            auto* block = new FRHITemporaryMemoryBlock(this);
            AllBlocks.push_back(block);
            CurrentBlock.store(block);
        }
        else
        {
            CurrentBlock.store(FreeBlocks.back());
            FreeBlocks.pop_back();
        }
    }
}

void FRHIDevice::UploadTextureData(ID3D12Resource* resource, const void* data, uint32_t rowPitch, uint32_t finalState)
{
    if (!Device || !resource || !data)
        return;
    // Only subresource 0 is uploaded. GetCopyableFootprints gives the staging layout, the row
    // count, the unpadded bytes per row and the total size.
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT rows = 0;
    UINT64 rowBytes = 0;
    UINT64 total = 0;
    Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowBytes, &total);

    ID3D12Resource* upload =
        CreateCommittedBuffer(Device, D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!upload)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
        return;
    }
    FComPointer<FRHIGPUUploadBuffer> staging;
    staging.Attach(new FRHIGPUUploadBuffer(this, upload));
    uint8_t* mapped = nullptr;
    upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped));
    // Each row is copied to the footprint's aligned pitch. Example: a 100-texel RGBA8 row has 400
    // bytes but a 512-byte footprint pitch, so source row i at data + i*rowPitch lands at Offset +
    // i*512, and only min(400, rowPitch) bytes are copied.
    for (UINT row = 0; row < rows; ++row)
        memcpy(mapped + footprint.Offset + uint64_t(row) * footprint.Footprint.RowPitch,
            static_cast<const uint8_t*>(data) + uint64_t(row) * rowPitch, size_t(std::min<UINT64>(rowBytes, rowPitch)));
    upload->Unmap(0, nullptr);

    // Recording takes UploadLock. The copy assumes the destination is already in COPY_DEST, and
    // the barrier moves it to finalState.
    std::lock_guard<std::recursive_mutex> lock(UploadLock);
    ID3D12GraphicsCommandList* list = UploadCommandList->GetList();
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = resource;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = upload;
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = footprint;
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    const D3D12_RESOURCE_BARRIER barrier = MakeTransitionBarrier(resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
        D3D12_RESOURCE_STATE_COPY_DEST, finalState);
    list->ResourceBarrier(1, &barrier);
    // The copy and the barrier count as 2 commands, which makes GetCommandCount non-zero so that
    // FlushUploadCommandList submits the list.
    UploadCommandList->AddCommand(2);
    // The staging wrapper is handed to KeepAlive in the same way as the destination below.
    UploadCommandList->KeepAlive(staging.Get());
    // The destination lives until the copy has run, even when its owner goes first.
    resource->AddRef();
    FComPointer<FRHIGPUUploadBuffer> destination;
    destination.Attach(new FRHIGPUUploadBuffer(this, resource));
    UploadCommandList->KeepAlive(destination.Get());
}

bool FRHIDevice::UploadSubresources(ID3D12Resource* resource, const D3D12_SUBRESOURCE_DATA* data, uint32_t count, uint32_t finalState)
{
    if (!Device || !resource || !data || count == 0)
        return false;
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints(count);
    std::vector<UINT> rows(count);
    std::vector<UINT64> rowBytes(count);
    UINT64 total = 0;
    // Footprints start at subresource 0 and cover count subresources.
    Device->GetCopyableFootprints(&desc, 0, count, 0, footprints.data(), rows.data(), rowBytes.data(), &total);

    ID3D12Resource* upload =
        CreateCommittedBuffer(Device, D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!upload)
        return false;
    FComPointer<FRHIGPUUploadBuffer> staging;
    staging.Attach(new FRHIGPUUploadBuffer(this, upload));
    uint8_t* mapped = nullptr;
    // On a map failure, false is returned before anything has been recorded.
    if (FAILED(upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped))) || !mapped)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint = footprints[i];
        // Each row copies at most the source pitch, even when the footprint's row is longer.
        const size_t copyBytes = size_t(std::min<UINT64>(rowBytes[i], UINT64(data[i].RowPitch)));
        // For volume data, a slice's destination stride is the footprint RowPitch times the row
        // count, and its source stride is SlicePitch.
        for (UINT slice = 0; slice < footprint.Footprint.Depth; ++slice)
            for (UINT row = 0; row < rows[i]; ++row)
                memcpy(mapped + footprint.Offset + uint64_t(slice) * footprint.Footprint.RowPitch * rows[i] +
                           uint64_t(row) * footprint.Footprint.RowPitch,
                    static_cast<const uint8_t*>(data[i].pData) + uint64_t(slice) * uint64_t(data[i].SlicePitch) +
                        uint64_t(row) * uint64_t(data[i].RowPitch),
                    copyBytes);
    }
    upload->Unmap(0, nullptr);

    std::lock_guard<std::recursive_mutex> lock(UploadLock);
    ID3D12GraphicsCommandList* list = UploadCommandList->GetList();
    for (uint32_t i = 0; i < count; ++i)
    {
        D3D12_TEXTURE_COPY_LOCATION dst{};
        dst.pResource = resource;
        dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        dst.SubresourceIndex = i;
        D3D12_TEXTURE_COPY_LOCATION src{};
        src.pResource = upload;
        src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        src.PlacedFootprint = footprints[i];
        list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
    const D3D12_RESOURCE_BARRIER barrier = MakeTransitionBarrier(resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
        D3D12_RESOURCE_STATE_COPY_DEST, finalState);
    list->ResourceBarrier(1, &barrier);
    // One copy per subresource plus one barrier: three mips record 4 commands.
    UploadCommandList->AddCommand(count + 1);
    UploadCommandList->KeepAlive(staging.Get());
    resource->AddRef();
    FComPointer<FRHIGPUUploadBuffer> destination;
    destination.Attach(new FRHIGPUUploadBuffer(this, resource));
    UploadCommandList->KeepAlive(destination.Get());
    return true;
}

void FRHIDevice::UploadBufferData(ID3D12Resource* resource, const void* data, uint32_t size, uint32_t finalState)
{
    // A zero size or a null pointer records nothing.
    if (!Device || !resource || !data || size == 0)
        return;
    ID3D12Resource* upload =
        CreateCommittedBuffer(Device, D3D12_HEAP_TYPE_UPLOAD, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!upload)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
        return;
    }
    FComPointer<FRHIGPUUploadBuffer> staging;
    staging.Attach(new FRHIGPUUploadBuffer(this, upload));
    void* mapped = nullptr;
    upload->Map(0, nullptr, &mapped);
    memcpy(mapped, data, size);
    upload->Unmap(0, nullptr);

    std::lock_guard<std::recursive_mutex> lock(UploadLock);
    ID3D12GraphicsCommandList* list = UploadCommandList->GetList();
    // The whole size is copied from offset 0 of the staging buffer to offset 0 of the destination.
    list->CopyBufferRegion(resource, 0, upload, 0, size);
    const D3D12_RESOURCE_BARRIER barrier = MakeTransitionBarrier(resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
        D3D12_RESOURCE_STATE_COPY_DEST, finalState);
    list->ResourceBarrier(1, &barrier);
    // The copy and the barrier count as 2 commands, as in UploadTextureData.
    UploadCommandList->AddCommand(2);
    UploadCommandList->KeepAlive(staging.Get());
    resource->AddRef();
    FComPointer<FRHIGPUUploadBuffer> destination;
    destination.Attach(new FRHIGPUUploadBuffer(this, resource));
    UploadCommandList->KeepAlive(destination.Get());
}

// ---- Presentation ----

bool FRHIDevice::Present(FWindowInterface* targetWindow, bool vsync, bool followWindowSize)
{
    if (!Device)
        return false;
    if (!SwapChain)
    {
        // Off screen: the frame is submitted and the CPU stays at most one frame ahead.
        PrimaryContext->Flush();
        // Off screen, the call waits for the previous frame's fence after signalling the current
        // one. Example: frame N signals 10 and waits for 9, and the first frame, with
        // LastFrameFence at 0, does not wait.
        const uint64_t previous = LastFrameFence;
        LastFrameFence = PrimaryContext->NextFenceValue();
        PrimaryContext->Signal(LastFrameFence);
        if (previous)
            PrimaryContext->WaitForFence(previous);
        LastFrameDraws = FrameDraws.exchange(0);
        LastFramePrimitives = FramePrimitives.exchange(0);
        return false;
    }
    // Presenting into a window other than the swap chain's is refused with a fatal log.
    if (targetWindow && targetWindow->GetHandle() != SwapChain->GetWindow())
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Present into external window !");
        return false;
    }
    bool result = false;
    // This is the normal path: no fullscreen change is pending and the chain belongs to the main
    // window.
    if (Fullscreen == RequestedFullscreen && SwapChain->GetWindow() == Window->GetHandle())
    {
        FRHITexture2DBackBuffer* presented = BackBuffers[CurrentBackBuffer].Get();
        presented->TransitionToPresent(PrimaryContext.Get(), false);
        PrimaryContext->Flush();
        // The back buffer records the fence value of the submission that last used it.
        presented->MarkSubmitted(PrimaryContext->GetFenceValue());
        SwapChain->Present(vsync);
        if (followWindowSize)
        {
            const FWindowRect client = Window->GetClientRect();
            // The new size has a floor of 320x240: a 200x900 client area gives 320x900.
            const uint32_t width = uint32_t(std::max(client.Right - client.Left, 320));
            const uint32_t height = uint32_t(std::max(client.Bottom - client.Top, 240));
            const uint32_t oldWidth = SwapChain->GetDesc().Width;
            const uint32_t oldHeight = SwapChain->GetDesc().Height;
            if (width != oldWidth || height != oldHeight)
            {
                // The GPU is waited for before the back buffers are released, since DXGI needs
                // their references gone before a resize.
                WaitForGPU();
                ReleaseBackBuffers();
                if (SwapChain->Resize(width, height))
                    result = true;
                // A failed resize leaves the buffers released: they are rebuilt at the old size.
                else if (!SwapChain->Resize(oldWidth, oldHeight))
                {
                    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to resize SwapChain !");
                    return false;
                }
                // The buffers are reattached whether the resize succeeded or fell back to the old
                // size.
                AttachBackBuffers();
            }
        }
        // After Present the chain's index moves on, so the next buffer is transitioned for the
        // next frame.
        CurrentBackBuffer = SwapChain->GetCurrentBackBufferIndex();
        BackBuffers[CurrentBackBuffer]->TransitionToRenderTarget(PrimaryContext.Get(), true);
    }
    else
    {
        // This branch runs on a fullscreen change or a window mismatch. The chain is rebuilt in
        // the requested mode at the current client size, and the result reports whether the size
        // changed.
        Fullscreen = RequestedFullscreen;
        WaitForGPU();
        ReleaseBackBuffers();
        const uint32_t oldWidth = SwapChain->GetDesc().Width;
        const uint32_t oldHeight = SwapChain->GetDesc().Height;
        SwapChain->ReleaseSwapChain();
        const FWindowRect client = Window->GetClientRect();
        const uint32_t width = uint32_t(std::max(client.Right - client.Left, 320));
        const uint32_t height = uint32_t(std::max(client.Bottom - client.Top, 240));
        result = width != oldWidth || height != oldHeight;
        IDXGISwapChain3* chain = CreateDXGISwapChain(PrimaryContext->GetQueue(), width, height, Fullscreen != 0);
        if (!chain)
        {
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create SwapChain !");
            return false;
        }
        SwapChain->AttachSwapChain(chain, Window->GetHandle(), Fullscreen != 0);
        AttachBackBuffers();
        CurrentBackBuffer = SwapChain->GetCurrentBackBufferIndex();
        BackBuffers[CurrentBackBuffer]->TransitionToRenderTarget(PrimaryContext.Get(), false);
    }
    // The per-frame counters are latched for readers and reset to 0 in one atomic step each.
    LastFrameDraws = FrameDraws.exchange(0);
    LastFramePrimitives = FramePrimitives.exchange(0);
    return result;
}

void FRHIDevice::RequestFullscreen(bool fullscreen)
{
    // Without a swap chain the request is ignored. Otherwise it is only recorded, and the next
    // Present applies it by rebuilding the chain.
    if (SwapChain && uint8_t(fullscreen ? 1 : 0) != Fullscreen)
        RequestedFullscreen = fullscreen ? 1 : 0;
}

// ---- Object factory ----

uint64_t FRHIDevice::ComputeFileTextureKey(const char* fileName, bool generateMips, bool sRGB)
{
    // Each flag XORs a fixed constant into the path key, so one file loaded with different mip and
    // sRGB choices takes up to four separate cache keys.
    uint64_t key = ComputePathKey(fileName);
    if (!generateMips)
        key ^= 0xDEADBEEFBAADDEADull;
    if (sRGB)
        key ^= 0xC84ACEBEE77DBCDCull;
    return key;
}

namespace
{
template <typename T>
FComPointer<T> WithResource(FComPointer<T> object)
{
    // An object created without an underlying resource comes back as null. The argument's
    // reference then releases the object.
    return object && object->GetResource() ? object : nullptr;
}
} // namespace

FComPointer<FRHITexture2D> FRHIDevice::CreateTexture2D(uint32_t width, uint32_t height, uint32_t format, uint32_t mips,
    bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
    bool useClearValue, uint32_t clearFormat, bool sharedWith2D, const void* initialData, uint32_t rowPitch)
{
    if (!Device)
        return nullptr;
    // Every resource creator below returns null when there is no device or when construction
    // produced no resource.
    return WithResource(MakeComPointer<FRHITexture2D>(this, width, height, format, mips, cpuWritable, renderTarget, depthStencil,
        unorderedAccess, reservedUsage, cpuReadable, sRGB, useClearValue, clearFormat, sharedWith2D, initialData, rowPitch));
}

FComPointer<FRHITexture2DMS> FRHIDevice::CreateTexture2DMS(uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t quality,
    uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue, uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture2DMS>(this, width, height, sampleCount, quality, format, renderTarget, depthStencil,
        sRGB, useClearValue, clearFormat));
}

FComPointer<FRHITexture1D> FRHIDevice::CreateTexture1D(uint32_t width, uint32_t format, bool cpuWritable, bool cpuReadable,
    bool unorderedAccess, bool sRGB, bool useClearValue, uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture1D>(this, width, format, cpuWritable, cpuReadable, unorderedAccess, sRGB,
        useClearValue, clearFormat));
}

FComPointer<FRHITexture2DArray> FRHIDevice::CreateTexture2DArray(uint32_t width, uint32_t height, uint32_t slices, uint32_t format,
    uint32_t mips, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable,
    bool sRGB, bool useClearValue, uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture2DArray>(this, width, height, slices, format, mips, cpuWritable, renderTarget,
        depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB, useClearValue, clearFormat));
}

FComPointer<FRHITexture2DMSArray> FRHIDevice::CreateTexture2DMSArray(uint32_t width, uint32_t height, uint32_t sampleCount,
    uint32_t quality, uint32_t slices, uint32_t format, bool renderTarget, bool depthStencil, bool sRGB, bool useClearValue,
    uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture2DMSArray>(this, width, height, sampleCount, quality, slices, format, renderTarget,
        depthStencil, sRGB, useClearValue, clearFormat));
}

FComPointer<FRHITextureCubemap> FRHIDevice::CreateTextureCubemap(uint32_t edge, uint32_t format, uint32_t mips, bool cpuWritable,
    bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB, bool useClearValue,
    uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITextureCubemap>(this, edge, format, mips, cpuWritable, renderTarget, depthStencil,
        unorderedAccess, reservedUsage, cpuReadable, sRGB, useClearValue, clearFormat));
}

FComPointer<FRHITextureCubemapArray> FRHIDevice::CreateTextureCubemapArray(uint32_t edge, uint32_t cubes, uint32_t format,
    uint32_t mips, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable,
    bool sRGB, bool useClearValue, uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITextureCubemapArray>(this, edge, cubes, format, mips, cpuWritable, renderTarget,
        depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB, useClearValue, clearFormat));
}

FComPointer<FRHITexture3D> FRHIDevice::CreateTexture3D(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
    uint32_t mips,
    bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool reservedUsage, bool cpuReadable, bool sRGB,
    bool useClearValue, uint32_t clearFormat)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture3D>(this, width, height, depth, format, mips, cpuWritable, renderTarget,
        depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB, useClearValue, clearFormat));
}

FComPointer<FRHITexture2D> FRHIDevice::CreateTexture2DView(FRHITexture2D* source, uint32_t format, uint32_t firstMip,
    uint32_t mipEnd, bool sRGB, bool stencilView)
{
    if (!Device)
        return nullptr;
    // View creators build a second object over source's resource with the given format and ranges,
    // and go through the same resource check.
    return WithResource(MakeComPointer<FRHITexture2D>(this, source, format, firstMip, mipEnd, sRGB, stencilView));
}

FComPointer<FRHITexture2DArray> FRHIDevice::CreateTexture2DArrayView(FRHITexture2DArray* source, uint32_t format, uint32_t firstMip,
    uint32_t mipEnd, uint32_t firstSlice, uint32_t sliceEnd, bool sRGB)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture2DArray>(this, source, format, firstMip, mipEnd, firstSlice, sliceEnd, sRGB));
}

FComPointer<FRHITexture1D> FRHIDevice::CreateTexture1DView(FRHITexture1D* source, uint32_t format, bool sRGB)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture1D>(this, source, format, sRGB));
}

FComPointer<FRHITextureCubemap> FRHIDevice::CreateTextureCubemapView(FRHITextureCubemap* source, uint32_t format, uint32_t firstMip,
    uint32_t mipEnd, bool sRGB)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITextureCubemap>(this, source, format, firstMip, mipEnd, sRGB));
}

FComPointer<FRHITextureCubemapArray> FRHIDevice::CreateTextureCubemapArrayView(FRHITextureCubemapArray* source, uint32_t format,
    uint32_t firstMip, uint32_t mipEnd, uint32_t firstCube, uint32_t cubeEnd, bool sRGB)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITextureCubemapArray>(this, source, format, firstMip, mipEnd, firstCube, cubeEnd, sRGB));
}

FComPointer<FRHITexture3D> FRHIDevice::CreateTexture3DView(FRHITexture3D* source, uint32_t format, uint32_t firstMip,
    uint32_t mipEnd,
    bool sRGB)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHITexture3D>(this, source, format, firstMip, mipEnd, sRGB));
}

FComPointer<FRHITexture2D> FRHIDevice::CreateTexture2DFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB,
    int32_t compressRequest)
{
    if (!Device)
        return nullptr;
    // 2D file textures have their own cache, Texture2DCache, and also pass noCache and
    // compressRequest through. The other file kinds share FileTextureCache, which is keyed by type
    // and key.
    return FindOrLoadCachedTexture<FRHITexture2D>(CacheLock, Texture2DCache, ComputeFileTextureKey(fileName, generateMips, sRGB), noCache,
        compressRequest, [&] { return new FRHITexture2D(this, fileName, generateMips, sRGB); });
}

FComPointer<FRHITexture1D> FRHIDevice::CreateTexture1DFromFile(const char* fileName, bool noCache, bool sRGB)
{
    if (!Device)
        return nullptr;
    // The key is built with generateMips false, so a 1D texture uses the same key whether or not
    // mips would be generated.
    return FindOrLoadFileTexture<FRHITexture1D>(CacheLock, FileTextureCache, FRHIRT_Texture1D,
        ComputeFileTextureKey(fileName, false, sRGB), noCache, [&] { return new FRHITexture1D(this, fileName, sRGB); });
}

namespace
{
// The file-backed kinds made from one file name with a choice of mips.
template <typename T>
FComPointer<T> FindOrLoadMippedFileTexture(FRHIDevice* device, std::recursive_mutex& lock,
    std::map<std::pair<int32_t, uint64_t>, FComPointer<FRHITexture>>& cache, int32_t type, const char* fileName, bool generateMips,
    bool noCache, bool sRGB)
{
    // The lambda builds a new object only when no cached entry serves the request.
    return FindOrLoadFileTexture<T>(lock, cache, type, FRHIDevice::ComputeFileTextureKey(fileName, generateMips, sRGB), noCache,
        [&] { return new T(device, fileName, generateMips, sRGB); });
}
} // namespace

FComPointer<FRHITexture2DArray> FRHIDevice::CreateTexture2DArrayFromFile(const char* fileName, bool generateMips, bool noCache,
    bool sRGB)
{
    if (!Device)
        return nullptr;
    return FindOrLoadMippedFileTexture<FRHITexture2DArray>(this, CacheLock, FileTextureCache, FRHIRT_Texture2DArray, fileName,
        generateMips, noCache, sRGB);
}

FComPointer<FRHITextureCubemap> FRHIDevice::CreateTextureCubemapFromFile(const char* fileName, bool generateMips, bool noCache,
    bool sRGB)
{
    if (!Device)
        return nullptr;
    return FindOrLoadMippedFileTexture<FRHITextureCubemap>(this, CacheLock, FileTextureCache, FRHIRT_TextureCubemap, fileName,
        generateMips, noCache, sRGB);
}

FComPointer<FRHITexture3D> FRHIDevice::CreateTexture3DFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB)
{
    if (!Device)
        return nullptr;
    return FindOrLoadMippedFileTexture<FRHITexture3D>(this, CacheLock, FileTextureCache, FRHIRT_Texture3D, fileName, generateMips,
        noCache, sRGB);
}

size_t FRHIDevice::GetCachedFileTextureCount()
{
    // This reads under CacheLock; the count may change once the lock is released.
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return FileTextureCache.size();
}

FComPointer<FRHIVertexBuffer> FRHIDevice::CreateVertexBuffer(uint32_t size, bool cpuWritable, bool cpuReadable,
    bool unorderedAccess,
    bool immutable, bool indirectArgs, uint32_t stride, const void* initialData)
{
    if (!Device)
        return nullptr;
    // Buffers go through the same null-device and resource checks as textures.
    return WithResource(MakeComPointer<FRHIVertexBuffer>(this, size, cpuWritable, cpuReadable, unorderedAccess, immutable,
        indirectArgs, stride, initialData));
}

FComPointer<FRHIIndexBuffer> FRHIDevice::CreateIndexBuffer(uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess,
    bool immutable, uint32_t stride, const void* initialData)
{
    if (!Device)
        return nullptr;
    return WithResource(MakeComPointer<FRHIIndexBuffer>(this, size, cpuWritable, cpuReadable, unorderedAccess, immutable, stride,
        initialData));
}

FComPointer<FRHIRenderstate> FRHIDevice::CreateRenderstate()
{
    // Objects without a GPU resource need only a device.
    return Device ? MakeComPointer<FRHIRenderstate>(this) : nullptr;
}

FComPointer<FRHILinkedProgram> FRHIDevice::CreateLinkedProgram()
{
    return Device ? MakeComPointer<FRHILinkedProgram>(this) : nullptr;
}

FComPointer<FRHIVertexDeclaration> FRHIDevice::CreateVertexDeclaration()
{
    return Device ? MakeComPointer<FRHIVertexDeclaration>(this) : nullptr;
}

FComPointer<FRHIFramebuffer> FRHIDevice::CreateFramebuffer(const char* name)
{
    if (!Device)
        return nullptr;
    return MakeComPointer<FRHIFramebuffer>(this, name);
}

FComPointer<FRHIContext> FRHIDevice::CreateContext(const char* name)
{
    if (!Device)
        return nullptr;
    return MakeComPointer<FRHIContext>(this, name);
}

FComPointer<FRHIOcclusionQuery> FRHIDevice::CreateOcclusionQuery(const char* name, uint32_t slotCount)
{
    FComPointer<FRHIOcclusionQuery> query;
    // The query is made even without a device. When IsValid reports false, null is returned and
    // the object goes with the local reference.
    query.Attach(new FRHIOcclusionQuery(this, name, slotCount));
    return query->IsValid() ? query : nullptr;
}

FComPointer<FRHITimeQuery> FRHIDevice::CreateTimeQuery()
{
    FComPointer<FRHITimeQuery> query;
    // Unlike occlusion queries, time queries are not checked for validity.
    query.Attach(new FRHITimeQuery(this));
    return query;
}

FComPointer<FRHIDisjointQuery> FRHIDevice::CreateDisjointQuery()
{
    FComPointer<FRHIDisjointQuery> query;
    query.Attach(new FRHIDisjointQuery(this));
    return query;
}

FComPointer<FRHIPerformanceBlock> FRHIDevice::CreatePerformanceBlock()
{
    FComPointer<FRHIPerformanceBlock> block;
    block.Attach(new FRHIPerformanceBlock(this));
    return block;
}

FComPointer<FRHITextureSampler> FRHIDevice::CreateTextureSampler()
{
    return Device ? MakeComPointer<FRHITextureSampler>(this) : nullptr;
}

FComPointer<FRHITextureSampler> FRHIDevice::GetDefaultSampler(uint32_t index) const
{
    // Indices 0..3 follow Init's point/linear and clamp/wrap table; any other index, or a missing
    // device, gives null. The result is a new reference.
    if (!Device || index > 3)
        return nullptr;
    return DefaultSamplers[index];
}

void FRHIDevice::ResizeVirtualFramebuffer(uint32_t width, uint32_t height)
{
    if (!VirtualFramebuffer || !VirtualColorTexture)
        return;
    // Nothing happens when the size is unchanged. Otherwise both the framebuffer and its texture
    // are replaced.
    if (VirtualColorTexture->Width == width && VirtualColorTexture->Height == height)
        return;
    CreateVirtualFramebuffer(width, height);
}

D3D12_SHADER_RESOURCE_VIEW_DESC FRHIDevice::GetBackBufferSRVDesc(bool useVirtual) const
{
    D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
    // The virtual texture is used when it is asked for and exists; otherwise the current back
    // buffer is used. Off screen no back buffer exists, so the Format stays UNKNOWN.
    FRHITexture* texture = useVirtual && VirtualColorTexture ? static_cast<FRHITexture*>(VirtualColorTexture.Get())
                                                             : static_cast<FRHITexture*>(BackBuffers[CurrentBackBuffer].Get());
    if (texture && texture->Format)
        desc.Format = FormatToDXGI(texture->Format, texture->GetType(), false, texture->SRGB != 0, false);
    desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    desc.Texture2D.MostDetailedMip = 0;
    desc.Texture2D.MipLevels = 1;
    desc.Texture2D.PlaneSlice = 0;
    desc.Texture2D.ResourceMinLODClamp = 0.0f;
    return desc;
}

HRESULT FRHIDevice::ReportLiveObjects()
{
    IDXGIDebug* debug = nullptr;
    // Without the DXGI debug interface the call returns 0, which is S_OK.
    if (FAILED(DXGIGetDebugInterface(IID_IDXGIDebug, reinterpret_cast<void**>(&debug))) || !debug)
        return 0;
    const HRESULT result = debug->ReportLiveObjects(DXGI_DEBUG_ALL, DXGI_DEBUG_RLO_ALL);
    debug->Release();
    return result;
}

// ---- Diagnostics ----

size_t FRHIDevice::GetCommandListPoolSize()
{
    // Each diagnostic getter reads under the lock that guards its container: DeviceLock for the
    // pool and the blocks, CacheLock for the caches.
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    return CommandListPool.size();
}

size_t FRHIDevice::GetFreeTemporaryBlockCount()
{
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    return FreeBlocks.size();
}

size_t FRHIDevice::GetTemporaryBlockCount()
{
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    return AllBlocks.size();
}

size_t FRHIDevice::GetCachedTexture2DCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return Texture2DCache.size();
}

size_t FRHIDevice::GetCachedComputeShaderCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return ComputeShaderCache.size();
}

bool FRHIDevice::IsTexture2DCached(uint64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    // count returns 0 or 1 for the key in this map.
    return Texture2DCache.count(key) != 0;
}
