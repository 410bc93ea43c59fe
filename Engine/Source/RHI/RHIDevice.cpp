#include "RHI/RHIDevice.h"

#include "Application/EngineClock.h"
#include "Application/WindowInterface.h"
#include "Core/Log.h"
#include "Core/NameKey.h"

#include <directx/d3dx12.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// Ticks of the engine clock as the device counts them (nanoseconds).
constexpr uint64_t GClockFrequency = 1000000000ull;

uint64_t EngineClockTicks()
{
    return uint64_t(GetEngineTime() * double(GClockFrequency));
}
} // namespace

FRHIDevice::FRHIDevice() : FrameCounter(rand() % 1024)
{
}

FRHIDevice::~FRHIDevice()
{
    Shutdown();
    for (FRHITemporaryMemoryBlock* block : AllBlocks)
        delete block;
    AllBlocks.clear();
    FreeBlocks.clear();
    InFlightBlocks.clear();
    UploadCommandList.Reset();
    CommandListPool.clear();
    Texture2DCache.clear();
    VirtualFramebuffer.Reset();
    VirtualColorTexture.Reset();
    ImmediateContext.Reset();
    PrimaryContext.Reset();
    if (RayTracingDevice)
        RayTracingDevice->Release();
    RayTracingDevice = nullptr;
    if (Device)
        Device->Release();
    Device = nullptr;
    for (FRHIDescriptorsAllocator& allocator : Allocators)
        allocator.Release();
}

