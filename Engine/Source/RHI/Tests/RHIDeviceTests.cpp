/*
 * Tests FRHIDevice and its contexts on the device the FRHIDeviceTest fixture sets up. Covered
 * areas: initialisation and defaults, fence numbering and waits across threads, and reuse of
 * pooled command lists. Also covered: the temporary upload memory allocator, when a resource
 * counts as idle, and ordering between primary and secondary contexts. The rest are framebuffer
 * checks, lock order between barrier resolution and list recycling, and the caches for root
 * signatures, samplers, compute shaders and file textures, including age-based release. Most tests
 * record work on the primary context, submit it with Flush or Present, and read results back
 * through the fixture. They therefore rely on a submission with work raising the fence value, and
 * on recycling touching only work whose fence has completed. The ageing test swaps the engine
 * clock for a fake counter and restores it at its end.
 */
#include "RHITestSupport.h"

#include "Application/EngineClock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

// ---- Initialisation ----

TEST(RHIDeviceInit, NullWindowFailsAndAnisotropyIsClamped)
{
    FComPointer<FRHIDevice> device;
    device.Attach(new FRHIDevice);
    // With a null window Init fails and leaves no D3D device behind.
    EXPECT_FALSE(device->Init(false, 0, 0, nullptr, 4, false, 0, 0, false));
    EXPECT_EQ(device->GetD3DDevice(), nullptr);

    struct FCase
    {
        uint32_t Argument;
        bool Enabled;
        uint32_t Maximum;
    } cases[] = {{0, false, 1}, {1, true, 2}, {4, true, 4}, {100, true, 16}};
    for (const FCase& c : cases)
    {
        FComPointer<FRHIDevice> d;
        d.Attach(new FRHIDevice);
        EXPECT_FALSE(d->Init(false, 0, 0, nullptr, c.Argument, false, 0, 0, false));
        EXPECT_EQ(d->IsAnisotropicFilteringEnabled(), c.Enabled) << c.Argument;
        EXPECT_EQ(d->GetMaxAnisotropy(), c.Maximum) << c.Argument;
    }
}

class FRHIDeviceVirtualTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        // Must be set before the base SetUp, which builds the device.
        VirtualFramebuffer = true;
        FRHIDeviceTest::SetUp();
    }
};

TEST_F(FRHIDeviceVirtualTest, VirtualFramebufferFollowsTheWindowWidthAtSevenToThree)
{
    ASSERT_NE(Device->GetVirtualFramebuffer(), nullptr);
    ASSERT_NE(Device->GetVirtualColorTexture(), nullptr);
    EXPECT_EQ(Device->GetVirtualColorTexture()->Width, 1600u);
    EXPECT_EQ(Device->GetVirtualColorTexture()->Height, 684u);
    EXPECT_TRUE(Device->GetVirtualFramebuffer()->IsFinalized());
    EXPECT_EQ(Device->GetVirtualFramebuffer()->GetName(), "$Virtual");
    EXPECT_EQ(Device->GetRootSignatureVersion(), uint32_t(D3D_ROOT_SIGNATURE_VERSION_1_1));
    EXPECT_EQ(Device->GetRayTracingDevice(), nullptr);
    EXPECT_NE(Device->GetNullSRV(), 0u);
    EXPECT_NE(Device->GetNullUAV(), 0u);
    EXPECT_NE(Device->GetNullSampler(), 0u);
    // The immediate context and the primary context are the same object.
    EXPECT_EQ(Device->GetImmediateContext(), Device->GetPrimaryContext());
    const D3D12_SHADER_RESOURCE_VIEW_DESC srv = Device->GetBackBufferSRVDesc(true);
    EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(srv.Shader4ComponentMapping, 0x1688u);
    // Resizing replaces the color texture, and the framebuffer's attachment 0 must follow it.
    Device->ResizeVirtualFramebuffer(640, 272);
    EXPECT_EQ(Device->GetVirtualColorTexture()->Width, 640u);
    EXPECT_EQ(Device->GetVirtualFramebuffer()->GetColorAttachment(0), Device->GetVirtualColorTexture());

    // Default samplers: point/linear with clamp, then point/linear with wrap.
    const D3D12_FILTER filters[4] = {D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_FILTER_MIN_MAG_MIP_POINT,
        D3D12_FILTER_MIN_MAG_MIP_LINEAR};
    for (uint32_t i = 0; i < 4; ++i)
    {
        // Indices 0-3 are the built-in samplers; index 4 returns nothing.
        FComPointer<FRHITextureSampler> sampler = Device->GetDefaultSampler(i);
        ASSERT_TRUE(sampler);
        EXPECT_EQ(sampler->GetDesc().Filter, filters[i]);
        EXPECT_EQ(sampler->GetDesc().AddressU, i < 2 ? D3D12_TEXTURE_ADDRESS_MODE_CLAMP : D3D12_TEXTURE_ADDRESS_MODE_WRAP);
        EXPECT_NE(sampler->UpdateDescriptor(), 0u);
    }
    EXPECT_FALSE(Device->GetDefaultSampler(4));
    // After Shutdown the D3D device and the primary are gone. A second Shutdown does nothing, and
    // Present and CreateFramebuffer fail instead of using them.
    Device->Shutdown();
    EXPECT_EQ(Device->GetD3DDevice(), nullptr);
    EXPECT_EQ(Device->GetPrimaryContext(), nullptr);
    Device->Shutdown(); // a second shutdown does nothing
    EXPECT_FALSE(Device->Present(nullptr, true, false));
    EXPECT_FALSE(Device->CreateFramebuffer("late"));
}

