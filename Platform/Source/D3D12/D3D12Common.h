#pragma once

// Shared by the layer's sources: Microsoft's declarations, Vulkan, and the COM base the
// layer's objects derive from.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

class FD3D12Device;

template <typename T>
inline T AlignUp(T value, T alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

inline bool SameGuid(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// One global memory dependency: the given accesses of the earlier stages are made available and
// visible to those of the later stages.
inline void RecordMemoryBarrier(VkCommandBuffer commands, VkPipelineStageFlags2 srcStages, VkAccessFlags2 srcAccess,
    VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess)
{
    const VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr, srcStages, srcAccess, dstStages, dstAccess};
    const VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO, nullptr, 0, 1, &barrier, 0, nullptr, 0, nullptr};
    vkCmdPipelineBarrier2(commands, &dependency);
}

// IUnknown for one COM object of the layer: created with one reference, deleted by the last
// Release. AnswersInterface lists every IID the object answers QueryInterface for besides IUnknown.
template <typename TInterface>
class TComObject : public TInterface
{
public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    virtual ~TComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (SameGuid(riid, IID_IUnknown) || AnswersInterface(riid))
        {
            AddRef();
            *object = static_cast<TInterface*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG previous = RefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
        {
            delete this;
            return 0;
        }
        return previous - 1;
    }

protected:
    virtual bool AnswersInterface(REFIID riid) const = 0;

private:
    std::atomic<ULONG> RefCount{1};
};

// ID3D12Object for one layer object: private data and the debug name.
template <typename TInterface>
class TD3D12Object : public TComObject<TInterface>
{
public:
    ~TD3D12Object() override
    {
        for (FPrivateEntry& entry : PrivateData)
            if (entry.Interface)
                entry.Interface->Release();
    }

    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* dataSize, void* data) override
    {
        if (!dataSize)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(PrivateLock);
        for (FPrivateEntry& entry : PrivateData)
        {
            if (!SameGuid(entry.Guid, guid))
                continue;
            const UINT size = entry.Interface ? UINT(sizeof(IUnknown*)) : UINT(entry.Bytes.size());
            if (!data)
            {
                *dataSize = size;
                return S_OK;
            }
            if (*dataSize < size)
            {
                *dataSize = size;
                return E_INVALIDARG;
            }
            *dataSize = size;
            if (entry.Interface)
            {
                entry.Interface->AddRef();
                std::memcpy(data, &entry.Interface, sizeof(IUnknown*));
            }
            else if (size)
                std::memcpy(data, entry.Bytes.data(), size);
            return S_OK;
        }
        *dataSize = 0;
        return DXGI_ERROR_NOT_FOUND_CODE;
    }

    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT dataSize, const void* data) override
    {
        if (dataSize && !data)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(PrivateLock);
        FPrivateEntry* entry = FindOrAdd(guid, data != nullptr);
        if (entry)
            entry->Bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + dataSize);
        if (SameGuid(guid, WKPDID_D3DDebugObjectName))
            Name.assign(static_cast<const char*>(data), dataSize);
        else if (SameGuid(guid, WKPDID_D3DDebugObjectNameW))
        {
            // Debug names are ASCII in practice; other characters become '?'.
            Name.clear();
            const WCHAR* wide = static_cast<const WCHAR*>(data);
            for (UINT i = 0; i < dataSize / sizeof(WCHAR); ++i)
                Name.push_back(wide[i] < 0x80 ? char(wide[i]) : '?');
        }
        return S_OK;
    }

    // The object holds a reference to the interface until it is replaced or the object dies.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override
    {
        IUnknown* object = const_cast<IUnknown*>(data);
        if (object)
            object->AddRef();
        std::lock_guard<std::mutex> lock(PrivateLock);
        FPrivateEntry* entry = FindOrAdd(guid, object != nullptr);
        if (entry)
            entry->Interface = object;
        return S_OK;
    }

    // The name is kept as Direct3D 12 keeps it: wide characters under WKPDID_D3DDebugObjectNameW.
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override
    {
        size_t length = 0;
        while (name && name[length])
            ++length;
        return SetPrivateData(WKPDID_D3DDebugObjectNameW, UINT(length * sizeof(WCHAR)), length ? name : nullptr);
    }

    std::string GetDebugName()
    {
        std::lock_guard<std::mutex> lock(PrivateLock);
        return Name;
    }

private:
    static constexpr HRESULT DXGI_ERROR_NOT_FOUND_CODE = HRESULT(0x887A0002L);

    struct FPrivateEntry
    {
        GUID Guid;
        std::vector<uint8_t> Bytes;
        IUnknown* Interface = nullptr;
    };

    // Removes the entry when keep is false (its interface released) and returns null.
    FPrivateEntry* FindOrAdd(REFGUID guid, bool keep)
    {
        for (size_t i = 0; i < PrivateData.size(); ++i)
        {
            if (!SameGuid(PrivateData[i].Guid, guid))
                continue;
            if (PrivateData[i].Interface)
                PrivateData[i].Interface->Release();
            PrivateData[i].Interface = nullptr;
            PrivateData[i].Bytes.clear();
            if (keep)
                return &PrivateData[i];
            PrivateData.erase(PrivateData.begin() + i);
            return nullptr;
        }
        if (!keep)
            return nullptr;
        PrivateData.push_back(FPrivateEntry{guid, {}, nullptr});
        return &PrivateData.back();
    }

    std::mutex PrivateLock;
    std::vector<FPrivateEntry> PrivateData;
    std::string Name;
};

// Device children keep their device alive.
template <typename TInterface>
class TD3D12DeviceChild : public TD3D12Object<TInterface>
{
public:
    explicit TD3D12DeviceChild(FD3D12Device* device);
    ~TD3D12DeviceChild() override;

    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;

    FD3D12Device* GetParent() const { return Device; }

protected:
    FD3D12Device* Device;
};

// Hands a new object to a COM out-pointer: queries the requested interface and drops the
// creation reference, so a failed query destroys the object.
template <typename TObject>
HRESULT ReturnObject(TObject* object, REFIID riid, void** out)
{
    if (!out)
    {
        object->Release();
        return S_FALSE;
    }
    const HRESULT result = object->QueryInterface(riid, out);
    object->Release();
    return result;
}
