/*
 * Implements the layered device over one Direct3D 12 device and command queue.
 * D3D11On12CreateDevice builds an FD3D11On12Device, which owns an empty-Flush context, one
 * allocator, list and fence reused for whole-texture copies, and an FD3D11On12Blender on the same
 * queue. CreateWrappedResource wraps a checked 2D texture in an FD3D11WrappedResource that keeps
 * its owner alive. Acquire and Release bracket the span in which its surface methods move pixels,
 * and it tracks the texture's state across calls to place transitions. Reads and writes go through
 * Copy, which waits; blends do not wait.
 */
#include "Text2D/D3D11On12.h"
#include "Text2D/D3D11On12Blender.h"
#include "Text2D/Text2DInternal.h"

#include <sched.h>

#include <cstring>

namespace
{
// Maps the typeless 4-byte formats to UNORM so a view can be made. Other formats, sRGB ones
// included, pass through unchanged.
DXGI_FORMAT ViewFormat(DXGI_FORMAT format)
{
    switch (format)
    {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        return DXGI_FORMAT_B8G8R8A8_UNORM;
    default:
        return format;
    }
}

// The 2D side's bytes go into the texture as they are, sRGB or not.
DXGI_FORMAT RenderTargetFormat(DXGI_FORMAT format)
{
    // A format that GetByteOrder reports as BGRA gives B8G8R8A8_UNORM whatever its colour space;
    // any other gives R8G8B8A8_UNORM.
    bool bgra = false;
    Text2D::GetByteOrder(ViewFormat(format), &bgra);
    return bgra ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
}

// The COM side of an object with two interfaces, the first of which also answers for IUnknown.
// Both share the first one's reference count.
template <class TFirst, class TSecond>
class TTwoInterfaceObject : public TText2DObject<TFirst>, public TSecond
{
public:
    // IUnknown is answered by the first interface, so identity checks through IUnknown see one
    // pointer. Each pointer handed out is counted first.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(TFirst))
            *object = static_cast<TFirst*>(this);
        else if (riid == __uuidof(TSecond))
            *object = static_cast<TSecond*>(this);
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    // Both bases declare AddRef and Release. These overrides route calls through either interface
    // to the first's single count.
    ULONG STDMETHODCALLTYPE AddRef() override { return TText2DObject<TFirst>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TText2DObject<TFirst>::Release(); }
};

class FD3D11DeviceContext final : public TText2DObject<ID3D11DeviceContext>
{
public:
    // Answers its own interface here and leaves every other IID to the base.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object && riid == __uuidof(ID3D11DeviceContext))
        {
            AddRef();
            *object = static_cast<ID3D11DeviceContext*>(this);
            return S_OK;
        }
        return TText2DObject::QueryInterface(riid, object);
    }

    void Flush() override {}
};

class FD3D11On12Device final : public TTwoInterfaceObject<ID3D11Device, ID3D11On12Device>
{
public:
    FD3D11On12Device(ID3D12Device* device, ID3D12CommandQueue* queue)
        : Device(device), Queue(queue), Blender(device, queue)
    {
        Device->AddRef();
        Queue->AddRef();
        Context = new FD3D11DeviceContext();
    }

    // The Blender member took its own references to device and queue. So this body may release
    // Device and Queue before Blender is destroyed afterwards and waits for its blends.
    ~FD3D11On12Device()
    {
        Text2DSafeRelease(Context);
        Text2DSafeRelease(Fence);
        Text2DSafeRelease(List);
        Text2DSafeRelease(Allocator);
        Text2DSafeRelease(Queue);
        Text2DSafeRelease(Device);
    }