bool FRHIDevice::Init(bool fullscreen, uint32_t adapterIndex, uint32_t outputIndex, FWindowInterface* window,
    uint32_t anisotropy, bool createVirtualFramebuffer, uint32_t virtualWidth, uint32_t virtualHeight, bool enable2D)
{
    FeatureLevel = D3D_FEATURE_LEVEL_11_1;
    Fullscreen = RequestedFullscreen = 0;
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
    if (!window || Device)
        return false;

    if (!ChooseAdapterAndOutput(adapterIndex, outputIndex))
        return false;
    FWindowRect client = window->GetClientRect();
    ClientWidth = uint32_t(std::max(client.Right - client.Left, 0));
    ClientHeight = uint32_t(std::max(client.Bottom - client.Top, 0));

    if (FAILED(D3D12CreateDevice(reinterpret_cast<IUnknown*>(Adapter), D3D_FEATURE_LEVEL(FeatureLevel), IID_ID3D12Device,
            reinterpret_cast<void**>(&Device))))
    {
        Device = nullptr;
        return false;
    }

    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
    if (SUCCEEDED(Device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5))) &&
        options5.RaytracingTier != D3D12_RAYTRACING_TIER_NOT_SUPPORTED)
    {
        if (FAILED(Device->QueryInterface(IID_ID3D12Device5, reinterpret_cast<void**>(&RayTracingDevice))))
            RayTracingDevice = nullptr;
    }

    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ID3D12CommandQueue* queue = nullptr;
    if (FAILED(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&queue))))
    {
        if (RayTracingDevice)
            RayTracingDevice->Release();
        RayTracingDevice = nullptr;
        Device->Release();
        Device = nullptr;
        return false;
    }

    if (!CreateSwapChainAndBackBuffers(fullscreen))
    {
        queue->Release();
        if (RayTracingDevice)
            RayTracingDevice->Release();
        RayTracingDevice = nullptr;
        Device->Release();
        Device = nullptr;
        return false;
    }

    Allocators[0].Init(Device, 2048, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    Allocators[1].Init(Device, 128, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    Allocators[2].Init(Device, 128, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    Allocators[3].Init(Device, 64, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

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

    PrimaryContext.Attach(new FRHIContextPrimary(this, queue, "$Main$"));
    ImmediateContext = FComPointer<FRHIContext>(PrimaryContext.Get());
    UploadCommandList = AcquireCommandList();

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

    D3D12_FEATURE_DATA_ROOT_SIGNATURE root{};
    root.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_1;
    RootSignatureVersion = SUCCEEDED(Device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &root, sizeof(root)))
                               ? root.HighestVersion
                               : D3D_ROOT_SIGNATURE_VERSION_1_0;

    {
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

    if (createVirtualFramebuffer)
    {
        uint32_t width = virtualWidth;
        uint32_t height = virtualHeight;
        if (virtualWidth == 0xFFFFFFFFu)
        {
            width = ClientWidth;
            height = uint32_t(int32_t(float(width) * 0.42857143f)) & 0xFFFCu;
        }
        CreateVirtualFramebuffer(width, height);
    }
    (void)enable2D; // The 2D interop is created by its own module.
    return true;
}

bool FRHIDevice::ChooseAdapterAndOutput(uint32_t adapterIndex, uint32_t outputIndex)
{
    // The DXGI factory, adapter and output choice come with the DXGI layer; until then the
    // device is created on the default adapter.
    (void)adapterIndex;
    (void)outputIndex;
    return true;
}

bool FRHIDevice::CreateSwapChainAndBackBuffers(bool fullscreen)
{
    // Presentation comes with the DXGI layer; the device renders off screen until then.
    (void)fullscreen;
    return true;
}

void FRHIDevice::CreateVirtualFramebuffer(uint32_t width, uint32_t height)
{
    VirtualFramebuffer = CreateFramebuffer("$Virtual");
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    VirtualColorTexture = CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false,
        false, clear, false);
    if (VirtualFramebuffer && VirtualColorTexture)
    {
        VirtualFramebuffer->SetColorAttachment(0, VirtualColorTexture.Get(), 0, VirtualColorTexture->Format, false);
        VirtualFramebuffer->Finalize();
    }
}

void FRHIDevice::Shutdown()
{
    if (!Device)
        return;
    VirtualFramebuffer.Reset();
    VirtualColorTexture.Reset();

    std::vector<FComPointer<FRHIResource>> released;
    {
        std::lock_guard<std::recursive_mutex> deviceLock(DeviceLock);
        std::lock_guard<std::recursive_mutex> cacheLock(CacheLock);

        if (PrimaryContext)
        {
            PrimaryContext->Flush();
            const uint64_t value = PrimaryContext->NextFenceValue();
            PrimaryContext->Signal(value);
            PrimaryContext->WaitForFence(value);
        }
        UploadCommandList.Reset();
        RecycleCompletedWork();
        ReleaseCommandLists(released);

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
        for (auto& entry : Texture2DCache)
            released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
        Texture2DCache.clear();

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

    Allocators[0].Free(NullSRV);
    Allocators[0].Free(NullUAV);
    Allocators[1].Free(NullSampler);
    NullSRV = NullUAV = NullSampler = 0;

    ImmediateContext.Reset();
    PrimaryContext.Reset();
    for (FRHIDescriptorsAllocator& allocator : Allocators)
        allocator.Release();

    if (RayTracingDevice)
        RayTracingDevice->Release();
    RayTracingDevice = nullptr;
    Device->Release();
    Device = nullptr;
}

void FRHIDevice::ReleaseCommandLists(std::vector<FComPointer<FRHIResource>>& released)
{
    for (FComPointer<FRHICommandList>& list : CommandListPool)
    {
        if (list->IsInUse())
            list->Reset(&released);
    }
    CommandListPool.clear();
}

void FRHIDevice::ClampMultisampleSettings(uint32_t& sampleCount, uint32_t& quality) const
{
    if (sampleCount > 16)
        sampleCount = 16;
    if (sampleCount <= 1)
    {
        sampleCount = quality = 0xFFFFFFFFu;
        return;
    }
    while (MultisampleQuality[sampleCount] == 0)
    {
        --sampleCount;
        if (sampleCount <= 1)
        {
            sampleCount = quality = 0xFFFFFFFFu;
            return;
        }
    }
    quality = std::min(quality, MultisampleQuality[sampleCount] - 1);
}

// ---- Raw-object caches ----

ID3D12PipelineState* FRHIDevice::GetGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, uint64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = PipelineStateCache.find(key);
    if (it != PipelineStateCache.end())
        return it->second;
    ID3D12PipelineState* state = nullptr;
    if (!Device || FAILED(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, reinterpret_cast<void**>(&state))) ||
        !state)
    {
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Cannot create GraphicsPipelineState - state is bad ?!");
        return nullptr;
    }
    PipelineStateCache.emplace(key, state);
    return state;
}

ID3D12PipelineState* FRHIDevice::GetComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, uint64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = PipelineStateCache.find(key);
    if (it != PipelineStateCache.end())
        return it->second;
    ID3D12PipelineState* state = nullptr;
    if (!Device || FAILED(Device->CreateComputePipelineState(&desc, IID_ID3D12PipelineState, reinterpret_cast<void**>(&state))) ||
        !state)
    {
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Cannot create ComputePipelineState - state is bad ?!");
        return nullptr;
    }
    PipelineStateCache.emplace(key, state);
    return state;
}

