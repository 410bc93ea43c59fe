#include "Core/PathNormalize.h"

#include "Core/Log.h"

namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

int32_t RejectPath(char* buffer, int line)
{
    buffer[0] = 0;
    // Normalisation is the filesystem manager's rule (kept in Core for the name keys), and
    // its reports carry the manager's name.
    LogMessage(FLL_Fatal, "Engine/Source/Filesystem/FilesystemManager", line, "Path is to long !");
    return 0;
}
} // namespace

int32_t NormalizePathToBuffer(const char* path, char* buffer)
{
    return NormalizePathToBuffer(path, buffer, MaxNormalizedPathLength);
}

int32_t NormalizePathToBuffer(const char* path, char* buffer, int32_t capacity)
{
    if (!buffer || capacity <= 0)
        return 0;
    buffer[0] = 0;
    if (!path || !*path)
        return 0;

    while (IsSeparator(*path))
        ++path;
    if (!*path)
        return RejectPath(buffer, __LINE__);

    int32_t length = 0;
    for (; *path; ++path)
    {
        // The limit counts produced characters and applies before trailing separators are
        // dropped, so a full-length path followed by a separator is too long as well.
        if (length >= capacity)
            return RejectPath(buffer, __LINE__);
        char c = *path;
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
        else if (c == '/')
            c = '\\';
        if (c == '\\' && length > 0 && buffer[length - 1] == '\\')
            continue;
        buffer[length++] = c;
    }

    while (length > 1 && buffer[length - 1] == '\\')
        --length;
    buffer[length] = 0;
    return length;
}
