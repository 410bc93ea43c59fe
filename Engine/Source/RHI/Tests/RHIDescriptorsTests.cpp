/*
 * Tests the two descriptor-heap helpers directly on a bare Direct3D 12 device. The fixture makes
 * that device with validation messages routed to a failure handler, and at teardown expects its
 * own release to be the last one. FRHIDescriptorsAllocator hands out one-based slot indices from a
 * single heap and takes them back, including from eight threads at once.
 * FRHITemporalDescriptorHeapPool hands out ranges from a set of heaps. When a heap fills it is
 * retired under a fence tag, and it becomes free again once the completed value reaches that tag.
 */
#include "RHITestSupport.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace
{
class FRHIDescriptorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FD3D12LayerOptions options;
        // Layer options must be set before the device is created; TearDown puts the defaults back
        // so later tests are unaffected.
        options.bEnableValidation = GRHIValidation;
        options.OnValidationMessage = FailOnRHIValidationMessage;
        SetD3D12LayerOptions(options);
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, reinterpret_cast<void**>(&Device)), S_OK);
    }
    void TearDown() override
    {
        if (Device)
        {
            // Release returning 0 shows every helper let go of its heap.
            EXPECT_EQ(Device->Release(), 0u) << "Direct3D 12 objects are still alive at the end of the test";
        }
        SetD3D12LayerOptions(FD3D12LayerOptions{});
    }
    ID3D12Device* Device = nullptr;
};
} // namespace

TEST_F(FRHIDescriptorsTest, InitRoundsTheSize)
{
    struct FCase
    {
        uint32_t Requested, Size;
    } cases[] = {{2048, 2048}, {20, 32}, {100000, 8192}, {100, 96}, {0, 32}};
    for (const FCase& c : cases)
    {
        FRHIDescriptorsAllocator allocator;
        allocator.Init(Device, c.Requested, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        EXPECT_EQ(allocator.GetSize(), c.Size) << c.Requested;
        ASSERT_NE(allocator.GetHeap(), nullptr);
        EXPECT_EQ(allocator.GetHeap()->GetDesc().NumDescriptors, c.Size);
        allocator.Release();
        // After Release the heap is gone and the type reads as the
        // D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES sentinel.
        EXPECT_EQ(allocator.GetHeap(), nullptr);
        EXPECT_EQ(allocator.GetHeapType(), uint32_t(D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES));
    }
}

TEST_F(FRHIDescriptorsTest, AllocateIsOneBasedReusesFreedSlotsAndReportsFull)
{
    FRHIDescriptorsAllocator allocator;
    allocator.Init(Device, 64, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    // Index 0 is never handed out; the first slot is 1.
    EXPECT_EQ(allocator.Allocate(), 1u);
    EXPECT_EQ(allocator.Allocate(), 2u);
    EXPECT_EQ(allocator.Allocate(), 3u);
    allocator.Free(2);
    // Freeing 0 is ignored, so the next allocation takes back the freed slot 2.
    allocator.Free(0);
    EXPECT_EQ(allocator.Allocate(), 2u);
    const D3D12_CPU_DESCRIPTOR_HANDLE start = allocator.GetHeap()->GetCPUDescriptorHandleForHeapStart();
    // One-based index 3 maps to heap slot 2, two handle increments past the start.
    EXPECT_EQ(allocator.GetCPUHandle(3).ptr,
        start.ptr + 2 * Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER));
    // The rest come out in order up to the size of 64; 65 would overflow.
    for (uint32_t i = 4; i <= 64; ++i)
        ASSERT_EQ(allocator.Allocate(), i);
    // Turns the fatal report into a catchable FFatalError for the rest of this scope.
    FScopedFatalThrow fatal;
    try
    {
        allocator.Allocate();
        ADD_FAILURE() << "a full table must be reported";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "DescriptorHeap table is full - cannot allocate new entry !");
    }
    allocator.Release();
}

