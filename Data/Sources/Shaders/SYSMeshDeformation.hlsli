// Shared by the mesh-deformation compute shaders: 128 vertices per group, vertex data in
// byte-address buffers. Normals, tangents and binormals are packed 10:10:10 unsigned
// normalized values of (c + 1) / 2, x in the lowest bits.

#define DEFORM_GROUP_SIZE 128

float3 UnpackDirection(uint bits)
{
    const float3 scaled = float3(bits & 1023u, (bits >> 10) & 1023u, (bits >> 20) & 1023u) / 1023.0;
    return scaled * 2.0 - 1.0;
}

uint PackDirection(float3 direction)
{
    const uint3 q = uint3(saturate((direction + 1.0) * 0.5) * 1023.5);
    return min(q.x, 1023u) | (min(q.y, 1023u) << 10) | (min(q.z, 1023u) << 20);
}

// A zero vector stays zero instead of becoming NaN.
float3 SafeNormalize(float3 direction)
{
    const float lengthSquared = dot(direction, direction);
    return lengthSquared > 0.0 ? direction * rsqrt(lengthSquared) : direction;
}
