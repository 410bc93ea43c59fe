// The density of a soft-noise volume with its normals: "Result" texel = (n + 1) / 2 in rgb and
// the density in alpha, n the normalised central difference of "Density" pointing towards
// falling density (clamped at the borders; (0, 0, 1) where the density is flat). One thread
// per texel, 8 x 8 x 8 per group.

Texture3D<float> Density : register(t0);
[[vk::image_format("rgba8")]] RWTexture3D<float4> Result : register(u0);

float DensityAt(int3 p, int3 size)
{
    return Density.Load(int4(clamp(p, int3(0, 0, 0), size - 1), 0));
}

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    uint width, height, depth;
    Result.GetDimensions(width, height, depth);
    if (any(id >= uint3(width, height, depth)))
        return;
    const int3 size = int3(width, height, depth);
    const int3 p = int3(id);
    const float3 gradient = float3(DensityAt(p + int3(1, 0, 0), size) - DensityAt(p - int3(1, 0, 0), size),
        DensityAt(p + int3(0, 1, 0), size) - DensityAt(p - int3(0, 1, 0), size),
        DensityAt(p + int3(0, 0, 1), size) - DensityAt(p - int3(0, 0, 1), size));
    const float length2 = dot(gradient, gradient);
    const float3 normal = length2 > 1e-12 ? -gradient * rsqrt(length2) : float3(0.0, 0.0, 1.0);
    Result[id] = float4(normal * 0.5 + 0.5, DensityAt(p, size));
}
