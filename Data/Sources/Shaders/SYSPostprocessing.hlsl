// The post-processing chain's passes. Every pass draws the engine's unit quad (positions and
// texture coordinates 0..1) over its viewport. Colours are linear HDR until the composition,
// which tonemaps, grades and looks the result up in the colour LUT.

cbuffer PostprocessingConstants : register(b0)
{
    float4 IN_BaseTextureSize; // 1/w, 1/h, w, h
    float4 IN_AlphaReplacer;   // value, replace flag
    float IN_BloomClamp;
    float IN_BloomThreshold;
    float IN_ChromaticAberration;
    float IN_ChromaticFlares;
    float IN_ContrastPivot;
    float IN_DOFBokehIntensity;
    int IN_DOFCompositeMode;
    float IN_DOFFarTransitionRegion;
    float IN_DOFFocalDistance;
    float IN_DOFFocalRegion;
    float IN_DOFNearTransitionRegion;
    float IN_DOFScale;
    float IN_ExposureCtrl;
    int IN_FFTBloomComposite;
    int IN_Tonemapper;
    float4 IN_DirectionalBloomColor;
    float4 IN_ExposureCtrlCC0;
    float4 IN_ExposureCtrlCC1;
    float4 IN_ExposureCtrlCC2;
    float4 IN_ExposureCtrlCC3;
    float4 IN_FFTBloomOffsetSize;
    float4 IN_FFTBloomParams;
    float4 IN_FFTBloomTint;
    float4 IN_LargeBloomColor;
    float4 IN_SmallBloomColor;
    float4 IN_RadialBlurCenter;
    float IN_GlobalSaturation;
    float IN_GlobalContrast;
    float IN_GlobalGain;
    float IN_GlobalHue;
    float IN_ShadowsSaturation;
    float IN_ShadowsContrast;
    float IN_ShadowsGain;
    float IN_ShadowsHue;
    float IN_MidsSaturation;
    float IN_MidsContrast;
    float IN_MidsGain;
    float IN_MidsHue;
    float IN_HighsSaturation;
    float IN_HighsContrast;
    float IN_HighsGain;
    float IN_HighsHue;
    float IN_ShadowEnd;
    float IN_HighlightStart;
    float IN_RangeSoftness;
    float IN_SharpenMask;
    float IN_KuwaharaFactor;
    int IN_KuwaharaRadius;
    int IN_RadialBlurSteps;
    float IN_FlaresThreshold;
    int IN_IdentityLookup; // the lookup is the identity (IdentityLookUp)
    int IN_SourceAlphaIsDistance; // the base texture is a scene's frame (FinishAlpha)
    // Worked out from the record once per run on the CPU, for the plain forms below: the
    // operator and the global grading as one curve, and the global grading's hue and saturation as one matrix (see PlainCurve and PlainGrade).
    float4x4 IN_TonemapGradeCurve;
    float4x4 IN_GradingStage0;
    // The operator alone in PlainCurve's layout, for the graded plain forms (PlainGrade after it).
    float4x4 IN_TonemapCurve;
};

Texture2D IN_BaseTexture : register(t0);
Texture2D IN_ColorLUTTexture : register(t1);
Texture2D IN_ChromaticGradient : register(t2);
Texture2D IN_BokehSprites : register(t3);
Texture2D IN_DirectionalBloomTexture : register(t4);
Texture2D IN_SmallBloomTexture : register(t5);
Texture2D IN_LargeBloomTexture : register(t6);
Texture2D IN_ChromaticDirtmap : register(t7);
Texture2D IN_DOFSmall : register(t8);
Texture2D IN_DOFLarge : register(t9);
Texture2D IN_DownsampledBase : register(t10);
SamplerState LinearClamp : register(s0);

struct FQuadVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

FQuadVertex VSQuad(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    FQuadVertex output;
    output.Position = float4(position.x * 2.0 - 1.0, 1.0 - position.y * 2.0, 0.0, 1.0);
    output.UV = uv;
    return output;
}

static const float3 LuminanceWeights = float3(0.2126, 0.7152, 0.0722);

float Luminance(float3 c)
{
    return dot(c, LuminanceWeights);
}

float4 SampleBase(float2 uv)
{
    return IN_BaseTexture.SampleLevel(LinearClamp, uv, 0);
}

// ---- Tonemapping and grading -------------------------------------------------------------

float3 ParametricCurve(float3 x)
{
    // x^a / ((x^a)^d * b + c), a = contrast, d = shoulder; b and c put mid-grey and the white
    // point where the record asks.
    const float a = IN_ExposureCtrlCC0.x, d = IN_ExposureCtrlCC0.y, b = IN_ExposureCtrlCC0.z, c = IN_ExposureCtrlCC0.w;
    float3 xa = pow(max(x, 0.0), a);
    return xa / (pow(xa, d) * b + c);
}

float3 ParametricTonemap(float3 color)
{
    // The curve runs on the peak channel; the hue ratio is shaped by saturation and crosstalk
    // so that bright colours drift towards white.
    float peak = max(max(color.r, color.g), max(color.b, 1e-6));
    float3 ratio = color / peak;
    float mapped = ParametricCurve(peak.xxx).x;
    ratio = pow(max(ratio, 0.0), IN_ExposureCtrlCC1.xyz);
    ratio = lerp(ratio, 1.0, pow(saturate(mapped).xxx, IN_ExposureCtrlCC2.xyz));
    ratio = pow(max(ratio, 0.0), IN_ExposureCtrlCC3.xyz);
    return saturate(ratio * mapped);
}

float3 Tonemap(float3 x)
{
    x = max(x, 0.0);
    if (IN_Tonemapper == 0)
        return saturate(x);
    if (IN_Tonemapper == 1)
        return x / (1.0 + x);
    if (IN_Tonemapper == 2)
        return saturate((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14));
    if (IN_Tonemapper == 3)
    {
        const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30, W = 11.2;
        float3 curve = ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
        float white = ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;
        return saturate(curve / white);
    }
    if (IN_Tonemapper == 4)
        return 1.0 - exp(-x);
    if (IN_Tonemapper == 5)
        return ParametricTonemap(x);
    float3 y = max(x - 0.004, 0.0);
    float3 gammaEncoded = (y * (6.2 * y + 0.5)) / (y * (6.2 * y + 1.7) + 0.06);
    return pow(gammaEncoded, 2.2);
}

