/*
 * Exercises the D3D12 layer's device under Google Test. The first two tests call the free entry
 * points without a device. The rest run on the FD3D12Test fixture, using its Device, List and
 * Fence members and its CreateBuffer and CreateTexture helpers. Together they check feature
 * queries, interface queries, private-data ownership, descriptor heaps, resource addresses and
 * mapping, and root-signature creation. FTrackedObject exposes its reference count so a test can
 * watch the layer take and drop references.
 */
#include "D3D12TestDevice.h"

#include <atomic>
#include <string>

namespace
{
// Counts its references so a test can see when the layer releases it.
class FTrackedObject final : public IUnknown
{
public:
    // Answers no interface and nulls the out pointer, so the layer can hold this object only as a
    // bare IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release only move the counter and never delete, because the object lives on the
    // test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    ULONG STDMETHODCALLTYPE Release() override { return --References; }
    // Starts at 1 for the test's own reference, so each reference the layer holds shows as one
    // above that.
    std::atomic<ULONG> References{1};
};
} // namespace

TEST(D3D12CreateDevice, ProbeWithNullOutPointerReportsSupport)
{
    // A null out pointer makes the call a support probe: S_FALSE for 11_1 and E_INVALIDARG for
    // 12_0 put the highest level at 11_1, which agrees with the level query further down.
    EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, nullptr), S_FALSE);
    EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_ID3D12Device, nullptr), E_INVALIDARG);
}

TEST(D3D12CreateDevice, DebugInterfaceIsAbsent)
{
    // A non-null sentinel, so the next check proves the failing call wrote null rather than
    // leaving the pointer untouched.
    void* debug = reinterpret_cast<void*>(1);
    EXPECT_EQ(D3D12GetDebugInterface(IID_ID3D12Debug, &debug), E_NOINTERFACE);
    EXPECT_EQ(debug, nullptr);
}

using D3D12Device = FD3D12Test;

TEST_F(D3D12Device, FeatureSupportMatchesTheDevice)
{
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
    // Pre-set to a supported tier, so the expectation proves the layer wrote NOT_SUPPORTED instead
    // of leaving the field as it was.
    options5.RaytracingTier = D3D12_RAYTRACING_TIER_1_1;
    ASSERT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)), S_OK);
    EXPECT_EQ(options5.RaytracingTier, D3D12_RAYTRACING_TIER_NOT_SUPPORTED);

    // The engine loads from RGBA32F and RGBA16F UAVs: the layer reads every format of the
    // option, through the view's format or one it declares, on either kind of device.
    D3D12_FEATURE_DATA_D3D12_OPTIONS options{};
    ASSERT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options)), S_OK);
    EXPECT_TRUE(options.TypedUAVLoadAdditionalFormats);

    // HighestVersion is both input and output: the caller names the highest version it knows, and
    // the device answers with at most that.
    D3D12_FEATURE_DATA_ROOT_SIGNATURE root{D3D_ROOT_SIGNATURE_VERSION_1_1};
    ASSERT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &root, sizeof(root)), S_OK);
    EXPECT_EQ(root.HighestVersion, D3D_ROOT_SIGNATURE_VERSION_1_1);

    // lavapipe renders with 1 and 4 samples; any device answers with what it really has.
    UINT supported = 0;
    // count takes the values 2, 4, 8 and 16, each a distinct power of two, so each sets its own
    // bit in supported; a device with 4 and 8 samples leaves supported = 12.
    for (UINT count = 2; count <= 16; count *= 2)
    {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels{DXGI_FORMAT_R16G16B16A16_FLOAT, count, D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE, 0};
        ASSERT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels)), S_OK);
        // A device reports at most one quality level per sample count.
        EXPECT_LE(levels.NumQualityLevels, 1u);
        if (levels.NumQualityLevels)
            supported |= count;
    }
    EXPECT_TRUE(supported & 4) << "every Vulkan device renders 4 samples";

    D3D_FEATURE_LEVEL requested[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0};
    // The answer is the highest level in the requested list that the device supports: 11_1 here,
    // not 12_0.
    D3D12_FEATURE_DATA_FEATURE_LEVELS levels{3, requested, D3D_FEATURE_LEVEL_11_0};
    ASSERT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof(levels)), S_OK);
    EXPECT_EQ(levels.MaxSupportedFeatureLevel, D3D_FEATURE_LEVEL_11_1);
    D3D12_FEATURE_DATA_FEATURE_LEVELS noList{2, nullptr, D3D_FEATURE_LEVEL_11_0};
    // A count of 2 with a null array is refused instead of being read.
    EXPECT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &noList, sizeof(noList)), E_INVALIDARG) << "levels without their array";

    // A size of 4 bytes is smaller than the OPTIONS5 structure, so the layer rejects it before
    // writing.
    EXPECT_EQ(Device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, 4), E_INVALIDARG);
}

