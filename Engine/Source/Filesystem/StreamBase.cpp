#include "Filesystem/StreamBase.h"

// Kinds that can be pending wait in their own destructor, where their Poll still exists.
FIOAsyncOperation::~FIOAsyncOperation() = default;

int64_t FStreamBase::ClampedSeek(int64_t base, int64_t offset, int64_t size)
{
    int64_t position;
    if (__builtin_add_overflow(base, offset, &position))
        return offset > 0 ? size : 0;
    if (position < 0)
        return 0;
    return position > size ? size : position;
}
