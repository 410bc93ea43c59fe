// Renders the 3D particle fluid of the effect's simulation as glowing water in a glass tank,
// seen by a camera circling it. Pass "March" (into a small custom target, IN_FluidImage)
// casts one ray per pixel through the tank and integrates emission and absorption over the
// kernel-smoothed density (IN_FS3DDensities.y, 1 for a full cell): dense water absorbs, is
// lit from above (less water above a point means more light), and turns white where the
// particles move fast (IN_FS3DVelocity0). The tank's edges are drawn where a ray enters it
// near one. Pass "Main" scales that image up over a backdrop. Grid cell (x, y, z) maps to the
// tank's [-1, 1]^3 with y up (the simulation's gravity pulls towards cell y 0).
#include "FXCommon.hlsli"

cbuffer FluidParameters : register(b1)
{
    float4 IN_FS3DSimSize;
    float IN_Orbit;
};

Texture3D<float4> IN_FS3DDensities : register(t0);
Texture3D<float4> IN_FS3DVelocity0 : register(t1);
Texture2D<float4> IN_FluidImage : register(t2);
SamplerState VolumeSampler : register(s0);
SamplerState LinearClamp : register(s1);

static const float Opacity = 9.0;
static const int MarchSteps = 30;

float DensityAt(float3 p)
{
    return IN_FS3DDensities.SampleLevel(VolumeSampler, p * 0.5 + 0.5, 0.0).y;
}

// Entry and exit distances of a ray through the box [-1, 1]^3 (entry > exit when it misses).
float2 BoxHits(float3 origin, float3 direction)
{
    float3 inverse = 1.0 / direction;
    float3 a = (-1.0 - origin) * inverse;
    float3 b = (1.0 - origin) * inverse;
    float3 near = min(a, b);
    float3 far = max(a, b);
    return float2(max(max(near.x, near.y), max(near.z, 0.0)), min(min(far.x, far.y), far.z));
}

float4 PSMarch(FFXVertexOutput input) : SV_Target
{
    float angle = IN_Time.x * 0.3 * IN_Orbit + 0.7;
    float3 eye = float3(sin(angle) * 2.7, 1.2, cos(angle) * 2.7);
    float3 forward = normalize(float3(0.0, -0.25, 0.0) - eye);
    float3 right = normalize(cross(float3(0.0, 1.0, 0.0), forward));
    float3 up = cross(forward, right);
    float2 screen = float2((input.UV.x - 0.5) * IN_ScreenCtrl.x * IN_ScreenCtrl.w, 0.5 - input.UV.y);
    float3 direction = normalize(forward * 1.6 + right * screen.x * 2.0 + up * screen.y * 2.0);

    float2 hits = BoxHits(eye, direction);
    if (hits.x >= hits.y)
        return float4(0.0, 0.0, 0.0, 0.0);

    // The tank's glass edges: where the entry point lies near two faces at once.
    float3 entry = eye + direction * hits.x;
    float3 nearFace = smoothstep(0.975, 0.995, abs(entry));
    float edge = saturate(nearFace.x * nearFace.y + nearFace.y * nearFace.z + nearFace.x * nearFace.z);
    float4 glass = float4(float3(0.6, 0.8, 1.0) * 0.8, 0.12 + 0.6 * edge);

    // Emission and absorption along the ray: each step's smoothed density absorbs light and
    // glows in the water's colour, brighter where little water lies above (the lit surface)
    // and whiter where the particles move fast (spray).
    float stepLength = (hits.y - hits.x) / float(MarchSteps);
    float3 above = float3(0.0, 4.0 / max(IN_FS3DSimSize.y, 1.0), 0.0);
    float transmittance = 1.0;
    float3 color = 0.0;
    float t = hits.x + stepLength * 0.5;
    [loop] for (int i = 0; i < MarchSteps; ++i)
    {
        float3 p = eye + direction * t;
        float density = DensityAt(p);
        if (density > 0.02)
        {
            float alpha = 1.0 - exp(-density * stepLength * Opacity);
            float shade = saturate(1.0 - DensityAt(p + above) * 0.8);
            float speed = length(IN_FS3DVelocity0.SampleLevel(VolumeSampler, p * 0.5 + 0.5, 0.0).xyz);
            float3 water = lerp(float3(0.02, 0.12, 0.35), float3(0.15, 0.75, 0.95), shade * 0.8 + (p.y * 0.5 + 0.5) * 0.2);
            water = lerp(water, float3(0.9, 0.97, 1.0), smoothstep(0.6, 1.6, speed) * 0.6);
            color += transmittance * alpha * water * (0.5 + 1.1 * shade);
            transmittance *= 1.0 - alpha;
            if (transmittance < 0.02)
                break;
        }
        t += stepLength;
    }
    color += transmittance * glass.rgb * glass.a;
    return float4(DisplayToLinear(color), 1.0 - transmittance * (1.0 - glass.a));
}

float4 PSMain(FFXVertexOutput input) : SV_Target
{
    float2 centred = input.UV - 0.5;
    float3 backdrop = lerp(float3(0.12, 0.1, 0.2), float3(0.02, 0.02, 0.05), saturate(input.UV.y * 1.2));
    backdrop *= 1.0 - 0.8 * dot(centred, centred);
    float4 fluid = IN_FluidImage.Sample(LinearClamp, input.UV);
    // The tank's image is premultiplied by its coverage.
    float3 color = DisplayToLinear(backdrop) * (1.0 - fluid.a) + fluid.rgb;
    return float4(color * IN_UserData.rgb, 1.0);
}
