#pragma once

#include <cstdint>

// A small linear congruential generator of 15-bit values, 0 to 32767 (the range the
// renderers' jitter formulas are written for), of its own state. The C library's rand is
// not used: its range is RAND_MAX, 2^31 - 1 with glibc, and it shares one state per process.
class FRendererRandom15
{
public:
    static constexpr uint32_t Maximum = 32767;

    explicit FRendererRandom15(uint32_t seed = 1) : State(seed) {}

    uint32_t Next()
    {
        State = State * 214013u + 2531011u;
        return (State >> 16) & Maximum;
    }

    uint32_t State;
};
