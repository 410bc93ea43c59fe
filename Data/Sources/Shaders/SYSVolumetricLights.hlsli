// Volumetric lights: the light that one light scatters towards the camera through a thin
// medium, ray-marched at half resolution into a target cleared to (0, 0, 0, 1) and added to
// the scene colour by the renderer's compose pass (scene = half.rgb + scene x half.a).
//
// Built eight times (SYSVolumetricLights_0 to _7); the file of variant N defines, from N's bits:
//   VOLUMETRIC_HEIGHT_FOG (bit 0): the medium thins with height above "IN_GroundLevel",
//     density exp(-max(h - ground, 0) x "IN_HeightScale"), h along "IN_WorldUpAxis";
//   VOLUMETRIC_NOISE (bit 1): the density is scaled by three octaves of value noise drifting
//     with "IN_VolumetricNoiseVelocity" ("IN_Time".x seconds), saturate(fbm x scale + bias);
//   VOLUMETRIC_SHADOWS (bit 2): each sample takes the light's shadow from the atlas through a
//     comparison sampler (the rows' shadow matrices and regions, as the lit materials read them).
//
// Light table ("IN_LightsInformationsData"), row "IN_LightIndex": texel 2 = position and
// 1 / range, 3 = the light's local +y axis (a spot shines along its negative), 4 = (softness,
// 0, cos outer half angle, 1 / (cos inner - cos outer)), 5 = linear colour x intensity and the
// attenuation exponent; 7 and 8 the atlas regions, 9 the cascade ranges, 10 to 17 the biased
// shadow matrices.
//
// The scene distance along a view ray comes from the smallest alpha of the 2 x 2 full-resolution
// pixels under the half-resolution pixel in the scene colour ("IN_BackBufferTexture"), which
// holds the view depth of what lies there (1000000, or the half floats' infinity, where
// nothing was drawn), capped at the far plane.
//
// Every march takes "IN_VolumeSamplesCount" equal steps, kept within 1 to MaxVolumeSamples
// whatever the renderer hands in. Per step: scattering x step length x density x cone factor x
// distance attenuation (1 - min(d^2 / R^2, 1))^exponent x exp(-tau) x the Henyey-Greenstein
// phase "IN_MieG".x / ("IN_MieG".y - "IN_MieG".z cos theta)^1.5 x "IN_MieG".w; tau grows by
// extinction x density x step length. Techniques:
//   SpotLightOutside: from the cone's near surface (the pixel's point on the mesh; tau starts at
//     half the extinction over the camera's distance to it) to the nearer of the scene and the
//     sphere of radius R (nothing lies lit beyond it);
//   PointLightOutside, RectLightOutside: the view ray's chord through the sphere of radius R,
//     ended by the scene; a rect light lights only its beam side (cos alpha >= 0), no cone;
//   *Inside: from the camera (tau 0) to the nearer of the scene and the pixel's point on the
//     volume's far surface;
//   DirectionalLight: from the camera over the scene distance, beam along -texel 3, no distance
//     attenuation, the phase once for the sum; alpha = exp(-tau) at the end, or over the sky
//     (scene distance at the far plane) exp(-tau) + "IN_SkyExtinctionCoef" x (1 - exp(-tau)).
// All but DirectionalLight write alpha 1 (the minimum blend on alpha leaves it alone).

static const int MaxVolumeSamples = 128;

