// Forces on each particle: gravity, pressure down the smoothed-density gradient (IN_ForceK),
// cohesion up the gradient where the fluid is thinner than IN_RestDensity (IN_SurfaceTension),
// and a push away from the walls within one cell of them (IN_ForceBoundary). Velocities are
// limited to IN_MaxVelocity; places and masses carry over unchanged. Velocities and densities
// are read as storage images, which a CPU driver loads more cheaply than sampled textures;
// the places stay sampled textures, as a pass has eight storage slots and four are outputs.
#include "FXFluidSim3D_Common.hlsli"

Texture3D<float4> IN_Position0 : register(t0);
Texture3D<float4> IN_Position1 : register(t1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Velocity0 : register(u4);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Velocity1 : register(u5);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Density : register(u6);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);

float SmoothedAt(int3 cell)
{
    cell = clamp(cell, int3(0, 0, 0), IN_SimulationSizeInteger.xyz - 1);
    return IN_Density[cell].y;
}

float3 Accelerate(float3 place, float3 velocity, float3 gradient, float density)
{
    float3 size = IN_SimulationSize.xyz;
    float3 force = float3(0.0, -IN_Gravity, 0.0);
    force -= IN_ForceK * gradient;
    force += IN_SurfaceTension * saturate(1.0 - density / max(IN_RestDensity, 1e-3)) * gradient;
    force += IN_ForceBoundary * (saturate(1.0 - place) - saturate(place - (size - 1.0)));
    velocity += force * IN_DeltaTime;
    float speed = length(velocity);
    if (speed > IN_MaxVelocity)
        velocity *= IN_MaxVelocity / speed;
    return velocity;
}

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    int3 cell = int3(id);
    if (!InsideGrid(cell))
        return;
    float3 gradient = 0.5 * float3(SmoothedAt(cell + int3(1, 0, 0)) - SmoothedAt(cell - int3(1, 0, 0)),
        SmoothedAt(cell + int3(0, 1, 0)) - SmoothedAt(cell - int3(0, 1, 0)),
        SmoothedAt(cell + int3(0, 0, 1)) - SmoothedAt(cell - int3(0, 0, 1)));
    float density = SmoothedAt(cell);
    float3 fraction0 = IN_Position0.Load(int4(cell, 0)).xyz;
    float3 fraction1 = IN_Position1.Load(int4(cell, 0)).xyz;
    float4 velocity0 = IN_Velocity0[cell];
    float4 velocity1 = IN_Velocity1[cell];
    if (velocity0.w > 0.0)
        velocity0.xyz = Accelerate(float3(cell) + fraction0, velocity0.xyz, gradient, density);
    if (velocity1.w > 0.0)
        velocity1.xyz = Accelerate(float3(cell) + fraction1, velocity1.xyz, gradient, density);
    OUT_Position0[id] = fraction0;
    OUT_Position1[id] = fraction1;
    OUT_Velocity0[id] = velocity0;
    OUT_Velocity1[id] = velocity1;
}
