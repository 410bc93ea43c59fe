/*
 * Builds the HLSL source of the scene's full-screen passes as strings. Most passes put the shared
 * unit-square vertex shader in front of a pixel-shader body. The sample-count passes also put a
 * NumMultiSamples define first, because their bodies use it in loops and #if tests. Fixed texts
 * are built once into function-local statics and returned by reference. The sample-count texts are
 * built anew on each call. The bilateral text declares its own FScreenPixel and has no vertex
 * shader.
 */
#include "Renderer/SceneRendererShaders.h"

namespace
{
// Maps the unit square onto clip space with y flipped, so UV (0, 0) is the top-left corner:
// position (0, 0) becomes (-1, 1) and (1, 1) becomes (1, -1).
const char* const GScreenVertexText = R"(
struct FScreenVertex
{
    float4 Position : POSITION0;
};

struct FScreenPixel
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

FScreenPixel VSMain(FScreenVertex input)
{
    FScreenPixel output;
    output.Position = float4(input.Position.x * 2.0 - 1.0, 1.0 - input.Position.y * 2.0, 0.0, 1.0);
    output.UV = input.Position.xy;
    return output;
}
)";

// The define has to come before both texts because the pixel bodies use NumMultiSamples;
// sampleCount 4 puts "#define NumMultiSamples 4" on the first line.
std::string WithSampleCount(uint32_t sampleCount, const char* text)
{
    return "#define NumMultiSamples " + std::to_string(sampleCount) + "\n" + GScreenVertexText + text;
}

// The alpha is the 1000000 "nothing drawn" distance, so the background reads as farther than any
// drawn surface; a scale-bias of (0.5, 0.5, 0.25, 0.25) samples the central half of the image.
const char* const GBackgroundText = R"(
cbuffer FBackgroundConstants : register(b0)
{
    float4 IN_UVScaleBias;
};

Texture2D<float4> IN_Texture : register(t0);
SamplerState IN_Sampler : register(s0);

float4 PSMain(FScreenPixel input) : SV_Target
{
    const float2 uv = input.UV * IN_UVScaleBias.xy + IN_UVScaleBias.zw;
    return float4(IN_Texture.SampleLevel(IN_Sampler, uv, 0.0).rgb, 1000000.0);
}
)";

// Rebuilds the view-space ray from the UV through the projection's x and y scales and takes z from
// IN_SkylightForce.y; w 0 lets the inverse camera matrix rotate the ray without translating it;
// IN_SkylightForce.z of 0 looks up yzx, 1 looks up zyx.
const char* const GSkyBoxText = R"(
cbuffer FSkyBoxConstants : register(b0)
{
    float4x4 IN_CameraMatrixInverse;
    float4x4 IN_ProjectionMatrix;
    // (force, view-space z of the ray: -1 right-handed, 1 left-handed, lookup swizzle, 0)
    float4 IN_SkylightForce;
};

TextureCube<float4> IN_Texture : register(t0);
SamplerState IN_Sampler : register(s0);

float4 PSMain(FScreenPixel input) : SV_Target
{
    const float2 uv = input.UV;
    const float4 ray = float4((uv.x * 2.0 - 1.0) / IN_ProjectionMatrix[0][0], -(uv.y * 2.0 - 1.0) / IN_ProjectionMatrix[1][1],
        IN_SkylightForce.y, 0.0);
    const float3 direction = normalize(mul(ray, IN_CameraMatrixInverse).xyz);
    const float3 lookup = lerp(direction.yzx, direction.zyx, IN_SkylightForce.z);
    return float4(IN_Texture.SampleLevel(IN_Sampler, lookup, 0.0).rgb * IN_SkylightForce.x, 1000000.0);
}
)";

} // namespace

// Built on the first call; every later call returns the same string.
const std::string& GetSceneBackgroundShaderText()
{
    static const std::string text = std::string(GScreenVertexText) + GBackgroundText;
    return text;
}

const std::string& GetSceneSkyBoxShaderText()
{
    static const std::string text = std::string(GScreenVertexText) + GSkyBoxText;
    return text;
}

// PSMainAvg keeps the smallest alpha because alpha holds distance, so the nearest sample wins
// instead of an average of depths from both sides of an edge; sample 0 seeds both results, so with
// NumMultiSamples 1 the loops never run and sample 0 comes back unchanged.
std::string MakeSceneResolverShaderText(uint32_t sampleCount)
{
    return WithSampleCount(sampleCount, R"(
Texture2DMS<float4> IN_Texture : register(t0);

float4 PSMainAvg(FScreenPixel input) : SV_Target
{
    const int2 pixel = int2(input.Position.xy);
    const float4 first = IN_Texture.Load(pixel, 0);
    float3 sum = first.rgb;
    float alpha = first.a;
    for (int i = 1; i < NumMultiSamples; ++i)
    {
        const float4 texel = IN_Texture.Load(pixel, i);
        sum += texel.rgb;
        alpha = min(alpha, texel.a);
    }
    return float4(sum * (1.0 / NumMultiSamples), alpha);
}

float4 PSMainMin(FScreenPixel input) : SV_Target
{
    const int2 pixel = int2(input.Position.xy);
    float4 result = IN_Texture.Load(pixel, 0);
    for (int i = 1; i < NumMultiSamples; ++i)
        result = min(result, IN_Texture.Load(pixel, i));
    return result;
}
)");
}

