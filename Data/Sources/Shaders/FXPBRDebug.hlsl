// The PBR debug material: the metallic-roughness model with plain values and no textures.
// "IN_AlbedoColor" is the albedo, "IN_MRSFactors" = (metalness, roughness, specular, 0)
// with specular scaling the dielectric reflectance of 0.04, "IN_SolidEmission".rgb is added.

#include "FXMaterialCommon.hlsli"

cbuffer FXPBRDebugConstants : register(b1)
{
    float4 IN_AlbedoColor;
    float4 IN_SolidEmission;
    float4 IN_MRSFactors;
};

float4 PSPBRDebug(FMaterialPixel input) : SV_Target
{
    const float3 toEye = SafeNormalize(IN_CameraPosition.xyz - input.WorldPosition);
    const float3 normal = ShadingNormal(input.Normal, toEye);
    const float3 color = ShadeMetallicRoughness(IN_AlbedoColor.rgb, saturate(IN_MRSFactors.x), saturate(IN_MRSFactors.y), 1.0,
        max(IN_MRSFactors.z, 0.0), normal, toEye);
    return float4(ApplyHeightFog(color + IN_SolidEmission.rgb, input.WorldPosition), SceneDistance(input.WorldPosition));
}
