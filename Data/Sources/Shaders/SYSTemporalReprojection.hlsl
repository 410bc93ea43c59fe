// Temporal reprojection of the ray-traced frame: one thread per pixel, 8 x 8 per group.
// The current frame holds colour and, in alpha, the hit distance along the pixel's ray (the
// background's distance is beyond BackgroundDistance). Each pixel's hit point is projected
// into the previous frame; where the history there saw the same surface (its stored distance
// from the previous camera agrees with the hit point's within DistanceTolerance), the result
// is history + (current - history) * CurrentWeight, otherwise the current colour alone. A
// camera cut (w of IN_TemporalJitter) or a point outside the previous view keeps the current
// colour. The result goes to the frame (alpha: this frame's distance) and to the history.

cbuffer ReprojectionConstants : register(b0)
{
    uint4 IN_FrameSize;
    // (1 / width, 1 / height, near, far)
    float4 IN_InvFrameSize;
    // (jitter x, jitter y, handedness, camera cut)
    float4 IN_PreviousTemporalJitter;
    float4 IN_TemporalJitter;
    float4 IN_PreviousCameraPosition;
    float4 IN_PreviousCameraDirection;
    float4 IN_CameraPosition;
    float4 IN_CameraDirection;
    float4x4 IN_PreviousCameraMatrix;
    float4x4 IN_PreviousCameraMatrixInverse;
    float4x4 IN_PreviousProjectionMatrix;
    float4x4 IN_PreviousProjectionMatrixInverse;
    float4x4 IN_PreviousCameraProjectionMatrix;
    float4x4 IN_PreviousCameraProjectionMatrixInverse;
    float4x4 IN_PreviousCameraProjectionMatrixInverseWithJitter;
    float4x4 IN_CameraMatrix;
    float4x4 IN_CameraMatrixInverse;
    float4x4 IN_ProjectionMatrix;
    float4x4 IN_ProjectionMatrixInverse;
    float4x4 IN_CameraProjectionMatrix;
    float4x4 IN_CameraProjectionMatrixInverse;
    float4x4 IN_CameraProjectionMatrixInverseWithJitter;
};

[[vk::image_format("rgba16f")]] RWTexture2D<float4> IN_CurrentFrameRW : register(u0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> IN_PreviousFrameRW : register(u1);
Texture2D<float4> IN_PreviousFrameRO : register(t0);
SamplerState IN_PointSampler : register(s0);
SamplerState IN_LinearSampler : register(s1);

static const float CurrentWeight = 0.1;
static const float DistanceTolerance = 0.05;
// Half floats hold at most 65504; the background's 1000000 arrives as infinity.
static const float BackgroundDistance = 60000.0;

[numthreads(8, 8, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID)
{
    if (any(threadId.xy >= IN_FrameSize.xy))
        return;
    const float4 current = IN_CurrentFrameRW[threadId.xy];
    float4 result = current;
    if (IN_TemporalJitter.w < 0.5)
    {
        const float2 uv = (float2(threadId.xy) + 0.5) * IN_InvFrameSize.xy;
        const float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
        // The ray of this pixel as it was traced (with this frame's jitter).
        const float4 farPoint = mul(float4(ndc, 1.0, 1.0), IN_CameraProjectionMatrixInverseWithJitter);
        const float3 direction = normalize(farPoint.xyz / farPoint.w - IN_CameraPosition.xyz);
        const bool background = !(current.w < BackgroundDistance);
        // The background is reprojected as a direction, hits as points.
        const float4 world = background ? float4(direction, 0.0) : float4(IN_CameraPosition.xyz + direction * current.w, 1.0);
        const float4 clip = mul(world, IN_PreviousCameraProjectionMatrix);
        if (clip.w > 0.0)
        {
            const float2 previousNdc = clip.xy / clip.w;
            const float2 previousUV = float2(previousNdc.x * 0.5 + 0.5, 0.5 - previousNdc.y * 0.5);
            if (all(previousUV >= 0.0) && all(previousUV <= 1.0))
            {
                const float4 history = IN_PreviousFrameRO.SampleLevel(IN_LinearSampler, previousUV, 0.0);
                const bool historyBackground = !(history.w < BackgroundDistance);
                bool same = background && historyBackground;
                if (!background && !historyBackground)
                {
                    const float expected = length(world.xyz - IN_PreviousCameraPosition.xyz);
                    same = abs(history.w - expected) <= DistanceTolerance * expected;
                }
                if (same)
                    result.rgb = history.rgb + (current.rgb - history.rgb) * CurrentWeight;
            }
        }
    }
    IN_CurrentFrameRW[threadId.xy] = result;
    IN_PreviousFrameRW[threadId.xy] = result;
}
