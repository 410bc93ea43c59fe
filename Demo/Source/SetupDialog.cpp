#include "SetupDialog.h"

#include "ProgramIcon.h"
#include "System/DebugOutput.h"
#include "System/SetupDialog.h"

const FResolution GResolutions[ResolutionCount] = {
    {1280, 720, "1280x720"},
    {1600, 900, "1600x900"},
    {1920, 1080, "1920x1080"},
    {2560, 1440, "2560x1440"},
    {3840, 2160, "3840x2160"},
};

FSetupChoices GSetupChoices;

namespace
{
constexpr int32_t IconSize = 128;

enum ESetupCheckBox
{
    CheckFullscreen,
    CheckVSync,
    CheckRayTracing,
    CheckCount,
};
} // namespace

void RunSetupDialog()
{
    const char* items[ResolutionCount];
    for (int32_t i = 0; i < ResolutionCount; ++i)
        items[i] = GResolutions[i].Text;

    // VSync starts checked whatever was stored; ray tracing keeps its value but is hidden.
    FSetupDialogCheckBox checkBoxes[CheckCount] = {
        {"Fullscreen", GSetupChoices.Fullscreen != 0, true},
        {"VSync", true, true},
        {"RTX!", GSetupChoices.RayTracing != 0, false},
    };

    const std::vector<uint8_t> icon = MakeProgramIcon(IconSize);

    FSetupDialogDesc desc{};
    desc.Title = "Setup";
    desc.IconPixels = icon.data();
    desc.IconSize = IconSize;
    desc.ListLabel = "Resolution:";
    desc.ListItems = items;
    desc.ListItemCount = ResolutionCount;
    desc.ListSelection = GSetupChoices.ResolutionIndex;
    desc.CheckBoxes = checkBoxes;
    desc.CheckBoxCount = CheckCount;
    desc.DefaultButtonText = "GO!";
    desc.CancelButtonText = "Quit";

    switch (PlatformRunSetupDialog(desc))
    {
    case FSDR_Default:
        // The list always has a selection; an index outside the table would be no resolution.
        if (desc.ListSelection >= 0 && desc.ListSelection < ResolutionCount)
            GSetupChoices.ResolutionIndex = desc.ListSelection;
        GSetupChoices.Fullscreen = checkBoxes[CheckFullscreen].Checked ? 1 : 0;
        GSetupChoices.VSync = checkBoxes[CheckVSync].Checked ? 1 : 0;
        GSetupChoices.RayTracing = checkBoxes[CheckRayTracing].Checked ? 1 : 0;
        break;
    case FSDR_Cancel:
        // Nothing has been created yet.
        PlatformExitProcess(0);
    case FSDR_Unavailable:
        break;
    }
}
