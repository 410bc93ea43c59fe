/*
 * Keeps an element count, a capacity and a failure flag over one block from crnd_malloc or
 * crnd_realloc. Resize is the single path for growth: PushBack and CopyFrom both go through it,
 * and it calls Grow only when the new count passes the capacity. Growth by exactly one element
 * rounds the capacity up to a power of two, so repeated pushes rarely reallocate; any other growth
 * asks for the exact count. Clear frees the block and resets the flag, and the destructor relies
 * on it.
 */
#pragma once

#include "RHI/CRNMemory.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// The decoder's growable array of plain values (uint8, uint16 or uint32), allocated through
// the decoder's memory callbacks. Growing zero-fills; a failed growth keeps the old contents,
// sets the failure flag and reports false.
template <typename T>
class CRNVector
{
    static_assert(std::is_trivially_copyable_v<T>, "CRNVector holds plain values only");

public:
    CRNVector() = default;
    CRNVector(const CRNVector&) = delete;
    CRNVector& operator=(const CRNVector&) = delete;
    ~CRNVector() { Clear(); }

    T* Data() { return Elements; }
    const T* Data() const { return Elements; }
    uint32_t Size() const { return Count; }
    uint32_t Capacity() const { return Cap; }
    bool Empty() const { return Count == 0; }
    bool AllocationFailed() const { return Failed != 0; }

    T& operator[](uint32_t i) { return Elements[i]; }
    const T& operator[](uint32_t i) const { return Elements[i]; }

    void Clear()
    {
        crnd_free(Elements);
        Elements = nullptr;
        Count = 0;
        Cap = 0;
        Failed = 0;
    }

    // Shrinking only lowers the count and keeps the block and its capacity; a later growth zeroes
    // the reused tail again.
    bool Resize(uint32_t newCount)
    {
        if (newCount > Count)
        {
            // Example: count 5 and capacity 5, Resize(6) is growth by one, so Grow rounds up to 8;
            // Resize(6) from count 2 with capacity 4 asks for exactly 6.
            if (newCount > Cap && !Grow(newCount, newCount == Count + 1))
                return false;
            std::memset(Elements + Count, 0, size_t(newCount - Count) * sizeof(T));
        }
        Count = newCount;
        return true;
    }

    bool PushBack(const T& value)
    {
        if (!Resize(Count + 1))
            return false;
        // Resize has already counted the new slot, so it sits at Count - 1.
        Elements[Count - 1] = value;
        return true;
    }

    bool CopyFrom(const CRNVector& other)
    {
        if (this == &other)
            return true;
        // With the count at zero, Resize sizes the vector to exactly the other's count, whether
        // that is more or fewer elements than before, and the copy then overwrites the zero-filled
        // slots.
        Count = 0;
        if (!Resize(other.Count))
            return false;
        if (other.Count)
            std::memcpy(Elements, other.Elements, size_t(other.Count) * sizeof(T));
        return true;
    }

private:
    bool Grow(uint32_t minCapacity, bool growByOne)
    {
        // Example for growth by one: minCapacity 6 doubles 1, 2, 4, 8 and asks for 8 elements.
        uint64_t capacity = minCapacity;
        if (growByOne)
        {
            capacity = 1;
            while (capacity < minCapacity)
                capacity <<= 1;
        }
        const uint64_t bytes = capacity * sizeof(T);
        // The byte count is computed in 64 bits so capacity times element size cannot wrap; for
        // uint32_t elements the limit is 536,854,528 elements.
        if (bytes > 0x7FFF0000u)
        {
            Failed = 1;
            CRNAssert("crnd_malloc: size too big");
            return false;
        }

        size_t actual = 0;
        T* block = nullptr;
        if (Elements)
            block = static_cast<T*>(crnd_realloc(Elements, size_t(bytes), &actual, true));
        else
            block = static_cast<T*>(crnd_malloc(size_t(bytes), &actual));
        if (block)
        {
            // The allocator may hand out more than asked: use all of it.
            Elements = block;
            // Capacity comes from the size the allocator reports, which may exceed the request.
            Cap = uint32_t(actual / sizeof(T));
        }
        // A block that arrived but is smaller than asked still becomes the storage with its true
        // capacity, so the previous pointer is never used again; the growth nonetheless reports
        // failure.
        if (!block || actual < bytes)
        {
            Failed = 1;
            return false;
        }
        return true;
    }

    T* Elements = nullptr;
    uint32_t Count = 0;
    uint32_t Cap = 0;
    // Set by any failed growth and cleared only by Clear.
    uint8_t Failed = 0;
};
