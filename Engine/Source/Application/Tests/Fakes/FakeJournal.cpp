/*
 * Backs FFakeJournal with function-local statics: one mutex-guarded list of entries plus the knobs
 * the fakes read, which are the failing subsystem, the Present result and the scheduler hook. Also
 * defines FormatFloat and FThread::GetCurrentThreadId for the test build.
 */
#include "FakeJournal.h"

#include "Threading/Thread.h"

#include <unistd.h>

#include <cstdio>

std::mutex& FFakeJournal::Lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& FFakeJournal::Entries()
{
    static std::vector<std::string> entries;
    return entries;
}

void FFakeJournal::Add(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(Lock());
    Entries().push_back(entry);
}

std::vector<std::string> FFakeJournal::Take()
{
    std::lock_guard<std::mutex> lock(Lock());
    std::vector<std::string> entries;
    // Swapping hands back everything recorded and leaves the list empty in one step under the
    // lock.
    entries.swap(Entries());
    return entries;
}

void FFakeJournal::Clear()
{
    Take();
    // Clear also resets every knob, so a test starts with no failing subsystem, Present returning
    // false and no hook.
    FailingSubsystem().clear();
    PresentResult() = false;
    OnSchedulerShutdown() = nullptr;
}

std::string& FFakeJournal::FailingSubsystem()
{
    static std::string name;
    return name;
}

bool FFakeJournal::Fails(const char* subsystem)
{
    return FailingSubsystem() == subsystem;
}

bool& FFakeJournal::PresentResult()
{
    static bool result = false;
    return result;
}

void (*&FFakeJournal::OnSchedulerShutdown())()
{
    static void (*hook)() = nullptr;
    return hook;
}

std::string FormatFloat(double value)
{
    char text[64];
    // %.9g keeps nine significant digits, enough to tell any two floats apart, and prints whole
    // values plainly: 1 prints as 1 and 0.5 as 0.5.
    snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

uint32_t FThread::GetCurrentThreadId()
{
    // gettid gives the kernel id of the calling thread, so each thread gets its own id.
    return uint32_t(gettid());
}
