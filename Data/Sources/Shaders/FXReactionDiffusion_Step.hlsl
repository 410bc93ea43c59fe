// Gray-Scott reaction-diffusion on a torus, eight explicit Euler steps per dispatch:
//   U' = U + Du lap(U) - U V^2 + F (1 - U),   V' = V + Dv lap(V) + U V^2 - (F + k) V
// with Du 1, Dv 0.5, a time step of 1 and the 3 x 3 Laplacian (-1 centre, 0.2 sides, 0.05
// corners). A group of 24 x 24 threads owns a 24 x 24 tile and loads it with a border of
// eight cells into group memory; each step shrinks the valid border by one cell, so after
// eight steps the tile itself is exact. IN_Result holds the previous frame's state (U in x, V in
// y), OUT_Result receives the new one. On the first frames of the effect the state is seeded
// (U 1 everywhere, V 1 in discs scattered over a coarse grid), and so is any cell whose alpha is not the 1
// this pass writes (a fresh target holds anything); on every beat a drop of V falls at a random
// place, so the pattern keeps growing in time with the music.
#include "FXCommon.hlsli"

cbuffer ReactionParameters : register(b1)
{
    float IN_Feed;
    float IN_Kill;
};

Texture2D<float4> IN_Result : register(t0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> OUT_Result : register(u0);

#define TILE 24
#define STEPS 8
#define REGION (TILE + 2 * STEPS)
#define REGION_CELLS (REGION * REGION)

groupshared float2 StateA[REGION_CELLS];
groupshared float2 StateB[REGION_CELLS];

float2 Seed(int2 cell)
{
    int2 block = cell / 20;
    float2 jitter = float2(Hash21(float2(block) + 0.37), Hash21(float2(block) + 5.11));
    float2 centre = float2(block * 20) + 7.0 + jitter * 6.0;
    float radius = 3.0 + 3.0 * Hash21(float2(block) + 9.73);
    bool spot = Hash21(float2(block) + 2.29) > 0.15 && length(float2(cell) + 0.5 - centre) < radius;
    return float2(1.0, spot ? 1.0 : 0.0);
}

float2 Laplacian(int x, int y, bool fromA)
{
    float2 sum = 0.0;
    [unroll] for (int dy = -1; dy <= 1; ++dy)
        [unroll] for (int dx = -1; dx <= 1; ++dx)
        {
            float weight = (dx == 0 && dy == 0) ? -1.0 : ((dx == 0 || dy == 0) ? 0.2 : 0.05);
            int index = (y + dy) * REGION + (x + dx);
            sum += weight * (fromA ? StateA[index] : StateB[index]);
        }
    return sum;
}

[numthreads(TILE, TILE, 1)]
void CSMain(uint3 groupId : SV_GroupID, uint3 threadId : SV_GroupThreadID)
{
    uint width, height;
    OUT_Result.GetDimensions(width, height);
    int2 size = int2(width, height);
    int2 origin = int2(groupId.xy) * TILE - STEPS;
    uint flat = threadId.y * TILE + threadId.x;
    bool seeding = IN_Time.x < 0.1 || IN_Time.y <= 0.0;
    // A drop on the first frame of each beat, at a place the frame's randoms pick.
    bool drop = IN_Time.y > 0.0 && BeatPhase() * BeatSeconds < IN_Time.y;
    float2 dropCentre = (IN_Randoms.xy * 0.5 + 0.5) * float2(size);

    for (uint i = flat; i < REGION_CELLS; i += TILE * TILE)
    {
        int2 local = int2(i % REGION, i / REGION);
        // The region reaches at most STEPS cells past the grid's edges: wrap by one size.
        int2 cell = origin + local;
        cell += size * int2(cell < 0) - size * int2(cell >= size);
        // A state never written by this pass (alpha not 1) is seeded as well.
        float4 previous = IN_Result.Load(int3(cell, 0));
        float2 state = previous.xy;
        if (seeding || previous.w != 1.0)
            state = Seed(cell);
        if (drop)
        {
            float2 d = abs(float2(cell) - dropCentre);
            d = min(d, float2(size) - d);
            if (dot(d, d) < 16.0)
                state = float2(0.5, 1.0);
        }
        StateA[i] = state;
    }
    GroupMemoryBarrierWithGroupSync();

    // Unrolled, so that each step reads one of the two arrays, known when compiled, rather
    // than both and picking one.
    // Step s only needs the cells at least s + 1 from the region's edge (the rest would be
    // wrong by then and are not read again), so it visits just those.
    [unroll] for (int step = 0; step < STEPS; ++step)
    {
        bool fromA = (step & 1) == 0;
        int border = step + 1;
        int span = REGION - 2 * border;
        for (uint k = flat; k < uint(span * span); k += TILE * TILE)
        {
            int x = border + int(k % uint(span));
            int y = border + int(k / uint(span));
            uint j = uint(y * REGION + x);
            float2 uv = fromA ? StateA[j] : StateB[j];
            float2 lap = Laplacian(x, y, fromA);
            float reaction = uv.x * uv.y * uv.y;
            float2 next;
            next.x = uv.x + lap.x - reaction + IN_Feed * (1.0 - uv.x);
            next.y = uv.y + 0.5 * lap.y + reaction - (IN_Feed + IN_Kill) * uv.y;
            next = saturate(next);
            if (fromA)
                StateB[j] = next;
            else
                StateA[j] = next;
        }
        GroupMemoryBarrierWithGroupSync();
    }

    int2 own = int2(groupId.xy) * TILE + int2(threadId.xy);
    if (all(own < size))
    {
        uint index = (threadId.y + STEPS) * REGION + threadId.x + STEPS;
        float2 result = (STEPS & 1) == 0 ? StateA[index] : StateB[index];
        OUT_Result[own] = float4(result, 0.0, 1.0);
    }
}
