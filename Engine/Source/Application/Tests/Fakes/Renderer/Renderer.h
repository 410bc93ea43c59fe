#pragma once

#include "FakeSubsystem.h"

class FRenderer : public FFakeSubsystem
{
public:
    FRenderer() : FFakeSubsystem("Renderer") {}
    bool Init() { return RecordInit("Init"); }
    void Update(float frameDelta) { Record("Update(" + FormatFloat(frameDelta) + ")"); }
    void FinishFrame(uint8_t, uint8_t) { Record("FinishFrame"); }
    void Shutdown() { Record("Shutdown"); }
};
