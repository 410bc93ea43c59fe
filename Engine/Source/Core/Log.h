#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum FLogLevel : uint8_t
{
    FLL_Log = 0,
    FLL_Warning = 1,
    FLL_Error = 2,
    FLL_Fatal = 3,
};

// Receives every message after formatting: (level, source file, line, message).
typedef void (*FLogHook)(uint8_t level, const char* file, int32_t line, const char* message);
// Receives each fatal message; when installed, the process goes on with its result.
typedef int32_t (*FFatalErrorHook)(const char* message);

constexpr int LogBufferSize = 32768;

// The core log function. With a null argument list the format text is copied unchanged.
// At FLL_Fatal it does not return unless a fatal hook is installed.
int32_t LogMessageV(FLogLevel level, const char* file, int32_t line, const char* format, va_list* arguments);

int32_t LogMessage(FLogLevel level, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t LogText(FLogLevel level, const char* file, int32_t line, const char* text);
int32_t Log(const char* file, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t LogFatal(const char* file, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

void SetLogHooks(FLogHook logHook, FFatalErrorHook fatalHook);
int32_t ClearLogHooks();

// This header's path as the compiler spells it (absolute, or relative to the build tree):
// everything before its place in the repository is the spelling of the repository root.
inline constexpr char LogHeaderPath[] = __FILE__;
inline constexpr char LogHeaderInRepository[] = "Engine/Source/Core/Log.h";

// The name under which a source file reports: its path in the repository without its
// extension ("Engine/Source/Filesystem/FilesystemManager"), worked out from __FILE__ at
// compile time. A path outside the repository keeps everything but its extension.
template <size_t N>
struct FLogSourceName
{
    char Text[N] = {};

    consteval FLogSourceName(const char (&path)[N])
    {
        constexpr size_t headerLength = sizeof(LogHeaderPath) - 1;
        constexpr size_t tailLength = sizeof(LogHeaderInRepository) - 1;
        size_t root = 0;
        if (headerLength >= tailLength && Equal(LogHeaderPath + headerLength - tailLength, LogHeaderInRepository, tailLength))
            root = headerLength - tailLength;
        const size_t length = N - 1;
        const size_t start = root <= length && Equal(path, LogHeaderPath, root) ? root : 0;
        size_t end = length;
        for (size_t i = length; i > start; --i)
        {
            if (path[i - 1] == '/')
                break;
            if (path[i - 1] == '.')
            {
                end = i - 1;
                break;
            }
        }
        for (size_t i = start; i < end; ++i)
            Text[i - start] = path[i];
    }

private:
    static constexpr bool Equal(const char* a, const char* b, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
};

// The source name of the file that uses it, for the file argument of the log functions.
#define LOG_SOURCE                                                                                                     \
    ([]() -> const char* {                                                                                             \
        static constexpr FLogSourceName<sizeof(__FILE__)> Name(__FILE__);                                              \
        return Name.Text;                                                                                              \
    }())