TEST_F(FRHIDeviceTest, ClampMultisampleSettings)
{
    uint32_t count = 1, quality = 3;
    // A count of 1 comes back as all bits set in both outputs.
    Device->ClampMultisampleSettings(count, quality);
    EXPECT_EQ(count, 0xFFFFFFFFu);
    EXPECT_EQ(quality, 0xFFFFFFFFu);
    // The layer offers 1 and 4 samples with one quality level each.
    count = 32;
    quality = 7;
    // 32 falls to the largest offered count, 4, and quality 7 falls to the only level, 0.
    Device->ClampMultisampleSettings(count, quality);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(quality, 0u);
    count = 2;
    quality = 0;
    Device->ClampMultisampleSettings(count, quality);
    // 2 is not offered, so the count is set to all ones.
    EXPECT_EQ(count, 0xFFFFFFFFu);
}

// ---- Submission and fences ----

TEST_F(FRHIDeviceTest, FenceNumberingAndTheBarrierListRunsFirst)
{
    // The fence value starts at 1 and moves only when a submission carries work.
    EXPECT_EQ(Primary->GetFenceValue(), 1u);
    Primary->WaitForFence(1); // returns at once
    Primary->Flush();         // nothing recorded: nothing executed
    EXPECT_EQ(Primary->GetFenceValue(), 1u);

    FComPointer<FRHITexture2D> target = MakeTarget(8, 8, true);
    ASSERT_TRUE(target);
    // Creation's upload work goes out on its own list, so the primary's next submission holds only
    // the clear.
    Device->FlushUploadCommandList();
    const float red[4] = {1, 0, 0, 1};
    Primary->ClearUAVFloat(target.Get(), red);
    Primary->Flush();
    // The texture was created readable; the clear needs unordered access, so a barrier
    // list ran before the frame's list in the same submission, which signalled 2.
    EXPECT_EQ(Primary->GetFenceValue(), 2u);
    // The transitions from the barrier list that ran ahead of the frame's list.
    const std::vector<D3D12_RESOURCE_BARRIER> barriers = Primary->GetLastBarriers();
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].Transition.StateBefore, D3D12_RESOURCE_STATE_GENERIC_READ);
    EXPECT_EQ(barriers[0].Transition.StateAfter, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    FRHIResourceStates states;
    ASSERT_TRUE(Primary->GetResourceState(target->GetResource(), states));
    // The whole resource now sits in UNORDERED_ACCESS, with no per-subresource split.
    EXPECT_TRUE(states.IsWhole());
    EXPECT_EQ(states.Whole, uint32_t(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));

    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
    // 8 x 8 texels of opaque red, each 0xFF0000FF.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(PixelAt(pixels, i), 0xFF0000FFu) << i;
}

