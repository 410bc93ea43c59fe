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

// Smoothing kernel exp(A (r / R)^2) over a distance r in cells, taken as exp2(scale r^2)
// with the scale of KernelScale.
float KernelScale()
{
    float radius = max(IN_SurfaceTensionRadius, 1e-3);
    return IN_ForceCoefA * 1.44269504 / (radius * radius);
}

// The kernel summed over a full lattice of one particle per cell centre, so that a uniform
// fill has smoothed density 1: the centre, 6 faces, 12 edges and 8 corners at r^2 = 0 to 3.
float KernelNorm(float scale)
{
    float face = exp2(scale);
    return 1.0 + face * (6.0 + face * (12.0 + face * 8.0));
}

// The passes that read a cell's 26 neighbours run 8 x 8 threads per group of the dispatch's
// 8 x 8 x 8 cells: each thread walks its column of 8 cells along z and reads each plane of
// its 3 x 3 neighbourhood once, instead of each cell reading all 27 neighbours. Inputs are
// read as storage images, which a CPU driver loads more cheaply than sampled textures.
#define FLUID_BLOCK 8
