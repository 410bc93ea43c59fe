// Particle-in-cell advection that conserves mass exactly. Every cell gathers, from its 27
// neighbours, the particles whose new place (old place + velocity x IN_DeltaTime, the step
// limited to under one cell per axis, mirrored at the walls of the closed box) falls inside
// it. Every cell computes a particle's new place with the same arithmetic, so each particle
// lands in exactly one cell. The first two arrivals take the two slots; later arrivals merge
// into the second slot (masses add, place and velocity are mass-weighted means).
#include "FXFluidSim3D_Common.hlsli"

Texture3D<float4> IN_Position0 : register(t0);
Texture3D<float4> IN_Position1 : register(t1);
Texture3D<float4> IN_Velocity0 : register(t2);
Texture3D<float4> IN_Velocity1 : register(t3);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);

// New place (in cells, whole grid) and velocity of a particle; the velocity flips on a wall.
void Move(int3 cell, float3 fraction, inout float3 velocity, out float3 place)
{
    float3 size = IN_SimulationSize.xyz;
    float3 step = clamp(velocity * IN_DeltaTime, -0.999, 0.999);
    place = float3(cell) + fraction + step;
    [unroll] for (int axis = 0; axis < 3; ++axis)
    {
        if (place[axis] < 0.0)
        {
            place[axis] = -place[axis];
            velocity[axis] = abs(velocity[axis]);
        }
        else if (place[axis] >= size[axis])
        {
            place[axis] = 2.0 * size[axis] - place[axis];
            velocity[axis] = -abs(velocity[axis]);
        }
        place[axis] = clamp(place[axis], 0.0, size[axis] - 0.01);
    }
}

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    int3 cell = int3(id);
    if (!InsideGrid(cell))
        return;
    float3 place[2] = {float3(0.5, 0.5, 0.5), float3(0.5, 0.5, 0.5)};
    float4 velocity[2] = {float4(0, 0, 0, 0), float4(0, 0, 0, 0)};
    uint arrivals = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                int3 source = cell + int3(dx, dy, dz);
                if (!InsideGrid(source))
                    continue;
                int4 at = int4(source, 0);
                for (int slot = 0; slot < 2; ++slot)
                {
                    float4 v = slot == 0 ? IN_Velocity0.Load(at) : IN_Velocity1.Load(at);
                    if (v.w <= 0.0)
                        continue;
                    float3 fraction = min(slot == 0 ? IN_Position0.Load(at).xyz : IN_Position1.Load(at).xyz, MaxFraction);
                    float3 moved;
                    float3 newVelocity = v.xyz;
                    Move(source, fraction, newVelocity, moved);
                    if (any(int3(floor(moved)) != cell))
                        continue;
                    float3 inside = moved - float3(cell);
                    if (arrivals < 2)
                    {
                        place[arrivals] = inside;
                        velocity[arrivals] = float4(newVelocity, v.w);
                    }
                    else
                    {
                        float mass = velocity[1].w + v.w;
                        place[1] = (place[1] * velocity[1].w + inside * v.w) / mass;
                        velocity[1] = float4((velocity[1].xyz * velocity[1].w + newVelocity * v.w) / mass, mass);
                    }
                    ++arrivals;
                }
            }
    OUT_Position0[id] = clamp(place[0], 0.0, MaxFraction);
    OUT_Position1[id] = clamp(place[1], 0.0, MaxFraction);
    OUT_Velocity0[id] = velocity[0];
    OUT_Velocity1[id] = velocity[1];
}
