// Seeds for SpirvRewriteFuzz and SamplerImagePairsFuzz: SPIR-V of shaders compiled by our
// D3DCompile, each behind the set and binding of its first constant buffer (SamplerImagePairsFuzz
// reads the first word as the gather sites' reductions; one seed has them all chosen).

#include "Core/Tests/FuzzTarget.h"
#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <cstring>

namespace
{
const char* const ComputeShader = R"(
cbuffer Constants : register(b0) { float4 Scale; uint Count; };
cbuffer Other : register(b2, space1) { float4 Offset[3]; };
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(8, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { if (id.x < Count) Output[id.x] = Scale * Offset[id.x % 3]; }
)";
const char* const PixelShader = R"(
cbuffer Tint : register(b1) { float4 Colour; };
Texture2D Albedo : register(t0);
SamplerState Linear : register(s0);
float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    return Albedo.Sample(Linear, uv) * Colour;
})";

// Samples of level 0 (gather sites), beside others, through a helper function.
const char* const SamplingShader = R"(
Texture2D<float4> Image : register(t0);
Texture2DArray<float4> Layers : register(t1);
SamplerState Point : register(s0);
SamplerState Other : register(s1);
cbuffer Level : register(b0) { float Lod; };
RWStructuredBuffer<float4> Output : register(u0);
float4 Read(Texture2D<float4> image, SamplerState state) { return image.SampleLevel(state, float2(0.5, 0.5), Lod); }
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = Image.SampleLevel(Point, float2(0.25, 0.5), 0) + Image.SampleLevel(Other, float2(0.5, 0.5), 0, int2(1, -1)) +
        Layers.SampleLevel(Other, float3(0.5, 0.5, 1), 0) + Read(Image, Other);
})";

// Storage images without a format, of one type, read and written, beside an annotated one and
// an array of typed buffers: what the storage-format edits work on.
const char* const StorageShader = R"(
[[vk::image_format("r32f")]] RWTexture2D<float> Declared : register(u0);
RWTexture2D<float> Plain : register(u1);
RWTexture2D<float4> First : register(u2);
RWTexture2D<float4> Second : register(u3);
RWBuffer<uint> Counts[2] : register(u4);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Declared[id.xy] = Plain[id.xy];
    First[id.xy] = Second[id.xy].yzwx;
    Counts[id.x & 1][0] = Counts[1][1];
})";

bool WriteSeed(const std::string& directory, const std::string& name, const char* source, const char* target,
               uint32_t set, uint32_t binding)
{
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    bool ok = false;
    if (SUCCEEDED(D3DCompile(source, strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0x8408, 0, &code, &errors)) &&
        code)
    {
        FShaderContainer container;
        if (ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container))
        {
            std::vector<uint8_t> bytes(8 + container.Spirv.size() * 4);
            const uint32_t prefix[2] = { set, binding };
            memcpy(bytes.data(), prefix, 8);
            memcpy(bytes.data() + 8, container.Spirv.data(), container.Spirv.size() * 4);
            ok = WriteFuzzSeed(directory, name, bytes);
        }
    }
    if (code)
        code->Release();
    if (errors)
        errors->Release();
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];
    const bool ok = WriteSeed(directory, "compute-b0", ComputeShader, "cs_5_0", 0, 0) &&
                    WriteSeed(directory, "compute-b2-space1", ComputeShader, "cs_5_1", 1, 2) &&
                    WriteSeed(directory, "pixel-b1", PixelShader, "ps_5_0", 0, 1) &&
                    WriteSeed(directory, "sampling-b0", SamplingShader, "cs_5_0", 0, 0) &&
                    // For SamplerImagePairs: every gather site rewritten, as MIN and MAX in turn.
                    WriteSeed(directory, "sampling-gathers", SamplingShader, "cs_5_0", 0x99999999u, 0) &&
                    WriteSeed(directory, "compute-storage", StorageShader, "cs_5_0", 0, 0) &&
                    WriteSeed(directory, "compute-storage-read", StorageShader, "cs_5_0", 2, 0) &&
                    WriteSeed(directory, "compute-storage-extended", StorageShader, "cs_5_0", 6, 0x76543210);
    return ok ? 0 : 1;
}
