/*
 * Formats a log message in one stack buffer and writes a "file:line|Level:" prefix, then the
 * message, to the platform debug output and to any installed log hook. Errors break into an
 * attached debugger and return. Fatal messages go to the fatal hook when one is set; otherwise
 * they show an error box (skipped under a debugger) and end the process. Every public entry point
 * funnels into LogMessageV and differs only in the level and in whether arguments are formatted.
 */
#include "Core/Log.h"

#include "Core/NumberText.h"
#include "System/DebugOutput.h"

#include <cstdio>
#include <cstring>

namespace
{
// ExitProcess(-1) as the host reports it.
constexpr int FatalExitStatus = 255;

// Set by SetLogHooks and read on every message; null means no hook.
FLogHook GLogHook = nullptr;
FFatalErrorHook GFatalErrorHook = nullptr;

const char* LevelWord(FLogLevel level)
{
    switch (level)
    {
    case FLL_Log: return "Log";
    case FLL_Warning: return "Warning";
    case FLL_Error: return "Error";
    case FLL_Fatal: return "Fatal";
    // A level outside the four named ones prints an empty word.
    default: return "";
    }
}
} // namespace

int32_t LogMessageV(FLogLevel level, const char* file, int32_t line, const char* format, va_list* arguments)
{
    char buffer[LogBufferSize];

    snprintf(buffer, sizeof(buffer), "%s:%i|%s:", file ? file : "", int(line), LevelWord(level));
    PlatformDebugOutput(buffer);

    if (!format || !*format)
    {
        buffer[0] = 0;
    }
    else if (arguments)
    {
        va_list copy;
        // Formatting a copy leaves the caller's list unconsumed for its own va_end.
        va_copy(copy, *arguments);
        // Numbers in the C locale's form, whatever the desktop's language.
        FormatNumbersV(buffer, sizeof(buffer), format, copy);
        va_end(copy);
    }
    else
    {
        // Copied, not formatted: a '%' in the text stays as it is.
        size_t length = strnlen(format, sizeof(buffer) - 1);
        memcpy(buffer, format, length);
        buffer[length] = 0;
    }

    if (GLogHook)
        GLogHook(uint8_t(level), file, line, buffer);

    PlatformDebugOutput(buffer);
    PlatformDebugOutput("\n");

    if (level != FLL_Error && level != FLL_Fatal)
        return 0;

    const bool debugger = PlatformIsDebuggerPresent();
    if (debugger)
        PlatformDebugBreak();
    if (level == FLL_Error)
        return 0;

    if (GFatalErrorHook)
        return GFatalErrorHook(buffer);
    if (!debugger)
        PlatformShowErrorBox("Fatal error !", buffer, FatalExitStatus);
    PlatformExitProcess(FatalExitStatus);
}

int32_t LogMessage(FLogLevel level, const char* file, int32_t line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int32_t result = LogMessageV(level, file, line, format, &arguments);
    va_end(arguments);
    return result;
}

int32_t LogText(FLogLevel level, const char* file, int32_t line, const char* text)
{
    return LogMessageV(level, file, line, text, nullptr);
}

int32_t Log(const char* file, int32_t line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int32_t result = LogMessageV(FLL_Log, file, line, format, &arguments);
    va_end(arguments);
    return result;
}

int32_t LogFatal(const char* file, int32_t line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int32_t result = LogMessageV(FLL_Fatal, file, line, format, &arguments);
    va_end(arguments);
    return result;
}

void SetLogHooks(FLogHook logHook, FFatalErrorHook fatalHook)
{
    GLogHook = logHook;
    GFatalErrorHook = fatalHook;
}

int32_t ClearLogHooks()
{
    GLogHook = nullptr;
    GFatalErrorHook = nullptr;
    return 0;
}
