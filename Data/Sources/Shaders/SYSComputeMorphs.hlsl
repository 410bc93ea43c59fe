// Adds one blend-shape target, scaled by its weight, to the positions and normals of Result.
// Target data per vertex: position delta (three floats), then normal delta (three floats).

#include "SYSMeshDeformation.hlsli"

cbuffer MorphConstants : register(b0)
{
    int NumberOfVertices;
    int VerticesStride;
    float MorphWeight;
};

ByteAddressBuffer BlendShape : register(t0);
RWByteAddressBuffer Result : register(u0);

[numthreads(DEFORM_GROUP_SIZE, 1, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID)
{
    const uint vertex = threadId.x;
    if (vertex >= uint(NumberOfVertices))
        return;
    const uint at = vertex * uint(VerticesStride);
    const uint delta = vertex * 24u;
    const float3 position = asfloat(Result.Load3(at)) + MorphWeight * asfloat(BlendShape.Load3(delta));
    const float3 normal = UnpackDirection(Result.Load(at + 12)) + MorphWeight * asfloat(BlendShape.Load3(delta + 12));
    Result.Store3(at, asuint(position));
    Result.Store(at + 12, PackDirection(SafeNormalize(normal)));
}
