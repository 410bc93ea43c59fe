#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Every heap block of the system is at least 16-byte aligned. A null result means out of
// memory; nothing here throws.
void* AlignedAlloc(size_t size, size_t alignment);
void* AlignedAllocZeroed(size_t size, size_t alignment);
// calloc-style: count * size bytes, cleared; null when the product overflows.
void* AlignedAllocZeroedArray(size_t count, size_t size, size_t alignment);
// Contents are kept up to the smaller size; size 0 frees the block and returns null.
void* AlignedRealloc(void* block, size_t size, size_t alignment);
void AlignedFree(void* block);
// Usable size of a block from this family.
size_t AlignedMemSize(void* block);

struct FAlignedBlockFree
{
    void operator()(uint8_t* block) const { AlignedFree(block); }
};
// An owned block from this family.
using FAlignedBlock = std::unique_ptr<uint8_t[], FAlignedBlockFree>;
