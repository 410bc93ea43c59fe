/*
 * Tests shader compilation, reflection and binding on a live D3D12 device through the
 * FRHIDeviceTest fixture, whose Device and Primary context run each dispatch and draw. A shader
 * compiles HLSL or takes bytecode, reflects its parameters into a table sorted by name key and
 * offers a binding-state template; callers fill a state by name key and pass it to Dispatch, or
 * let a linked program spread names over its stages. Results are read back and compared with
 * values worked out from the shader arithmetic. Root-signature layout, include handling,
 * shader-model selection and acceleration-structure binding are also checked.
 */
#include "RHILooseFilesApplication.h"
#include "RHITestSupport.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"

#include "RHI/RHIBaseShader.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHITextureSampler.h"
#include "ShaderCompiler/D3DCompiler.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <cmath>
#include <cstring>

namespace
{
// A constant buffer at b0, a texture at t3, a sampler at s1 and an output at u0; Unused is
// declared but never read.
const char* GTinted = R"(
cbuffer Params : register(b0)
{
    float4 Tint;
    float Scale;
    float Unused;
    float4x4 Transform;
    float3x3 Small;
};
Texture2D<float4> Source : register(t3);
SamplerState PointSampler : register(s1);
RWTexture2D<float4> Output : register(u0);
[numthreads(4, 4, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    float4 texel = Source.SampleLevel(PointSampler, (float2(id.xy) + 0.5) / 4.0, 0);
    float4 moved = mul(float4(0, 0, 0, 1), Transform);
    float3 turned = mul(float3(0, 0, 0), Small);
    Output[id.xy] = texel * Tint * Scale + moved * 0.0 + float4(turned, 0.0);
}
)";

const char* GVertex = R"(
struct VSOut { float4 Position : SV_Position; float2 UV : TEXCOORD0; };
VSOut main(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    VSOut o;
    o.Position = float4(position, 1.0);
    o.UV = uv;
    return o;
}
)";

// Returns null when the name was not reflected, so callers must check before dereferencing;
// FindParameter signals that with a negative index.
const FRHIShaderParameter* Find(const FRHIBaseShader* shader, const char* name)
{
    const int32_t index = shader->FindParameter(ComputeNameKey(name));
    return index < 0 ? nullptr : &shader->GetParameters()[index];
}
} // namespace

TEST_F(FRHIDeviceTest, ComputeShaderReflectsIntoASortedTable)
{
    // Construction reports a failed compile through GetCompileErrors rather than by yielding null.
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GTinted, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetCompileErrors().empty()) << shader->GetCompileErrors();
    ASSERT_TRUE(shader->HasBytecode());
    ASSERT_TRUE(shader->GetTemplate());
    // Counts are one past the highest register used, not the number of bindings: t3 gives 4
    // resources, s1 gives 2 samplers, b0 and u0 give 1 each.
    EXPECT_EQ(shader->GetConstantBufferCount(), 1u);
    EXPECT_EQ(shader->GetResourceCount(), 4u);
    EXPECT_EQ(shader->GetUAVCount(), 1u);
    EXPECT_EQ(shader->GetSamplerCount(), 2u);
    EXPECT_TRUE(shader->GetRootSignature());

    const std::vector<FRHIShaderParameter>& table = shader->GetParameters();
    std::vector<std::string> names;
    for (const FRHIShaderParameter& parameter : table)
        names.emplace_back(parameter.Name);
    std::sort(names.begin(), names.end());
    // Unused is declared but never read, so it does not reach the table and only seven names
    // remain.
    EXPECT_EQ(names, (std::vector<std::string>{"Output", "PointSampler", "Scale", "Small", "Source", "Tint", "Transform"}));
    // Keys strictly ascend, so the table is sorted and holds no duplicate key.
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].Key, table[i].Key);
    EXPECT_EQ(shader->FindParameter(ComputeNameKey("Unused")), -1);

    const FRHIShaderParameter* tint = Find(shader.Get(), "Tint");
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->Type, uint32_t(FRHIVT_Float));
    EXPECT_EQ(tint->ComponentCount, 4);
    EXPECT_EQ(tint->ByteSize, 16u);
    EXPECT_EQ(tint->OffsetOrRegister, 0u);
    EXPECT_EQ(tint->ConstantBufferSlot, 0);
    const FRHIShaderParameter* scale = Find(shader.Get(), "Scale");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->Type, uint32_t(FRHIVT_Float));
    EXPECT_EQ(scale->ComponentCount, 1);
    // Scale packs right after the 16-byte float4 Tint in the constant buffer.
    EXPECT_EQ(scale->OffsetOrRegister, 16u);
    const FRHIShaderParameter* transform = Find(shader.Get(), "Transform");
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->Type, uint32_t(FRHIVT_Matrix4x4));
    // A matrix counts as one component of type Matrix4x4 taking 64 bytes.
    EXPECT_EQ(transform->ComponentCount, 1);
    EXPECT_EQ(transform->ByteSize, 64u);
    const FRHIShaderParameter* small = Find(shader.Get(), "Small");
    ASSERT_TRUE(small);
    // A 3x3 matrix maps to no specific type, so it is Unknown but still reports its byte size.
    EXPECT_EQ(small->Type, uint32_t(FRHIVT_Unknown));
    EXPECT_GT(small->ByteSize, 0u);
    const FRHIShaderParameter* source = Find(shader.Get(), "Source");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Type, uint32_t(FRHIVT_Texture2D));
    EXPECT_EQ(source->OffsetOrRegister, 3u);
    // Parameters outside any constant buffer carry 255 as their buffer slot, and OffsetOrRegister
    // holds their register number instead of a byte offset.
    EXPECT_EQ(source->ConstantBufferSlot, 255);
    const FRHIShaderParameter* sampler = Find(shader.Get(), "PointSampler");
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sampler->Type, uint32_t(FRHIVT_Sampler));
    EXPECT_EQ(sampler->OffsetOrRegister, 1u);
    const FRHIShaderParameter* output = Find(shader.Get(), "Output");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->Type, uint32_t(FRHIVT_RWResource));
    EXPECT_EQ(output->OffsetOrRegister, 0u);
    // The template flags only the registers the shader binds: t3 but not t2, s1 but not s0.
    EXPECT_TRUE(shader->GetTemplate()->ResourceUsed[3]);
    EXPECT_FALSE(shader->GetTemplate()->ResourceUsed[2]);
    EXPECT_TRUE(shader->GetTemplate()->SamplerUsed[1]);
    EXPECT_FALSE(shader->GetTemplate()->SamplerUsed[0]);
}

