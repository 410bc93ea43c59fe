#pragma once

// The shader inputs "IN_Randoms" and "IN_IRandoms" as a compute pass's binding state holds
// them, and the values they must hold: four draws r of a generator of 15-bit values scaled by
// 2/32767 less 1, and three integers each made of four further draws.

#include "RHI/RHIBaseShaderCB.h"
#include "RHI/Tests/RHITestShaders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

// A compute pass that reads both inputs (so that neither is compiled away), at offsets 0 and 16
// of its cbuffer "FXInputs".
inline const char* const GRandomsProbeShader = R"(
cbuffer FXInputs : register(b0) { float4 IN_Randoms; uint4 IN_IRandoms; };
[[vk::image_format("rgba16f")]] RWTexture2D<float4> OUT_Result : register(u0);
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) { OUT_Result[id.xy] = IN_Randoms + float4(IN_IRandoms & 1u); }
)";

// The two inputs as the binding state holds them.
struct FRandomsInBindingState
{
    float Randoms[4] = {};
    uint32_t IntRandoms[4] = {};
};

inline FRandomsInBindingState ReadRandomsProbe(const FRHIBaseShaderCB& state)
{
    FRandomsInBindingState read;
    for (const FRHIBaseShaderCB::FConstantBufferSlot& slot : state.ConstantBuffers)
        if (slot.Name == "FXInputs" && slot.Data && slot.Size >= 32)
        {
            std::memcpy(read.Randoms, slot.Data, 16);
            std::memcpy(read.IntRandoms, slot.Data + 16, 16);
            return read;
        }
    ADD_FAILURE() << "no cbuffer FXInputs in the binding state";
    return read;
}

// The classic C runtime generator of 15-bit values (linear congruential: state x 214013 +
// 2531011, the value bits 16 to 30 of the state), run on from a state.
struct FRandom15Replay
{
    uint32_t State;
    uint32_t Next()
    {
        State = State * 214013u + 2531011u;
        return (State >> 16) & 0x7FFFu;
    }
    // Four draws a, b, c, d as a ^ b << 8 ^ c << 16 ^ d << 24.
    uint32_t NextInteger()
    {
        const uint32_t a = Next(), b = Next(), c = Next(), d = Next();
        return a ^ (b << 8) ^ (c << 16) ^ (d << 24);
    }
};

// A draw scaled into [-1, 1] as the shaders receive it.
inline void ExpectScaledDraw(float value, uint32_t draw)
{
    EXPECT_GE(value, -1.0f);
    EXPECT_LE(value, 1.0f);
    EXPECT_NEAR(value, double(draw) * 2.0 / 32767.0 - 1.0, 1e-6);
}
