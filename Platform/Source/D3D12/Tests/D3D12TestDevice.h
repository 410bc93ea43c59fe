/*
 * Declares the fixture shared by the layer tests, together with TCom, a non-copyable owner that
 * releases its interface when reset, refilled or destroyed. SetUp installs layer options whose
 * callback sends every message to OnMessage, then creates the device, a direct queue, an
 * allocator, a recording list and a fence at 1; TearDown releases them and checks that the
 * device's last reference goes. Readback helpers record a copy on List and call ExecuteAndWait,
 * which submits everything recorded so far and leaves List reset and recording again. FenceValue
 * holds the last value signalled on Fence and rises with each submission.
 */
#pragma once

// Shared fixture of the layer's tests: a device with the Vulkan validation layer, where
// any validation error or warning, and any refusal the layer reports, fails the running
// test unless the test collects it (CollectMessages). A device still referenced at
// teardown fails the test too: something the test or the layer made was leaked.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <directx/d3dx12.h>

#include "D3D12/D3D12Layer.h"
#include "D3D12/Event.h"
#include "ShaderCompiler/D3DCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Minimal owning pointer for COM interfaces in tests.
template <typename T>
class TCom
{
public:
    TCom() = default;
    // Copying is deleted, so two owners can never both release one reference.
    TCom(const TCom&) = delete;
    TCom& operator=(const TCom&) = delete;
    ~TCom() { Reset(); }
    void Reset()
    {
        if (Pointer)
            Pointer->Release();
        Pointer = nullptr;
    }
    T* Get() const { return Pointer; }
    // Hands the reference to the caller without releasing it; TearDown uses it to release the
    // device once and read the returned count.
    T* Detach()
    {
        T* pointer = Pointer;
        Pointer = nullptr;
        return pointer;
    }
    T* operator->() const { return Pointer; }
    // Releases any current interface before handing out its address, so out-parameters and
    // *x.Put() = ... never leak the old one.
    T** Put()
    {
        Reset();
        return &Pointer;
    }
    // For creation calls that take an IID and a void** out-parameter.
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    explicit operator bool() const { return Pointer != nullptr; }

private:
    T* Pointer = nullptr;
};