TEST_F(FRHIDeviceTest, VertexShaderSignaturesAndCompileFailures)
{
    FComPointer<FRHIVertexShader> vertex = MakeComPointer<FRHIVertexShader>(Device.Get(), GVertex, "main", FRHISM_SM51);
    ASSERT_TRUE(vertex->GetTemplate()) << vertex->GetCompileErrors();
    // Inputs are named by position, IN_00 and IN_01, with the semantic kept in SecondName and the
    // component count taken from the element's width.
    const std::vector<FRHIShaderParameter>& inputs = vertex->GetInputSignature();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_STREQ(inputs[0].Name, "IN_00");
    EXPECT_STREQ(inputs[0].SecondName, "POSITION");
    EXPECT_EQ(inputs[0].ComponentCount, 3);
    EXPECT_EQ(inputs[0].Type, uint32_t(FRHIVT_Float));
    EXPECT_STREQ(inputs[1].Name, "IN_01");
    EXPECT_STREQ(inputs[1].SecondName, "TEXCOORD");
    EXPECT_EQ(inputs[1].ComponentCount, 2);
    EXPECT_EQ(inputs[1].OffsetOrRegister, 0u);
    ASSERT_EQ(vertex->GetOutputSignature().size(), 2u);
    EXPECT_STREQ(vertex->GetOutputSignature()[0].Name, "OUT_00");

    // A compile failure keeps the messages, no bytecode and no binding state; no fatal report.
    FScopedFatalThrow fatal;
    // Selector 0 is not a known shader model and falls back to the 4.0 profile; the source fails
    // to compile either way.
    FComPointer<FRHIVertexShader> broken = MakeComPointer<FRHIVertexShader>(Device.Get(), "float4 main( : SV_Position", "main", 0);
    EXPECT_FALSE(broken->GetCompileErrors().empty());
    EXPECT_TRUE(broken->GetBytecode().empty());
    FComPointer<FRHIBaseShaderCB> state;
    // Without a template no state is created and the out-pointer stays empty.
    broken->CreateBindingState(state);
    EXPECT_FALSE(state);
    // Empty bytecode: a stage without reflection data and no message.
    FComPointer<FRHIFragmentShader> empty = MakeComPointer<FRHIFragmentShader>(Device.Get(), nullptr, size_t(0));
    EXPECT_FALSE(empty->GetTemplate());
    EXPECT_EQ(empty->FindParameter(ComputeNameKey("anything")), -1);
}

