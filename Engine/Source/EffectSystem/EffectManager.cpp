/*
 * Caches effects under a key made from the normalised path, XORed with a constant for the HS
 * variant. A new effect is loaded on the thread that first asks for it, and effects that only the
 * cache still holds age out. Every cache access goes through the recursive CacheLock. Load and the
 * device's cache purge run outside that lock, and every other path waits for an entry's Loaded
 * flag before using it.
 */
#include "EffectSystem/EffectManager.h"

#include "Application/Application.h"
#include "Application/EngineClock.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
void WaitUntilLoaded(const FEffect* effect)
{
    // Spins, yielding, while the thread that created the effect is still inside Load.
    while (!effect->IsLoaded())
        std::this_thread::yield();
}

// Idle stamps are kept in microseconds of the clock; 0 means not stamped.
constexpr double GStampUnit = 1e6;
// This is five seconds in stamp units; an effect is dropped only when it has been idle strictly
// longer.
constexpr int64_t GIdleLimit = int64_t(5 * GStampUnit);
} // namespace

// The random start spreads out the purge that runs on every 32nd call; the first purge still comes
// within 32 calls.
FEffectManager::FEffectManager() : FrameCounter(rand() % 1024)
{
}

FEffectManager::~FEffectManager() = default;

bool FEffectManager::Init()
{
    return true;
}

FEffectSources FEffectManager::GetSources() const
{
    // Explicit sources win if either member is set. Otherwise they are rebuilt from the
    // application on each call, and a missing file system leaves ReadFile empty.
    if (Sources.Device || Sources.ReadFile)
        return Sources;
    FEffectSources sources;
    FApplication* application = FApplication::Get();
    sources.Device = application ? application->GetDevice() : nullptr;
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    if (files)
        sources.ReadFile = [files](const char* name, std::vector<uint8_t>& data) { return files->ReadWholeFile(name, data); };
    return sources;
}

double FEffectManager::Now() const
{
    return Clock ? Clock() : GetEngineTime();
}

void FEffectManager::GetEffect(FComPointer<FEffect>& out, const char* name, bool hsVariant)
{
    const uint64_t key = ComputePathKey(name ? name : "") ^ (hsVariant ? HSVariantKey : 0);
    FComPointer<FEffect> effect;
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        auto it = Cache.find(key);
        if (it != Cache.end())
        {
            effect = it->second;
            effect->IdleStamp = 0;
        }
        else
        {
            effect = MakeComPointer<FEffect>(name ? name : "", hsVariant, key, GetSources());
            Cache.emplace(key, effect);
            out = effect;
            // Clearing the local skips the cache-hit branch below and reaches Load, while the new
            // entry is already visible to other threads, which then wait for it.
            effect = nullptr;
        }
    }
    if (effect)
    {
        out = effect;
        WaitUntilLoaded(out.Get());
        return;
    }
    out->Load(); // outside the lock: other effects can be requested meanwhile
}

void FEffectManager::Update()
{
    ++FrameCounter;
    if (FrameCounter & 31)
        return;
    // Stamps are offset by one unit so that the clock's time 0 is not "unstamped".
    const int64_t now = int64_t(std::floor(Now() * GStampUnit)) + 1;
    // Declared before the lock, so a dropped effect's last reference is released only after the
    // lock has been.
    FComPointer<FEffect> dropped;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    for (auto it = Cache.begin(); it != Cache.end(); ++it)
    {
        FEffect* effect = it->second.Get();
        // A count other than 1 means something besides the cache holds the effect, so its idle
        // time starts over.
        if (effect->GetRefCount() != 1)
        {
            effect->IdleStamp = 0;
            continue;
        }
        if (effect->IdleStamp == 0)
            effect->IdleStamp = now;
        else if (now - effect->IdleStamp > GIdleLimit)
        {
            dropped = std::move(it->second);
            Cache.erase(it);
            // Erasing invalidates the iterator, and the break also limits each purge to one drop.
            break;
        }
    }
}

void FEffectManager::ReloadEffects(const uint64_t* key)
{
    FRHIDevice* device = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        for (auto& entry : Cache)
        {
            if (key && entry.first != *key)
                continue;
            WaitUntilLoaded(entry.second.Get());
            // Every effect reloaded here has finished its first Load, because of the wait just
            // above.
            entry.second->Reload();
        }
        device = GetSources().Device;
    }
    if (device)
        device->PurgeResourceCaches();
}

void FEffectManager::Shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    for (auto& entry : Cache)
    {
        WaitUntilLoaded(entry.second.Get());
        entry.second->Unload();
    }
    Cache.clear();
}

size_t FEffectManager::GetCachedEffectCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return Cache.size();
}
