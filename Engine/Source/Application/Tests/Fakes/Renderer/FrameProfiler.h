#pragma once

#include "FakeSubsystem.h"

#include <string>

class FRHIDevice;
class FRHIContextPrimary;

class FFrameProfiler : public FFakeSubsystem
{
public:
    FFrameProfiler(FRHIDevice*, FRHIContextPrimary*) : FFakeSubsystem("Profiler") {}
    bool IsValid() const { return true; }
    void BeginFrame() { Record("BeginFrame"); }
    void EndFrame() { Record("EndFrame"); }
    void SetPresentMilliseconds(double) { Record("SetPresentMilliseconds"); }
    void Flush() { Record("Flush"); }
    std::string FormatTable() const { return "profile table\n"; }
};
