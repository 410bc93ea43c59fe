/*
 * Tests the layer's synchronisation: queue waits and signals on fences, fence completion events,
 * event handles (auto-reset, manual-reset, closed), implicit state promotion between lists,
 * timestamp and occlusion queries, and barriers checked against the validation layer's hazard
 * reports. Most tests share the fixture's device, queue, open list, fence and FenceEvent, and
 * raise FenceValue before a new Signal so values on Fence keep rising. Results are read by mapping
 * readback buffers once a fence value is reached, or through ReadBuffer, which submits the list
 * and reopens it. The barrier test builds its own device through HazardsBetweenCopies and counts
 * its messages.
 */
#include "D3D12TestDevice.h"

#include "D3D12/D3D12Device.h"

#include <chrono>
#include <thread>

using D3D12Sync = FD3D12Test;

// The second list is queued behind a Wait for gateFence to reach 5, so Fence goes to 2 after the
// first list and can reach 3 only after the CPU signals the gate.
TEST_F(D3D12Sync, QueueWaitOrdersTwoSubmissions)
{
    // Both patterns fill the whole of target, so the second copy fully overwrites the first and
    // memcmp shows which copy ran last.
    const std::vector<uint8_t> first(1024, 0x11), second(1024, 0x22);
    TCom<ID3D12Resource> firstUpload, secondUpload, target, gate;
    *firstUpload.Put() = CreateUploadBuffer(first.data(), first.size());
    *secondUpload.Put() = CreateUploadBuffer(second.data(), second.size());
    *target.Put() = CreateBuffer(D3D12_HEAP_TYPE_READBACK, 1024);
    // The gate starts at 0, so the Wait for 5 below stays unmet until the CPU signals it.
    TCom<ID3D12Fence> gateFence;
    ASSERT_EQ(Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, gateFence.PutVoid()), S_OK);
    TCom<ID3D12CommandAllocator> secondAllocator;
    TCom<ID3D12GraphicsCommandList> secondList;
    ASSERT_EQ(Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, secondAllocator.PutVoid()), S_OK);
    // The second list gets its own allocator because the fixture's List is still recording on
    // Allocator, and an allocator backs only one recording list at a time.
    ASSERT_EQ(Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, secondAllocator.Get(), nullptr, IID_ID3D12GraphicsCommandList,
                  secondList.PutVoid()),
        S_OK);

    // The second copy is submitted first but waits on the gate; the first copy runs at once.
    secondList->CopyBufferRegion(target.Get(), 0, secondUpload.Get(), 0, 1024);
    ASSERT_EQ(secondList->Close(), S_OK);
    List->CopyBufferRegion(target.Get(), 0, firstUpload.Get(), 0, 1024);
    ASSERT_EQ(List->Close(), S_OK);

    // Fence starts at 1 in the fixture, so the Signal of 2 marks the end of the first list.
    ID3D12CommandList* firstLists[] = {List.Get()};
    Queue->ExecuteCommandLists(1, firstLists);
    ASSERT_EQ(Queue->Signal(Fence.Get(), 2), S_OK);
    // The Wait sits in the queue between the two submissions, so the second list and the Signal of
    // 3 are both held until gateFence reaches 5.
    ASSERT_EQ(Queue->Wait(gateFence.Get(), 5), S_OK);
    ID3D12CommandList* secondLists[] = {secondList.Get()};
    Queue->ExecuteCommandLists(1, secondLists);
    ASSERT_EQ(Queue->Signal(Fence.Get(), 3), S_OK);

    ASSERT_EQ(Fence->SetEventOnCompletion(2, FenceEvent), S_OK);
    // The 10 second timeout turns a hang into a failure instead of a stuck run.
    ASSERT_EQ(WaitForSingleObject(FenceEvent, 10000), WAIT_OBJECT_0);
    void* mapped = nullptr;
    // target stays mapped, so the check after the gate opens reads the second copy through the
    // same pointer.
    ASSERT_EQ(target->Map(0, nullptr, &mapped), S_OK);
    EXPECT_EQ(std::memcmp(mapped, first.data(), 1024), 0);
    // 50 ms gives a wrongly released second submission time to finish and move Fence to 3, which
    // the next check would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Fence->GetCompletedValue(), 2u) << "the second submission ran before its wait was satisfied";

    // A CPU Signal sets the completed value at once, which releases the held submission.
    ASSERT_EQ(gateFence->Signal(5), S_OK);
    EXPECT_EQ(gateFence->GetCompletedValue(), 5u);
    ASSERT_EQ(Fence->SetEventOnCompletion(3, nullptr), S_OK); // null event: the call itself waits
    EXPECT_EQ(Fence->GetCompletedValue(), 3u);
    // target now holds the 0x22 bytes because the second copy overwrote the first.
    EXPECT_EQ(std::memcmp(mapped, second.data(), 1024), 0);
}

