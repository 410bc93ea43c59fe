#pragma once

// Debugger output and the process's last resort, standing in for OutputDebugStringA,
// IsDebuggerPresent, DebugBreak, MessageBoxA and ExitProcess.

// Writes the text unchanged to the debug stream (stderr).
void PlatformDebugOutput(const char* text);

// True when a tracer (debugger) is attached to this process.
bool PlatformIsDebuggerPresent();

// Stops in the attached debugger; does nothing without one. Under a tracer that is no
// debugger (strace) the process goes on.
void PlatformDebugBreak();

// Whether the process was started without a user to read a message box: the environment
// variable FWS_UNATTENDED is set to a value other than "" and "0". The scripts and the tests
// set it; a desktop launch has no terminal either, so only the launcher can say so.
bool PlatformRunsUnattended();

// Shows a modal error box with no owner window when a display can be reached and the run is
// not unattended; otherwise returns at once. While the box is up, SIGINT and SIGTERM end the
// process at once with signalExitStatus (a signal the process ignores stays ignored).
void PlatformShowErrorBox(const char* title, const char* text, int signalExitStatus);

// From now on SIGINT and SIGTERM end the process at once with exitStatus, whichever thread
// takes them (a signal the process ignores stays ignored).
void PlatformEndOnStopSignals(int exitStatus);

// Ends the process at once with the given status, after flushing the C streams.
[[noreturn]] void PlatformExitProcess(int status);
