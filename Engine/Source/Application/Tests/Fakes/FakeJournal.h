#pragma once

// Recording stand-ins for the engine subsystems: the application tests compile the real
// FApplication against these headers (they come first on the include path), so every
// call the application makes lands in one journal, in order.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct FFakeJournal
{
    static std::mutex& Lock();
    static std::vector<std::string>& Entries();
    static void Add(const std::string& entry);
    static std::vector<std::string> Take();
    static void Clear();

    // The name of the subsystem whose Init step fails ("FileSystem", "Scheduler", "Device",
    // "Sound", "Effect", "Renderer", "Scene"); empty: none fails.
    static std::string& FailingSubsystem();
    static bool Fails(const char* subsystem);

    // Value returned by FRHIDevice::Present.
    static bool& PresentResult();
    // Called from the fake FScheduler::Shutdown, as a scheduler runs leftover tasks there.
    static void (*&OnSchedulerShutdown())();
};

std::string FormatFloat(double value);
