// Water ripples over the frame drawn so far (FXRipple.hlsli), on the effect's own clock.
// Pass "Slope" draws the surface slope and its highlight into a small custom target; pass
// "Main" reads both (IN_RippleSlope) and draws the accumulated frame (IN_Proxy0) refracted
// by the slope, with the highlight added. IN_Strength scales the whole effect.
#include "FXCommon.hlsli"
#include "FXRipple.hlsli"

cbuffer RippleParameters : register(b1)
{
    float IN_Strength;
};

Texture2D<float4> IN_RippleSlope : register(t0);
Texture2D<float4> IN_Proxy0 : register(t1);
SamplerState LinearClamp : register(s0);

float4 PSSlope(FFXVertexOutput input) : SV_Target
{
    return RippleSlope(input.UV, IN_Time.x, IN_Strength);
}

struct FRippleVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
    nointerpolation float3 Highlight : TEXCOORD1;
};

FRippleVertex VSMain(FQuadVertex input)
{
    FRippleVertex output;
    output.Position = RectToClip(input.Position.xy);
    output.UV = input.UV;
    output.Highlight = RippleHighlight(IN_Strength);
    return output;
}

float4 PSMain(FRippleVertex input) : SV_Target
{
    float3 surface = IN_RippleSlope.Sample(LinearClamp, input.UV).xyz;
    float3 color = IN_Proxy0.Sample(LinearClamp, input.UV + RippleRefraction(surface.xy, IN_Strength)).rgb;
    color += surface.z * input.Highlight;
    return float4(color, 1.0);
}
