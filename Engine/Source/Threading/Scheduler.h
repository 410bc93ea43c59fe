#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Core/ComRefCounted.h"
#include "Threading/Task.h"
#include "Threading/Thread.h"

class FScheduler;

constexpr int32_t FSchedulerWorkerCount = 3;
constexpr uint32_t FSchedulerThreadStackSize = 0x20000;

// What an idle worker does. Spin: worker 0 sleeps 1 ms, the others yield and look again at
// once. Block: every worker looks again for a short while, then sleeps until a task is
// scheduled, leaving the cores to other threads (the software GPU's rasteriser). Block is the
// default: with a CPU rasteriser the demo's frames are faster when idle workers sleep.
enum class ESchedulerIdlePolicy : int32_t
{
    Spin = 0,
    Block = 1,
};

// One worker of the scheduler: takes tasks from the queues its mask allows.
//   "Scheduler0": queue 0;  "Scheduler1": queues 0 to 3;  "Scheduler2": queues 1 to 3.
class FSchedulerThread : public FThread
{
public:
    FSchedulerThread(FScheduler* scheduler, int32_t threadIndex);
    ~FSchedulerThread() override;

    // Takes and runs one task; when there is none, idles by the scheduler's policy.
    // Returns whether the scheduler asked its workers to stop.
    bool Tick() override;

    int32_t GetThreadIndex() const { return ThreadIndex; }
    int32_t GetQueueMask() const { return QueueMask; }

private:
    FScheduler* Scheduler;
    int32_t ThreadIndex;
    int32_t QueueMask;  // bit n allows queue n
    std::chrono::steady_clock::time_point LastWork{};
};

// Runs FTask objects on three workers serving four priority queues. Before Init (no
// workers) Schedule runs the queued work on the calling thread.
class FScheduler : public FComRefCounted
{
public:
    FScheduler();
    ~FScheduler() override;

    // Creates and starts the three workers. Always true.
    bool Init();
    void Update(float frameDelta);
    // Marks the task pending and queues it by the queue index of its flag word. Always true.
    bool Schedule(FTask* task);
    // Takes the next task from the queues allowed by the mask (bit n = queue n): the
    // highest non-empty queue, its oldest urgent task or else its oldest task.
    FTask* TakeTask(int32_t queueMask);
    // Removes every occurrence of the task from its queue; returns how many there were.
    int32_t Remove(FTask* task);
    // Runs everything still queued, then stops and deletes the workers. Tasks scheduled
    // afterwards stay queued.
    void Shutdown();

    void SetIdlePolicy(ESchedulerIdlePolicy policy);
    ESchedulerIdlePolicy GetIdlePolicy() const { return IdlePolicy.load(std::memory_order_relaxed); }
    // How long a worker under the blocking policy keeps looking before it sleeps.
    static constexpr std::chrono::microseconds BlockAfter{200};

private:
    friend class FSchedulerThread;

    // Runs one taken task; the runner deletes it when it has FTF_DeleteWhenDone.
    static void RunTask(FTask* task, int32_t workerIndex);
    static uint32_t QueueIndexOf(uint32_t flags);
    bool HasTaskFor(int32_t queueMask) const;  // QueueLock held
    // Sleeps until a task for the mask is queued, the workers stop or the policy changes;
    // a timed wait, so a worker stopped on its own is never left asleep.
    void WaitForTask(int32_t queueMask);

    std::mutex QueueLock;  // held only to append, take or remove, never while a task runs
    std::vector<FTask*> Queues[FTaskQueueCount];
    FSchedulerThread* Workers[FSchedulerWorkerCount] = {};
    std::atomic<int32_t> StopFlag{0};
    std::atomic<ESchedulerIdlePolicy> IdlePolicy{ESchedulerIdlePolicy::Block};
    std::condition_variable TaskQueued;
};
