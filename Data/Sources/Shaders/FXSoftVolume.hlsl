// Soft volumes (FXSoftVolumeLitS, FXSoftVolumeDLitS): the cube -1..+1 of the object's space is
// drawn and each pixel marches its view ray through the 3D texture "IN_TextureVolume" with
// "IN_TracingSteps" steps between the ray's entry into and exit from the cube. Per unit of
// local length a texel of density d absorbs exp(-"IN_Absorption".rgb x d) of the light behind it
// and scatters "IN_Absorption".w x d towards the eye, coloured by "IN_Albedo".rgb times the
// colour ramp "IN_TextureSlot0" at (d, 0.5), plus "IN_Emission".rgb x d. LitS reads the
// density from the red channel and is lit evenly; DLitS reads a volume of normals in rgb
// (packed as (n + 1) / 2) and the density in alpha and lights it with the head light, the
// surface getting shinier as "IN_Roughness" falls. The pixel's alpha is the ray's opacity
// (alpha blending).
//
// From outside only the cube's near faces are rasterised (the far ones are culled); from
// inside (the CameraInsideVolume technique) only the faces around the eye, seen from within.
// A face behind the ray's entry point is dropped all the same unless the eye is inside, so
// each pixel marches once whatever the culling.

#include "FXMaterialCommon.hlsli"

cbuffer FXSoftVolumeConstants : register(b1)
{
    float4 IN_Albedo;
    float4 IN_Emission;
    float4 IN_Absorption;
    float4 IN_InvVolumeSize;
    float IN_Roughness;
    int IN_TracingSteps;
};

// Below this in every channel a ray is taken as opaque.
static const float OpaqueTransmittance = 1.0 / 1024.0;

Texture2D IN_TextureSlot0 : register(t0);
Texture3D IN_TextureVolume : register(t1);
SamplerState IN_VolumeSampler : register(s1);

struct FSoftVolumeVertex
{
    float3 Position : POSITION0;
    float4 Normal : NORMAL0;
};

struct FSoftVolumePixel
{
    float4 Position : SV_Position;
    float3 LocalPosition : TEXCOORD0;
};

FSoftVolumePixel VSSoftVolume(FSoftVolumeVertex input)
{
    FSoftVolumePixel output;
    output.Position = mul(float4(ToWorldPoint(input.Position), 1.0), IN_CameraProjectionMatrix);
    output.LocalPosition = input.Position;
    return output;
}

float4 MarchVolume(FSoftVolumePixel input, bool lit)
{
    const float3 eye = mul(float4(IN_CameraPosition.xyz, 1.0), IN_ToWorldspaceInverse).xyz;
    const float3 toPixel = input.LocalPosition - eye;
    const float pixelDistance = length(toPixel);
    const float3 direction = toPixel / max(pixelDistance, 1e-6);
    const float3 inverse = 1.0 / (abs(direction) > 1e-8 ? direction : 1e-8);
    const float3 t0 = (-1.0 - eye) * inverse, t1 = (1.0 - eye) * inverse;
    const float3 nearT = min(t0, t1), farT = max(t0, t1);
    const float entry = max(max(max(nearT.x, nearT.y), nearT.z), 0.0);
    const float exit = min(min(farT.x, farT.y), farT.z);
    const bool eyeInside = all(abs(eye) <= 1.0);
    // A face behind the entry point: the nearer face of this pixel marches instead.
    if (exit <= entry || (!eyeInside && pixelDistance > entry + 1e-3 * max(entry, 1.0)))
        discard;
    const int steps = clamp(IN_TracingSteps, 1, 1024);
    const float stepLength = (exit - entry) / steps;
    const float3 toEye = -direction;
    // On a ramp of 256 texels or more, its nearest texel (the colour moves by less than a unit
    // of 8 bits); a shorter ramp is filtered, as its steps would show. One filtered read serves
    // both, at the nearest texel's centre (where the filter returns that texel alone) or at the
    // density: the software rasteriser would run both sides of a branch between two reads.
    uint rampWidth, rampHeight;
    IN_TextureSlot0.GetDimensions(rampWidth, rampHeight);
    const bool rampNearest = rampWidth >= 256u;
    const float rampScale = float(rampWidth), rampLast = float(rampWidth) - 1.0;
    const float rampV = rampNearest ? (float(rampHeight / 2u) + 0.5) / float(rampHeight) : 0.5;
    float3 transmittance = float3(1.0, 1.0, 1.0);
    float3 color = float3(0.0, 0.0, 0.0);
    // Tested at the end of the body (there is at least one step): the software rasteriser runs
    // a loop tested at its top once more, for no pixel.
    int i = 0;
    do
    {
        const float3 p = eye + direction * (entry + (i + 0.5) * stepLength);
        const float4 texel = IN_TextureVolume.SampleLevel(IN_VolumeSampler, p * 0.5 + 0.5, 0);
        const float density = lit ? texel.a : texel.r;
        if (density <= 0.0)
            continue;
        float light = 1.0;
        if (lit)
        {
            const float3 normal = SafeNormalize(texel.rgb * 2.0 - 1.0);
            const float nDotL = saturate(dot(normal, toEye));
            const float shininess = exp2(10.0 * (1.0 - saturate(IN_Roughness)));
            light = 0.35 + 0.65 * nDotL + (1.0 - IN_Roughness) * pow(nDotL, shininess);
        }
        const float rampU = rampNearest ? (min(floor(saturate(density) * rampScale), rampLast) + 0.5) / rampScale : saturate(density);
        const float3 ramp = IN_TextureSlot0.SampleLevel(IN_MaterialSampler, float2(rampU, rampV), 0).rgb;
        const float scatter = 1.0 - exp(-IN_Absorption.w * density * stepLength);
        color += transmittance * (scatter * light * IN_Albedo.rgb * ramp + IN_Emission.rgb * density * stepLength);
        transmittance *= exp(-IN_Absorption.rgb * density * stepLength);
        // What lies further on shows through less than a thousandth: the ray ends here. A
        // software rasteriser leaves the loop once every pixel it shades together has.
        if (all(transmittance < OpaqueTransmittance))
            break;
    } while (++i < steps);
    const float opacity = 1.0 - dot(transmittance, float3(1.0, 1.0, 1.0)) / 3.0;
    // Alpha blending multiplies by the opacity again: hand over the colour undivided.
    return float4(color / max(opacity, 1e-4), opacity);
}

float4 PSSoftVolumeLitS(FSoftVolumePixel input) : SV_Target
{
    return MarchVolume(input, false);
}

float4 PSSoftVolumeDLitS(FSoftVolumePixel input) : SV_Target
{
    return MarchVolume(input, true);
}
