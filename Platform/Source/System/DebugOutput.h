#pragma once

// Debugger output and the process's last resort, standing in for OutputDebugStringA,
// IsDebuggerPresent, DebugBreak, MessageBoxA and ExitProcess.

// Writes the text unchanged to the debug stream (stderr).
void PlatformDebugOutput(const char* text);

// True when a tracer (debugger) is attached to this process.
bool PlatformIsDebuggerPresent();

// Stops in the attached debugger; does nothing without one.
void PlatformDebugBreak();

// Shows a modal error box with no owner window when a display can be reached; otherwise
// returns at once.
void PlatformShowErrorBox(const char* title, const char* text);

// Ends the process at once with the given status, after flushing the C streams.
[[noreturn]] void PlatformExitProcess(int status);
