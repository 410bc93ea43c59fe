/*
 * Supplies vorbisfile's read, seek, close and tell callbacks over an engine stream, so Ogg data
 * already held in a stream can be decoded. Each callback recovers the stream from the opaque
 * source pointer, and read and seek stay within the stream's size.
 */
#include "SoundSystem/OggMemoryCallbacks.h"

#include <cstdio>
#include <limits>

namespace
{
using FStreamPointer = FComPointer<FStreamBase>;

FStreamBase* SourceStream(void* source)
{
    return static_cast<FStreamPointer*>(source)->Get();
}

size_t ReadCallback(void* destination, size_t elementSize, size_t elementCount, void* source)
{
    FStreamBase* stream = SourceStream(source);
    if (elementSize == 0 || elementCount == 0)
        return 0;
    // The byte count is capped so that elementSize times elementCount fits in int64_t. It is then
    // cut to what is left: asking for 4096 bytes at position 1000 of 3000 reads 2000.
    if (elementCount > size_t(std::numeric_limits<int64_t>::max()) / elementSize)
        elementCount = size_t(std::numeric_limits<int64_t>::max()) / elementSize;
    int64_t bytes = int64_t(elementSize * elementCount);
    const int64_t position = stream->GetPosition();
    const int64_t size = stream->GetSize();
    if (bytes > size - position)
        bytes = size - position;
    if (bytes <= 0)
        return 0;
    const int64_t read = stream->Read(destination, bytes);
    if (read <= 0)
        return 0;
    return size_t(bytes) / elementSize;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    FStreamBase* stream = SourceStream(source);
    const int64_t size = stream->GetSize();
    switch (whence)
    {
    case SEEK_SET:
        // Each case refuses a target outside 0..size with -1 before moving the stream.
        if (offset < 0 || offset > size)
            return -1;
        stream->SeekFromStart(offset);
        return 0;
    case SEEK_CUR:
    {
        const int64_t position = stream->GetPosition();
        // position and size lie in 0..size, so the checks below cannot overflow.
        if (offset < -position || offset > size - position)
            return -1;
        stream->SeekFromCurrent(offset);
        return 0;
    }
    case SEEK_END:
        // The offset counts back from the end.
        if (offset < 0 || offset > size)
            return -1;
        stream->SeekFromEnd(offset);
        return 0;
    default:
        return 0;
    }
}

int CloseCallback(void*)
{
    // The decoder releases the stream itself.
    return 0;
}

long TellCallback(void* source)
{
    return long(SourceStream(source)->GetPosition());
}
} // namespace

const ov_callbacks OggMemoryCallbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