TEST_F(D3D12Device, RayTracingInterfacesAreNotOffered)
{
    // The sentinel shows that refusing the interface also clears the out pointer.
    void* device5 = reinterpret_cast<void*>(1);
    EXPECT_EQ(Device->QueryInterface(IID_ID3D12Device5, &device5), E_NOINTERFACE);
    EXPECT_EQ(device5, nullptr);
    void* list4 = reinterpret_cast<void*>(1);
    EXPECT_EQ(List->QueryInterface(IID_ID3D12GraphicsCommandList4, &list4), E_NOINTERFACE);
    EXPECT_EQ(list4, nullptr);

    TCom<ID3D12Device> same;
    // Querying the device for ID3D12Device returns the very same object, and so does the list's
    // GetDevice, so pointers are compared for identity.
    ASSERT_EQ(Device->QueryInterface(IID_ID3D12Device, same.PutVoid()), S_OK);
    EXPECT_EQ(same.Get(), Device.Get());
    TCom<ID3D12Device> parent;
    ASSERT_EQ(List->GetDevice(IID_ID3D12Device, parent.PutVoid()), S_OK);
    EXPECT_EQ(parent.Get(), Device.Get());
}

TEST_F(D3D12Device, PrivateDataInterfaceIsReleasedWithTheObject)
{
    static const GUID kSlot = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    FTrackedObject tracked;
    TCom<ID3D12Resource> buffer;
    *buffer.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 256);
    // Storing an interface takes a reference of its own, so the count goes from 1 to 2.
    ASSERT_EQ(buffer->SetPrivateDataInterface(kSlot, &tracked), S_OK);
    EXPECT_EQ(tracked.References, 2u);

    IUnknown* read = nullptr;
    UINT size = sizeof(read);
    // Reading an interface slot adds a reference (2 to 3), which the Release below returns.
    // Without that Release, every count from here on would be off by one.
    ASSERT_EQ(buffer->GetPrivateData(kSlot, &size, &read), S_OK);
    EXPECT_EQ(read, &tracked);
    read->Release();

    // Replacing the slot with null releases at once; setting again and dropping the object releases then.
    ASSERT_EQ(buffer->SetPrivateDataInterface(kSlot, nullptr), S_OK);
    EXPECT_EQ(tracked.References, 1u);
    ASSERT_EQ(buffer->SetPrivateDataInterface(kSlot, &tracked), S_OK);
    EXPECT_EQ(tracked.References, 2u);
    // Destroying the buffer releases whatever its slot still holds, 2 to 1.
    buffer.Reset();
    EXPECT_EQ(tracked.References, 1u);
}

TEST_F(D3D12Device, NamesAndPrivateBytesAreKept)
{
    static const GUID kSlot = {0x87654321, 0x4321, 0x4321, {8, 7, 6, 5, 4, 3, 2, 1}};
    // SetName is read back through the debug-name slot as 10 characters, with no terminating null
    // counted in size.
    EXPECT_EQ(Fence->SetName(L"FrameFence"), S_OK);
    WCHAR read[32] = {};
    UINT size = sizeof(read);
    ASSERT_EQ(Fence->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, read), S_OK);
    EXPECT_EQ(size, 10 * sizeof(WCHAR));
    EXPECT_EQ(std::wstring(read, 10), L"FrameFence");
    // A buffer too small fails, yet still writes the size it needs.
    size = 4;
    EXPECT_EQ(Fence->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, read), E_INVALIDARG) << "too small a buffer";
    EXPECT_EQ(size, 10 * sizeof(WCHAR));
    // A slot never written gives its own error code, distinct from the too-small case.
    EXPECT_EQ(Fence->GetPrivateData(kSlot, &size, read), HRESULT(0x887A0002L)) << "nothing stored under an unused slot";

    const uint32_t value = 0xC0FFEE;
    // Plain bytes are copied in and read back unchanged under a key of their own.
    ASSERT_EQ(Fence->SetPrivateData(kSlot, sizeof(value), &value), S_OK);
    uint32_t back = 0;
    size = sizeof(back);
    ASSERT_EQ(Fence->GetPrivateData(kSlot, &size, &back), S_OK);
    EXPECT_EQ(back, value);
}

