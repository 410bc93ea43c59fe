#pragma once

#include <atomic>
#include <cstdint>

// Bits of FTask's flag word.
enum FTaskFlags : uint32_t
{
    FTF_DeleteWhenDone = 0x1,  // the runner deletes the task after marking it done
    FTF_Done = 0x200,          // Execute and Finish have returned
    FTF_Running = 0x400,       // a runner took the task; kept until scheduled again
    FTF_Pending = 0x800,       // constructed or scheduled, not done yet
    FTF_Urgent = 0x1000,       // taken before older tasks of its queue
};

// Queue index, stored in bits 24 to 31 of the flag word; higher queues are served first.
enum FTaskPriority : uint32_t
{
    FTP_Lowest = 0,
    FTP_Low = 1,
    FTP_High = 2,
    FTP_Highest = 3,
};

constexpr uint32_t FTaskQueueShift = 24;
constexpr uint32_t FTaskQueueMask = 0xFF000000u;
constexpr uint32_t FTaskQueueCount = 4;

// Flag-word bits that put a task into the given queue.
constexpr uint32_t MakeTaskQueueFlags(FTaskPriority priority)
{
    return static_cast<uint32_t>(priority) << FTaskQueueShift;
}

// A unit of work for FScheduler. The flag word is changed only atomically, so any thread
// may poll it; wait for a task by polling FTF_Done (see WaitUntilDone). Do not wait for a
// task with FTF_DeleteWhenDone: its runner deletes it right after setting FTF_Done.
class FTask
{
public:
    // FTF_Pending is always set, so a task can be waited for before it is scheduled.
    explicit FTask(uint32_t flags = FTF_Pending) : Flags(flags | FTF_Pending) {}
    FTask(const FTask&) = delete;
    FTask& operator=(const FTask&) = delete;

    virtual ~FTask() {}

    // The work.
    virtual void Execute() = 0;
    // Runs right after Execute, on the same thread.
    virtual void Finish() {}

    uint32_t GetFlags() const { return Flags.load(std::memory_order_acquire); }
    bool IsDone() const { return (GetFlags() & FTF_Done) != 0; }
    // Queue index read from the flag word.
    uint32_t GetQueueIndex() const { return (GetFlags() & FTaskQueueMask) >> FTaskQueueShift; }
    // Polls FTF_Done, yielding between polls.
    void WaitUntilDone() const;

    std::atomic<uint32_t> Flags;
    // Index of the worker running the task, -1 when none (or when run on the calling
    // thread). Meaningful only to the task's own code while it runs.
    int32_t WorkerIndex = -1;
};
