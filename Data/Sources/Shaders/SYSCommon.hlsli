// Shared by the system shaders.

// The full-screen triangle of vertex 0, 1 and 2: clip-space position and texture coordinate.
float4 FullScreenTrianglePosition(uint vertexId, out float2 uv)
{
    uv = float2((vertexId << 1) & 2, vertexId & 2);
    return float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
