// Particle-in-cell advection that conserves mass exactly. Every cell gathers, from its 27
// neighbours, the particles whose new place (old place + velocity x IN_DeltaTime, the step
// limited to under one cell per axis, mirrored at the walls of the closed box) falls inside
// it. Every particle's move is computed with the same arithmetic wherever it is read, so each
// particle lands in exactly one cell. The first two arrivals (in the order of their source
// cells, z, then y, then x, then slot) take the two slots; later arrivals merge into the
// second slot (masses add, place and velocity are mass-weighted means).
//
// A thread walks a column of the grid along z. It reads each plane of the column's 3 x 3
// neighbourhood once, moves its particles and hands those that land in the column to the
// cell one below, in or one above the plane; the cell below is then complete (its three
// source planes were read in order) and is written.
#include "FXFluidSim3D_Common.hlsli"

[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> IN_Position0 : register(u4);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> IN_Position1 : register(u5);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Velocity0 : register(u6);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> IN_Velocity1 : register(u7);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);

// The arrivals of one cell so far: how many, the first, and the mass-weighted sums of the
// later ones.
struct FArrivals
{
    uint Count;
    float3 Place0;
    float4 Velocity0;
    float3 PlaceSum;
    float3 VelocitySum;
    float MassSum;
};

FArrivals NoArrivals()
{
    FArrivals arrivals;
    arrivals.Count = 0;
    arrivals.Place0 = float3(0.5, 0.5, 0.5);
    arrivals.Velocity0 = float4(0.0, 0.0, 0.0, 0.0);
    arrivals.PlaceSum = float3(0.0, 0.0, 0.0);
    arrivals.VelocitySum = float3(0.0, 0.0, 0.0);
    arrivals.MassSum = 0.0;
    return arrivals;
}

void Arrive(inout FArrivals arrivals, bool lands, float3 inside, float4 velocity)
{
    bool first = lands && arrivals.Count == 0;
    arrivals.Place0 = first ? inside : arrivals.Place0;
    arrivals.Velocity0 = first ? velocity : arrivals.Velocity0;
    float mass = lands && !first ? velocity.w : 0.0;
    arrivals.PlaceSum += mass * inside;
    arrivals.VelocitySum += mass * velocity.xyz;
    arrivals.MassSum += mass;
    arrivals.Count += lands ? 1 : 0;
}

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

// Moves one particle of the cell at `offset` (x, y) from the column in the plane, and hands it
// to the column's cell below, in or above the plane when it lands there.
void MoveParticle(int3 source, int2 offset, bool inside, float4 velocity, float3 fraction, inout FArrivals below,
    inout FArrivals here, inout FArrivals above)
{
    float3 newVelocity = velocity.xyz;
    float3 place;
    Move(source, min(fraction, MaxFraction), newVelocity, place);
    int3 cell = int3(floor(place));
    int3 step = cell - source;
    bool lands = inside && velocity.w > 0.0 && all(step.xy == -offset);
    float3 within = place - float3(cell);
    float4 moved = float4(newVelocity, velocity.w);
    Arrive(below, lands && step.z == -1, within, moved);
    Arrive(here, lands && step.z == 0, within, moved);
    Arrive(above, lands && step.z == 1, within, moved);
}

void MovePlane(int2 column, int z, inout FArrivals below, inout FArrivals here, inout FArrivals above)
{
    [unroll] for (int dy = -1; dy <= 1; ++dy)
        [unroll] for (int dx = -1; dx <= 1; ++dx)
        {
            int3 source = int3(column.x + dx, column.y + dy, z);
            bool inside = InsideGrid(source);
            // Cells outside the grid read an edge cell and count as empty.
            int3 at = clamp(source, int3(0, 0, 0), IN_SimulationSizeInteger.xyz - 1);
            MoveParticle(source, int2(dx, dy), inside, IN_Velocity0[at], IN_Position0[at], below, here, above);
            MoveParticle(source, int2(dx, dy), inside, IN_Velocity1[at], IN_Position1[at], below, here, above);
        }
}

void Store(int3 cell, FArrivals arrivals)
{
    float3 place1 = float3(0.5, 0.5, 0.5);
    float4 velocity1 = float4(0.0, 0.0, 0.0, 0.0);
    if (arrivals.Count >= 2)
    {
        place1 = arrivals.PlaceSum / arrivals.MassSum;
        velocity1 = float4(arrivals.VelocitySum / arrivals.MassSum, arrivals.MassSum);
    }
    OUT_Position0[cell] = clamp(arrivals.Place0, 0.0, MaxFraction);
    OUT_Position1[cell] = clamp(place1, 0.0, MaxFraction);
    OUT_Velocity0[cell] = arrivals.Velocity0;
    OUT_Velocity1[cell] = velocity1;
}

[numthreads(FLUID_BLOCK, FLUID_BLOCK, 1)]
void CSMain(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    int2 column = int2(group.xy * FLUID_BLOCK + thread.xy);
    int z0 = int(group.z) * FLUID_BLOCK;
    if (any(column >= IN_SimulationSizeInteger.xy))
        return;
    // Arrivals of the cells one below, in and one above the plane about to be read; the
    // particles of the plane under the block only matter for the block's first cell.
    FArrivals unused = NoArrivals();
    FArrivals below = NoArrivals();
    FArrivals here = NoArrivals();
    MovePlane(column, z0 - 1, unused, below, here);
    int end = min(z0 + FLUID_BLOCK, IN_SimulationSizeInteger.z);
    for (int z = z0; z < end; ++z)
    {
        FArrivals above = NoArrivals();
        MovePlane(column, z, below, here, above);
        // The plane above the cell below has been read: that cell has all its arrivals...
        if (z > z0)
            Store(int3(column, z - 1), below);
        below = here;
        here = above;
    }
    // ...and the block's last cell takes those of the plane above the block.
    FArrivals unusedAbove = NoArrivals();
    MovePlane(column, end, below, here, unusedAbove);
    Store(int3(column, end - 1), below);
}
