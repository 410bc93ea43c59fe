#include "System/DebugOutput.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <pthread.h>
#include <sys/prctl.h>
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

namespace
{
void IgnoreTrap(int) {}
} // namespace

void PlatformDebugBreak()
{
    if (!PlatformIsDebuggerPresent())
        return;
    // A debugger stops on the signal whatever the process does with it; a tracer of another
    // kind (strace, ltrace) passes it on, and at its default action it would end the process
    // with a core dump. Caught by a handler that does nothing, it costs the process nothing.
    // A handler someone else installed stays.
    struct sigaction current;
    if (sigaction(SIGTRAP, nullptr, &current) == 0 && current.sa_handler == SIG_DFL && !(current.sa_flags & SA_SIGINFO))
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = IgnoreTrap;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTRAP, &action, nullptr);
    }
    raise(SIGTRAP);
}

namespace
{
volatile sig_atomic_t GSignalExitStatus = 255;

void ExitOnStopSignal(int)
{
    _exit(GSignalExitStatus);
}

pid_t GBoxParent = 0;

// SDL shows the box from a child process on X11, which would stay on the screen after a signal
// ended this one: the child is killed when its parent ends, and ends at once when the parent
// was gone before it could ask for that.
void TieChildToParent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != GBoxParent)
        _exit(GSignalExitStatus);
}
} // namespace

void PlatformEndOnStopSignals(int exitStatus)
{
    GSignalExitStatus = exitStatus;
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGINT, SIGTERM})
    {
        struct sigaction current;
        if (sigaction(stop, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = ExitOnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(stop, &action, nullptr);
        sigaddset(&stops, stop);
    }
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

bool PlatformRunsUnattended()
{
    const char* unattended = getenv("FWS_UNATTENDED");
    return unattended && *unattended && strcmp(unattended, "0") != 0;
}

void PlatformShowErrorBox(const char* title, const char* text, int signalExitStatus)
{
    if (PlatformRunsUnattended())
        return;
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return;
    // The box waits for a click in its own event loop, where the quit request that SDL makes of
    // Ctrl+C and SIGTERM is never read: while it is up, either signal ends the process as the
    // click would have.
    PlatformEndOnStopSignals(signalExitStatus);
    GBoxParent = getpid();
    pthread_atfork(nullptr, nullptr, TieChildToParent);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

void PlatformExitProcess(int status)
{
    fflush(nullptr);
    _exit(status);
}
