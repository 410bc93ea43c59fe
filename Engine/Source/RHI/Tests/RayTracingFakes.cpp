/*
 * Fake Direct3D 12 ray-tracing objects for tests. A device wraps a real device: it forwards the
 * base device calls, records state-object creation and prebuild queries, and refuses most newer
 * methods. A command-list wrapper logs every call by name against the real list, forwards the base
 * graphics methods, and records acceleration-structure builds, pipeline changes and ray
 * dispatches. A state object hands out repeatable identifiers made from export names. Every record
 * goes into one process-wide recorder, reached through GetRayTracingRecorder and guarded by its
 * recursive mutex. Clear resets the recorder between tests.
 */
#include "RHI/Tests/RayTracingFakes.h"

#include <atomic>
#include <map>

namespace
{
template <typename... T> bool IsOneOf(REFIID riid, const T&... iids)
{
    // A fold over || that compares the raw IID bytes with each candidate and stops at the first
    // match.
    return ((memcmp(&riid, &iids, sizeof(IID)) == 0) || ...);
}

// Reference count and interface lookup of a fake that stands for one interface and the
// interfaces it derives from (`TDerived::Implements` lists them).
template <class TDerived, class TInterface>
class TFakeObject : public TInterface
{
public:
    // The accepted IIDs are TInterface and its bases along one inheritance chain, so a single cast
    // serves them all. A reference is added on success, as COM requires of the caller's new
    // pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (!TDerived::Implements(riid))
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<TInterface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    // The count starts at 1 for the creator. Deleting through TDerived runs the derived
    // destructor, which releases the wrapped real object.
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --References;
        if (left == 0)
            delete static_cast<TDerived*>(this);
        return left;
    }

private:
    // Atomic so that AddRef and Release from several threads do not lose counts.
    std::atomic<ULONG> References{1};
};

std::optional<std::wstring> OptionalName(LPCWSTR name)
{
    // Keeps a null name apart from an empty one, which a plain wstring could not.
    return name ? std::optional<std::wstring>(name) : std::nullopt;
}

// Copies the build inputs into a record that outlives the caller's arrays. A top-level build keeps
// only the instance-desc GPU address. A bottom-level build copies each geometry desc by value,
// reading it from the flat array or through the array of pointers, as DescsLayout says. With
// NumDescs 0, Geometry stays empty.
FRecordedAccelerationBuild CopyInputs(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs)
{
    FRecordedAccelerationBuild copy;
    copy.Type = inputs.Type;
    copy.Flags = inputs.Flags;
    copy.NumDescs = inputs.NumDescs;
    copy.Layout = inputs.DescsLayout;
    if (inputs.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL)
        copy.InstanceDescs = inputs.InstanceDescs;
    else
    {
        for (UINT i = 0; i < inputs.NumDescs; ++i)
        {
            if (inputs.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY)
                copy.Geometry.push_back(inputs.pGeometryDescs[i]);
            else
                copy.Geometry.push_back(*inputs.ppGeometryDescs[i]);
        }
    }
    return copy;
}

