// Texture mapping: writes through the staging copy, write-back, GPU read-back, misuse.

#include "RHITestSupport.h"

#include "RHI/RHIBuffer.h"

#include <cstring>
#include <vector>

// Gives each test its own reference to the primary context, because Map and Unmap take a context
// pointer.
class FRHITextureMapTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        Context = FComPointer<FRHIContext>(Primary);
    }
    void TearDown() override
    {
        // Released ahead of the base fixture's teardown, so this reference is gone before the
        // device and contexts that fixture set up are torn down.
        Context.Reset();
        FRHIDeviceTest::TearDown();
    }
    // Makes an RGBA8 texture, 4 bytes per texel. cpuWritable gives it a staging copy. cpuReadable
    // gives it a read-back copy and denies shader reads. renderTarget is passed in two argument
    // places.
    FComPointer<FRHITexture2D> Make(uint32_t w, uint32_t h, uint32_t mips, bool cpuWritable, bool renderTarget, bool cpuReadable)
    {
        return Device->CreateTexture2D(w, h, FRHIPF_R8G8B8A8UNorm, mips, cpuWritable, renderTarget, false, false, false,
            cpuReadable, false, renderTarget, 0, false);
    }
    FComPointer<FRHIContext> Context;
};

TEST_F(FRHITextureMapTest, WrittenRowsReachTheTexture)
{
    // Seven mips take 64 x 64 down to 1 x 1: 64, 32, 16, 8, 4, 2, 1.
    FComPointer<FRHITexture2D> texture = Make(64, 64, 7, true, false, false);
    ASSERT_TRUE(texture->HasStagingCopy());
    EXPECT_FALSE(texture->HasReadbackCopy());
    uint32_t pitch = 0;
    uint8_t* level2 = static_cast<uint8_t*>(texture->Map(FRHIMM_SyncWaitWrite, 2, &pitch, Context));
    ASSERT_NE(level2, nullptr);
    // Level 2 is 16 x 16, only 64 bytes per row, yet the reported pitch is 256, the D3D12
    // row-pitch alignment.
    EXPECT_EQ(pitch, 256u);
    // The last argument says whether the mapped contents go back to the texture; nothing was
    // written here, so it is false.
    texture->Unmap(2, Context, false);

    // Level 0 is 64 rows of 256 bytes. Byte i holds (i * 13 + 5) mod 256, for example 5, 18, 31
    // for i = 0 to 2.
    std::vector<uint8_t> expected(64 * 64 * 4);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = uint8_t(i * 13 + 5);
    uint8_t* rows = static_cast<uint8_t*>(texture->Map(FRHIMM_SyncWaitWrite, 0, &pitch, Context));
    ASSERT_NE(rows, nullptr);
    // The pitch may be wider than a 256-byte row, so the rows are copied one at a time at pitch
    // stride.
    ASSERT_GE(pitch, 256u);
    for (uint32_t y = 0; y < 64; ++y)
        memcpy(rows + size_t(y) * pitch, expected.data() + y * 256, 256);
    texture->Unmap(0, Context, true);
    EXPECT_EQ(ReadTexture(texture.Get()), expected);
    // A texture the GPU does not write reads its staging contents at once.
    const uint8_t* again = static_cast<const uint8_t*>(texture->Map(FRHIMM_Read, 0, &pitch, Context));
    ASSERT_NE(again, nullptr);
    // Compares the last row, which starts at 63 * pitch in the mapped memory but at 63 * 256 in
    // the packed data.
    EXPECT_EQ(memcmp(again + 63 * size_t(pitch), expected.data() + 63 * 256, 256), 0);
    texture->Unmap(0, Context, false);
}

TEST_F(FRHITextureMapTest, GPUWrittenTexturesAreReadBack)
{
    // A CPU-readable texture cannot be drawn into: the GPU writes it by copying a target.
    FComPointer<FRHITexture2D> target = Make(16, 8, 1, false, true, true);
    // A CPU-readable target gets both copies, and its resource denies shader reads.
    ASSERT_TRUE(target->HasStagingCopy());
    ASSERT_TRUE(target->HasReadbackCopy());
    EXPECT_EQ(target->GetResource()->GetDesc().Flags, D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE);
    FComPointer<FRHITexture2D> drawn = Make(16, 8, 1, false, true, false);
    const float green[4] = {0, 1, 0, 1};
    Primary->ClearRenderTarget(drawn.Get(), green);
    // The destination comes first: the green render target is copied into the readable texture.
    Primary->CopyResource(target.Get(), drawn.Get());
    uint32_t pitch = 0;
    const uint8_t* pixels = static_cast<const uint8_t*>(target->Map(FRHIMM_Read, 0, &pitch, Context));
    ASSERT_NE(pixels, nullptr);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            uint32_t texel = 0;
            memcpy(&texel, pixels + y * pitch + x * 4, 4);
            // 0xFF00FF00 is green as a little-endian RGBA8 word: R = 0, G = 0xFF, B = 0, A = 0xFF.
            ASSERT_EQ(texel, 0xFF00FF00u) << x << "," << y;
        }
    target->Unmap(0, Context, false);
}

