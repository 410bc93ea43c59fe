#pragma once

#include "Core/ComPointer.h"
#include "FakeSubsystem.h"
#include "RHI/RHIContextPrimary.h"

#include <cstdio>

class FWindowInterface;

class FRHIDevice : public FFakeSubsystem
{
public:
    FRHIDevice() : FFakeSubsystem("Device") {}
    bool Init(bool fullscreen, uint32_t adapterIndex, uint32_t outputIndex, FWindowInterface* window,
              uint32_t anisotropy, bool createVirtualFramebuffer, uint32_t virtualWidth, uint32_t virtualHeight,
              bool enable2D)
    {
        char text[256];
        /* Booleans print as 0 or 1 and the window only as window or null, so expected entries do
           not depend on pointer values. */
        snprintf(text, sizeof(text), "Init(%d,%u,%u,%s,%u,%d,%u,%u,%d)", int(fullscreen), adapterIndex, outputIndex,
                 window ? "window" : "null", anisotropy, int(createVirtualFramebuffer), virtualWidth, virtualHeight,
                 int(enable2D));
        /* Returning before Attach leaves no context on failure, so no Context.Create is journaled. */
        if (!RecordInit(text))
            return false;
        PrimaryContext.Attach(new FRHIContextPrimary);
        return true;
    }
    void Update(float frameDelta) { Record("Update(" + FormatFloat(frameDelta) + ")"); }
    bool Present(FWindowInterface* targetWindow, bool vsync, bool followWindowSize)
    {
        Record(std::string("Present(") + (targetWindow ? "window" : "null") + "," + (vsync ? "1" : "0") + "," +
               (followWindowSize ? "1" : "0") + ")");
        return FFakeJournal::PresentResult();
    }
    void Shutdown()
    {
        Record("Shutdown");
        /* Releasing the context here makes Context.Destroy follow Device.Shutdown in the shutdown
           journal. */
        PrimaryContext.Reset();
    }
    FRHIContextPrimary* GetPrimaryContext() const { return PrimaryContext.Get(); }

private:
    FComPointer<FRHIContextPrimary> PrimaryContext;
};