// Copies only the fields the tests compare, chosen by subobject type; a type not listed keeps just
// Type. Pointers such as bytecode and root signatures are kept as given, and name strings are
// copied, with a null name becoming an empty string or nullopt.
FRecordedSubobject CopySubobject(const D3D12_STATE_OBJECT_DESC& desc, const D3D12_STATE_SUBOBJECT& subobject)
{
    FRecordedSubobject copy;
    copy.Type = subobject.Type;
    switch (subobject.Type)
    {
    case D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG:
        copy.Value = static_cast<const D3D12_STATE_OBJECT_CONFIG*>(subobject.pDesc)->Flags;
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE:
        copy.RootSignature = static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(subobject.pDesc)->pGlobalRootSignature;
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE:
        copy.RootSignature = static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(subobject.pDesc)->pLocalRootSignature;
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK:
        copy.Value = static_cast<const D3D12_NODE_MASK*>(subobject.pDesc)->NodeMask;
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY:
    {
        const auto* library = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(subobject.pDesc);
        // The bytecode is kept as a pointer and size, not copied, so it is only valid while the
        // caller's buffer lives.
        copy.LibraryBytes = library->DXILLibrary.pShaderBytecode;
        copy.LibrarySize = library->DXILLibrary.BytecodeLength;
        for (UINT i = 0; i < library->NumExports; ++i)
            copy.Exports.push_back({library->pExports[i].Name ? library->pExports[i].Name : L"",
                OptionalName(library->pExports[i].ExportToRename), UINT(library->pExports[i].Flags)});
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
    {
        const auto* association = static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobject.pDesc);
        // The association names its subobject by address; the record turns that address into its
        // index in desc. For example, pointing at &desc.pSubobjects[2] gives AssociatedIndex 2,
        // and an address outside the array leaves AssociatedIndex as it was.
        for (UINT i = 0; i < desc.NumSubobjects; ++i)
        {
            if (&desc.pSubobjects[i] == association->pSubobjectToAssociate)
                copy.AssociatedIndex = int32_t(i);
        }
        // Null export names are kept as empty strings, so the export count still matches
        // NumExports.
        for (UINT i = 0; i < association->NumExports; ++i)
            copy.AssociatedExports.emplace_back(association->pExports[i] ? association->pExports[i] : L"");
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
    {
        const auto* association = static_cast<const D3D12_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobject.pDesc);
        // The DXIL association names its subobject by string, not by address, so no index is
        // searched for.
        copy.AssociatedName = association->SubobjectToAssociate ? association->SubobjectToAssociate : L"";
        for (UINT i = 0; i < association->NumExports; ++i)
            copy.AssociatedExports.emplace_back(association->pExports[i] ? association->pExports[i] : L"");
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG:
    {
        const auto* config = static_cast<const D3D12_RAYTRACING_SHADER_CONFIG*>(subobject.pDesc);
        copy.MaxPayloadSize = config->MaxPayloadSizeInBytes;
        copy.MaxAttributeSize = config->MaxAttributeSizeInBytes;
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG:
        // The recursion depth shares the generic Value field with the config flags and the node
        // mask, so which one it holds depends on Type.
        copy.Value = static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG*>(subobject.pDesc)->MaxTraceRecursionDepth;
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP:
    {
        const auto* group = static_cast<const D3D12_HIT_GROUP_DESC*>(subobject.pDesc);
        copy.HitGroupExport = group->HitGroupExport ? group->HitGroupExport : L"";
        copy.HitGroupType = group->Type;
        copy.AnyHitImport = OptionalName(group->AnyHitShaderImport);
        copy.ClosestHitImport = OptionalName(group->ClosestHitShaderImport);
        copy.IntersectionImport = OptionalName(group->IntersectionShaderImport);
        break;
    }
    default:
        break;
    }
    return copy;
}

// Implements two interfaces by multiple inheritance and holds a reference on its device for its
// whole life.
class FFakeStateObject final : public ID3D12StateObject, public ID3D12StateObjectProperties
{
public:
    explicit FFakeStateObject(ID3D12Device* device) : Device(device) { Device->AddRef(); }
    ~FFakeStateObject() { Device->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // ID3D12StateObject and its bases map to the first base. ID3D12StateObjectProperties maps
        // to the second base, whose pointer is a different address, so a single cast could not
        // serve both.
        if (IsOneOf(riid, IID_IUnknown, IID_ID3D12Object, IID_ID3D12DeviceChild, IID_ID3D12Pageable, IID_ID3D12StateObject))
            *object = static_cast<ID3D12StateObject*>(this);
        else if (IsOneOf(riid, IID_ID3D12StateObjectProperties))
            *object = static_cast<ID3D12StateObjectProperties*>(this);
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --References;
        if (left == 0)
            delete this;
        return left;
    }

    // Forwards to the device the object was made with. CreateStateObject passes the real device,
    // so this returns the real device, not the fake.
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override { return Device->QueryInterface(riid, device); }
    // Each export name gets its identifier once and keeps it in the map, so repeated calls return
    // the same pointer. Map nodes do not move on insert, so pointers handed out earlier stay valid
    // until the object is deleted. The lock lets threads ask at the same time, and a null name
    // gives null.
    void* STDMETHODCALLTYPE GetShaderIdentifier(LPCWSTR exportName) override
    {
        if (!exportName)
            return nullptr;
        std::lock_guard<std::mutex> lock(IdentifierLock);
        auto found = Identifiers.find(exportName);
        if (found == Identifiers.end())
            found = Identifiers.emplace(exportName, FakeShaderIdentifier(exportName)).first;
        return found->second.data();
    }

    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    // Private data and names are not supported on this fake and report E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    // ID3D12StateObjectProperties
    UINT64 STDMETHODCALLTYPE GetShaderStackSize(LPCWSTR pExportName) override { return {}; }
    // Stack sizes always read 0, and setting one is ignored.
    UINT64 STDMETHODCALLTYPE GetPipelineStackSize() override { return {}; }
    void STDMETHODCALLTYPE SetPipelineStackSize(UINT64 PipelineStackSizeInBytes) override {  }

private:
    std::atomic<ULONG> References{1};
    ID3D12Device* Device;
    std::mutex IdentifierLock;
    // Maps export names to their 32-byte identifiers, filled lazily by GetShaderIdentifier.
    std::map<std::wstring, std::array<uint8_t, 32>> Identifiers;
};

// Holds a reference on the real device for its whole life. Implements stops at ID3D12Device5, so
// asking for any newer device interface fails.
class FFakeRayTracingDevice final : public TFakeObject<FFakeRayTracingDevice, ID3D12Device5>
{
public:
    explicit FFakeRayTracingDevice(ID3D12Device* real) : Real(real) { Real->AddRef(); }
    ~FFakeRayTracingDevice() { Real->Release(); }

    static bool Implements(REFIID riid)
    {
        return IsOneOf(riid, IID_IUnknown, IID_ID3D12Object, IID_ID3D12Device, IID_ID3D12Device1, IID_ID3D12Device2,
            IID_ID3D12Device3, IID_ID3D12Device4, IID_ID3D12Device5);
    }

    // Every call with a non-null output and descriptor is recorded, failing ones too. On success
    // the new object's count goes from 1 to 2 through QueryInterface, then back to 1 through
    // Release, which leaves it owned by the caller alone. If QueryInterface fails, that Release
    // deletes it and the record's Created stays unset.
    HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid, void** stateObject) override
    {
        if (!stateObject)
            return E_POINTER;
        *stateObject = nullptr;
        if (!desc)
            return E_INVALIDARG;
        FRayTracingRecorder& recorder = GetRayTracingRecorder();
        // Held for the whole call, so records made on several threads never interleave their
        // subobjects.
        std::lock_guard<std::recursive_mutex> lock(recorder.Lock);
        FRecordedStateObject record;
        record.Type = desc->Type;
        for (UINT i = 0; i < desc->NumSubobjects; ++i)
            record.Subobjects.push_back(CopySubobject(*desc, desc->pSubobjects[i]));
        HRESULT result = E_FAIL;
        // The switch makes the call return E_FAIL with a null output, while the descriptor is
        // still recorded for the test to inspect.
        if (!recorder.FailCreateStateObject)
        {
            auto* created = new FFakeStateObject(Real);
            result = created->QueryInterface(riid, stateObject);
            created->Release();
            if (SUCCEEDED(result))
                record.Created = created;
        }
        recorder.StateObjects.push_back(std::move(record));
        return result;
    }

    // Records the inputs and answers with the canned sizes in recorder.Prebuild; Clear sets them
    // to 4096, 2048 and 0. A null inputs or info pointer only skips its own part.
    void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(
        const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* inputs,
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) override
    {
        FRayTracingRecorder& recorder = GetRayTracingRecorder();
        std::lock_guard<std::recursive_mutex> lock(recorder.Lock);
        if (inputs)
            recorder.PrebuildQueries.push_back(CopyInputs(*inputs));
        if (info)
            *info = recorder.Prebuild;
    }

    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return Real->GetPrivateData(guid, pDataSize, pData); }
    // Private data and names go to the real device, so names set through the fake show on the real
    // object.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return Real->SetPrivateData(guid, DataSize, pData); }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return Real->SetPrivateDataInterface(guid, pData); }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return Real->SetName(Name); }
    // ID3D12Device
    UINT STDMETHODCALLTYPE GetNodeCount() override { return Real->GetNodeCount(); }
    // Base device methods pass straight through, so queues, allocators, resources, heaps and
    // pipelines made through the fake are real objects that the rest of the engine can use.
    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC *pDesc, REFIID riid, void **ppCommandQueue) override { return Real->CreateCommandQueue(pDesc, riid, ppCommandQueue); }
    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void **ppCommandAllocator) override { return Real->CreateCommandAllocator(type, riid, ppCommandAllocator); }
    HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC *pDesc, REFIID riid, void **ppPipelineState) override { return Real->CreateGraphicsPipelineState(pDesc, riid, ppPipelineState); }
    HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC *pDesc, REFIID riid, void **ppPipelineState) override { return Real->CreateComputePipelineState(pDesc, riid, ppPipelineState); }
    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator *pCommandAllocator, ID3D12PipelineState *pInitialState, REFIID riid, void **ppCommandList) override { return Real->CreateCommandList(nodeMask, type, pCommandAllocator, pInitialState, riid, ppCommandList); }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE Feature, void *pFeatureSupportData, UINT FeatureSupportDataSize) override { return Real->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize); }
    HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC *pDescriptorHeapDesc, REFIID riid, void **ppvHeap) override { return Real->CreateDescriptorHeap(pDescriptorHeapDesc, riid, ppvHeap); }
    UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapType) override { return Real->GetDescriptorHandleIncrementSize(DescriptorHeapType); }
    HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void *pBlobWithRootSignature, SIZE_T blobLengthInBytes, REFIID riid, void **ppvRootSignature) override { return Real->CreateRootSignature(nodeMask, pBlobWithRootSignature, blobLengthInBytes, riid, ppvRootSignature); }
    void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override { Real->CreateConstantBufferView(pDesc, DestDescriptor); }
    void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource *pResource, const D3D12_SHADER_RESOURCE_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override { Real->CreateShaderResourceView(pResource, pDesc, DestDescriptor); }
    void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource *pResource, ID3D12Resource *pCounterResource, const D3D12_UNORDERED_ACCESS_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override { Real->CreateUnorderedAccessView(pResource, pCounterResource, pDesc, DestDescriptor); }
    void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource *pResource, const D3D12_RENDER_TARGET_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override { Real->CreateRenderTargetView(pResource, pDesc, DestDescriptor); }
    void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource *pResource, const D3D12_DEPTH_STENCIL_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override { Real->CreateDepthStencilView(pResource, pDesc, DestDescriptor); }
    void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override { Real->CreateSampler(pDesc, DestDescriptor); }
    void STDMETHODCALLTYPE CopyDescriptors(UINT NumDestDescriptorRanges, const D3D12_CPU_DESCRIPTOR_HANDLE *pDestDescriptorRangeStarts, const UINT *pDestDescriptorRangeSizes, UINT NumSrcDescriptorRanges, const D3D12_CPU_DESCRIPTOR_HANDLE *pSrcDescriptorRangeStarts, const UINT *pSrcDescriptorRangeSizes, D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override { Real->CopyDescriptors(NumDestDescriptorRanges, pDestDescriptorRangeStarts, pDestDescriptorRangeSizes, NumSrcDescriptorRanges, pSrcDescriptorRangeStarts, pSrcDescriptorRangeSizes, DescriptorHeapsType); }
    void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT NumDescriptors, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptorRangeStart, D3D12_CPU_DESCRIPTOR_HANDLE SrcDescriptorRangeStart, D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override { Real->CopyDescriptorsSimple(NumDescriptors, DestDescriptorRangeStart, SrcDescriptorRangeStart, DescriptorHeapsType); }
    D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo(UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC *pResourceDescs) override { return Real->GetResourceAllocationInfo(visibleMask, numResourceDescs, pResourceDescs); }
    D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT nodeMask, D3D12_HEAP_TYPE heapType) override { return Real->GetCustomHeapProperties(nodeMask, heapType); }
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES *pHeapProperties, D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riidResource, void **ppvResource) override { return Real->CreateCommittedResource(pHeapProperties, HeapFlags, pDesc, InitialResourceState, pOptimizedClearValue, riidResource, ppvResource); }
    HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC *pDesc, REFIID riid, void **ppvHeap) override { return Real->CreateHeap(pDesc, riid, ppvHeap); }
    HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap *pHeap, UINT64 HeapOffset, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return Real->CreatePlacedResource(pHeap, HeapOffset, pDesc, InitialState, pOptimizedClearValue, riid, ppvResource); }
    HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return Real->CreateReservedResource(pDesc, InitialState, pOptimizedClearValue, riid, ppvResource); }
    HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild *pObject, const SECURITY_ATTRIBUTES *pAttributes, DWORD Access, LPCWSTR Name, HANDLE *pHandle) override { return Real->CreateSharedHandle(pObject, pAttributes, Access, Name, pHandle); }
    HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE NTHandle, REFIID riid, void **ppvObj) override { return Real->OpenSharedHandle(NTHandle, riid, ppvObj); }
    HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(LPCWSTR Name, DWORD Access, /* [annotation][out] */ HANDLE *pNTHandle) override { return Real->OpenSharedHandleByName(Name, Access, pNTHandle); }
    HRESULT STDMETHODCALLTYPE MakeResident(UINT NumObjects, ID3D12Pageable *const *ppObjects) override { return Real->MakeResident(NumObjects, ppObjects); }
    HRESULT STDMETHODCALLTYPE Evict(UINT NumObjects, ID3D12Pageable *const *ppObjects) override { return Real->Evict(NumObjects, ppObjects); }
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid, void **ppFence) override { return Real->CreateFence(InitialValue, Flags, riid, ppFence); }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return Real->GetDeviceRemovedReason(); }
    // GetCopyableFootprints forwards, so read-backs through the fake device compute real layouts.
    void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC *pResourceDesc, UINT FirstSubresource, UINT NumSubresources, UINT64 BaseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT *pLayouts, UINT *pNumRows, UINT64 *pRowSizeInBytes, UINT64 *pTotalBytes) override { Real->GetCopyableFootprints(pResourceDesc, FirstSubresource, NumSubresources, BaseOffset, pLayouts, pNumRows, pRowSizeInBytes, pTotalBytes); }
    HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC *pDesc, REFIID riid, void **ppvHeap) override { return Real->CreateQueryHeap(pDesc, riid, ppvHeap); }
    HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL Enable) override { return Real->SetStablePowerState(Enable); }
    HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC *pDesc, ID3D12RootSignature *pRootSignature, REFIID riid, void **ppvCommandSignature) override { return Real->CreateCommandSignature(pDesc, pRootSignature, riid, ppvCommandSignature); }
    void STDMETHODCALLTYPE GetResourceTiling(ID3D12Resource *pTiledResource, UINT *pNumTilesForEntireResource, D3D12_PACKED_MIP_INFO *pPackedMipDesc, D3D12_TILE_SHAPE *pStandardTileShapeForNonPackedMips, UINT *pNumSubresourceTilings, UINT FirstSubresourceTilingToGet, D3D12_SUBRESOURCE_TILING *pSubresourceTilingsForNonPackedMips) override { Real->GetResourceTiling(pTiledResource, pNumTilesForEntireResource, pPackedMipDesc, pStandardTileShapeForNonPackedMips, pNumSubresourceTilings, FirstSubresourceTilingToGet, pSubresourceTilingsForNonPackedMips); }
    LUID STDMETHODCALLTYPE GetAdapterLuid() override { return Real->GetAdapterLuid(); }
    // ID3D12Device1
    HRESULT STDMETHODCALLTYPE CreatePipelineLibrary(const void *pLibraryBlob, SIZE_T BlobLength, REFIID riid, void **ppPipelineLibrary) override { return E_NOTIMPL; }
    // The methods added from ID3D12Device1 up, other than the two ray-tracing ones, are not
    // forwarded: they report E_NOTIMPL, return an empty value or do nothing.
    HRESULT STDMETHODCALLTYPE SetEventOnMultipleFenceCompletion(ID3D12Fence *const *ppFences, const UINT64 *pFenceValues, UINT NumFences, D3D12_MULTIPLE_FENCE_WAIT_FLAGS Flags, HANDLE hEvent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT NumObjects, ID3D12Pageable *const *ppObjects, const D3D12_RESIDENCY_PRIORITY *pPriorities) override { return E_NOTIMPL; }
    // ID3D12Device2
    HRESULT STDMETHODCALLTYPE CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC *pDesc, REFIID riid, void **ppPipelineState) override { return E_NOTIMPL; }
    // ID3D12Device3
    HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void *pAddress, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE hFileMapping, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnqueueMakeResident(D3D12_RESIDENCY_FLAGS Flags, UINT NumObjects, ID3D12Pageable *const *ppObjects, ID3D12Fence *pFenceToSignal, UINT64 FenceValueToSignal) override { return E_NOTIMPL; }
    // ID3D12Device4
    HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, D3D12_COMMAND_LIST_FLAGS flags, REFIID riid, void **ppCommandList) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession(const D3D12_PROTECTED_RESOURCE_SESSION_DESC *pDesc, REFIID riid, void **ppSession) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCommittedResource1(const D3D12_HEAP_PROPERTIES *pHeapProperties, D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riidResource, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateHeap1(const D3D12_HEAP_DESC *pDesc, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateReservedResource1(const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    // Returns a zeroed allocation info, leaving the info1 output untouched.
    D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo1(UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC *pResourceDescs, D3D12_RESOURCE_ALLOCATION_INFO1 *pResourceAllocationInfo1) override { return {}; }
    // ID3D12Device5
    HRESULT STDMETHODCALLTYPE CreateLifetimeTracker(ID3D12LifetimeOwner *pOwner, REFIID riid, void **ppvTracker) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE RemoveDevice() override {  }
    HRESULT STDMETHODCALLTYPE EnumerateMetaCommands(UINT *pNumMetaCommands, D3D12_META_COMMAND_DESC *pDescs) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumerateMetaCommandParameters(REFGUID CommandId, D3D12_META_COMMAND_PARAMETER_STAGE Stage, UINT *pTotalStructureSizeInBytes, UINT *pParameterCount, D3D12_META_COMMAND_PARAMETER_DESC *pParameterDescs) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMetaCommand(REFGUID CommandId, UINT NodeMask, const void *pCreationParametersData, SIZE_T CreationParametersDataSizeInBytes, REFIID riid, void **ppMetaCommand) override { return E_NOTIMPL; }
    D3D12_DRIVER_MATCHING_IDENTIFIER_STATUS STDMETHODCALLTYPE CheckDriverMatchingIdentifier(D3D12_SERIALIZED_DATA_TYPE SerializedDataType, const D3D12_SERIALIZED_DATA_DRIVER_MATCHING_IDENTIFIER *pIdentifierToCheck) override { return {}; }

private:
    // The real device, holding the reference taken in the constructor and given back in the
    // destructor.
    ID3D12Device* Real;
};

// Wraps a real graphics command list and logs every call by name against that list. The base
// graphics methods forward, the methods added from ID3D12GraphicsCommandList1 up only log, and the
// three ray-tracing methods also record what they were given.
class FFakeRayTracingList final : public TFakeObject<FFakeRayTracingList, ID3D12GraphicsCommandList4>
{
public:
    explicit FFakeRayTracingList(ID3D12GraphicsCommandList* real) : Real(real) { Real->AddRef(); }
    ~FFakeRayTracingList() { Real->Release(); }

    static bool Implements(REFIID riid)
    {
        return IsOneOf(riid, IID_IUnknown, IID_ID3D12Object, IID_ID3D12DeviceChild, IID_ID3D12CommandList,
            IID_ID3D12GraphicsCommandList, IID_ID3D12GraphicsCommandList1, IID_ID3D12GraphicsCommandList2,
            IID_ID3D12GraphicsCommandList3, IID_ID3D12GraphicsCommandList4);
    }

    // Logs first, so even a null descriptor leaves a call entry. Then it copies the inputs and
    // keeps the destination, source and scratch addresses and the real list. Of the post-build
    // info it keeps only the count; the descriptors themselves are dropped.
    void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc,
        UINT postbuildInfoCount, const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*) override
    {
        FRayTracingRecorder& recorder = GetRayTracingRecorder();
        std::lock_guard<std::recursive_mutex> lock(recorder.Lock);
        Log("BuildRaytracingAccelerationStructure");
        if (!desc)
            return;
        FRecordedAccelerationBuild build = CopyInputs(desc->Inputs);
        build.List = Real;
        build.Destination = desc->DestAccelerationStructureData;
        build.Source = desc->SourceAccelerationStructureData;
        build.Scratch = desc->ScratchAccelerationStructureData;
        build.PostbuildInfoCount = postbuildInfoCount;
        recorder.Builds.push_back(std::move(build));
    }

    // Every call is recorded, null ones too. The state object is remembered so that a later
    // DispatchRays can name the pipeline bound when it was issued; no reference is taken on it.
    void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject* stateObject) override
    {
        FRayTracingRecorder& recorder = GetRayTracingRecorder();
        std::lock_guard<std::recursive_mutex> lock(recorder.Lock);
        Log("SetPipelineState1");
        recorder.PipelineStates.push_back(stateObject);
        PipelineState = stateObject;
    }

    // The descriptor is copied by value, together with the real list and the pipeline last set on
    // this list.
    void STDMETHODCALLTYPE DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) override
    {
        FRayTracingRecorder& recorder = GetRayTracingRecorder();
        std::lock_guard<std::recursive_mutex> lock(recorder.Lock);
        Log("DispatchRays");
        if (desc)
            recorder.Dispatches.push_back({Real, PipelineState, *desc});
    }

    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { Log("GetPrivateData"); return Real->GetPrivateData(guid, pDataSize, pData); }
    // Base list methods log and then forward, so the real list still gets the commands executed on
    // the GPU.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { Log("SetPrivateData"); return Real->SetPrivateData(guid, DataSize, pData); }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { Log("SetPrivateDataInterface"); return Real->SetPrivateDataInterface(guid, pData); }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { Log("SetName"); return Real->SetName(Name); }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { Log("GetDevice"); return Real->GetDevice(riid, ppvDevice); }
    // ID3D12CommandList
    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { Log("GetType"); return Real->GetType(); }
    // ID3D12GraphicsCommandList
    HRESULT STDMETHODCALLTYPE Close() override { Log("Close"); return Real->Close(); }
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator *pAllocator, ID3D12PipelineState *pInitialState) override { Log("Reset"); return Real->Reset(pAllocator, pInitialState); }
    void STDMETHODCALLTYPE ClearState(ID3D12PipelineState *pPipelineState) override { Log("ClearState"); Real->ClearState(pPipelineState); }
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation, UINT StartInstanceLocation) override { Log("DrawInstanced"); Real->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation); }
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation, INT BaseVertexLocation, UINT StartInstanceLocation) override { Log("DrawIndexedInstanced"); Real->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation, StartInstanceLocation); }
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override { Log("Dispatch"); Real->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ); }
    void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource *pDstBuffer, UINT64 DstOffset, ID3D12Resource *pSrcBuffer, UINT64 SrcOffset, UINT64 NumBytes) override { Log("CopyBufferRegion"); Real->CopyBufferRegion(pDstBuffer, DstOffset, pSrcBuffer, SrcOffset, NumBytes); }
    void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION *pDst, UINT DstX, UINT DstY, UINT DstZ, const D3D12_TEXTURE_COPY_LOCATION *pSrc, const D3D12_BOX *pSrcBox) override { Log("CopyTextureRegion"); Real->CopyTextureRegion(pDst, DstX, DstY, DstZ, pSrc, pSrcBox); }
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource *pDstResource, ID3D12Resource *pSrcResource) override { Log("CopyResource"); Real->CopyResource(pDstResource, pSrcResource); }
    void STDMETHODCALLTYPE CopyTiles(ID3D12Resource *pTiledResource, const D3D12_TILED_RESOURCE_COORDINATE *pTileRegionStartCoordinate, const D3D12_TILE_REGION_SIZE *pTileRegionSize, ID3D12Resource *pBuffer, UINT64 BufferStartOffsetInBytes, D3D12_TILE_COPY_FLAGS Flags) override { Log("CopyTiles"); Real->CopyTiles(pTiledResource, pTileRegionStartCoordinate, pTileRegionSize, pBuffer, BufferStartOffsetInBytes, Flags); }
    void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource *pDstResource, UINT DstSubresource, ID3D12Resource *pSrcResource, UINT SrcSubresource, DXGI_FORMAT Format) override { Log("ResolveSubresource"); Real->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format); }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY PrimitiveTopology) override { Log("IASetPrimitiveTopology"); Real->IASetPrimitiveTopology(PrimitiveTopology); }
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D12_VIEWPORT *pViewports) override { Log("RSSetViewports"); Real->RSSetViewports(NumViewports, pViewports); }
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D12_RECT *pRects) override { Log("RSSetScissorRects"); Real->RSSetScissorRects(NumRects, pRects); }
    void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT BlendFactor[ 4 ]) override { Log("OMSetBlendFactor"); Real->OMSetBlendFactor(BlendFactor); }
    void STDMETHODCALLTYPE OMSetStencilRef(UINT StencilRef) override { Log("OMSetStencilRef"); Real->OMSetStencilRef(StencilRef); }
    void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState *pPipelineState) override { Log("SetPipelineState"); Real->SetPipelineState(pPipelineState); }
    // Barriers forward, so state transitions recorded through the fake still take effect on the
    // real list.
    void STDMETHODCALLTYPE ResourceBarrier(UINT NumBarriers, const D3D12_RESOURCE_BARRIER *pBarriers) override { Log("ResourceBarrier"); Real->ResourceBarrier(NumBarriers, pBarriers); }
    void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList *pCommandList) override { Log("ExecuteBundle"); Real->ExecuteBundle(pCommandList); }
    void STDMETHODCALLTYPE SetDescriptorHeaps(UINT NumDescriptorHeaps, ID3D12DescriptorHeap *const *ppDescriptorHeaps) override { Log("SetDescriptorHeaps"); Real->SetDescriptorHeaps(NumDescriptorHeaps, ppDescriptorHeaps); }
    void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature *pRootSignature) override { Log("SetComputeRootSignature"); Real->SetComputeRootSignature(pRootSignature); }
    void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature *pRootSignature) override { Log("SetGraphicsRootSignature"); Real->SetGraphicsRootSignature(pRootSignature); }
    void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT RootParameterIndex, D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override { Log("SetComputeRootDescriptorTable"); Real->SetComputeRootDescriptorTable(RootParameterIndex, BaseDescriptor); }
    void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT RootParameterIndex, D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override { Log("SetGraphicsRootDescriptorTable"); Real->SetGraphicsRootDescriptorTable(RootParameterIndex, BaseDescriptor); }
    void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT RootParameterIndex, UINT SrcData, UINT DestOffsetIn32BitValues) override { Log("SetComputeRoot32BitConstant"); Real->SetComputeRoot32BitConstant(RootParameterIndex, SrcData, DestOffsetIn32BitValues); }
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT RootParameterIndex, UINT SrcData, UINT DestOffsetIn32BitValues) override { Log("SetGraphicsRoot32BitConstant"); Real->SetGraphicsRoot32BitConstant(RootParameterIndex, SrcData, DestOffsetIn32BitValues); }
    void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet, const void *pSrcData, UINT DestOffsetIn32BitValues) override { Log("SetComputeRoot32BitConstants"); Real->SetComputeRoot32BitConstants(RootParameterIndex, Num32BitValuesToSet, pSrcData, DestOffsetIn32BitValues); }
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet, const void *pSrcData, UINT DestOffsetIn32BitValues) override { Log("SetGraphicsRoot32BitConstants"); Real->SetGraphicsRoot32BitConstants(RootParameterIndex, Num32BitValuesToSet, pSrcData, DestOffsetIn32BitValues); }
    void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override { Log("SetComputeRootConstantBufferView"); Real->SetComputeRootConstantBufferView(RootParameterIndex, BufferLocation); }
    void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override { Log("SetGraphicsRootConstantBufferView"); Real->SetGraphicsRootConstantBufferView(RootParameterIndex, BufferLocation); }
    void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override { Log("SetComputeRootShaderResourceView"); Real->SetComputeRootShaderResourceView(RootParameterIndex, BufferLocation); }
    void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override { Log("SetGraphicsRootShaderResourceView"); Real->SetGraphicsRootShaderResourceView(RootParameterIndex, BufferLocation); }
    void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override { Log("SetComputeRootUnorderedAccessView"); Real->SetComputeRootUnorderedAccessView(RootParameterIndex, BufferLocation); }
    void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override { Log("SetGraphicsRootUnorderedAccessView"); Real->SetGraphicsRootUnorderedAccessView(RootParameterIndex, BufferLocation); }
    void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW *pView) override { Log("IASetIndexBuffer"); Real->IASetIndexBuffer(pView); }
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumViews, const D3D12_VERTEX_BUFFER_VIEW *pViews) override { Log("IASetVertexBuffers"); Real->IASetVertexBuffers(StartSlot, NumViews, pViews); }
    void STDMETHODCALLTYPE SOSetTargets(UINT StartSlot, UINT NumViews, const D3D12_STREAM_OUTPUT_BUFFER_VIEW *pViews) override { Log("SOSetTargets"); Real->SOSetTargets(StartSlot, NumViews, pViews); }
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumRenderTargetDescriptors, const D3D12_CPU_DESCRIPTOR_HANDLE *pRenderTargetDescriptors, BOOL RTsSingleHandleToDescriptorRange, const D3D12_CPU_DESCRIPTOR_HANDLE *pDepthStencilDescriptor) override { Log("OMSetRenderTargets"); Real->OMSetRenderTargets(NumRenderTargetDescriptors, pRenderTargetDescriptors, RTsSingleHandleToDescriptorRange, pDepthStencilDescriptor); }
    void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE DepthStencilView, D3D12_CLEAR_FLAGS ClearFlags, FLOAT Depth, UINT8 Stencil, UINT NumRects, const D3D12_RECT *pRects) override { Log("ClearDepthStencilView"); Real->ClearDepthStencilView(DepthStencilView, ClearFlags, Depth, Stencil, NumRects, pRects); }
    void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView, const FLOAT ColorRGBA[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override { Log("ClearRenderTargetView"); Real->ClearRenderTargetView(RenderTargetView, ColorRGBA, NumRects, pRects); }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE ViewGPUHandleInCurrentHeap, D3D12_CPU_DESCRIPTOR_HANDLE ViewCPUHandle, ID3D12Resource *pResource, const UINT Values[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override { Log("ClearUnorderedAccessViewUint"); Real->ClearUnorderedAccessViewUint(ViewGPUHandleInCurrentHeap, ViewCPUHandle, pResource, Values, NumRects, pRects); }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE ViewGPUHandleInCurrentHeap, D3D12_CPU_DESCRIPTOR_HANDLE ViewCPUHandle, ID3D12Resource *pResource, const FLOAT Values[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override { Log("ClearUnorderedAccessViewFloat"); Real->ClearUnorderedAccessViewFloat(ViewGPUHandleInCurrentHeap, ViewCPUHandle, pResource, Values, NumRects, pRects); }
    void STDMETHODCALLTYPE DiscardResource(ID3D12Resource *pResource, const D3D12_DISCARD_REGION *pRegion) override { Log("DiscardResource"); Real->DiscardResource(pResource, pRegion); }
    void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap *pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override { Log("BeginQuery"); Real->BeginQuery(pQueryHeap, Type, Index); }
    void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap *pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override { Log("EndQuery"); Real->EndQuery(pQueryHeap, Type, Index); }
    void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap *pQueryHeap, D3D12_QUERY_TYPE Type, UINT StartIndex, UINT NumQueries, ID3D12Resource *pDestinationBuffer, UINT64 AlignedDestinationBufferOffset) override { Log("ResolveQueryData"); Real->ResolveQueryData(pQueryHeap, Type, StartIndex, NumQueries, pDestinationBuffer, AlignedDestinationBufferOffset); }
    void STDMETHODCALLTYPE SetPredication(ID3D12Resource *pBuffer, UINT64 AlignedBufferOffset, D3D12_PREDICATION_OP Operation) override { Log("SetPredication"); Real->SetPredication(pBuffer, AlignedBufferOffset, Operation); }
    void STDMETHODCALLTYPE SetMarker(UINT Metadata, const void *pData, UINT Size) override { Log("SetMarker"); Real->SetMarker(Metadata, pData, Size); }
    void STDMETHODCALLTYPE BeginEvent(UINT Metadata, const void *pData, UINT Size) override { Log("BeginEvent"); Real->BeginEvent(Metadata, pData, Size); }
    void STDMETHODCALLTYPE EndEvent() override { Log("EndEvent"); Real->EndEvent(); }
    void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature *pCommandSignature, UINT MaxCommandCount, ID3D12Resource *pArgumentBuffer, UINT64 ArgumentBufferOffset, ID3D12Resource *pCountBuffer, UINT64 CountBufferOffset) override { Log("ExecuteIndirect"); Real->ExecuteIndirect(pCommandSignature, MaxCommandCount, pArgumentBuffer, ArgumentBufferOffset, pCountBuffer, CountBufferOffset); }
    // ID3D12GraphicsCommandList1
    void STDMETHODCALLTYPE AtomicCopyBufferUINT(ID3D12Resource *pDstBuffer, UINT64 DstOffset, ID3D12Resource *pSrcBuffer, UINT64 SrcOffset, UINT Dependencies, ID3D12Resource *const *ppDependentResources, const D3D12_SUBRESOURCE_RANGE_UINT64 *pDependentSubresourceRanges) override { Log("AtomicCopyBufferUINT"); }
    // The methods added from ID3D12GraphicsCommandList1 up only log; nothing reaches the real
    // list.
    void STDMETHODCALLTYPE AtomicCopyBufferUINT64(ID3D12Resource *pDstBuffer, UINT64 DstOffset, ID3D12Resource *pSrcBuffer, UINT64 SrcOffset, UINT Dependencies, ID3D12Resource *const *ppDependentResources, const D3D12_SUBRESOURCE_RANGE_UINT64 *pDependentSubresourceRanges) override { Log("AtomicCopyBufferUINT64"); }
    void STDMETHODCALLTYPE OMSetDepthBounds(FLOAT Min, FLOAT Max) override { Log("OMSetDepthBounds"); }
    void STDMETHODCALLTYPE SetSamplePositions(UINT NumSamplesPerPixel, UINT NumPixels, D3D12_SAMPLE_POSITION *pSamplePositions) override { Log("SetSamplePositions"); }
    void STDMETHODCALLTYPE ResolveSubresourceRegion(ID3D12Resource *pDstResource, UINT DstSubresource, UINT DstX, UINT DstY, ID3D12Resource *pSrcResource, UINT SrcSubresource, D3D12_RECT *pSrcRect, DXGI_FORMAT Format, D3D12_RESOLVE_MODE ResolveMode) override { Log("ResolveSubresourceRegion"); }
    void STDMETHODCALLTYPE SetViewInstanceMask(UINT Mask) override { Log("SetViewInstanceMask"); }
    // ID3D12GraphicsCommandList2
    void STDMETHODCALLTYPE WriteBufferImmediate(UINT Count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER *pParams, const D3D12_WRITEBUFFERIMMEDIATE_MODE *pModes) override { Log("WriteBufferImmediate"); }
    // ID3D12GraphicsCommandList3
    void STDMETHODCALLTYPE SetProtectedResourceSession(ID3D12ProtectedResourceSession *pProtectedResourceSession) override { Log("SetProtectedResourceSession"); }
    // ID3D12GraphicsCommandList4
    void STDMETHODCALLTYPE BeginRenderPass(UINT NumRenderTargets, const D3D12_RENDER_PASS_RENDER_TARGET_DESC *pRenderTargets, const D3D12_RENDER_PASS_DEPTH_STENCIL_DESC *pDepthStencil, D3D12_RENDER_PASS_FLAGS Flags) override { Log("BeginRenderPass"); }
    void STDMETHODCALLTYPE EndRenderPass() override { Log("EndRenderPass"); }
    void STDMETHODCALLTYPE InitializeMetaCommand(ID3D12MetaCommand *pMetaCommand, const void *pInitializationParametersData, SIZE_T InitializationParametersDataSizeInBytes) override { Log("InitializeMetaCommand"); }
    void STDMETHODCALLTYPE ExecuteMetaCommand(ID3D12MetaCommand *pMetaCommand, const void *pExecutionParametersData, SIZE_T ExecutionParametersDataSizeInBytes) override { Log("ExecuteMetaCommand"); }
    // Post-build info and copies of acceleration structures are logged by name only, with no
    // record of their arguments.
    void STDMETHODCALLTYPE EmitRaytracingAccelerationStructurePostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC *pDesc, UINT NumSourceAccelerationStructures, const D3D12_GPU_VIRTUAL_ADDRESS *pSourceAccelerationStructureData) override { Log("EmitRaytracingAccelerationStructurePostbuildInfo"); }
    void STDMETHODCALLTYPE CopyRaytracingAccelerationStructure(D3D12_GPU_VIRTUAL_ADDRESS DestAccelerationStructureData, D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE Mode) override { Log("CopyRaytracingAccelerationStructure"); }

