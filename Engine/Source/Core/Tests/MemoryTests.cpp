/*
 * Exercises the engine's aligned heap functions and the global operator new. The tests check
 * alignment and usable size, zero-filled and array blocks (including counts whose byte total
 * overflows), and that reallocation keeps contents. They also cover sizes no heap can supply. Each
 * block comes from AlignedAlloc, AlignedAllocZeroed or AlignedRealloc and goes back through
 * AlignedFree. The huge-size tests are skipped in sanitizer builds. With an FLogCapture in scope,
 * a failed throwing new logs a fatal message and throws; without one, the death test expects the
 * same message and exit code 255.
 */
#include "Core/Memory.h"

#include "Core/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace
{
bool IsAligned(const void* block, size_t alignment)
{
    // Valid only for power-of-two alignments, where alignment-1 masks the low bits; for 64 the
    // mask is 0x3F.
    return (reinterpret_cast<uintptr_t>(block) & (alignment - 1)) == 0;
}

// Sizes no heap can supply, in reach of the size type (not asked for under the sanitizers).
[[maybe_unused]] constexpr size_t HugeSize = size_t(1) << 62;

// Writes to a volatile object are observable, so a throwing new whose result is stored here cannot
// be optimised away.
[[maybe_unused]] void* volatile GSink;

// Its 64-byte alignment makes a plain new FWide go through the aligned form of operator new.
struct alignas(64) FWide
{
    float Lanes[16];
};
} // namespace

TEST(Memory, BlocksAreAlignedAndUsable)
{
    // 48 is not a power of two; the check below expects such a request to come back on a 64-byte
    // boundary.
    for (size_t alignment : {size_t(1), size_t(8), size_t(16), size_t(32), size_t(64), size_t(4096), size_t(48)})
    {
        for (size_t size : {size_t(1), size_t(3), size_t(17), size_t(1000), size_t(1 << 20)})
        {
            SCOPED_TRACE(testing::Message() << alignment << " " << size);
            void* block = AlignedAlloc(size, alignment);
            ASSERT_NE(block, nullptr);
            // Requests for 1 or 8 are still expected on a 16-byte boundary.
            EXPECT_TRUE(IsAligned(block, alignment < 16 ? 16 : alignment));
            if (alignment == 48)
            {
                EXPECT_TRUE(IsAligned(block, 64));
            }
            // The usable size may exceed the request but never fall short of it.
            EXPECT_GE(AlignedMemSize(block), size);
            // Writing every requested byte makes a block that is too short show up as heap
            // corruption.
            memset(block, 0xAB, size);
            AlignedFree(block);
        }
    }
    // Freeing null must be harmless, and its usable size reads as 0.
    AlignedFree(nullptr);
    EXPECT_EQ(AlignedMemSize(nullptr), 0u);

    for (size_t size : {size_t(1), size_t(5), size_t(24), size_t(100)})
    {
        char* bytes = new char[size];
        EXPECT_TRUE(IsAligned(bytes, 16));
        delete[] bytes;
    }
    FWide* wide = new FWide;
    EXPECT_TRUE(IsAligned(wide, 64));
    delete wide;
}