float3 RotateHue(float3 c, float radians)
{
    // Rotation about the grey axis.
    const float3 k = float3(0.57735, 0.57735, 0.57735);
    float s = sin(radians), co = cos(radians);
    return c * co + cross(k, c) * s + k * dot(k, c) * (1.0 - co);
}

float3 GradeRange(float3 c, float saturation, float contrast, float gain, float hue)
{
    c = RotateHue(c, hue);
    float l = Luminance(c);
    c = max(lerp(l.xxx, c, saturation), 0.0);
    c = pow(max(c / IN_ContrastPivot, 0.0), contrast) * IN_ContrastPivot;
    return c * gain;
}

float3 Grade(float3 c)
{
    c = GradeRange(c, IN_GlobalSaturation, IN_GlobalContrast, IN_GlobalGain, IN_GlobalHue);
    float l = Luminance(c);
    float soft = max(IN_RangeSoftness, 1e-4);
    float shadows = 1.0 - smoothstep(IN_ShadowEnd - soft, IN_ShadowEnd + soft, l);
    float highs = smoothstep(IN_HighlightStart - soft, IN_HighlightStart + soft, l);
    float mids = saturate(1.0 - shadows - highs);
    float3 result = GradeRange(c, IN_ShadowsSaturation, IN_ShadowsContrast, IN_ShadowsGain, IN_ShadowsHue) * shadows;
    result += GradeRange(c, IN_MidsSaturation, IN_MidsContrast, IN_MidsGain, IN_MidsHue) * mids;
    result += GradeRange(c, IN_HighsSaturation, IN_HighsContrast, IN_HighsGain, IN_HighsHue) * highs;
    return result / max(shadows + mids + highs, 1e-4);
}

// 1024 x 32: 32 slices of 32 x 32 side by side, blue choosing the slice.
float3 LookUpColor(float3 c)
{
    c = saturate(c);
    float blue = c.b * 31.0;
    float slice = floor(blue);
    float next = min(slice + 1.0, 31.0);
    float v = (c.g * 31.0 + 0.5) / 32.0;
    float3 low = IN_ColorLUTTexture.SampleLevel(LinearClamp, float2((slice * 32.0 + c.r * 31.0 + 0.5) / 1024.0, v), 0).rgb;
    float3 high = IN_ColorLUTTexture.SampleLevel(LinearClamp, float2((next * 32.0 + c.r * 31.0 + 0.5) / 1024.0, v), 0).rgb;
    return lerp(low, high, blue - slice);
}

// The identity lookup (32 levels a channel stored as bytes, round(255 i / 31), read linearly)
// is the identity but for the rounding of its levels, at most half a level of an 8-bit output:
// the chain takes it as the identity, which costs neither its two linear reads (about a
// quarter of a full-screen pass each on a CPU rasteriser) nor arithmetic that would redo them.
float3 IdentityLookUp(float3 c)
{
    return saturate(c);
}

// Exposure and the bright clamp: what the composition and the bright-passes see.
float3 Expose(float3 c)
{
    return min(c * IN_ExposureCtrl, IN_BloomClamp);
}

float3 FinishColor(float3 hdr)
{
    float3 graded = Grade(Tonemap(hdr));
    return IN_IdentityLookup != 0 ? IdentityLookUp(graded) : LookUpColor(graded);
}

// ---- Plain forms ---------------------------------------------------------------------------
// The third technique holds plain forms of some passes, which the chain picks when the run
// allows: they leave out what the settings switch off and take tonemapping and grading from
// constants worked out once per run. A CPU rasteriser runs every side of a branch for every
// pixel, so per-pixel code that only depends on the settings is paid in full unless it goes.

// The operator and the global grading as one curve per channel: y = max(x - shift, 0);
// r = saturate((n2 y^2 + n1 y + n0) / (d2 y^2 + d1 y + d0) * scale + offset);
// saturate(e0 + e1 * 2^(p log2(r) + q y)). Rows of k: (n2, n1, n0, shift), (d2, d1, d0, 0),
// (scale, offset, p, q), (e0, e1, 0, 0).
float3 PlainCurve(float3 x, float4x4 k)
{
    float3 y = max(max(x, 0.0) - k[0].w, 0.0);
    float3 r = saturate((y * (k[0].x * y + k[0].y) + k[0].z) / (y * (k[1].x * y + k[1].y) + k[1].z) * k[2].x + k[2].y);
    // r^p of a zero ratio is zero unless p is (the exponential operator takes only q y).
    float3 live = k[2].z == 0.0 ? float3(1.0, 1.0, 1.0) : step(1e-30, r);
    float3 power = exp2(k[2].z * log2(max(r, 1e-30)) + k[2].w * y) * live;
    return saturate(k[3].x + k[3].y * power);
}

// PlainCurve for an operator without the transcendental step (k[2] = (scale, offset, 1, 0)):
// its 2^(log2 r) is r, which leaves e0 + e1 r.
float3 PlainRatio(float3 x, float4x4 k)
{
    float3 y = max(max(x, 0.0) - k[0].w, 0.0);
    float3 r = saturate((y * (k[0].x * y + k[0].y) + k[0].z) / (y * (k[1].x * y + k[1].y) + k[1].z) * k[2].x + k[2].y);
    return saturate(k[3].x + k[3].y * r);
}

// The global grading alone: hue and saturation as one matrix, then a * max(v, 0)^k (a holds the
// gain and the pivot). Rows 0 to 2 of m: the matrix in xyz, a in m[0].w and k in m[1].w.
float3 PlainGrade(float3 c, float4x4 m)
{
    float3 v = max(float3(dot(m[0].xyz, c), dot(m[1].xyz, c), dot(m[2].xyz, c)), 0.0);
    return m[0].w * exp2(m[1].w * log2(max(v, 1e-30))) * step(1e-30, v);
}

