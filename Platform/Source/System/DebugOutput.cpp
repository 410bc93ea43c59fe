#include "System/DebugOutput.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

void PlatformDebugOutput(const char* text)
{
    if (!text)
        return;
    size_t length = strlen(text);
    while (length > 0)
    {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

bool PlatformIsDebuggerPresent()
{
    FILE* status = fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (fgets(line, sizeof(line), status))
    {
        if (strncmp(line, "TracerPid:", 10) == 0)
        {
            traced = atoi(line + 10) != 0;
            break;
        }
    }
    fclose(status);
    return traced;
}

void PlatformDebugBreak()
{
    if (PlatformIsDebuggerPresent())
        raise(SIGTRAP);
}

void PlatformShowErrorBox(const char* title, const char* text)
{
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

void PlatformExitProcess(int status)
{
    fflush(nullptr);
    _exit(status);
}
