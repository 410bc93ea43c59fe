// Buffers: every usage combination, their copies, views and data round trips.

#include "RHITestSupport.h"

#include "RHI/RHIBuffer.h"

#include <cstring>
#include <vector>

namespace
{
// Each byte is (i * 7 + seed) cut to 8 bits, so seed 0 gives 0, 7, 14, … and byte 37 wraps to 259
// - 256 = 3. A different seed for each case means a round trip that returns stale contents does
// not match by chance.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + seed);
    return bytes;
}
} // namespace

class FRHIBufferTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        // Context holds a reference to Primary, so calls that take an FComPointer context can be
        // given the primary directly.
        Context = FComPointer<FRHIContext>(Primary);
    }
    void TearDown() override
    {
        // The context reference is dropped before the base fixture tears the device down.
        Context.Reset();
        FRHIDeviceTest::TearDown();
    }

    // The default-heap contents, copied out on the primary context.
    std::vector<uint8_t> ReadBuffer(FRHIBuffer* buffer)
    {
        // Copies the whole buffer, GetSize() bytes, out of its GPU resource, so the check sees
        // what the GPU holds and not any CPU-side copy.
        return ReadBufferThrough(Device.Get(), buffer->GetResource(), buffer->GetSize(), buffer);
    }

    FComPointer<FRHIContext> Context;
};

TEST_F(FRHIBufferTest, EveryUsageCombinationRoundTripsItsData)
{
    const uint32_t size = 256;
    // Values 0 to 7 cover all eight mixes of the low three bits (writable, readable, unordered),
    // for example 5 is writable and unordered. Value 8 is the immutable case, with all three flags
    // false.
    for (uint32_t bits = 0; bits < 9; ++bits)
    {
        const bool immutable = bits == 8;
        const bool writable = !immutable && (bits & 1);
        const bool readable = !immutable && (bits & 2);
        const bool unordered = !immutable && (bits & 4);
        // Every failure inside the loop is labelled with the flag mix that produced it.
        SCOPED_TRACE(::testing::Message() << "writable " << writable << " readable " << readable << " unordered " << unordered
                                          << " immutable " << immutable);
        const std::vector<uint8_t> initial = Bytes(size, uint8_t(bits));
        FComPointer<FRHIBuffer> buffer;
        buffer.Attach(new FRHIBuffer(Device.Get(), size, writable, readable, unordered, immutable, false, 0, initial.data()));
        ASSERT_NE(buffer->GetResource(), nullptr);
        // Readable takes priority over unordered. Value 6 (readable and unordered) expects
        // DENY_SHADER_RESOURCE, not ALLOW_UNORDERED_ACCESS.
        EXPECT_EQ(buffer->GetResource()->GetDesc().Flags,
            readable ? D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE
                     : (unordered ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE));
        // A staging copy exists whenever the CPU touches the buffer in either direction. A
        // readback copy is added only when the GPU can also change the contents. Value 1 (writable
        // only) gets staging without readback; value 5 gets both.
        EXPECT_EQ(buffer->HasStagingCopy(), writable || readable);
        EXPECT_EQ(buffer->HasReadbackCopy(), (writable || readable) && (unordered || readable));
        // An SRV exists unless the buffer is readable, and a UAV only when it is unordered and not
        // readable.
        EXPECT_EQ(buffer->GetSRV() != 0, !readable);
        EXPECT_EQ(buffer->GetUAV() != 0, unordered && !readable);
        EXPECT_NE(buffer->GetGPUAddress(), 0u);
        EXPECT_EQ(ReadBuffer(buffer.Get()), initial);

        // Buffers without a staging copy refuse to map and return null, so the map checks below
        // are skipped for them.
        if (!buffer->HasStagingCopy())
        {
            EXPECT_EQ(buffer->Map(FRHIMM_Write, Context), nullptr);
            continue;
        }
        // Read: the initial contents, read back from the GPU for GPU-written buffers.
        void* read = buffer->Map(FRHIMM_Read, Context);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(memcmp(read, initial.data(), size), 0);
        // Unmap is given false after a read and true after a write. Only after the true case does
        // the test expect new bytes in the GPU resource.
        buffer->Unmap(Context, false);
        // Write back new contents and see them in the default heap and through a read.
        const std::vector<uint8_t> next = Bytes(size, uint8_t(100 + bits));
        void* write = buffer->Map(FRHIMM_SyncWaitWrite, Context);
        ASSERT_NE(write, nullptr);
        memcpy(write, next.data(), size);
        buffer->Unmap(Context, true);
        // After the write-back the GPU resource, not just the mapped memory, holds the new
        // pattern.
        EXPECT_EQ(ReadBuffer(buffer.Get()), next);
        // A read-write map after the upload must return the same new bytes, not the initial ones.
        void* again = buffer->Map(FRHIMM_SyncWaitReadWrite, Context);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(memcmp(again, next.data(), size), 0);
        buffer->Unmap(Context, false);
    }
}