TEST_F(D3D12Sync, AListReadsWhatAnEarlierListWroteWithoutABarrier)
{
    // A buffer decays to the common state between executions and is promoted from it at
    // its first use: the second list's copy reads what the first list's copy wrote, with no
    // barrier in either list (the validation layer's synchronisation checks watch it).
    std::vector<uint8_t> bytes(4096);
    // Each byte is i * 7 + 3 truncated to 8 bits (i = 40 gives 283, stored as 27), so a short or
    // shifted copy fails the memcmp.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    TCom<ID3D12Resource> upload, middle, readback;
    *upload.Put() = CreateUploadBuffer(bytes.data(), bytes.size());
    *middle.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, bytes.size());
    *readback.Put() = CreateBuffer(D3D12_HEAP_TYPE_READBACK, bytes.size());
    TCom<ID3D12CommandAllocator> secondAllocator;
    TCom<ID3D12GraphicsCommandList> secondList;
    ASSERT_EQ(Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, secondAllocator.PutVoid()), S_OK);
    ASSERT_EQ(Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, secondAllocator.Get(), nullptr, IID_ID3D12GraphicsCommandList,
                  secondList.PutVoid()),
        S_OK);
    List->CopyBufferRegion(middle.Get(), 0, upload.Get(), 0, bytes.size());
    ASSERT_EQ(List->Close(), S_OK);
    secondList->CopyBufferRegion(readback.Get(), 0, middle.Get(), 0, bytes.size());
    ASSERT_EQ(secondList->Close(), S_OK);
    ID3D12CommandList* first[] = {List.Get()};
    // The lists go in two ExecuteCommandLists calls, not one, so they are separate executions and
    // the decay applies between them.
    Queue->ExecuteCommandLists(1, first);
    ID3D12CommandList* second[] = {secondList.Get()};
    Queue->ExecuteCommandLists(1, second);
    ASSERT_EQ(Queue->Signal(Fence.Get(), 2), S_OK);
    ASSERT_EQ(Fence->SetEventOnCompletion(2, nullptr), S_OK);
    void* mapped = nullptr;
    ASSERT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0);
    readback->Unmap(0, nullptr);
}

TEST_F(D3D12Sync, EachEventWaitsForItsOwnValue)
{
    TCom<ID3D12Fence> fence;
    // This fence starts at 1, so a wait for 1 is already satisfied.
    ASSERT_EQ(Device->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.PutVoid()), S_OK);
    EXPECT_EQ(fence->GetCompletedValue(), 1u);
    // Auto-reset events (second argument FALSE) that start unsignalled.
    HANDLE early = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE late = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);

    // An already reached value signals at once.
    ASSERT_EQ(fence->SetEventOnCompletion(1, done), S_OK);
    // A zero timeout only polls.
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT) << "auto-reset events reset when a wait returns";

    // Two events on two values; a Signal of 2 must wake only early.
    ASSERT_EQ(fence->SetEventOnCompletion(2, early), S_OK);
    ASSERT_EQ(fence->SetEventOnCompletion(3, late), S_OK);
    // Bit 1 records that early woke and bit 2 that late woke, so 1 means only early and 3 means
    // both.
    std::atomic<int> woken{0};
    std::thread earlyWaiter([&] {
        EXPECT_EQ(WaitForSingleObject(early, INFINITE), WAIT_OBJECT_0);
        woken |= 1;
    });
    std::thread lateWaiter([&] {
        EXPECT_EQ(WaitForSingleObject(late, INFINITE), WAIT_OBJECT_0);
        woken |= 2;
    });
    // 20 ms lets both threads block in their waits; woken still 0 shows neither event fired before
    // any signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 0);
    // The queue Signal reaches 2 but not 3.
    ASSERT_EQ(Queue->Signal(fence.Get(), 2), S_OK);
    earlyWaiter.join();
    EXPECT_EQ(woken.load(), 1) << "the wait for 3 ended at 2";
    // A 10 ms poll confirms late is still unsignalled after early woke.
    EXPECT_EQ(WaitForSingleObject(late, 10), WAIT_TIMEOUT);
    // Signalled from the queue: the validation layer (1.3.239) loses track of a timeline
    // semaphore signalled on the CPU while another thread waits on it.
    ASSERT_EQ(Queue->Signal(fence.Get(), 3), S_OK);
    // The join returns only after late was signalled at 3.
    lateWaiter.join();
    EXPECT_EQ(woken.load(), 3);

    // A manual-reset event stays signalled for every waiter.
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // SetEvent returns TRUE on success, as the Win32 call does.
    EXPECT_EQ(SetEvent(manual), TRUE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ResetEvent(manual), TRUE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    // A null handle is an error, not a wait.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

    // An event closed with a wait still pending releases the fence it held.
    ASSERT_EQ(fence->SetEventOnCompletion(100, early), S_OK);
    // Every CloseHandle must succeed, including the one on early while its wait for 100 is still
    // pending on a fence that never reaches it.
    for (HANDLE event : {early, late, done, manual})
        EXPECT_EQ(CloseHandle(event), TRUE);
}