TEST_F(FRHIDescriptorsTest, EightThreadsNeverShareASlot)
{
    FRHIDescriptorsAllocator allocator;
    allocator.Init(Device, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    constexpr int Threads = 8;
    std::vector<std::vector<uint32_t>> held(Threads);
    // 1025 entries, so indices 1..1024 can index the array directly. A nonzero result from
    // exchange means another thread already held that slot.
    std::atomic<uint32_t> owner[1025];
    for (auto& slot : owner)
        slot.store(0);
    std::atomic<int> errors{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<uint32_t>& mine = held[t];
            for (int round = 0; round < 400; ++round)
            {
                // Take a few, give back some, keep at most 100 per thread (8 x 100 < 1024).
                for (int k = 0; k < 5 && mine.size() < 100; ++k)
                {
                    const uint32_t index = allocator.Allocate();
                    if (index == 0 || index > 1024 || owner[index].exchange(uint32_t(t + 1)) != 0)
                        errors.fetch_add(1);
                    mine.push_back(index);
                }
                for (int k = 0; k < 3 && !mine.empty(); ++k)
                {
                    // The victim position moves with the round, so frees are spread over the held
                    // list rather than always taking its front.
                    const uint32_t index = mine[size_t(round + k) % mine.size()];
                    mine.erase(std::find(mine.begin(), mine.end(), index));
                    // Ownership is cleared before Free, so a thread that receives the slot right
                    // after does not find a stale owner and count an error.
                    owner[index].store(0);
                    allocator.Free(index);
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(errors.load(), 0);
    std::set<uint32_t> all;
    size_t total = 0;
    for (const auto& mine : held)
    {
        all.insert(mine.begin(), mine.end());
        total += mine.size();
    }
    // Equal sizes mean no index ends up held by two threads.
    EXPECT_EQ(all.size(), total);
    allocator.Release();
}

TEST_F(FRHIDescriptorsTest, TemporalPoolFillsRetiresAndRecycles)
{
    FRHITemporalDescriptorHeapPool pool;
    // 1024 descriptors per allocation plus 16 extra per heap, with 4 heaps made up front.
    pool.Init(Device, 1024, 16, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    EXPECT_EQ(pool.GetHeapCount(), 4u);
    const FRHIDescriptorHeapRange a = pool.Allocate(1000);
    const FRHIDescriptorHeapRange b = pool.Allocate(24);
    EXPECT_EQ(a.FirstIndex, 0u);
    EXPECT_EQ(b.FirstIndex, 1000u);
    EXPECT_EQ(a.Heap, b.Heap);
    // 1040 = 1024 + 16.
    EXPECT_EQ(a.Heap->GetDesc().NumDescriptors, 1040u);
    // A zero-sized request at the fill point of 1024 still comes from the current heap.
    EXPECT_EQ(pool.Allocate(0).FirstIndex, 1024u);
    // One more descriptor does not fit in the first 1024, so that heap is retired and a fresh one
    // starts at 0.
    const FRHIDescriptorHeapRange c = pool.Allocate(1);
    EXPECT_EQ(c.FirstIndex, 0u);
    EXPECT_NE(c.Heap, a.Heap);
    EXPECT_EQ(pool.GetInUseCount(), 1u);

    // Tagged 7: not reusable at 6, reusable at 7.
    pool.Recycle(7, 6);
    EXPECT_EQ(pool.GetInUseCount(), 1u);
    // A later tag does not replace the first, so the heap still waits for 7.
    pool.Recycle(9, 6);
    EXPECT_EQ(pool.GetInUseCount(), 1u);
    pool.Recycle(9, 7);
    EXPECT_EQ(pool.GetInUseCount(), 0u);
    // Three of the four heaps are free; the fourth is current.
    EXPECT_EQ(pool.GetFreeCount(), 3u);

    // Fill every heap without recycling: the fifth heap is created on demand.
    for (int i = 0; i < 4; ++i)
        pool.Allocate(1024);
    // Four full-size requests use up the current heap and the three free ones, so a fifth heap is
    // created.
    EXPECT_EQ(pool.GetHeapCount(), 5u);

    FScopedFatalThrow fatal;
    // A request above 1024 fits no heap, and the failure adds no heap.
    EXPECT_THROW(pool.Allocate(1025), FFatalError);
    EXPECT_EQ(pool.GetHeapCount(), 5u);
}