TEST_F(FRHIDeviceTest, ComputeParametersSetByNameReachTheShader)
{
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GTinted, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetTemplate()) << shader->GetCompileErrors();
    FComPointer<FRHITexture2D> source = MakeTarget(4, 4, true);
    FComPointer<FRHITexture2D> output = MakeTarget(4, 4, true);
    const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    // Source is filled with (1, 0.5, 0.25, 1) through its UAV; the barrier orders that clear
    // before the dispatch reads the texture.
    Primary->ClearUAVFloat(source.Get(), colour);
    Primary->UAVBarrier();
    FComPointer<FRHITextureSampler> sampler = Device->CreateTextureSampler();
    ASSERT_TRUE(sampler);
    sampler->SetFilter(FRHITF_Point, FRHITF_Point, FRHITF_Point);

    FComPointer<FRHIBaseShaderCB> state;
    shader->CreateBindingState(state);
    ASSERT_TRUE(state);
    const float tint[4] = {0.5f, 1.0f, 1.0f, 1.0f};
    shader->SetVector(ComputeNameKey("Tint"), state.Get(), tint);
    shader->SetFloat(ComputeNameKey("Scale"), state.Get(), 0.5f);
    // Setting a name the shader lacks must leave the other constants intact, which the pixel check
    // below confirms.
    shader->SetFloat(ComputeNameKey("NotInTheShader"), state.Get(), 100.0f);
    shader->SetResource(ComputeNameKey("Source"), state.Get(), source.Get());
    shader->SetSampler(ComputeNameKey("PointSampler"), state.Get(), sampler.Get());
    // SetResource puts a RWResource parameter into the UAV array and a texture into the resource
    // array, each at its own register.
    shader->SetResource(ComputeNameKey("Output"), state.Get(), output.Get());
    EXPECT_EQ(state->Resources[3].Get(), source.Get());
    EXPECT_EQ(state->UAVs[0].Get(), output.Get());
    EXPECT_EQ(state->Samplers[1].Get(), sampler.Get());
    Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);

    const std::vector<uint8_t> pixels = ReadTexture(output.Get());
    // Per pixel, texel (1, 0.5, 0.25, 1) times Tint (0.5, 1, 1, 1) times Scale 0.5 is (0.25, 0.25,
    // 0.125, 0.5): bytes R 64, G 64, B 32, A 128, read as one word with red lowest; Transform and
    // Small stay zero and add nothing.
    const uint32_t expected = 0x80000000u | (uint32_t(std::lround(0.125 * 255)) << 16) | (uint32_t(std::lround(0.25 * 255)) << 8) |
        uint32_t(std::lround(0.25 * 255));
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_EQ(PixelAt(pixels, i), expected) << i;

    // A reset state is back to the template: no bound resources, zero constants.
    shader->ResetBindingState(state);
    EXPECT_FALSE(state->Resources[3]);
    EXPECT_FALSE(state->UAVs[0]);
    EXPECT_EQ(state->ConstantBuffers[0].Data[0], 0);
}

TEST_F(FRHIDeviceTest, ComputeShadersShareOneRootSignature)
{
    FComPointer<FRHIComputeShader> a = MakeComPointer<FRHIComputeShader>(Device.Get(), GTinted, "main", FRHISM_SM50);
    FComPointer<FRHIComputeShader> b = MakeComPointer<FRHIComputeShader>(Device.Get(),
        "RWTexture2D<float4> O : register(u2);\n[numthreads(1,1,1)] void main() { O[uint2(0,0)] = 1; }", "main", FRHISM_SM51);
    ASSERT_TRUE(a->GetRootSignature());
    // Compute shaders of different models and register use get the same root signature object, so
    // the layout does not depend on the shader.
    EXPECT_EQ(a->GetRootSignature(), b->GetRootSignature());
    // A shader binding only u2 still counts three UAV slots.
    EXPECT_EQ(b->GetUAVCount(), 3u);
    // The same shader bound twice reports no pipeline change the second time.
    FComPointer<FRHIBaseShaderCB> state;
    b->CreateBindingState(state);
    ASSERT_TRUE(state);
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
    // The first bind reports a pipeline change; repeating it with the same shader and state
    // reports none.
    EXPECT_TRUE(b->BindForDispatch(Primary, state.Get(), desc));
    EXPECT_FALSE(b->BindForDispatch(Primary, state.Get(), desc));
    Primary->Flush();
}