// The alpha the compositions write: the replacement when asked for; otherwise the source's,
// except that a scene's frame, whose alpha holds distances (depth of field reads them), covers
// all it is drawn over: 1, with depth of field or without, for a later composite to lay it
// over what lies below as it lays any opaque picture.
// (Selects rather than an early return: a software rasteriser made the whole composition about
// half as costly again when this function branched.)
float FinishAlpha(float alpha)
{
    return IN_AlphaReplacer.y > 0.5 ? IN_AlphaReplacer.x : (IN_SourceAlphaIsDistance != 0 ? 1.0 : alpha);
}

// ---- Downsamples ---------------------------------------------------------------------------

// The four source texels under a destination texel of a half-size target.
void GatherQuad(float2 uv, out float4 t[4])
{
    float2 o = IN_BaseTextureSize.xy * 0.5;
    t[0] = SampleBase(uv + float2(-o.x, -o.y));
    t[1] = SampleBase(uv + float2(o.x, -o.y));
    t[2] = SampleBase(uv + float2(-o.x, o.y));
    t[3] = SampleBase(uv + float2(o.x, o.y));
}

// The same four texels read whole, for a target exactly half the source's size: a texel
// centre needs no filtering, and a CPU rasteriser filters four texels for every sample.
void LoadQuad(float2 uv, out float4 t[4])
{
    int2 at = int2(floor(uv * IN_BaseTextureSize.zw * 0.5)) * 2;
    t[0] = IN_BaseTexture.Load(int3(at, 0));
    t[1] = IN_BaseTexture.Load(int3(at + int2(1, 0), 0));
    t[2] = IN_BaseTexture.Load(int3(at + int2(0, 1), 0));
    t[3] = IN_BaseTexture.Load(int3(at + int2(1, 1), 0));
}

// The base texel under the pixel, for a target (or viewport) of the base texture's size.
float4 LoadBase(float2 uv)
{
    return IN_BaseTexture.Load(int3(int2(floor(uv * IN_BaseTextureSize.zw)), 0));
}

float CircleOfConfusion(float depth)
{
    float nearEdge = IN_DOFFocalDistance - IN_DOFFocalRegion * 0.5;
    float farEdge = IN_DOFFocalDistance + IN_DOFFocalRegion * 0.5;
    float nearBlur = saturate((nearEdge - depth) / max(IN_DOFNearTransitionRegion, 1e-4));
    float farBlur = saturate((depth - farEdge) / max(IN_DOFFarTransitionRegion, 1e-4));
    return saturate(max(nearBlur, farBlur) * IN_DOFScale);
}

float4 PSDownsampleRGBA(FQuadVertex input) : SV_Target
{
    float4 t[4];
    GatherQuad(input.UV, t);
    return (t[0] + t[1] + t[2] + t[3]) * 0.25;
}

float4 DownsampleRGBMinAExp(float4 t[4])
{
    float3 rgb = (Expose(t[0].rgb) + Expose(t[1].rgb) + Expose(t[2].rgb) + Expose(t[3].rgb)) * 0.25;
    return float4(rgb, min(min(t[0].a, t[1].a), min(t[2].a, t[3].a)));
}

float4 PSDownsampleRGBMinAExp(FQuadVertex input) : SV_Target
{
    float4 t[4];
    GatherQuad(input.UV, t);
    return DownsampleRGBMinAExp(t);
}

float4 PSDownsampleRGBMinAExpPlain(FQuadVertex input) : SV_Target
{
    float4 t[4];
    LoadQuad(input.UV, t);
    return DownsampleRGBMinAExp(t);
}

float4 DownsampleRGBMaxA(float4 t[4])
{
    float3 rgb = (t[0].rgb + t[1].rgb + t[2].rgb + t[3].rgb) * 0.25;
    return float4(rgb, max(max(t[0].a, t[1].a), max(t[2].a, t[3].a)));
}

float4 PSDownsampleRGBMaxA(FQuadVertex input) : SV_Target
{
    float4 t[4];
    GatherQuad(input.UV, t);
    return DownsampleRGBMaxA(t);
}

float4 PSDownsampleRGBMaxAPlain(FQuadVertex input) : SV_Target
{
    float4 t[4];
    LoadQuad(input.UV, t);
    return DownsampleRGBMaxA(t);
}

// The source's alpha carries the view depth; the result's alpha the circle of confusion.
float4 PSDownsampleRGBInjectCOCExp(FQuadVertex input) : SV_Target
{
    float4 t[4];
    GatherQuad(input.UV, t);
    float3 rgb = (Expose(t[0].rgb) + Expose(t[1].rgb) + Expose(t[2].rgb) + Expose(t[3].rgb)) * 0.25;
    float depth = min(min(t[0].a, t[1].a), min(t[2].a, t[3].a));
    return float4(rgb, CircleOfConfusion(depth));
}

// ---- Bright-passes and blurs ---------------------------------------------------------------

// plain: the shadows, mids and highs leave colours as they are.
float3 BrightPass(float3 c, bool plain)
{
    float3 graded = plain ? PlainGrade(c, IN_GradingStage0) : Grade(c);
    float l = Luminance(graded);
    return graded * saturate((l - IN_BloomThreshold) / max(l, 1e-4));
}

// plain: graded with the global stage alone, from a source exactly twice the target's size.
float4 ExtractBloom(float2 uv, bool plain)
{
    float4 t[4];
    if (plain)
        LoadQuad(uv, t);
    else
        GatherQuad(uv, t);
    float3 c = (t[0].rgb + t[1].rgb + t[2].rgb + t[3].rgb) * 0.25;
    return float4(BrightPass(min(c, IN_BloomClamp), plain), 1.0);
}

float4 PSExtractBloom(FQuadVertex input) : SV_Target
{
    return ExtractBloom(input.UV, false);
}

float4 PSExtractBloomPlain(FQuadVertex input) : SV_Target
{
    return ExtractBloom(input.UV, true);
}

// The small bloom's bright-pass straight from the half-size image to an eighth-size target
// (exactly a quarter of it): the average of the sixteen texels under the target's texel, as
// the quarter downsample and the bright-pass of its four texels would give, in one pass.
float4 PSExtractBloomQuarterPlain(FQuadVertex input) : SV_Target
{
    int2 at = int2(floor(input.UV * IN_BaseTextureSize.zw * 0.25)) * 4;
    float3 sum = 0.0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            sum += IN_BaseTexture.Load(int3(at + int2(x, y), 0)).rgb;
    return float4(BrightPass(min(sum * 0.0625, IN_BloomClamp), true), 1.0);
}