TEST_F(D3D12Device, DescriptorHeapsHandOutDistinctHandles)
{
    for (D3D12_DESCRIPTOR_HEAP_TYPE type : {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER,
             D3D12_DESCRIPTOR_HEAP_TYPE_RTV, D3D12_DESCRIPTOR_HEAP_TYPE_DSV})
    {
        // Only CBV_SRV_UAV and SAMPLER heaps may be shader-visible. An RTV heap with the flag is
        // refused below.
        const bool visible = type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
        D3D12_DESCRIPTOR_HEAP_DESC desc{type, 16, visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        TCom<ID3D12DescriptorHeap> heap;
        ASSERT_EQ(Device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap.PutVoid()), S_OK);
        EXPECT_EQ(heap->GetDesc().NumDescriptors, 16u);
        EXPECT_NE(heap->GetCPUDescriptorHandleForHeapStart().ptr, 0u);
        // A heap has a non-zero GPU start handle exactly when it is shader-visible.
        EXPECT_EQ(heap->GetGPUDescriptorHandleForHeapStart().ptr != 0, visible);
        EXPECT_GT(Device->GetDescriptorHandleIncrementSize(type), 0u);
    }
    D3D12_DESCRIPTOR_HEAP_DESC invalid{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    TCom<ID3D12DescriptorHeap> heap;
    EXPECT_EQ(Device->CreateDescriptorHeap(&invalid, IID_ID3D12DescriptorHeap, heap.PutVoid()), E_INVALIDARG);
}

TEST_F(D3D12Device, ResourcesReportTheirDescriptionAndAddresses)
{
    TCom<ID3D12Resource> first, second;
    *first.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 1000);
    *second.Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, 70000);
    EXPECT_EQ(first->GetDesc().Width, 1000u);
    EXPECT_EQ(first->GetDesc().Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
    const D3D12_GPU_VIRTUAL_ADDRESS a = first->GetGPUVirtualAddress(), b = second->GetGPUVirtualAddress();
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    // The requested widths bound each range: either the first buffer ends before the second
    // begins, or the other way round.
    EXPECT_TRUE(a + 1000 <= b || b + 70000 <= a) << "address ranges overlap";
    // 64 KiB alignment: 196608 (3 × 65536) passes, 196864 (196608 + 256) fails.
    EXPECT_EQ(a % 65536, 0u);

    void* mapped = nullptr;
    // Mapping a default-heap buffer fails because its memory is not CPU-visible.
    EXPECT_EQ(first->Map(0, nullptr, &mapped), E_INVALIDARG) << "default heap memory is not CPU visible";
    const D3D12_RANGE empty{0, 0};
    // An empty read range means the CPU reads nothing, yet the map still hands back a pointer.
    ASSERT_EQ(second->Map(0, &empty, &mapped), S_OK);
    EXPECT_NE(mapped, nullptr);
    void* again = nullptr;
    ASSERT_EQ(second->Map(0, nullptr, &again), S_OK);
    EXPECT_EQ(again, mapped) << "upload memory stays mapped at one address";

    // A 64×32 texture with 6 array slices and 0 mip levels. The full chain is 1 + log2(max(64,
    // 32)) = 1 + 6 = 7 levels.
    D3D12_RESOURCE_DESC texture = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_TYPELESS, 64, 32, 6, 0);
    TCom<ID3D12Resource> cube;
    *cube.Put() = CreateTexture(texture);
    EXPECT_EQ(cube->GetDesc().MipLevels, 7u) << "0 mip levels means the full chain";
    // Textures report no GPU virtual address.
    EXPECT_EQ(cube->GetGPUVirtualAddress(), 0u);
}

TEST_F(D3D12Device, LocalRootSignatureOfRayShadersSerialisesAndCreates)
{
    // The layout every ray shader's record uses: four root CBVs, then tables of 64 SRVs,
    // 8 UAVs and 16 samplers, flagged as a local root signature.
    CD3DX12_DESCRIPTOR_RANGE1 ranges[3];
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 64, 0, 0,
        D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 8, 0, 0,
        D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
    ranges[2].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 16, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE);
    // Parameters 0–3 are root CBVs at registers b0–b3 in space 0. Parameters 4–6 each hold one
    // table, parameter 4 + i taking ranges[i].
    CD3DX12_ROOT_PARAMETER1 parameters[7];
    for (UINT i = 0; i < 4; ++i)
        parameters[i].InitAsConstantBufferView(i, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE);
    for (UINT i = 0; i < 3; ++i)
        parameters[4 + i].InitAsDescriptorTable(1, &ranges[i]);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(7, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);

    TCom<ID3DBlob> blob, errors;
    // Serialised as version 1.1; errors stays null when serialisation succeeds.
    ASSERT_EQ(D3DX12SerializeVersionedRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_1, blob.Put(), errors.Put()), S_OK);
    EXPECT_FALSE(errors);
    TCom<ID3D12RootSignature> first, second;
    ASSERT_EQ(Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature, first.PutVoid()),
        S_OK);
    ASSERT_TRUE(first);
    // The engine caches root signatures by their bytes: the same bytes make another working object.
    ASSERT_EQ(Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature, second.PutVoid()),
        S_OK);
    // The same bytes yield two distinct objects, and each reports the device as its parent.
    EXPECT_NE(first.Get(), second.Get());
    TCom<ID3D12Device> parent;
    ASSERT_EQ(first->GetDevice(IID_ID3D12Device, parent.PutVoid()), S_OK);
    EXPECT_EQ(parent.Get(), Device.Get());
}
