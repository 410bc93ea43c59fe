/*
 * Waits for a task by polling its done bit and yielding between polls.
 */
#include "Threading/Task.h"

#include "Threading/Thread.h"

void FTask::WaitUntilDone() const
{
    while (!IsDone())
        FThread::Sleep(0);
}