cbuffer FVolumetricLightConstants : register(b0)
{
    float4x4 IN_CameraMatrix;
    float4x4 IN_CameraMatrixInverse;
    float4x4 IN_ProjectionMatrix;
    float4x4 IN_ProjectionMatrixInverse;
    float4x4 IN_CameraProjectionMatrix;
    float4x4 IN_CameraProjectionMatrixInverse;
    float4x4 IN_ToWorldspace;
    float4x4 IN_ToWorldspaceInverse;
    float4 IN_Time;
    // (w, h, 1 / w, 1 / h) of the half-resolution target.
    float4 IN_ViewportSize;
    float4 IN_CameraPosition;
    float4 IN_CameraDirection;
    // (near, far, field of view in radians, 0)
    float4 IN_CameraNearFarAndFOV;
    float4 IN_WorldUpAxis;
    // (1 - g^2, 1 + g^2, 2g, 1 / (4 pi))
    float4 IN_MieG;
    float4 IN_VolumetricNoiseVelocity;
    int IN_LightIndex;
    int IN_VolumeSamplesCount;
    float IN_ScatteringCoef;
    float IN_ExtinctionCoef;
    float IN_SkyExtinctionCoef;
    float IN_HeightScale;
    float IN_GroundLevel;
    float IN_VolumetricNoiseFrequency;
    float IN_VolumetricNoiseLacunarity;
    float IN_VolumetricNoiseGain;
    float IN_VolumetricNoiseOutputScale;
    float IN_VolumetricNoiseOutputBias;
};

Texture2D<float4> IN_LightsInformationsData : register(t0);
Texture2D<float4> IN_BackBufferTexture : register(t1);
#if VOLUMETRIC_SHADOWS
Texture2D<float> IN_ShadowmapsAtlas : register(t3);
SamplerComparisonState IN_ShadowSampler : register(s0);
#endif

struct FVolumeVertex
{
    float4 Position : POSITION0;
};

struct FVolumePixel
{
    float4 Position : SV_Position;
    float3 WorldPosition : TEXCOORD0;
};

FVolumePixel VSVolume(FVolumeVertex input)
{
    FVolumePixel output;
    const float4 world = mul(float4(input.Position.xyz, 1.0), IN_ToWorldspace);
    output.WorldPosition = world.xyz / world.w;
    output.Position = mul(float4(output.WorldPosition, 1.0), IN_CameraProjectionMatrix);
    return output;
}

// The unit square of the screen quad over the whole target; the world position is unused.
FVolumePixel VSScreen(FVolumeVertex input)
{
    FVolumePixel output;
    output.Position = float4(input.Position.x * 2.0 - 1.0, 1.0 - input.Position.y * 2.0, 0.0, 1.0);
    output.WorldPosition = float3(0.0, 0.0, 0.0);
    return output;
}

float4 LightTexel(uint texel)
{
    return IN_LightsInformationsData.Load(int3(int(texel), IN_LightIndex, 0));
}

float3 SafeNormalize(float3 v)
{
    const float lengthSquared = dot(v, v);
    return lengthSquared > 1e-20 ? v * rsqrt(lengthSquared) : float3(0.0, 0.0, 0.0);
}

int StepCount()
{
    return clamp(IN_VolumeSamplesCount, 1, MaxVolumeSamples);
}

// The smallest view depth of the 2 x 2 full-resolution pixels under the half-resolution pixel,
// at most the far plane's.
float MinimumViewDepth(float4 pixelPosition)
{
    uint width, height;
    IN_BackBufferTexture.GetDimensions(width, height);
    const int2 last = int2(width, height) - 1;
    const int2 base = int2(pixelPosition.xy) * 2;
    float depth = IN_CameraNearFarAndFOV.y;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            depth = min(depth, IN_BackBufferTexture.Load(int3(min(base + int2(x, y), last), 0)).a);
    return depth;
}

// The world direction of the view ray through the half-resolution pixel's centre, and the
// distance along it to the nearest scene point under the pixel, at most the far plane's.
float SceneDistance(float4 pixelPosition, out float3 direction, out bool sky)
{
    const float2 uv = pixelPosition.xy * IN_ViewportSize.zw;
    const float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    const float4 nearPoint = mul(float4(ndc, 0.0, 1.0), IN_CameraProjectionMatrixInverse);
    direction = SafeNormalize(nearPoint.xyz / nearPoint.w - IN_CameraPosition.xyz);
    // A view depth d lies at d / cos(off-axis angle) along this ray; the far plane too.
    const float inverseCosine = 1.0 / max(abs(dot(direction, SafeNormalize(IN_CameraDirection.xyz))), 1e-3);
    const float distance = MinimumViewDepth(pixelPosition) * inverseCosine;
    const float farDistance = IN_CameraNearFarAndFOV.y * inverseCosine;
    sky = !(distance < farDistance - 0.01 * IN_CameraNearFarAndFOV.x);
    return sky ? farDistance : distance;
}