TEST(Memory, ZeroedBlocks)
{
    // Size 0 gives a block (or null) and clears nothing.
    void* empty = AlignedAllocZeroed(0, 16);
    AlignedFree(empty);

    for (size_t alignment : {size_t(16), size_t(64)})
    {
        // Dirty the heap first so that a missing clear shows.
        std::vector<void*> dirty;
        for (int i = 0; i < 8; ++i)
        {
            dirty.push_back(AlignedAlloc(3000, alignment));
            memset(dirty.back(), 0xCD, 3000);
        }
        for (void* block : dirty)
            AlignedFree(block);

        uint8_t* block = static_cast<uint8_t*>(AlignedAllocZeroed(3000, alignment));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(IsAligned(block, alignment));
        for (size_t i = 0; i < 3000; ++i)
            ASSERT_EQ(block[i], 0) << i;
        AlignedFree(block);
    }

    // 250 four-byte elements give a 1000-byte zeroed block.
    uint32_t* array = static_cast<uint32_t*>(AlignedAllocZeroedArray(250, sizeof(uint32_t), 16));
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(array[i], 0u);
    AlignedFree(array);

    // The product of count and size must not wrap around to a small block.
    EXPECT_EQ(AlignedAllocZeroedArray(size_t(1) << 33, size_t(1) << 32, 16), nullptr);
    // In a 64-bit size_t, 2^33·2^32 wraps to 0 and (2^63+1)·2 wraps to 2; both must fail rather
    // than hand back a tiny block.
    EXPECT_EQ(AlignedAllocZeroedArray(SIZE_MAX / 2 + 2, 2, 16), nullptr);
}

TEST(Memory, ReallocKeepsContents)
{
    for (size_t alignment : {size_t(16), size_t(128)})
    {
        SCOPED_TRACE(alignment);
        // Reallocating null acts as a fresh allocation of 100 bytes.
        uint8_t* block = static_cast<uint8_t*>(AlignedRealloc(nullptr, 100, alignment));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 100; ++i)
            block[i] = uint8_t(i * 3 + 1);

        // Growing to 200000 bytes must keep the first 100; writing the last byte checks that the
        // whole new size is usable.
        block = static_cast<uint8_t*>(AlignedRealloc(block, 200000, alignment));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(IsAligned(block, alignment));
        EXPECT_GE(AlignedMemSize(block), 200000u);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(block[i], uint8_t(i * 3 + 1)) << i;
        block[199999] = 7;

        // Shrinking keeps the leading 40 bytes in place.
        block = static_cast<uint8_t*>(AlignedRealloc(block, 40, alignment));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(IsAligned(block, alignment));
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(block[i], uint8_t(i * 3 + 1)) << i;

        // The block is not freed after this call, so the test treats a zero-size reallocation as
        // releasing it.
        EXPECT_EQ(AlignedRealloc(block, 0, alignment), nullptr);
    }
}

TEST(Memory, NothrowNewOfAHugeSizeReturnsNull)
{
#ifdef FWS_SANITIZER_BUILD
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
    // The nothrow forms, aligned or not, must report failure as null instead of throwing.
    EXPECT_EQ(::operator new(HugeSize, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](HugeSize, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(HugeSize, std::align_val_t(64), std::nothrow), nullptr);
    EXPECT_EQ(AlignedAlloc(HugeSize, 16), nullptr);
    EXPECT_EQ(AlignedAllocZeroed(HugeSize, 64), nullptr);
    void* block = AlignedAlloc(64, 16);
    // After a failed grow the original block stays owned by the caller, which is why it is freed
    // next.
    EXPECT_EQ(AlignedRealloc(block, HugeSize, 16), nullptr);
    AlignedFree(block);
#endif
}

TEST(Memory, ThrowingNewNeverReturnsNull)
{
#ifdef FWS_SANITIZER_BUILD
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
    FLogCapture capture;
    EXPECT_THROW(GSink = ::operator new(HugeSize), std::bad_alloc);
    EXPECT_THROW(GSink = ::operator new[](HugeSize, std::align_val_t(32)), std::bad_alloc);
    // Each failed throwing new logs exactly one fatal message before throwing.
    ASSERT_EQ(FLogCapture::Fatals().size(), 2u);
    EXPECT_EQ(FLogCapture::Fatals()[0], "Out of memory !");
#endif
}

TEST(MemoryDeathTest, ThrowingNewOfAHugeSizeIsFatal)
{
#ifdef FWS_SANITIZER_BUILD
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
    // The regex expects "|Fatal:Out of memory !" and a newline on stderr; "\\|" escapes the pipe.
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            GSink = ::operator new(HugeSize);
        },
        testing::ExitedWithCode(255), "\\|Fatal:Out of memory !\n");
#endif
}
