// Marching cubes on the GPU. The setup pass resets the indirect draw record (vertex count,
// instance count, first vertex, first instance); the extraction pass runs one thread per cell
// of the field in "Volume" and appends its triangles as 16-byte vertices to "Result": the
// position in the volume's local cube (-1 to +1) and the normal packed 10:10:10:2, pointing
// towards decreasing field values.
//
// Corners 0 (0,0,0), 1 (1,0,0), 2 (1,1,0), 3 (0,1,0), 4 (0,0,1), 5 (1,0,1), 6 (1,1,1),
// 7 (0,1,1); edges 0 to 11 join (0,1), (1,2), (2,3), (3,0), (4,5), (5,6), (6,7), (7,4), (0,4),
// (1,5), (2,6), (3,7). Bit k of a cell's case is set when corner k is at or below the iso
// level. A triangle only lands when all three of its vertices fit below "VertexLimit"; one
// that does not gives its three back, so the draw record never counts a vertex that was not
// written this time.

cbuffer MarchingCubesConstants : register(b0)
{
    uint4 VolumeSize;
    float4 InvVolumeSize;
    float IsoLevel;
    uint VertexLimit;
    uint RequestedInstances;
    // Each case's row: up to five triangles as edge indices, one byte each (lowest byte
    // first), 255 ends the row. The extractor fills it once from its own copy: a table
    // declared here would be copied into every invocation's memory at each lookup.
    uint4 TriangleTable[256];
};

Texture3D<float4> Volume : register(t0);
SamplerState LinearSampler : register(s0);
RWByteAddressBuffer Result : register(u0);
RWByteAddressBuffer IndirectData : register(u1);

// Corner k's offset in its cell, and the corners that edge e joins, worked out rather than
// looked up (an indexed constant array is copied into each invocation's memory).
uint3 CornerOffset(uint k)
{
    return uint3(((k + 1) >> 1) & 1, (k >> 1) & 1, k >> 2);
}

uint2 EdgeCorners(uint e)
{
    return e < 8 ? uint2(e, (e & 3) == 3 ? e - 3 : e + 1) : uint2(e - 8, e - 4);
}

[numthreads(1, 1, 1)]
void CSSetup()
{
    Result.Store4(0, uint4(0, RequestedInstances, 0, 0));
}

uint TriangleEntry(uint cubeCase, uint index)
{
    const uint4 row = TriangleTable[cubeCase];
    const uint word = index < 8 ? (index < 4 ? row.x : row.y) : (index < 12 ? row.z : row.w);
    return (word >> ((index & 3) * 8)) & 0xFF;
}

float SampleField(float3 position)
{
    // Texel i of n sits at -1 + 2i / (n - 1); its centre is at (i + 0.5) / n.
    const float3 size = float3(VolumeSize.xyz);
    const float3 uvw = ((position * 0.5 + 0.5) * (size - 1.0) + 0.5) / size;
    return Volume.SampleLevel(LinearSampler, uvw, 0).x;
}

uint PackNormal(float3 n)
{
    const uint3 q = uint3(saturate((n + 1.0) * 0.5) * 1023.5);
    return (q.z << 20) | (q.y << 10) | q.x;
}

[numthreads(8, 8, 8)]
void CSExtract(uint3 id : SV_DispatchThreadID)
{
    // The last group of a size that is not a multiple of 8 is partial; cells need a corner
    // beyond them, so the last texel of each axis starts none.
    if (any(id + 1 >= VolumeSize.xyz))
        return;
    float values[8];
    uint cubeCase = 0;
    [unroll] for (uint k = 0; k < 8; ++k)
    {
        values[k] = Volume.Load(int4(id + CornerOffset(k), 0)).x;
        if (values[k] <= IsoLevel)
            cubeCase |= 1u << k;
    }
    if (cubeCase == 0 || cubeCase == 255)
        return;
    const float3 step = 2.0 * InvVolumeSize.xyz;
    for (uint t = 0; t < 15; t += 3)
    {
        if (TriangleEntry(cubeCase, t) == 255)
            break;
        uint first = 0;
        IndirectData.InterlockedAdd(0, 3u, first);
        if (first + 3 > VertexLimit || first + 3 < first)
        {
            IndirectData.InterlockedAdd(0, 0xFFFFFFFDu, first); // give the three back: the buffer is full
            continue;
        }
        for (uint v = 0; v < 3; ++v)
        {
            const uint e = TriangleEntry(cubeCase, t + v);
            const uint2 ends = EdgeCorners(e);
            const uint a = ends.x, b = ends.y;
            const float va = values[a], vb = values[b];
            const float along = vb == va ? 0.5 : (IsoLevel - va) / (vb - va);
            const float3 cell = float3(id + CornerOffset(a)) + along * (float3(CornerOffset(b)) - float3(CornerOffset(a)));
            const float3 position = cell * step - 1.0;
            const float here = SampleField(position);
            float3 normal = here - float3(SampleField(position + float3(step.x, 0, 0)),
                SampleField(position + float3(0, step.y, 0)), SampleField(position + float3(0, 0, step.z)));
            const float length2 = dot(normal, normal);
            normal = length2 > 1e-20 ? normal * rsqrt(length2) : float3(0, 0, 1);
            Result.Store4((first + v) * 16, uint4(asuint(position.x), asuint(position.y), asuint(position.z), PackNormal(normal)));
        }
    }
}
