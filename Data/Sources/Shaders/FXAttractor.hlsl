// Draws the effect's attractor particle system as glowing dust. Pass "Backdrop" paints a dark
// gradient. Pass "Points" is drawn in one instance per particle: instance i reads particle i
// from IN_Attractable0Positions (row-major over the IN_Attractable0SimSize grid), places it
// in the box that the min-max pass measured (IN_Attractable0MinMax, texel 0 the minimum,
// texel 1 the maximum) scaled to [-1, 1] with the attractor's z axis up, and projects it
// through a camera circling the cloud; IN_Attr0Pos (the effect's animatable attractor
// position) steers that camera: x turns it, y tilts it, z moves it closer. Each particle is
// a small soft sprite added to the image, coloured by the side of the attractor it is on, so
// dense streams glow and the two wings take two hues. Sprites brighten on the beat.
// Pass "Lanterns" blends rising lanterns (FXLanterns.hlsli) over the dust, tinted by the
// second auxiliary image (IN_Proxy1: route mode 5), at IN_LanternOpacity (0 draws none), on a
// clock that starts at IN_LanternStart seconds of the effect's time: drawn here rather than
// as an effect of their own, they cost no composite of the whole frame.
#include "FXCommon.hlsli"

cbuffer AttractorParameters : register(b1)
{
    float4 IN_Attractable0SimSize;
    float4 IN_Attr0Pos;
    float IN_Brightness;
    float IN_LanternOpacity;
    float IN_LanternStart;
    float IN_Rise;
    float IN_Glow;
};

Texture2D<float4> IN_Attractable0Positions : register(t0);
Texture2D<float4> IN_Attractable0MinMax : register(t1);
Texture2D<float4> IN_Proxy1 : register(t2);
SamplerState LinearClamp : register(s0);

#include "FXLanterns.hlsli"

struct FPointVertex
{
    float4 Position : SV_Position;
    float2 Corner : TEXCOORD0;
    float4 Color : TEXCOORD1;
};

// The gradient's ends turned into linear light once (when compiled) rather than every pixel:
// lerping in linear light and squaring the vignette instead of raising it to the 2.2nd power
// changes so dark a ground imperceptibly, and a pass of powers cost most of a plain fill.
float4 PSBackdrop(FFXVertexOutput input) : SV_Target
{
    float2 centred = input.UV - 0.5;
    float3 color = lerp(DisplayToLinear(float3(0.05, 0.03, 0.1)), DisplayToLinear(float3(0.0, 0.0, 0.02)), input.UV.y);
    float vignette = 1.0 - 0.9 * dot(centred, centred);
    return float4(color * (vignette * vignette), 1.0);
}

FPointVertex VSPoint(FQuadVertex input, uint instance : SV_InstanceID)
{
    uint width = max(uint(IN_Attractable0SimSize.x), 1u);
    int3 texel = int3(instance % width, instance / width, 0);
    float3 p = IN_Attractable0Positions.Load(texel).xyz;
    float3 lowest = IN_Attractable0MinMax.Load(int3(0, 0, 0)).xyz;
    float3 highest = IN_Attractable0MinMax.Load(int3(1, 0, 0)).xyz;
    float3 centre = 0.5 * (lowest + highest);
    float extent = max(max(highest.x - lowest.x, highest.y - lowest.y), max(highest.z - lowest.z, 1e-3)) * 0.5;
    float3 q = (p - centre) / extent;
    float3 world = float3(q.x, q.z, q.y);

    float yaw = IN_Time.x * 0.2 + IN_Attr0Pos.x;
    float pitch = 0.15 + IN_Attr0Pos.y;
    float cy = cos(yaw), sy = sin(yaw), cp = cos(pitch), sp = sin(pitch);
    float3 turned = float3(cy * world.x + sy * world.z, world.y, -sy * world.x + cy * world.z);
    float3 view = float3(turned.x, cp * turned.y - sp * turned.z, sp * turned.y + cp * turned.z);
    float distance = max(2.8 - IN_Attr0Pos.z, 1.2);
    float depth = distance + view.z;
    float2 projected = view.xy / depth * 1.9;

    float2 corner = input.Position.xy * 2.0 - 1.0;
    float size = 0.009 * (1.0 + 0.5 * BeatPulse());
    float aspect = IN_ScreenCtrl.y * IN_ScreenCtrl.z;
    FPointVertex output;
    output.Position = float4(projected.x * aspect + corner.x * size * aspect, projected.y + corner.y * size, 0.0, 1.0);
    output.Corner = corner;
    float side = smoothstep(-0.4, 0.4, q.x);
    float3 hue = lerp(float3(0.25, 0.45, 1.0), float3(1.0, 0.45, 0.15), side);
    float fade = saturate(1.6 - depth * 0.35);
    output.Color = float4(DisplayToLinear(hue) * fade * IN_Brightness * (0.8 + 0.6 * BeatPulse()), 1.0);
    return output;
}

float4 PSPoint(FPointVertex input) : SV_Target
{
    float glow = exp(-dot(input.Corner, input.Corner) * 3.5);
    return float4(input.Color.rgb * glow * IN_UserData.rgb, 0.0);
}

FLanternVertex VSLantern(FQuadVertex input, uint instance : SV_InstanceID)
{
    return LanternVertex(input, instance, IN_Time.x - IN_LanternStart, IN_Rise, IN_LanternOpacity);
}

float4 PSLantern(FLanternVertex input) : SV_Target
{
    return LanternOverPixel(input, IN_Glow, IN_LanternOpacity);
}
