// Bokeh sprites: the setup resets the indirect draw arguments (vertex count, instance count,
// start vertex, start instance); the extractor appends six vertices (a quad of two triangles,
// 16 bytes each: position x, y, z in 0..1 of the target and an RGBA8 colour) per sprite.

cbuffer BokehConstants : register(b0)
{
    int4 SourceSize;
    float4 InvSourceSize;
    int VertexLimit;
    float BokehThreshold;
    float BokehSpriteScale;
};

Texture2D Source : register(t0);
RWByteAddressBuffer Result : register(u0);
RWByteAddressBuffer IndirectData : register(u1);

[numthreads(1, 1, 1)]
void CSSetup()
{
    Result.Store4(0, uint4(0, 1, 0, 0));
}

uint PackColor(float3 c)
{
    uint3 v = uint3(saturate(c) * 255.0 + 0.5);
    return v.r | (v.g << 8) | (v.b << 16) | (255u << 24);
}

[numthreads(16, 16, 1)]
void CSExtract(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= uint(SourceSize.x) || id.y >= uint(SourceSize.y))
        return;
    float4 texel = Source.Load(int3(id.xy, 0));
    float brightness = dot(texel.rgb, float3(0.2126, 0.7152, 0.0722));
    float coc = texel.a;
    if (brightness <= BokehThreshold || coc <= 0.0)
        return;
    uint first = 0;
    IndirectData.InterlockedAdd(0, 6u, first);
    if (first + 6 > uint(VertexLimit))
    {
        IndirectData.InterlockedAdd(0, 0xFFFFFFFAu, first); // give the six back: the buffer is full
        return;
    }
    float2 center = (float2(id.xy) + 0.5) * InvSourceSize.xy;
    float2 half = coc * BokehSpriteScale * 0.5 * InvSourceSize.xy;
    const float2 corners[6] = {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, -1), float2(1, 1), float2(-1, 1)};
    uint color = PackColor(texel.rgb / max(brightness, 1.0));
    for (uint i = 0; i < 6; ++i)
    {
        float2 p = center + corners[i] * half;
        Result.Store4((first + i) * 16, uint4(asuint(p.x), asuint(p.y), asuint(0.0), color));
    }
}