// A closed event is an error for every call on it, never a wait: its owner may have closed
// it long before (as a thread's own event is closed when the thread ends).
TEST_F(D3D12Sync, AClosedEventIsAnErrorNeverAWait)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // A failed creation would make every check below pass for the wrong reason.
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(CloseHandle(event), TRUE);
    // A value not reached yet would attach the fence; a reached one would signal at once.
    EXPECT_EQ(Fence->SetEventOnCompletion(FenceValue + 1, event), E_INVALIDARG);
    // Fence and FenceValue both start at 1, so this value is already reached and this call takes
    // the signal-at-once path.
    EXPECT_EQ(Fence->SetEventOnCompletion(FenceValue, event), E_INVALIDARG);
    EXPECT_EQ(SetEvent(event), FALSE);
    EXPECT_EQ(ResetEvent(event), FALSE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    // Even with a 100 ms timeout the call fails at once rather than waiting.
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_FAILED);
    // A second close of the same handle fails.
    EXPECT_EQ(CloseHandle(event), FALSE);
    // Later events never answer to the closed one's handle.
    HANDLE other = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    // other was made manual-reset and already signalled (third and fourth arguments TRUE), so a
    // zero-timeout wait succeeds on it.
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(other), TRUE);
}

// A wait in progress on an event that another thread closes ends with an error at once,
// whether it waits for a fence the event was attached to or for a plain SetEvent.
TEST_F(D3D12Sync, ClosingAnEventEndsTheWaitsOnIt)
{
    // One pass with the event attached to a fence value the fence never reaches, one with a plain
    // event.
    for (const bool attached : {true, false})
    {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        if (attached)
        {
            ASSERT_EQ(Fence->SetEventOnCompletion(FenceValue + 1, event), S_OK); // never reached
        }
        // The waiter thread writes result and waited; join orders those writes before the checks
        // read them.
        DWORD result = WAIT_OBJECT_0;
        std::chrono::steady_clock::duration waited{};
        std::thread waiter([&] {
            const auto start = std::chrono::steady_clock::now();
            // The 20 second timeout is far above the 5 second bound checked below, so a wait that
            // only timed out fails the duration check.
            result = WaitForSingleObject(event, 20000);
            waited = std::chrono::steady_clock::now() - start;
        });
        // 50 ms lets the waiter enter WaitForSingleObject before the handle is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(CloseHandle(event), TRUE);
        waiter.join();
        EXPECT_EQ(result, WAIT_FAILED) << (attached ? "attached to a fence" : "plain event");
        EXPECT_LT(waited, std::chrono::seconds(5)) << (attached ? "attached to a fence" : "plain event");
    }
}

