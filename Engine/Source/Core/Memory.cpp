/*
 * Aligned heap blocks over the C allocator: alignments up to 16 use malloc and realloc, and larger
 * ones use posix_memalign. Blocks from both paths are released by free, so one AlignedFree and
 * malloc_usable_size serve every block. The global operators new and delete go through the same
 * functions, so memory from new and from AlignedAlloc is one family.
 */
#include "Core/Memory.h"

#include "Core/Log.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace
{
// glibc's malloc already gives 16-byte alignment on 64-bit targets, so only larger
// alignments need the slower aligned path.
constexpr size_t NaturalAlignment = 16;
static_assert(alignof(std::max_align_t) >= NaturalAlignment);

// Rounds up to a power of two no smaller than 16: 0 or 8 give 16, and 48 gives 64 (16, 32, 64).
size_t EffectiveAlignment(size_t alignment)
{
    if (alignment <= NaturalAlignment)
        return NaturalAlignment;
    // posix_memalign needs a power of two.
    size_t power = NaturalAlignment;
    while (power < alignment)
        power <<= 1;
    return power;
}
} // namespace

void* AlignedAlloc(size_t size, size_t alignment)
{
    alignment = EffectiveAlignment(alignment);
    if (alignment == NaturalAlignment)
        return malloc(size ? size : 1);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size ? size : 1) != 0)
        return nullptr;
    return block;
}

void* AlignedAllocZeroed(size_t size, size_t alignment)
{
    void* block = AlignedAlloc(size, alignment);
    // Only the requested bytes are cleared, not any extra usable space, and size 0 clears nothing.
    if (block && size > 0)
        memset(block, 0, size);
    return block;
}

void* AlignedAllocZeroedArray(size_t count, size_t size, size_t alignment)
{
    // Rejects a product that would wrap: with size 16, any count above SIZE_MAX / 16 gives null.
    if (size != 0 && count > size_t(-1) / size)
        return nullptr;
    return AlignedAllocZeroed(count * size, alignment);
}

void* AlignedRealloc(void* block, size_t size, size_t alignment)
{
    if (!block)
        return AlignedAlloc(size, alignment);
    if (size == 0)
    {
        free(block);
        return nullptr;
    }
    alignment = EffectiveAlignment(alignment);
    if (alignment == NaturalAlignment)
        return realloc(block, size);
    void* moved = AlignedAlloc(size, alignment);
    // On failure the old block stays allocated and unchanged.
    if (!moved)
        return nullptr;
    // The usable size can exceed what was asked for, so the copy takes the smaller of it and the
    // new size.
    size_t old = malloc_usable_size(block);
    memcpy(moved, block, old < size ? old : size);
    free(block);
    return moved;
}

void AlignedFree(void* block)
{
    free(block);
}

size_t AlignedMemSize(void* block)
{
    return block ? malloc_usable_size(block) : 0;
}

// Global operator new and delete over the same family. The throwing forms never return
// null: running out of memory is fatal. Only the nothrow forms return null.
namespace
{
void* AllocateOrDie(size_t size, size_t alignment)
{
    void* block = AlignedAlloc(size, alignment);
    if (!block)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Out of memory !");
        // Only reached when a fatal hook let the process go on.
        throw std::bad_alloc();
    }
    return block;
}
} // namespace

// Plain new asks for the 16-byte path, so ordinary objects come from malloc.
void* operator new(size_t size) { return AllocateOrDie(size, NaturalAlignment); }
void* operator new[](size_t size) { return AllocateOrDie(size, NaturalAlignment); }
void* operator new(size_t size, std::align_val_t alignment) { return AllocateOrDie(size, size_t(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return AllocateOrDie(size, size_t(alignment)); }

void* operator new(size_t size, const std::nothrow_t&) noexcept { return AlignedAlloc(size, NaturalAlignment); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AlignedAlloc(size, NaturalAlignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AlignedAlloc(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AlignedAlloc(size, size_t(alignment));
}

// Every delete form ignores size and alignment, because free releases blocks from either
// allocation path.
void operator delete(void* block) noexcept { AlignedFree(block); }
void operator delete[](void* block) noexcept { AlignedFree(block); }
void operator delete(void* block, size_t) noexcept { AlignedFree(block); }
void operator delete[](void* block, size_t) noexcept { AlignedFree(block); }
void operator delete(void* block, std::align_val_t) noexcept { AlignedFree(block); }
void operator delete[](void* block, std::align_val_t) noexcept { AlignedFree(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { AlignedFree(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { AlignedFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { AlignedFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { AlignedFree(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { AlignedFree(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { AlignedFree(block); }
