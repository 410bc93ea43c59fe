// The material of attractable particles: each particle's four vertices become a quad facing the
// camera, centred on the particle's position (xyz) and "w" units wide, its texture
// "IN_TextureSlot0" tinted by "IN_SolidEmission" and the particle's colour, blended additively.

#include "FXMaterialCommon.hlsli"

cbuffer FXParticleConstants : register(b1)
{
    float4x4 IN_CameraMatrixInverse;
    float4 IN_SolidEmission;
};

Texture2D IN_TextureSlot0 : register(t0);

struct FParticleVertex
{
    float4 Position : POSITION0;
    float4 Color : COLOR0;
    float2 Corner : TEXCOORD0;
};

struct FParticlePixel
{
    float4 Position : SV_Position;
    float4 Color : TEXCOORD0;
    float2 UV : TEXCOORD1;
};

FParticlePixel VSParticle(FParticleVertex input)
{
    FParticlePixel output;
    const float3 centre = ToWorldPoint(input.Position.xyz);
    const float2 offset = (input.Corner - 0.5) * input.Position.w;
    const float3 world = centre + IN_CameraMatrixInverse[0].xyz * offset.x + IN_CameraMatrixInverse[1].xyz * offset.y;
    output.Position = mul(float4(world, 1.0), IN_CameraProjectionMatrix);
    output.Color = input.Color;
    output.UV = input.Corner;
    return output;
}

float4 PSParticle(FParticlePixel input) : SV_Target
{
    const float4 texel = IN_TextureSlot0.Sample(IN_MaterialSampler, input.UV);
    const float fade = saturate(1.0 - 2.0 * length(input.UV - 0.5));
    return float4(texel.rgb * IN_SolidEmission.rgb * input.Color.rgb * input.Color.a * fade, 1.0);
}
