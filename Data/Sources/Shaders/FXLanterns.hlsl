// Paper lanterns rising through the picture. Pass "Clear" empties the target to full
// transparency (with the lanterns' average colour, so that blended edges keep their hue).
// Pass "Lanterns" is drawn in as many instances as the description asks; instance i is one
// lantern whose place, size and speed come from hashes of i: it rises at its own speed,
// sways, grows on each beat, and takes its colour from the second auxiliary image
// (IN_Proxy1) where it floats. Their alpha lets the player blend them over the frame.
#include "FXCommon.hlsli"

cbuffer LanternParameters : register(b1)
{
    float IN_Rise;
    float IN_Glow;
};

Texture2D<float4> IN_Proxy1 : register(t0);
SamplerState LinearClamp : register(s0);

static const float3 LanternAmber = float3(1.0, 0.62, 0.25);

struct FLanternVertex
{
    float4 Position : SV_Position;
    float2 Corner : TEXCOORD0;
    float4 Color : TEXCOORD1;
};

float4 PSClear(FFXVertexOutput input) : SV_Target
{
    return float4(DisplayToLinear(LanternAmber), 0.0);
}

FLanternVertex VSLantern(FQuadVertex input, uint instance : SV_InstanceID)
{
    float id = float(instance);
    float h1 = Hash11(id * 1.731 + 0.1);
    float h2 = Hash11(id * 2.417 + 0.3);
    float h3 = Hash11(id * 3.119 + 0.7);
    float h4 = Hash11(id * 4.883 + 0.9);
    float speed = (0.035 + 0.05 * h3) * IN_Rise;
    float y = 1.15 - frac(h4 + IN_Time.x * speed) * 1.3;
    float x = h1 + sin(IN_Time.x * 0.7 + h2 * 6.283) * 0.02;
    float size = (0.018 + 0.03 * h2) * (1.0 + 0.25 * BeatPulse());

    float2 corner = input.Position.xy * 2.0 - 1.0;
    float aspect = IN_ScreenCtrl.y * IN_ScreenCtrl.z;
    float2 unit = float2(x + corner.x * size * aspect, y + corner.y * size);

    FLanternVertex output;
    output.Position = float4(unit * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0);
    output.Corner = corner;
    float3 backdrop = LinearToDisplay(IN_Proxy1.SampleLevel(LinearClamp, saturate(float2(x, y)), 0.0).rgb);
    output.Color = float4(lerp(LanternAmber, backdrop * 1.5 + 0.2, 0.45), 0.55 + 0.45 * h3);
    return output;
}

float4 PSLantern(FLanternVertex input) : SV_Target
{
    float r2 = dot(input.Corner, input.Corner);
    float halo = exp(-r2 * 3.0) * IN_Glow;
    float core = smoothstep(0.2, 0.05, r2);
    float3 color = input.Color.rgb * (0.8 + 0.6 * core) * IN_UserData.rgb;
    return float4(DisplayToLinear(color), saturate(halo + core) * input.Color.a * IN_UserData.a);
}
