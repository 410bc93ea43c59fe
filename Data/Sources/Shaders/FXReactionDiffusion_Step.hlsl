// Gray-Scott reaction-diffusion on a torus, four explicit Euler steps per dispatch:
//   U' = U + Du lap(U) - U V^2 + F (1 - U),   V' = V + Dv lap(V) + U V^2 - (F + k) V
// with Du 1, Dv 0.5, a time step of 1 and the 3 x 3 Laplacian (-1 centre, 0.2 sides, 0.05
// corners). A group owns a 24 x 24 tile and loads it with a border of four cells into group
// memory; each step shrinks the valid border by one cell, so after four steps the tile itself
// is exact. Four steps a frame rather than eight: the border's share of the work grows with
// the step count (eight cost twice as much on the software device, where this dispatch
// was the dearest part of the effect), at the price of a pattern growing at half the pace.
// A thread owns one column of that region and walks down it keeping the 3 x 3 neighbourhood
// in registers, so a cell costs three group-memory reads rather than nine (on a software
// device each such read is a load per lane). IN_Result holds the previous frame's state (U in
// x, V in y), OUT_Result receives the new one. On the first frames of the effect the state is
// seeded (U 1 everywhere, V 1 in discs scattered over a coarse grid), and so is any cell whose
// alpha is not the 1 this pass writes (a fresh target holds anything); on every beat a drop of
// V falls at a random place, so the pattern keeps growing in time with the music.
#include "FXCommon.hlsli"

cbuffer ReactionParameters : register(b1)
{
    float IN_Feed;
    float IN_Kill;
};

Texture2D<float4> IN_Result : register(t0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> OUT_Result : register(u0);

#define TILE 24
#define STEPS 4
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

// The Laplacian of the 3 x 3 neighbourhood, rows top to bottom and left to right.
float2 Laplacian(float2 a, float2 b, float2 c, float2 d, float2 e, float2 f, float2 g, float2 h, float2 i)
{
    float2 sum = 0.0;
    sum += 0.05 * a;
    sum += 0.2 * b;
    sum += 0.05 * c;
    sum += 0.2 * d;
    sum += -1.0 * e;
    sum += 0.2 * f;
    sum += 0.05 * g;
    sum += 0.2 * h;
    sum += 0.05 * i;
    return sum;
}

float2 Load(int index, bool fromA)
{
    return fromA ? StateA[index] : StateB[index];
}

// One column of the region, one thread each.
[numthreads(REGION, 1, 1)]
void CSMain(uint3 groupId : SV_GroupID, uint3 threadId : SV_GroupThreadID)
{
    uint width, height;
    OUT_Result.GetDimensions(width, height);
    int2 size = int2(width, height);
    int2 origin = int2(groupId.xy) * TILE - STEPS;
    int column = int(threadId.x);
    bool seeding = IN_Time.x < 0.1 || IN_Time.y <= 0.0;
    // A drop on the first frame of each beat, at a place the frame's randoms pick.
    bool drop = IN_Time.y > 0.0 && BeatPhase() * BeatSeconds < IN_Time.y;
    float2 dropCentre = (IN_Randoms.xy * 0.5 + 0.5) * float2(size);

    for (int row = 0; row < REGION; ++row)
    {
        // The region reaches at most STEPS cells past the grid's edges: wrap by one size.
        int2 cell = origin + int2(column, row);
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
        StateA[row * REGION + column] = state;
    }
    GroupMemoryBarrierWithGroupSync();

    // Unrolled, so that each step reads one of the two arrays, known when compiled, rather
    // than both and picking one. Step s only needs the cells at least s + 1 from the region's
    // edge (the rest would be wrong by then and are not read again), so it visits just those.
    [unroll] for (int step = 0; step < STEPS; ++step)
    {
        bool fromA = (step & 1) == 0;
        int border = step + 1;
        int x = column;
        if (x >= border && x < REGION - border)
        {
            // The rows above and at the first cell; each row down reads the next one.
            int above = (border - 1) * REGION + x;
            float2 a = Load(above - 1, fromA), b = Load(above, fromA), c = Load(above + 1, fromA);
            float2 d = Load(above + REGION - 1, fromA), e = Load(above + REGION, fromA), f = Load(above + REGION + 1, fromA);
            for (int y = border; y < REGION - border; ++y)
            {
                int below = (y + 1) * REGION + x;
                float2 g = Load(below - 1, fromA), h = Load(below, fromA), i = Load(below + 1, fromA);
                float2 lap = Laplacian(a, b, c, d, e, f, g, h, i);
                float2 uv = e;
                float reaction = uv.x * uv.y * uv.y;
                float2 next;
                next.x = uv.x + lap.x - reaction + IN_Feed * (1.0 - uv.x);
                next.y = uv.y + 0.5 * lap.y + reaction - (IN_Feed + IN_Kill) * uv.y;
                next = saturate(next);
                if (fromA)
                    StateB[y * REGION + x] = next;
                else
                    StateA[y * REGION + x] = next;
                a = d; b = e; c = f;
                d = g; e = h; f = i;
            }
        }
        GroupMemoryBarrierWithGroupSync();
    }

    if (column >= STEPS && column < STEPS + TILE)
        for (int row = STEPS; row < STEPS + TILE; ++row)
        {
            int2 own = int2(groupId.xy) * TILE + int2(column, row) - STEPS;
            if (all(own < size))
            {
                uint index = row * REGION + column;
                float2 result = (STEPS & 1) == 0 ? StateA[index] : StateB[index];
                OUT_Result[own] = float4(result, 0.0, 1.0);
            }
        }
}
