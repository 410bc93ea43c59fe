// Screen-space ambient occlusion of the scene depth, evaluated at half resolution: each thread
// takes one 2 x 2 block of pixels, 8 x 8 threads (16 x 16 pixels) per group.
// The block's first pixel gives the view-space position, and the neighbouring blocks' first
// pixels whose depths continue the surface best give the normal; they span a
// hemisphere whose 8 directions, jittered per block and per frame, are occluded where the scene
// lies in front of their samples, weighted down with their depth distance. The 8 directions are
// shared out over each 2 x 2 quad of blocks (two each), and each block pools the sums of the 3 x 3
// blocks round it that lie on its surface (18 directions). Every pixel then takes the occlusion of its nearest blocks on
// its own surface (bilinear weights, blocks whose view depth differs by more than 5 % left out),
// so edges stay sharp. Depth reads are what the pass costs on a software rasteriser: this
// gathers each pixel once and reads about one more depth per pixel.
// 1 is unoccluded, matching the full-white texture that stands in when the pass is off.

cbuffer SSAOConstants : register(b0)
{
    uint4 IN_FrameSize;
    float4 IN_InvFrameSize;
    float4 IN_CameraPosition;
    float4 IN_CameraDirection;
    // (near, far, field of view in radians, aspect)
    float4 IN_CameraParams;
    // (0, 0, j2, j1), j in [-1, 1], new each frame.
    float4 IN_TemporalJitter;
    float4x4 IN_CameraMatrix;
    float4x4 IN_CameraMatrixInverse;
    float4x4 IN_ProjectionMatrix;
    float4x4 IN_ProjectionMatrixInverse;
    float4x4 IN_CameraProjectionMatrix;
    float4x4 IN_CameraProjectionMatrixInverse;
    // (distance, coverage, exponent, 0)
    float4 IN_SSAOParams;
};

Texture2D<float> IN_DepthBuffer : register(t0);
// Point sampling with clamped edges, for gathering each block's four depths at once.
SamplerState IN_PointSampler : register(s0);
[[vk::image_format("r8")]] RWTexture2D<float> IN_SSAOTarget : register(u0);

static const float TwoPi = 6.28318531;

// First-pixel depths of the group's blocks with a border of two blocks, for the normals.
#define TILE 12
groupshared float TileDepth[TILE * TILE];
// Per block of the group: its occlusion sum over its two directions with its view depth, then
// its view depth with the pooled darkening (1 - occlusion). Pairs, so that one read of a
// neighbour gives both: each read at a per-thread index costs a load per lane.
groupshared float2 BlockSum[64];
groupshared float2 BlockDarkening[64];

uint RotateLeft(uint x, uint k)
{
    return (x << k) | (x >> (32u - k));
}

uint WangHash(uint h)
{
    h = (h ^ 61u) ^ (h >> 16u);
    h *= 9u;
    h ^= h >> 4u;
    h *= 0x27D4EB2Du;
    h ^= h >> 15u;
    return h;
}

// xoroshiro64*.
void Advance(inout uint2 state)
{
    state.y ^= state.x;
    state.x = RotateLeft(state.x, 26u) ^ state.y ^ (state.y << 9u);
    state.y = RotateLeft(state.y, 13u);
}

float NextRandom(inout uint2 state)
{
    const uint output = state.x * 0x9E3779BBu;
    Advance(state);
    return asfloat(0x3F800000u | (output >> 9u)) - 1.0;
}

float DepthAt(int2 pixel)
{
    return IN_DepthBuffer.Load(int3(clamp(pixel, int2(0, 0), int2(IN_FrameSize.xy) - 1), 0));
}

// A first-pixel depth of the tile: block offset from the group's first block, -2 to 9 on each axis.
float TileDepthAt(int2 local)
{
    return TileDepth[(local.y + 2) * TILE + local.x + 2];
}

float3 ViewPosition(float2 pixel, float depth)
{
    const float4 clip = float4((pixel.x * IN_InvFrameSize.x - 0.5) * 2.0, (pixel.y * IN_InvFrameSize.y - 0.5) * -2.0, depth, 1.0);
    const float4 view = mul(clip, IN_ProjectionMatrixInverse);
    return view.xyz / view.w;
}

float ViewDepth(float depth)
{
    return (depth * IN_ProjectionMatrixInverse[2].z + IN_ProjectionMatrixInverse[3].z) / (depth * IN_ProjectionMatrixInverse[2].w + IN_ProjectionMatrixInverse[3].w);
}