TEST_F(FRHIBufferTest, GPUWritesAreReadBack)
{
    // A GPU copy into a readable buffer shows up through Map(Read).
    const std::vector<uint8_t> source = Bytes(64, 9);
    FComPointer<FRHIBuffer> from;
    // The source is immutable with its data given at creation. The destination is readable and
    // starts with no data.
    from.Attach(new FRHIBuffer(Device.Get(), 64, false, false, false, true, false, 0, source.data()));
    FComPointer<FRHIBuffer> to;
    to.Attach(new FRHIBuffer(Device.Get(), 64, false, true, false, false, false, 0, nullptr));
    // Both resources are moved to the copy states that D3D12 requires before CopyBufferRegion is
    // recorded.
    Primary->TransitionResource(from->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    Primary->TransitionResource(to->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_DEST);
    Primary->GetCommandList()->GetList()->CopyBufferRegion(to->GetResource(), 0, from->GetResource(), 0, 64);
    Primary->GetCommandList()->AddCommand();
    Primary->GetCommandList()->KeepAlive(from.Get());
    Primary->GetCommandList()->KeepAlive(to.Get());
    // The copy is only recorded on Primary. Mapping for read on the primary context has to return
    // the copied bytes.
    void* mapped = to->Map(FRHIMM_Read, Context);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(memcmp(mapped, source.data(), 64), 0);
    to->Unmap(Context, false);
}

TEST_F(FRHIBufferTest, MisuseIsReported)
{
    // Inside this scope, fatal reports surface as FFatalError exceptions, which the EXPECT_THROW
    // and catch blocks below rely on.
    FScopedFatalThrow fatal;
    // Each pass sets exactly one of writable, readable or unordered together with immutable. Every
    // such mix is refused at construction.
    for (int flag = 0; flag < 3; ++flag)
    {
        FComPointer<FRHIBuffer> buffer;
        EXPECT_THROW(buffer.Attach(new FRHIBuffer(Device.Get(), 16, flag == 0, flag == 1, flag == 2, true, false, 0, nullptr)),
            FFatalError);
    }
    FComPointer<FRHIBuffer> readable;
    readable.Attach(new FRHIBuffer(Device.Get(), 16, false, true, false, false, false, 0, nullptr));
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    try
    {
        // Reading a GPU-side readable buffer needs a waiting map, and that is only allowed on the
        // primary context.
        readable->Map(FRHIMM_Read, secondary);
        ADD_FAILURE() << "no report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Mode == SyncWait (Read/ReadWrite), but context is not Primary !");
    }
    FComPointer<FRHIBuffer> writable;
    writable.Attach(new FRHIBuffer(Device.Get(), 16, true, false, false, false, false, 0, nullptr));
    ASSERT_NE(writable->Map(FRHIMM_Read, secondary), nullptr); // CPU-only: maps at once
    try
    {
        // Unmap with true on a writable buffer means a waiting upload, and that is refused on a
        // non-primary context.
        writable->Unmap(secondary, true);
        ADD_FAILURE() << "no report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Mode == SyncWait (Write), but context is not Primary !");
    }
    FComPointer<FRHIContext> none;
    // A null context makes Map return null rather than report.
    EXPECT_EQ(writable->Map(FRHIMM_Write, none), nullptr);
}

TEST_F(FRHIBufferTest, StructuredAndRawViews)
{
    FComPointer<FRHIBuffer> structured;
    // A 12-byte stride with unordered access yields both an SRV and a UAV, and the resting state
    // is GENERIC_READ.
    structured.Attach(new FRHIBuffer(Device.Get(), 100, false, false, true, false, false, 12, nullptr));
    EXPECT_NE(structured->GetSRV(), 0u);
    EXPECT_NE(structured->GetUAV(), 0u);
    EXPECT_EQ(structured->GetSteadyState(), uint32_t(D3D12_RESOURCE_STATE_GENERIC_READ));
    FComPointer<FRHIIndexBuffer> index;
    // Size 12 with stride 2. The index-buffer subclass rests in INDEX_BUFFER instead of
    // GENERIC_READ.
    index.Attach(new FRHIIndexBuffer(Device.Get(), 12, false, false, false, false, 2, nullptr));
    EXPECT_EQ(index->GetSteadyState(), uint32_t(D3D12_RESOURCE_STATE_INDEX_BUFFER));
    EXPECT_EQ(index->GetType(), FRHIRT_IndexBuffer);
}

TEST_F(FRHIBufferTest, ConstantBuffersAreUpdatedInListOrderAndNeverMapped)
{
    FComPointer<FRHIConstantBuffer> constants = MakeComPointer<FRHIConstantBuffer>(Device.Get(), 256u);
    ASSERT_NE(constants->GetResource(), nullptr);
    EXPECT_EQ(constants->GetType(), FRHIRT_ConstantBuffer);
    EXPECT_NE(constants->GetGPUAddress(), 0u);
    // Constant buffers have no staging copy and no SRV, so Update is their only way to change
    // contents.
    EXPECT_FALSE(constants->HasStagingCopy());
    EXPECT_EQ(constants->GetSRV(), 0u);

    const std::vector<uint8_t> first = Bytes(256, 7);
    const std::vector<uint8_t> second = Bytes(16, 99);
    constants->Update(Context, first.data(), 256);
    // A later, shorter update overwrites only its bytes; a longer one stops at the buffer's end.
    constants->Update(Context, second.data(), 16);
    // Expected contents are the first pattern with only its leading 16 bytes replaced by the
    // second.
    std::vector<uint8_t> expected = first;
    std::copy(second.begin(), second.end(), expected.begin());
    const std::vector<uint8_t> tooLong = Bytes(512, 3);
    FComPointer<FRHIConstantBuffer> small = MakeComPointer<FRHIConstantBuffer>(Device.Get(), 64u);
    // 512 bytes are offered to a 64-byte buffer, so only the first 64 should land.
    small->Update(Context, tooLong.data(), 512);
    // Both updates to the same buffer are read back only after both were issued, which checks that
    // they applied in the order they were listed.
    EXPECT_EQ(ReadBuffer(constants.Get()), expected);
    EXPECT_EQ(ReadBuffer(small.Get()), std::vector<uint8_t>(tooLong.begin(), tooLong.begin() + 64));

    FScopedFatalThrow fatal;
    // Map and Unmap are reported as fatal on constant buffers, not just refused with null.
    EXPECT_THROW(constants->Map(FRHIMM_Write, Context), FFatalError);
    EXPECT_THROW(constants->Unmap(Context, false), FFatalError);
}
