/*
 * Reads the /proc/self/exe link, then copies what fits into the caller's buffer and terminates it.
 */
#include "System/ExecutablePath.h"

#include <unistd.h>

#include <climits>
#include <cstring>

int32_t PlatformGetExecutablePath(char* buffer, int32_t capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
    {
        buffer[0] = 0;
        return 0;
    }
    // With capacity 8 and a 20-character path, 7 characters are copied and 7 is returned.
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(buffer, path, size_t(length));
    buffer[length] = 0;
    return int32_t(length);
}