TEST_F(FRHIDeviceTest, EveryWaiterWakesForItsOwnFenceValue)
{
    // A value not yet signalled, so every waiter blocks until Signal.
    const uint64_t value = Primary->NextFenceValue();
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            Primary->WaitForFence(value);
            done.fetch_add(1);
        });
    // 50 ms with no Signal must leave all four still blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0);
    Primary->Signal(value);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(done.load(), 4);
    // Signal raised the completed value to at least the awaited one.
    EXPECT_GE(Primary->GetCompletedFenceValue(), value);
}

// A thread's objects die in reverse order at its end (for the main thread: before the
// statics at exit). One made before the thread first waited dies after the thread's own wait
// event; a GPU wait in its destructor must still wait, as a device shut down there does.
TEST_F(FRHIDeviceTest, AWaitAfterTheThreadsOwnEventIsGoneStillWaits)
{
    // Its destructor does the wait; one left default-built, with Primary null, waits for nothing.
    struct FWaitAtThreadEnd
    {
        FRHIContextPrimary* Primary = nullptr;
        uint64_t Value = 0;
        std::atomic<int>* Finished = nullptr;
        ~FWaitAtThreadEnd()
        {
            if (!Primary)
                return;
            Primary->WaitForFence(Value);
            Finished->store(Primary->GetCompletedFenceValue() >= Value ? 1 : -1);
        }
    };
    const uint64_t value = Primary->NextFenceValue();
    std::atomic<int> finished{0};
    std::thread thread([&] {
        // The static thread_local is constructed on this thread before the first wait, so it is
        // destroyed after the per-thread event that the wait creates.
        static thread_local FWaitAtThreadEnd waitAtEnd;
        waitAtEnd.Value = value;
        waitAtEnd.Finished = &finished;
        waitAtEnd.Primary = Primary;
        // Waiting for a value already completed returns at once, but it makes the thread's event,
        // which therefore dies before waitAtEnd.
        Primary->WaitForFence(Primary->GetCompletedFenceValue()); // returns at once, after making the thread's event
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A destructor wait that did not block would already have stored -1 here.
    EXPECT_EQ(finished.load(), 0) << "the wait at the thread's end did not wait";
    Primary->Signal(value);
    thread.join();
    // 1 means the destructor returned only after the signal landed.
    EXPECT_EQ(finished.load(), 1);
}

TEST_F(FRHIDeviceTest, PoolListsAreReusedAndNoneLeak)
{
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    const float color[4] = {0, 1, 0, 1};
    // Three frames of warm-up bring the pool to its steady size.
    for (int frame = 0; frame < 3; ++frame)
    {
        Primary->ClearRenderTarget(target.Get(), color);
        Device->Present(nullptr, false, false);
        Device->Update(0.016f);
    }
    Device->WaitForGPU();
    Device->Update(0.016f);
    // Pool size with all warm-up work completed and recycled.
    const size_t settled = Device->GetCommandListPoolSize();
    for (int frame = 0; frame < 40; ++frame)
    {
        Primary->ClearRenderTarget(target.Get(), color);
        Device->Present(nullptr, false, false);
        Device->Update(0.016f);
        // Submitting an empty list keeps it; a secondary context that records nothing
        // hands its list back.
        Primary->Submit();
        FComPointer<FRHIContext> context = Device->CreateContext("Side");
        context->Begin();
        context->End();
        context->Begin();
        context->End();
    }
    Device->WaitForGPU();
    // Forty frames of extra submits and side contexts may grow the pool by at most two lists.
    EXPECT_LE(Device->GetCommandListPoolSize(), settled + 2);

    // Four executed, completed lists are reset by the next acquisition, which returns the
    // first list of the pool.
    Device->WaitForGPU();
    FComPointer<FRHICommandList> list = Device->AcquireCommandList();
    ASSERT_TRUE(list);
    // A fence value and command count of 0 show the list was reset on acquisition.
    EXPECT_EQ(list->GetFenceValue(), 0u);
    EXPECT_EQ(list->GetCommandCount(), 0u);
    // Handed back so the pool size is unchanged after the test.
    Device->ReturnCommandList(list);
}

// ---- Temporary memory ----

TEST_F(FRHIDeviceTest, TemporaryAllocationsAlignAndOversizedRequestsAreRefused)
{
    // A 1-byte request takes a 16-byte-aligned slot, so the next one starts 16 bytes later in the
    // same block.
    const FRHITemporaryAllocation a = Device->AllocateTemporaryMemory(1);
    const FRHITemporaryAllocation b = Device->AllocateTemporaryMemory(1);
    ASSERT_TRUE(a.Buffer);
    EXPECT_EQ(a.Buffer, b.Buffer);
    EXPECT_EQ(b.Offset, a.Offset + 16);
    // 0x80000 fills a whole block. It cannot share the partly used block, so it starts a new block
    // at offset 0.
    const FRHITemporaryAllocation whole = Device->AllocateTemporaryMemory(0x80000);
    EXPECT_EQ(whole.Offset, 0u);
    EXPECT_NE(whole.Buffer, a.Buffer);

    FScopedFatalThrow fatal;
    try
    {
        // One byte over the block size cannot be served by any block, which is a fatal error.
        Device->AllocateTemporaryMemory(0x80001);
        ADD_FAILURE() << "an oversized request must be refused";
    }
    catch (const FFatalError& error)
    {
        EXPECT_NE(std::string(error.what()).find("exceeds the block size"), std::string::npos);
    }
}

TEST_F(FRHIDeviceTest, ConcurrentTemporaryAllocationsAreDisjoint)
{
    constexpr int Threads = 8;
    constexpr int PerThread = 300;
    std::vector<std::vector<std::tuple<ID3D12Resource*, uint32_t, uint32_t>>> ranges(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
            {
                // Sizes run from 16 to 4015 bytes, varying by thread and iteration.
                const uint32_t size = 16u + uint32_t((t * 131 + i * 17) % 4000);
                const FRHITemporaryAllocation allocation = Device->AllocateTemporaryMemory(size);
                // Each range is written through MappedBase + Offset with the thread's own byte.
                memset(allocation.MappedBase + allocation.Offset, t + 1, size);
                ranges[t].emplace_back(allocation.Buffer->GetResource(), allocation.Offset, size);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    // Offsets only clash within one buffer, so ranges are grouped by buffer before checking.
    std::map<ID3D12Resource*, std::vector<std::pair<uint32_t, uint32_t>>> byBuffer;
    for (const auto& mine : ranges)
        for (const auto& [buffer, offset, size] : mine)
        {
            EXPECT_EQ(offset % 16, 0u);
            EXPECT_LE(offset + size, 0x80000u);
            byBuffer[buffer].emplace_back(offset, size);
        }
    for (auto& [buffer, list] : byBuffer)
    {
        // Sorted by offset, each range must start at or after the end of the one before.
        std::sort(list.begin(), list.end());
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_GE(list[i].first, list[i - 1].first + list[i - 1].second);
    }
}

TEST_F(FRHIDeviceTest, BlockUsedByAListBeingRecordedStaysInFlight)
{
    // Baseline count of free blocks, so the checks below work by difference.
    const size_t freeAtStart = Device->GetFreeTemporaryBlockCount();
    const FRHITemporaryAllocation first = Device->AllocateTemporaryMemory(0x80000);
    // The primary's current list (not yet executed) reads the block.
    Primary->GetCommandList()->KeepAlive(first.Buffer.Get());
    Primary->GetCommandList()->AddCommand();
    const FRHITemporaryAllocation second = Device->AllocateTemporaryMemory(16); // retires the first block
    ASSERT_NE(second.Buffer, first.Buffer);
    Device->RecycleCompletedWork();
    // Two blocks are out of the free list. The first is still kept by the unexecuted list, and the
    // second is the current block.
    EXPECT_EQ(Device->GetFreeTemporaryBlockCount(), freeAtStart - 2);
    // Not idle while the list that keeps it has not completed, and false asks for no submission.
    EXPECT_FALSE(Device->WaitForResourceIdle(FComPointer<FRHIGPUResource>(first.Buffer.Get()), false));

    Device->WaitForGPU();
    Device->RecycleCompletedWork();
    // After the GPU wait the first block is back; only the current block stays out.
    EXPECT_EQ(Device->GetFreeTemporaryBlockCount(), freeAtStart - 1);
    EXPECT_TRUE(Device->WaitForResourceIdle(FComPointer<FRHIGPUResource>(first.Buffer.Get()), false));
}

TEST_F(FRHIDeviceTest, WaitForResourceIdleSubmitsThePrimaryListThatUsesIt)
{
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    const float color[4] = {0, 0, 1, 1};
    Primary->ClearRenderTarget(target.Get(), color);
    const FComPointer<FRHIGPUResource> resource(target.Get());
    // With no leave to submit, the pending clear keeps the texture busy. With leave, the primary
    // list is submitted and waited for, and after that the texture is idle either way.
    EXPECT_FALSE(Device->WaitForResourceIdle(resource, false));
    EXPECT_TRUE(Device->WaitForResourceIdle(resource, true));
    EXPECT_TRUE(Device->WaitForResourceIdle(resource, false));
}

TEST_F(FRHIDeviceTest, WaitForResourceIdleRefusesAListAnotherContextStillRecords)
{
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    const FComPointer<FRHIGPUResource> resource(target.Get());
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    secondary->Begin();
    const float color[4] = {0, 1, 0, 1};
    secondary->ClearRenderTarget(target.Get(), color);
    // This thread records that list: waiting for it could never end, so the wait is refused.
    EXPECT_FALSE(Device->WaitForResourceIdle(resource, true));
    EXPECT_FALSE(Device->WaitForResourceIdle(resource, false));
    secondary->End();
    // Ending is not enough while the list has not been executed.
    EXPECT_FALSE(Device->WaitForResourceIdle(resource, true)); // ended, not yet executed
    // Executing the secondary's list through the primary lets the next wait submit and finish it.
    Primary->ExecuteContext(secondary.Get());
    EXPECT_TRUE(Device->WaitForResourceIdle(resource, true));
    EXPECT_TRUE(Device->WaitForResourceIdle(resource, false));
    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    for (size_t i = 0; i < 16; ++i)
        ASSERT_EQ(PixelAt(pixels, i), 0xFF00FF00u) << i;
}

// ---- Contexts ----

TEST_F(FRHIDeviceTest, SecondaryContextWorkRunsAfterThePrimarysAndReadsBack)
{
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4, true);
    const float first[4] = {1, 0, 0, 1};
    const float second[4] = {0, 0, 1, 1};
    Primary->ClearUAVFloat(target.Get(), first);
    FComPointer<FRHIContext> context = Device->CreateContext("Secondary");
    context->Begin();
    context->ClearUAVFloat(target.Get(), second);
    Primary->ExecuteContext(context.Get()); // still recording: nothing happens
    // A fence value of 0 shows the still-recording list was not executed.
    EXPECT_EQ(context->GetCommandList()->GetFenceValue(), 0u);
    context->End();
    Primary->ExecuteContext(context.Get());
    // Executing the ended list gives it a fence value.
    EXPECT_NE(context->GetCommandList()->GetFenceValue(), 0u);
    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    // Blue from the secondary remains, so its clear ran after the primary's red.
    for (size_t i = 0; i < 16; ++i)
        ASSERT_EQ(PixelAt(pixels, i), 0xFFFF0000u) << i;
}

TEST_F(FRHIDeviceTest, FramebufferStaysBoundAcrossFlushAndDrawNeedsOne)
{
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Test");
    // The attachment is set but the framebuffer is not finalized, so binding must fail.
    framebuffer->SetColorAttachment(0, target.Get());
    {
        FScopedFatalThrow fatal;
        try
        {
            Primary->BindFramebuffer(framebuffer.Get());
            ADD_FAILURE() << "an unfinished framebuffer must be refused";
        }
        catch (const FFatalError& error)
        {
            EXPECT_STREQ(error.what(), "Finalize proper FrameBuffer [Test] bindings first (Context: [$Main$]) !");
        }
        try
        {
            Primary->PrepareExternalDraw();
            ADD_FAILURE() << "drawing without a framebuffer must be refused";
        }
        catch (const FFatalError& error)
        {
            EXPECT_STREQ(error.what(), "Need bound FrameBuffer to be able to draw (Context: [$Main$]) !");
        }
    }
    ASSERT_TRUE(framebuffer->Finalize());
    Primary->BindFramebuffer(framebuffer.Get());
    Primary->Flush();
    // Rebound on the new list: the attachment is a first use of the new recording.
    EXPECT_EQ(Primary->GetFramebuffer(), framebuffer.Get());
    // The attachment is recorded as a first use again in the new list.
    EXPECT_EQ(Primary->GetFirstUseStates().count(target->GetResource()), 1u);
    // Drawing is accepted once a finalized framebuffer is bound.
    EXPECT_NE(Primary->PrepareExternalDraw(), nullptr);
    Primary->ClearState();
    EXPECT_EQ(Primary->GetFramebuffer(), nullptr);
}

TEST_F(FRHIDeviceTest, ClearRenderTargetRefusesOtherKinds)
{
    FScopedFatalThrow fatal;
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("x");
    class FFakeCube : public FRHITexture
    {
    public:
        // A cubemap-kind texture with nothing behind it, used only to reach the kind check in
        // ClearRenderTarget.
        explicit FFakeCube(FRHIDevice* device) : FRHITexture(FRHIRT_TextureCubemap, device) {}
    };
    FComPointer<FFakeCube> cube;
    cube.Attach(new FFakeCube(Device.Get()));
    const float color[4] = {};
    EXPECT_THROW(Primary->ClearRenderTarget(cube.Get(), color), FFatalError);
}


TEST_F(FRHIDeviceTest, ReleasedTextureLivesUntilItsFrameCompleted)
{
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    ID3D12Resource* resource = target->GetResource();
    const float color[4] = {1, 1, 1, 1};
    Primary->ClearRenderTarget(target.Get(), color);
    // The list recording the clear is now the only holder of the texture.
    target.Reset();
    FRHIResourceStates states;
    // The resource's state entry remains while that list can still run.
    EXPECT_TRUE(Primary->GetResourceState(resource, states));
    Device->WaitForGPU();
    Device->RecycleCompletedWork();
    // Once the frame completes and is recycled, the texture's state entry is gone.
    EXPECT_FALSE(Primary->GetResourceState(resource, states));
}

// ---- Lock order ----

TEST_F(FRHIDeviceTest, ResolvingWhileAnotherThreadRecyclesDoesNotDeadlock)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // 600 x 50 ms gives 30 s before the process exits with code 3, since a deadlocked join would
    // otherwise hang the whole run.
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished.load())
        {
            fprintf(stderr, "deadlock between the barrier resolve and the pool\n");
            // std::_Exit ends the process without running destructors or joining threads, which a
            // deadlock would block.
            std::_Exit(3);
        }
    });
    // Keeps acquiring, returning and recycling lists, so completed lists are reset here while the
    // main thread resolves barriers.
    std::thread recycler([&] {
        while (!stop.load())
        {
            // Acquisition resets completed lists, which drops the textures they kept.
            FComPointer<FRHICommandList> list = Device->AcquireCommandList();
            Device->ReturnCommandList(list);
            Device->RecycleCompletedWork();
        }
    });
    const float color[4] = {0.5f, 0.5f, 0.5f, 1};
    for (int frame = 0; frame < 60; ++frame)
    {
        // Each texture is held only by the list that clears it; every flush needs a barrier list.
        FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
        Primary->ClearRenderTarget(target.Get(), color);
        // The last reference now sits in the list, so the texture is released wherever that list
        // is reset, often on the recycler thread.
        target.Reset();
        Primary->Flush();
    }
    // The recycler stops first, then the GPU is drained before the watchdog is released.
    stop.store(true);
    recycler.join();
    Device->WaitForGPU();
    finished.store(true);
    watchdog.join();
    Device->RecycleCompletedWork();
}