TEST(RHIShaderRootLayout, SevenParametersPerStage)
{
    std::vector<D3D12_ROOT_PARAMETER1> parameters;
    // The appended parameters point into these ranges, so the array must stay alive as long as the
    // parameter vector is read.
    D3D12_DESCRIPTOR_RANGE1 ranges[6];
    // Each call appends seven parameters for one visibility, the vertex stage first and the pixel
    // stage after it.
    AppendStageRootParameters(parameters, ranges[0], ranges[1], ranges[2], D3D12_SHADER_VISIBILITY_VERTEX, -1);
    AppendStageRootParameters(parameters, ranges[3], ranges[4], ranges[5], D3D12_SHADER_VISIBILITY_PIXEL, 0);
    ASSERT_EQ(parameters.size(), 14u);
    EXPECT_EQ(parameters[3].ParameterType, D3D12_ROOT_PARAMETER_TYPE_CBV);
    // Position 3 within a stage is a root CBV bound at register 3.
    EXPECT_EQ(parameters[3].Descriptor.ShaderRegister, 3u);
    EXPECT_EQ(parameters[11].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    EXPECT_EQ(parameters[11].DescriptorTable.pDescriptorRanges->RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    // Index 11 is the pixel stage's parameter at position 4 (7 + 4): an SRV table of 64
    // descriptors.
    EXPECT_EQ(parameters[11].DescriptorTable.pDescriptorRanges->NumDescriptors, 64u);
    EXPECT_EQ(parameters[13].DescriptorTable.pDescriptorRanges->RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(parameters[13].ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
    // Position 5 of the vertex stage holds a table of 8 descriptors; position 6, index 13 for the
    // pixel stage, holds the samplers.
    EXPECT_EQ(parameters[5].DescriptorTable.pDescriptorRanges->NumDescriptors, 8u);
    // The ranges are created with both volatile descriptors and volatile data.
    EXPECT_EQ(ranges[1].Flags, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
}

namespace
{
// Offset sits at byte 0 and Shared at byte 16 of b0.
const char* GProgramVertex = R"(
cbuffer VSParams : register(b0) { float4 Offset; float4 Shared; };
struct VSOut { float4 Position : SV_Position; float4 Extra : TEXCOORD0; };
VSOut main(float2 position : POSITION)
{
    VSOut o;
    o.Position = float4(position + Offset.xy, 0.0, 1.0);
    o.Extra = Shared;
    return o;
}
)";
// Here Shared follows Colour and Unrelated, landing at byte 32 of b1 rather than at the vertex
// stage's offset.
const char* GProgramFragment = R"(
cbuffer PSParams : register(b1) { float4 Colour; float4 Unrelated; float4 Shared; };
Texture2D<float4> Tex : register(t1);
SamplerState Smp : register(s2);
struct VSOut { float4 Position : SV_Position; float4 Extra : TEXCOORD0; };
float4 main(VSOut i) : SV_Target
{
    return Colour * Tex.SampleLevel(Smp, float2(0.5, 0.5), 0) + Shared * 0.0 + Unrelated * 0.0 + i.Extra * 0.0;
}
)";
// Declares Shared as int4, clashing with the float4 of the same name in GProgramVertex.
const char* GIntFragment = R"(
cbuffer PSParams : register(b0) { int4 Shared; };
float4 main() : SV_Target { return float4(Shared); }
)";
} // namespace

TEST_F(FRHIDeviceTest, LinkedProgramDrawsWithParametersSetByName)
{
    FComPointer<FRHIVertexShader> vs = MakeComPointer<FRHIVertexShader>(Device.Get(), GProgramVertex, "main", FRHISM_SM50);
    FComPointer<FRHIFragmentShader> ps = MakeComPointer<FRHIFragmentShader>(Device.Get(), GProgramFragment, "main", FRHISM_SM50);
    ASSERT_TRUE(vs->GetTemplate()) << vs->GetCompileErrors();
    ASSERT_TRUE(ps->GetTemplate()) << ps->GetCompileErrors();
    FComPointer<FRHILinkedProgram> program = Device->CreateLinkedProgram();
    program->SetFragmentShader(ps.Get());
    // Link needs a vertex stage; a fragment shader alone is refused.
    EXPECT_FALSE(program->Link()); // no vertex stage
    program->SetVertexShader(vs.Get());
    ASSERT_TRUE(program->Link());
    EXPECT_FALSE(program->Link()); // already linked
    // Stage setters are ignored while linked, so the fragment stage stays ps.
    program->SetFragmentShader(nullptr); // ignored while linked
    EXPECT_EQ(program->GetShader(FRHILinkedProgram::Fragment), ps.Get());

    // "Shared" lies at different offsets in the two stages; each gets its own copy.
    const float shared[4] = {1, 2, 3, 4};
    // One call by name writes every stage that reflects Shared, each at its own offset and buffer
    // slot.
    program->SetVector(ComputeNameKey("Shared"), shared);
    const FRHIShaderParameter& vsShared = vs->GetParameters()[vs->FindParameter(ComputeNameKey("Shared"))];
    const FRHIShaderParameter& psShared = ps->GetParameters()[ps->FindParameter(ComputeNameKey("Shared"))];
    // The offsets are 16 in the vertex stage's b0 and 32 in the fragment stage's b1.
    EXPECT_NE(vsShared.OffsetOrRegister, psShared.OffsetOrRegister);
    EXPECT_EQ(memcmp(program->GetBindingState(FRHILinkedProgram::Vertex)->ConstantBuffers[0].Data + vsShared.OffsetOrRegister,
                  shared, 16),
        0);
    EXPECT_EQ(memcmp(program->GetBindingState(FRHILinkedProgram::Fragment)->ConstantBuffers[1].Data + psShared.OffsetOrRegister,
                  shared, 16),
        0);

    FComPointer<FRHITexture2D> texture = MakeTarget(2, 2, true);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    Primary->ClearUAVFloat(texture.Get(), grey);
    Primary->UAVBarrier();
    FComPointer<FRHITextureSampler> sampler = Device->CreateTextureSampler();
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    program->SetVector(ComputeNameKey("Colour"), colour);
    program->SetVector(ComputeNameKey("Offset"), offset);
    program->SetResource(ComputeNameKey("Tex"), texture.Get());
    program->SetSampler(ComputeNameKey("Smp"), sampler.Get());
    // Missing exists in neither stage, and the draw result below is unaffected by it.
    program->SetFloat(ComputeNameKey("Missing"), 3.0f);

    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    // The triangle's inside contains the whole clip square from -1 to 1, so every pixel of the
    // target is shaded.
    const float triangle[6] = {-1, -1, -1, 3, 3, -1}; // covers the whole target
    // Stride 8 is two floats per vertex, matching the single R32G32 POSITION element.
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(sizeof(triangle), false, false, false, false, false, 8,
        triangle);
    FComPointer<FRHIRenderstate> state = Device->CreateRenderstate();
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Program");
    framebuffer->SetColorAttachment(0, target.Get());
    ASSERT_TRUE(framebuffer->Finalize());
    Primary->BindFramebuffer(framebuffer.Get());
    FRHIVertexBuffer* buffers[1] = {vertices.Get()};
    Primary->Draw(FRHIPT_TriangleList, state.Get(), program.Get(), declaration.Get(), buffers, 1, 3, 0);
    Primary->UnbindFramebuffer();
    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    const uint32_t half = uint32_t(std::lround(0.5 * 255));
    const uint32_t quarter = uint32_t(std::lround(0.25 * 255));
    // Colour (1, 0.5, 0, 1) times the grey texel (0.5, 0.5, 0.5, 1) is (0.5, 0.25, 0, 1): red 128,
    // green 64, blue 0; alpha is masked off in the comparison.
    const uint32_t expected = 0x80000000u | (quarter << 8) | half;
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_EQ(PixelAt(pixels, i) & 0x00FFFFFFu, expected & 0x00FFFFFFu) << i;

    // Back to the shader defaults: the bound texture is gone.
    program->ResetBindings();
    EXPECT_FALSE(program->GetBindingState(FRHILinkedProgram::Fragment)->Resources[1]);
    // Unlinking drops the per-stage binding states altogether.
    program->Unlink();
    EXPECT_FALSE(program->IsLinked());
    EXPECT_FALSE(program->GetBindingState(FRHILinkedProgram::Vertex));
}

TEST_F(FRHIDeviceTest, LinkChecksStagesAndSharedParameters)
{
    FComPointer<FRHIVertexShader> vs = MakeComPointer<FRHIVertexShader>(Device.Get(), GProgramVertex, "main", FRHISM_SM50);
    FComPointer<FRHIFragmentShader> ps = MakeComPointer<FRHIFragmentShader>(Device.Get(), GProgramFragment, "main", FRHISM_SM50);
    FComPointer<FRHIFragmentShader> intPs = MakeComPointer<FRHIFragmentShader>(Device.Get(), GIntFragment, "main", FRHISM_SM50);
    ASSERT_TRUE(intPs->GetTemplate()) << intPs->GetCompileErrors();
    // A hull stage built from empty bytecode, set without any domain stage.
    FComPointer<FRHIHullShader> hull = MakeComPointer<FRHIHullShader>(Device.Get(), nullptr, size_t(0));

    FComPointer<FRHILinkedProgram> mismatch = Device->CreateLinkedProgram();
    mismatch->SetVertexShader(vs.Get());
    mismatch->SetFragmentShader(intPs.Get()); // "Shared" is float4 in one stage, int4 in the other
    // The same name with float4 in one stage and int4 in another fails the link.
    EXPECT_FALSE(mismatch->Link());

    FComPointer<FRHILinkedProgram> halfTessellation = Device->CreateLinkedProgram();
    halfTessellation->SetVertexShader(vs.Get());
    halfTessellation->SetHullShader(hull.Get());
    EXPECT_FALSE(halfTessellation->Link());

    FComPointer<FRHILinkedProgram> a = Device->CreateLinkedProgram();
    a->SetVertexShader(vs.Get());
    a->SetFragmentShader(ps.Get());
    FComPointer<FRHILinkedProgram> b = Device->CreateLinkedProgram();
    b->SetVertexShader(vs.Get());
    b->SetFragmentShader(ps.Get());
    ASSERT_TRUE(a->Link());
    ASSERT_TRUE(b->Link());
    // Programs with the same stage set share a root signature, while a vertex-only program gets a
    // different one.
    EXPECT_EQ(a->GetRootSignature(), b->GetRootSignature());
    FComPointer<FRHILinkedProgram> vertexOnly = Device->CreateLinkedProgram();
    vertexOnly->SetVertexShader(vs.Get());
    ASSERT_TRUE(vertexOnly->Link());
    EXPECT_NE(vertexOnly->GetRootSignature(), a->GetRootSignature());
}

namespace
{
const char* GIncluding = R"(
#include "Common/Scale.hlsli"
RWTexture2D<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.xy] = IncludedTint * SCALE;
}
)";
} // namespace

