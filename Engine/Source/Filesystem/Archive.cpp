/*
 * Reads and writes the archive's string form: a uint32 length, then the characters and a NUL only
 * when the length is nonzero. The reader refuses a length the stream cannot hold before it
 * allocates anything.
 */
#include "Filesystem/Archive.h"

FArchiveRead& FArchiveRead::ReadString(std::string& value)
{
    value.clear();
    uint32_t length = 0;
    if (Stream->Read(&length, int64_t(sizeof(length))) != int64_t(sizeof(length)))
    {
        Damaged = true;
        return *this;
    }
    if (length == 0)
        return *this;
    // The + 1 counts the NUL, so a length of 10 with 10 bytes left is refused.
    if (int64_t(length) + 1 > GetRemaining())
    {
        SkipToEnd();
        return *this;
    }
    value.resize(length);
    Stream->Read(value.data(), int64_t(length));
    // The writer's NUL; the string keeps its own terminator.
    char terminator = 0;
    Stream->Read(&terminator, 1);
    return *this;
}

FArchiveWrite& FArchiveWrite::WriteString(const std::string& value)
{
    uint32_t length = uint32_t(value.size());
    Stream->Write(&length, int64_t(sizeof(length)));
    if (length)
        Stream->Write(value.c_str(), int64_t(length) + 1);
    return *this;
}