TEST_F(D3D12Sync, TimestampsAdvanceAndOcclusionResolvesZero)
{
    UINT64 frequency = 0;
    // Ticks per second of the queue's timestamps; zero would make them meaningless.
    ASSERT_EQ(Queue->GetTimestampFrequency(&frequency), S_OK);
    EXPECT_GT(frequency, 0u);

    // Two timestamp slots (before and after the copies) and one occlusion slot.
    D3D12_QUERY_HEAP_DESC timestampDesc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
    D3D12_QUERY_HEAP_DESC occlusionDesc{D3D12_QUERY_HEAP_TYPE_OCCLUSION, 1, 0};
    TCom<ID3D12QueryHeap> timestamps, occlusion;
    ASSERT_EQ(Device->CreateQueryHeap(&timestampDesc, IID_ID3D12QueryHeap, timestamps.PutVoid()), S_OK);
    ASSERT_EQ(Device->CreateQueryHeap(&occlusionDesc, IID_ID3D12QueryHeap, occlusion.PutVoid()), S_OK);

    // 4 MiB (1 << 22 = 4,194,304 bytes) of ones; eight copies of it per pass leave a measurable
    // gap between the two timestamps.
    std::vector<uint8_t> big(1 << 22, 1);
    // 24 bytes hold three 64-bit values: timestamps at 0 and 8, occlusion at 16. Filling with 0xFF
    // means a resolve that writes nothing fails the check that occlusion is 0.
    const std::vector<uint8_t> ones(24, 0xFF);
    TCom<ID3D12Resource> source, copy, results, upload;
    *source.Put() = CreateUploadBuffer(big.data(), big.size());
    *copy.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, big.size());
    *upload.Put() = CreateUploadBuffer(ones.data(), ones.size());
    *results.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 24);
    // Recorded before the loop, so it runs in the first pass's submission ahead of the queries and
    // resolves.
    List->CopyBufferRegion(results.Get(), 0, upload.Get(), 0, 24);

    // ReadBuffer submits and reopens List, so the second pass reuses the same query heaps and
    // results buffer on a fresh recording.
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        List->EndQuery(timestamps.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
        for (int i = 0; i < 8; ++i)
        {
            // Copies into one buffer are ordered by barriers, as in Direct3D 12.
            D3D12_RESOURCE_BARRIER order = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
            List->ResourceBarrier(1, &order);
            List->CopyBufferRegion(copy.Get(), 0, source.Get(), 0, big.size());
        }
        List->EndQuery(timestamps.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
        // Begin and end with no draw between them, so the query counts no samples.
        List->BeginQuery(occlusion.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
        List->EndQuery(occlusion.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
        // A null UAV barrier covers all resources, which orders the resolves after the copies.
        D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
        List->ResourceBarrier(1, &barrier);
        List->ResolveQueryData(timestamps.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, results.Get(), 0);
        // Offset 16 places the occlusion result after the two 8-byte timestamps.
        List->ResolveQueryData(occlusion.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0, 1, results.Get(), 16);
        const std::vector<uint8_t> bytes = ReadBuffer(results.Get(), 24);
        UINT64 values[3];
        std::memcpy(values, bytes.data(), 24);
        EXPECT_GT(values[0], 0u);
        // The end timestamp must follow the start in each pass, not only the first.
        EXPECT_GT(values[1], values[0]) << "pass " << repeat;
        EXPECT_EQ(values[2], 0u) << "nothing was drawn";
    }
}

TEST_F(D3D12Sync, ListsResetAndClearStateBetweenSubmissions)
{
    const std::vector<uint8_t> data(512, 0x5A);
    TCom<ID3D12Resource> upload, target;
    *upload.Put() = CreateUploadBuffer(data.data(), data.size());
    *target.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 512);
    // List has been recording since SetUp, so a Reset on it must fail.
    EXPECT_EQ(List->Reset(Allocator.Get(), nullptr), E_FAIL) << "a list that is recording cannot be reset";
    // ClearState with a null pipeline resets the list's state without ending the recording.
    List->ClearState(nullptr);
    List->CopyBufferRegion(target.Get(), 0, upload.Get(), 0, 512);
    // ReadBuffer submits the list, so a match shows the failed Reset and ClearState left the list
    // recording and usable.
    EXPECT_EQ(ReadBuffer(target.Get(), 512), data);
    EXPECT_EQ(List->GetType(), D3D12_COMMAND_LIST_TYPE_DIRECT);
}

namespace
{
// Matches the layer's message callback; user points to the atomic counter, and the message text is
// ignored.
void CountMessage(const char* message, void* user)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// Records two dependent copies into one buffer, with the given barriers between them, and
// returns how many validation messages (synchronisation hazards) that produced.
int HazardsBetweenCopies(const std::vector<D3D12_RESOURCE_BARRIER>& (*makeBarriers)(ID3D12Resource*, ID3D12Resource*))
{
    // Local counter the callback writes into through options.User; it lives only for this call.
    std::atomic<int> messages{0};
    FD3D12LayerOptions options;
    options.bEnableValidation = true;
    options.OnValidationMessage = CountMessage;
    options.User = &messages;
    // Options are installed before D3D12CreateDevice so the new device reports to CountMessage.
    SetD3D12LayerOptions(options);
    ID3D12Device* device = nullptr;
    EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, reinterpret_cast<void**>(&device)), S_OK);
    // Restored to defaults right after creation, so devices made later are not given a callback
    // into this stack frame.
    SetD3D12LayerOptions(FD3D12LayerOptions{});
    ID3D12CommandAllocator* allocator = nullptr;
    ID3D12GraphicsCommandList* list = nullptr;
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, reinterpret_cast<void**>(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_ID3D12GraphicsCommandList,
        reinterpret_cast<void**>(&list));
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(4096);
    ID3D12Resource* a = nullptr;
    ID3D12Resource* b = nullptr;
    device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_ID3D12Resource,
        reinterpret_cast<void**>(&a));
    device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_ID3D12Resource,
        reinterpret_cast<void**>(&b));
    // a is written from b, then b from a: the second copy reads what the first wrote and
    // overwrites what it read.
    list->CopyBufferRegion(a, 0, b, 0, 4096);
    // makeBarriers returns a reference, so the vector must outlive the call; the callers keep
    // theirs in static storage.
    const std::vector<D3D12_RESOURCE_BARRIER>& barriers = makeBarriers(a, b);
    // An empty batch records no ResourceBarrier call at all.
    if (!barriers.empty())
        list->ResourceBarrier(UINT(barriers.size()), barriers.data());
    list->CopyBufferRegion(b, 0, a, 0, 4096);
    // The list is never executed; the count covers messages raised up to Close and the releases.
    EXPECT_EQ(list->Close(), S_OK);
    // Released in reverse order of creation, with the device last.
    for (IUnknown* object : std::initializer_list<IUnknown*>{a, b, list, allocator, device})
        object->Release();
    return messages.load();
}
} // namespace

