// Screen-space ambient occlusion: one thread per pixel of the scene depth, 8 x 8 per group.
// The pixel's view-space position and normal (from the neighbours whose depths continue the
// surface best) span a hemisphere; 16 samples on it, jittered per pixel and per frame, are
// occluded where the scene lies in front of them, weighted down with their depth distance.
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
[[vk::image_format("r8")]] RWTexture2D<float> IN_SSAOTarget : register(u0);

static const float TwoPi = 6.28318531;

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

float3 ViewPosition(int2 pixel, float depth)
{
    const float4 clip = float4((float(pixel.x) * IN_InvFrameSize.x - 0.5) * 2.0, (float(pixel.y) * IN_InvFrameSize.y - 0.5) * -2.0, depth, 1.0);
    const float4 view = mul(clip, IN_ProjectionMatrixInverse);
    return view.xyz / view.w;
}

// The difference towards the side (-1 or +1 along the axis) whose depth the centre continues
// best, always from the lower to the higher pixel.
float3 SurfaceStep(int2 pixel, int2 axis, float centreDepth, float3 centre)
{
    const float before = DepthAt(pixel - axis), beforeNext = DepthAt(pixel - axis * 2);
    const float after = DepthAt(pixel + axis), afterNext = DepthAt(pixel + axis * 2);
    const float errorBefore = abs(centreDepth - (2.0 * before - beforeNext));
    const float errorAfter = abs(centreDepth - (2.0 * after - afterNext));
    if (errorAfter <= errorBefore)
        return ViewPosition(pixel + axis, after) - centre;
    return centre - ViewPosition(pixel - axis, before);
}

uint ReverseFourBits(uint i)
{
    return ((i & 1u) << 3u) | ((i & 2u) << 1u) | ((i & 4u) >> 1u) | ((i & 8u) >> 3u);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID)
{
    if (any(threadId.xy >= IN_FrameSize.xy))
        return;
    const int2 pixel = int2(threadId.xy);
    uint2 random = uint2(WangHash((threadId.x << 16u) | threadId.y), WangHash(uint(abs(IN_TemporalJitter.z) * 1024.0)));
    Advance(random);

    const float depth = DepthAt(pixel);
    const float3 position = ViewPosition(pixel, depth);
    float3 normal = normalize(cross(SurfaceStep(pixel, int2(0, 1), depth, position), SurfaceStep(pixel, int2(1, 0), depth, position)));
    // Towards the eye at the view-space origin, whichever the camera's handedness.
    if (dot(normal, position) > 0.0)
        normal = -normal;

    const float3 seed = float3(NextRandom(random), NextRandom(random), NextRandom(random)) * 2.0 - 1.0;
    const float3 tangent = normalize(seed - normal * dot(seed, normal));
    const float3 bitangent = cross(normal, tangent);

    const float distance = IN_SSAOParams.x;
    const float k = 0.3 - 0.29 * saturate(IN_SSAOParams.y);
    float occlusion = 0.0;
    for (uint i = 0; i < 16u; ++i)
    {
        const float cosTheta = 1.0 - float(i) / 16.0;
        const float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        const float phi = TwoPi * float(ReverseFourBits(i)) / 16.0;
        const float3 direction = bitangent * (sinTheta * sin(phi)) + tangent * (sinTheta * cos(phi)) + normal * cosTheta;
        const float radius = distance * (0.2 + 0.8 * NextRandom(random));
        const float4 clip = mul(float4(position + direction * radius, 1.0), IN_ProjectionMatrix);
        const float2 screen = float2(clip.x / clip.w * 0.5 + 0.5, clip.y / clip.w * -0.5 + 0.5);
        if (any(screen < 0.0) || any(screen >= 1.0))
            continue;
        const float sceneDepth = DepthAt(int2(screen * float2(IN_FrameSize.xy)));
        const float sceneViewDepth = (sceneDepth * IN_ProjectionMatrixInverse[2].z + IN_ProjectionMatrixInverse[3].z) /
                                     (sceneDepth * IN_ProjectionMatrixInverse[2].w + IN_ProjectionMatrixInverse[3].w);
        const float weight = 1.0 - min(k * abs(sceneViewDepth + clip.w), 1.0);
        if (sceneDepth < clip.z / clip.w)
            occlusion += weight;
    }
    const float ao = pow(saturate(1.0 - occlusion / 16.0), IN_SSAOParams.z);

    const float2 uv = (float2(pixel) + 0.5) * IN_InvFrameSize.xy;
    const float fade = sqrt(saturate(32.0 * uv.x * uv.y * max(0.997 - uv.x, 0.0) * max(0.997 - uv.y, 0.0)));
    IN_SSAOTarget[pixel] = 1.0 + fade * (ao - 1.0);
}