ID3D12CommandSignature* FRHIDevice::GetCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC& desc, ID3D12RootSignature* rootSignature)
{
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
        FAILED(Device->CreateCommandSignature(&desc, rootSignature, IID_ID3D12CommandSignature, reinterpret_cast<void**>(&signature))) ||
        !signature)
    {
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Cannot create CommandSignature !");
        return nullptr;
    }
    CommandSignatureCache.emplace(key, signature);
    return signature;
}

ID3D12RootSignature* FRHIDevice::GetRootSignature(const void* blob, uint32_t size)
{
    const uint64_t key = ComputeDataKey(blob, size);
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = RootSignatureCache.find(key);
    if (it != RootSignatureCache.end())
        return it->second;
    ID3D12RootSignature* signature = nullptr;
    if (!Device || FAILED(Device->CreateRootSignature(0, blob, size, IID_ID3D12RootSignature, reinterpret_cast<void**>(&signature))) ||
        !signature)
    {
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Failed to create root signature !");
        return nullptr;
    }
    RootSignatureCache.emplace(key, signature);
    return signature;
}

uint32_t FRHIDevice::GetSamplerDescriptor(const D3D12_SAMPLER_DESC& desc)
{
    const uint64_t key = ComputeDataKey(&desc, sizeof(desc));
    std::lock_guard<std::recursive_mutex> lock(DeviceLock);
    auto it = SamplerDescriptorCache.find(key);
    if (it != SamplerDescriptorCache.end())
        return it->second;
    const uint32_t index = Allocators[1].Allocate();
    if (index == 0)
        return 0;
    Device->CreateSampler(&desc, Allocators[1].GetCPUHandle(index));
    SamplerDescriptorCache.emplace(key, index);
    return index;
}

// ---- Ageing ----

void FRHIDevice::Update(float)
{
    ++FrameCounter;
    if ((FrameCounter % 8) == 0)
        ReleaseUnusedResources(5, 8);
    RecycleCompletedWork();
}

void FRHIDevice::ReleaseUnusedResources(uint64_t seconds, int32_t maximumCount)
{
    const uint64_t threshold = seconds * GClockFrequency;
    const uint64_t now = EngineClockTicks();
    std::vector<FComPointer<FRHITexture2D>> dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        int32_t remaining = maximumCount;
        for (auto it = Texture2DCache.begin(); it != Texture2DCache.end();)
        {
            if (remaining == 0)
                break;
            FRHITexture2D* texture = it->second.Get();
            if (texture->GetRefCount() == 1)
            {
                const uint64_t idle = texture->IdleSince.load();
                if (now - idle > threshold || threshold == 0)
                {
                    // Destroyed after the lock: its resource's tracker takes the primary's lock.
                    dropped.push_back(std::move(it->second));
                    it = Texture2DCache.erase(it);
                    --remaining;
                    continue;
                }
                if (idle == 0)
                    texture->IdleSince.store(now);
            }
            else
                texture->IdleSince.store(0);
            ++it;
        }
    }
}

void FRHIDevice::PurgeResourceCaches()
{
    ReleaseUnusedResources(0, -1);
}

// ---- Command-list pool ----

FComPointer<FRHICommandList> FRHIDevice::AcquireCommandList()
{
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
        if (CommandListPool.size() >= CommandListSoftLimit && smallestPending != ~0ull && PrimaryContext)
        {
            PrimaryContext->WaitForFence(smallestPending);
            continue;
        }
        if (CommandListPool.size() > 256)
        {
            LogMessage(FLL_Fatal, __FILE__, __LINE__, "Something bad happend with CommandLists management !");
            return nullptr;
        }
        FComPointer<FRHICommandList> list;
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
        if (list->IsInUse() && list->GetFenceValue() == 0)
            list->Reset(&released);
    }
}

