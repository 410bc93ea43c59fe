#pragma once

#include "FakeSubsystem.h"

class FEffectManager : public FFakeSubsystem
{
public:
    FEffectManager() : FFakeSubsystem("Effect") {}
    bool Init() { return RecordInit("Init"); }
    void Update() { Record("Update"); }
    void ReloadEffects(const uint64_t* key) { Record(key ? "ReloadEffects(key)" : "ReloadEffects(null)"); }
    void Shutdown() { Record("Shutdown"); }
};
