// Mixes the two auxiliary images into the frame: the bright parts of the first (IN_Proxy0)
// stay in front, and its dark ground gives way to the second (IN_Proxy1). IN_Mix moves from
// the first alone (0) to the full mix (1); a thin bright rim outlines the first image's
// shapes, brighter on the beat.
#include "FXCommon.hlsli"

cbuffer MixerParameters : register(b1)
{
    float IN_Mix;
};

Texture2D<float4> IN_Proxy0 : register(t0);
Texture2D<float4> IN_Proxy1 : register(t1);
SamplerState LinearClamp : register(s0);

float Luma(float3 color)
{
    return dot(color, float3(0.299, 0.587, 0.114));
}

// The rim's colour with the beat's flash, the same for every pixel: worked out once a vertex.
struct FMixerVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
    nointerpolation float3 RimColor : TEXCOORD1;
};

FMixerVertex VSMixer(FQuadVertex input)
{
    FMixerVertex output;
    output.Position = RectToClip(input.Position.xy);
    output.UV = input.UV;
    output.RimColor = (0.15 + 0.35 * BeatPulse()) * DisplayToLinear(float3(1.0, 0.9, 0.7));
    return output;
}

float4 PSMixer(FMixerVertex input) : SV_Target
{
    float3 first = IN_Proxy0.Sample(LinearClamp, input.UV).rgb;
    float3 second = IN_Proxy1.Sample(LinearClamp, input.UV).rgb;
    float mask = smoothstep(0.04, 0.2, Luma(first));
    float rim = saturate(1.0 - abs(mask - 0.5) * 4.0) * IN_Mix;
    float3 ground = lerp(first, second * 0.55, IN_Mix);
    float3 color = lerp(ground, first * 1.2, mask);
    color += rim * input.RimColor;
    return float4(color * IN_UserData.rgb, 1.0);
}
