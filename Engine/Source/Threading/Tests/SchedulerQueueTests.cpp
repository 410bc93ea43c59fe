/*
 * Checks task ordering and flag handling without starting any worker thread. A scheduler that was
 * shut down before Init keeps scheduled tasks queued. Each case queues labelled tasks and drains
 * them in one of two ways: through TakeTask with a worker's mask, or by ticking an unstarted
 * FSchedulerThread on the test thread. The drained labels are then compared with the case's
 * expected order. Further tests cover inline running before Init, removal of duplicate queue
 * entries, and deletion of FTF_DeleteWhenDone tasks by whichever runner ran them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Core/ComPointer.h"
#include "Threading/Scheduler.h"
#include "Threading/Tests/TestTasks.h"

namespace
{
// The masks each worker must have, written out independently of the scheduler.
constexpr int32_t ExpectedMasks[3] = {1, 15, 14};

// A scheduler whose work stays queued: it was shut down without ever having workers, so
// Schedule neither runs tasks inline nor hands them to threads. Tests take them by hand.
FComPointer<FScheduler> MakeQueuingScheduler()
{
    // This scheduler never had workers, so Shutdown has nothing to stop. Afterwards Schedule
    // leaves tasks queued, and a worker's Tick reports stop, as the idle-worker test below shows.
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->Shutdown();
    return scheduler;
}

// One task of a case: its label, the queue index written into bits 24 to 31 of its flag word, and
// whether FTF_Urgent is set.
struct FQueuedTask
{
    const char* Label;
    // May exceed FTP_Highest. The cases with 7 and 200 check how such indices are served.
    uint32_t Queue;
    bool Urgent;
};

// One take-order case: the tasks in scheduling order, the worker whose mask drains them, and the
// labels expected in take order. Any task not listed stays queued.
struct FTakeCase
{
    const char* Name;
    std::vector<FQueuedTask> Tasks;
    int32_t Worker;
    std::vector<std::string> Expected;
};

// The cases live in a function-local static, so the vector is built on first call, whenever the
// namespace-scope suite instantiation reads it.
const std::vector<FTakeCase>& TakeCases()
{
    // Example, worker 1 with A (queue 2), B (queue 3) and C (queue 3, urgent). Queue 3 is served
    // first, and within it the urgent C beats the older B; A comes last. The queue-7 case expects
    // Q after the older P of queue 3.
    static const std::vector<FTakeCase> cases = {
        {"HigherQueueFirstUrgentFirst_Worker1", {{"A", 2, false}, {"B", 3, false}, {"C", 3, true}}, 1, {"C", "B", "A"}},
        {"HigherQueueFirstUrgentFirst_Worker2", {{"A", 2, false}, {"B", 3, false}, {"C", 3, true}}, 2, {"C", "B", "A"}},
        {"Worker0TakesNoUpperQueueWork", {{"A", 2, false}, {"B", 3, false}, {"C", 3, true}}, 0, {}},
        {"FirstUrgentThenNextUrgentThenOldest_Worker1", {{"D", 1, false}, {"E", 1, true}, {"F", 1, true}}, 1, {"E", "F", "D"}},
        {"FirstUrgentThenNextUrgentThenOldest_Worker2", {{"D", 1, false}, {"E", 1, true}, {"F", 1, true}}, 2, {"E", "F", "D"}},
        {"Worker0ServesQueue0Only", {{"G", 0, false}, {"I", 1, false}, {"H", 0, false}}, 0, {"G", "H"}},
        {"Worker1ServesAllQueues", {{"G", 0, false}, {"I", 1, false}, {"H", 0, false}}, 1, {"I", "G", "H"}},
        {"Worker2NeverServesQueue0", {{"G", 0, false}, {"I", 1, false}, {"H", 0, false}}, 2, {"I"}},
        {"UrgentDoesNotBeatAHigherQueue", {{"J", 0, true}, {"K", 2, false}}, 1, {"K", "J"}},
        {"OldestFirstWithoutUrgentTasks", {{"L", 3, false}, {"M", 3, false}, {"N", 3, false}}, 2, {"L", "M", "N"}},
        {"QueueIndexAboveHighestServedAsHighest", {{"P", 3, false}, {"Q", 7, false}, {"R", 2, false}}, 2, {"P", "Q", "R"}},
        {"QueueIndexAboveHighestNotForWorker0", {{"Q", 200, false}}, 0, {}},
    };
    return cases;
}

// Schedules the tasks in the listed order, which fixes their age within each queue. The returned
// owners must outlive their queue entries, so callers remove leftovers before the vector is
// destroyed. The log may be null.
std::vector<std::unique_ptr<FRecordingTask>> QueueTasks(FScheduler* scheduler, const FTakeCase& takeCase, FRunLog* log)
{
    std::vector<std::unique_ptr<FRecordingTask>> tasks;
    for (const FQueuedTask& queued : takeCase.Tasks)
    {
        // Example: queue 3, urgent gives 0x03000000 | 0x1000 = 0x03001000; queue 200 gives
        // 0xC8000000.
        uint32_t flags = (queued.Queue << FTaskQueueShift) | (queued.Urgent ? FTF_Urgent : 0u);
        tasks.push_back(std::make_unique<FRecordingTask>(queued.Label, flags, log));
        // The task is only queued here, because this scheduler was shut down.
        EXPECT_TRUE(scheduler->Schedule(tasks.back().get()));
    }
    return tasks;
}

// Leaves no pointer to a task that is about to be destroyed in the scheduler's queues.
void RemoveAll(FScheduler* scheduler, const std::vector<std::unique_ptr<FRecordingTask>>& tasks)
{
    // A task that was already taken is not found, and Remove returns 0 for it.
    for (const auto& task : tasks)
        scheduler->Remove(task.get());
}

// gtest finds this overload by argument-dependent lookup and prints a failing parameter by its
// case name instead of its bytes.
void PrintTo(const FTakeCase& takeCase, std::ostream* stream)
{
    *stream << takeCase.Name;
}

// Each case runs twice: once through TakeTask alone and once through a worker's Tick.
class SchedulerTakeOrder : public ::testing::TestWithParam<FTakeCase>
{
};
}

TEST_P(SchedulerTakeOrder, TakeTaskWithTheWorkersMask)
{
    const FTakeCase& takeCase = GetParam();
    FComPointer<FScheduler> scheduler = MakeQueuingScheduler();
    // With a null log, the order comes from TakeTask's results and no task is executed.
    auto tasks = QueueTasks(scheduler.Get(), takeCase, nullptr);

    std::vector<std::string> taken;
    // Stops when TakeTask returns null, i.e. no queue the mask allows holds a task. The mask comes
    // from ExpectedMasks rather than from a worker, so only TakeTask is tested.
    while (FTask* task = scheduler->TakeTask(ExpectedMasks[takeCase.Worker]))
        taken.push_back(static_cast<FRecordingTask*>(task)->Label);
    EXPECT_EQ(taken, takeCase.Expected);

    // Whatever the worker may not serve is still queued, untouched.
    size_t left = 0;
    // Remove counts the leftover occurrences, and doing so also empties the queues before the
    // tasks are freed.
    for (const auto& task : tasks)
        left += static_cast<size_t>(scheduler->Remove(task.get()));
    // Each task was queued once, so leftovers equal queued minus taken. Example:
    // Worker2NeverServesQueue0 gives 3 - 1 = 2.
    EXPECT_EQ(left, takeCase.Tasks.size() - takeCase.Expected.size());
}

TEST_P(SchedulerTakeOrder, WorkerTickRunsTasksInTakeOrder)
{
    const FTakeCase& takeCase = GetParam();
    FComPointer<FScheduler> scheduler = MakeQueuingScheduler();
    FRunLog log;
    auto tasks = QueueTasks(scheduler.Get(), takeCase, &log);

    // A worker that was never started: its Tick runs here, one task per call.
    FSchedulerThread worker(scheduler.Get(), takeCase.Worker);
    // Mask values: 1 is queue 0 only, 15 is queues 0 to 3, and 14 is queues 1 to 3.
    EXPECT_EQ(worker.GetQueueMask(), ExpectedMasks[takeCase.Worker]);
    EXPECT_EQ(worker.GetName(), "Scheduler" + std::to_string(takeCase.Worker));
    // Equals FSchedulerThreadStackSize, 131072 bytes.
    EXPECT_EQ(worker.GetStackSize(), 0x20000u);
    // Ticks one more time than there are tasks. The extra ticks find nothing allowed, and on this
    // shut-down scheduler they still report stop.
    for (size_t tick = 0; tick <= takeCase.Tasks.size(); ++tick)
        EXPECT_TRUE(worker.Tick()) << "the scheduler was shut down, so Tick reports stop";
    EXPECT_EQ(log.Get(), takeCase.Expected);

    for (const auto& task : tasks)
    {
        // A task is counted as run only if its Execute was called.
        bool ran = task->ExecuteCount.load() > 0;
        uint32_t flags = task->GetFlags();
        // WorkerIndex is back to -1 after a run. The index the task saw during Execute is checked
        // separately through SeenWorkerIndex.
        EXPECT_EQ(task->WorkerIndex, -1);
        if (ran)
        {
            EXPECT_EQ(task->ExecuteCount.load(), 1) << task->Label;
            EXPECT_EQ(task->SeenWorkerIndex, takeCase.Worker) << task->Label;
            EXPECT_TRUE(task->FinishAfterExecute) << task->Label;
            // After a run, FTF_Done and FTF_Running are set and FTF_Pending is clear. Running
            // stays set until the task is scheduled again.
            EXPECT_EQ(flags & (FTF_Done | FTF_Running | FTF_Pending), FTF_Done | FTF_Running) << task->Label;
            // Inside Execute, Running was already set and Pending not yet cleared, while Done was
            // still unset.
            EXPECT_EQ(task->SeenFlagsInExecute & (FTF_Done | FTF_Running | FTF_Pending), FTF_Running | FTF_Pending);
        }
        else
        {
            // A task the mask excluded keeps only FTF_Pending of the three state bits.
            EXPECT_EQ(flags & (FTF_Done | FTF_Running | FTF_Pending), FTF_Pending) << task->Label;
        }
    }
    // Removes leftovers before the unique_ptrs free the tasks, so no freed pointer stays queued.
    RemoveAll(scheduler.Get(), tasks);
}

// Names each instance by its case, e.g.
// Cases/SchedulerTakeOrder.TakeTaskWithTheWorkersMask/Worker0ServesQueue0Only.
INSTANTIATE_TEST_SUITE_P(Cases, SchedulerTakeOrder, ::testing::ValuesIn(TakeCases()),
                         [](const ::testing::TestParamInfo<FTakeCase>& info) { return std::string(info.param.Name); });

// With no work and no stop request, Tick idles by the default Block policy and returns false.
// After Shutdown it returns true.
TEST(SchedulerQueue, TickOfAnIdleWorkerReportsNoStopUntilShutdown)
{
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    // Indices 0 to 2 give the three masks; none of them finds work.
    for (int32_t index = 0; index < 3; ++index)
    {
        FSchedulerThread worker(scheduler.Get(), index);
        EXPECT_FALSE(worker.Tick());
    }
    scheduler->Shutdown();
    FSchedulerThread worker(scheduler.Get(), 1);
    EXPECT_TRUE(worker.Tick());
}

TEST(SchedulerQueue, ScheduleBeforeInitRunsInlineOnTheCallingThread)
{
    // Without Init there are no workers, so Schedule runs the task on this thread before
    // returning.
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    FRecordingTask task("T", MakeTaskQueueFlags(FTP_Highest));
    // Of the three state bits, the constructor set only FTF_Pending.
    EXPECT_EQ(task.GetFlags() & (FTF_Done | FTF_Running | FTF_Pending), FTF_Pending);

    EXPECT_TRUE(scheduler->Schedule(&task));
    EXPECT_EQ(task.ExecuteCount.load(), 1);
    // -1 marks a run on the calling thread rather than on a worker.
    EXPECT_EQ(task.SeenWorkerIndex, -1);
    EXPECT_EQ(task.SeenThreadId, FThread::GetCurrentThreadId());
    EXPECT_EQ(task.FinishThreadId, FThread::GetCurrentThreadId());
    EXPECT_TRUE(task.FinishAfterExecute);
    EXPECT_EQ(task.WorkerIndex, -1);
    // The exact word after an inline run: Pending clear, Done and Running set, and the queue bits
    // 0x03000000 kept.
    EXPECT_EQ(task.GetFlags(), FTF_Done | FTF_Running | MakeTaskQueueFlags(FTP_Highest));
    // 255 allows queues 0 to 7. The inline run left nothing queued.
    EXPECT_EQ(scheduler->TakeTask(255), nullptr);

    // Scheduling it again runs it again.
    EXPECT_TRUE(scheduler->Schedule(&task));
    // Schedule marks a done task pending again, so it runs a second time.
    EXPECT_EQ(task.ExecuteCount.load(), 2);
    EXPECT_TRUE(task.IsDone());
}

namespace
{
// Schedules further work from inside its own Execute.
class FSpawningTask : public FRecordingTask
{
public:
    // Flags 0 put the parent in queue 0, with FTF_Pending added by the constructor.
    FSpawningTask(FScheduler* scheduler, FRunLog* log) : FRecordingTask("Parent", 0, log), Scheduler(scheduler) {}
    // Logs the parent first, then schedules two children. With no workers, each nested Schedule
    // runs its child before returning.
    void Execute() override
    {
        FRecordingTask::Execute();
        ChildA = std::make_unique<FRecordingTask>("ChildA", MakeTaskQueueFlags(FTP_Low), Log);
        ChildB = std::make_unique<FRecordingTask>("ChildB", MakeTaskQueueFlags(FTP_Highest), Log);
        // ChildA is low and ChildB highest, yet the expected log has ChildA first: inline runs
        // follow call order, not priority.
        Scheduler->Schedule(ChildA.get());
        Scheduler->Schedule(ChildB.get());
        // Read before Execute returns, so this is true only if the nested calls ran the children
        // synchronously.
        ChildrenDoneInExecute = ChildA->IsDone() && ChildB->IsDone();
    }
    FScheduler* Scheduler;
    // The parent owns the children, so they outlive Execute and are destroyed with the parent at
    // the end of the test.
    std::unique_ptr<FRecordingTask> ChildA;
    std::unique_ptr<FRecordingTask> ChildB;
    bool ChildrenDoneInExecute = false;
};
}

TEST(SchedulerQueue, WorkScheduledByAnInlineTaskAlsoRunsInline)
{
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    FRunLog log;
    FSpawningTask parent(scheduler.Get(), &log);
    scheduler->Schedule(&parent);
    EXPECT_TRUE(parent.IsDone());
    EXPECT_TRUE(parent.ChildrenDoneInExecute);
    // Parent comes first because FRecordingTask::Execute logs before the children are scheduled.
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"Parent", "ChildA", "ChildB"}));
    for (FRecordingTask* child : {parent.ChildA.get(), parent.ChildB.get()})
    {
        EXPECT_EQ(child->SeenWorkerIndex, -1);
        EXPECT_EQ(child->SeenThreadId, FThread::GetCurrentThreadId());
    }
}

TEST(SchedulerQueue, ConstructorAndScheduleSetPendingAndClearDoneAndRunning)
{
    // Built through the base pointer to check the constructor alone: flags 0 become exactly
    // FTF_Pending.
    FTask* plain = new FRecordingTask("X", 0);
    EXPECT_EQ(plain->GetFlags(), static_cast<uint32_t>(FTF_Pending));
    EXPECT_EQ(plain->WorkerIndex, -1);
    EXPECT_FALSE(plain->IsDone());
    delete plain;

    // Queue 2 plus urgent gives 0x02001000, and the constructor adds Pending for 0x02001800.
    FRecordingTask task("Y", FTF_Urgent | MakeTaskQueueFlags(FTP_High));
    {
        // Scoped, so this inline scheduler is released before the task is reused. Its run leaves
        // Done and Running set.
        FComPointer<FScheduler> inlineScheduler = MakeComPointer<FScheduler>();
        inlineScheduler->Schedule(&task);
    }
    ASSERT_TRUE(task.IsDone());

    FComPointer<FScheduler> scheduler = MakeQueuingScheduler();
    // Scheduling the done task again must clear Done and Running and set Pending, keeping the
    // urgent and queue bits.
    scheduler->Schedule(&task);
    EXPECT_EQ(task.GetFlags(), FTF_Pending | FTF_Urgent | MakeTaskQueueFlags(FTP_High));
    EXPECT_EQ(task.GetQueueIndex(), 2u);
    // 1 << 2 = 4 allows queue 2 only, which holds the task.
    EXPECT_EQ(scheduler->TakeTask(1 << 2), &task);
}

TEST(SchedulerQueue, RemoveTakesEveryOccurrenceOutOfTheTasksQueue)
{
    FComPointer<FScheduler> scheduler = MakeQueuingScheduler();
    FRecordingTask twice("Twice", MakeTaskQueueFlags(FTP_Low));
    FRecordingTask other("Other", MakeTaskQueueFlags(FTP_Low));
    FRecordingTask never("Never", MakeTaskQueueFlags(FTP_Low));
    // Twice is scheduled twice, so it occurs twice in queue 1, on both sides of Other.
    scheduler->Schedule(&twice);
    scheduler->Schedule(&other);
    scheduler->Schedule(&twice);

    // A task never scheduled is not found, so the count is 0.
    EXPECT_EQ(scheduler->Remove(&never), 0);
    // Both occurrences are removed in one call, so the next call finds none.
    EXPECT_EQ(scheduler->Remove(&twice), 2);
    EXPECT_EQ(scheduler->Remove(&twice), 0);
    // Other keeps its place, and after it queue 1 is empty.
    EXPECT_EQ(scheduler->TakeTask(255), &other);
    EXPECT_EQ(scheduler->TakeTask(255), nullptr);
}

namespace
{
// Globals let the test see a destruction done by the runner, which holds the only pointer to the
// task.
std::atomic<int32_t> DestroyedCount{0};
// The flag word as the destructor saw it, i.e. the state the runner left before deleting.
std::atomic<uint32_t> FlagsAtDestruction{0};

class FSelfDeletingTask : public FTask
{
public:
    explicit FSelfDeletingTask(uint32_t flags) : FTask(flags) {}
    ~FSelfDeletingTask() override
    {
        // Records the flags before the count is raised, so a reader that sees the new count also
        // sees these flags.
        FlagsAtDestruction.store(GetFlags());
        DestroyedCount.fetch_add(1);
    }
    void Execute() override { Executed = true; }
    bool Executed = false;
};
}

// Covers both runners: Schedule running the task inline, and a worker's Tick running it.
TEST(SchedulerQueue, DeleteWhenDoneTaskIsDestroyedByItsRunner)
{
    // Both counters are globals, so they are reset in case the test runs repeatedly.
    DestroyedCount = 0;
    FlagsAtDestruction = 0;

    // Run inline by Schedule.
    {
        FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
        // The test keeps no pointer to this task. The inline run deletes it before Schedule
        // returns, so the count is already 1.
        scheduler->Schedule(new FSelfDeletingTask(FTF_DeleteWhenDone | MakeTaskQueueFlags(FTP_Highest)));
        EXPECT_EQ(DestroyedCount.load(), 1);
        // At deletion Done and Running were set and Pending was clear.
        EXPECT_EQ(FlagsAtDestruction.load() & (FTF_Done | FTF_Running | FTF_Pending), FTF_Done | FTF_Running);
    }

    // Run by a worker's Tick.
    FComPointer<FScheduler> scheduler = MakeQueuingScheduler();
    FlagsAtDestruction = 0;
    // Queued, not run, because this scheduler was shut down, so the count stays 1.
    scheduler->Schedule(new FSelfDeletingTask(FTF_DeleteWhenDone));
    EXPECT_EQ(DestroyedCount.load(), 1);
    // Worker 0's mask allows queue 0, where a flag word without queue bits puts the task.
    FSchedulerThread worker(scheduler.Get(), 0);
    // One tick takes the task, runs it, and deletes it.
    worker.Tick();
    EXPECT_EQ(DestroyedCount.load(), 2);
    EXPECT_EQ(FlagsAtDestruction.load() & (FTF_Done | FTF_Running | FTF_Pending), FTF_Done | FTF_Running);

    // Without the flag the owner keeps the task.
    FSelfDeletingTask kept(0);
    // Without FTF_DeleteWhenDone the task is run and marked done but not destroyed. The stack
    // object ends with the test.
    scheduler->Schedule(&kept);
    worker.Tick();
    EXPECT_TRUE(kept.Executed);
    EXPECT_TRUE(kept.IsDone());
    EXPECT_EQ(DestroyedCount.load(), 2);
}
