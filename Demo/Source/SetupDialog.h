#pragma once

#include "System/SetupDialog.h"

#include <cstdint>
#include <vector>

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

enum ESetupCheckBox
{
    SetupCheckFullscreen,
    SetupCheckVSync,
    SetupCheckRayTracing,
    SetupCheckCount,
};

// The dialog's controls with the storage their description points into.
struct FSetupDialogContent
{
    const char* ListItems[ResolutionCount];
    FSetupDialogCheckBox CheckBoxes[SetupCheckCount];
    std::vector<uint8_t> Icon;
    FSetupDialogDesc Desc;
};

// Fills the controls from the choices as the dialog opens: the stored resolution is
// selected, "VSync" is checked whatever was stored, "RTX!" keeps its value but is hidden.
void InitSetupDialog(FSetupDialogContent& content, const FSetupChoices& choices);
// Reads the controls back into the choices ("GO!").
void ReadSetupDialog(const FSetupDialogContent& content, FSetupChoices& choices);

// Shows the modal "Setup" dialog. "GO!" (or Enter) stores the choices; "Quit", Escape and
// the close box end the process with exit code 0. Without a display nothing is shown and
// the choices stay as they are.
void RunSetupDialog();
