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
void PressInDialog(const std::string& keys, const std::string& lastKey)
{
    const std::string pid = std::to_string(getpid());
    const std::string search = "xdotool search --all --onlyvisible --pid " + pid + " --name '^Setup$' 2>/dev/null | head -1";
    const std::string script =
        "for i in $(seq 1 300); do w=$(" + search + "); [ -n \"$w\" ] && break; sleep 0.2; done; "
        "[ -n \"$w\" ] || exit 0; "
        // A freshly mapped dialog takes keys once it holds the input focus.
        "for i in $(seq 1 100); do [ \"$(xdotool getwindowfocus -f 2>/dev/null)\" = \"$w\" ] && break; sleep 0.1; done; "
        "xdotool key --window $w " + keys + " 2>/dev/null; "
        // xdotool presses through XTEST while the target has the focus and releases through a
        // sent event once it has lost it; a key left down on the server would auto-repeat
        // into the next dialog. Release every key used for real.
        "xdotool keyup " + keys + " 2>/dev/null; "
        // A key lost on a loaded display must not leave the dialog open for ever: the key that
        // closes it is pressed again while the dialog stays.
        "for i in $(seq 1 30); do sleep 1; [ -n \"$(" + search + ")\" ] || exit 0; "
        "xdotool key --window $w " + lastKey + " 2>/dev/null; xdotool keyup " + lastKey + " 2>/dev/null; done";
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

FSetupDialogResult RunWhilePressing(FDialog& dialog, const std::string& keys, const std::string& lastKey)
{
    std::thread user(PressInDialog, keys, lastKey);
    const FSetupDialogResult result = PlatformRunSetupDialog(dialog.Desc);
    user.join();
    return result;
}
} // namespace

TEST(PlatformSetupDialogTest, EnterPressesTheDefaultButtonAndReturnsTheControls)
{
    FDialog dialog;
    // From the list to the first check box, check it, then Enter.
    EXPECT_EQ(RunWhilePressing(dialog, "Tab space Return", "Return"), FSDR_Default);
    EXPECT_EQ(dialog.Desc.ListSelection, 1);
    EXPECT_TRUE(dialog.CheckBoxes[0].Checked);
    EXPECT_TRUE(dialog.CheckBoxes[1].Checked);
    EXPECT_TRUE(dialog.CheckBoxes[2].Checked);  // hidden, unchanged
}

TEST(PlatformSetupDialogTest, EscapeCancelsAndLeavesTheControlsAlone)
{
    FDialog dialog;
    EXPECT_EQ(RunWhilePressing(dialog, "Tab space Escape", "Escape"), FSDR_Cancel);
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
