#pragma once

#include <cstdarg>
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
