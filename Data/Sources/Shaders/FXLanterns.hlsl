// Paper lanterns rising through the picture (FXLanterns.hlsli). Pass "Clear" empties the
// target to full transparency (with the lanterns' average colour, so that blended edges keep
// their hue). Pass "Lanterns" is drawn in as many instances as the description asks, one
// lantern each, on the effect's own clock. Their alpha lets the player blend them over the
// frame.
#include "FXCommon.hlsli"

cbuffer LanternParameters : register(b1)
{
    float IN_Rise;
    float IN_Glow;
};

Texture2D<float4> IN_Proxy1 : register(t0);
SamplerState LinearClamp : register(s0);

#include "FXLanterns.hlsli"

float4 PSClear(FFXVertexOutput input) : SV_Target
{
    return float4(DisplayToLinear(LanternAmber), 0.0);
}

FLanternVertex VSLantern(FQuadVertex input, uint instance : SV_InstanceID)
{
    return LanternVertex(input, instance, IN_Time.x, IN_Rise, IN_UserData.a);
}

float4 PSLantern(FLanternVertex input) : SV_Target
{
    return LanternPixel(input, IN_Glow, IN_UserData.a);
}