void FRHIDevice::FlushUploadCommandList()
{
    {
        std::lock_guard<std::recursive_mutex> lock(UploadLock);
        if (!UploadCommandList || UploadCommandList->GetCommandCount() == 0 || !PrimaryContext)
            return;
    }
    // The next list is taken before the upload lock: the device lock is never taken
    // under it (shutdown takes them the other way round).
    FComPointer<FRHICommandList> next = AcquireCommandList();
    {
        std::lock_guard<std::recursive_mutex> lock(UploadLock);
        if (UploadCommandList && UploadCommandList->GetCommandCount() != 0)
        {
            UploadCommandList->Execute(this, PrimaryContext.Get(), nullptr);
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
        for (FComPointer<FRHICommandList>& list : CommandListPool)
        {
            const uint64_t fence = list->GetFenceValue();
            if (list->IsInUse() && fence != 0 && fence <= completed)
                list->Reset(&released);
        }
        for (size_t i = 0; i < InFlightBlocks.size();)
        {
            FRHITemporaryMemoryBlock* block = InFlightBlocks[i];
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
            block->Used.store(0);
            FreeBlocks.push_back(block);
            InFlightBlocks.erase(InFlightBlocks.begin() + ptrdiff_t(i));
        }
    }
}

bool FRHIDevice::WaitForResourceIdle(const FComPointer<FRHIGPUResource>& resource, bool wait)
{
    if (!resource)
        return true;
    for (;;)
    {
        std::vector<FComPointer<FRHIResource>> released;
        bool recording = false;
        bool recordedByPrimary = false;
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
                if (fence == 0)
                {
                    recording = true;
                    if (PrimaryContext && PrimaryContext->GetCommandList() == list.Get())
                        recordedByPrimary = true;
                }
                else
                    last = std::max(last, fence);
            }
            if (!recording)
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
        // A list still being recorded uses the resource: the primary's own list is
        // submitted now; another context's list is waited for until it was executed.
        if (recordedByPrimary)
            PrimaryContext->Flush();
        else
            std::this_thread::yield();
    }
}

void FRHIDevice::WaitForGPU()
{
    if (!PrimaryContext)
        return;
    PrimaryContext->Flush();
    const uint64_t value = PrimaryContext->NextFenceValue();
    PrimaryContext->Signal(value);
    PrimaryContext->WaitForFence(value);
}

// ---- Temporary memory ----

FRHITemporaryMemoryBlock::FRHITemporaryMemoryBlock(FRHIDevice* device)
{
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    heap.CreationNodeMask = 1;
    heap.VisibleNodeMask = 1;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = BlockSize;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    ID3D12Resource* resource = nullptr;
    if (!device->GetD3DDevice() ||
        FAILED(device->GetD3DDevice()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
            nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&resource))) ||
        !resource)
    {
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Cannot create temporary memory buffer !");
        return;
    }
    Buffer.Attach(new FRHIGPUUploadBuffer(device, resource));
    void* mapped = nullptr;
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
    uint32_t seen = block->Used.load();
    for (;;)
    {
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
    if (size > FRHITemporaryMemoryBlock::BlockSize)
    {
        // No block can ever hold it; retrying would loop for ever.
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Temporary memory request of %u bytes exceeds the block size of %u bytes !",
            size, FRHITemporaryMemoryBlock::BlockSize);
        return {};
    }
    const uint32_t aligned = (size + 15u) & ~15u;
    for (;;)
    {
        uint32_t offset = 0;
        if (FRHITemporaryMemoryBlock* block = CurrentBlock.load())
        {
            if (TryBump(block, aligned, offset))
                return {block->Buffer, block->MappedBase, offset};
        }
        std::lock_guard<std::recursive_mutex> lock(DeviceLock);
        if (FRHITemporaryMemoryBlock* block = CurrentBlock.load())
        {
            if (TryBump(block, aligned, offset))
                return {block->Buffer, block->MappedBase, offset};
            // Allocations handed out before now may be recorded into the next submission.
            block->RetiredAtFence = PrimaryContext ? PrimaryContext->GetFenceValue() + 1 : 0;
            InFlightBlocks.push_back(block);
            CurrentBlock.store(nullptr);
        }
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
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT rows = 0;
    UINT64 rowBytes = 0;
    UINT64 total = 0;
    Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowBytes, &total);

    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    heap.CreationNodeMask = heap.VisibleNodeMask = 1;
    const D3D12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(total);
    ID3D12Resource* upload = nullptr;
    if (FAILED(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
            IID_ID3D12Resource, reinterpret_cast<void**>(&upload))))
    {
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Cannot create buffer !");
        return;
    }
    FComPointer<FRHIGPUUploadBuffer> staging;
    staging.Attach(new FRHIGPUUploadBuffer(this, upload));
    uint8_t* mapped = nullptr;
    upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped));
    for (UINT row = 0; row < rows; ++row)
        memcpy(mapped + footprint.Offset + uint64_t(row) * footprint.Footprint.RowPitch,
            static_cast<const uint8_t*>(data) + uint64_t(row) * rowPitch, size_t(std::min<UINT64>(rowBytes, rowPitch)));
    upload->Unmap(0, nullptr);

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
    UploadCommandList->AddCommand(2);
    UploadCommandList->KeepAlive(staging.Get());
    // The destination lives until the copy has run, even when its owner goes first.
    resource->AddRef();
    FComPointer<FRHIGPUUploadBuffer> destination;
    destination.Attach(new FRHIGPUUploadBuffer(this, resource));
    UploadCommandList->KeepAlive(destination.Get());
}

