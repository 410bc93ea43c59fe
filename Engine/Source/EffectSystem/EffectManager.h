#pragma once

#include "Core/ComRefCounted.h"

#include <cstdint>
#include <mutex>

// The cache of effects, shared by name. Effects cannot be loaded yet, so the cache stays
// empty and its operations have nothing to purge, reload or release.
class FEffectManager : public FComRefCounted
{
public:
    FEffectManager();
    ~FEffectManager() override;

    // Always true.
    bool Init();
    // Per-frame purge of effects nobody holds any more.
    void Update();
    // Reloads the effect with the given key, or every effect when key is null.
    void ReloadEffects(const uint64_t* key);
    void Shutdown();

private:
    std::recursive_mutex CacheLock;
    int32_t FrameCounter;
};