// The same from a half-size image exactly twice a quarter's size to an eighth-size target that
// is not exactly half the quarter (900 rows: 450, 225, 112): what the quarter downsample and
// the bright-pass's four filtered reads of it give, in one pass. Quarter texel k is the mean
// of half texels 2k and 2k + 1; the bright-pass's reads sit half a quarter texel either side
// of the target's texel centre p (in quarter texels), so along each axis they weigh quarter
// texels k, k + 1 and k + 2 (k = floor(p - 1), f its fraction) by (1 - f) / 2, 1 / 2, f / 2,
// clamped at the edges as the sampler clamps.
float4 PSExtractBloomQuarterFilteredPlain(FQuadVertex input) : SV_Target
{
    int2 quarters = int2(IN_BaseTextureSize.zw) / 2;
    float2 p = input.UV * float2(quarters) - 1.0;
    float2 k = floor(p), f = p - k;
    float2 w[3] = {(1.0 - f) * 0.5, float2(0.5, 0.5), f * 0.5};
    float3 sum = 0.0;
    for (int y = 0; y < 3; ++y)
    {
        int qy = clamp(int(k.y) + y, 0, quarters.y - 1) * 2;
        float3 row = 0.0;
        for (int x = 0; x < 3; ++x)
        {
            int qx = clamp(int(k.x) + x, 0, quarters.x - 1) * 2;
            float3 q = IN_BaseTexture.Load(int3(qx, qy, 0)).rgb + IN_BaseTexture.Load(int3(qx + 1, qy, 0)).rgb +
                       IN_BaseTexture.Load(int3(qx, qy + 1, 0)).rgb + IN_BaseTexture.Load(int3(qx + 1, qy + 1, 0)).rgb;
            row += q * w[x].x;
        }
        sum += row * w[y].y;
    }
    return float4(BrightPass(min(sum * 0.25, IN_BloomClamp), true), 1.0);
}

// The bright-pass's four linear reads (half a base texel either side of the target texel's
// centre) worked out from whole texels, for a target that is not exactly half its base (900
// rows: 225 quarter rows, 112 eighth ones): along each axis two reads one texel apart weigh
// texels k, k + 1 and k + 2 (k = floor(p - 1), p the centre in base texels, f its fraction)
// by (1 - f) / 2, 1 / 2, f / 2, clamped at the edges as the sampler clamps; at an exact half
// f is 0. Nine texel reads instead of four filtered ones (sixteen texels on a CPU rasteriser),
// graded with the global stage alone.
float4 PSExtractBloomFilteredPlain(FQuadVertex input) : SV_Target
{
    int2 size = int2(IN_BaseTextureSize.zw);
    float2 p = input.UV * IN_BaseTextureSize.zw - 1.0;
    float2 k = floor(p), f = p - k;
    float2 w[3] = {(1.0 - f) * 0.5, float2(0.5, 0.5), f * 0.5};
    float3 sum = 0.0;
    for (int y = 0; y < 3; ++y)
    {
        int ty = clamp(int(k.y) + y, 0, size.y - 1);
        float3 row = 0.0;
        for (int x = 0; x < 3; ++x)
            row += IN_BaseTexture.Load(int3(clamp(int(k.x) + x, 0, size.x - 1), ty, 0)).rgb * w[x].x;
        sum += row * w[y].y;
    }
    return float4(BrightPass(min(sum, IN_BloomClamp), true), 1.0);
}

// The bright-passes at a quarter of the source's size straight from the source (exactly four
// times their size) when no other stage needs the half-size image: the mean of the sixteen
// exposed source texels under the target's texel is what the half downsample's and a
// bright-pass's averages of whole texels give, in one pass instead of one a target. They write
// the large bloom's bright-pass, in the second form the flares' too, and the mean itself, from
// which the small bloom's bright-pass reads as it read the quarter downsample.
float3 ExposedQuarter(float2 uv)
{
    int2 at = int2(floor(uv * IN_BaseTextureSize.zw * 0.25)) * 4;
    float3 sum = 0.0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            sum += Expose(IN_BaseTexture.Load(int3(at + int2(x, y), 0)).rgb);
    return sum * 0.0625;
}

struct FBloomTargets
{
    float4 Large : SV_Target0;
    float4 Quarter : SV_Target1;
};

struct FBloomAndFlareTargets
{
    float4 Large : SV_Target0;
    float4 Flares : SV_Target1;
    float4 Quarter : SV_Target2;
};

// The thresholds: the large bloom's in IN_BloomThreshold, the flares' in IN_FlaresThreshold.
FBloomTargets PSExtractBloomsFromSourcePlain(FQuadVertex input)
{
    float3 c = ExposedQuarter(input.UV);
    FBloomTargets output;
    output.Large = float4(BrightPass(min(c, IN_BloomClamp), true), 1.0);
    output.Quarter = float4(c, 1.0);
    return output;
}

FBloomAndFlareTargets PSExtractBloomsAndFlaresFromSourcePlain(FQuadVertex input)
{
    float3 c = ExposedQuarter(input.UV);
    float3 clamped = min(c, IN_BloomClamp);
    float3 graded = PlainGrade(clamped, IN_GradingStage0);
    float l = Luminance(graded);
    float inverse = 1.0 / max(l, 1e-4);
    FBloomAndFlareTargets output;
    output.Large = float4(graded * saturate((l - IN_BloomThreshold) * inverse), 1.0);
    output.Flares = float4(graded * saturate((l - IN_FlaresThreshold) * inverse), 1.0);
    output.Quarter = float4(c, 1.0);
    return output;
}

float4 PSExtractBloomNoDownsample(FQuadVertex input) : SV_Target
{
    return float4(BrightPass(min(SampleBase(input.UV).rgb, IN_BloomClamp), false), 1.0);
}

float4 PSExtractBloomNoDownsamplePlain(FQuadVertex input) : SV_Target
{
    return float4(BrightPass(min(LoadBase(input.UV).rgb, IN_BloomClamp), true), 1.0);
}