// A texture copied into part of another lands with its corner where it was asked to; a copy
// that would not fit, or between formats that differ, is refused and leaves the target as it was.
TEST_F(FRHITextureMapTest, ATextureCopiedIntoAnotherLandsAtItsCornerAndMisfitsAreRefused)
{
    // The CPU-readable target is written by copies only: red from a cleared texture first.
    FComPointer<FRHITexture2D> target = Make(16, 8, 1, false, true, true);
    FComPointer<FRHITexture2D> background = Make(16, 8, 1, false, true, false);
    FComPointer<FRHITexture2D> patch = Make(4, 2, 1, false, true, false);
    // Same size as the patch but 8 bytes per texel, so the copy into the RGBA8 target is refused.
    FComPointer<FRHITexture2D> wide = Device->CreateTexture2D(4, 2, FRHIPF_R16G16B16A16Float, 1, false, true, false, false, false,
        false, false, true, 0, false);
    ASSERT_TRUE(target && background && patch && wide);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    Primary->ClearRenderTarget(background.Get(), red);
    Primary->CopyResource(target.Get(), background.Get());
    Primary->ClearRenderTarget(patch.Get(), green);
    Primary->ClearRenderTarget(wide.Get(), green);
    // The 4 x 2 patch at (10, 5) covers x 10 to 13 and y 5 to 6, which fits because 14 <= 16 and 7
    // <= 8.
    EXPECT_TRUE(Primary->CopyTexture(target.Get(), 10, 5, patch.Get()));
    EXPECT_FALSE(Primary->CopyTexture(target.Get(), 13, 0, patch.Get())); // one column too far right
    EXPECT_FALSE(Primary->CopyTexture(target.Get(), 0, 7, patch.Get()));  // one row too low
    // x at the largest uint32 must also be refused, even though x + 4 would wrap to 3 in 32-bit
    // arithmetic.
    EXPECT_FALSE(Primary->CopyTexture(target.Get(), 0xFFFFFFFFu, 0, patch.Get()));
    EXPECT_FALSE(Primary->CopyTexture(target.Get(), 0, 0, wide.Get()));
    uint32_t pitch = 0;
    const uint8_t* pixels = static_cast<const uint8_t*>(target->Map(FRHIMM_Read, 0, &pitch, Context));
    ASSERT_NE(pixels, nullptr);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            uint32_t texel = 0;
            memcpy(&texel, pixels + y * pitch + x * 4, 4);
            const bool inside = x >= 10 && x < 14 && y >= 5 && y < 7;
            // 0xFF0000FF is red, the background every texel outside the patch must keep after all
            // the refused copies.
            ASSERT_EQ(texel, inside ? 0xFF00FF00u : 0xFF0000FFu) << x << "," << y;
        }
    target->Unmap(0, Context, false);
}

TEST_F(FRHITextureMapTest, MisuseIsReported)
{
    // Fatal reports become FFatalError exceptions for the rest of the test.
    FScopedFatalThrow fatal;
    FComPointer<FRHITexture2D> plain = Make(4, 4, 1, false, false, false);
    uint32_t pitch = 0;
    EXPECT_EQ(plain->Map(FRHIMM_Write, 0, &pitch, Context), nullptr); // no staging copy
    FComPointer<FRHITexture2D> writable = Make(4, 4, 1, true, false, false);
    FComPointer<FRHIContext> none;
    // A null context gives a null pointer back without a fatal report.
    EXPECT_EQ(writable->Map(FRHIMM_Write, 0, &pitch, none), nullptr);
    try
    {
        // The Map above failed, so this Unmap has no matching Map and is reported.
        writable->Unmap(0, Context, true);
        ADD_FAILURE() << "no report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Map was never called ?!");
    }
    FComPointer<FRHITexture2D> target = Make(4, 4, 1, false, true, true);
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    try
    {
        // A read mapping has to wait on the GPU, and it is accepted only on the primary context.
        target->Map(FRHIMM_Read, 0, &pitch, secondary);
        ADD_FAILURE() << "no report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Mode == SyncWait (Read/ReadWrite), but context is not Primary !");
    }
    // A write mapping is accepted on a secondary context, but unmapping it there with write-back
    // is reported.
    ASSERT_NE(writable->Map(FRHIMM_Write, 0, &pitch, secondary), nullptr);
    EXPECT_THROW(writable->Unmap(0, secondary, true), FFatalError);
}