// ---- Presentation ----

bool FRHIDevice::Present(FWindowInterface* targetWindow, bool vsync, bool followWindowSize)
{
    (void)targetWindow;
    (void)vsync;
    (void)followWindowSize;
    if (!Device)
        return false;
    // Without a swap chain the frame is submitted and the CPU stays at most one frame ahead.
    PrimaryContext->Flush();
    const uint64_t previous = LastFrameFence;
    LastFrameFence = PrimaryContext->NextFenceValue();
    PrimaryContext->Signal(LastFrameFence);
    if (previous)
        PrimaryContext->WaitForFence(previous);
    LastFrameDraws = FrameDraws.exchange(0);
    LastFramePrimitives = FramePrimitives.exchange(0);
    return false;
}

void FRHIDevice::RequestFullscreen(bool fullscreen)
{
    (void)fullscreen;
    // Takes effect once a swap chain exists.
}

// ---- Object factory ----

uint64_t FRHIDevice::ComputeFileTextureKey(const char* fileName, bool generateMips, bool sRGB)
{
    uint64_t key = ComputePathKey(fileName);
    if (!generateMips)
        key ^= 0xDEADBEEFBAADDEADull;
    if (sRGB)
        key ^= 0xC84ACEBEE77DBCDCull;
    return key;
}

FComPointer<FRHITexture2D> FRHIDevice::CreateTexture2D(uint32_t width, uint32_t height, uint32_t format, uint32_t mips,
    bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess, bool storedOnly, bool cpuReadable, bool sRGB,
    const float* clearColor, bool sharedWith2D, const void* initialData, uint32_t rowPitch)
{
    if (!Device)
        return nullptr;
    FComPointer<FRHITexture2D> texture;
    texture.Attach(new FRHITexture2D(this, width, height, format, mips, cpuWritable, renderTarget, depthStencil, unorderedAccess,
        storedOnly, cpuReadable, sRGB, clearColor, sharedWith2D, initialData, rowPitch));
    if (!texture->GetResource())
        return nullptr;
    return texture;
}

FComPointer<FRHITexture2D> FRHIDevice::CreateTexture2DFromFile(const char* fileName, bool generateMips, bool noCache, bool sRGB,
    int32_t compressRequest)
{
    if (!Device)
        return nullptr;
    const uint64_t key = ComputeFileTextureKey(fileName, generateMips, sRGB);
    FComPointer<FRHITexture2D> texture;
    if (!noCache)
    {
        std::unique_lock<std::recursive_mutex> lock(CacheLock);
        auto it = Texture2DCache.find(key);
        if (it != Texture2DCache.end())
        {
            texture = it->second;
            texture->IdleSince.store(0);
            lock.unlock();
            while (!texture->IsLoaded())
                std::this_thread::yield();
            return texture;
        }
        texture.Attach(new FRHITexture2D(this, fileName, generateMips, sRGB));
        Texture2DCache.emplace(key, texture);
    }
    else
        texture.Attach(new FRHITexture2D(this, fileName, generateMips, sRGB));
    texture->LoadFromFile(compressRequest);
    return texture;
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

// ---- Diagnostics ----

size_t FRHIDevice::GetCommandListPoolSize()
{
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

bool FRHIDevice::IsTexture2DCached(uint64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return Texture2DCache.count(key) != 0;
}
