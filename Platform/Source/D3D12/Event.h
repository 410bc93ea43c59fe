#pragma once

// Win32-style event objects for ID3D12Fence::SetEventOnCompletion. Each event is its own
// object: waiting on one never consumes another caller's signal.

#include <wsl/winadapter.h>

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
#ifndef WAIT_OBJECT_0
#define WAIT_OBJECT_0 0x00000000u
#endif
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 0x00000102u
#endif
#ifndef WAIT_FAILED
#define WAIT_FAILED 0xFFFFFFFFu
#endif

// Creates an event (auto-reset unless manualReset); the name is accepted and ignored.
HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
// FALSE for a null or closed handle.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 when signalled (an auto-reset event is then reset), WAIT_TIMEOUT, or
// WAIT_FAILED for a null or closed handle, also when another thread closes it during the wait.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
// Closes an event made by CreateEventA; FALSE when the handle is null or already closed.
BOOL CloseHandle(HANDLE event);
