/*
 * Declares the thread-id query the application uses; FakeJournal.cpp defines it with gettid.
 */
#pragma once

#include <cstdint>

class FThread
{
public:
    static uint32_t GetCurrentThreadId();
};