    // The recording objects of the copies: one allocator and list, reused for each copy.
    HRESULT Init()
    {
        // Each step runs only if the previous one succeeded, and the first failing result is
        // returned; the destructor releases whatever was made. The list is closed at once because
        // Copy resets it before recording.
        HRESULT result = Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                        reinterpret_cast<void**>(&Allocator));
        if (SUCCEEDED(result))
            result = Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator, nullptr,
                                               IID_ID3D12GraphicsCommandList, reinterpret_cast<void**>(&List));
        if (SUCCEEDED(result))
            result = List->Close();
        if (SUCCEEDED(result))
            result = Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&Fence));
        return result;
    }

    void GetImmediateContext(ID3D11DeviceContext** immediateContext) override
    {
        if (!immediateContext)
            return;
        // The context is shared: each call adds a reference for the caller, and the device keeps
        // its own until it is destroyed.
        Context->AddRef();
        *immediateContext = Context;
    }

    HRESULT CreateWrappedResource(IUnknown* resource12, const D3D11_RESOURCE_FLAGS* flags11,
                                  D3D12_RESOURCE_STATES inState, D3D12_RESOURCE_STATES outState, REFIID riid,
                                  void** resource11) override;
    void ReleaseWrappedResources(ID3D11Resource* const* resources, UINT numResources) override;
    void AcquireWrappedResources(ID3D11Resource* const* resources, UINT numResources) override;
    void GetTransferCounts(FText2DTransferCounts* counts) override
    {
        if (counts)
            *counts = Counts;
    }

    // Copies subresource 0 of a texture to rows of width x 4 bytes, or back, on the queue,
    // and waits for the copy. The texture goes from before to a copy state and then to after.
    bool Copy(ID3D12Resource* texture, bool upload, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after,
              void* rows, UINT32 rowPitch);
    // Blends premultiplied rows onto a rectangle of a texture through its render-target view.
    bool Blend(ID3D12Resource* texture, D3D12_CPU_DESCRIPTOR_HANDLE view, DXGI_FORMAT viewFormat,
               D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after, const D2D1_RECT_U& rect, const void* rows,
               UINT32 rowPitch)
    {
        // Counts only submitted blends. For example, rect left 10, right 14, top 20, bottom 23
        // adds 4 x 3 = 12 pixels.
        if (!Blender.Blend(texture, view, viewFormat, before, after, rect, rows, rowPitch))
            return false;
        ++Counts.Blends;
        Counts.BlendedPixels += static_cast<UINT64>(rect.right - rect.left) * (rect.bottom - rect.top);
        return true;
    }

    ID3D12Device* GetDevice() const { return Device; }

    ID3D11DeviceContext* GetContext() const { return Context; }

private:
    ID3D12Device* Device;
    ID3D12CommandQueue* Queue;
    ID3D12CommandAllocator* Allocator = nullptr;
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12Fence* Fence = nullptr;
    // The last value Copy signaled. The queue runs in order, so reaching it also means earlier
    // blends on the queue have finished.
    UINT64 FenceValue = 0;
    FD3D11DeviceContext* Context = nullptr;
    // Waits for the blends still on the queue when the device goes.
    FD3D11On12Blender Blender;
    FText2DTransferCounts Counts{};
};

// A Direct3D 12 texture seen from the 2D side: its pixels as an IText2DSurface, available
// while acquired.
class FD3D11WrappedResource final : public TTwoInterfaceObject<ID3D11Resource, IText2DSurface>
{
public:
    // Holding a reference to the owner keeps the device, its Copy and its blender alive as long as
    // any wrapped resource. The texture is taken to be in inState at first.
    FD3D11WrappedResource(FD3D11On12Device* owner, ID3D12Resource* resource, const D3D12_RESOURCE_DESC& desc,
                          D3D12_RESOURCE_STATES inState, D3D12_RESOURCE_STATES outState)
        : Owner(owner), Resource(resource), Desc(desc), InState(inState), OutState(outState), CurrentState(inState)
    {
        static_cast<ID3D11Device*>(Owner)->AddRef();
        Resource->AddRef();
    }

    ~FD3D11WrappedResource()
    {
        if (ViewHeap)
            ViewHeap->Release();
        Resource->Release();
        static_cast<ID3D11Device*>(Owner)->Release();
    }

    // Desc.Width is 64-bit in Direct3D 12 and is narrowed to UINT32 here.
    D2D1_SIZE_U GetPixelSize() override { return {static_cast<UINT32>(Desc.Width), Desc.Height}; }
    DXGI_FORMAT GetFormat() override { return ViewFormat(Desc.Format); }

    bool ReadPixels(void* destination, UINT32 rowPitch) override
    {
        // Outside acquire no pixels move, and false is returned.
        if (!Acquired)
            return false;
        // The texture stays in its current state after a read.
        return Owner->Copy(Resource, false, CurrentState, CurrentState, destination, rowPitch);
    }

