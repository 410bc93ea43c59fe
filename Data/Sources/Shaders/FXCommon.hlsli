// Shared by the demo's shader effects. Every pass of a shader effect draws the renderer's unit
// quad (POSITION in [0, 1]^2, TEXCOORD the same) and receives these inputs by name:
//   IN_Viewport      (2, -2, -1, 1): unit square to clip space
//   IN_PositionCtrl  the effect's "Rect" (left, top, right, bottom in [0, 1]); the quad covers it
//   IN_UserData      the effect's "Color"
//   IN_SoundData     (loud sample ratio, average level, smoothed peak, accumulated level)
//   IN_Time          (effect time s, frame delta, sin s, cos s)
//   IN_Randoms       four numbers in [-1, 1], new every frame
//   IN_ScreenCtrl    (width, height, 1 / width, 1 / height) of the output
// The music runs at 120 beats a minute, so a beat is half a second of effect time when the
// effect starts on a beat, as every effect of the demo does.

cbuffer FXInputs : register(b0)
{
    float4 IN_Viewport;
    float4 IN_PositionCtrl;
    float4 IN_UserData;
    float4 IN_SoundData;
    float4 IN_Time;
    float4 IN_Randoms;
    uint4 IN_IRandoms;
    float4 IN_ScreenCtrl;
};

static const float BeatSeconds = 0.5;
static const float Pi = 3.14159265;

struct FQuadVertex
{
    float3 Position : POSITION;
    float2 UV : TEXCOORD0;
};

struct FFXVertexOutput
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

// A unit-square point placed inside the effect's rectangle, in clip space.
float4 RectToClip(float2 unit)
{
    float2 placed = lerp(IN_PositionCtrl.xy, IN_PositionCtrl.zw, unit);
    return float4(placed * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0);
}

FFXVertexOutput VSQuad(FQuadVertex input)
{
    FFXVertexOutput output;
    output.Position = RectToClip(input.Position.xy);
    output.UV = input.UV;
    return output;
}

// Phase in [0, 1) within the current beat, and how strongly the beat still sounds: 1 on the
// beat, falling off over the first third of it.
float BeatPhase()
{
    return frac(IN_Time.x / BeatSeconds);
}

float BeatPulse()
{
    return exp(-BeatPhase() * 9.0);
}

// Height-to-width ratio correction for a screen position: x spans the width, y is scaled so
// that circles stay round.
float2 AspectCorrected(float2 uv)
{
    return float2((uv.x - 0.5) * IN_ScreenCtrl.x * IN_ScreenCtrl.w, uv.y - 0.5);
}

// Colours are chosen here as they should look on screen, but the player's targets hold linear
// light (floating point, encoded to sRGB at the output): an effect turns its own colours into
// linear light once, where it writes them. Images read from other effects are linear already.
float3 DisplayToLinear(float3 color)
{
    return pow(max(color, 0.0), 2.2);
}

float3 LinearToDisplay(float3 color)
{
    return pow(max(color, 0.0), 1.0 / 2.2);
}

float Hash11(float x)
{
    return frac(sin(x * 127.1) * 43758.5453);
}

float Hash21(float2 p)
{
    return frac(sin(dot(p, float2(127.1, 311.7))) * 43758.5453);
}