private:
    // Takes the recorder lock itself. The recording methods already hold it when they call this,
    // which is why the recorder's mutex must be recursive.
    void Log(const char* name)
    {
        FRayTracingRecorder& recorder = GetRayTracingRecorder();
        std::lock_guard<std::recursive_mutex> lock(recorder.Lock);
        // Entries carry the real list, so CallsOn can tell several wrapped lists apart.
        recorder.ListCalls.emplace_back(Real, name);
    }

    // The wrapped list, holding the reference taken in the constructor.
    ID3D12GraphicsCommandList* Real;
    // The last state object passed to SetPipelineState1 on this list; not reference-counted, and
    // null until the first call.
    ID3D12StateObject* PipelineState = nullptr;
};
} // namespace

void FRayTracingRecorder::Clear()
{
    // Only the records are cleared; the objects their pointers name are not released, since no
    // record owns a reference.
    std::lock_guard<std::recursive_mutex> lock(Lock);
    PrebuildQueries.clear();
    Builds.clear();
    StateObjects.clear();
    PipelineStates.clear();
    Dispatches.clear();
    ListCalls.clear();
    // Result 4096 bytes, scratch 2048, update scratch 0, in the order of the D3D12 prebuild-info
    // fields.
    Prebuild = {4096, 2048, 0};
    // Creation succeeds again until a test sets the switch.
    FailCreateStateObject = false;
}

