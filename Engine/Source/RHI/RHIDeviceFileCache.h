#pragma once

#include "Core/ComPointer.h"
#include "RHI/RHITexture.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// The first caller creates and loads the texture while later callers of the same key wait
// for its loaded flag, so one file (or one list of files) gives one object.
template <typename T, typename Cache, typename Make>
FComPointer<T> FindOrLoadCachedTexture(std::recursive_mutex& lock, Cache& cache, const typename Cache::key_type& key, bool noCache,
    int32_t compressRequest, Make make)
{
    FComPointer<T> texture;
    if (!noCache)
    {
        std::unique_lock<std::recursive_mutex> guard(lock);
        auto it = cache.find(key);
        if (it != cache.end())
        {
            texture = FComPointer<T>(static_cast<T*>(it->second.Get()));
            texture->IdleSince.store(0);
            guard.unlock();
            while (!texture->IsLoaded())
                std::this_thread::yield();
            return texture;
        }
        texture.Attach(make());
        cache.emplace(key, typename Cache::mapped_type(texture.Get()));
    }
    else
        texture.Attach(make());
    texture->LoadFromFile(compressRequest);
    return texture;
}

// The kinds other than plain 2D share one cache keyed by kind and file key.
template <typename T, typename Make>
FComPointer<T> FindOrLoadFileTexture(std::recursive_mutex& lock, std::map<std::pair<int32_t, uint64_t>, FComPointer<FRHITexture>>& cache,
    int32_t type, uint64_t key, bool noCache, Make make)
{
    return FindOrLoadCachedTexture<T>(lock, cache, std::make_pair(type, key), noCache, -1, make);
}