class FD3D12Test : public ::testing::Test
{
protected:
    // Options are installed before the device is created so OnMessage also sees messages raised
    // during creation; User = this lets the static callback find the fixture.
    void SetUp() override
    {
        FD3D12LayerOptions options;
        options.bEnableValidation = true;
        options.OnValidationMessage = OnMessage;
        options.User = this;
        SetD3D12LayerOptions(options);
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, Device.PutVoid()), S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        ASSERT_EQ(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, Queue.PutVoid()), S_OK);
        ASSERT_EQ(Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, Allocator.PutVoid()), S_OK);
        ASSERT_EQ(Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator.Get(), nullptr, IID_ID3D12GraphicsCommandList,
                      List.PutVoid()),
            S_OK);
        // The fence starts at 1, matching FenceValue, so value 1 already counts as reached.
        ASSERT_EQ(Device->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, Fence.PutVoid()), S_OK);
        // A named auto-reset event that starts unsignalled.
        FenceEvent = CreateEventA(nullptr, FALSE, FALSE, "TestFenceEvent");
        ASSERT_NE(FenceEvent, nullptr);
    }

    void TearDown() override
    {
        // Objects made from the device are released before it, so its own last Release can return
        // 0.
        if (FenceEvent)
            CloseHandle(FenceEvent);
        Fence.Reset();
        List.Reset();
        Allocator.Reset();
        Queue.Reset();
        if (Device)
        {
            // Detach keeps the TCom destructor from releasing the device a second time.
            EXPECT_EQ(Device.Detach()->Release(), 0u) << "objects of the device are still alive at the end of the test";
        }
        // Restored so later devices do not call back into this fixture after it is destroyed.
        SetD3D12LayerOptions(FD3D12LayerOptions{});
    }

    // Runs `record` and returns the messages (layer refusals, validation) it caused, rather
    // than failing the test on them.
    template <typename TRecord>
    std::vector<std::string> CollectMessages(TRecord&& record)
    {
        {
            // The flag and list are changed under the same lock OnMessage takes, so messages from
            // other threads are either collected or reported, never lost.
            std::lock_guard<std::mutex> lock(MessageLock);
            bCollecting = true;
            Collected.clear();
        }
        record();
        std::lock_guard<std::mutex> lock(MessageLock);
        bCollecting = false;
        // Moving returns the messages without copying them; the next collection clears Collected
        // first anyway.
        return std::move(Collected);
    }

    // Closes and executes the list, waits for it, and opens it again.
    void ExecuteAndWait()
    {
        ASSERT_EQ(List->Close(), S_OK);
        ID3D12CommandList* lists[] = {List.Get()};
        Queue->ExecuteCommandLists(1, lists);
        // Pre-increment, so each submission signals a new value above every earlier one.
        const UINT64 value = ++FenceValue;
        ASSERT_EQ(Queue->Signal(Fence.Get(), value), S_OK);
        // The event is only armed when the value is not yet reached, so no wait is made for a
        // finished submission.
        if (Fence->GetCompletedValue() < value)
        {
            ASSERT_EQ(Fence->SetEventOnCompletion(value, FenceEvent), S_OK);
            ASSERT_EQ(WaitForSingleObject(FenceEvent, INFINITE), WAIT_OBJECT_0);
        }
        ASSERT_GE(Fence->GetCompletedValue(), value);
        // The allocator is reset only after the fence shows its commands finished; the list is
        // then reopened with no pipeline.
        ASSERT_EQ(Allocator->Reset(), S_OK);
        ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    }

    // A heap of `count` descriptors of one type, visible to shaders or CPU-only.
    void CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, UINT count, bool shaderVisible, TCom<ID3D12DescriptorHeap>& heap)
    {
        // The last field is the node mask, 0 for a single adapter.
        const D3D12_DESCRIPTOR_HEAP_DESC desc{
            type, count, shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        ASSERT_EQ(Device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap.PutVoid()), S_OK);
    }

    ID3D12Resource* CreateBuffer(D3D12_HEAP_TYPE heap, UINT64 size, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE)
    {
        const CD3DX12_HEAP_PROPERTIES properties(heap);
        const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size, flags);
        // The initial state follows the heap: GENERIC_READ for upload, COPY_DEST for readback,
        // COMMON otherwise. The caller owns the returned reference, which is null if creation
        // failed.
        const D3D12_RESOURCE_STATES state = heap == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ
            : heap == D3D12_HEAP_TYPE_READBACK                              ? D3D12_RESOURCE_STATE_COPY_DEST
                                                                            : D3D12_RESOURCE_STATE_COMMON;
        ID3D12Resource* resource = nullptr;
        EXPECT_EQ(Device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr, IID_ID3D12Resource,
                      reinterpret_cast<void**>(&resource)),
            S_OK);
        return resource;
    }

    ID3D12Resource* CreateTexture(const D3D12_RESOURCE_DESC& desc)
    {
        const CD3DX12_HEAP_PROPERTIES properties(D3D12_HEAP_TYPE_DEFAULT);
        ID3D12Resource* resource = nullptr;
        // Textures start in COPY_DEST, ready to receive an upload copy.
        EXPECT_EQ(Device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                      IID_ID3D12Resource, reinterpret_cast<void**>(&resource)),
            S_OK);
        return resource;
    }

    ID3D12Resource* CreateUploadBuffer(const void* data, size_t size)
    {
        // The whole buffer is mapped, filled with size bytes and unmapped before it is returned.
        ID3D12Resource* buffer = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, size);
        void* mapped = nullptr;
        EXPECT_EQ(buffer->Map(0, nullptr, &mapped), S_OK);
        std::memcpy(mapped, data, size);
        buffer->Unmap(0, nullptr);
        return buffer;
    }

    // Copies a buffer to a readback buffer and returns its bytes.
    std::vector<uint8_t> ReadBuffer(ID3D12Resource* buffer, size_t size)
    {
        TCom<ID3D12Resource> readback;
        *readback.Put() = CreateBuffer(D3D12_HEAP_TYPE_READBACK, size);
        // A null UAV barrier orders this copy after work already recorded on List, such as copies
        // into the same buffer.
        D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
        List->ResourceBarrier(1, &barrier);
        List->CopyBufferRegion(readback.Get(), 0, buffer, 0, size);
        // Submits everything recorded on List so far, not only this copy, and returns with the
        // list recording again.
        ExecuteAndWait();
        std::vector<uint8_t> bytes(size);
        void* mapped = nullptr;
        // The read range covers all size bytes, the whole buffer.
        const D3D12_RANGE range{0, size};
        EXPECT_EQ(readback->Map(0, &range, &mapped), S_OK);
        std::memcpy(bytes.data(), mapped, size);
        readback->Unmap(0, nullptr);
        return bytes;
    }

    // Reads one subresource of a texture back, tightly packed (rows of the given size).
    std::vector<uint8_t> ReadSubresource(ID3D12Resource* texture, UINT subresource)
    {
        const D3D12_RESOURCE_DESC desc = texture->GetDesc();
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout{};
        UINT rows = 0;
        UINT64 rowSize = 0, total = 0;
        // The footprint gives RowPitch, the padded row stride in the readback buffer, while
        // rowSize is the unpadded row length. For an 8 by 8 RGBA8 texture: rows 8, rowSize 32,
        // RowPitch 256, total 7 * 256 + 32 = 1824.
        Device->GetCopyableFootprints(&desc, subresource, 1, 0, &layout, &rows, &rowSize, &total);
        TCom<ID3D12Resource> readback;
        *readback.Put() = CreateBuffer(D3D12_HEAP_TYPE_READBACK, total);
        const CD3DX12_TEXTURE_COPY_LOCATION dst(readback.Get(), layout);
        const CD3DX12_TEXTURE_COPY_LOCATION src(texture, subresource);
        D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
        List->ResourceBarrier(1, &barrier);
        List->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        ExecuteAndWait();
        void* mapped = nullptr;
        EXPECT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
        std::vector<uint8_t> bytes;
        // Walks every slice and row and copies only rowSize bytes of each, dropping the pitch
        // padding; the 8 by 8 RGBA8 example yields 8 * 32 = 256 bytes.
        for (UINT slice = 0; slice < layout.Footprint.Depth; ++slice)
            for (UINT row = 0; row < rows; ++row)
            {
                const uint8_t* source = static_cast<const uint8_t*>(mapped) + layout.Offset +
                    (UINT64(slice) * rows + row) * layout.Footprint.RowPitch;
                bytes.insert(bytes.end(), source, source + rowSize);
            }
        readback->Unmap(0, nullptr);
        return bytes;
    }

    // A buffer UAV of `elements` elements from the start: typed of the format, or raw for
    // R32_TYPELESS.
    static D3D12_UNORDERED_ACCESS_VIEW_DESC BufferUavDesc(DXGI_FORMAT format, UINT elements)
    {
        D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
        uav.Format = format;
        uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        uav.Buffer.NumElements = elements;
        // R32_TYPELESS selects a raw view; any other format gives a typed view of that format.
        uav.Buffer.Flags = format == DXGI_FORMAT_R32_TYPELESS ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE;
        return uav;
    }

    // Compiles a compute shader through the shader compiler bridge.
    void CompileCompute(const std::string& source, TCom<ID3DBlob>& code)
    {
        TCom<ID3DBlob> errors;
        // The entry point is main and the target cs_5_0; on failure the compiler's error text is
        // added to the assertion message.
        const HRESULT result = D3DCompile(source.data(), source.size(), "MEMORYFILE", nullptr, nullptr, "main", "cs_5_0", 0, 0,
            code.Put(), errors.Put());
        ASSERT_EQ(result, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    }

    void CreateRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc, TCom<ID3D12RootSignature>& signature,
        D3D_ROOT_SIGNATURE_VERSION maxVersion = D3D_ROOT_SIGNATURE_VERSION_1_1)
    {
        TCom<ID3DBlob> blob, errors;
        // Serialised at no higher than maxVersion (1.1 by default), with the serialiser's error
        // text on failure, then created on node mask 0.
        ASSERT_EQ(D3DX12SerializeVersionedRootSignature(&desc, maxVersion, blob.Put(), errors.Put()), S_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        ASSERT_EQ(Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
                      signature.PutVoid()),
            S_OK);
    }

    void CreateComputePipeline(ID3D12RootSignature* signature, ID3DBlob* code, TCom<ID3D12PipelineState>& pipeline)
    {
        D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = signature;
        desc.CS = D3D12_SHADER_BYTECODE{code->GetBufferPointer(), code->GetBufferSize()};
        ASSERT_EQ(Device->CreateComputePipelineState(&desc, IID_ID3D12PipelineState, pipeline.PutVoid()), S_OK);
    }

    // A compute shader's pipeline with a root signature of the given parameters.
    void MakeComputePipeline(const std::string& source, UINT count, const CD3DX12_ROOT_PARAMETER1* parameters,
        TCom<ID3D12RootSignature>& signature, TCom<ID3D12PipelineState>& pipeline)
    {
        TCom<ID3DBlob> code;
        // Each step's ASSERT only returns from that helper, so ASSERT_NO_FATAL_FAILURE stops here
        // too instead of building on a failed step.
        ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(count, parameters);
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
        ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));
    }

    TCom<ID3D12Device> Device;
    TCom<ID3D12CommandQueue> Queue;
    TCom<ID3D12CommandAllocator> Allocator;
    TCom<ID3D12GraphicsCommandList> List;
    TCom<ID3D12Fence> Fence;
    HANDLE FenceEvent = nullptr;
    // The last value signalled on Fence; raise it before each new Signal so values only grow.
    UINT64 FenceValue = 1;

private:
    static void OnMessage(const char* message, void* user)
    {
        FD3D12Test* test = static_cast<FD3D12Test*>(user);
        std::lock_guard<std::mutex> lock(test->MessageLock);
        // While CollectMessages runs, messages are stored for the test to check; otherwise each
        // fails the running test.
        if (test->bCollecting)
            test->Collected.emplace_back(message);
        else
            ADD_FAILURE() << "Layer or Vulkan validation message: " << message;
    }

    std::mutex MessageLock;
    // Written only under MessageLock, as is Collected.
    bool bCollecting = false;
    std::vector<std::string> Collected;
};
