// Fills one corner block of the box (the lower half in x and y, every z) with one particle of
// mass IN_InitialParticleDensity at rest at each cell centre; the second slot stays empty.
#include "FXFluidSim3D_Common.hlsli"

[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u4);

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    int3 cell = int3(id);
    if (!InsideGrid(cell))
        return;
    bool filled = cell.x < IN_SimulationSizeInteger.x / 2 && cell.y < IN_SimulationSizeInteger.y / 2;
    float mass = filled ? IN_InitialParticleDensity : 0.0;
    OUT_Position0[id] = float3(0.5, 0.5, 0.5);
    OUT_Position1[id] = float3(0.5, 0.5, 0.5);
    OUT_Velocity0[id] = float4(0.0, 0.0, 0.0, mass);
    OUT_Velocity1[id] = float4(0.0, 0.0, 0.0, 0.0);
    OUT_Density[id] = float4(mass, mass, 0.0, 0.0);
}
