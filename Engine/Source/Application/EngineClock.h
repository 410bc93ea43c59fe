#pragma once

#include <cstdint>

// The engine clock: seconds since its first reading anywhere in the process. The frame
// timer, cache ageing and the render-target pool all read this one clock.
double GetEngineTime();

// The same clock in counter ticks since its first reading, and the ticks per second.
uint64_t GetEngineTicks();
uint64_t GetEngineTickFrequency();

// The counter behind the clock (a steady, monotonic count) and its ticks per second.
typedef uint64_t (*FEngineCounterSource)();

// Replaces the counter (null restores the steady clock) and forgets the base, so the next
// reading is time 0 again. For tests that need exact frame times.
void SetEngineCounterSource(FEngineCounterSource source, uint64_t frequency);