float Hash31(float3 p)
{
    p = frac(p * 0.1031);
    p += dot(p, p.zyx + 31.32);
    return frac((p.x + p.y) * p.z);
}

float ValueNoise(float3 p)
{
    const float3 cell = floor(p);
    const float3 f = p - cell;
    const float3 u = f * f * (3.0 - 2.0 * f);
    const float n000 = Hash31(cell), n100 = Hash31(cell + float3(1, 0, 0));
    const float n010 = Hash31(cell + float3(0, 1, 0)), n110 = Hash31(cell + float3(1, 1, 0));
    const float n001 = Hash31(cell + float3(0, 0, 1)), n101 = Hash31(cell + float3(1, 0, 1));
    const float n011 = Hash31(cell + float3(0, 1, 1)), n111 = Hash31(cell + float3(1, 1, 1));
    return lerp(lerp(lerp(n000, n100, u.x), lerp(n010, n110, u.x), u.y), lerp(lerp(n001, n101, u.x), lerp(n011, n111, u.x), u.y), u.z);
}

// The medium's relative density at a point (1 without height fog and noise).
float Density(float3 position)
{
    float density = 1.0;
#if VOLUMETRIC_HEIGHT_FOG
    const float height = dot(position, SafeNormalize(IN_WorldUpAxis.xyz));
    density *= exp(-max(height - IN_GroundLevel, 0.0) * max(IN_HeightScale, 0.0));
#endif
#if VOLUMETRIC_NOISE
    // Three octaves, a fixed count: the settings scale the noise but never size the loop.
    float3 p = (position - IN_VolumetricNoiseVelocity.xyz * IN_Time.x) * IN_VolumetricNoiseFrequency;
    float amplitude = 1.0, sum = 0.0, norm = 0.0;
    for (int octave = 0; octave < 3; ++octave)
    {
        sum += ValueNoise(p) * amplitude;
        norm += amplitude;
        amplitude *= IN_VolumetricNoiseGain;
        p *= IN_VolumetricNoiseLacunarity;
    }
    const float noise = norm > 1e-6 ? sum / norm : 0.0;
    density *= saturate(noise * IN_VolumetricNoiseOutputScale + IN_VolumetricNoiseOutputBias);
#endif
    return density == density ? density : 0.0;
}

#if VOLUMETRIC_SHADOWS
// 1 where the atlas region holds nothing nearer the light than depth. uv in 0..1 of the
// region (y down). The medium's samples lie in the air, not on a surface that could shadow
// itself, so the bias is only the atlas's own rounding (16 bits): the surfaces' larger bias,
// over a cascade's depth range, lit the medium a unit or so under an occluder.
float AtlasVisibility(float4 region, float2 uv, float depth)
{
    if (any(uv < 0.0) || any(uv > 1.0))
        return 1.0;
    return IN_ShadowmapsAtlas.SampleCmpLevelZero(IN_ShadowSampler, region.xy + uv * region.zw, depth - 0.00005);
}

float MatrixShadow(uint firstTexel, float4 region, float3 position)
{
    const float4x4 shadowMatrix =
        float4x4(LightTexel(firstTexel), LightTexel(firstTexel + 1), LightTexel(firstTexel + 2), LightTexel(firstTexel + 3));
    const float4 p = mul(float4(position, 1.0), shadowMatrix);
    if (p.w <= 0.0)
        return 1.0;
    return AtlasVisibility(region, p.xy / p.w, p.z / p.w);
}

