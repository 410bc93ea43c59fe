/*
 * Test helpers for the threading tests. FRunLog collects labels from any thread under one mutex.
 * FRecordingTask notes, inside Execute, the worker index, thread id, OS thread name and flags, and
 * notes in Finish the calling thread and whether Execute had already run. WaitFor polls a
 * condition from the test thread until it holds or a time limit passes.
 */
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Threading/Task.h"
#include "Threading/Thread.h"

// Shared record of which task ran where, in which order.
struct FRunLog
{
    std::mutex Lock;
    std::vector<std::string> Order;

    void Append(const std::string& label)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Order.push_back(label);
    }
    // Returns a copy taken under the lock, so a caller can inspect it while other threads keep
    // appending.
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Order;
    }
};

// Records the worker index, thread and thread name seen while it executes.
class FRecordingTask : public FTask
{
public:
    FRecordingTask(std::string label, uint32_t flags, FRunLog* log = nullptr)
        : FTask(flags), Label(std::move(label)), Log(log)
    {
    }

    void Execute() override
    {
        SeenWorkerIndex = WorkerIndex;
        SeenThreadId = FThread::GetCurrentThreadId();
        // Sixteen bytes hold the longest name pthread_getname_np can report: 15 characters plus
        // the terminator.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        SeenThreadName = name;
        SeenFlagsInExecute = GetFlags();
        if (Log)
            Log->Append(Label);
        ExecuteCount.fetch_add(1);
    }

    void Finish() override
    {
        FinishThreadId = FThread::GetCurrentThreadId();
        FinishAfterExecute = ExecuteCount.load() > 0;
    }

    std::string Label;
    FRunLog* Log;
    // Stays -2 until Execute has run.
    int32_t SeenWorkerIndex = -2;
    uint32_t SeenThreadId = 0;
    uint32_t FinishThreadId = 0;
    bool FinishAfterExecute = false;
    uint32_t SeenFlagsInExecute = 0;
    std::string SeenThreadName;
    // Counts Execute calls; Finish reads it to set FinishAfterExecute.
    std::atomic<int32_t> ExecuteCount{0};
};

// Polls a condition for at most a few seconds, yielding between polls.
template <typename FCondition>
bool WaitFor(FCondition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        // Fails only when the condition is still false after the deadline, which is 10 seconds by
        // default.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Yields rather than sleeping, so a condition that turns true is seen quickly.
        FThread::Sleep(0);
    }
    return true;
}
