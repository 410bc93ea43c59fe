// Lit material effects with a metallic-roughness model (FXDefault, FXDefaultFullyRough and
// FXDefaultMRO, each also blended and alpha-tested, and FXDefaultPlain).
//
// Albedo = "IN_AlbedoTint" x the sRGB albedo texture ("IN_TextureSlot0"); the normal comes
// from the tangent-space normal map ("IN_TextureSlot1", (0.5, 0.5, 1) is flat) over the
// mesh's tangent frame. "IN_MRFactors" scales and biases the material's metalness and
// roughness: metalness = x * M + y, roughness = z * R + w. M, R and the occlusion are
// the red, green and blue of "IN_TextureSlot2" for the MRO effects; without that texture
// M = 0, R = 1 and no occlusion, so the default factors (1, 0, 1, 0) give a rough
// dielectric. The fully rough effects take roughness 1 whatever the factors.
// FXDefaultPlain is FXDefault without textures, for plain-coloured surfaces: albedo = the tint,
// metalness = y, roughness = z + w, no occlusion, the mesh's own normal. It spares the software
// rasteriser two filtered reads a pixel, which on a large floor cost about as much as its lights.
// "IN_SolidEmission".rgb is added unlit. Opacity is the albedo's alpha (blended variants:
// times the texture's alpha only when "IN_OpacityFromAlbedoAlpha" is set; alpha test: always,
// cut below 0.5). Opaque and alpha-tested surfaces write their view depth into alpha, blended
// ones their opacity, which only their colour blends by.
// Every effect's main-view technique has twins "MainViewRenderingUnshadowed" for frames in
// which no light carries a shadow and "MainViewRenderingOneShadow" for frames in which exactly
// one does (each with its skinned twin): the same shading without the shadowed lights' loop.
// FXDefaultPlain, the effect of large floors and walls, also has "MainViewRenderingUnshadowedClear"
// and "MainViewRenderingOneShadowClear" (and their skinned twins) for such frames without fog and
// without the screen's ambient occlusion: the same shading without those two terms, which the
// software rasteriser would work out for every pixel whether they are on or not.

#include "FXMaterialCommon.hlsli"

cbuffer FXDefaultConstants : register(b1)
{
    float4 IN_AlbedoTint;
    float4 IN_SolidEmission;
    float4 IN_MRFactors;
    uint IN_OpacityFromAlbedoAlpha;
};

Texture2D IN_TextureSlot0 : register(t0);
Texture2D IN_TextureSlot1 : register(t1);
Texture2D IN_TextureSlot2 : register(t2);

struct FSurface
{
    float4 Albedo;
    float Metalness;
    float Roughness;
    float Occlusion;
};

float3 MappedNormal(FMaterialPixel input, float3 toEye)
{
    const float3 normal = ShadingNormal(input.Normal, toEye);
    const float3 tangentSpace = IN_TextureSlot1.Sample(IN_MaterialSampler, input.UV).xyz * 2.0 - 1.0;
    const float3 mapped = tangentSpace.x * SafeNormalize(input.Tangent) + tangentSpace.y * SafeNormalize(input.Binormal) +
        tangentSpace.z * normal;
    const float3 result = SafeNormalize(mapped);
    return dot(result, result) > 0.0 ? result : normal;
}

FSurface ReadSurface(FMaterialPixel input, bool mroTexture, bool fullyRough)
{
    FSurface surface;
    surface.Albedo = IN_AlbedoTint * IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV);
    float3 mro = float3(0.0, 1.0, 1.0);
    if (mroTexture)
        mro = IN_TextureSlot2.Sample(IN_MaterialSampler, input.UV).rgb;
    surface.Metalness = saturate(IN_MRFactors.x * mro.r + IN_MRFactors.y);
    surface.Roughness = fullyRough ? 1.0 : saturate(IN_MRFactors.z * mro.g + IN_MRFactors.w);
    surface.Occlusion = mro.b;
    return surface;
}

// The plain surface: ReadSurface's without its textures (white albedo, M = 0, R = 1).
FSurface PlainSurface()
{
    FSurface surface;
    surface.Albedo = IN_AlbedoTint;
    surface.Metalness = saturate(IN_MRFactors.y);
    surface.Roughness = saturate(IN_MRFactors.z + IN_MRFactors.w);
    surface.Occlusion = 1.0;
    return surface;
}

float3 ShadeSurfaceAlong(FMaterialPixel input, FSurface surface, float3 normal, float3 toEye, uint shadows, bool clear = false)
{
    const float3 lit = ShadeLights(shadows, clear, surface.Albedo.rgb, surface.Metalness, surface.Roughness, surface.Occlusion, 1.0, normal,
                           toEye, input.WorldPosition, input.Position) +
        IN_SolidEmission.rgb;
    return clear ? lit : ApplyHeightFog(lit, input.WorldPosition);
}

float3 ShadeSurface(FMaterialPixel input, FSurface surface, uint shadows)
{
    const float3 toEye = SafeNormalize(IN_CameraPosition.xyz - input.WorldPosition);
    return ShadeSurfaceAlong(input, surface, MappedNormal(input, toEye), toEye, shadows);
}

float4 Plain(FMaterialPixel input, uint shadows, bool clear = false)
{
    const float3 toEye = SafeNormalize(IN_CameraPosition.xyz - input.WorldPosition);
    return float4(ShadeSurfaceAlong(input, PlainSurface(), ShadingNormal(input.Normal, toEye), toEye, shadows, clear),
        SceneDistance(input.WorldPosition));
}

float BlendOpacity(FMaterialPixel input)
{
    const float textureAlpha = IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV).a;
    return IN_AlbedoTint.a * (IN_OpacityFromAlbedoAlpha != 0 ? textureAlpha : 1.0);
}

