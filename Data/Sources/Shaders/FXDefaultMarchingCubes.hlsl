// The surface of a hard volume (marching cubes): vertices of the volume vertex layout,
// "POSITION" in the volume's local cube -1..+1 and "NORMAL" packed 10:10:10:2. The albedo
// texture ("IN_TextureSlot0") is mapped three-planar at "IN_UVDensity" texels per unit and
// tinted by "IN_AlbedoTint"; the surface is shaded metallic-roughness ("IN_MRFactors".x
// roughness, .y metalness, .z occlusion) and adds "IN_SolidEmission".rgb.

#include "FXMaterialCommon.hlsli"

cbuffer FXMarchingCubesConstants : register(b1)
{
    float4 IN_AlbedoTint;
    float4 IN_SolidEmission;
    float4 IN_MRFactors;
    float4 IN_UVDensity;
};

Texture2D IN_TextureSlot0 : register(t0);
Texture2D IN_TextureSlot1 : register(t1);

struct FVolumeVertex
{
    float3 Position : POSITION0;
    float4 Normal : NORMAL0;
};

struct FVolumePixel
{
    float4 Position : SV_Position;
    float3 WorldPosition : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float3 LocalPosition : TEXCOORD2;
};

FVolumePixel VSVolume(FVolumeVertex input)
{
    FVolumePixel output;
    output.WorldPosition = ToWorldPoint(input.Position);
    output.Position = mul(float4(output.WorldPosition, 1.0), IN_CameraProjectionMatrix);
    output.Normal = ToWorldDirection(UnpackUnitVector(input.Normal));
    output.LocalPosition = input.Position;
    return output;
}

float4 PSVolume(FVolumePixel input) : SV_Target
{
    const float3 toEye = SafeNormalize(IN_CameraPosition.xyz - input.WorldPosition);
    const float3 normal = ShadingNormal(input.Normal, toEye);
    const float3 weights = abs(SafeNormalize(input.Normal)) + 1e-3;
    const float3 uvw = input.LocalPosition * IN_UVDensity.xyz;
    const float3 texel = (IN_TextureSlot0.Sample(IN_MaterialSampler, uvw.yz).rgb * weights.x +
                          IN_TextureSlot0.Sample(IN_MaterialSampler, uvw.xz).rgb * weights.y +
                          IN_TextureSlot0.Sample(IN_MaterialSampler, uvw.xy).rgb * weights.z) / dot(weights, 1.0);
    const float3 albedo = texel * IN_AlbedoTint.rgb;
    const float3 color = ShadeMetallicRoughness(albedo, saturate(IN_MRFactors.y), saturate(IN_MRFactors.x), saturate(IN_MRFactors.z),
        1.0, normal, toEye);
    return float4(ApplyHeightFog(color + IN_SolidEmission.rgb, input.WorldPosition), SceneDistance(input.WorldPosition));
}

FDepthPixel VSVolumeDepth(FVolumeVertex input)
{
    return MakeDepthPixel(input.Position, float2(0.0, 0.0));
}

FDepthPixel VSVolumeDepthDualParaboloid(FVolumeVertex input)
{
    return MakeDualParaboloidPixel(input.Position, float2(0.0, 0.0));
}
