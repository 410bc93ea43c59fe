#pragma once

#include <cstddef>
#include <cstdint>

// Memory and assertion conventions of the CRN decoder. The decoder calls nothing of the
// engine: every allocation goes through two replaceable callbacks, and a failed check
// prints a line to standard output and lets the failing operation return its error result.

// (pointer, size, out actual size, movable, user) -> block. A null pointer allocates, size 0
// frees; otherwise the block is resized in place or, when movable, moved.
typedef void* (*CRNReallocFunc)(void* p, size_t size, size_t* actualSize, bool movable, void* userData);
// (pointer, user) -> real size of the block, 0 for null.
typedef size_t (*CRNMSizeFunc)(void* p, void* userData);

// Either callback null restores both defaults and clears the user pointer.
void CRNSetMemoryCallbacks(CRNReallocFunc reallocFunc, CRNMSizeFunc msizeFunc, void* userData);

void* crnd_malloc(size_t size, size_t* actualSize = nullptr);
void* crnd_realloc(void* p, size_t size, size_t* actualSize = nullptr, bool movable = true);
void crnd_free(void* p);
size_t crnd_msize(void* p);

// Writes "<file>(<line>): Assertion failure: "<message>"" to standard output. Always false,
// so callers can write `return CRNAssert("...")`.
bool CRNAssert(const char* message);

// Arrays owned by the decoder carry an 8-byte prefix: the complement of the element count
// and the element count, so a freed or foreign pointer is recognisable.
void* CRNAllocArray(uint32_t count, uint32_t elementSize);
void CRNFreeArray(void* elements);
uint32_t CRNArrayCount(const void* elements);

template <typename T>
T* CRNNewArray(uint32_t count)
{
    return static_cast<T*>(CRNAllocArray(count, sizeof(T)));
}
