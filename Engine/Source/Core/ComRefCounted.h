#pragma once

#include <atomic>
#include <cstdint>

// Base of every engine object with shared ownership. A new object starts with one
// reference, which its first holder takes over (FComPointer::Attach).
class FComRefCounted
{
public:
    FComRefCounted() = default;
    FComRefCounted(const FComRefCounted&) = delete;
    FComRefCounted& operator=(const FComRefCounted&) = delete;

    virtual ~FComRefCounted() = default;

    // Returns the remaining count; 0 when this call destroyed the object. The value read
    // after a decrement that did not destroy is informative only.
    virtual int32_t Release()
    {
        if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            delete this;
            return 0;
        }
        return RefCount.load(std::memory_order_relaxed);
    }

    void AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }

    int32_t GetRefCount() const { return RefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> RefCount{1};
};
