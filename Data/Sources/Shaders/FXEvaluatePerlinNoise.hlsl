// Fractal gradient noise into a 3D texture, one thread per texel (8 x 8 x 8 per group).
//
// The texel at grid position i sits at p = i x "InvGridSize" (0..1 on each axis). Its value is
// saturate(fbm(p) x "OutputScale" + "OutputBias") with
//   fbm(p) = sum over octaves o = 0..3 of Gain^o x noise(p x Frequency x Lacunarity^o + (0, 0, MonotonicTime)).
// noise is Perlin's improved gradient noise, hashed through the permutation table
// "NoisePermTable2D": texel (x, y) holds (P[A], P[A + 1], P[B], P[B + 1]) / 255 with
// A = P[x] + y and B = P[x + 1] + y (all indices modulo 256), so for the lattice cell (X, Y, Z)
// the texel (X, Y) gives AA, AB, BA, BB by adding Z; the gradient of a corner is chosen by
// the red channel of texel (h, 0) for its hash h (= P[P[h]]): grad(g, x, y, z) with g's low
// four bits as in the improved noise.

cbuffer NoiseConstants : register(b0)
{
    float4 InvGridSize;
    float Frequency;
    float Lacunarity;
    float Gain;
    float MonotonicTime;
    float OutputScale;
    float OutputBias;
};

Texture2D<float4> NoisePermTable2D : register(t0);
[[vk::image_format("r8")]] RWTexture3D<float> Result : register(u0);

uint4 Perm2(int x, int y)
{
    return uint4(NoisePermTable2D.Load(int3(x & 255, y & 255, 0)) * 255.0 + 0.5);
}

uint GradientIndex(uint h)
{
    return uint(NoisePermTable2D.Load(int3(h & 255, 0, 0)).r * 255.0 + 0.5);
}

float Grad(uint hash, float x, float y, float z)
{
    const uint h = hash & 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) != 0 ? -u : u) + ((h & 2) != 0 ? -v : v);
}

float3 Fade(float3 t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

float Noise(float3 p)
{
    const float3 cell = floor(p);
    const int3 c = int3(cell);
    const float3 f = p - cell;
    const uint4 h = Perm2(c.x, c.y);
    const uint z = uint(c.z & 255);
    const uint aa = h.x + z, ab = h.y + z, ba = h.z + z, bb = h.w + z;
    const float3 u = Fade(f);
    const float x0 = lerp(Grad(GradientIndex(aa), f.x, f.y, f.z), Grad(GradientIndex(ba), f.x - 1, f.y, f.z), u.x);
    const float x1 = lerp(Grad(GradientIndex(ab), f.x, f.y - 1, f.z), Grad(GradientIndex(bb), f.x - 1, f.y - 1, f.z), u.x);
    const float x2 = lerp(Grad(GradientIndex(aa + 1), f.x, f.y, f.z - 1), Grad(GradientIndex(ba + 1), f.x - 1, f.y, f.z - 1), u.x);
    const float x3 = lerp(Grad(GradientIndex(ab + 1), f.x, f.y - 1, f.z - 1), Grad(GradientIndex(bb + 1), f.x - 1, f.y - 1, f.z - 1), u.x);
    return lerp(lerp(x0, x1, u.y), lerp(x2, x3, u.y), u.z);
}

[numthreads(8, 8, 8)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    uint width, height, depth;
    Result.GetDimensions(width, height, depth);
    if (any(id >= uint3(width, height, depth)))
        return;
    const float3 p = float3(id) * InvGridSize.xyz;
    float value = 0.0;
    float amplitude = 1.0;
    float frequency = Frequency;
    for (int octave = 0; octave < 4; ++octave)
    {
        value += amplitude * Noise(p * frequency + float3(0.0, 0.0, MonotonicTime));
        amplitude *= Gain;
        frequency *= Lacunarity;
    }
    Result[id] = saturate(value * OutputScale + OutputBias);
}
