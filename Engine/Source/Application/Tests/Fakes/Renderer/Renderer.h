#pragma once

#include "FakeSubsystem.h"

class FRenderer : public FFakeSubsystem
{
public:
    FRenderer() : FFakeSubsystem("Renderer") {}
    bool Init() { return RecordInit("Init"); }
    void Update(float frameDelta) { Record("Update(" + FormatFloat(frameDelta) + ")"); }
    void FinishFrame() { Record("FinishFrame"); }
    void Shutdown() { Record("Shutdown"); }
};
