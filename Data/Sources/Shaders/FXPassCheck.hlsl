// A small shader effect whose every pass leaves a number one can check in its output:
//   "Base"  (a custom pass into IN_Base) fills its target with IN_BaseColor;
//   "Main"  reads IN_Base at its own pixel and writes its red and green times IN_Gain, blue 0,
//           and in alpha the count kept by the ping-pong compute pass (IN_Feedback) / 16;
//   "Count" is drawn in instances, each adding 0.125 to blue.
// So four instances give blue 0.5, and the alpha climbs by 1/16 a frame.
// FXPassCheckProxy draws "Proxy" alone: red and green of IN_Proxy0, blue of IN_Proxy1, the
// player's targets that route modes 5 to 7 hand to an effect. FXPassCheckInvert draws
// "Invert" alone: one minus IN_Proxy0, opaque. FXPassCheckDiscard draws "Discard" alone: the
// left 16 pixel columns discarded, (0.25, 0.5, 0.75, 0.5) on the others.

#include "FXCommon.hlsli"

cbuffer FXPassCheck : register(b1)
{
    float IN_Gain;
    float4 IN_BaseColor;
};

Texture2D IN_Base : register(t0);
Texture2D IN_Feedback : register(t1);
Texture2D IN_Proxy0 : register(t2);
Texture2D IN_Proxy1 : register(t3);

float4 PSBase(FFXVertexOutput input) : SV_Target
{
    return IN_BaseColor;
}

float4 PSMain(FFXVertexOutput input) : SV_Target
{
    const float4 base = IN_Base.Load(int3(int2(input.Position.xy), 0));
    const float count = IN_Feedback.Load(int3(0, 0, 0)).x;
    return float4(base.r * IN_Gain, base.g * IN_Gain, 0.0, count / 16.0);
}

float4 PSCount(FFXVertexOutput input) : SV_Target
{
    return float4(0.0, 0.0, 0.125, 0.0);
}

float4 PSProxy(FFXVertexOutput input) : SV_Target
{
    const int3 at = int3(int2(input.Position.xy), 0);
    return float4(IN_Proxy0.Load(at).rg, IN_Proxy1.Load(at).b, 1.0);
}

float4 PSInvert(FFXVertexOutput input) : SV_Target
{
    return float4(1.0 - IN_Proxy0.Load(int3(int2(input.Position.xy), 0)).rgb, 1.0);
}

float4 PSDiscard(FFXVertexOutput input) : SV_Target
{
    if (input.Position.x < 16.0)
        discard;
    return float4(0.25, 0.5, 0.75, 0.5);
}
