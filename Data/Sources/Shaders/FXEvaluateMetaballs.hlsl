// The field of up to 16 metaballs into a 3D texture, one thread per texel (8 x 8 x 8 per
// group). Texel i sits at p = i x "InvGridSize" x 2 - 1 in the volume's local cube; ball b is
// "Balls"[b] = (centre x, y, z, 1 / radius) there. Each ball adds 0.5 / (|p - centre| / radius)^2,
// so a lone ball's surface (the field's value 0.5) is its sphere, and nearby balls merge.

cbuffer MetaballConstants : register(b0)
{
    float4 InvGridSize;
    int NumberOfBalls;
    float4 Balls[16];
};

[[vk::image_format("r8")]] RWTexture3D<float> Result : register(u0);

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    uint width, height, depth;
    Result.GetDimensions(width, height, depth);
    if (any(id >= uint3(width, height, depth)))
        return;
    const float3 p = float3(id) * InvGridSize.xyz * 2.0 - 1.0;
    float field = 0.0;
    const int count = clamp(NumberOfBalls, 0, 16);
    for (int b = 0; b < count; ++b)
    {
        const float3 offset = (p - Balls[b].xyz) * Balls[b].w;
        field += 0.5 / max(dot(offset, offset), 1e-4);
    }
    Result[id] = saturate(field);
}