    bool WritePixels(const void* source, UINT32 rowPitch) override
    {
        if (!Acquired)
            return false;
        // A write leaves the texture in OutState, the state it is to have when released, and later
        // calls start from there.
        const bool copied = Owner->Copy(Resource, true, CurrentState, OutState, const_cast<void*>(source), rowPitch);
        CurrentState = OutState;
        return copied;
    }

    bool CanBlendPixels() override { return true; }

    bool BlendPixels(const D2D1_RECT_U& rect, const void* source, UINT32 rowPitch) override
    {
        // The view is made on the first blend. The texture goes from its current state through
        // RENDER_TARGET to OutState, and CurrentState changes only if the blend was submitted.
        if (!Acquired || !CreateView())
            return false;
        const bool blended = Owner->Blend(Resource, ViewHeap->GetCPUDescriptorHandleForHeapStart(),
                                          RenderTargetFormat(Desc.Format), CurrentState, OutState, rect, source, rowPitch);
        if (blended)
            CurrentState = OutState;
        return blended;
    }

    // Each acquire takes the texture to be back in InState, discarding the state left by earlier
    // work.
    void Acquire()
    {
        Acquired = true;
        CurrentState = InState;
    }

    // Releasing records no transition; the texture stays in the state the last read, write or
    // blend left it in.
    void Unacquire() { Acquired = false; }

private:
    // The render-target view blends draw through, made on first use.
    bool CreateView()
    {
        // The heap and view last as long as the resource. If the heap fails, false is returned and
        // the next blend tries again.
        if (ViewHeap)
            return true;
        ID3D12Device* device = Owner->GetDevice();
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{};
        heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        heapDesc.NumDescriptors = 1;
        if (FAILED(device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&ViewHeap))))
            return false;
        D3D12_RENDER_TARGET_VIEW_DESC viewDesc{};
        // The view's format is the same UNORM format BlendPixels passes as viewFormat, so the
        // blender picks the matching pipeline.
        viewDesc.Format = RenderTargetFormat(Desc.Format);
        viewDesc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        device->CreateRenderTargetView(Resource, &viewDesc, ViewHeap->GetCPUDescriptorHandleForHeapStart());
        return true;
    }

    FD3D11On12Device* Owner;
    ID3D12Resource* Resource;
    D3D12_RESOURCE_DESC Desc;
    D3D12_RESOURCE_STATES InState;
    D3D12_RESOURCE_STATES OutState;
    D3D12_RESOURCE_STATES CurrentState;
    bool Acquired = false;
    ID3D12DescriptorHeap* ViewHeap = nullptr;
};

// Records one transition for all subresources, or none when before equals after.
void AddTransition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                   D3D12_RESOURCE_STATES after)
{
    if (before == after)
        return;
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    list->ResourceBarrier(1, &barrier);
}

HRESULT FD3D11On12Device::CreateWrappedResource(IUnknown* resource12, const D3D11_RESOURCE_FLAGS* flags11,
                                                D3D12_RESOURCE_STATES inState, D3D12_RESOURCE_STATES outState,
                                                REFIID riid, void** resource11)
{
    // The output is cleared before any other check, so every later failure returns with it null.
    if (!resource11)
        return E_INVALIDARG;
    *resource11 = nullptr;
    if (!resource12)
        return E_INVALIDARG;
    ID3D12Resource* resource = nullptr;
    if (FAILED(resource12->QueryInterface(IID_ID3D12Resource, reinterpret_cast<void**>(&resource))))
        return E_INVALIDARG;
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    bool bgra = false;
    // Only single-sampled 2D textures whose format GetByteOrder accepts are wrapped; flags11 is
    // not consulted.
    if (desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D || desc.SampleDesc.Count != 1 ||
        !Text2D::GetByteOrder(ViewFormat(desc.Format), &bgra))
    {
        resource->Release();
        return E_INVALIDARG;
    }
    // The wrapper takes its own reference to the texture, so the one from QueryInterface is
    // dropped.
    FD3D11WrappedResource* wrapped = new FD3D11WrappedResource(this, resource, desc, inState, outState);
    resource->Release();
    const HRESULT result = wrapped->QueryInterface(riid, resource11);
    // Drops this function's reference after QueryInterface has added the caller's. With an
    // unsupported riid, nothing is left holding the wrapper.
    static_cast<ID3D11Resource*>(wrapped)->Release();
    return result;
}

