#pragma once

#include <cstdint>

struct FResolution
{
    int32_t Width;
    int32_t Height;
    const char* Text;
};

constexpr int32_t ResolutionCount = 5;
extern const FResolution GResolutions[ResolutionCount];

// The display settings the setup dialog reads and writes.
struct FSetupChoices
{
    int32_t ResolutionIndex = 1;  // "1600x900"
    uint8_t Fullscreen = 0;
    uint8_t VSync = 1;
    uint8_t RayTracing = 0;
};

extern FSetupChoices GSetupChoices;

// Shows the modal "Setup" dialog. "GO!" (or Enter) stores the choices; "Quit", Escape and
// the close box end the process with exit code 0. Without a display nothing is shown and
// the choices stay as they are.
void RunSetupDialog();
