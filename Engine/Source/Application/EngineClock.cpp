#include "Application/EngineClock.h"

#include <atomic>
#include <chrono>

namespace
{
uint64_t SteadyCounter()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

std::atomic<FEngineCounterSource> GCounterSource{&SteadyCounter};
std::atomic<uint64_t> GFrequency{1000000000};
// The count of the first reading; 0 while nothing has read the clock.
std::atomic<uint64_t> GBaseCount{0};
} // namespace

uint64_t GetEngineTicks()
{
    const uint64_t count = GCounterSource.load(std::memory_order_acquire)();
    uint64_t base = GBaseCount.load(std::memory_order_acquire);
    if (base == 0)
    {
        // The first reader sets the base; a racing reader takes whatever won.
        if (GBaseCount.compare_exchange_strong(base, count, std::memory_order_acq_rel))
            base = count;
    }
    // A reader that took its count just before another set the base reads 0, not a
    // wrapped-around unsigned difference.
    return count < base ? 0 : count - base;
}

uint64_t GetEngineTickFrequency()
{
    return GFrequency.load(std::memory_order_relaxed);
}

double GetEngineTime()
{
    return double(GetEngineTicks()) / double(GetEngineTickFrequency());
}

void SetEngineCounterSource(FEngineCounterSource source, uint64_t frequency)
{
    if (!source || frequency == 0)
    {
        source = &SteadyCounter;
        frequency = 1000000000;
    }
    GFrequency.store(frequency, std::memory_order_relaxed);
    GCounterSource.store(source, std::memory_order_release);
    GBaseCount.store(0, std::memory_order_release);
}
