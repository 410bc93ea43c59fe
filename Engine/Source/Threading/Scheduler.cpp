/*
 * Runs tasks on a fixed set of worker threads that pull from numbered queues guarded by QueueLock.
 * Schedule marks a task pending, queues it by the index in its flags and wakes waiters; until Init
 * creates workers, it drains the queues on the calling thread instead. Each worker's Tick takes
 * the best task its queue mask allows, otherwise spins, sleeps or blocks depending on the idle
 * policy and how recently it last ran work. Shutdown runs what is still queued on the caller,
 * raises StopFlag, then stops and deletes every worker.
 */
#include "Threading/Scheduler.h"

#include <algorithm>

namespace
{
// Worker 0 keeps to the lowest queue, worker 2 never touches it, worker 1 serves all.
constexpr int32_t WorkerQueueMasks[FSchedulerWorkerCount] = {1, 15, 14};
// Names the workers by index; the constructor falls back to "Scheduler" for any other index.
constexpr const char* WorkerNames[FSchedulerWorkerCount] = {"Scheduler0", "Scheduler1", "Scheduler2"};
// Sets the low eight bits, so it matches every queue index below 8.
constexpr int32_t AllQueues = 255;
}

// An index outside the worker table also gets a queue mask of 0, so that thread never takes a
// task.
FSchedulerThread::FSchedulerThread(FScheduler* scheduler, int32_t threadIndex)
    : FThread(threadIndex >= 0 && threadIndex < FSchedulerWorkerCount ? WorkerNames[threadIndex] : "Scheduler",
              FSchedulerThreadStackSize),
      Scheduler(scheduler), ThreadIndex(threadIndex),
      QueueMask(threadIndex >= 0 && threadIndex < FSchedulerWorkerCount ? WorkerQueueMasks[threadIndex] : 0)
{
}

FSchedulerThread::~FSchedulerThread()
{
    // Tick must not run while this object is being torn down.
    Stop();
}

// Does one pass of work or idling and returns true once StopFlag is set. Under the blocking
// policy, a worker keeps yielding for BlockAfter after its last task before it waits on the
// condition variable.
bool FSchedulerThread::Tick()
{
    if (FTask* task = Scheduler->TakeTask(QueueMask))
    {
        FScheduler::RunTask(task, ThreadIndex);
        LastWork = std::chrono::steady_clock::now();
    }
    else if (Scheduler->GetIdlePolicy() == ESchedulerIdlePolicy::Spin)
        FThread::Sleep(ThreadIndex == 0 ? 1 : 0);
    else if (std::chrono::steady_clock::now() - LastWork < FScheduler::BlockAfter)
        FThread::Sleep(0);
    else
        Scheduler->WaitForTask(QueueMask);
    return Scheduler->StopFlag.load(std::memory_order_acquire) != 0;
}

FScheduler::FScheduler() = default;

// Shutdown is only needed when some worker was created.
FScheduler::~FScheduler()
{
    // Workers point back at this object: never leave them running past it.
    if (Workers[0] || Workers[1] || Workers[2])
        Shutdown();
}

// Creates only the missing workers, so a second call does not start duplicates; it always reports
// success.
bool FScheduler::Init()
{
    for (int32_t index = 0; index < FSchedulerWorkerCount; ++index)
    {
        if (Workers[index])
            continue;
        Workers[index] = new FSchedulerThread(this, index);
        Workers[index]->Start();
    }
    return true;
}

void FScheduler::Update(float frameDelta)
{
}

uint32_t FScheduler::QueueIndexOf(uint32_t flags)
{
    // Indices above the highest queue are served as the highest rather than indexing
    // past the queue array.
    return std::min<uint32_t>((flags & FTaskQueueMask) >> FTaskQueueShift, FTaskQueueCount - 1);
}

// Storing under QueueLock means a waiter cannot test its predicate between the store and the
// notify and miss the wake-up.
void FScheduler::SetIdlePolicy(ESchedulerIdlePolicy policy)
{
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        IdlePolicy.store(policy, std::memory_order_relaxed);
    }
    TaskQueued.notify_all();
}

bool FScheduler::HasTaskFor(int32_t queueMask) const
{
    for (uint32_t queueIndex = 0; queueIndex < FTaskQueueCount; ++queueIndex)
        if ((queueMask & (1 << queueIndex)) != 0 && !Queues[queueIndex].empty())
            return true;
    return false;
}

