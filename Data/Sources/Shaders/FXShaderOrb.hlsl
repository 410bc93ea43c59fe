// A shader-based scene object: the renderer's unit quad, spread over -1..1 of the object's x
// and y axes, drawn as a glowing disc of rings. At distance r from the centre (1 at the quad's
// inscribed circle) the colour is "IN_Color".rgb x "IN_Intensity" x (1 - r)^2 x
// (1 + r x cos(2 pi (r x "IN_Rings" - "IN_Time".x x "IN_Speed"))), 0 beyond the circle: the
// centre shows the colour times the intensity whatever the time. Blended additively.

#include "FXMaterialCommon.hlsli"

cbuffer FXOrbConstants : register(b1)
{
    float4 IN_Color;
    float IN_Rings;
    float IN_Speed;
    float IN_Intensity;
    float4 IN_Time;
};

struct FQuadVertex
{
    float3 Position : POSITION0;
    float2 UV : TEXCOORD0;
};

struct FOrbPixel
{
    float4 Position : SV_Position;
    float2 Disc : TEXCOORD0;
};

FOrbPixel VSOrb(FQuadVertex input)
{
    FOrbPixel output;
    const float2 disc = input.Position.xy * 2.0 - 1.0;
    output.Position = mul(float4(ToWorldPoint(float3(disc, 0.0)), 1.0), IN_CameraProjectionMatrix);
    output.Disc = disc;
    return output;
}

float4 PSOrb(FOrbPixel input) : SV_Target
{
    const float r = length(input.Disc);
    const float fall = saturate(1.0 - r);
    const float rings = 1.0 + r * cos(6.28318530718 * (r * IN_Rings - IN_Time.x * IN_Speed));
    return float4(IN_Color.rgb * (IN_Intensity * fall * fall * rings), 1.0);
}
