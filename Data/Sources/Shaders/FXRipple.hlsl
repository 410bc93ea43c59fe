// Water ripples over the frame drawn so far. Pass "Slope" draws the water's surface slope
// into a small custom target: on every beat a drop falls at a place picked from the beat's
// number, and each of the last four drops sends out a ring (a wave packet travelling at 0.45
// screen heights a second, fading with age); the slope is the height's gradient, worked out
// exactly rather than by differences of neighbouring heights, and beside it the highlight
// where the slope faces the light. Pass "Main" reads both (IN_RippleSlope) and draws the
// accumulated frame (IN_Proxy0) refracted by the slope, with the highlight added: lit at the
// slope's resolution, the full-screen pass is left two reads and an add a pixel. IN_Strength
// scales the whole effect, so the composition can bring it in and out.
#include "FXCommon.hlsli"

cbuffer RippleParameters : register(b1)
{
    float IN_Strength;
};

Texture2D<float4> IN_RippleSlope : register(t0);
Texture2D<float4> IN_Proxy0 : register(t1);
SamplerState LinearClamp : register(s0);

static const int Drops = 4;

// The slope in the units the main pass uses: the height difference across two texels of a
// 360-row image, as (x, y). The height is a sum of rings
//   h(p) = sum sin(70 d) exp(-180 d^2) exp(-1.1 age),   d = |p - centre| - front,
// so its gradient is sum (70 cos(70 d) - 360 d sin(70 d)) exp(-180 d^2) exp(-1.1 age) times
// the unit vector from the ring's centre. The highlight (z) is the slope's normal, at the
// effect's strength, against a light from the upper left, raised to the 40th power.
float4 PSSlope(FFXVertexOutput input) : SV_Target
{
    float2 p = AspectCorrected(input.UV);
    float beat = floor(IN_Time.x / BeatSeconds);
    float2 gradient = 0.0;
    [unroll] for (int k = 0; k < Drops; ++k)
    {
        float index = beat - float(k);
        if (index < 0.0)
            continue;
        float age = IN_Time.x - index * BeatSeconds;
        float2 centre = float2(Hash11(index + 0.13) - 0.5, Hash11(index + 7.71) - 0.5) * float2(1.4, 0.8);
        float2 offset = p - centre;
        float radius = max(length(offset), 1e-5);
        float distance = radius - age * 0.45;
        float wave = (70.0 * cos(distance * 70.0) - 360.0 * distance * sin(distance * 70.0)) *
            exp(-distance * distance * 180.0) * exp(-age * 1.1);
        gradient += wave * offset / radius;
    }
    float2 slope = gradient * (2.0 / 360.0);
    float3 normal = normalize(float3(-slope * IN_Strength * 4.0, 1.0));
    float light = saturate(dot(normal, normalize(float3(-0.4, -0.6, 1.0))));
    float light5 = light * light;
    light5 *= light5 * light;
    float light10 = light5 * light5;
    float light20 = light10 * light10;
    return float4(slope, light20 * light20, 1.0);
}

// The main pass's highlight colour, the same for every pixel: worked out once a vertex.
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
    output.Highlight = 0.8 * IN_Strength * DisplayToLinear(IN_UserData.rgb);
    return output;
}

float4 PSMain(FRippleVertex input) : SV_Target
{
    float3 surface = IN_RippleSlope.Sample(LinearClamp, input.UV).xyz;
    float3 color = IN_Proxy0.Sample(LinearClamp, input.UV + surface.xy * (IN_Strength * 0.06)).rgb;
    color += surface.z * input.Highlight;
    return float4(color, 1.0);
}