// PSMainDepthResolve reads the 2 x 2 full-resolution pixels at twice the half-resolution position,
// clamped to IN_RTSizeMinusOne so odd sizes stay in bounds: with width 5 (last 4), half pixel 2
// reads columns 4 and min(5, 4) = 4. The colour output is zero and only the depth carries the
// result.
std::string MakeSceneComposeShaderText(uint32_t sampleCount)
{
    return WithSampleCount(sampleCount, R"(
Texture2D<float4> IN_Texture : register(t0);
SamplerState IN_LinearSampler : register(s0);
#if NumMultiSamples > 1
Texture2DMS<float> IN_Depth : register(t1);
#else
Texture2D<float> IN_Depth : register(t1);
#endif

cbuffer FComposeConstants : register(b0)
{
    int4 IN_RTSizeMinusOne;
};

float4 PSMainCompose(FScreenPixel input) : SV_Target
{
    return IN_Texture.SampleLevel(IN_LinearSampler, input.UV, 0.0);
}

struct FDepthResolveOutput
{
    float4 Color : SV_Target;
    float Depth : SV_Depth;
};

FDepthResolveOutput PSMainDepthResolve(FScreenPixel input)
{
    const int2 base = int2(input.Position.xy) * 2;
    float depth = 1000000.0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            const int2 pixel = min(base + int2(x, y), IN_RTSizeMinusOne.xy);
#if NumMultiSamples > 1
            for (int i = 0; i < NumMultiSamples; ++i)
                depth = min(depth, IN_Depth.Load(pixel, i));
#else
            depth = min(depth, IN_Depth.Load(int3(pixel, 0)));
#endif
        }
    FDepthResolveOutput output;
    output.Color = float4(0.0, 0.0, 0.0, 0.0);
    output.Depth = depth;
    return output;
}
)");
}

// A tap keeps its full weight while its distance differs from the centre's by at most IN_Error,
// and the weight falls to 0 over a further 0.2: a difference of IN_Error + 0.1 gives pass 0.5.
// When every tap is rejected the weights are 0 and the centre colour comes back unchanged.
const char* const GBilateralText = R"(
struct FScreenPixel
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

// The full-resolution scene colour, whose alpha holds the distances.
Texture2D<float4> IN_Mask : register(t0);
Texture2D<float4> IN_Texture : register(t1);
SamplerState IN_LinearSampler : register(s0);
SamplerState IN_PointSampler : register(s1);

cbuffer FBilateralConstants : register(b0)
{
    // (1 / width, 1 / height, width, height) of the half-resolution colour.
    float4 IN_InvTextureSize;
    float IN_Error;
};

static const float CenterWeight = 0.402619947;
static const float4 TapWeights = float4(0.054488685, 0.244201342, 0.244201342, 0.054488685);

// The smallest distance of the 2 x 2 full-resolution pixels that a point-sampled gather at
// the point reads (edges clamped). Half floats hold the background's 1000000 as infinity:
// held at their largest finite value, two pixels of background do not differ.
float Mask(float2 uv)
{
    uint width, height;
    IN_Mask.GetDimensions(width, height);
    const int2 last = int2(width, height) - 1;
    const int2 first = int2(floor(uv * float2(width, height) - 0.5));
    float mask = 65504.0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            mask = min(mask, IN_Mask.Load(int3(clamp(first + int2(x, y), int2(0, 0), last), 0)).a);
    return mask;
}

float4 Blur(FScreenPixel input, int2 axis)
{
    const int2 pixel = int2(input.Position.xy);
    const int2 limit = int2(IN_InvTextureSize.zw) - 1;
    const float4 color = IN_Texture.Load(int3(pixel, 0));
    const float centerMask = Mask(input.UV);
    const int offsets[4] = {-2, -1, 1, 2};
    float4 taps[4];
    float4 masks;
    for (int k = 0; k < 4; ++k)
    {
        taps[k] = IN_Texture.Load(int3(clamp(pixel + axis * offsets[k], int2(0, 0), limit), 0));
        masks[k] = Mask(input.UV + float2(axis * offsets[k]) * IN_InvTextureSize.xy);
    }
    const float4 pass = 1.0 - saturate((abs(masks - centerMask) - IN_Error) * 5.0);
    const float normalisation = 1.0 / (dot(pass, TapWeights) + CenterWeight);
    const float4 weights = TapWeights * pass * normalisation;
    // The centre plus the weighed differences of the taps from it: the weights' float sum is
    // not exactly 1, and a value a little below a half float's step loses the step where the
    // target's writes truncate, so a flat region (no layer, or under a layer near opacity 1,
    // little of the scene) passes unchanged only this way.
    return color + (taps[0] - color) * weights.x + (taps[1] - color) * weights.y + (taps[2] - color) * weights.z +
           (taps[3] - color) * weights.w;
}

float4 PSBilateralX(FScreenPixel input) : SV_Target
{
    return Blur(input, int2(1, 0));
}

float4 PSBilateralY(FScreenPixel input) : SV_Target
{
    return Blur(input, int2(0, 1));
}
)";

const std::string& GetSceneBilateralShaderText()
{
    // Copied once into a static string and returned by reference, like the other fixed texts.
    static const std::string text = GBilateralText;
    return text;
}
