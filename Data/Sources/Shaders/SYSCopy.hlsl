#include "SYSCommon.hlsli"

cbuffer CopyConstants : register(b0)
{
    float Intensity;
};

Texture2D SourceTexture : register(t0);
SamplerState SourceSampler : register(s0);

struct FVertexOutput
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

FVertexOutput VSMain(uint vertexId : SV_VertexID)
{
    FVertexOutput output;
    output.Position = FullScreenTrianglePosition(vertexId, output.UV);
    return output;
}

float4 PSMain(FVertexOutput input) : SV_Target
{
    return SourceTexture.Sample(SourceSampler, input.UV) * Intensity;
}
