#pragma once

#include "Player/DemoPlayerEffectWithPP.h"

// Renders the accumulated frame through the post-processing chain into the device output; the
// player calls it last in a frame. No depth of field.
class FDemoPlayerEffectGlobalPP : public FDemoPlayerEffectWithPP
{
public:
    FDemoPlayerEffectGlobalPP(int32_t startFrame, int32_t endFrame);
    ~FDemoPlayerEffectGlobalPP() override;

    // Updates the settings, then post-processes the texture of the target (the player's
    // accumulation) into the output framebuffer. The auxiliary targets are not used.
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                bool preroll) override;

    static FDemoPlayerEffect* Create();
    static void Register();
};
