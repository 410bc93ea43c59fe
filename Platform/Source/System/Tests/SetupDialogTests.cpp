#include "System/SetupDialog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace
{
// Plays the user from another process: waits for this process's "Setup" dialog and types
// the keys into it. The keys are sent to the dialog itself, so windows of tests running
// beside this one can neither take them nor receive them.
void PressInDialog(const std::string& keys)
{
    const std::string pid = std::to_string(getpid());
    const std::string search = "xdotool search --all --onlyvisible --pid " + pid + " --name '^Setup$' 2>/dev/null | head -1";
    const std::string script =
        "for i in $(seq 1 300); do w=$(" + search + "); [ -n \"$w\" ] && break; sleep 0.2; done; "
        // A window that has just been mapped may not take keys yet: give GTK a moment.
        "[ -n \"$w\" ] && sleep 0.5 && xdotool key --window $w " + keys + " 2>/dev/null; "
        // xdotool presses through XTEST while the target has the focus and releases through a
        // sent event once it has lost it; a key left down on the server would auto-repeat
        // into the next dialog. Release every key used for real.
        "xdotool keyup Tab space Return Escape 2>/dev/null";
    std::system(script.c_str());
}

struct FDialog
{
    const char* Items[3] = {"a", "b", "c"};
    FSetupDialogCheckBox CheckBoxes[3] = {{"One", false, true}, {"Two", true, true}, {"Hidden", true, false}};
    FSetupDialogDesc Desc{};

    FDialog()
    {
        Desc.Title = "Setup";
        Desc.ListLabel = "List:";
        Desc.ListItems = Items;
        Desc.ListItemCount = 3;
        Desc.ListSelection = 1;
        Desc.CheckBoxes = CheckBoxes;
        Desc.CheckBoxCount = 3;
        Desc.DefaultButtonText = "GO!";
        Desc.CancelButtonText = "Quit";
    }
};

FSetupDialogResult RunWhilePressing(FDialog& dialog, const std::string& keys)
{
    std::thread user(PressInDialog, keys);
    const FSetupDialogResult result = PlatformRunSetupDialog(dialog.Desc);
    user.join();
    return result;
}
} // namespace

TEST(PlatformSetupDialogTest, EnterPressesTheDefaultButtonAndReturnsTheControls)
{
    FDialog dialog;
    // From the list to the first check box, check it, then Enter.
    EXPECT_EQ(RunWhilePressing(dialog, "Tab space Return"), FSDR_Default);
    EXPECT_EQ(dialog.Desc.ListSelection, 1);
    EXPECT_TRUE(dialog.CheckBoxes[0].Checked);
    EXPECT_TRUE(dialog.CheckBoxes[1].Checked);
    EXPECT_TRUE(dialog.CheckBoxes[2].Checked);  // hidden, unchanged
}

TEST(PlatformSetupDialogTest, EscapeCancelsAndLeavesTheControlsAlone)
{
    FDialog dialog;
    EXPECT_EQ(RunWhilePressing(dialog, "Tab space Escape"), FSDR_Cancel);
    EXPECT_FALSE(dialog.CheckBoxes[0].Checked);
    EXPECT_EQ(dialog.Desc.ListSelection, 1);
}

TEST(PlatformSetupDialogTest, WithoutADisplayNothingIsShown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            FDialog dialog;
            _exit(PlatformRunSetupDialog(dialog.Desc) == FSDR_Unavailable ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}
