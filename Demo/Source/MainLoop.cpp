#include "MainLoop.h"

#include "Application/Application.h"
#include "Application/WindowInterface.h"
#include "Core/Log.h"

int RunApplication(FApplication& application, FWindowInterface& window, bool vsync, bool profile)
{
    if (!application.Init())
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to initialize subsystems !");
    if (profile)
        application.EnableFrameProfiler();

    // A close request is seen by the next pump, so the frame under way always finishes.
    while (window.PumpMessages())
    {
        if (!application.Update())
            break;
        // The swap chain keeps its size: the window cannot be resized.
        application.Render(nullptr, vsync, false);
    }

    application.Shutdown();
    return 0;
}