TEST_F(FRHIDeviceTest, IncludesResolveThroughTheFileSystemFromTheRoot)
{
    // Mounts a loose-file folder for this test; Write places files in it where the compiler's
    // includes can find them.
    FLooseFilesApplication application("includes");
    ASSERT_TRUE(application.Mounted);
    // Scale.hlsli includes Tint.hlsli by its full path from the root, not relative to its own
    // folder.
    application.Write("Common/Scale.hlsli", "#include \"Common/Tint.hlsli\"\n#define SCALE 2.0\n");
    application.Write("Common/Tint.hlsli", "cbuffer Included : register(b0) { float4 IncludedTint; };\n");

    // The handler hands the whole file with a terminating zero and a size without it.
    FRHIIncludeHandler handler("");
    LPCVOID data = nullptr;
    UINT bytes = 0;
    ASSERT_EQ(handler.Open(D3D_INCLUDE_LOCAL, "Common/Tint.hlsli", nullptr, &data, &bytes), S_OK);
    const std::string tint = "cbuffer Included : register(b0) { float4 IncludedTint; };\n";
    ASSERT_EQ(bytes, tint.size());
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), tint);
    EXPECT_EQ(static_cast<const char*>(data)[bytes], '\0');
    EXPECT_EQ(handler.Close(data), S_OK);
    // Seeds data with a non-null value so the next check proves a failed Open clears it.
    data = reinterpret_cast<LPCVOID>(uintptr_t(1));
    EXPECT_EQ(handler.Open(D3D_INCLUDE_LOCAL, "Common/Missing.hlsli", nullptr, &data, &bytes), E_FAIL);
    EXPECT_EQ(data, nullptr);
    // A base folder prefixes every name; a name too long for the path buffer is missing.
    FRHIIncludeHandler inFolder("Common");
    ASSERT_EQ(inFolder.Open(D3D_INCLUDE_LOCAL, "Tint.hlsli", nullptr, &data, &bytes), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), tint);
    EXPECT_EQ(inFolder.Close(data), S_OK);
    // Six hundred characters plus the extension exceed the handler's path buffer, so this name is
    // treated as missing.
    const std::string longName = std::string(600, 'a') + ".hlsli";
    EXPECT_EQ(handler.Open(D3D_INCLUDE_LOCAL, longName.c_str(), nullptr, &data, &bytes), E_FAIL);

    // Nested includes reach the compiled shader: the included constant is reflected.
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GIncluding, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetCompileErrors().empty()) << shader->GetCompileErrors();
    ASSERT_TRUE(shader->HasBytecode());
    EXPECT_GE(shader->FindParameter(ComputeNameKey("IncludedTint")), 0);
    EXPECT_EQ(shader->GetConstantBufferCount(), 1u);

    // An include the file system lacks fails the compile and names the file.
    std::string missing = GIncluding;
    // 18 is the length of Common/Scale.hlsli, so the whole path is swapped.
    missing.replace(missing.find("Common/Scale.hlsli"), 18, "Common/Absent.hlsli");
    FComPointer<FRHIComputeShader> broken =
        MakeComPointer<FRHIComputeShader>(Device.Get(), missing.c_str(), "main", FRHISM_SM50);
    EXPECT_FALSE(broken->HasBytecode());
    EXPECT_NE(broken->GetCompileErrors().find("Common/Absent.hlsli"), std::string::npos) << broken->GetCompileErrors();
}