// ---- Caches and the factory ----

TEST_F(FRHIDeviceTest, RawObjectCachesKeyAsAsked)
{
    // An empty version 1.0 root signature, serialized so the cache is given real bytes.
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
    desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    ASSERT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &errors), S_OK);
    ID3D12RootSignature* a = Device->GetRootSignature(blob->GetBufferPointer(), uint32_t(blob->GetBufferSize()));
    ID3D12RootSignature* b = Device->GetRootSignature(blob->GetBufferPointer(), uint32_t(blob->GetBufferSize()));
    EXPECT_NE(a, nullptr);
    // The same serialized bytes return the same root signature.
    EXPECT_EQ(a, b);
    blob->Release();
    if (errors)
        errors->Release();

    D3D12_SAMPLER_DESC sampler{};
    sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
    sampler.MaxLOD = 1000;
    const uint32_t s1 = Device->GetSamplerDescriptor(sampler);
    // The same sampler description returns the same descriptor index.
    EXPECT_EQ(Device->GetSamplerDescriptor(sampler), s1);
    sampler.AddressU = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    // The address mode is part of the key, so changing AddressU gives a new index.
    EXPECT_NE(Device->GetSamplerDescriptor(sampler), s1);
}

TEST_F(FRHIDeviceTest, TwoThreadsAskingForOneFileGetOneLoadedObject)
{
    for (int round = 0; round < 20; ++round)
    {
        // A new name each round, so both threads race to load a file not yet cached.
        const std::string name = "Textures/Shared" + std::to_string(round) + ".dds";
        FComPointer<FRHITexture2D> results[2];
        std::thread threads[2];
        for (int t = 0; t < 2; ++t)
            threads[t] = std::thread([&, t] { results[t] = Device->CreateTexture2DFromFile(name.c_str(), true, false, false, -1); });
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_TRUE(results[0]);
        // Both threads receive the one object made for the name.
        EXPECT_EQ(results[0], results[1]);
        EXPECT_TRUE(results[0]->IsLoaded());
        EXPECT_TRUE(Device->IsTexture2DCached(FRHIDevice::ComputeFileTextureKey(name.c_str(), true, false)));
    }
    // One entry per round.
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 20u);

    // sRGB and mip generation are part of the key; no-cache is never shared.
    FComPointer<FRHITexture2D> linear = Device->CreateTexture2DFromFile("a.png", true, false, false, -1);
    FComPointer<FRHITexture2D> srgb = Device->CreateTexture2DFromFile("a.png", true, false, true, -1);
    FComPointer<FRHITexture2D> noMips = Device->CreateTexture2DFromFile("A.PNG", false, false, false, -1);
    FComPointer<FRHITexture2D> uncached = Device->CreateTexture2DFromFile("a.png", true, true, false, -1);
    EXPECT_NE(linear, srgb);
    EXPECT_NE(linear, noMips);
    EXPECT_NE(linear, uncached);
    // Case in the name does not change the key, so A.png finds a.png.
    EXPECT_EQ(Device->CreateTexture2DFromFile("A.png", true, false, false, -1), linear);
    // 20 + the linear, sRGB and no-mips entries = 23; the no-cache texture is not counted.
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 23u);

    // A file that cannot be read still gives the 4 x 4 opaque white default.
    const std::vector<uint8_t> pixels = ReadTexture(linear.Get());
    ASSERT_EQ(pixels.size(), 64u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(PixelAt(pixels, i), 0xFFFFFFFFu);
}