// The difference towards the neighbouring block (-1 or +1 along the axis) whose depth the centre
// continues best, always from the lower to the higher pixel.
float3 SurfaceStep(int2 pixel, int2 local, int2 axis, float centreDepth, float3 centre)
{
    const float before = TileDepthAt(local - axis), beforeNext = TileDepthAt(local - axis * 2);
    const float after = TileDepthAt(local + axis), afterNext = TileDepthAt(local + axis * 2);
    const float errorBefore = abs(centreDepth - (2.0 * before - beforeNext));
    const float errorAfter = abs(centreDepth - (2.0 * after - afterNext));
    if (errorAfter <= errorBefore)
        return ViewPosition(float2(pixel + axis * 2), after) - centre;
    return centre - ViewPosition(float2(pixel - axis * 2), before);
}

uint ReverseThreeBits(uint i)
{
    return ((i & 1u) << 2u) | (i & 2u) | ((i & 4u) >> 2u);
}

// Whether a block's view depth lies on the surface of a pixel at view depth z.
bool SameSurface(float blockDepth, float z)
{
    return abs(blockDepth - z) <= 0.05 * abs(z);
}

// One candidate block (view depth, darkening) of a pixel at view depth z with its bilinear weight.
void Blend(float2 block, float weight, float z, inout float weighted, inout float weights, inout float nearestGap, inout float nearest)
{
    const float gap = abs(block.x - z);
    if (weight > 0.0 && gap < nearestGap)
    {
        nearestGap = gap;
        nearest = block.y;
    }
    if (SameSurface(block.x, z))
    {
        weighted += weight * block.y;
        weights += weight;
    }
}

// A pixel at view depth z from its candidate blocks (the block, the next along x, along y and
// diagonally) with their bilinear weights: those on its surface, or where none is, the nearest in
// depth.
void Store(int2 target, float z, float2 b0, float2 b1, float2 b2, float2 b3, float4 bilinear)
{
    float weighted = 0.0, weights = 0.0;
    float nearestGap = 3.402823e38, nearest = b0.y;
    Blend(b0, bilinear.x, z, weighted, weights, nearestGap, nearest);
    Blend(b1, bilinear.y, z, weighted, weights, nearestGap, nearest);
    Blend(b2, bilinear.z, z, weighted, weights, nearestGap, nearest);
    Blend(b3, bilinear.w, z, weighted, weights, nearestGap, nearest);
    const float value = weights > 0.0 ? weighted / weights : nearest;
    if (all(target < int2(IN_FrameSize.xy)))
    {
        const float2 uv = (float2(target) + 0.5) * IN_InvFrameSize.xy;
        const float fade = sqrt(saturate(32.0 * uv.x * uv.y * max(0.997 - uv.x, 0.0) * max(0.997 - uv.y, 0.0)));
        IN_SSAOTarget[target] = 1.0 - fade * value;
    }
}