namespace
{
// Each of the 16 threads reads one uint from t2 and stores it times 3 plus 1 at byte id.x * 4 of
// u1.
const char* GBufferCopy = R"(
StructuredBuffer<uint> Input : register(t2);
RWByteAddressBuffer Output : register(u1);
[numthreads(16, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output.Store(id.x * 4, Input[id.x] * 3 + 1);
}
)";

std::vector<uint32_t> ReadBufferWords(FRHIDevice* device, FRHIContext* context, FRHIBuffer* buffer)
{
    D3D12_HEAP_PROPERTIES heap{};
    // D3D12 requires readback-heap resources to be created in COPY_DEST, which the call below
    // uses.
    heap.Type = D3D12_HEAP_TYPE_READBACK;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = buffer->GetSize();
    desc.Height = desc.DepthOrArraySize = desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    ID3D12Resource* readback = nullptr;
    EXPECT_EQ(device->GetD3DDevice()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                  nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&readback)),
        S_OK);
    std::vector<uint32_t> words(buffer->GetSize() / 4);
    // If the readback buffer cannot be created, zeros come back and the EXPECT above has already
    // failed.
    if (!readback)
        return words;
    // The source must be in COPY_SOURCE before the copy is recorded.
    context->TransitionResource(buffer->GetResource(), -1, D3D12_RESOURCE_STATE_COPY_SOURCE);
    context->GetCommandList()->GetList()->CopyBufferRegion(readback, 0, buffer->GetResource(), 0, buffer->GetSize());
    context->GetCommandList()->AddCommand();
    context->GetCommandList()->KeepAlive(buffer);
    // Mapping must wait until the GPU has finished the copy, or the words read would be stale.
    device->WaitForGPU();
    void* mapped = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    if (mapped)
        memcpy(words.data(), mapped, words.size() * 4);
    readback->Unmap(0, nullptr);
    readback->Release();
    return words;
}
} // namespace