void FD3D11On12Device::AcquireWrappedResources(ID3D11Resource* const* resources, UINT numResources)
{
    // Resources not made by this layer fail the dynamic_cast and are skipped, as is a null array.
    for (UINT i = 0; resources && i < numResources; ++i)
        if (auto* wrapped = dynamic_cast<FD3D11WrappedResource*>(resources[i]))
            wrapped->Acquire();
}

void FD3D11On12Device::ReleaseWrappedResources(ID3D11Resource* const* resources, UINT numResources)
{
    // Only the Acquired flag changes; nothing is submitted to the queue.
    for (UINT i = 0; resources && i < numResources; ++i)
        if (auto* wrapped = dynamic_cast<FD3D11WrappedResource*>(resources[i]))
            wrapped->Unacquire();
}

bool FD3D11On12Device::Copy(ID3D12Resource* texture, bool upload, D3D12_RESOURCE_STATES before,
                            D3D12_RESOURCE_STATES after, void* rows, UINT32 rowPitch)
{
    // Each stage runs only if the previous one succeeded. It fills a staging buffer on upload,
    // records transition, copy and transition back, then executes and waits on the fence. On
    // readback it finally copies the rows out.
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT rowCount = 0;
    UINT64 rowSize = 0;
    UINT64 totalBytes = 0;
    // The footprint gives the staging layout: the offset, the aligned row pitch and the total
    // size. A rowSize below width x 4 means fewer than 4 bytes per pixel, which is refused.
    Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rowCount, &rowSize, &totalBytes);
    const size_t rowBytes = static_cast<size_t>(desc.Width) * 4;
    if (totalBytes == 0 || rowSize < rowBytes || rowCount < desc.Height || rowPitch < rowBytes)
        return false;

    D3D12_HEAP_PROPERTIES heap{};
    // A readback buffer must start in COPY_DEST and an upload buffer in GENERIC_READ; each lives
    // only for this call.
    heap.Type = upload ? D3D12_HEAP_TYPE_UPLOAD : D3D12_HEAP_TYPE_READBACK;
    heap.CreationNodeMask = 1;
    heap.VisibleNodeMask = 1;
    D3D12_RESOURCE_DESC bufferDesc{};
    bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    bufferDesc.Width = totalBytes;
    bufferDesc.Height = 1;
    bufferDesc.DepthOrArraySize = 1;
    bufferDesc.MipLevels = 1;
    bufferDesc.Format = DXGI_FORMAT_UNKNOWN;
    bufferDesc.SampleDesc.Count = 1;
    bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    ID3D12Resource* buffer = nullptr;
    if (FAILED(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                               upload ? D3D12_RESOURCE_STATE_GENERIC_READ : D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&buffer))))
        return false;

    const D3D12_RANGE nothing{0, 0};
    bool done = true;
    if (upload)
    {
        void* mapped = nullptr;
        done = SUCCEEDED(buffer->Map(0, &nothing, &mapped));
        if (done)
        {
            // Rows move from the caller's pitch to the footprint's. For example, width 100 gives
            // 400 bytes per row, written at Offset + y x RowPitch, with the padding left as it is.
            for (UINT y = 0; y < desc.Height; ++y)
                std::memcpy(static_cast<uint8_t*>(mapped) + footprint.Offset + static_cast<size_t>(y) * footprint.Footprint.RowPitch,
                            static_cast<const uint8_t*>(rows) + static_cast<size_t>(y) * rowPitch, rowBytes);
            buffer->Unmap(0, nullptr);
        }
    }

    if (done)
        done = SUCCEEDED(Allocator->Reset()) && SUCCEEDED(List->Reset(Allocator, nullptr));
    if (done)
    {
        // Uploads make the texture a copy destination, reads a copy source; the second transition
        // takes it on to after.
        const D3D12_RESOURCE_STATES copyState = upload ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
        AddTransition(List, texture, before, copyState);
        D3D12_TEXTURE_COPY_LOCATION textureLocation{};
        textureLocation.pResource = texture;
        textureLocation.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        textureLocation.SubresourceIndex = 0;
        D3D12_TEXTURE_COPY_LOCATION bufferLocation{};
        bufferLocation.pResource = buffer;
        bufferLocation.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        bufferLocation.PlacedFootprint = footprint;
        if (upload)
            List->CopyTextureRegion(&textureLocation, 0, 0, 0, &bufferLocation, nullptr);
        else
            List->CopyTextureRegion(&bufferLocation, 0, 0, 0, &textureLocation, nullptr);
        AddTransition(List, texture, copyState, after);
        done = SUCCEEDED(List->Close());
    }
    if (done)
    {
        ID3D12CommandList* lists[] = {List};
        Queue->ExecuteCommandLists(1, lists);
        done = SUCCEEDED(Queue->Signal(Fence, ++FenceValue));
    }
    // The wait makes the readback buffer ready to map and the staging buffer free to release
    // below. A removed device ends the loop with UINT64_MAX, which is reported as failure.
    if (done)
    {
        // A removed device reports UINT64_MAX, which ends the wait.
        while (Fence->GetCompletedValue() < FenceValue)
            sched_yield();
        done = Fence->GetCompletedValue() != UINT64_MAX;
    }
    if (done && !upload)
    {
        // The full read range declares that the CPU reads the mapped data; the empty range on
        // unmap declares that nothing was written.
        const D3D12_RANGE all{0, static_cast<SIZE_T>(totalBytes)};
        void* mapped = nullptr;
        done = SUCCEEDED(buffer->Map(0, &all, &mapped));
        if (done)
        {
            for (UINT y = 0; y < desc.Height; ++y)
                std::memcpy(static_cast<uint8_t*>(rows) + static_cast<size_t>(y) * rowPitch,
                            static_cast<const uint8_t*>(mapped) + footprint.Offset + static_cast<size_t>(y) * footprint.Footprint.RowPitch,
                            rowBytes);
            buffer->Unmap(0, &nothing);
        }
    }
    buffer->Release();
    // Only completed transfers count, uploads as writes and readbacks as reads.
    if (done)
        ++(upload ? Counts.TextureWrites : Counts.TextureReads);
    return done;
}
} // namespace

