#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <cstdint>

class FRHITexture2D;

// A ring of two sets of three targets of the host's output size for the ray-traced renderer:
// the current set is written by this frame's rays while the previous one is read, and the
// roles swap with the frame counter's parity instead of copying.
class FRendererRRTI : public FComRefCounted
{
public:
    static constexpr uint32_t TargetsPerSet = 3;

    FRendererRRTI() = default;
    ~FRendererRRTI() override;

    // Replaces the six targets (target 0 of a set R32G32B32A32 float, 1 and 2 R16G16B16A16
    // float) and restarts the counter. Texture failures are the device's to report.
    bool CreateTargets(int32_t width, int32_t height);
    // Null for an index past the set.
    void GetCurrentTarget(FComPointer<FRHITexture2D>& out, uint32_t index) const;
    void GetPreviousTarget(FComPointer<FRHITexture2D>& out, uint32_t index) const;
    void AdvanceFrame() { ++FrameCounter; }
    uint32_t GetFrameCounter() const { return FrameCounter; }

    FComPointer<FRHITexture2D> Targets[2 * TargetsPerSet];
    uint32_t FrameCounter = 0;
};