TEST_F(FRHIDeviceTest, BuffersBindTheirOwnViews)
{
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GBufferCopy, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetTemplate()) << shader->GetCompileErrors();
    std::vector<uint32_t> input(16);
    for (uint32_t i = 0; i < 16; ++i)
        input[i] = i * 10 + 7;
    // A structured buffer read through its shader-resource view, a raw one written through its UAV.
    FComPointer<FRHIBuffer> source = MakeComPointer<FRHIVertexBuffer>(Device.Get(), 64, false, false, false, false, false, 4, input.data());
    // A 64-byte index buffer created with one flag set exposes a UAV, written as raw bytes at u1.
    FComPointer<FRHIBuffer> output = MakeComPointer<FRHIIndexBuffer>(Device.Get(), 64, false, false, true, false, 0, nullptr);
    ASSERT_NE(source->GetSRV(), 0u);
    ASSERT_NE(output->GetUAV(), 0u);

    FComPointer<FRHIBaseShaderCB> state;
    shader->CreateBindingState(state);
    ASSERT_TRUE(state);
    shader->SetResource(ComputeNameKey("Input"), state.Get(), source.Get());
    shader->SetResource(ComputeNameKey("Output"), state.Get(), output.Get());
    ASSERT_EQ(state->Resources[2].Get(), source.Get());
    ASSERT_EQ(state->UAVs[1].Get(), output.Get());
    Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);

    // Each word should be input * 3 + 1, for example 7 * 3 + 1 = 22 for the first.
    const std::vector<uint32_t> words = ReadBufferWords(Device.Get(), Primary, output.Get());
    ASSERT_EQ(words.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], input[i] * 3 + 1) << i;
}

