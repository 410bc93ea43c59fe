/*
 * Builds the setup dialog's description from the stored choices, runs it through the platform
 * layer and writes the result back into GSetupChoices, which main reads afterwards to size the
 * window. FSetupDialogContent owns the list's string pointers, the check boxes and the icon pixels
 * that the description points into. It therefore has to stay alive and in place until the dialog
 * has been read back.
 */
#include "SetupDialog.h"

#include "ProgramIcon.h"
#include "System/DebugOutput.h"

const FResolution GResolutions[ResolutionCount] = {
    {1280, 720, "1280x720"},
    {1600, 900, "1600x900"},
    {1920, 1080, "1920x1080"},
    {2560, 1440, "2560x1440"},
    {3840, 2160, "3840x2160"},
};

// Starts at the FSetupChoices defaults: 1600x900, windowed, VSync on, no ray tracing.
FSetupChoices GSetupChoices;

namespace
{
constexpr int32_t IconSize = 128;
} // namespace

void InitSetupDialog(FSetupDialogContent& content, const FSetupChoices& choices)
{
    for (int32_t i = 0; i < ResolutionCount; ++i)
        content.ListItems[i] = GResolutions[i].Text;

    content.CheckBoxes[SetupCheckFullscreen] = {"Fullscreen", choices.Fullscreen != 0, true};
    content.CheckBoxes[SetupCheckVSync] = {"VSync", true, true};
    content.CheckBoxes[SetupCheckRayTracing] = {"RTX!", choices.RayTracing != 0, false};

    // The 128 x 128 icon is kept in content, so that IconPixels stays valid while the dialog runs.
    content.Icon = MakeProgramIcon(IconSize);

    FSetupDialogDesc& desc = content.Desc;
    // Reset first, so no field of an earlier description survives.
    desc = FSetupDialogDesc{};
    desc.Title = "Setup";
    desc.IconPixels = content.Icon.data();
    desc.IconSize = IconSize;
    desc.ListLabel = "Resolution:";
    desc.ListItems = content.ListItems;
    desc.ListItemCount = ResolutionCount;
    desc.ListSelection = choices.ResolutionIndex;
    desc.CheckBoxes = content.CheckBoxes;
    desc.CheckBoxCount = SetupCheckCount;
    desc.DefaultButtonText = "GO!";
    desc.CancelButtonText = "Quit";
}

void ReadSetupDialog(const FSetupDialogContent& content, FSetupChoices& choices)
{
    // The list always has a selection; an index outside the table would be no resolution.
    if (content.Desc.ListSelection >= 0 && content.Desc.ListSelection < ResolutionCount)
        choices.ResolutionIndex = content.Desc.ListSelection;
    choices.Fullscreen = content.CheckBoxes[SetupCheckFullscreen].Checked ? 1 : 0;
    choices.VSync = content.CheckBoxes[SetupCheckVSync].Checked ? 1 : 0;
    choices.RayTracing = content.CheckBoxes[SetupCheckRayTracing].Checked ? 1 : 0;
}

void RunSetupDialog()
{
    FSetupDialogContent content;
    InitSetupDialog(content, GSetupChoices);
    switch (PlatformRunSetupDialog(content.Desc))
    {
    case FSDR_Default:
        ReadSetupDialog(content, GSetupChoices);
        break;
    // Exits with status 0, so control never reaches the next case.
    case FSDR_Cancel:
        // Nothing has been created yet.
        PlatformExitProcess(0);
    case FSDR_Unavailable:
        break;
    }
}
