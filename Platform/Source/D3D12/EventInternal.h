#pragma once

#include "D3D12/Event.h"

#include <cstdint>

class FD3D12Fence;

// Makes the event signalled once the fence reaches value. The event keeps the fence alive
// until then. False for a null or closed handle.
bool AttachFenceToEvent(HANDLE event, FD3D12Fence* fence, uint64_t value);
