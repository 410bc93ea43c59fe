// Water ripples over the frame drawn so far. Pass "Height" draws the water's height into a
// small custom target: on every beat a drop falls at a place picked from the beat's number,
// and each of the last four drops sends out a ring (a wave packet travelling at 0.45 screen
// heights a second, fading with age). Pass "Main" reads that height field (IN_RippleHeight),
// takes its gradient as the surface slope, and draws the accumulated frame (IN_Proxy0)
// refracted by it, with a highlight where the slope faces the light. IN_Strength scales the
// whole effect, so the composition can bring it in and out.
#include "FXCommon.hlsli"

cbuffer RippleParameters : register(b1)
{
    float IN_Strength;
};

Texture2D<float4> IN_RippleHeight : register(t0);
Texture2D<float4> IN_Proxy0 : register(t1);
SamplerState LinearClamp : register(s0);

static const int Drops = 4;

float4 PSHeight(FFXVertexOutput input) : SV_Target
{
    float2 p = AspectCorrected(input.UV);
    float beat = floor(IN_Time.x / BeatSeconds);
    float height = 0.0;
    [unroll] for (int k = 0; k < Drops; ++k)
    {
        float index = beat - float(k);
        if (index < 0.0)
            continue;
        float age = IN_Time.x - index * BeatSeconds;
        float2 centre = float2(Hash11(index + 0.13) - 0.5, Hash11(index + 7.71) - 0.5) * float2(1.4, 0.8);
        float front = age * 0.45;
        float distance = length(p - centre) - front;
        height += sin(distance * 70.0) * exp(-distance * distance * 180.0) * exp(-age * 1.1);
    }
    return float4(height, 0.0, 0.0, 1.0);
}

float4 PSMain(FFXVertexOutput input) : SV_Target
{
    float width, height;
    IN_RippleHeight.GetDimensions(width, height);
    float2 texel = 1.0 / float2(width, height);
    float hx = IN_RippleHeight.Sample(LinearClamp, input.UV + float2(texel.x, 0.0)).x -
        IN_RippleHeight.Sample(LinearClamp, input.UV - float2(texel.x, 0.0)).x;
    float hy = IN_RippleHeight.Sample(LinearClamp, input.UV + float2(0.0, texel.y)).x -
        IN_RippleHeight.Sample(LinearClamp, input.UV - float2(0.0, texel.y)).x;
    float2 slope = float2(hx, hy) * IN_Strength;
    float3 color = IN_Proxy0.Sample(LinearClamp, input.UV + slope * 0.06).rgb;
    float3 normal = normalize(float3(-slope * 4.0, 1.0));
    float light = pow(saturate(dot(normal, normalize(float3(-0.4, -0.6, 1.0)))), 40.0);
    color += light * 0.8 * IN_Strength * DisplayToLinear(IN_UserData.rgb);
    return float4(color, 1.0);
}
