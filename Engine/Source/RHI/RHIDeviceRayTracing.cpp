/*
 * Keeps two process-wide hook pointers and the device's factories for ray-tracing objects. State
 * objects are cached under a key computed from their description, and acceleration structures are
 * built fresh on each call. Every factory returns null when the device or its ray-tracing
 * interface is missing. The state-object cache shares CacheLock with the device's other caches.
 * PurgeStateObjectCache drops entries that nothing else references, while ReleaseStateObjectCache
 * hands every entry to the caller and empties the map.
 */
#include "RHI/RHIDevice.h"

#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHITopAccStructure.h"

#include <atomic>

namespace
{
// Atomics let the hooks be set and read from different threads without a lock. Each is stored and
// loaded on its own, so the pair is not swapped as one unit.
std::atomic<FRayTracingDeviceHook> GRayTracingDeviceHook{nullptr};
std::atomic<FRayTracingListHook> GRayTracingListHook{nullptr};
} // namespace

void FRHIDevice::SetRayTracingInterfaceHooks(FRayTracingDeviceHook deviceHook, FRayTracingListHook listHook)
{
    GRayTracingDeviceHook.store(deviceHook);
    GRayTracingListHook.store(listHook);
}

FRayTracingDeviceHook FRHIDevice::GetRayTracingDeviceHook()
{
    return GRayTracingDeviceHook.load();
}

FRayTracingListHook FRHIDevice::GetRayTracingListHook()
{
    return GRayTracingListHook.load();
}

FComPointer<FRHIStateObject> FRHIDevice::CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc)
{
    if (!Device || !RayTracingDevice || !desc)
        return nullptr;
    const FNameKey key = ComputeStateObjectDescKey(*desc);
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        auto found = StateObjectCache.find(key);
        if (found != StateObjectCache.end())
            return found->second;
    }
    // Built outside the lock, as in CreateFont: a failed build is not cached, and if two threads
    // race on one key, emplace keeps the first entry.
    FComPointer<FRHIStateObject> stateObject = MakeComPointer<FRHIStateObject>(this, desc, key);
    if (!stateObject->GetStateObject())
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    StateObjectCache.emplace(key, stateObject);
    return stateObject;
}

size_t FRHIDevice::GetCachedStateObjectCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return StateObjectCache.size();
}

void FRHIDevice::PurgeStateObjectCache()
{
    // Declared before the lock guard, so the vector is destroyed after the guard; the dropped
    // objects are released only once CacheLock is free.
    std::vector<FComPointer<FRHIStateObject>> dropped;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    for (auto it = StateObjectCache.begin(); it != StateObjectCache.end();)
    {
        // A reference count of 1 means only the cache still holds the object.
        if (it->second->GetRefCount() == 1)
        {
            dropped.push_back(std::move(it->second));
            it = StateObjectCache.erase(it);
        }
        else
            ++it;
    }
}

void FRHIDevice::ReleaseStateObjectCache(std::vector<FComPointer<FRHIResource>>& released)
{
    // Every entry's object is handed to the caller before clear drops the cache's own pointers.
    for (auto& entry : StateObjectCache)
        released.push_back(FComPointer<FRHIResource>(entry.second.Get()));
    StateObjectCache.clear();
}

FComPointer<FRHIBottomAccStructure> FRHIDevice::CreateBottomAccStructure(FRHIVertexBuffer* vertexBuffer,
    FRHIVertexBuffer* positionBuffer, uint32_t vertexCount, uint32_t vertexOffset, uint32_t positionOffset,
    FRHIVertexDeclaration* declaration, bool rebuildAllowed)
{
    // The non-indexed form is the indexed one with no index buffer and zero count, format and
    // offset.
    return CreateBottomAccStructureIndexed(vertexBuffer, positionBuffer, vertexCount, vertexOffset, positionOffset, declaration, nullptr,
        0, 0, 0, rebuildAllowed);
}

FComPointer<FRHIBottomAccStructure> FRHIDevice::CreateBottomAccStructureIndexed(FRHIVertexBuffer* vertexBuffer,
    FRHIVertexBuffer* positionBuffer, uint32_t vertexCount, uint32_t vertexOffset, uint32_t positionOffset,
    FRHIVertexDeclaration* declaration, FRHIIndexBuffer* indexBuffer, uint32_t indexCount, uint32_t indexFormat, uint32_t indexOffset,
    bool rebuildAllowed)
{
    if (!Device || !RayTracingDevice || !vertexBuffer || !declaration)
        return nullptr;
    FComPointer<FRHIBottomAccStructure> structure = MakeComPointer<FRHIBottomAccStructure>(this, vertexBuffer, positionBuffer,
        vertexCount, vertexOffset, positionOffset, declaration, indexBuffer, indexCount, indexFormat, indexOffset, rebuildAllowed);
    // A geometry without positions cannot be built.
    if (!structure->HasPositions())
        return nullptr;
    return structure;
}

FComPointer<FRHIBottomAccStructure> FRHIDevice::CreateBottomAccStructureAABBs(const D3D12_RAYTRACING_AABB* boxes, uint32_t count)
{
    if (!Device || !RayTracingDevice)
        return nullptr;
    // AABB structures skip the position check, and boxes and count are passed through as given.
    return MakeComPointer<FRHIBottomAccStructure>(this, boxes, count);
}

FComPointer<FRHITopAccStructure> FRHIDevice::CreateTopAccStructure()
{
    if (!Device || !RayTracingDevice)
        return nullptr;
    return MakeComPointer<FRHITopAccStructure>(this);
}