// Nine-tap Gaussian through bilinear pairs: the middle nine of the twelfth binomial row (66,
// 220, 495, 792, 924, ... over 4070), a variance of 2.85 texels squared (sigma 1.69); three
// rounds give 8.56.
static const float BlurOffsets[3] = {0.0, 1.3846153846, 3.2307692308};
static const float BlurWeights[3] = {0.2270270270, 0.3162162162, 0.0702702703};

float4 Blur(float2 uv, float2 step)
{
    float4 sum = SampleBase(uv) * BlurWeights[0];
    for (int i = 1; i < 3; ++i)
    {
        sum += SampleBase(uv + step * BlurOffsets[i]) * BlurWeights[i];
        sum += SampleBase(uv - step * BlurOffsets[i]) * BlurWeights[i];
    }
    return sum;
}

// The same Gaussian from its nine texels read whole, for a target of the base's size: nine
// texel reads instead of the twenty that five filtered samples take on a CPU rasteriser. The
// pairs above are these weights two by two; the ends clamp as the sampler does.
static const float GaussianWeights[5] = {0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162};

float4 BlurWhole(float2 uv, int2 axis)
{
    int2 last = int2(IN_BaseTextureSize.zw) - 1;
    int2 at = int2(floor(uv * IN_BaseTextureSize.zw));
    float4 sum = IN_BaseTexture.Load(int3(at, 0)) * GaussianWeights[0];
    for (int i = 1; i < 5; ++i)
    {
        sum += IN_BaseTexture.Load(int3(clamp(at + axis * i, 0, last), 0)) * GaussianWeights[i];
        sum += IN_BaseTexture.Load(int3(clamp(at - axis * i, 0, last), 0)) * GaussianWeights[i];
    }
    return sum;
}

// Two and three rounds of that Gaussian in one pass each: the nine weights convolved with
// themselves (17 and 25 texels), read whole for a target of the base's size. Between the
// edges the result is the rounds' own; within a radius of an edge each round clamped its own
// input, here the base alone is clamped, which a blurred image barely shows. The outermost
// weights (under two thousandths of the sum each, at most four thousandths together) are left
// out and the rest scaled to sum to one: 13 and 17 texel reads instead of 17 and 25, the glow
// neither brighter nor darker, its reach short by texels that held under a half per cent of it.
static const float GaussianWeights2[7] = {1.6388945931e-01, 1.5120133775e-01, 1.1854959369e-01, 7.8505001911e-02,
    4.3366972751e-02, 1.9538240388e-02, 6.8941238598e-03};
static const float GaussianWeights3[9] = {1.3457239835e-01, 1.2736780657e-01, 1.0791480314e-01, 8.1680539434e-02,
    5.5024784787e-02, 3.2801127050e-02, 1.7155257340e-02, 7.7738628362e-03, 2.9956196767e-03};

float4 BlurWhole2(Texture2D base, int2 at, int2 last, int2 axis)
{
    float4 sum = base.Load(int3(at, 0)) * GaussianWeights2[0];
    for (int i = 1; i < 7; ++i)
        sum += (base.Load(int3(clamp(at + axis * i, 0, last), 0)) + base.Load(int3(clamp(at - axis * i, 0, last), 0))) *
               GaussianWeights2[i];
    return sum;
}

float4 BlurWhole3(Texture2D base, int2 at, int2 last, int2 axis)
{
    float4 sum = base.Load(int3(at, 0)) * GaussianWeights3[0];
    for (int i = 1; i < 9; ++i)
        sum += (base.Load(int3(clamp(at + axis * i, 0, last), 0)) + base.Load(int3(clamp(at - axis * i, 0, last), 0))) *
               GaussianWeights3[i];
    return sum;
}

int2 WholeTexel(float2 uv)
{
    return int2(floor(uv * IN_BaseTextureSize.zw));
}

float4 PSBlurByXTwice(FQuadVertex input) : SV_Target
{
    return BlurWhole2(IN_BaseTexture, WholeTexel(input.UV), int2(IN_BaseTextureSize.zw) - 1, int2(1, 0));
}

float4 PSBlurByYTwice(FQuadVertex input) : SV_Target
{
    return BlurWhole2(IN_BaseTexture, WholeTexel(input.UV), int2(IN_BaseTextureSize.zw) - 1, int2(0, 1));
}

float4 PSBlurByXThrice(FQuadVertex input) : SV_Target
{
    return BlurWhole3(IN_BaseTexture, WholeTexel(input.UV), int2(IN_BaseTextureSize.zw) - 1, int2(1, 0));
}

float4 PSBlurByYThrice(FQuadVertex input) : SV_Target
{
    return BlurWhole3(IN_BaseTexture, WholeTexel(input.UV), int2(IN_BaseTextureSize.zw) - 1, int2(0, 1));
}

// The large bloom's three rounds by x (base) and the flare ghosts' two (IN_ChromaticGradient,
// the same size) in one pass: one draw fewer, the same texels read.
struct FTwoTargets
{
    float4 First : SV_Target0;
    float4 Second : SV_Target1;
};

FTwoTargets PSBlurByXThriceAndTwice(FQuadVertex input)
{
    int2 at = WholeTexel(input.UV), last = int2(IN_BaseTextureSize.zw) - 1;
    FTwoTargets output;
    output.First = BlurWhole3(IN_BaseTexture, at, last, int2(1, 0));
    output.Second = BlurWhole2(IN_ChromaticGradient, at, last, int2(1, 0));
    return output;
}

// The lens dirt over the glow, read at this texel's centre: the composition adds the glow
// through the dirt, and a quarter-size texel (at most 4 x 4 pixels) is finer than the dirt's
// texels over a 1600 x 900 picture are wide, so the dirt is lit as it was while the full-size
// pass reads one texture less (a filtered read cost it a fifth of a full-screen pass).
float3 ThroughDirt(float3 glow, float2 uv)
{
    return glow * (1.0 + IN_ChromaticDirtmap.SampleLevel(LinearClamp, uv, 0).rgb);
}