TEST(D3D12Barriers, EveryBarrierKindOrdersDependentWork)
{
    // Static so the captureless lambdas, which convert to plain function pointers, can fill and
    // return them by reference after they return.
    static std::vector<D3D12_RESOURCE_BARRIER> none, transitions, uav, aliasing;
    // With no barrier the layer must report at least one hazard; otherwise the zero counts below
    // would prove nothing.
    EXPECT_GT(HazardsBetweenCopies([](ID3D12Resource*, ID3D12Resource*) -> const std::vector<D3D12_RESOURCE_BARRIER>& { return none; }), 0)
        << "the validation layer must see the hazard of copies without a barrier";
    // A batch of transitions: one resource as a whole, the other by subresource.
    EXPECT_EQ(HazardsBetweenCopies([](ID3D12Resource* a, ID3D12Resource* b) -> const std::vector<D3D12_RESOURCE_BARRIER>& {
        // The second transition names subresource 0, the buffer's only one, rather than all
        // subresources.
        transitions = {CD3DX12_RESOURCE_BARRIER::Transition(a, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE),
            CD3DX12_RESOURCE_BARRIER::Transition(b, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COPY_DEST, 0)};
        return transitions;
    }),
        0);
    EXPECT_EQ(HazardsBetweenCopies([](ID3D12Resource*, ID3D12Resource*) -> const std::vector<D3D12_RESOURCE_BARRIER>& {
        // A null UAV barrier covers every resource.
        uav = {CD3DX12_RESOURCE_BARRIER::UAV(nullptr)};
        return uav;
    }),
        0);
    EXPECT_EQ(HazardsBetweenCopies([](ID3D12Resource*, ID3D12Resource*) -> const std::vector<D3D12_RESOURCE_BARRIER>& {
        // An aliasing barrier with null before and after resources.
        aliasing = {CD3DX12_RESOURCE_BARRIER::Aliasing(nullptr, nullptr)};
        return aliasing;
    }),
        0);
}

