// The pass check's post-draw compute pass: copies the drawn image (IN_AuxInput) into the
// auxiliary output unchanged, and into its own target the count that the ping-pong counter
// (the first pre-draw pass, IN_PreCompute0) wrote this frame.

Texture2D<float4> IN_AuxInput : register(t0);
Texture2D<float4> IN_PreCompute0 : register(t1);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> OUT_Result : register(u0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> OUT_AuxOutput : register(u1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    OUT_AuxOutput[id.xy] = IN_AuxInput.Load(int3(id.xy, 0));
    OUT_Result[id.xy] = IN_PreCompute0.Load(int3(0, 0, 0));
}
