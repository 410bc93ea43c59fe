#include "System/SetupDialog.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
// The shell lines that find this process's "Setup" dialog.
std::string DialogSearch()
{
    return "xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) + " --name '^Setup$' 2>/dev/null | head -1";
}

// The shell lines that wait up to a minute for this process's dialog, its window then in $w.
std::string WaitForDialog()
{
    return "for i in $(seq 1 300); do w=$(" + DialogSearch() + "); [ -n \"$w\" ] && break; sleep 0.2; done; "
           "[ -n \"$w\" ] || exit 0; ";
}

// Plays the user from another process: waits for this process's "Setup" dialog and types
// the keys into it. The keys are sent to the dialog itself, so windows of tests running
// beside this one can neither take them nor receive them.
std::string PressingScript(const std::string& keys, const std::string& lastKey)
{
    const std::string search = DialogSearch();
    return WaitForDialog() +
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
}

// Runs the shell lines in a process of their own, started before the dialog, and waits for
// them, leaving this process's signal actions alone (std::system ignores SIGINT in the caller
// while the lines run). Started from another thread while the dialog opens, the process would
// inherit the pipe through which the dialog's libraries may be reading a helper's answer (a
// D-Bus autolaunch) and hold it open for as long as it waits for the dialog.
void RunBeside(const std::string& script, const std::function<void()>& meanwhile)
{
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t user = -1;
    posix_spawnp(&user, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    meanwhile();
    int status;
    while (user > 0 && waitpid(user, &status, 0) < 0 && errno == EINTR)
    {
    }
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
    FSetupDialogResult result = FSDR_Unavailable;
    RunBeside(PressingScript(keys, lastKey), [&] { result = PlatformRunSetupDialog(dialog.Desc); });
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

// The program runs under a decimal-comma locale set as the toolkit sets the desktop's
// (fws_test_decimal_comma): once the dialog is up, the C library's numbers, which the
// scripts' text and third-party parsers use, still have a decimal point.
TEST(PlatformSetupDialogTest, NumbersKeepTheDecimalPointAfterTheDialog)
{
    FDialog dialog;
    EXPECT_EQ(RunWhilePressing(dialog, "Return", "Return"), FSDR_Default);
    char text[16];
    std::snprintf(text, sizeof(text), "%.2f", 0.25);
    EXPECT_STREQ(text, "0.25");
    EXPECT_EQ(std::strtod("0.9", nullptr), 0.9);
}

// The dialog answered (Ctrl+C's SIGINT: "Quit"; Enter: "GO!"), one more Ctrl+C comes before
// the process has done as answered (pressed again, or passed on by a script): it must not end
// the process by the signal, but be SDL's quit request, which the first window would read.
TEST(PlatformSetupDialogTest, AStopSignalAfterTheAnswerIsAQuitRequest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const FSetupDialogResult answer : {FSDR_Cancel, FSDR_Default})
    {
        SCOPED_TRACE(answer == FSDR_Cancel ? "answered by SIGINT" : "answered by Return");
        EXPECT_EXIT(
            {
                // SIGINT at its default, as a terminal gives it: a test started in the background
                // of a script (the Debian 13 leg) has it ignored, and an ignored one stays so.
                signal(SIGINT, SIG_DFL);
                // Made in the process that shows the dialog, whose pid the lines name.
                const std::string script = answer == FSDR_Cancel
                                               ? WaitForDialog() + "kill -INT " + std::to_string(getpid())
                                               : PressingScript("Return", "Return");
                FDialog dialog;
                FSetupDialogResult result = FSDR_Unavailable;
                RunBeside(script, [&] { result = PlatformRunSetupDialog(dialog.Desc); });
                raise(SIGINT);
                SDL_PumpEvents();
                _exit(result == answer && SDL_HasEvent(SDL_QUIT) ? 7 : 1);
            },
            ::testing::ExitedWithCode(7), "");
    }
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
