/*
 * Creates and hands out two alternating sets of ray-traced targets. Slot index + 3 × (counter
 * parity) is the current set and the other set is the previous one, so AdvanceFrame alone swaps
 * their roles.
 */
#include "Renderer/RendererRRTI.h"

#include "Application/Application.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

FRendererRRTI::~FRendererRRTI()
{
    for (FComPointer<FRHITexture2D>& target : Targets)
        target.Reset();
}

bool FRendererRRTI::CreateTargets(int32_t width, int32_t height)
{
    // Restarting the counter makes set 0 current after every re-creation.
    FrameCounter = 0;
    FRHIDevice* device = FApplication::CurrentDevice();
    static const wchar_t* const names[TargetsPerSet] = {L"FRendererRRTI0", L"FRendererRRTI1", L"FRendererRRTI2"};
    for (uint32_t i = 0; i < 2 * TargetsPerSet; ++i)
    {
        // Slot within its set: i = 4 gives position 1, so target 4 is the second target of set 1,
        // a half-float one.
        const uint32_t position = i % TargetsPerSet;
        const uint32_t format = position == 0 ? FRHIPF_R32G32B32A32Float : FRHIPF_R16G16B16A16Float;
        Targets[i].Reset();
        // Old targets are released even with no device or no size, leaving null slots; the call
        // still returns true.
        if (!device || width <= 0 || height <= 0)
            continue;
        Targets[i] = device->CreateTexture2D(uint32_t(width), uint32_t(height), format, 1, false, true, false, true, false, false, false,
            false, 0, false);
        if (Targets[i])
            Targets[i]->SetName(names[position]);
    }
    return true;
}

void FRendererRRTI::GetCurrentTarget(FComPointer<FRHITexture2D>& out, uint32_t index) const
{
    // With counter 5 (odd), index 1 maps to slot 4, and GetPreviousTarget maps it to slot 1.
    out = index < TargetsPerSet ? Targets[index + TargetsPerSet * (FrameCounter & 1)] : nullptr;
}

void FRendererRRTI::GetPreviousTarget(FComPointer<FRHITexture2D>& out, uint32_t index) const
{
    out = index < TargetsPerSet ? Targets[index + TargetsPerSet * (1 - (FrameCounter & 1))] : nullptr;
}
