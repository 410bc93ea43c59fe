// Per cell: the mass it holds and the smoothed density of the particles in it and its 26
// neighbours (kernel over the distance from the cell centre).
#include "FXFluidSim3D_Common.hlsli"

Texture3D<float4> IN_Position0 : register(t0);
Texture3D<float4> IN_Position1 : register(t1);
Texture3D<float4> IN_Velocity0 : register(t2);
Texture3D<float4> IN_Velocity1 : register(t3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u0);

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    int3 cell = int3(id);
    if (!InsideGrid(cell))
        return;
    float3 centre = float3(cell) + 0.5;
    float smoothed = 0.0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                int3 source = cell + int3(dx, dy, dz);
                if (!InsideGrid(source))
                    continue;
                int4 at = int4(source, 0);
                float m0 = IN_Velocity0.Load(at).w;
                float m1 = IN_Velocity1.Load(at).w;
                smoothed += m0 * Kernel(length(float3(source) + IN_Position0.Load(at).xyz - centre));
                smoothed += m1 * Kernel(length(float3(source) + IN_Position1.Load(at).xyz - centre));
            }
    int4 here = int4(cell, 0);
    float mass = IN_Velocity0.Load(here).w + IN_Velocity1.Load(here).w;
    OUT_Density[id] = float4(mass, smoothed / KernelNorm(), 0.0, 0.0);
}