// Wakes for a task in one of the masked queues, for stop, or for any policy other than Block. The
// 20 ms bound returns control to Tick even without a notify.
void FScheduler::WaitForTask(int32_t queueMask)
{
    std::unique_lock<std::mutex> lock(QueueLock);
    TaskQueued.wait_for(lock, std::chrono::milliseconds(20), [&] {
        return HasTaskFor(queueMask) || StopFlag.load(std::memory_order_acquire) != 0 ||
               IdlePolicy.load(std::memory_order_relaxed) != ESchedulerIdlePolicy::Block;
    });
}

// The exchange loop clears Done and Running and sets Pending while keeping every other flag bit,
// including the queue index. A finished task can therefore be scheduled again.
bool FScheduler::Schedule(FTask* task)
{
    uint32_t flags = task->Flags.load(std::memory_order_relaxed);
    uint32_t newFlags;
    do
    {
        newFlags = (flags & ~(FTF_Done | FTF_Running)) | FTF_Pending;
    } while (!task->Flags.compare_exchange_weak(flags, newFlags, std::memory_order_acq_rel));

    {
        std::lock_guard<std::mutex> lock(QueueLock);
        Queues[QueueIndexOf(newFlags)].push_back(task);
    }
    TaskQueued.notify_all();

    // A scheduler that was shut down keeps late tasks queued; only one that never had
    // workers runs them here.
    if (Workers[0] || StopFlag.load(std::memory_order_acquire) != 0)
        return true;

    // Runs every queued task, in any queue, with worker index -1.
    while (FTask* taken = TakeTask(AllQueues))
        RunTask(taken, -1);
    return true;
}

// Scans from the highest queue index down and takes the first urgent task found, otherwise the
// oldest one. Queue 1 is served before queue 0 when the mask allows both.
FTask* FScheduler::TakeTask(int32_t queueMask)
{
    std::lock_guard<std::mutex> lock(QueueLock);
    for (int32_t queueIndex = FTaskQueueCount - 1; queueIndex >= 0; --queueIndex)
    {
        if ((queueMask & (1 << queueIndex)) == 0)
            continue;
        std::vector<FTask*>& queue = Queues[queueIndex];
        if (queue.empty())
            continue;
        auto taken = std::find_if(queue.begin(), queue.end(), [](const FTask* task) {
            return (task->Flags.load(std::memory_order_acquire) & FTF_Urgent) != 0;
        });
        if (taken == queue.end())
            taken = queue.begin();
        FTask* task = *taken;
        queue.erase(taken);
        return task;
    }
    return nullptr;
}

// Finds the queue from the task's current flags and removes every copy of the task there. It
// returns how many copies were removed, zero if none.
int32_t FScheduler::Remove(FTask* task)
{
    uint32_t queueIndex = QueueIndexOf(task->Flags.load(std::memory_order_acquire));
    std::lock_guard<std::mutex> lock(QueueLock);
    std::vector<FTask*>& queue = Queues[queueIndex];
    auto removed = std::remove(queue.begin(), queue.end(), task);
    int32_t count = static_cast<int32_t>(queue.end() - removed);
    queue.erase(removed, queue.end());
    return count;
}

// Running stays set after the run; Schedule is what clears it. WorkerIndex reads -1 again before
// Done is published.
void FScheduler::RunTask(FTask* task, int32_t workerIndex)
{
    task->Flags.fetch_or(FTF_Running, std::memory_order_acq_rel);
    task->WorkerIndex = workerIndex;
    task->Execute();
    task->Finish();
    task->WorkerIndex = -1;

    uint32_t flags = task->Flags.load(std::memory_order_relaxed);
    uint32_t newFlags;
    do
    {
        newFlags = (flags & ~FTF_Pending) | FTF_Done;
    } while (!task->Flags.compare_exchange_weak(flags, newFlags, std::memory_order_acq_rel));

    // From here on the owner may free a task it waited for: only the runner's own copy of
    // the flags decides whether it deletes the task.
    if (newFlags & FTF_DeleteWhenDone)
        delete task;
}

// Queued tasks run on the caller before stop is signalled, so none left at this point are lost.
// StopFlag is raised under the lock so a waiting worker sees it in its predicate. Every worker is
// stopped before any is deleted.
void FScheduler::Shutdown()
{
    while (FTask* task = TakeTask(AllQueues))
        RunTask(task, -1);

    {
        std::lock_guard<std::mutex> lock(QueueLock);
        StopFlag.exchange(1, std::memory_order_acq_rel);
    }
    TaskQueued.notify_all();

    for (FSchedulerThread*& worker : Workers)
    {
        if (worker)
            worker->Stop();
    }
    for (FSchedulerThread*& worker : Workers)
    {
        delete worker;
        worker = nullptr;
    }
}
