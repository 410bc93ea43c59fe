#include "MainLoop.h"
#include "QUIBApplication.h"
#include "QUIBWindow.h"
#include "SetupDialog.h"
#include "System/DebugOutput.h"
#include "System/ExecutablePath.h"
#include "System/SessionBus.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Read by hybrid-graphics drivers: run this process on the high-performance GPU.
extern "C" {
__attribute__((visibility("default"), used)) uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"), used)) uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

namespace
{
constexpr int32_t ModulePathCapacity = 260;

// The directory of the executable, in the host's own spelling (its case and leading
// separator kept, so the files beside the executable can still be found), followed by
// "\Data.exe": the "exe" extension mounts the archive inside this executable.
std::string MakeDataPath()
{
    char modulePath[ModulePathCapacity];
    PlatformGetExecutablePath(modulePath, ModulePathCapacity);
    std::string directory(modulePath);
    const size_t separator = directory.find_last_of("/\\");
    directory.resize(separator == std::string::npos ? 0 : separator);
    return directory + "\\Data.exe";
}

const char* const Usage =
    "usage: fernwaystone [--profile]\n"
    "       fernwaystone --help\n"
    "Plays the demo: a setup dialog (resolution, full screen, VSync), then the composition in one\n"
    "window in step with its music, until the music ends (or Escape, the close box, Ctrl+C).\n"
    "  --profile  time every post-processing pass, effect and present on the GPU and print the\n"
    "             table at the end\n"
    "It needs an X display (DISPLAY) and a Vulkan 1.3 device (Mesa's lavapipe will do). Without a\n"
    "sound card: SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=<a FIFO that something drains> plays the\n"
    "music into the void (scripts/xvfb.sh's fws_discard_sound sets that up).\n";
} // namespace

int main(int argc, char** argv)
{
    // The one switch: "--profile" times every frame and prints where the time went at the end.
    bool profile = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--profile")
            profile = true;
        else if (argument == "--help" || argument == "-h")
        {
            fputs(Usage, stdout);
            return 0;
        }
        else
        {
            fprintf(stderr, "fernwaystone: unknown argument \"%s\" (fernwaystone --help for the usage)\n", argv[i]);
            return 2;
        }
    }

    // Before the dialog and the window, and before any thread.
    PlatformDisableSessionBusAutolaunch();
    RunSetupDialog();

    const std::string dataPath = MakeDataPath();
    const FResolution& resolution = GResolutions[GSetupChoices.ResolutionIndex];
    const FInstanceHandle instance = nullptr;

    FQUIBWindow* window = new FQUIBWindow(instance, GSetupChoices.Fullscreen != 0, resolution.Width, resolution.Height);
    FQUIBApplication* application = new FQUIBApplication(instance, window, dataPath.c_str(), "Music/Music.ogg",
                                                         GSetupChoices.Fullscreen != 0, 0, 0, 4,
                                                         GSetupChoices.RayTracing, DemoSceneSampleCount, DemoSceneSampleQuality);

    const int result = RunApplication(*application, *window, GSetupChoices.VSync != 0, profile);

    // The play is over and nothing reads SDL's quit request any more: a second Ctrl+C (or the
    // one a script passes on) ends the process at once, with the play's status.
    PlatformEndOnStopSignals(result);
    delete application;
    delete window;
    return result;
}
