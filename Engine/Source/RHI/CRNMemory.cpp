/*
 * Routes every decoder allocation through one pair of replaceable callbacks, which default to the
 * C heap, and layers counted arrays on top. crnd_malloc, crnd_realloc, crnd_free and crnd_msize
 * check the size or the pointer's alignment, then call the current callback with the stored user
 * pointer. CRNAllocArray builds on crnd_malloc and places an 8-byte count prefix before the
 * elements it returns. Failures print through CRNAssert and return null or 0.
 */
#include "RHI/CRNMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace
{
    constexpr size_t CRNMaxAllocSize = 0x7FFF0000u;

    // actualSize reports the malloc_usable_size of whichever block is kept, which can exceed the
    // request.
    void* DefaultRealloc(void* p, size_t size, size_t* actualSize, bool movable, void* /*userData*/)
    {
        if (!p)
        {
            void* block = std::malloc(size);
            if (actualSize)
                *actualSize = block ? malloc_usable_size(block) : 0;
            return block;
        }
        if (size == 0)
        {
            std::free(p);
            if (actualSize)
                *actualSize = 0;
            return nullptr;
        }

        // The C heap cannot grow a block in place; a block that already holds the size counts
        // as resized in place.
        void* result = nullptr;
        // Example: a 24-byte request on a block with 40 usable bytes returns p unchanged. A larger
        // request with movable false returns null and reports the old block's size.
        if (size <= malloc_usable_size(p))
            result = p;
        else if (movable)
            result = std::realloc(p, size);   // a failed realloc keeps the old block

        if (actualSize)
            *actualSize = malloc_usable_size(result ? result : p);
        return result;
    }

    size_t DefaultMSize(void* p, void* /*userData*/)
    {
        return p ? malloc_usable_size(p) : 0;
    }

    CRNReallocFunc GRealloc = DefaultRealloc;
    CRNMSizeFunc GMSize = DefaultMSize;
    void* GUserData = nullptr;

    bool IsAligned8(const void* p)
    {
        return (reinterpret_cast<uintptr_t>(p) & 7u) == 0;
    }
}

bool CRNAssert(const char* message)
{
    char text[512];
    std::snprintf(text, sizeof(text), "%s(%u): Assertion failure: \"%s\"\n",
                  "Engine/Source/RHI/RHITextureLoaderCRN", 2989u, message);
    std::fputs(text, stdout);
    std::fflush(stdout);
    return false;
}

void CRNSetMemoryCallbacks(CRNReallocFunc reallocFunc, CRNMSizeFunc msizeFunc, void* userData)
{
    if (!reallocFunc || !msizeFunc)
    {
        GRealloc = DefaultRealloc;
        GMSize = DefaultMSize;
        GUserData = nullptr;
        return;
    }
    GRealloc = reallocFunc;
    GMSize = msizeFunc;
    GUserData = userData;
}

void* crnd_malloc(size_t size, size_t* actualSize)
{
    // Sizes round up to a multiple of 4 and 0 becomes 4, so a request for 5 bytes asks for 8.
    size = size == 0 ? 4 : (size + 3) & ~size_t(3);
    if (size > CRNMaxAllocSize)
    {
        CRNAssert("crnd_malloc: size too big");
        return nullptr;
    }

    size_t got = 0;
    void* p = GRealloc(nullptr, size, &got, true, GUserData);
    // A callback that returns less than was asked counts as out of memory, and its block is handed
    // back.
    if (!p || got < size)
    {
        if (p)
            GRealloc(p, 0, nullptr, true, GUserData);
        CRNAssert("crnd_malloc: out of memory");
        return nullptr;
    }
    if (actualSize)
        *actualSize = got;
    return p;
}

void* crnd_realloc(void* p, size_t size, size_t* actualSize, bool movable)
{
    // A null pointer passes this check and reaches the callback as an allocation; unlike
    // crnd_malloc, the size is not rounded.
    if (!IsAligned8(p))
    {
        CRNAssert("crnd_realloc: bad ptr");
        return nullptr;
    }
    if (size > CRNMaxAllocSize)
    {
        CRNAssert("crnd_malloc: size too big");
        return nullptr;
    }
    size_t got = 0;
    void* result = GRealloc(p, size, &got, movable, GUserData);
    if (actualSize)
        *actualSize = got;
    return result;
}

void crnd_free(void* p)
{
    if (!p)
        return;
    if (!IsAligned8(p))
    {
        CRNAssert("crnd_free: bad ptr");
        return;
    }
    GRealloc(p, 0, nullptr, true, GUserData);
}

size_t crnd_msize(void* p)
{
    if (!p)
        return 0;
    if (!IsAligned8(p))
    {
        CRNAssert("crnd_msize: bad ptr");
        return 0;
    }
    return GMSize(p, GUserData);
}

void* CRNAllocArray(uint32_t count, uint32_t elementSize)
{
    // Computed in 64 bits so count * elementSize cannot wrap before the limit check; the extra 8
    // bytes hold the prefix.
    const uint64_t bytes = uint64_t(count) * elementSize + 8;
    if (bytes > CRNMaxAllocSize)
    {
        CRNAssert("crnd_malloc: size too big");
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(crnd_malloc(size_t(bytes)));
    if (!block)
        return nullptr;
    const uint32_t prefix[2] = { ~count, count };
    std::memcpy(block, prefix, sizeof(prefix));
    // The elements start 8 bytes in, so they keep the block's 8-byte alignment.
    return block + 8;
}

void CRNFreeArray(void* elements)
{
    // Steps back over the prefix to the pointer crnd_malloc returned.
    if (elements)
        crnd_free(static_cast<uint8_t*>(elements) - 8);
}

uint32_t CRNArrayCount(const void* elements)
{
    if (!elements)
        return 0;
    uint32_t prefix[2];
    std::memcpy(prefix, static_cast<const uint8_t*>(elements) - 8, sizeof(prefix));
    // A pointer whose two prefix words are not complements of each other reports 0 elements.
    return prefix[0] == ~prefix[1] ? prefix[1] : 0;
}