// The paraboloid views of a point or rect light, as the depth pass maps them: view 0 below the
// light (hemisphere axis along the world's down axis), view 1 above.
float ParaboloidShadow(float3 position, float3 lightPosition, float inverseRange)
{
    const float3 offset = position - lightPosition;
    const float distance = length(offset);
    const float3 direction = offset / max(distance, 1e-6);
    const float3 up = SafeNormalize(IN_WorldUpAxis.xyz);
    const float hemisphere = dot(direction, up) > 0.0 ? -1.0 : 1.0;
    const float3 axis = -up * hemisphere;
    const float3 side = SafeNormalize(abs(axis.x) < 0.9 ? cross(axis, float3(1.0, 0.0, 0.0)) : cross(axis, float3(0.0, 0.0, 1.0)));
    const float3 front = cross(axis, side);
    const float2 disc = float2(dot(direction, side), dot(direction, front)) / (1.0 + max(dot(direction, axis), -0.999));
    const float4 region = LightTexel(hemisphere > 0.0 ? 7 : 8);
    return AtlasVisibility(region, float2(disc.x * 0.5 + 0.5, 0.5 - disc.y * 0.5), saturate(distance * inverseRange));
}
#endif

// kind: 0 directional, 1 spot, 2 point, 3 rect (the light table's numbering).
float Visibility(uint kind, float3 position)
{
#if VOLUMETRIC_SHADOWS
    const uint flags = asuint(LightTexel(1).z);
    if ((flags & 0x40u) == 0u)
        return 1.0;
    if (kind == 1u)
        return MatrixShadow(10, LightTexel(7), position);
    if (kind == 0u)
    {
        const float depth = dot(position - IN_CameraPosition.xyz, SafeNormalize(IN_CameraDirection.xyz));
        return depth < LightTexel(9).y ? MatrixShadow(10, LightTexel(7), position) : MatrixShadow(14, LightTexel(8), position);
    }
    const float4 place = LightTexel(2);
    return ParaboloidShadow(position, place.xyz, place.w);
#else
    return 1.0;
#endif
}

float Phase(float cosTheta)
{
    return IN_MieG.x / pow(max(IN_MieG.y - IN_MieG.z * cosTheta, 1e-4), 1.5) * IN_MieG.w;
}

// Where the ray camera + t x direction enters and leaves the sphere; false when it misses.
bool SphereChord(float3 direction, float3 centre, float radius, out float entry, out float leave)
{
    const float3 offset = IN_CameraPosition.xyz - centre;
    const float b = dot(offset, direction);
    const float c = dot(offset, offset) - radius * radius;
    const float discriminant = b * b - c;
    entry = 0.0;
    leave = 0.0;
    if (!(discriminant > 0.0))
        return false;
    const float root = sqrt(discriminant);
    entry = -b - root;
    leave = -b + root;
    return leave > 0.0;
}

// The light scattered towards the camera along direction from t = start to t = end, with tau
// = tau0 at the start. kind as for Visibility (not 0).
float3 MarchLocalLight(uint kind, float3 direction, float start, float end, float tau0)
{
    const float4 place = LightTexel(2);
    const float4 axis = LightTexel(3);
    const float4 cone = LightTexel(4);
    const float4 colour = LightTexel(5);
    const float span = end - start;
    if (!(span > 0.0))
        return float3(0.0, 0.0, 0.0);
    const int steps = StepCount();
    const float stepLength = span / float(steps);
    const float inverseRangeSquared = place.w * place.w;
    const float3 beam = -SafeNormalize(axis.xyz);
    float tau = tau0;
    float sum = 0.0;
    [loop] for (int i = 0; i < steps; ++i)
    {
        const float3 position = IN_CameraPosition.xyz + direction * (start + (float(i) + 0.5) * stepLength);
        const float density = Density(position);
        const float3 offset = position - place.xyz;
        const float distanceSquared = dot(offset, offset);
        const float3 fromLight = offset * rsqrt(max(distanceSquared, 1e-12));
        const float cosAlpha = dot(fromLight, beam);
        float factor = pow(1.0 - min(distanceSquared * inverseRangeSquared, 1.0), colour.w);
        if (kind == 1u)
        {
            const float spot = saturate((cosAlpha - cone.z) * cone.w);
            factor *= spot * spot;
        }
        else if (kind == 3u && cosAlpha < 0.0)
            factor = 0.0;
        if (factor > 0.0)
            sum += IN_ScatteringCoef * density * stepLength * factor * exp(-tau) * Phase(dot(fromLight, -direction)) *
                Visibility(kind, position);
        tau += IN_ExtinctionCoef * density * stepLength;
    }
    return sum * colour.rgb;
}