TEST_F(FRHIDeviceTest, ShaderModelSelectorsPickTheProfile)
{
    struct FCase
    {
        uint32_t Selector;
        uint32_t Major, Minor;
    };
    const FCase cases[] = {
        {FRHISM_SM50, 5, 0}, {FRHISM_SM51, 5, 1}, {FRHISM_SM60, 6, 0}, {FRHISM_SM61, 6, 1}, {0x12345678u, 4, 0}, {0, 4, 0}};
    for (const FCase& c : cases)
    {
        FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(),
            "RWTexture2D<float4> O : register(u0);\n[numthreads(1,1,1)] void main() { O[uint2(0,0)] = 1; }", "main", c.Selector);
        ASSERT_FALSE(shader->GetBytecode().empty()) << std::hex << c.Selector << " " << shader->GetCompileErrors();
        ID3D12ShaderReflection* reflection = nullptr;
        // The version is read from the bytecode's reflection, so the test checks the profile
        // actually used.
        ASSERT_EQ(D3DReflect(shader->GetBytecode().data(), shader->GetBytecode().size(), __uuidof(ID3D12ShaderReflection),
                      reinterpret_cast<void**>(&reflection)),
            S_OK);
        D3D12_SHADER_DESC desc{};
        ASSERT_EQ(reflection->GetDesc(&desc), S_OK);
        reflection->Release();
        EXPECT_EQ(D3D12_SHVER_GET_TYPE(desc.Version), uint32_t(D3D12_SHVER_COMPUTE_SHADER)) << std::hex << c.Selector;
        EXPECT_EQ(D3D12_SHVER_GET_MAJOR(desc.Version), c.Major) << std::hex << c.Selector;
        EXPECT_EQ(D3D12_SHVER_GET_MINOR(desc.Version), c.Minor) << std::hex << c.Selector;
    }
}

namespace
{
// Stands in for a top-level acceleration structure: a buffer and, when wanted, its view.
class FStandInTopStructure : public FRHIGPUResource
{
public:
    FStandInTopStructure(FRHIDevice* device, FRHIBuffer* buffer, bool withDescriptor)
        : FRHIGPUResource(FRHIRT_TopAccStructure, device), Buffer(buffer), WithDescriptor(withDescriptor)
    {
    }
    ID3D12Resource* GetResource() const override { return Buffer->GetResource(); }
    // Returning 0 models a structure that has no view.
    uint32_t GetShaderResourceDescriptor() const override { return WithDescriptor ? Buffer->GetSRV() : 0; }

private:
    FComPointer<FRHIBuffer> Buffer;
    bool WithDescriptor;
};
} // namespace

TEST_F(FRHIDeviceTest, TopLevelStructuresBindTheirOwnDescriptor)
{
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GBufferCopy, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetTemplate()) << shader->GetCompileErrors();
    std::vector<uint32_t> input(16);
    for (uint32_t i = 0; i < 16; ++i)
        input[i] = i + 100;
    for (const bool withDescriptor : {true, false})
    {
        FComPointer<FRHIBuffer> data = MakeComPointer<FRHIVertexBuffer>(Device.Get(), 64, false, false, false, false, false, 4, input.data());
        FComPointer<FStandInTopStructure> structure = MakeComPointer<FStandInTopStructure>(Device.Get(), data.Get(), withDescriptor);
        FComPointer<FRHIBuffer> output = MakeComPointer<FRHIIndexBuffer>(Device.Get(), 64, false, false, true, false, 0, nullptr);
        FComPointer<FRHIBaseShaderCB> state;
        shader->CreateBindingState(state);
        ASSERT_TRUE(state);
        shader->SetResource(ComputeNameKey("Input"), state.Get(), structure.Get());
        shader->SetResource(ComputeNameKey("Output"), state.Get(), output.Get());
        Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);
        // Binding the structure puts its buffer, as one whole resource, into the
        // acceleration-structure state.
        const FRHIResourceStates& states = Primary->GetCurrentStates().at(data->GetResource());
        ASSERT_TRUE(states.IsWhole());
        EXPECT_EQ(states.Whole, uint32_t(D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE));
        // The recording keeps the structure alive until the GPU is done with it.
        EXPECT_GT(structure->GetRefCount(), 1);

        const std::vector<uint32_t> words = ReadBufferWords(Device.Get(), Primary, output.Get());
        ASSERT_EQ(words.size(), 16u);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(words[i], withDescriptor ? input[i] * 3 + 1 : 1u) << withDescriptor << " " << i;
    }
}
