#pragma once

#include "FakeSubsystem.h"

class FSceneManager : public FFakeSubsystem
{
public:
    FSceneManager() : FFakeSubsystem("Scene") {}
    bool Init() { return RecordInit("Init"); }
    void Update(float frameDelta) { Record("Update(" + FormatFloat(frameDelta) + ")"); }
    void Shutdown() { Record("Shutdown"); }
};
