// Moves each vertex of Result (position, normal, tangent, binormal in the deformed layout) by
// up to four bones, the normal by the inverse transpose of their blend: the weights (four
// unorm bytes) at WeightsOffset and the bone indices (four bytes) right behind them in
// Stream0. The bone matrices come from the instance's skin cache, a float4 texture one texel
// high: matrix i is texels 4i to 4i + 3, one row each, for row vectors (position x matrix).

#include "SYSMeshDeformation.hlsli"

cbuffer SkinConstants : register(b0)
{
    int Stream0Stride;
    int WeightsOffset;
    int TargetStride;
    int NumberOfVertices;
};

ByteAddressBuffer Stream0 : register(t0);
Texture2D<float4> SkinMatrixData : register(t1);
RWByteAddressBuffer Result : register(u0);

[numthreads(DEFORM_GROUP_SIZE, 1, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID)
{
    const uint vertex = threadId.x;
    if (vertex >= uint(NumberOfVertices))
        return;
    const uint source = vertex * uint(Stream0Stride) + uint(WeightsOffset);
    const uint packedWeights = Stream0.Load(source);
    const uint packedIndices = Stream0.Load(source + 4);

    float4 rows[4] = {float4(0, 0, 0, 0), float4(0, 0, 0, 0), float4(0, 0, 0, 0), float4(0, 0, 0, 0)};
    for (uint bone = 0; bone < 4; ++bone)
    {
        const float weight = float((packedWeights >> (bone * 8)) & 255u) / 255.0;
        const uint index = (packedIndices >> (bone * 8)) & 255u;
        const int at = int(index * 4u);
        rows[0] += weight * SkinMatrixData.Load(int3(at, 0, 0));
        rows[1] += weight * SkinMatrixData.Load(int3(at + 1, 0, 0));
        rows[2] += weight * SkinMatrixData.Load(int3(at + 2, 0, 0));
        rows[3] += weight * SkinMatrixData.Load(int3(at + 3, 0, 0));
    }

    const uint target = vertex * uint(TargetStride);
    const float3 position = asfloat(Result.Load3(target));
    const float3 moved = position.x * rows[0].xyz + position.y * rows[1].xyz + position.z * rows[2].xyz + rows[3].xyz;
    Result.Store3(target, asuint(moved));

    // Tangent and binormal lie in the surface and move with it. The normal goes through the
    // inverse transpose, so that a non-uniformly scaled bone keeps it perpendicular to the
    // surface: the cofactors of the 3x3 part are that inverse transpose times the determinant,
    // whose sign keeps the normal's side under a mirroring blend.
    const float3 cx = cross(rows[1].xyz, rows[2].xyz);
    const float3 cy = cross(rows[2].xyz, rows[0].xyz);
    const float3 cz = cross(rows[0].xyz, rows[1].xyz);
    const float side = dot(rows[0].xyz, cx) < 0.0 ? -1.0 : 1.0;
    const float3 normal = UnpackDirection(Result.Load(target + 12));
    Result.Store(target + 12, PackDirection(SafeNormalize((normal.x * cx + normal.y * cy + normal.z * cz) * side)));
    for (uint slot = 16; slot <= 20; slot += 4)
    {
        const float3 direction = UnpackDirection(Result.Load(target + slot));
        const float3 turned = direction.x * rows[0].xyz + direction.y * rows[1].xyz + direction.z * rows[2].xyz;
        Result.Store(target + slot, PackDirection(SafeNormalize(turned)));
    }
}
