// Bounds of all particle positions: one group of 64 threads, each folding a stride of the
// particles, then a reduction in group memory. Texel 0 takes the minimum, texel 1 the maximum.
#include "FXAttractor_Common.hlsli"

Texture2D<float4> IN_Positions : register(t0);
// No storage format: the texture is RGBA32F or RGBA16F (full precision or not).
RWTexture2D<float4> OUT_MinMax : register(u0);

groupshared float3 LowestOf[64];
groupshared float3 HighestOf[64];

[numthreads(64, 1, 1)]
void CSMain(uint3 thread : SV_GroupThreadID)
{
    uint width = uint(IN_SimulationSizeInteger.x);
    uint count = width * uint(IN_SimulationSizeInteger.y);
    float3 lowest = float3(3.0e38, 3.0e38, 3.0e38);
    float3 highest = -lowest;
    for (uint i = thread.x; i < count; i += 64u)
    {
        float3 p = IN_Positions.Load(int3(i % width, i / width, 0)).xyz;
        lowest = min(lowest, p);
        highest = max(highest, p);
    }
    LowestOf[thread.x] = lowest;
    HighestOf[thread.x] = highest;
    GroupMemoryBarrierWithGroupSync();
    for (uint stride = 32u; stride > 0u; stride >>= 1)
    {
        if (thread.x < stride)
        {
            LowestOf[thread.x] = min(LowestOf[thread.x], LowestOf[thread.x + stride]);
            HighestOf[thread.x] = max(HighestOf[thread.x], HighestOf[thread.x + stride]);
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (thread.x == 0u)
    {
        OUT_MinMax[uint2(0, 0)] = float4(LowestOf[0], 0.0);
        OUT_MinMax[uint2(1, 0)] = float4(HighestOf[0], 0.0);
    }
}
