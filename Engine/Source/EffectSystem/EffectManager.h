#pragma once

#include "Core/ComRefCounted.h"
#include "EffectSystem/Effect.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

// The cache of effects, shared by normalised name (and HS variant). The first request loads
// the file on the requesting thread; effects nobody else holds are dropped after five idle
// seconds, at most one per purge.
class FEffectManager : public FComRefCounted
{
public:
    static constexpr uint64_t HSVariantKey = 0xC84ACEBEE77DBCDCull;

    FEffectManager();
    ~FEffectManager() override;

    // Always true.
    bool Init();
    void GetEffect(FComPointer<FEffect>& out, const char* name, bool hsVariant);
    // Per-frame purge of effects nobody holds any more (every 32nd call).
    void Update();
    // Reloads the effect with the given key, or every effect when key is null.
    void ReloadEffects(const uint64_t* key);
    void Shutdown();

    // Defaults: the application's device and file system, and the engine clock.
    void SetSources(const FEffectSources& sources) { Sources = sources; }
    void SetClock(std::function<double()> clock) { Clock = std::move(clock); }
    size_t GetCachedEffectCount();

private:
    FEffectSources GetSources() const;
    double Now() const;

    std::map<uint64_t, FComPointer<FEffect>> Cache;
    std::recursive_mutex CacheLock;
    int32_t FrameCounter;
    FEffectSources Sources;
    std::function<double()> Clock;
};
