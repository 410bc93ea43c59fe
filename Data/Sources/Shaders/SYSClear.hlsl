cbuffer ClearConstants : register(b0)
{
    float4 ClearValue;
    uint2 TargetSize;
};

RWTexture2D<float4> Target : register(u0);

[numthreads(8, 8, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID)
{
    if (all(threadId.xy < TargetSize))
        Target[threadId.xy] = ClearValue;
}
