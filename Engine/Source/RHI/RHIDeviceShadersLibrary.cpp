// Factory rows of shader libraries and the ray shaders taken from them.

#include "RHI/RHIDevice.h"

#include <cstring>
#include <type_traits>


// Libraries are keyed by a hash of their bytes, so two calls with identical bytes share one
// object, and both the base device and the ray-tracing device must exist. The key goes to the
// constructor, and ComputeLibraryExportKey mixes GetLibraryKey() into every export key.
FComPointer<FRHIShadersLibrary> FRHIDevice::CreateShadersLibrary(const void* bytes, uint32_t size)
{
    if (!Device || !RayTracingDevice)
        return nullptr;
    const uint64_t key = ComputeDataKey(bytes, size);
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        auto it = ShadersLibraryCache.find(key);
        if (it != ShadersLibraryCache.end())
            return it->second;
    }
    // Built outside the lock. If another thread inserted the same key meanwhile, emplace keeps
    // that entry and this call returns its own object.
    FComPointer<FRHIShadersLibrary> library = MakeComPointer<FRHIShadersLibrary>(this, bytes, size, key);
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    ShadersLibraryCache.emplace(key, library);
    return library;
}

// Compiles the file for the given profile, and an empty result returns null. Otherwise the bytes
// go through CreateShadersLibrary, so output identical to an earlier compile returns the cached
// library.
FComPointer<FRHIShadersLibrary> FRHIDevice::CreateShadersLibraryFromSource(const char* fileName, const char* targetProfile)
{
    if (!Device || !RayTracingDevice)
        return nullptr;
    const std::vector<uint8_t> bytes = FRHIShadersLibrary::CompileLibrary(fileName, targetProfile);
    if (bytes.empty())
        return nullptr;
    return CreateShadersLibrary(bytes.data(), uint32_t(bytes.size()));
}

// type picks one of the per-kind caches by its offset from FRHIRT_RayGenShader, so it must lie in
// the range GetCachedRayShaderCount accepts, FRHIRT_RayGenShader to FRHIRT_RayMissShader. The key
// carries no type; the separate caches keep the kinds apart.
template <typename T>
FComPointer<T> FRHIDevice::CreateRayShader(int32_t type, const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
{
    if (!Device || !RayTracingDevice || !library || !functionName)
        return nullptr;
    const uint64_t key = FRHIDevice::ComputeLibraryExportKey(library, functionName);
    std::map<uint64_t, FComPointer<FRHIRayShaderBase>>& cache = RayShaderCaches[type - FRHIRT_RayGenShader];
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        auto it = cache.find(key);
        if (it != cache.end())
            return FComPointer<T>(static_cast<T*>(it->second.Get()));
    }
    FComPointer<T> shader = MakeComPointer<T>(this, library, functionName);
    // A shader whose export yielded no bytecode is returned as null and left out of the cache.
    if (!shader->HasBytecode())
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    cache.emplace(key, FComPointer<FRHIRayShaderBase>(shader.Get()));
    return shader;
}

FComPointer<FRHIRayGenShader> FRHIDevice::CreateRayGenShader(const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
{
    return CreateRayShader<FRHIRayGenShader>(FRHIRT_RayGenShader, library, functionName);
}

FComPointer<FRHIRayHitShader> FRHIDevice::CreateRayHitShader(const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
{
    return CreateRayShader<FRHIRayHitShader>(FRHIRT_RayHitShader, library, functionName);
}

FComPointer<FRHIRayAnyHitShader> FRHIDevice::CreateRayAnyHitShader(const FComPointer<FRHIShadersLibrary>& library,
    const char* functionName)
{
    return CreateRayShader<FRHIRayAnyHitShader>(FRHIRT_RayAnyHitShader, library, functionName);
}

FComPointer<FRHIRayIntersectionShader> FRHIDevice::CreateRayIntersectionShader(const FComPointer<FRHIShadersLibrary>& library,
    const char* functionName)
{
    return CreateRayShader<FRHIRayIntersectionShader>(FRHIRT_RayIntersectionShader, library, functionName);
}

FComPointer<FRHIRayMissShader> FRHIDevice::CreateRayMissShader(const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
{
    return CreateRayShader<FRHIRayMissShader>(FRHIRT_RayMissShader, library, functionName);
}

size_t FRHIDevice::GetCachedShadersLibraryCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return ShadersLibraryCache.size();
}

size_t FRHIDevice::GetCachedRayShaderCount(int32_t type)
{
    // A type outside the ray range reports 0 instead of indexing past RayShaderCaches.
    if (type < FRHIRT_RayGenShader || type > FRHIRT_RayMissShader)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return RayShaderCaches[type - FRHIRT_RayGenShader].size();
}

void FRHIDevice::ReleaseShaderLibraryCaches(bool unusedOnly)
{
    // Objects are destroyed after the lock: shaders release constant buffers, whose tracking
    // takes the primary context's lock. Ray shaders go first, so that the libraries they
    // held are unused when the libraries are swept.
    auto sweep = [&](auto& cache, std::vector<FComPointer<FRHIResource>>& dropped) {
        for (auto it = cache.begin(); it != cache.end();)
        {
            // With unusedOnly false every entry goes. Otherwise only entries with a reference
            // count of 1 go, meaning the cache's own reference is the only one left.
            if (!unusedOnly || it->second->GetRefCount() == 1)
            {
                dropped.emplace_back(it->second.Get());
                it = cache.erase(it);
            }
            else
                ++it;
        }
    };
    {
        // dropped is declared before the guard, so it is destroyed after the guard unlocks, and
        // the objects it holds are released outside CacheLock.
        std::vector<FComPointer<FRHIResource>> dropped;
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        for (auto& cache : RayShaderCaches)
            sweep(cache, dropped);
    }
    // Same declaration order here, so the library references in dropped are released at function
    // exit, after the lock.
    std::vector<FComPointer<FRHIResource>> dropped;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    sweep(ShadersLibraryCache, dropped);
}
