/*
 * Implements the two memory streams. FStreamMemory reads a fixed block through the clamped
 * position of FStreamSeekable, and its async reads finish at once. FStreamMemoryWrite only appends
 * to a caller's vector, so its position is always the vector's size.
 */
#include "Filesystem/StreamMEM.h"

#include "Core/Log.h"

#include <algorithm>
#include <cstring>


FStreamMemory::FStreamMemory(int64_t size, const void* data, bool ownsData, bool copy)
    : OwnsData(ownsData ? 1 : 0)
{
    // A negative size becomes 0, so size_t(Size) below never wraps.
    Size = size < 0 ? 0 : size;
    if (copy)
    {
        OwnsData = 1;
        // Asked to copy a null block: Data stays null, so IsOpen reports false and every read
        // returns 0.
        if (!data && Size > 0)
            return;
        uint8_t* block = new uint8_t[size_t(Size)];
        if (Size > 0)
            memcpy(block, data, size_t(Size));
        Data = block;
        return;
    }
    Data = static_cast<const uint8_t*>(data);
}

FStreamMemory::~FStreamMemory()
{
    if (OwnsData)
        delete[] Data;
}

int64_t FStreamMemory::Read(void* buffer, int64_t count)
{
    if (!Data || count <= 0)
        return 0;
    // Size 10, Position 8, count 5 copies 2 bytes.
    int64_t n = std::min(count, Size - Position);
    if (n <= 0)
        return 0;
    memcpy(buffer, Data + Position, size_t(n));
    Position += n;
    return n;
}

void FStreamMemory::ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset)
{
    // An offset at or past the end fails, where Read there just returns 0.
    if (!Data || offset < 0 || offset >= Size)
    {
        out.Attach(new FIOAsyncOperationMemory(false, 0));
        return;
    }
    // A negative count yields a successful read of 0 bytes.
    int64_t n = std::max<int64_t>(0, std::min(count, Size - offset));
    if (n > 0)
        memcpy(buffer, Data + offset, size_t(n));
    out.Attach(new FIOAsyncOperationMemory(true, n));
}

int64_t FStreamMemoryWrite::SeekFromCurrent(int64_t offset)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported !");
    return int64_t(Target->size());
}

int64_t FStreamMemoryWrite::SeekFromStart(int64_t offset)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported !");
    return int64_t(Target->size());
}

int64_t FStreamMemoryWrite::Read(void* buffer, int64_t count)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported !");
    return 0;
}

int64_t FStreamMemoryWrite::Write(const void* data, int64_t count)
{
    if (count <= 0)
        return 0;
    // The vector grows by at least 128 bytes, and by at least half its capacity, so that
    // many small writes (an archive writes value by value) cost linear time, not quadratic.
    const size_t wanted = Target->size() + size_t(std::max<int64_t>(count, 128));
    // Size 1000, capacity 1000, writing 10: wanted is 1128, reserve gets max(1128, 1500) = 1500.
    if (Target->capacity() < wanted)
        Target->reserve(std::max(wanted, Target->capacity() + Target->capacity() / 2));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Target->insert(Target->end(), bytes, bytes + count);
    return count;
}