// flags, featureLevels and nodeMask are not consulted, and only the first queue is used. On
// success the level reported is 11_1.
HRESULT D3D11On12CreateDevice(IUnknown* device, UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                              UINT featureLevelCount, IUnknown* const* commandQueues, UINT numQueues, UINT nodeMask,
                              ID3D11Device** device11, ID3D11DeviceContext** immediateContext,
                              D3D_FEATURE_LEVEL* chosenFeatureLevel)
{
    // Outputs are cleared first, so every failure returns with them null.
    if (device11)
        *device11 = nullptr;
    if (immediateContext)
        *immediateContext = nullptr;
    if (!device || !commandQueues || numQueues == 0 || !commandQueues[0])
        return E_INVALIDARG;
    ID3D12Device* device12 = nullptr;
    if (FAILED(device->QueryInterface(IID_ID3D12Device, reinterpret_cast<void**>(&device12))))
        return E_INVALIDARG;
    ID3D12CommandQueue* queue = nullptr;
    if (FAILED(commandQueues[0]->QueryInterface(IID_ID3D12CommandQueue, reinterpret_cast<void**>(&queue))))
    {
        device12->Release();
        return E_INVALIDARG;
    }
    // The device takes its own references, so the queried ones are released right after.
    FD3D11On12Device* layered = new FD3D11On12Device(device12, queue);
    device12->Release();
    queue->Release();
    const HRESULT result = layered->Init();
    // If Init fails, the new device is released and Init's result is returned.
    if (FAILED(result))
    {
        static_cast<ID3D11Device*>(layered)->Release();
        return result;
    }
    if (chosenFeatureLevel)
        *chosenFeatureLevel = D3D_FEATURE_LEVEL_11_1;
    if (immediateContext)
        layered->GetImmediateContext(immediateContext);
    // Without device11, this function's device reference is dropped; the caller then holds only
    // the context, if it asked for one.
    if (device11)
        *device11 = layered;
    else
        static_cast<ID3D11Device*>(layered)->Release();
    return S_OK;
}