// Matches against the real list pointer, not the fake wrapping it. A null list gives every call on
// every list, in the order the calls were made.
std::vector<std::string> FRayTracingRecorder::CallsOn(ID3D12GraphicsCommandList* list)
{
    std::lock_guard<std::recursive_mutex> lock(Lock);
    std::vector<std::string> names;
    for (const auto& [callList, name] : ListCalls)
    {
        if (!list || callList == list)
            names.push_back(name);
    }
    return names;
}

FRayTracingRecorder& GetRayTracingRecorder()
{
    // A function-local static: built on first use, with initialization the language makes
    // thread-safe, and shared by every fake in the process.
    static FRayTracingRecorder recorder;
    return recorder;
}

// Repeatable: the same name gives the same 32 bytes in every state object, and different names
// almost always differ.
std::array<uint8_t, 32> FakeShaderIdentifier(const wchar_t* exportName)
{
    // FNV-1a over the characters, spread over the 32 bytes.
    uint64_t hash = 0xCBF29CE484222325ull;
    // A null name is hashed as an empty one and gives the bytes of the starting hash.
    for (const wchar_t* c = exportName; c && *c; ++c)
        hash = (hash ^ uint64_t(uint32_t(*c))) * 0x100000001B3ull;
    std::array<uint8_t, 32> identifier{};
    for (size_t i = 0; i < identifier.size(); ++i)
    {
        // Each 8-byte group holds the current hash, lowest byte first.
        identifier[i] = uint8_t(hash >> ((i % 8) * 8));
        // After bytes 7, 15 and 23, the hash is mixed with that index, so each of the four groups
        // differs; the mix after byte 31 is never used.
        if (i % 8 == 7)
            hash = (hash ^ i) * 0x100000001B3ull;
    }
    return identifier;
}

ID3D12Device5* CreateFakeRayTracingDevice(ID3D12Device* device)
{
    // The caller owns the one reference the object starts with; a null device gives null.
    return device ? new FFakeRayTracingDevice(device) : nullptr;
}

ID3D12GraphicsCommandList4* CreateFakeRayTracingList(ID3D12GraphicsCommandList* list)
{
    // The caller owns the one reference the object starts with; a null list gives null.
    return list ? new FFakeRayTracingList(list) : nullptr;
}
