#pragma once

#include <cstdint>

// GetModuleFileNameA of the running executable: writes its full path, cut to capacity - 1
// characters and terminated, and returns the number of characters written (0 on failure).
int32_t PlatformGetExecutablePath(char* buffer, int32_t capacity);
