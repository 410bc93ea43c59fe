#pragma once

#include "FakeSubsystem.h"

class FScheduler : public FFakeSubsystem
{
public:
    FScheduler() : FFakeSubsystem("Scheduler") {}
    bool Init() { return RecordInit("Init"); }
    void Update(float frameDelta) { Record("Update(" + FormatFloat(frameDelta) + ")"); }
    void Shutdown()
    {
        Record("Shutdown");
        if (FFakeJournal::OnSchedulerShutdown())
            FFakeJournal::OnSchedulerShutdown()();
    }
};
