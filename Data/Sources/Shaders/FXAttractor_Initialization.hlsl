// Seeds the particles in a box around (0, 0, 25) whose half-width is 40 x IN_Parameters.w
// (the cone spread), each with a speed factor between IN_Parameters.y and .z.
#include "FXAttractor_Common.hlsli"

// No storage format: the textures are RGBA32F or RGBA16F (full precision or not).
RWTexture2D<float4> INOUT_Positions : register(u0);
RWTexture2D<float4> INOUT_Velocities : register(u1);

// Integer hash to [0, 1).
float Hash(uint value)
{
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return float(value & 0xFFFFFFU) / 16777216.0;
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    if (!InsideParticles(id.xy))
        return;
    uint index = id.y * uint(IN_SimulationSizeInteger.x) + id.x;
    float3 offset = float3(Hash(index * 4u), Hash(index * 4u + 1u), Hash(index * 4u + 2u)) - 0.5;
    float3 p = float3(0.0, 0.0, 25.0) + offset * 80.0 * IN_Parameters.w;
    float speed = lerp(IN_Parameters.y, IN_Parameters.z, Hash(index * 4u + 3u));
    INOUT_Positions[id.xy] = float4(p, 1.0);
    INOUT_Velocities[id.xy] = float4(Lorenz(p), speed);
}
