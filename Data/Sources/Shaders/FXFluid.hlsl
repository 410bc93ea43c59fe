// Renders the 3D particle fluid of the effect's simulation as water in a glass tank, seen by
// a camera circling it. Pass "March" (into a small custom target, IN_FluidImage) casts one
// ray per pixel through the tank: it steps through the kernel-smoothed density
// (IN_FS3DDensities.y, 1 for a full cell) until it crosses the surface level, refines the
// crossing by bisection, and shades it from the density gradient (the surface normal):
// diffuse and specular light, a Fresnel reflection of the sky, white foam where the
// particles move fast (IN_FS3DVelocity0), and light absorbed along the ray's path under the
// surface. The tank's edges are drawn where a ray enters it near one. Pass "Main" scales
// that image up over a backdrop. Grid cell (x, y, z) maps to the tank's [-1, 1]^3 with y up
// (the simulation's gravity pulls towards cell y 0).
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

static const float SurfaceLevel = 0.45;
static const int MarchSteps = 80;

float DensityAt(float3 p)
{
    return IN_FS3DDensities.SampleLevel(VolumeSampler, p * 0.5 + 0.5, 0.0).y;
}

float3 SkyColor(float3 direction)
{
    float up = direction.y * 0.5 + 0.5;
    return lerp(float3(0.08, 0.05, 0.15), float3(0.55, 0.75, 1.0), up) + float3(1.0, 0.8, 0.5) * pow(saturate(dot(direction, normalize(float3(0.5, 0.7, 0.3)))), 40.0);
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
    float3 eye = float3(sin(angle) * 3.3, 1.5, cos(angle) * 3.3);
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

    float stepLength = (hits.y - hits.x) / float(MarchSteps);
    float t = hits.x;
    float previous = t;
    bool hit = false;
    [loop] for (int i = 0; i < MarchSteps; ++i)
    {
        if (DensityAt(eye + direction * t) > SurfaceLevel)
        {
            hit = true;
            break;
        }
        previous = t;
        t += stepLength;
    }
    if (!hit)
        return glass;

    float low = previous;
    float high = t;
    [unroll] for (int j = 0; j < 5; ++j)
    {
        float middle = 0.5 * (low + high);
        if (DensityAt(eye + direction * middle) > SurfaceLevel)
            high = middle;
        else
            low = middle;
    }
    float3 p = eye + direction * high;
    float3 cell = 2.0 / max(IN_FS3DSimSize.xyz, 1.0);
    float3 gradient = float3(DensityAt(p + float3(cell.x, 0, 0)) - DensityAt(p - float3(cell.x, 0, 0)),
        DensityAt(p + float3(0, cell.y, 0)) - DensityAt(p - float3(0, cell.y, 0)),
        DensityAt(p + float3(0, 0, cell.z)) - DensityAt(p - float3(0, 0, cell.z)));
    float3 normal = -gradient / max(length(gradient), 1e-4);
    // At the tank's walls the density is cut, not smooth: face the wall there.
    if (length(gradient) < 1e-3)
        normal = -direction;

    // How much water lies behind the surface along the ray: deep water is darker.
    float depth = 0.0;
    [loop] for (int k = 1; k <= 16; ++k)
    {
        float3 q = p + direction * (float(k) * 0.06);
        if (any(abs(q) > 1.0))
            break;
        depth += saturate(DensityAt(q)) * 0.06;
    }
    float3 light = normalize(float3(0.5, 0.7, 0.3));
    float diffuse = saturate(dot(normal, light)) * 0.7 + 0.3;
    float specular = pow(saturate(dot(reflect(direction, normal), light)), 60.0);
    float fresnel = 0.04 + 0.96 * pow(1.0 - saturate(dot(-direction, normal)), 5.0);
    float3 shallow = float3(0.1, 0.65, 0.8);
    float3 deep = float3(0.01, 0.08, 0.25);
    float3 water = lerp(shallow, deep, saturate(depth * 1.2)) * diffuse;
    float speed = length(IN_FS3DVelocity0.SampleLevel(VolumeSampler, p * 0.5 + 0.5, 0.0).xyz);
    water = lerp(water, float3(0.9, 0.95, 1.0), smoothstep(0.5, 1.5, speed) * 0.7);
    float3 color = lerp(water, SkyColor(reflect(direction, normal)), fresnel) + specular;
    color = lerp(color, glass.rgb, glass.a * 0.5);
    return float4(color, 1.0);
}

float4 PSMain(FFXVertexOutput input) : SV_Target
{
    float2 centred = input.UV - 0.5;
    float3 backdrop = lerp(float3(0.12, 0.1, 0.2), float3(0.02, 0.02, 0.05), saturate(input.UV.y * 1.2));
    backdrop *= 1.0 - 0.8 * dot(centred, centred);
    float4 fluid = IN_FluidImage.Sample(LinearClamp, input.UV);
    float3 color = lerp(backdrop, fluid.rgb, fluid.a);
    return float4(color * IN_UserData.rgb, 1.0);
}
