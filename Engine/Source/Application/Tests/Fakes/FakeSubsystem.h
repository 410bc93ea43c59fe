/*
 * Shared base of the recording fakes. Construction and destruction journal Name.Create and
 * Name.Destroy, and Record prefixes each call with the name, so the journal shows which subsystem
 * did what, in order.
 */
#pragma once

#include "Core/ComRefCounted.h"
#include "FakeJournal.h"

#include <string>

// Base of the recording stand-ins: journals its own destruction.
class FFakeSubsystem : public FComRefCounted
{
public:
    explicit FFakeSubsystem(const char* name) : Name(name) { FFakeJournal::Add(Name + ".Create"); }
    ~FFakeSubsystem() override { FFakeJournal::Add(Name + ".Destroy"); }

protected:
    void Record(const std::string& call) { FFakeJournal::Add(Name + "." + call); }
    // Journals the step before judging it, so a failing step is still the last entry. The step
    // fails only when FailingSubsystem equals this fake's name.
    bool RecordInit(const std::string& call)
    {
        Record(call);
        return !FFakeJournal::Fails(Name.c_str());
    }

    std::string Name;
};
