// Per cell: the mass it holds and the smoothed density of the particles in it and its 26
// neighbours (kernel over the distance from the cell centre).
//
// A thread walks a column of the grid along z. Each plane of the column's 3 x 3
// neighbourhood is read once and its particles' kernel weights summed for the three cells of
// the column they reach (the one below, the one beside and the one above the plane), so that
// a cell adds three plane sums instead of reading 27 cells.
#include "FXFluidSim3D_Common.hlsli"

[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> IN_Position0 : register(u1);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> IN_Position1 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Velocity0 : register(u3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Velocity1 : register(u4);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u0);

// A particle's kernel weights for the column's cells one below, in and one above its plane:
// with d its offset from the centre of the column's cell in the plane and r2 the squared
// distance across the column, exp2(scale (r2 + (d.z - k)^2)) for k = -1, 0, 1, which is
// A E B, A and A E / B with A = exp2(scale (r2 + d.z^2)), B = exp2(2 scale d.z) and
// E = exp2(scale): two exponentials instead of three. B's exponent is held in range so that
// a very narrow kernel gives small weights rather than 0 x infinity.
float3 Weights(float3 d, float mass, float scale, float neighbour)
{
    float a = mass * exp2(scale * dot(d, d));
    float b = exp2(clamp(2.0 * scale * d.z, -126.0, 126.0));
    float an = a * neighbour;
    return float3(an * b, a, an / b);
}

// One plane's particles, weighted for the column's cells one below (x), in (y) and one above
// (z) the plane, and the mass of the column's
// own cell in the plane (w).
float4 PlaneSums(int2 column, int z, float scale, float neighbour)
{
    float3 centre = float3(float(column.x), float(column.y), float(z)) + 0.5;
    float4 sums = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int dy = -1; dy <= 1; ++dy)
        [unroll] for (int dx = -1; dx <= 1; ++dx)
        {
            int3 source = int3(column.x + dx, column.y + dy, z);
            // Cells outside the grid read an edge cell and weigh nothing.
            int3 at = clamp(source, int3(0, 0, 0), IN_SimulationSizeInteger.xyz - 1);
            float keep = InsideGrid(source) ? 1.0 : 0.0;
            float mass0 = keep * IN_Velocity0[at].w;
            float mass1 = keep * IN_Velocity1[at].w;
            sums.xyz += Weights(float3(source) + IN_Position0[at] - centre, mass0, scale, neighbour);
            sums.xyz += Weights(float3(source) + IN_Position1[at] - centre, mass1, scale, neighbour);
            if (dx == 0 && dy == 0)
                sums.w = mass0 + mass1;
        }
    return sums;
}

[numthreads(FLUID_BLOCK, FLUID_BLOCK, 1)]
void CSMain(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    int2 column = int2(group.xy * FLUID_BLOCK + thread.xy);
    int z0 = int(group.z) * FLUID_BLOCK;
    if (any(column >= IN_SimulationSizeInteger.xy))
        return;
    float scale = KernelScale();
    float norm = KernelNorm(scale);
    float neighbour = exp2(scale);
    float4 below = PlaneSums(column, z0 - 1, scale, neighbour);
    float4 here = PlaneSums(column, z0, scale, neighbour);
    int end = min(z0 + FLUID_BLOCK, IN_SimulationSizeInteger.z);
    for (int z = z0; z < end; ++z)
    {
        float4 above = PlaneSums(column, z + 1, scale, neighbour);
        // The plane below reaches this cell as its cell one above, the plane above as its
        // cell one below.
        float smoothed = below.z + here.y + above.x;
        OUT_Density[int3(column, z)] = float4(here.w, smoothed / norm, 0.0, 0.0);
        below = here;
        here = above;
    }
}