namespace
{
// Fake counter: 1 + milliseconds, read at the frequency of 1000 passed below, so one tick is one
// millisecond.
std::atomic<uint64_t> GFakeCount{1};
uint64_t FakeCounter()
{
    return GFakeCount.load();
}
void SetFakeSeconds(double seconds)
{
    GFakeCount.store(1 + uint64_t(seconds * 1000.0));
}
} // namespace

TEST_F(FRHIDeviceTest, AgeingDropsCacheOnlyTexturesEightPerSweepInKeyOrder)
{
    // Replaces the engine clock source until the end of the test.
    SetEngineCounterSource(&FakeCounter, 1000);
    SetFakeSeconds(0.0);
    GetEngineTime(); // time 0

    std::vector<uint64_t> keys;
    for (int i = 0; i < 20; ++i)
    {
        const std::string name = "Age" + std::to_string(i) + ".png";
        Device->CreateTexture2DFromFile(name.c_str(), true, false, false, -1);
        keys.push_back(FRHIDevice::ComputeFileTextureKey(name.c_str(), true, false));
    }
    std::sort(keys.begin(), keys.end());
    // Held by the test, so no sweep may drop it.
    FComPointer<FRHITexture2D> held = Device->CreateTexture2DFromFile("Held.png", true, false, false, -1);

    SetFakeSeconds(1.0);
    Device->ReleaseUnusedResources(5, 8); // stamps, drops nothing yet
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 21u);
    SetFakeSeconds(5.9);
    Device->ReleaseUnusedResources(5, 8); // 4.9 s idle
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 21u);
    SetFakeSeconds(6.5);
    // 5.5 s idle passes the 5 s limit, so eight of the twenty unheld textures go, leaving 13.
    Device->ReleaseUnusedResources(5, 8);
    // Eight per sweep, in ascending key order; the held texture is never dropped.
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 13u);
    // The eight lowest keys are the ones dropped.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(Device->IsTexture2DCached(keys[i]), i >= 8) << i;

    // Handed out again and held: its stamp goes back to 0 and the sweeps leave it.
    const std::string again = "Age19.png";
    FComPointer<FRHITexture2D> user = Device->CreateTexture2DFromFile(again.c_str(), true, false, false, -1);
    // Handing the texture out again clears its idle stamp to 0.
    EXPECT_EQ(user->IdleSince.load(), 0u);
    SetFakeSeconds(6.6);
    // Eight of the eleven unheld ones go, leaving three of them plus Age19 and Held.
    Device->ReleaseUnusedResources(5, 8);
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 5u);
    SetFakeSeconds(6.7);
    // The last three unheld ones go, leaving Age19 and Held.
    Device->ReleaseUnusedResources(5, 8);
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 2u);
    EXPECT_TRUE(Device->IsTexture2DCached(FRHIDevice::ComputeFileTextureKey(again.c_str(), true, false)));
    EXPECT_EQ(held->IdleSince.load(), 0u);

    // Once only the cache holds it again, the next sweep (one in every eight frames of
    // Update, wherever the counter started) drops it: it was never stamped.
    user.Reset();
    SetFakeSeconds(20.0);
    // Eight frames make sure one sweep falls among them.
    for (int frame = 0; frame < 8; ++frame)
        Device->Update(0.016f);
    // Only Held remains.
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 1u);

    Device->PurgeResourceCaches();
    // Purge leaves a texture the test still holds.
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 1u);
    held.Reset();
    Device->PurgeResourceCaches();
    EXPECT_EQ(Device->GetCachedTexture2DCount(), 0u);
    // Restores the real counter so later tests see normal time.
    SetEngineCounterSource(nullptr, 0);
}