// The glow the composition adds, at a quarter of its size in one texture: the large bloom's
// three rounds by y (base) at its colour, the small bloom read linearly at this texel's centre
// at its colour, and in the first form the flares' last two rounds (IN_ChromaticGradient, the
// same size) at theirs, all through the lens dirt. Linear reads are linear, so the composition
// reading this once sees what it saw reading the large bloom and the flares; the small bloom
// is read linearly twice over (eighth to quarter to full size) instead of once, which shifts
// none of its light and bends its smooth profile by well under a hundredth.
float4 Glow(float2 uv, bool flares)
{
    int2 at = WholeTexel(uv), last = int2(IN_BaseTextureSize.zw) - 1;
    float3 glow = BlurWhole3(IN_BaseTexture, at, last, int2(0, 1)).rgb * IN_LargeBloomColor.rgb;
    glow += IN_SmallBloomTexture.SampleLevel(LinearClamp, uv, 0).rgb * IN_SmallBloomColor.rgb;
    if (flares)
        glow += BlurWhole2(IN_ChromaticGradient, at, last, int2(0, 1)).rgb * IN_ChromaticFlares;
    return float4(ThroughDirt(glow, uv), 1.0);
}

// The flares' last two rounds by y through the lens dirt, when they are the only glow (the
// composition adds them at their colour).
float4 PSBlurByYFlares(FQuadVertex input) : SV_Target
{
    int2 at = WholeTexel(input.UV), last = int2(IN_BaseTextureSize.zw) - 1;
    return float4(ThroughDirt(BlurWhole2(IN_BaseTexture, at, last, int2(0, 1)).rgb, input.UV), 1.0);
}

float4 PSBlurByYGlow(FQuadVertex input) : SV_Target
{
    return Glow(input.UV, true);
}

float4 PSBlurByYBloom(FQuadVertex input) : SV_Target
{
    return Glow(input.UV, false);
}

float4 PSBlurByX(FQuadVertex input) : SV_Target
{
    return Blur(input.UV, float2(IN_BaseTextureSize.x, 0.0));
}

float4 PSBlurByXPlain(FQuadVertex input) : SV_Target
{
    return BlurWhole(input.UV, int2(1, 0));
}

float4 PSBlurByY(FQuadVertex input) : SV_Target
{
    return Blur(input.UV, float2(0.0, IN_BaseTextureSize.y));
}

float4 PSBlurByYPlain(FQuadVertex input) : SV_Target
{
    return BlurWhole(input.UV, int2(0, 1));
}

float4 PSDownsampleRGBAPlain(FQuadVertex input) : SV_Target
{
    float4 t[4];
    LoadQuad(input.UV, t);
    return (t[0] + t[1] + t[2] + t[3]) * 0.25;
}

// Circle-of-confusion weighted blur: texels in focus do not bleed into blurred ones.
float4 BlurBilateral(float2 uv, float2 step)
{
    float4 center = SampleBase(uv);
    float4 sum = float4(center.rgb, 1.0) * (center.a + 1e-3);
    float total = center.a + 1e-3;
    for (int i = -4; i <= 4; ++i)
    {
        if (i == 0)
            continue;
        float4 t = SampleBase(uv + step * (float(i) * max(center.a, 0.25)));
        float w = t.a * exp(-float(i * i) / 8.0);
        sum.rgb += t.rgb * w;
        total += w;
    }
    return float4(sum.rgb / total, center.a);
}

float4 PSBlurByXBilateral(FQuadVertex input) : SV_Target
{
    return BlurBilateral(input.UV, float2(IN_BaseTextureSize.x, 0.0));
}

float4 PSBlurByYBilateral(FQuadVertex input) : SV_Target
{
    return BlurBilateral(input.UV, float2(0.0, IN_BaseTextureSize.y));
}

float4 PSBlurByXBilateralWide(FQuadVertex input) : SV_Target
{
    return BlurBilateral(input.UV, float2(IN_BaseTextureSize.x * 2.0, 0.0));
}

float4 PSBlurByYBilateralWide(FQuadVertex input) : SV_Target
{
    return BlurBilateral(input.UV, float2(0.0, IN_BaseTextureSize.y * 2.0));
}

// Three directions 60 degrees apart, scaled by the circle of confusion.
float4 PSHexaBlurDOF(FQuadVertex input) : SV_Target
{
    float4 center = SampleBase(input.UV);
    float radius = center.a * 8.0;
    float3 sum = 0.0;
    float count = 0.0;
    const float2 directions[3] = {float2(0.0, 1.0), float2(0.8660254, -0.5), float2(-0.8660254, -0.5)};
    for (int d = 0; d < 3; ++d)
    {
        for (int i = 0; i < 8; ++i)
        {
            float2 offset = directions[d] * (radius * (float(i) + 0.5) / 8.0) * IN_BaseTextureSize.xy;
            sum += SampleBase(input.UV + offset).rgb;
            count += 1.0;
        }
    }
    return float4(sum / count, center.a);
}

float4 PSBlurRadial(FQuadVertex input) : SV_Target
{
    // Center in 0..1 of the target; z of the constant is 1 / steps; w scales the reach.
    float2 toCenter = IN_RadialBlurCenter.xy - input.UV;
    float3 sum = 0.0;
    int steps = clamp(IN_RadialBlurSteps, 1, 64);
    for (int i = 0; i < steps; ++i)
    {
        float t = float(i) * IN_RadialBlurCenter.z * IN_RadialBlurCenter.w;
        sum += SampleBase(input.UV + toCenter * t).rgb;
    }
    return float4(sum * IN_RadialBlurCenter.z, 1.0);
}

// Ghosts mirrored through the centre, coloured by the gradient along their distance.
float4 PSAddFlareGhosts(FQuadVertex input) : SV_Target
{
    float2 uv = 1.0 - input.UV;
    float2 ghostStep = (0.5 - uv) * 0.35;
    float3 sum = 0.0;
    for (int i = 0; i < 5; ++i)
    {
        float2 at = frac(uv + ghostStep * float(i));
        float edge = 1.0 - saturate(length(0.5 - at) / 0.7071);
        sum += SampleBase(at).rgb * edge * edge;
    }
    float distance = length(0.5 - uv) / 0.7071;
    float3 tint = IN_ChromaticGradient.SampleLevel(LinearClamp, float2(distance, 0.5), 0).rgb;
    return float4(sum * tint, 1.0);
}

// ---- Compositions --------------------------------------------------------------------------