[numthreads(8, 8, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID, uint3 groupThread : SV_GroupThreadID, uint3 groupId : SV_GroupID, uint flat : SV_GroupIndex)
{
    // Threads whose block lies beyond the frame take part in the group's exchanges with clamped
    // depths and write nothing.
    const int2 block = int2(threadId.xy);
    const int2 pixel = block * 2;
    // The block's four depths: gathered around the corner the block's pixels share (w the first
    // pixel, z the one right of it, x the one below, y the diagonal one).
    const float4 gathered = IN_DepthBuffer.GatherRed(IN_PointSampler, (float2(pixel) + 1.0) * IN_InvFrameSize.xy);
    TileDepth[(groupThread.y + 2) * TILE + groupThread.x + 2] = gathered.w;
    // The border's 80 first pixels: two rows above, two below, two columns each side between.
    const int2 groupBlock = int2(groupId.xy) * 8;
    for (uint t = flat; t < 80u; t += 64u)
    {
        int2 cell;
        if (t < 48u)
            cell = int2(int(t % 12u), t < 24u ? int(t / 12u) : 10 + int((t - 24u) / 12u));
        else
            cell = int2(int((t - 48u) % 4u) < 2 ? int((t - 48u) % 4u) : 8 + int((t - 48u) % 4u), 2 + int((t - 48u) / 4u));
        TileDepth[cell.y * TILE + cell.x] = DepthAt((groupBlock + cell - 2) * 2);
    }
    GroupMemoryBarrierWithGroupSync();

    const int2 local = int2(groupThread.xy);
    uint2 random = uint2(WangHash((threadId.x << 16u) | threadId.y), WangHash(uint(abs(IN_TemporalJitter.z) * 1024.0)));
    Advance(random);

    const float depth = TileDepthAt(local);
    const float3 position = ViewPosition(float2(pixel), depth);
    float3 normal = normalize(cross(SurfaceStep(pixel, local, int2(0, 1), depth, position), SurfaceStep(pixel, local, int2(1, 0), depth, position)));
    // Towards the eye at the view-space origin, whichever the camera's handedness.
    if (dot(normal, position) > 0.0)
        normal = -normal;

    const float3 seed = float3(NextRandom(random), NextRandom(random), NextRandom(random)) * 2.0 - 1.0;
    const float3 tangent = normalize(seed - normal * dot(seed, normal));
    const float3 bitangent = cross(normal, tangent);

    const float distance = IN_SSAOParams.x;
    const float k = 0.3 - 0.29 * saturate(IN_SSAOParams.y);
    // This block's two of the 8 directions (steeper to flatter, turning by halves, quarters and
    // eighths): every fourth, from its place in the quad.
    const uint first = (threadId.x & 1u) | ((threadId.y & 1u) << 1u);
    float occlusion = 0.0;
    [unroll]
    for (uint j = 0; j < 2u; ++j)
    {
        const uint i = first + j * 4u;
        const float cosTheta = 1.0 - float(i) / 8.0;
        const float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        const float phi = TwoPi * float(ReverseThreeBits(i)) / 8.0;
        const float3 direction = bitangent * (sinTheta * sin(phi)) + tangent * (sinTheta * cos(phi)) + normal * cosTheta;
        const float radius = distance * (0.2 + 0.8 * NextRandom(random));
        const float4 clip = mul(float4(position + direction * radius, 1.0), IN_ProjectionMatrix);
        const float2 screen = float2(clip.x / clip.w * 0.5 + 0.5, clip.y / clip.w * -0.5 + 0.5);
        if (all(screen >= 0.0) && all(screen < 1.0))
        {
            const float sceneDepth = DepthAt(int2(screen * float2(IN_FrameSize.xy)));
            // The scene's distance along the view axis against the sample's (clip w), whichever way
            // the view axis points (a right-handed view looks down -z, a left-handed one down +z).
            const float weight = 1.0 - min(k * abs(abs(ViewDepth(sceneDepth)) - clip.w), 1.0);
            if (sceneDepth < clip.z / clip.w)
                occlusion += weight;
        }
    }
    BlockSum[flat] = float2(occlusion, position.z);
    GroupMemoryBarrierWithGroupSync();

    // Pool the sums of the 3 x 3 blocks round this one (within the group; every such window holds
    // all four places of a quad, so all 8 directions) over the blocks on this block's surface.
    // Every neighbour is read (clamped into the group) and those outside count for nothing.
    float sum = 0.0, directions = 0.0;
    [unroll]
    for (int dy = -1; dy <= 1; ++dy)
    {
        [unroll]
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int2 at = local + int2(dx, dy);
            const int2 clamped = clamp(at, int2(0, 0), int2(7, 7));
            const float2 other = BlockSum[clamped.y * 8 + clamped.x];
            if (all(at == clamped) && SameSurface(other.y, position.z))
            {
                sum += other.x;
                directions += 2.0;
            }
        }
    }
    // Darkening rather than occlusion, so that an unoccluded surface blends to exactly 0.
    const float darkening = 1.0 - pow(saturate(1.0 - sum / max(directions, 2.0)), IN_SSAOParams.z);
    BlockDarkening[flat] = float2(position.z, darkening);
    GroupMemoryBarrierWithGroupSync();

    // Each pixel of the block from the blocks around it: the block itself, and half-way to the
    // next block on the axes where the pixel is the block's second; within the group. The three
    // neighbours are read once for all four pixels.
    const int2 next = min(local + 1, int2(7, 7));
    const float2 own = float2(position.z, darkening);
    const float2 right = BlockDarkening[local.y * 8 + next.x];
    const float2 below = BlockDarkening[next.y * 8 + local.x];
    const float2 diagonal = BlockDarkening[next.y * 8 + next.x];
    Store(pixel, ViewDepth(gathered.w), own, own, own, own, float4(1.0, 0.0, 0.0, 0.0));
    Store(pixel + int2(1, 0), ViewDepth(gathered.z), own, right, own, right, float4(0.5, 0.5, 0.0, 0.0));
    Store(pixel + int2(0, 1), ViewDepth(gathered.x), own, own, below, below, float4(0.5, 0.0, 0.5, 0.0));
    Store(pixel + int2(1, 1), ViewDepth(gathered.y), own, right, below, diagonal, float4(0.25, 0.25, 0.25, 0.25));
}
