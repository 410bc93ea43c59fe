#include "Filesystem/StreamBase.h"

// Kinds that can be pending wait in their own destructor, where their Poll still exists.
FIOAsyncOperation::~FIOAsyncOperation() = default;

namespace
{
// base + offset, limited to 0..size (an overflowing sum ends at the limit it ran towards).
int64_t ClampedSeek(int64_t base, int64_t offset, int64_t size)
{
    int64_t position;
    if (__builtin_add_overflow(base, offset, &position))
        return offset > 0 ? size : 0;
    if (position < 0)
        return 0;
    return position > size ? size : position;
}
} // namespace

int64_t FStreamSeekable::SeekFromCurrent(int64_t offset)
{
    return Position = ClampedSeek(Position, offset, Size);
}

int64_t FStreamSeekable::SeekFromStart(int64_t offset)
{
    return Position = ClampedSeek(0, offset, Size);
}

int64_t FStreamSeekable::SeekFromEnd(int64_t offset)
{
    if (offset == INT64_MIN)
        return Position = Size;
    return Position = ClampedSeek(Size, -offset, Size);
}