// FFT bloom: the transform is circular, so light leaving one side of its 512 x 512 square
// would come back in on the other. The picture takes only the middle 256 x 256 of it (texels
// 128 to 383) and the kernel reaches at most 128 texels from its centre, so nothing that
// spreads from the picture wraps around onto it.
static const float FFTPictureScale = 2.0;   // transform texture coordinates to picture ones
static const float FFTPictureOffset = 0.25; // where the picture starts in the transform

// The source's alpha holds the view depth: the circle of confusion comes from it at full
// resolution, so the blurred images' own alpha (absent in the packed formats) is not needed.
float3 DepthOfField(float2 uv, float3 sharp, float depth)
{
    float coc = CircleOfConfusion(depth);
    float3 small = IN_DOFSmall.SampleLevel(LinearClamp, uv, 0).rgb;
    float3 large = IN_DOFLarge.SampleLevel(LinearClamp, uv, 0).rgb;
    float3 blurred = IN_DOFCompositeMode == 1 ? lerp(large, small, saturate(coc * 2.0 - 1.0)) : small;
    return lerp(sharp, blurred, saturate(coc * 2.0));
}

// plain: no directional bloom, no separate flares, the operator and the global grading as one
// curve (the shadows, mids and highs passive), and a viewport of the source's size. graded (with plain): the
// operator's curve, then the global grading's matrix and power, for a hue or saturation that
// the one curve cannot hold.
// identity (with plain): the lookup is the identity, worked out rather than read. ratio: the
// curve (the operator's with graded, else the one curve) has no transcendental step.
float4 ComposeWith(float2 uv, bool full, bool dof, bool plain, bool graded, bool identity, bool ratio = false)
{
    float4 base = plain ? LoadBase(uv) : SampleBase(uv);
    float3 c = Expose(base.rgb);
    // The chain sets IN_DOFScale to 0 for a run without depth of field.
    if (dof && IN_DOFScale > 0.0)
    {
        c = DepthOfField(uv, c, base.a);
        // The sprites were drawn at their intensity already (PSBokehPoints).
        c += IN_BokehSprites.SampleLevel(LinearClamp, uv, 0).rgb;
    }
    if (full)
    {
        // The FFT bloom's picture is the middle of the left half of its 1024 x 512 target.
        float2 largeUV = IN_FFTBloomComposite == 1 ? float2(0.5, 1.0) * (uv / FFTPictureScale + FFTPictureOffset) : uv;
        // The colour carries the bloom's intensity. The small bloom is in the large one's
        // texture (Glow); the plain forms read no flares of their own either: the chain adds them
        // into it too, except with the FFT bloom.
        float3 glow = IN_LargeBloomTexture.SampleLevel(LinearClamp, largeUV, 0).rgb * IN_LargeBloomColor.rgb;
        // The lens dirt too is in the glow's texture when the chain made it (Glow,
        // PSBlurByYFlares; then the dirt map is black here), and the plain forms are only used then.
        if (!plain)
        {
            glow += IN_ChromaticGradient.SampleLevel(LinearClamp, uv, 0).rgb * IN_ChromaticFlares;
            glow *= 1.0 + IN_ChromaticDirtmap.SampleLevel(LinearClamp, uv, 0).rgb;
        }
        c += glow;
        if (!plain)
            c += IN_DirectionalBloomTexture.SampleLevel(LinearClamp, uv, 0).rgb * IN_DirectionalBloomColor.rgb;
    }
    float3 finished;
    if (!plain)
        finished = FinishColor(c);
    else
    {
        float3 operated = ratio ? PlainRatio(c, IN_TonemapCurve) : PlainCurve(c, IN_TonemapCurve);
        float3 mapped = graded  ? PlainGrade(operated, IN_GradingStage0)
                        : ratio ? PlainRatio(c, IN_TonemapGradeCurve)
                                : PlainCurve(c, IN_TonemapGradeCurve);
        finished = identity ? IdentityLookUp(mapped) : LookUpColor(mapped);
    }
    return float4(finished, FinishAlpha(base.a));
}

float4 Compose(float2 uv, bool full, bool dof, bool plain, bool graded)
{
    return ComposeWith(uv, full, dof, plain, graded, false);
}

float4 PSFinalCompositionPassThruPlainIdentity(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, false, false, true, false, true);
}

float4 PSFinalCompositionPassThruPlainGradedIdentity(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, false, false, true, true, true);
}

float4 PSFinalCompositionPassThruPlainGradedIdentityRatio(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, false, false, true, true, true, true);
}

float4 PSFinalCompositionPlainGradedIdentityRatio(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, true, false, true, true, true, true);
}

float4 PSFinalCompositionPassThruPlainIdentityRatio(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, false, false, true, false, true, true);
}

float4 PSFinalCompositionPlainIdentityRatio(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, true, false, true, false, true, true);
}

float4 PSFinalCompositionPlainIdentity(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, true, false, true, false, true);
}

float4 PSFinalCompositionPlainGradedIdentity(FQuadVertex input) : SV_Target
{
    return ComposeWith(input.UV, true, false, true, true, true);
}

float4 PSFinalCompositionPassThru(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, false, false, false, false);
}

float4 PSFinalCompositionPassThruPlain(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, false, false, true, false);
}

float4 PSFinalCompositionPassThruPlainGraded(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, false, false, true, true);
}

float4 PSFinalCompositionPassThruDOF(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, false, true, false, false);
}

float4 PSFinalComposition(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, true, true, false, false);
}

// Without depth of field as well.
float4 PSFinalCompositionPlain(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, true, false, true, false);
}

float4 PSFinalCompositionPlainGraded(FQuadVertex input) : SV_Target
{
    return Compose(input.UV, true, false, true, true);
}

