// FFT convolution bloom over fixed-size targets, four 16-bit float channels each.
//   Source and kernel images: 512 x 512, RGBA. The convolution is circular; the passes that
//   draw them keep the picture and the kernel's reach in the middle (SYSPostprocessing.hlsl),
//   so that no light wraps around.
//   Frequency targets: 1024 x 512. Texel (k, y) of the left half holds the spectra of red
//   (xy) and green (zw) at frequency k, the right half those of blue and alpha, as complex
//   (real, imaginary) pairs. Forward passes scale by 1/512 each, so values stay within the
//   16-bit range (the DC term is the image's mean); the inverse passes do not scale.
//   The result of the inverse horizontal pass is the convolved RGBA image in the left half.
// A row or column of 512 is transformed by one group of 512 threads in shared memory, two
// complex signals at a time.

#define FFT_SIZE 512
#define FFT_HALF 256
#define PI 3.14159265358979

cbuffer FFTConstants : register(b0)
{
    float IsForward;
};

[[vk::image_format("rgba16f")]] RWTexture2D<float4> SourceTexture : register(u0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> FrequencyTexture : register(u1);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> SourceFrequencyTexture : register(u2);
Texture2D<float4> KernelFrequencyTexture : register(t0);
Texture2D<float4> SourceImage : register(t1);

groupshared float4 Data[FFT_SIZE];

float2 ComplexMul(float2 a, float2 b)
{
    return float2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

// In place over Data, loaded in bit-reversed order; radix 2.
void Transform(uint t, bool inverse)
{
    for (uint span = 1; span < FFT_SIZE; span <<= 1)
    {
        GroupMemoryBarrierWithGroupSync();
        if (t < FFT_HALF)
        {
            uint pos = t % span;
            uint i = (t / span) * span * 2 + pos;
            uint j = i + span;
            float angle = (inverse ? PI : -PI) * float(pos) / float(span);
            float2 w = float2(cos(angle), sin(angle));
            float4 a = Data[i];
            float4 b = Data[j];
            float4 bw = float4(ComplexMul(b.xy, w), ComplexMul(b.zw, w));
            Data[i] = a + bw;
            Data[j] = a - bw;
        }
    }
    GroupMemoryBarrierWithGroupSync();
}

uint Reversed(uint t)
{
    return reversebits(t) >> 23;
}

// Two real spectra from the transform of a + ib: A = (Z[k] + conj Z[-k]) / 2,
// B = (Z[k] - conj Z[-k]) / 2i.
float4 Unpack(float2 z, float2 mirror)
{
    float2 c = float2(mirror.x, -mirror.y);
    float2 a = (z + c) * 0.5;
    float2 d = (z - c) * 0.5;
    return float4(a, d.y, -d.x);
}

// The kernel image drawn centred goes to the origin: quadrants swap diagonally. 512 x 256
// threads, 8 x 8 per group.
[numthreads(8, 8, 1)]
void CSKernelTransform(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= FFT_SIZE || id.y >= FFT_HALF)
        return;
    uint2 a = id.xy;
    uint2 b = uint2((id.x + FFT_HALF) % FFT_SIZE, id.y + FFT_HALF);
    float4 va = SourceTexture[a];
    float4 vb = SourceTexture[b];
    SourceTexture[a] = vb;
    SourceTexture[b] = va;
}

// One row per group: red + i green and blue + i alpha transformed together, then unpacked.
[numthreads(512, 1, 1)]
void CSTwoForOneForwardHorizontal(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    uint t = thread.x;
    uint y = group.x;
    Data[Reversed(t)] = SourceTexture[uint2(t, y)];
    Transform(t, false);
    float4 z = Data[t];
    float4 m = Data[(FFT_SIZE - t) % FFT_SIZE];
    const float scale = 1.0 / FFT_SIZE;
    FrequencyTexture[uint2(t, y)] = Unpack(z.xy, m.xy) * scale;
    FrequencyTexture[uint2(t + FFT_SIZE, y)] = Unpack(z.zw, m.zw) * scale;
}

// One group per pair of columns (k and k + 512), each transformed over its 512 rows.
[numthreads(512, 1, 1)]
void CSVertical(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    uint t = thread.x;
    bool forward = IsForward > 0.5;
    for (uint side = 0; side < 2; ++side)
    {
        uint x = group.x + side * FFT_SIZE;
        GroupMemoryBarrierWithGroupSync();
        Data[Reversed(t)] = FrequencyTexture[uint2(x, t)];
        Transform(t, !forward);
        FrequencyTexture[uint2(x, t)] = Data[t] * (forward ? 1.0 / FFT_SIZE : 1.0);
    }
}

// Spectrum times kernel spectrum, channel by channel; the kernel is normalised by its DC term
// so that the bloom keeps the source's energy. 512 x 512 threads, 8 x 8 per group.
[numthreads(8, 8, 1)]
void CSConvolution(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= FFT_SIZE || id.y >= FFT_SIZE)
        return;
    for (uint side = 0; side < 2; ++side)
    {
        uint2 at = uint2(id.x + side * FFT_SIZE, id.y);
        float4 dc = KernelFrequencyTexture.Load(int3(side * FFT_SIZE, 0, 0));
        float4 k = KernelFrequencyTexture.Load(int3(at, 0));
        float4 s = SourceFrequencyTexture[at];
        float2 first = abs(dc.x) > 1e-6 ? ComplexMul(s.xy, k.xy) / dc.x : float2(0.0, 0.0);
        float2 second = abs(dc.z) > 1e-6 ? ComplexMul(s.zw, k.zw) / dc.z : float2(0.0, 0.0);
        SourceFrequencyTexture[at] = float4(first, second);
    }
}

// One row per group: the spectra of red and green (blue and alpha) combine as R + iG, whose
// inverse transform is red + i green.
[numthreads(512, 1, 1)]
void CSTwoForOneInverseHorizontal(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    uint t = thread.x;
    uint y = group.x;
    float4 rg = FrequencyTexture[uint2(t, y)];
    float4 ba = FrequencyTexture[uint2(t + FFT_SIZE, y)];
    float2 z1 = float2(rg.x - rg.w, rg.y + rg.z);
    float2 z2 = float2(ba.x - ba.w, ba.y + ba.z);
    Data[Reversed(t)] = float4(z1, z2);
    Transform(t, true);
    float4 result = Data[t];
    FrequencyTexture[uint2(t, y)] = float4(max(result.x, 0.0), max(result.y, 0.0), max(result.z, 0.0), max(result.w, 0.0));
}
