// Unlit material effects (FXUnlit, FXUnlitBlend, FXUnlitBlendAdd, FXUnlitATest).
//
// Colour = "IN_SolidEmission".rgb x the albedo texture, then pushed away from or towards its
// luminance by "IN_SolidEmissionSaturation" (1 keeps it, 0 gives grey), raised to
// "IN_SolidEmissionPower" and scaled by "IN_SolidEmissionMultiplier". Opacity is
// "IN_SolidEmission".a, times the texture's alpha when "IN_OpacityFromAlbedoAlpha" is set
// (blended variants) and always for the alpha test (cut below 0.5). Opaque and alpha-tested
// surfaces write their view depth into alpha, blended ones their opacity, which only their
// colour blends by.

#include "FXMaterialCommon.hlsli"

cbuffer FXUnlitConstants : register(b1)
{
    float4 IN_SolidEmission;
    float IN_SolidEmissionSaturation;
    float IN_SolidEmissionPower;
    float IN_SolidEmissionMultiplier;
    uint IN_OpacityFromAlbedoAlpha;
};

Texture2D IN_TextureSlot0 : register(t0);

float3 UnlitColor(float3 texel)
{
    float3 color = IN_SolidEmission.rgb * texel;
    const float luminance = dot(color, float3(0.2126, 0.7152, 0.0722));
    color = max(lerp(float3(luminance, luminance, luminance), color, IN_SolidEmissionSaturation), 0.0);
    return pow(color, IN_SolidEmissionPower) * IN_SolidEmissionMultiplier;
}

float4 PSUnlit(FMaterialPixel input) : SV_Target
{
    return float4(ApplyHeightFog(UnlitColor(IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV).rgb), input.WorldPosition),
        SceneDistance(input.WorldPosition));
}

float4 PSUnlitBlend(FMaterialPixel input) : SV_Target
{
    const float4 texel = IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV);
    const float opacity = IN_SolidEmission.a * (IN_OpacityFromAlbedoAlpha != 0 ? texel.a : 1.0);
    return float4(ApplyHeightFog(UnlitColor(texel.rgb), input.WorldPosition), opacity);
}

// Added to what lies behind: the fog only dims it.
float4 PSUnlitBlendAdd(FMaterialPixel input) : SV_Target
{
    const float4 texel = IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV);
    const float opacity = IN_SolidEmission.a * (IN_OpacityFromAlbedoAlpha != 0 ? texel.a : 1.0);
    return float4(ApplyHeightFogTo(UnlitColor(texel.rgb), input.WorldPosition, true), opacity);
}

float4 PSUnlitATest(FMaterialPixel input) : SV_Target
{
    const float4 texel = IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV);
    clip(IN_SolidEmission.a * texel.a - FX_AlphaTestThreshold);
    return float4(ApplyHeightFog(UnlitColor(texel.rgb), input.WorldPosition), SceneDistance(input.WorldPosition));
}

void PSUnlitDepthATest(FDepthPixel input)
{
    clip(IN_SolidEmission.a * IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV).a - FX_AlphaTestThreshold);
}
