// Shared by the fluid passes. Particle-in-cell on a grid of cells, up to two particles per
// cell: position texture s holds particle s's place inside its cell (0 to 1 on each axis),
// velocity texture s its velocity in cells per unit of IN_DeltaTime (xyz) and its mass (w,
// 0 for an empty slot). Density holds per cell: x the mass in the cell, y the kernel-smoothed
// density (1 for a uniform fill of one unit of mass per cell).

cbuffer FluidConstants : register(b0)
{
    float IN_Time;
    float IN_DeltaTime;
    float4 IN_SimulationSize;
    int4 IN_SimulationSizeInteger;
    float IN_SurfaceTension;
    float IN_SurfaceTensionRadius;
    float IN_InitialParticleDensity;
    float IN_RestDensity;
    float IN_Gravity;
    float IN_ForceK;
    float IN_ForceCoefA;
    float IN_ForceBoundary;
    float IN_MaxVelocity;
};

// A fraction at or near 1 would round to the next cell in the position format.
static const float MaxFraction = 0.99;

bool InsideGrid(int3 cell)
{
    return all(cell >= 0) && all(cell < IN_SimulationSizeInteger.xyz);
}

// Smoothing kernel over a distance in cells: exp(A (r / R)^2).
float Kernel(float distance)
{
    float r = distance / max(IN_SurfaceTensionRadius, 1e-3);
    return exp(IN_ForceCoefA * r * r);
}

// The kernel summed over a full lattice of one particle per cell centre, so that a uniform
// fill has smoothed density 1.
float KernelNorm()
{
    float sum = 0.0;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
                sum += Kernel(length(float3(x, y, z)));
    return sum;
}
