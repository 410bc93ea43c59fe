// Shows the reaction-diffusion state that the effect's compute pass advances every frame
// (IN_Chemicals: U in x, V in y). V is mapped onto a deep-sea palette and lit as a relief:
// its gradient is the surface slope, shaded from a light that circles once every two bars.
// Pass "Shade" does that at twice the simulation's resolution into its own target
// (IN_ChemicalsShaded); pass "Main" scales the shaded image up to the screen with one
// filtered read a pixel, since five reads of the state a screen pixel cost several passes.
// Pass "Main" also mixes it with the second auxiliary image (IN_Proxy1, the plasma): the
// pattern's bright parts stay in front and its dark ground gives way to the other image.
// IN_Mix moves from the pattern alone (0) to the full mix (1); a thin bright rim outlines
// the pattern's shapes, brighter on the beat. Mixing here rather than in an effect of its
// own spares the frame a full-screen pass (the pattern's own upscaled copy).
// Beat ripples (FXRipple.hlsli) and rising lanterns (FXLanterns.hlsli) are drawn here too,
// not as effects of their own over this one, which would each cost a composite of the
// whole frame: pass "Slope" draws the ripples' slope into its own small target, pass "Main"
// reads the mix through their refraction and adds their highlight (at IN_RippleStrength, 0
// leaving the mix as it is), and pass "Lanterns" blends the lanterns over it in the same
// target (at IN_LanternOpacity, 0 drawing none), so they float above the water unrefracted.
// The ripples' and the lanterns' clocks start at IN_RippleStart and IN_LanternStart seconds
// of the effect's time.
#include "FXCommon.hlsli"
#include "FXRipple.hlsli"

cbuffer MixParameters : register(b1)
{
    float IN_Mix;
    float IN_RippleStrength;
    float IN_RippleStart;
    float IN_LanternOpacity;
    float IN_LanternStart;
    float IN_Rise;
    float IN_Glow;
};

Texture2D<float4> IN_Chemicals : register(t0);
Texture2D<float4> IN_ChemicalsShaded : register(t1);
Texture2D<float4> IN_Proxy1 : register(t2);
Texture2D<float4> IN_RippleSlope : register(t3);
SamplerState ChemicalSampler : register(s0);
SamplerState LinearClamp : register(s1);

#include "FXLanterns.hlsli"

// The light's direction, the same for every pixel: worked out once a vertex.
struct FShadeVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
    nointerpolation float3 Light : TEXCOORD1;
};

FShadeVertex VSShade(FQuadVertex input)
{
    FShadeVertex output;
    output.Position = RectToClip(input.Position.xy);
    output.UV = input.UV;
    float angle = IN_Time.x * Pi / 4.0;
    output.Light = normalize(float3(cos(angle), sin(angle), 1.2));
    return output;
}

float4 PSShade(FShadeVertex input) : SV_Target
{
    float width, height;
    IN_Chemicals.GetDimensions(width, height);
    float2 texel = 1.0 / float2(width, height);
    // The simulation is square-celled: stretch it to the screen's aspect without distortion.
    float2 uv = input.UV;
    uv.x *= (IN_ScreenCtrl.x * IN_ScreenCtrl.w) / (width / height);
    float v = IN_Chemicals.Sample(ChemicalSampler, uv).y;
    float vx = IN_Chemicals.Sample(ChemicalSampler, uv + float2(texel.x, 0.0)).y -
        IN_Chemicals.Sample(ChemicalSampler, uv - float2(texel.x, 0.0)).y;
    float vy = IN_Chemicals.Sample(ChemicalSampler, uv + float2(0.0, texel.y)).y -
        IN_Chemicals.Sample(ChemicalSampler, uv - float2(0.0, texel.y)).y;
    float3 normal = normalize(float3(-vx * 6.0, -vy * 6.0, 1.0));
    float3 light = input.Light;
    float diffuse = saturate(dot(normal, light));
    float specular = pow(saturate(dot(reflect(-light, normal), float3(0.0, 0.0, 1.0))), 24.0);

    float level = smoothstep(0.05, 0.45, v);
    float3 deep = float3(0.02, 0.05, 0.12);
    float3 mid = float3(0.05, 0.45, 0.55);
    float3 crest = float3(0.95, 0.85, 0.55);
    float3 color = lerp(deep, mid, level);
    color = lerp(color, crest, smoothstep(0.55, 0.95, level));
    color = color * (0.45 + 0.75 * diffuse) + specular * 0.6 * level;
    return float4(DisplayToLinear(color), 1.0);
}

float4 PSRippleSlope(FFXVertexOutput input) : SV_Target
{
    return RippleSlope(input.UV, IN_Time.x - IN_RippleStart, IN_RippleStrength);
}

// The rim's colour with the beat's flash and the ripples' highlight colour, the same for
// every pixel: worked out once a vertex.
struct FMixVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
    nointerpolation float3 RimColor : TEXCOORD1;
    nointerpolation float3 Highlight : TEXCOORD2;
};

FMixVertex VSMix(FQuadVertex input)
{
    FMixVertex output;
    output.Position = RectToClip(input.Position.xy);
    output.UV = input.UV;
    output.RimColor = (0.15 + 0.35 * BeatPulse()) * DisplayToLinear(float3(1.0, 0.9, 0.7));
    output.Highlight = RippleHighlight(IN_RippleStrength);
    return output;
}

// The mix as the ripples refract it, clamped to the picture's edges.
float4 PSReactionDiffusion(FMixVertex input) : SV_Target
{
    float3 surface = IN_RippleSlope.Sample(LinearClamp, input.UV).xyz;
    float2 uv = saturate(input.UV + RippleRefraction(surface.xy, IN_RippleStrength));
    float3 first = IN_ChemicalsShaded.Sample(ChemicalSampler, uv).rgb;
    float3 second = IN_Proxy1.Sample(LinearClamp, uv).rgb;
    float mask = smoothstep(0.04, 0.2, dot(first, float3(0.299, 0.587, 0.114)));
    float rim = saturate(1.0 - abs(mask - 0.5) * 4.0) * IN_Mix;
    float3 ground = lerp(first, second * 0.55, IN_Mix);
    float3 color = lerp(ground, first * 1.2, mask);
    color += rim * input.RimColor;
    return float4(color * IN_UserData.rgb + surface.z * input.Highlight, 1.0);
}

FLanternVertex VSLantern(FQuadVertex input, uint instance : SV_InstanceID)
{
    return LanternVertex(input, instance, IN_Time.x - IN_LanternStart, IN_Rise, IN_LanternOpacity);
}

float4 PSLantern(FLanternVertex input) : SV_Target
{
    return LanternOverPixel(input, IN_Glow, IN_LanternOpacity);
}
