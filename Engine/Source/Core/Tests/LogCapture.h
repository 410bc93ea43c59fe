#pragma once

#include "Core/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// Records what the log function reports while a test runs; installs both hooks so a fatal
// report returns instead of ending the process.
class FLogCapture
{
public:
    struct FEntry
    {
        uint8_t Level;
        std::string File;
        int32_t Line;
        std::string Message;
    };

    static constexpr int32_t FatalResult = 0x5EED;

    FLogCapture()
    {
        Entries().clear();
        Fatals().clear();
        SetLogHooks(&OnLog, &OnFatal);
    }
    ~FLogCapture() { ClearLogHooks(); }

    static std::vector<FEntry>& Entries()
    {
        static std::vector<FEntry> entries;
        return entries;
    }
    static std::vector<std::string>& Fatals()
    {
        static std::vector<std::string> fatals;
        return fatals;
    }

private:
    static void OnLog(uint8_t level, const char* file, int32_t line, const char* message)
    {
        Entries().push_back({level, file ? file : "", line, message ? message : ""});
    }
    static int32_t OnFatal(const char* message)
    {
        Fatals().push_back(message ? message : "");
        return FatalResult;
    }
};

// Inside a death statement: no message box may appear, whatever display the test runs with.
inline void HideDisplayForDeath()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}
