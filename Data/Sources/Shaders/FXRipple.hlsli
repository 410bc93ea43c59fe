// Beat ripples, shared by FXRipple and the effects that fold them into their own picture. A
// pass of RippleSlope draws the water's surface slope into a small custom target: on every
// beat a drop falls at a place picked from the beat's number, and each of the last four drops
// sends out a ring (a wave packet travelling at 0.45 screen heights a second, fading with
// age); the slope is the height's gradient, worked out exactly rather than by differences of
// neighbouring heights, and beside it the highlight where the slope faces the light. The
// picture is then read through RippleRefraction of its UVs and RippleHighlight is added:
// lit at the slope's resolution, the full-screen pass is left a read and an add a pixel.
// The strength scales the whole effect, so a composition can bring it in and out.

static const int RippleDrops = 4;

// The slope in the units RippleRefraction uses: the height difference across two texels of a
// 360-row image, as (x, y), on the ripples' own clock `time` (seconds). The height is a sum
// of rings
//   h(p) = sum sin(70 d) exp(-180 d^2) exp(-1.1 age),   d = |p - centre| - front,
// so its gradient is sum (70 cos(70 d) - 360 d sin(70 d)) exp(-180 d^2) exp(-1.1 age) times
// the unit vector from the ring's centre. The highlight (z) is the slope's normal, at the
// given strength, against a light from the upper left, raised to the 40th power.
float4 RippleSlope(float2 uv, float time, float strength)
{
    float2 p = AspectCorrected(uv);
    float beat = floor(time / BeatSeconds);
    float2 gradient = 0.0;
    [unroll] for (int k = 0; k < RippleDrops; ++k)
    {
        float index = beat - float(k);
        if (index < 0.0)
            continue;
        float age = time - index * BeatSeconds;
        float2 centre = float2(Hash11(index + 0.13) - 0.5, Hash11(index + 7.71) - 0.5) * float2(1.4, 0.8);
        float2 offset = p - centre;
        float radius = max(length(offset), 1e-5);
        float distance = radius - age * 0.45;
        float wave = (70.0 * cos(distance * 70.0) - 360.0 * distance * sin(distance * 70.0)) *
            exp(-distance * distance * 180.0) * exp(-age * 1.1);
        gradient += wave * offset / radius;
    }
    float2 slope = gradient * (2.0 / 360.0);
    float3 normal = normalize(float3(-slope * strength * 4.0, 1.0));
    float light = saturate(dot(normal, normalize(float3(-0.4, -0.6, 1.0))));
    float light5 = light * light;
    light5 *= light5 * light;
    float light10 = light5 * light5;
    float light20 = light10 * light10;
    return float4(slope, light20 * light20, 1.0);
}

// How far the picture under the water is displaced at a slope, in UV units.
float2 RippleRefraction(float2 slope, float strength)
{
    return slope * (strength * 0.06);
}

// The highlight's colour at full highlight, the same for every pixel: worked out once a vertex.
float3 RippleHighlight(float strength)
{
    return 0.8 * strength * DisplayToLinear(IN_UserData.rgb);
}