float4 Opaque(FMaterialPixel input, bool mroTexture, bool fullyRough, uint shadows)
{
    return float4(ShadeSurface(input, ReadSurface(input, mroTexture, fullyRough), shadows), SceneDistance(input.WorldPosition));
}

float4 Blended(FMaterialPixel input, bool mroTexture, bool fullyRough, uint shadows)
{
    return float4(ShadeSurface(input, ReadSurface(input, mroTexture, fullyRough), shadows), BlendOpacity(input));
}

float4 AlphaTested(FMaterialPixel input, bool mroTexture, bool fullyRough, uint shadows)
{
    const FSurface surface = ReadSurface(input, mroTexture, fullyRough);
    clip(surface.Albedo.a - FX_AlphaTestThreshold);
    return float4(ShadeSurface(input, surface, shadows), SceneDistance(input.WorldPosition));
}

float4 PSDefault(FMaterialPixel input) : SV_Target { return Opaque(input, false, false, FX_ShadowedLights); }
float4 PSDefaultBlend(FMaterialPixel input) : SV_Target { return Blended(input, false, false, FX_ShadowedLights); }
float4 PSDefaultATest(FMaterialPixel input) : SV_Target { return AlphaTested(input, false, false, FX_ShadowedLights); }
float4 PSFullyRough(FMaterialPixel input) : SV_Target { return Opaque(input, false, true, FX_ShadowedLights); }
float4 PSFullyRoughBlend(FMaterialPixel input) : SV_Target { return Blended(input, false, true, FX_ShadowedLights); }
float4 PSFullyRoughATest(FMaterialPixel input) : SV_Target { return AlphaTested(input, false, true, FX_ShadowedLights); }
float4 PSMRO(FMaterialPixel input) : SV_Target { return Opaque(input, true, false, FX_ShadowedLights); }
float4 PSMROBlend(FMaterialPixel input) : SV_Target { return Blended(input, true, false, FX_ShadowedLights); }
float4 PSMROATest(FMaterialPixel input) : SV_Target { return AlphaTested(input, true, false, FX_ShadowedLights); }
float4 PSDefaultUnshadowed(FMaterialPixel input) : SV_Target { return Opaque(input, false, false, FX_NoShadowedLights); }
float4 PSDefaultBlendUnshadowed(FMaterialPixel input) : SV_Target { return Blended(input, false, false, FX_NoShadowedLights); }
float4 PSDefaultATestUnshadowed(FMaterialPixel input) : SV_Target { return AlphaTested(input, false, false, FX_NoShadowedLights); }
float4 PSFullyRoughUnshadowed(FMaterialPixel input) : SV_Target { return Opaque(input, false, true, FX_NoShadowedLights); }
float4 PSFullyRoughBlendUnshadowed(FMaterialPixel input) : SV_Target { return Blended(input, false, true, FX_NoShadowedLights); }
float4 PSFullyRoughATestUnshadowed(FMaterialPixel input) : SV_Target { return AlphaTested(input, false, true, FX_NoShadowedLights); }
float4 PSMROUnshadowed(FMaterialPixel input) : SV_Target { return Opaque(input, true, false, FX_NoShadowedLights); }
float4 PSMROBlendUnshadowed(FMaterialPixel input) : SV_Target { return Blended(input, true, false, FX_NoShadowedLights); }
float4 PSMROATestUnshadowed(FMaterialPixel input) : SV_Target { return AlphaTested(input, true, false, FX_NoShadowedLights); }
float4 PSDefaultOneShadow(FMaterialPixel input) : SV_Target { return Opaque(input, false, false, FX_OneShadowedLight); }
float4 PSDefaultBlendOneShadow(FMaterialPixel input) : SV_Target { return Blended(input, false, false, FX_OneShadowedLight); }
float4 PSDefaultATestOneShadow(FMaterialPixel input) : SV_Target { return AlphaTested(input, false, false, FX_OneShadowedLight); }
float4 PSFullyRoughOneShadow(FMaterialPixel input) : SV_Target { return Opaque(input, false, true, FX_OneShadowedLight); }
float4 PSFullyRoughBlendOneShadow(FMaterialPixel input) : SV_Target { return Blended(input, false, true, FX_OneShadowedLight); }
float4 PSFullyRoughATestOneShadow(FMaterialPixel input) : SV_Target { return AlphaTested(input, false, true, FX_OneShadowedLight); }
float4 PSMROOneShadow(FMaterialPixel input) : SV_Target { return Opaque(input, true, false, FX_OneShadowedLight); }
float4 PSMROBlendOneShadow(FMaterialPixel input) : SV_Target { return Blended(input, true, false, FX_OneShadowedLight); }
float4 PSMROATestOneShadow(FMaterialPixel input) : SV_Target { return AlphaTested(input, true, false, FX_OneShadowedLight); }
float4 PSPlain(FMaterialPixel input) : SV_Target { return Plain(input, FX_ShadowedLights); }
float4 PSPlainUnshadowed(FMaterialPixel input) : SV_Target { return Plain(input, FX_NoShadowedLights); }
float4 PSPlainOneShadow(FMaterialPixel input) : SV_Target { return Plain(input, FX_OneShadowedLight); }
float4 PSPlainUnshadowedClear(FMaterialPixel input) : SV_Target { return Plain(input, FX_NoShadowedLights, true); }
float4 PSPlainOneShadowClear(FMaterialPixel input) : SV_Target { return Plain(input, FX_OneShadowedLight, true); }

void PSDefaultDepthATest(FDepthPixel input)
{
    clip(IN_AlbedoTint.a * IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV).a - FX_AlphaTestThreshold);
}
