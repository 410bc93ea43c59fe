#include "EffectSystem/EffectManager.h"

#include <cstdlib>

FEffectManager::FEffectManager() : FrameCounter(rand() % 1024)
{
}

FEffectManager::~FEffectManager() = default;

bool FEffectManager::Init()
{
    return true;
}

void FEffectManager::Update()
{
    FrameCounter++;
}

void FEffectManager::ReloadEffects(const uint64_t* key)
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
}

void FEffectManager::Shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
}