TEST_F(D3D12Sync, QueueWaitForALaterSignalDoesNotBlockTheCaller)
{
    // The gate is signalled later by the CPU, or by another queue's later Signal.
    for (const bool byQueue : {false, true})
    {
        // Labels any failure inside this pass with how the gate was signalled.
        SCOPED_TRACE(byQueue ? "signalled by another queue" : "signalled by the CPU");
        // A different byte per pass, so the second pass cannot pass on data left from the first.
        const std::vector<uint8_t> data(256, byQueue ? 0x5C : 0x3C);
        TCom<ID3D12Resource> upload, target, texture;
        *upload.Put() = CreateUploadBuffer(data.data(), data.size());
        *target.Put() = CreateBuffer(D3D12_HEAP_TYPE_READBACK, data.size());
        TCom<ID3D12Fence> gate;
        ASSERT_EQ(Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, gate.PutVoid()), S_OK);
        TCom<ID3D12CommandQueue> other;
        // A zeroed description gives a direct queue, since D3D12_COMMAND_LIST_TYPE_DIRECT is 0.
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        ASSERT_EQ(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, other.PutVoid()), S_OK);
        List->CopyBufferRegion(target.Get(), 0, upload.Get(), 0, data.size());
        ASSERT_EQ(List->Close(), S_OK);

        // Wait, execute, signal and the creation of a resource all return before the gate opens.
        const UINT64 done = ++FenceValue;
        // Set by the caller thread only after all four calls have returned.
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            EXPECT_EQ(Queue->Wait(gate.Get(), 1), S_OK);
            ID3D12CommandList* lists[] = {List.Get()};
            Queue->ExecuteCommandLists(1, lists);
            EXPECT_EQ(Queue->Signal(Fence.Get(), done), S_OK);
            *texture.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1));
            returned = true;
        });
        // Polls up to 500 times at 10 ms, so a caller blocked for 5 seconds counts as not
        // returned.
        for (int i = 0; i < 500 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool wasReturned = returned;
        if (!wasReturned)
            gate->Signal(1); // let the blocked caller go before failing
        caller.join();
        // Checked after the join, so the failure never leaves the caller thread blocked.
        ASSERT_TRUE(wasReturned) << "the caller was blocked until the gate opened";

        // 20 ms gives a wrongly released list time to complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LT(Fence->GetCompletedValue(), done) << "the list ran before its wait was met";
        void* mapped = nullptr;
        ASSERT_EQ(target->Map(0, nullptr, &mapped), S_OK);
        // The check expects the new readback buffer to read 0 until the copy lands; both patterns
        // (0x3C, 0x5C) are nonzero.
        EXPECT_EQ(static_cast<const uint8_t*>(mapped)[0], 0) << "the copy ran before its wait was met";

        // The other queue's Signal must release a Wait queued on Queue, just as the CPU Signal
        // does.
        if (byQueue)
            ASSERT_EQ(other->Signal(gate.Get(), 1), S_OK);
        else
            ASSERT_EQ(gate->Signal(1), S_OK);
        ASSERT_EQ(Fence->SetEventOnCompletion(done, FenceEvent), S_OK);
        ASSERT_EQ(WaitForSingleObject(FenceEvent, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(std::memcmp(mapped, data.data(), data.size()), 0);
        target->Unmap(0, nullptr);
        // The list was closed before the pass, so the allocator and list are reset for the next
        // pass to record again.
        ASSERT_EQ(Allocator->Reset(), S_OK);
        ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    }
}

TEST_F(D3D12Sync, UnregisteringAnUnknownQueueKeepsTheOthersServed)
{
    // The device lets every registered queue submit the work held back behind a wait; a
    // queue it does not know must not cost another its place.
    static_cast<FD3D12Device*>(Device.Get())->UnregisterQueue(nullptr);
    // The gate starts at 0, so the Wait for 1 holds the Signal queued after it.
    TCom<ID3D12Fence> gate;
    ASSERT_EQ(Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, gate.PutVoid()), S_OK);
    ASSERT_EQ(Queue->Wait(gate.Get(), 1), S_OK);
    const UINT64 done = ++FenceValue;
    ASSERT_EQ(Queue->Signal(Fence.Get(), done), S_OK);
    // The CPU Signal must let Queue submit its held-back Signal even after the unknown queue was
    // unregistered.
    ASSERT_EQ(gate->Signal(1), S_OK);
    ASSERT_EQ(Fence->SetEventOnCompletion(done, FenceEvent), S_OK);
    // The 10 second timeout turns a held-back signal that is never submitted into a failure.
    EXPECT_EQ(WaitForSingleObject(FenceEvent, 10000), WAIT_OBJECT_0) << "the held-back signal was never submitted";
}
