// Copies each vertex's position, normal (and, for skinned meshes, tangent and binormal) from
// the mesh's streams into the deformed layout: position at 0, normal at 12, tangent at 16,
// binormal at 20 of each TargetStride-byte vertex of Result.

#include "SYSMeshDeformation.hlsli"

cbuffer ExtractConstants : register(b0)
{
    int Stream0Stride;
    int Stream1Stride;
    int TargetStride;
    int NumberOfVertices;
    int PositionOffset;  // -1: none; bit 8: in Stream1; 0xBAADF00D: Stream1's 16-byte layout
    int NormalOffset;    // as PositionOffset
    int TangentOffset;   // -1: none; bit 15: the binormal follows 4 bytes behind
    int BinormalOffset;  // -1: none
};

ByteAddressBuffer Stream0 : register(t0);
ByteAddressBuffer Stream1 : register(t1);
RWByteAddressBuffer Result : register(u0);

[numthreads(DEFORM_GROUP_SIZE, 1, 1)]
void CSMain(uint3 threadId : SV_DispatchThreadID)
{
    const uint vertex = threadId.x;
    if (vertex >= uint(NumberOfVertices))
        return;
    const uint base0 = vertex * uint(Stream0Stride);
    const uint base1 = vertex * uint(Stream1Stride);
    const uint target = vertex * uint(TargetStride);
    const uint marker = 0xBAADF00Du;

    uint3 position = uint3(0, 0, 0);
    uint normal = PackDirection(float3(0, 0, 1));
    if (uint(PositionOffset) == marker)
    {
        position = Stream1.Load3(base1);
        normal = Stream1.Load(base1 + 12);
    }
    else
    {
        if (PositionOffset >= 0)
            position = (PositionOffset & 0x100) ? Stream1.Load3(base1 + uint(PositionOffset & 0xFF))
                                                : Stream0.Load3(base0 + uint(PositionOffset));
        if (NormalOffset >= 0)
            normal = (NormalOffset & 0x100) ? Stream1.Load(base1 + uint(NormalOffset & 0xFF))
                                            : Stream0.Load(base0 + uint(NormalOffset));
    }
    Result.Store3(target, position);
    Result.Store(target + 12, normal);

    if (TangentOffset >= 0)
    {
        const uint tangentAt = uint(TangentOffset & 0x7FFF);
        Result.Store(target + 16, Stream0.Load(base0 + tangentAt));
        const uint binormalAt = (TangentOffset & 0x8000) ? tangentAt + 4 : uint(BinormalOffset);
        if ((TangentOffset & 0x8000) || BinormalOffset >= 0)
            Result.Store(target + 20, Stream0.Load(base0 + binormalAt));
    }
}
