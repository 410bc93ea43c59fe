// The pass check's ping-pong counter: the warm-up (IN_IRandoms.w = 0xFFFFFF) writes 1, every
// frame after it writes the other target's count plus 1, so the two targets take turns.

cbuffer FXInputs : register(b0)
{
    uint4 IN_IRandoms;
};

Texture2D<float4> IN_Result : register(t0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> OUT_Result : register(u0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    const float previous = IN_IRandoms.w == 0xFFFFFF ? 0.0 : IN_Result.Load(int3(id.xy, 0)).x;
    OUT_Result[id.xy] = float4(previous + 1.0, 0.0, 0.0, 1.0);
}
