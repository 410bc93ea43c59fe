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

    // Returns the remaining count; 0 when this call destroyed the object. Otherwise the
    // result is the count this decrement left, informative only. The object is not read
    // again after the decrement: another thread may release it meanwhile.
    virtual int32_t Release()
    {
        const int32_t previous = RefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
        {
            delete this;
            return 0;
        }
        return previous - 1;
    }

    void AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }

    // Adds a reference unless the count already reached 0 (the object is being destroyed):
    // for holders of plain pointers, such as caches, that hand out new references.
    bool TryAddRef()
    {
        int32_t count = RefCount.load(std::memory_order_relaxed);
        while (count > 0)
            if (RefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        return false;
    }

    int32_t GetRefCount() const { return RefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> RefCount{1};
};
