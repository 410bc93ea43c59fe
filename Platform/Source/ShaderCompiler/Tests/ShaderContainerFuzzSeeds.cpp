// Seeds for ShaderContainerFuzz and DxcContainerFuzz: shaders compiled by our D3DCompile, and
// shader libraries of them built as the library tests build theirs. The first argument is the
// corpus directory; "library" as the second writes the library containers instead.

#include "Core/Tests/FuzzTarget.h"
#include "DxcLibraryBuilder.h"

#include <cstring>

namespace
{
// The vertex outputs SV_Position, TEXCOORD0 and COLOR1 are the inputs the pixel shader below
// declares, so the two seeds carry signatures that match each other. The constant buffer adds a
// matrix and an array as variables.
const char* const VertexShader = R"(
cbuffer Camera : register(b0) { float4x4 ViewProjection; float4 Tint[2]; };
struct VSOut { float4 Position : SV_Position; float2 UV : TEXCOORD0; float4 Colour : COLOR1; };
VSOut main(float3 position : POSITION, float2 uv : TEXCOORD0, float4 colour : COLOR1)
{
    VSOut o;
    o.Position = mul(ViewProjection, float4(position, 1));
    o.UV = uv;
    o.Colour = colour * Tint[1];
    return o;
})";
const char* const PixelShader = R"(
Texture2D Albedo : register(t0);
SamplerState Linear : register(s0);
float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 colour : COLOR1) : SV_Target
{
    return Albedo.Sample(Linear, uv) * colour;
})";
// This gives the compute seed a read-write structured buffer, a typed buffer and a thread-group
// size of 8 by 4 by 1.
const char* const ComputeShader = R"(
RWStructuredBuffer<uint> Output : register(u0);
Buffer<float4> Input : register(t1);
[numthreads(8, 4, 1)]
void main(uint3 id : SV_DispatchThreadID) { Output[id.x] = asuint(Input[id.y].x); }
)";

// Returns an empty vector when compilation fails or yields no code; the compiler's messages are
// dropped, and each blob is released on both paths.
std::vector<uint8_t> Compile(const char* source, const char* target)
{
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(D3DCompile(source, strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0x8408, 0, &code, &errors)) &&
        code)
    {
        const uint8_t* begin = static_cast<const uint8_t*>(code->GetBufferPointer());
        bytes.assign(begin, begin + code->GetBufferSize());
    }
    if (code)
        code->Release();
    if (errors)
        errors->Release();
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];
    bool ok = true;
    if (argc > 2 && strcmp(argv[2], "library") == 0)
    {
        FDxcLibraryBuilder library;
        // The first part gets two functions, one with the compute body and one with no body but a
        // parameter. The second part, opened next, gets the closest-hit function built from the
        // pixel shader.
        ok &= library.AddFunction("\x01?RayGen@@YAXXZ", kLibraryStageRayGeneration, ComputeShader, "cs_5_0");
        ok &= library.AddFunction("\x01?Miss@@YAXUPayload@@@Z", kLibraryStageMiss, "", "cs_5_0", "main", {{"payload", "PAYLOAD"}});
        library.NewLibraryPart();
        ok &= library.AddFunction("\x01?Hit@@YAXXZ", kLibraryStageClosestHit, PixelShader, "ps_5_0");
        // Build passes this part's bytes through as given, since it rewrites only DXIL parts from
        // their functions.
        library.AddPart(0x56495250, {1, 2, 3, 4}); // "PRIV"
        ok &= WriteFuzzSeed(directory, "library.dxbc", library.Build());
        return ok ? 0 : 1;
    }
    const struct
    {
        const char* Name;
        const char* Source;
        const char* Target;
    } shaders[] = {{"vertex.bin", VertexShader, "vs_5_0"}, {"pixel.bin", PixelShader, "ps_5_0"}, {"compute.bin", ComputeShader, "cs_5_0"}};
    for (const auto& shader : shaders)
    {
        const std::vector<uint8_t> bytes = Compile(shader.Source, shader.Target);
        // An empty result marks a failed compile. The && then skips writing that seed and clears
        // ok, so the other seeds are still written and main returns 1.
        ok &= !bytes.empty() && WriteFuzzSeed(directory, shader.Name, bytes);
    }
    return ok ? 0 : 1;
}
