// Aurora plasma: a sum of travelling sine waves whose coordinates are warped by another sine
// field (domain warping), mapped onto a two-colour ramp with bright ridges. Everything the
// composition animates is a parameter: IN_Warp (how far the field bends), IN_Speed (how
// fast the waves travel), IN_Zoom (wave scale) and the two tints. The ridges flash on each
// beat. Pass "Field" works the plasma out into its own small target (IN_PlasmaField), pass
// "Main" scales it up to the effect's rectangle with one filtered read a pixel: the dozen
// sines of a plasma pixel cost more than a full-screen pass on the software device.
#include "FXCommon.hlsli"

cbuffer PlasmaParameters : register(b1)
{
    float IN_Warp;
    float IN_Speed;
    float IN_Zoom;
    float4 IN_TintA;
    float4 IN_TintB;
};

Texture2D<float4> IN_PlasmaField : register(t0);
SamplerState LinearClamp : register(s0);

// What every pixel shares, worked out once a vertex rather than once a pixel (the software
// device runs a pixel shader's every instruction for every pixel).
struct FPlasmaVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
    // The moving centres of the two warping fields (xy, zw) and of the main field (xy).
    nointerpolation float4 WarpCentres : TEXCOORD1;
    nointerpolation float2 MainCentre : TEXCOORD2;
    // The ridges' colour with the beat's flash.
    nointerpolation float3 RidgeColor : TEXCOORD3;
};

float2 Centre(float t)
{
    return float2(sin(t * 0.31), cos(t * 0.23)) * 2.0;
}

float Field(float2 p, float t, float2 centre)
{
    float v = sin(p.x * 1.7 + t);
    v += sin(p.y * 2.3 - t * 1.3);
    v += sin((p.x + p.y) * 1.1 + t * 0.7);
    v += sin(length(p - centre) * 2.6 - t * 1.9);
    return v * 0.25;
}

FPlasmaVertex VSPlasma(FQuadVertex input)
{
    FPlasmaVertex output;
    output.Position = RectToClip(input.Position.xy);
    output.UV = input.UV;
    float t = IN_Time.x * IN_Speed;
    output.WarpCentres = float4(Centre(t * 0.6), Centre(t * 0.5));
    output.MainCentre = Centre(t);
    output.RidgeColor = (0.35 + 0.65 * BeatPulse()) * lerp(IN_TintB.rgb, float3(1.0, 1.0, 1.0), 0.5);
    return output;
}

float4 PSPlasma(FPlasmaVertex input) : SV_Target
{
    float t = IN_Time.x * IN_Speed;
    float2 p = AspectCorrected(input.UV) * IN_Zoom;
    float2 warp = float2(Field(p * 0.8 + 3.1, t * 0.6, input.WarpCentres.xy), Field(p.yx * 0.9 - 1.7, t * 0.5, input.WarpCentres.zw));
    float v = Field(p + warp * IN_Warp, t, input.MainCentre);
    float ridge = saturate(1.0 - abs(v) * 3.0);
    ridge *= ridge;
    ridge *= ridge * ridge;
    float3 color = lerp(IN_TintA.rgb, IN_TintB.rgb, smoothstep(-0.6, 0.6, v));
    color += ridge * input.RidgeColor;
    // A soft vignette keeps the edges calm.
    float2 centred = input.UV - 0.5;
    color *= 1.0 - 0.6 * dot(centred, centred);
    return float4(DisplayToLinear(color), 1.0);
}

float4 PSMain(FFXVertexOutput input) : SV_Target
{
    return float4(IN_PlasmaField.Sample(LinearClamp, input.UV).rgb * IN_UserData.rgb, IN_UserData.a);
}