// What a broken medium (NaN, infinite or negative values) gives is kept out of the scene: a
// NaN or infinity would spread through every later filter of the frame.
static const float MaxHalf = 65504.0;

float4 Result(float3 light)
{
    return float4(all(light == light) ? clamp(light, 0.0, MaxHalf) : float3(0.0, 0.0, 0.0), 1.0);
}

float4 PSSpotLightOutside(FVolumePixel input) : SV_Target
{
    float3 direction;
    bool sky;
    const float scene = SceneDistance(input.Position, direction, sky);
    const float surface = length(input.WorldPosition - IN_CameraPosition.xyz);
    direction = SafeNormalize(input.WorldPosition - IN_CameraPosition.xyz);
    const float4 place = LightTexel(2);
    float entry, leave;
    if (!SphereChord(direction, place.xyz, 1.0 / max(place.w, 1e-12), entry, leave))
        return Result(float3(0.0, 0.0, 0.0));
    return Result(MarchLocalLight(1u, direction, surface, min(scene, leave), 0.5 * IN_ExtinctionCoef * surface));
}

float4 OutsideSphere(FVolumePixel input, uint kind)
{
    float3 direction;
    bool sky;
    const float scene = SceneDistance(input.Position, direction, sky);
    direction = SafeNormalize(input.WorldPosition - IN_CameraPosition.xyz);
    const float4 place = LightTexel(2);
    float entry, leave;
    if (!SphereChord(direction, place.xyz, 1.0 / max(place.w, 1e-12), entry, leave))
        return Result(float3(0.0, 0.0, 0.0));
    entry = max(entry, 0.0);
    return Result(MarchLocalLight(kind, direction, entry, min(scene, leave), 0.5 * IN_ExtinctionCoef * entry));
}

float4 Inside(FVolumePixel input, uint kind)
{
    float3 direction;
    bool sky;
    const float scene = SceneDistance(input.Position, direction, sky);
    const float far = length(input.WorldPosition - IN_CameraPosition.xyz);
    direction = SafeNormalize(input.WorldPosition - IN_CameraPosition.xyz);
    return Result(MarchLocalLight(kind, direction, 0.0, min(scene, far), 0.0));
}

float4 PSPointLightOutside(FVolumePixel input) : SV_Target { return OutsideSphere(input, 2u); }
float4 PSRectLightOutside(FVolumePixel input) : SV_Target { return OutsideSphere(input, 3u); }
float4 PSSpotLightInside(FVolumePixel input) : SV_Target { return Inside(input, 1u); }
float4 PSPointLightInside(FVolumePixel input) : SV_Target { return Inside(input, 2u); }
float4 PSRectLightInside(FVolumePixel input) : SV_Target { return Inside(input, 3u); }

float4 PSDirectionalLight(FVolumePixel input) : SV_Target
{
    float3 direction;
    bool sky;
    const float scene = SceneDistance(input.Position, direction, sky);
    const float3 beam = -SafeNormalize(LightTexel(3).xyz);
    const float4 colour = LightTexel(5);
    const int steps = StepCount();
    const float stepLength = max(scene, 0.0) / float(steps);
    float tau = 0.0;
    float sum = 0.0;
    [loop] for (int i = 0; i < steps; ++i)
    {
        const float3 position = IN_CameraPosition.xyz + direction * ((float(i) + 0.5) * stepLength);
        const float density = Density(position);
        sum += IN_ScatteringCoef * density * stepLength * exp(-tau) * Visibility(0u, position);
        tau += IN_ExtinctionCoef * density * stepLength;
    }
    const float3 light = sum * Phase(dot(beam, -direction)) * colour.rgb;
    const float transmittance = exp(-tau);
    float alpha = transmittance;
    if (sky)
        alpha = transmittance + IN_SkyExtinctionCoef * (1.0 - transmittance);
    const float4 result = Result(light);
    return float4(result.rgb, alpha == alpha ? saturate(alpha) : 1.0);
}
