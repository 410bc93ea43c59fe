// Paper lanterns rising through the picture, shared by FXLanterns and the effects that draw
// them over their own picture in an extra instanced pass. Instance i is one lantern whose
// place, size and speed come from hashes of i: it rises at its own speed, sways, grows on
// each beat, and takes its colour from the second auxiliary image (IN_Proxy1) where it
// floats. The includer declares IN_Proxy1 and the sampler LinearClamp (after FXCommon.hlsli).

static const float3 LanternAmber = float3(1.0, 0.62, 0.25);

struct FLanternVertex
{
    float4 Position : SV_Position;
    float2 Corner : TEXCOORD0;
    float4 Color : TEXCOORD1;
};

// The lanterns' clock is `time` (seconds), their speed `rise`. At an opacity of 0 every
// lantern collapses to a point, so nothing is rasterised for them.
FLanternVertex LanternVertex(FQuadVertex input, uint instance, float time, float rise, float opacity)
{
    float id = float(instance);
    float h1 = Hash11(id * 1.731 + 0.1);
    float h2 = Hash11(id * 2.417 + 0.3);
    float h3 = Hash11(id * 3.119 + 0.7);
    float h4 = Hash11(id * 4.883 + 0.9);
    float speed = (0.035 + 0.05 * h3) * rise;
    float y = 1.15 - frac(h4 + time * speed) * 1.3;
    float x = h1 + sin(time * 0.7 + h2 * 6.283) * 0.02;
    float pulse = exp(-frac(time / BeatSeconds) * 9.0);
    float size = (0.018 + 0.03 * h2) * (1.0 + 0.25 * pulse);

    float2 corner = input.Position.xy * 2.0 - 1.0;
    float aspect = IN_ScreenCtrl.y * IN_ScreenCtrl.z;
    float2 unit = float2(x + corner.x * size * aspect, y + corner.y * size);

    FLanternVertex output;
    output.Position = opacity > 0.0 ? float4(unit * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0) : float4(0.0, 0.0, 0.0, 1.0);
    output.Corner = corner;
    float3 backdrop = LinearToDisplay(IN_Proxy1.SampleLevel(LinearClamp, saturate(float2(x, y)), 0.0).rgb);
    output.Color = float4(lerp(LanternAmber, backdrop * 1.5 + 0.2, 0.45), 0.55 + 0.45 * h3);
    return output;
}

// A lantern's pixel in linear light, with its coverage (halo and core, times `opacity`) as
// alpha.
float4 LanternPixel(FLanternVertex input, float glow, float opacity)
{
    float r2 = dot(input.Corner, input.Corner);
    float halo = exp(-r2 * 3.0) * glow;
    float core = smoothstep(0.2, 0.05, r2);
    float3 color = input.Color.rgb * (0.8 + 0.6 * core) * IN_UserData.rgb;
    return float4(DisplayToLinear(color), saturate(halo + core) * input.Color.a * opacity);
}

// The same pixel to be alpha-blended straight over a picture at the given opacity: the colour
// is the one a lantern leaves in a target cleared to transparent amber (what FXLanterns draws
// and the player then blends over the frame), so a lantern looks the same either way.
float4 LanternOverPixel(FLanternVertex input, float glow, float opacity)
{
    float4 lantern = LanternPixel(input, glow, 1.0);
    return float4(lerp(DisplayToLinear(LanternAmber), lantern.rgb, lantern.a), lantern.a * opacity);
}
