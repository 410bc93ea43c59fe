/*
 * Runs the scheduler with its three real worker threads, once per idle policy. From outside it
 * checks which worker ran each task, in what order, and what Shutdown and releasing the scheduler
 * do with queued work. Gate tasks hold workers busy, so the test can free one worker at a time and
 * watch its take order. Recording tasks keep the worker index, thread id and thread name they ran
 * with, and AllowedWorkers states who may run each queue. An unparameterised test uses process CPU
 * time to check that blocked workers sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/ComPointer.h"
#include "Threading/Scheduler.h"
#include "Threading/Tests/TestTasks.h"

namespace
{
// Workers allowed to run each queue's tasks; -1 is the thread calling Shutdown.
const std::set<int32_t> AllowedWorkers[4] = {{-1, 0, 1}, {-1, 1, 2}, {-1, 1, 2}, {-1, 1, 2}};

// Shared with the test through shared_ptr, so it stays valid after the runner deletes its gate
// task.
struct FGateState
{
    std::atomic<bool> Started{false};
    // Stays -2 until Execute stores the runner's index; -2 is distinct from -1, which means the
    // calling thread.
    std::atomic<int32_t> Worker{-2};
    std::atomic<bool> Release{false};
};

// Holds the worker that took it until released. Deleted by its runner, so a failing test
// can release it and let the scheduler shut down without leaving a dangling task.
class FGateTask : public FTask
{
public:
    // FTF_DeleteWhenDone is always set, so the runner frees the gate.
    FGateTask(std::shared_ptr<FGateState> state, FTaskPriority priority)
        : FTask(FTF_DeleteWhenDone | MakeTaskQueueFlags(priority)), State(std::move(state))
    {
    }
    void Execute() override
    {
        // Stored before Started, both sequentially consistent, so a reader that sees Started also
        // sees the index.
        State->Worker.store(WorkerIndex);
        State->Started.store(true);
        // Polls every millisecond, keeping the worker occupied until the test releases the gate.
        while (!State->Release.load())
            FThread::Sleep(1);
    }
    std::shared_ptr<FGateState> State;
};

// Occupies all three workers: two gates in queue 3 (only workers 1 and 2 take those), then
// one in queue 0, which only worker 0 is left to take. Releases every gate when it goes.
class FGates
{
public:
    // The two highest gates can only go to workers 1 and 2. Waiting for both to start before
    // queueing the lowest gate leaves worker 0 as its only taker.
    explicit FGates(FScheduler* scheduler)
    {
        for (int32_t index = 0; index < 3; ++index)
            States[index] = std::make_shared<FGateState>();
        scheduler->Schedule(new FGateTask(States[0], FTP_Highest));
        scheduler->Schedule(new FGateTask(States[1], FTP_Highest));
        // Records whether the gates started within WaitFor's limit. Tests assert Ready before
        // relying on the layout.
        Ready = WaitFor([&] { return States[0]->Started.load() && States[1]->Started.load(); });
        scheduler->Schedule(new FGateTask(States[2], FTP_Lowest));
        Ready = Ready && WaitFor([&] { return States[2]->Started.load(); });
        for (const auto& state : States)
        {
            int32_t worker = state->Worker.load();
            // A gate that never started keeps -2 and gets no ByWorker slot.
            if (worker >= 0 && worker < 3)
                ByWorker[worker] = state;
        }
    }
    // The tests declare the gates after the scheduler, so on an early return the gates are
    // released before the scheduler goes.
    ~FGates() { ReleaseAll(); }

    void ReleaseAll()
    {
        for (const auto& state : States)
            state->Release.store(true);
    }
    // Needs the worker's slot filled; tests check ByWorker before calling.
    void ReleaseWorker(int32_t worker) { ByWorker[worker]->Release.store(true); }

    bool Ready = false;
    std::shared_ptr<FGateState> States[3];
    std::shared_ptr<FGateState> ByWorker[3];
};

// Same layout as MakeTaskQueueFlags plus the urgent bit, e.g. QueueFlags(0, true) = 0x1000.
uint32_t QueueFlags(uint32_t queue, bool urgent = false)
{
    return (queue << FTaskQueueShift) | (urgent ? FTF_Urgent : 0u);
}

// Every behaviour holds whether idle workers spin or sleep until work arrives.
class SchedulerWorkers : public ::testing::TestWithParam<ESchedulerIdlePolicy>
{
};

// CPU time of all threads of the process, in seconds, from the POSIX per-process CPU clock.
double ProcessCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
}

INSTANTIATE_TEST_SUITE_P(IdlePolicies, SchedulerWorkers,
    ::testing::Values(ESchedulerIdlePolicy::Spin, ESchedulerIdlePolicy::Block),
    [](const ::testing::TestParamInfo<ESchedulerIdlePolicy>& info) {
        // Instance names are Spin and Block.
        return info.param == ESchedulerIdlePolicy::Spin ? std::string("Spin") : std::string("Block");
    });

// Sleeping workers leave the cores alone: an idle half second costs the process little CPU
// time, and a task scheduled then (or after a switch of policy) still runs on a worker.
TEST(SchedulerIdle, BlockedWorkersUseNoCPUAndWakeForWork)
{
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(ESchedulerIdlePolicy::Block);
    ASSERT_TRUE(scheduler->Init());
    // Gives the workers time to pass the 200 µs BlockAfter window and fall asleep before the
    // measurement starts.
    FThread::Sleep(50);
    const double before = ProcessCPUSeconds();
    FThread::Sleep(500);
    const double idle = ProcessCPUSeconds() - before;
    // The bound is 20 percent of the 0.5 s span, for the whole process including this sleeping
    // thread.
    EXPECT_LT(idle, 0.1) << "three idle workers used " << idle << " s of CPU in 0.5 s";

    // Each switch of policy must still reach the idle workers, including ones asleep under Block,
    // so the queued task gets run.
    for (ESchedulerIdlePolicy policy : {ESchedulerIdlePolicy::Block, ESchedulerIdlePolicy::Spin, ESchedulerIdlePolicy::Block})
    {
        scheduler->SetIdlePolicy(policy);
        // Lets the workers settle under the new policy before work arrives.
        FThread::Sleep(30);
        // Queue 3 is served only by workers 1 and 2, hence the check for an index of at least 1.
        FRecordingTask task("W", QueueFlags(3));
        scheduler->Schedule(&task);
        ASSERT_TRUE(WaitFor([&] { return task.IsDone(); }));
        EXPECT_GE(task.SeenWorkerIndex, 1);
    }
    scheduler->Shutdown();
}

TEST_P(SchedulerWorkers, EachWorkerServesOnlyItsQueuesOnItsNamedThread)
{
    std::vector<std::unique_ptr<FRecordingTask>> tasks;
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    ASSERT_TRUE(scheduler->Init());
    // Called once with a 60 Hz frame delta; the workers must still serve afterwards.
    scheduler->Update(1.0f / 60.0f);

    // Forty tasks go round-robin over queues 0 to 3, ten per queue.
    for (int32_t round = 0; round < 40; ++round)
    {
        uint32_t queue = static_cast<uint32_t>(round % 4);
        tasks.push_back(std::make_unique<FRecordingTask>("T" + std::to_string(round), QueueFlags(queue)));
        EXPECT_TRUE(scheduler->Schedule(tasks.back().get()));
    }
    for (const auto& task : tasks)
        ASSERT_TRUE(WaitFor([&] { return task->IsDone(); })) << task->Label;

    uint32_t mainThread = FThread::GetCurrentThreadId();
    for (const auto& task : tasks)
    {
        uint32_t queue = task->GetQueueIndex();
        EXPECT_EQ(task->ExecuteCount.load(), 1);
        EXPECT_GE(task->SeenWorkerIndex, 0) << "workers exist, so nothing runs inline";
        // Queue 0 may go to workers 0 and 1, the others to workers 1 and 2. The -1 in the set is
        // never hit here, because the earlier check demands a worker.
        EXPECT_TRUE(AllowedWorkers[queue].count(task->SeenWorkerIndex)) << task->Label << " ran on " << task->SeenWorkerIndex;
        // Each worker's thread carries the name Scheduler followed by its index.
        EXPECT_EQ(task->SeenThreadName, "Scheduler" + std::to_string(task->SeenWorkerIndex));
        EXPECT_NE(task->SeenThreadId, mainThread);
        EXPECT_EQ(task->FinishThreadId, task->SeenThreadId);
        EXPECT_TRUE(task->FinishAfterExecute);
        EXPECT_EQ(task->WorkerIndex, -1);
        // The same flag state an inline run leaves: Done and Running set, Pending clear.
        EXPECT_EQ(task->GetFlags() & (FTF_Done | FTF_Running | FTF_Pending), FTF_Done | FTF_Running);
    }
    scheduler->Shutdown();
}

TEST_P(SchedulerWorkers, TakeOrderEndToEnd)
{
    FRunLog upperLog;
    FRunLog lowerLog;
    std::vector<std::unique_ptr<FRecordingTask>> tasks;
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    scheduler->Init();
    // All three workers are now held, so the tasks below wait in their queues in exactly this
    // order.
    FGates gates(scheduler.Get());
    ASSERT_TRUE(gates.Ready);
    ASSERT_TRUE(gates.ByWorker[0] && gates.ByWorker[1] && gates.ByWorker[2]);

    struct FEntry
    {
        const char* Label;
        uint32_t Queue;
        bool Urgent;
    };
    const FEntry entries[] = {{"A", 2, false}, {"D", 0, false}, {"B", 3, false}, {"E", 0, true},
                              {"C", 3, true},  {"F", 0, true},  {"G", 1, false}};
    for (const FEntry& entry : entries)
    {
        tasks.push_back(std::make_unique<FRecordingTask>(entry.Label, QueueFlags(entry.Queue, entry.Urgent),
                                                         entry.Queue == 0 ? &lowerLog : &upperLog));
        scheduler->Schedule(tasks.back().get());
    }

    // Worker 2 alone: the upper queues, highest first, urgent first; queue 0 stays queued.
    gates.ReleaseWorker(2);
    // Waits for all four upper tasks (C and B from queue 3, A from queue 2, G from queue 1) rather
    // than reading a partial log.
    ASSERT_TRUE(WaitFor([&] { return upperLog.Get().size() == 4; }));
    EXPECT_EQ(upperLog.Get(), (std::vector<std::string>{"C", "B", "A", "G"}));
    EXPECT_TRUE(lowerLog.Get().empty());

    // Worker 0 alone: queue 0, the urgent ones in order, then the oldest.
    gates.ReleaseWorker(0);
    // Worker 1 is still held and worker 2's mask excludes queue 0, so all three tasks come from
    // worker 0.
    ASSERT_TRUE(WaitFor([&] { return lowerLog.Get().size() == 3; }));
    EXPECT_EQ(lowerLog.Get(), (std::vector<std::string>{"E", "F", "D"}));

    for (const auto& task : tasks)
        EXPECT_EQ(task->SeenWorkerIndex, task->GetQueueIndex() == 0 ? 0 : 2) << task->Label;
    // Also frees worker 1, so every gate finishes before Shutdown.
    gates.ReleaseAll();
    scheduler->Shutdown();
}

TEST_P(SchedulerWorkers, ShutdownRunsEverythingStillQueuedBeforeTheWorkersStop)
{
    constexpr int32_t TaskCount = 60;
    std::vector<std::unique_ptr<FRecordingTask>> tasks;
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    scheduler->Init();
    // All workers are held before anything is scheduled.
    FGates gates(scheduler.Get());
    ASSERT_TRUE(gates.Ready);

    for (int32_t index = 0; index < TaskCount; ++index)
    {
        // Queues cycle 0 to 3, and index % 7 == 0 makes Q0, Q7, Q14 and so on urgent.
        tasks.push_back(std::make_unique<FRecordingTask>("Q" + std::to_string(index), QueueFlags(index % 4, index % 7 == 0)));
        scheduler->Schedule(tasks.back().get());
    }
    for (const auto& task : tasks)
        EXPECT_FALSE(task->IsDone());

    // The workers stay busy until Shutdown has drained the queues on this thread.
    std::thread releaser([&] {
        // Frees the gates only once all sixty tasks are done. The workers therefore take none of
        // them, and Shutdown must drain them on this thread.
        WaitFor([&] {
            for (const auto& task : tasks)
                if (!task->IsDone())
                    return false;
            return true;
        });
        gates.ReleaseAll();
    });
    // Drains the queues here and then stops the workers, which are free again once the releaser
    // has let the gates go.
    scheduler->Shutdown();
    releaser.join();

    uint32_t mainThread = FThread::GetCurrentThreadId();
    for (const auto& task : tasks)
    {
        EXPECT_TRUE(task->IsDone()) << task->Label;
        EXPECT_EQ(task->ExecuteCount.load(), 1);
        // -1 confirms each task ran on the thread that called Shutdown.
        EXPECT_EQ(task->SeenWorkerIndex, -1);
        EXPECT_EQ(task->SeenThreadId, mainThread);
    }
    // Confirms the releaser reached ReleaseAll.
    for (const auto& state : gates.States)
        EXPECT_TRUE(state->Release.load());
}

TEST_P(SchedulerWorkers, ShutdownWhileWorkersAreBusyLeavesNothingUndone)
{
    constexpr int32_t TaskCount = 400;
    std::vector<std::unique_ptr<FRecordingTask>> tasks;
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    scheduler->Init();
    for (int32_t index = 0; index < TaskCount; ++index)
    {
        // (index * 7) % 4 cycles through 0, 3, 2, 1, and every fifth task is urgent.
        tasks.push_back(std::make_unique<FRecordingTask>("S" + std::to_string(index), QueueFlags((index * 7) % 4, index % 5 == 0)));
        scheduler->Schedule(tasks.back().get());
    }
    // Called right away, while the workers are busy: the workers and the draining thread may split
    // the work, but each task must run exactly once.
    scheduler->Shutdown();

    int32_t ranOnWorkers = 0;
    for (const auto& task : tasks)
    {
        ASSERT_TRUE(task->IsDone()) << task->Label;
        EXPECT_EQ(task->ExecuteCount.load(), 1) << task->Label;
        uint32_t queue = task->GetQueueIndex();
        // Allowed runners include -1 for tasks drained by Shutdown.
        EXPECT_TRUE(AllowedWorkers[queue].count(task->SeenWorkerIndex)) << task->Label << " ran on " << task->SeenWorkerIndex;
        ranOnWorkers += task->SeenWorkerIndex >= 0 ? 1 : 0;
    }
    // Informative only: how the work split between the workers and the draining thread.
    RecordProperty("RanOnWorkers", ranOnWorkers);
}

TEST_P(SchedulerWorkers, ScheduleAfterShutdownLeavesTheTaskQueued)
{
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    scheduler->Init();
    scheduler->Shutdown();

    FRecordingTask late("Late", QueueFlags(3));
    // Returns true, but after Shutdown the task is only queued: not run, still Pending.
    EXPECT_TRUE(scheduler->Schedule(&late));
    EXPECT_EQ(late.ExecuteCount.load(), 0);
    EXPECT_EQ(late.GetFlags() & (FTF_Done | FTF_Pending), static_cast<uint32_t>(FTF_Pending));
    // The task is still in queue 3, and taking it leaves no pointer to the stack object.
    EXPECT_EQ(scheduler->TakeTask(255), &late);
}

namespace
{
std::atomic<int32_t> WorkerDeleted{0};
std::atomic<int32_t> WorkerDeletedWithDoneAndRunning{0};

class FWorkerDeletedTask : public FTask
{
public:
    explicit FWorkerDeletedTask(uint32_t queue) : FTask(FTF_DeleteWhenDone | QueueFlags(queue)) {}
    ~FWorkerDeletedTask() override
    {
        uint32_t flags = GetFlags();
        // Counts only deletions after a run on a worker: Done and Running set, Pending clear, and
        // a worker index recorded.
        if ((flags & (FTF_Done | FTF_Running | FTF_Pending)) == (FTF_Done | FTF_Running) && RunBy >= 0)
            WorkerDeletedWithDoneAndRunning.fetch_add(1);
        WorkerDeleted.fetch_add(1);
    }
    void Execute() override { RunBy = WorkerIndex; }
    // Stays -2 until Execute copies the runner's WorkerIndex.
    int32_t RunBy = -2;
};
}

TEST_P(SchedulerWorkers, DeleteWhenDoneTasksAreDestroyedByTheWorkers)
{
    constexpr int32_t TaskCount = 50;
    WorkerDeleted = 0;
    WorkerDeletedWithDoneAndRunning = 0;
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    scheduler->Init();
    for (int32_t index = 0; index < TaskCount; ++index)
        scheduler->Schedule(new FWorkerDeletedTask(static_cast<uint32_t>(index % 4)));
    // The test keeps no pointers, so all 50 deletions must come from the runners.
    ASSERT_TRUE(WaitFor([] { return WorkerDeleted.load() == TaskCount; }));
    EXPECT_EQ(WorkerDeletedWithDoneAndRunning.load(), TaskCount);
    scheduler->Shutdown();
    // Shutdown deletes nothing further, because every task was already gone.
    EXPECT_EQ(WorkerDeleted.load(), TaskCount);
}

TEST_P(SchedulerWorkers, ConcurrentProducersEachTaskRunsOnce)
{
    constexpr int32_t ProducerCount = 4;
    constexpr int32_t TasksPerProducer = 100;
    // One vector per producer; each is touched only by its own thread until the join.
    std::vector<std::unique_ptr<FRecordingTask>> tasks[ProducerCount];
    FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
    scheduler->SetIdlePolicy(GetParam());
    scheduler->Init();

    std::atomic<int32_t> producersDone{0};
    std::vector<std::thread> producers;
    for (int32_t producer = 0; producer < ProducerCount; ++producer)
    {
        producers.emplace_back([&, producer] {
            for (int32_t index = 0; index < TasksPerProducer; ++index)
            {
                tasks[producer].push_back(std::make_unique<FRecordingTask>(
                    std::to_string(producer) + ":" + std::to_string(index), QueueFlags((producer + index) % 4, index % 9 == 0)));
                scheduler->Schedule(tasks[producer].back().get());
            }
            // The waiting convention: poll the done bit.
            for (const auto& task : tasks[producer])
                task->WaitUntilDone();
            producersDone.fetch_add(1);
        });
    }
    // Allows up to 60 s. On a timeout the producers are still blocked in WaitUntilDone and must be
    // unblocked before they can be joined.
    bool finished = WaitFor([&] { return producersDone.load() == ProducerCount; }, std::chrono::milliseconds(60000));
    if (!finished)
        scheduler->Shutdown();  // runs what is left so the producers can end
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_TRUE(finished);
    // Reached only when every producer finished, so nothing is left for this Shutdown to run.
    scheduler->Shutdown();

    for (const auto& list : tasks)
    {
        for (const auto& task : list)
        {
            EXPECT_EQ(task->ExecuteCount.load(), 1) << task->Label;
            EXPECT_TRUE(AllowedWorkers[task->GetQueueIndex()].count(task->SeenWorkerIndex)) << task->Label;
        }
    }
}

TEST_P(SchedulerWorkers, ReleasingTheSchedulerStopsItsWorkers)
{
    std::vector<std::unique_ptr<FRecordingTask>> tasks;
    {
        // Released at the end of this block without a Shutdown call.
        FComPointer<FScheduler> scheduler = MakeComPointer<FScheduler>();
        scheduler->SetIdlePolicy(GetParam());
        scheduler->Init();
        scheduler->Init();  // already running: no second set of workers
        for (int32_t index = 0; index < 20; ++index)
        {
            tasks.push_back(std::make_unique<FRecordingTask>("R" + std::to_string(index), QueueFlags(index % 4)));
            scheduler->Schedule(tasks.back().get());
        }
    }
    // The tasks are owned outside the block, and each must have run once by the time the scheduler
    // was released.
    for (const auto& task : tasks)
        EXPECT_EQ(task->ExecuteCount.load(), 1) << task->Label;
}