// Aberration, Kuwahara and sharpening of the composed image (display values).
// plain: no Kuwahara filter, and a viewport of the composed image's size.
float4 PostComposition(float2 uv, bool plain)
{
    const bool kuwahara = !plain;
    float2 fromCenter = uv - 0.5;
    float4 base = plain ? LoadBase(uv) : SampleBase(uv);
    float3 c = base.rgb;
    if (IN_ChromaticAberration > 0.0)
    {
        float2 shift = fromCenter * IN_ChromaticAberration * 8.0 * IN_BaseTextureSize.xy;
        c.r = SampleBase(uv - shift).r;
        c.b = SampleBase(uv + shift).b;
    }
    if (kuwahara && IN_KuwaharaFactor > 0.0)
    {
        // Four quadrants; the one with the least variance gives its mean.
        int radius = clamp(IN_KuwaharaRadius, 1, 10);
        float3 best = c;
        float bestVariance = 1e30;
        for (int q = 0; q < 4; ++q)
        {
            float2 dir = float2((q & 1) ? 1.0 : -1.0, (q & 2) ? 1.0 : -1.0);
            float3 sum = 0.0, sum2 = 0.0;
            float n = 0.0;
            for (int y = 0; y <= radius; ++y)
                for (int x = 0; x <= radius; ++x)
                {
                    float3 t = SampleBase(uv + dir * float2(x, y) * IN_BaseTextureSize.xy).rgb;
                    sum += t;
                    sum2 += t * t;
                    n += 1.0;
                }
            float3 mean = sum / n;
            float variance = dot(sum2 / n - mean * mean, 1.0);
            if (variance < bestVariance)
            {
                bestVariance = variance;
                best = mean;
            }
        }
        c = lerp(c, best, IN_KuwaharaFactor);
    }
    if (IN_SharpenMask > 0.0)
    {
        float3 low = IN_DownsampledBase.SampleLevel(LinearClamp, uv, 0).rgb;
        c = max(c + (c - low) * IN_SharpenMask, 0.0);
    }
    // The composed target keeps no alpha: a replaced alpha is applied again here.
    return float4(c, FinishAlpha(base.a));
}

float4 PSPostComposition(FQuadVertex input) : SV_Target
{
    return PostComposition(input.UV, false);
}

float4 PSPostCompositionPlain(FQuadVertex input) : SV_Target
{
    return PostComposition(input.UV, true);
}

// ---- Bokeh sprites -------------------------------------------------------------------------

struct FBokehVertex
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
    float2 UV : TEXCOORD0;
};

// Sprite vertices come six to a quad; the corner follows from the vertex's place in it.
FBokehVertex VSBokeh(float3 position : POSITION, float4 color : COLOR0, uint vertexId : SV_VertexID)
{
    static const float2 corners[6] = {float2(0, 0), float2(1, 0), float2(1, 1), float2(0, 0), float2(1, 1), float2(0, 1)};
    FBokehVertex output;
    output.Position = float4(position.x * 2.0 - 1.0, 1.0 - position.y * 2.0, 0.0, 1.0);
    output.Color = color;
    output.UV = corners[vertexId % 6];
    return output;
}

float4 PSBokehPoints(FBokehVertex input) : SV_Target
{
    float shape = IN_BokehSprites.SampleLevel(LinearClamp, input.UV, 0).r;
    return float4(input.Color.rgb * shape * IN_DOFBokehIntensity, shape);
}

// ---- FFT bloom inputs ----------------------------------------------------------------------

// The kernel image placed by offset and size in the picture-sized middle of the 512 x 512
// target, its centre on texel (256, 256), which the kernel transform moves to the origin;
// nothing of it outside that middle.
float4 PSFFTBloomRenderKernel(FQuadVertex input) : SV_Target
{
    float2 uv = (input.UV - 0.5 / 512.0 - FFTPictureOffset) * FFTPictureScale;
    float2 at = (uv - IN_FFTBloomOffsetSize.xy) / max(IN_FFTBloomOffsetSize.zw, 1e-4);
    bool inside = all(uv >= 0.0) && all(uv <= 1.0) && all(at >= 0.0) && all(at <= 1.0);
    float3 k = inside ? SampleBase(at).rgb : 0.0;
    if (IN_FFTBloomParams.w > 0.5)
        k = Luminance(k).xxx;
    float distance = length(uv - 0.5) * 2.0;
    float falloff = max(pow(max(distance, 1e-4), IN_FFTBloomParams.x), IN_FFTBloomParams.y) * IN_FFTBloomParams.z;
    return float4(k * IN_FFTBloomTint.rgb / max(falloff, 1e-4), 1.0);
}

// The bright part of the picture in the middle of the 512 x 512 target, black around it.
float4 PSFFTBloomRenderSource(FQuadVertex input) : SV_Target
{
    float2 uv = (input.UV - FFTPictureOffset) * FFTPictureScale;
    if (any(uv < 0.0) || any(uv > 1.0))
        return float4(0.0, 0.0, 0.0, 0.0);
    return float4(BrightPass(Expose(SampleBase(uv).rgb), false), 1.0);
}

// ---- FXAA ----------------------------------------------------------------------------------

float FXAALumaOf(float3 c, bool luma)
{
    return luma ? Luminance(c) : c.g;
}

float4 FXAA(float2 uv, bool luma)
{
    float2 px = IN_BaseTextureSize.xy;
    float4 center = SampleBase(uv);
    float lc = FXAALumaOf(center.rgb, luma);
    float ln = FXAALumaOf(SampleBase(uv + float2(0, -px.y)).rgb, luma);
    float ls = FXAALumaOf(SampleBase(uv + float2(0, px.y)).rgb, luma);
    float lw = FXAALumaOf(SampleBase(uv + float2(-px.x, 0)).rgb, luma);
    float le = FXAALumaOf(SampleBase(uv + float2(px.x, 0)).rgb, luma);
    float lo = min(lc, min(min(ln, ls), min(lw, le)));
    float hi = max(lc, max(max(ln, ls), max(lw, le)));
    float range = hi - lo;
    if (range < max(0.0312, hi * 0.125))
        return center;
    float horizontal = abs(ln + ls - 2.0 * lc);
    float vertical = abs(lw + le - 2.0 * lc);
    float2 dir = horizontal >= vertical ? float2(0, px.y) : float2(px.x, 0);
    float blend = saturate(abs((ln + ls + lw + le) * 0.25 - lc) / range) * 0.5;
    float4 a = SampleBase(uv + dir * 0.5);
    float4 b = SampleBase(uv - dir * 0.5);
    return lerp(center, (a + b) * 0.5, blend);
}

float4 PSFXAADepth(FQuadVertex input) : SV_Target
{
    return FXAA(input.UV, false);
}

float4 PSFXAALuma(FQuadVertex input) : SV_Target
{
    return FXAA(input.UV, true);
}
