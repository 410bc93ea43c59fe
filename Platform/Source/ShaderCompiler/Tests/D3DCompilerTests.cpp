/*
 * Checks that HLSL compiled through CompileHlsl gives D3D12 reflection matching what D3D would
 * report, and that its embedded SPIR-V passes validation. Each test compiles a source string and
 * reads reflection through FReflected: the shader description, constant-buffer layouts, bindings
 * and signatures. After ParseShaderContainer it checks the Vulkan-side data (bindings, sets,
 * locations, storage formats) and walks the SPIR-V words themselves. ExpectVariables compares a
 * buffer's variables in order against a table, and Parse and ExpectValidSpirv wrap container
 * parsing and validation. One test links a vertex and a pixel shader with MatchInputLocations;
 * another checks that opaque function arguments leave no function-local variables behind.
 */
#include "ShaderTestSupport.h"

#include <map>
#include <set>

namespace
{
// One row of the layout a constant-buffer variable should have: Offset and Size in bytes, Used as
// the D3D_SVF_USED flag, then the type's class, base type, rows, columns and array element count
// (0 for a non-array).
struct FExpectedVariable
{
	const char* Name;
	UINT Offset;
	UINT Size;
	bool Used;
	D3D_SHADER_VARIABLE_CLASS Class;
	D3D_SHADER_VARIABLE_TYPE Type;
	UINT Rows;
	UINT Columns;
	UINT Elements;
};

// Compares cb's variables with expected in index order, so the table must list them in buffer
// order. Because ASSERT only returns from this helper, a failed GetDesc ends the check here while
// the calling test keeps running. Every variable must also report no default value and no texture
// or sampler slots (start UINT(-1), size 0). Messages carry the variable's name so a failing row
// can be identified.
void ExpectVariables(ID3D12ShaderReflectionConstantBuffer* cb, const std::vector<FExpectedVariable>& expected)
{
	D3D12_SHADER_BUFFER_DESC desc {};
	ASSERT_EQ(cb->GetDesc(&desc), S_OK);
	// Stopping on a count mismatch keeps the loop from indexing past the end of expected.
	ASSERT_EQ(desc.Variables, expected.size());
	for (UINT i = 0; i < desc.Variables; ++i)
	{
		const FExpectedVariable& e = expected[i];
		ID3D12ShaderReflectionVariable* variable = cb->GetVariableByIndex(i);
		D3D12_SHADER_VARIABLE_DESC v {};
		ASSERT_EQ(variable->GetDesc(&v), S_OK);
		EXPECT_STREQ(v.Name, e.Name);
		EXPECT_EQ(v.StartOffset, e.Offset) << e.Name;
		EXPECT_EQ(v.Size, e.Size) << e.Name;
		EXPECT_EQ((v.uFlags & D3D_SVF_USED) != 0, e.Used) << e.Name;
		EXPECT_EQ(v.DefaultValue, nullptr);
		EXPECT_EQ(v.StartTexture, UINT(-1));
		EXPECT_EQ(v.TextureSize, 0u);
		EXPECT_EQ(v.StartSampler, UINT(-1));
		EXPECT_EQ(v.SamplerSize, 0u);
		D3D12_SHADER_TYPE_DESC t {};
		ASSERT_EQ(variable->GetType()->GetDesc(&t), S_OK);
		EXPECT_EQ(t.Class, e.Class) << e.Name;
		EXPECT_EQ(t.Type, e.Type) << e.Name;
		EXPECT_EQ(t.Rows, e.Rows) << e.Name;
		EXPECT_EQ(t.Columns, e.Columns) << e.Name;
		EXPECT_EQ(t.Elements, e.Elements) << e.Name;
	}
}

// EXPECT rather than ASSERT, so a failed parse is recorded but the default-constructed container
// is still returned and the caller carries on.
FShaderContainer Parse(const std::vector<uint8_t>& code)
{
	FShaderContainer container;
	EXPECT_TRUE(ParseShaderContainer(code.data(), code.size(), container));
	return container;
}

void ExpectValidSpirv(const std::vector<uint8_t>& code)
{
	std::string output;
	// ValidateSpirv returns 0 on success; output holds the validator's text, which is printed when
	// it fails.
	EXPECT_EQ(ValidateSpirv(Parse(code).Spirv, output), 0) << output;
}

// The #error fails compilation unless both platform macros are defined. Globals mixes scalars,
// vectors, matrices and an array to exercise packing, indexes Weights dynamically and never reads
// UnusedValue, so its used flag must stay false. ShadowMap is read both through a comparison
// sampler and a plain one.
const char* const kPixelShader = R"(
#if !PLATFORM_HLSL_DX11 || !PLATFORM_HLSL_DX12
#error the platform macros are missing
#endif
cbuffer Globals : register(b1)
{
	float3 LightDir;
	float Power;
	float4x4 World;
	float3x3 Rotation;
	float2 Weights[3];
	float4 After;
	int Count;
	float UnusedValue;
};
cbuffer Material : register(b0)
{
	float4 Tint;
};
Texture2D Albedo : register(t3);
Texture2D ShadowMap : register(t4);
SamplerState Linear : register(s1);
SamplerComparisonState ShadowSampler : register(s2);

struct VSOut
{
	float4 Pos : SV_Position;
	float2 UV : TEXCOORD0;
	float3 Normal : NORMAL;
};

float4 main(VSOut input) : SV_Target
{
	float4 color = Albedo.Sample(Linear, input.UV) * Tint * Power;
	color.xyz += LightDir + mul(float4(input.Normal, 1), World).xyz + mul(input.Normal, Rotation);
	color.xy += Weights[Count] + After.xy;
	color *= ShadowMap.SampleCmp(ShadowSampler, input.UV, 0.5) + ShadowMap.Sample(Linear, input.UV).r;
	return color;
}
)";
} // namespace

TEST(D3DCompiler, ReflectionReportsWhatD3DWould)
{
	const FCompileResult compiled = CompileHlsl(kPixelShader, "main", "ps_5_0");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	ExpectValidSpirv(compiled.Code);
	FReflected r(compiled.Code);
	ASSERT_EQ(r.Result, S_OK);

	D3D12_SHADER_DESC desc {};
	ASSERT_EQ(r.Reflection->GetDesc(&desc), S_OK);
	EXPECT_EQ(D3D12_SHVER_GET_TYPE(desc.Version), D3D12_SHVER_PIXEL_SHADER);
	EXPECT_EQ(D3D12_SHVER_GET_MAJOR(desc.Version), 5u);
	// Two buffers, six resources (two buffers, two textures, two samplers), the three VSOut inputs
	// and the single SV_Target output.
	EXPECT_EQ(desc.ConstantBuffers, 2u);
	EXPECT_EQ(desc.BoundResources, 6u);
	EXPECT_EQ(desc.InputParameters, 3u);
	EXPECT_EQ(desc.OutputParameters, 1u);

	// Constant buffers: HLSL packing, row-major matrices under 0x8408.
	ID3D12ShaderReflectionConstantBuffer* globals = r.Reflection->GetConstantBufferByName("Globals");
	D3D12_SHADER_BUFFER_DESC cb {};
	ASSERT_EQ(globals->GetDesc(&cb), S_OK);
	EXPECT_EQ(cb.Type, D3D_CT_CBUFFER);
	// Trace for 208: LightDir (12) and Power (4) fill register 0; World takes 16..80; Rotation is
	// two full rows plus 12 bytes, 80..124; Weights starts on the next register at 128 with
	// 16+16+8 = 40 bytes; After needs 16 bytes, more than the 8 left, so it starts at 176; Count
	// and UnusedValue share register 12, and 13 registers give 208.
	EXPECT_EQ(cb.Size, 208u);
	ExpectVariables(globals,
		{
			{ "LightDir", 0, 12, true, D3D_SVC_VECTOR, D3D_SVT_FLOAT, 1, 3, 0 },
			{ "Power", 12, 4, true, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 1, 1, 0 },
			{ "World", 16, 64, true, D3D_SVC_MATRIX_ROWS, D3D_SVT_FLOAT, 4, 4, 0 },
			{ "Rotation", 80, 44, true, D3D_SVC_MATRIX_ROWS, D3D_SVT_FLOAT, 3, 3, 0 },
			{ "Weights", 128, 40, true, D3D_SVC_VECTOR, D3D_SVT_FLOAT, 1, 2, 3 },
			{ "After", 176, 16, true, D3D_SVC_VECTOR, D3D_SVT_FLOAT, 1, 4, 0 },
			{ "Count", 192, 4, true, D3D_SVC_SCALAR, D3D_SVT_INT, 1, 1, 0 },
			{ "UnusedValue", 196, 4, false, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 1, 1, 0 },
		});
	// Constant buffers come in register order.
	ID3D12ShaderReflectionConstantBuffer* material = r.Reflection->GetConstantBufferByIndex(0);
	// Globals is declared first but sits at register b1, so it comes second.
	EXPECT_EQ(r.Reflection->GetConstantBufferByIndex(1), globals);
	ASSERT_EQ(material->GetDesc(&cb), S_OK);
	EXPECT_STREQ(cb.Name, "Material");
	EXPECT_EQ(cb.Size, 16u);
	// A variable reports the buffer that owns it, the same object returned by index.
	EXPECT_EQ(material->GetVariableByIndex(0)->GetBuffer(), material);

	// Bound resources.
	struct FExpectedBinding
	{
		const char* Name;
		D3D_SHADER_INPUT_TYPE Type;
		D3D_SRV_DIMENSION Dimension;
		UINT BindPoint;
	};
	// Each entry is also expected in space 0 with a bind count of 1.
	const FExpectedBinding bindings[] = {
		{ "Globals", D3D_SIT_CBUFFER, D3D_SRV_DIMENSION_UNKNOWN, 1 },
		{ "Material", D3D_SIT_CBUFFER, D3D_SRV_DIMENSION_UNKNOWN, 0 },
		{ "Albedo", D3D_SIT_TEXTURE, D3D_SRV_DIMENSION_TEXTURE2D, 3 },
		{ "ShadowMap", D3D_SIT_TEXTURE, D3D_SRV_DIMENSION_TEXTURE2D, 4 },
		{ "Linear", D3D_SIT_SAMPLER, D3D_SRV_DIMENSION_UNKNOWN, 1 },
		{ "ShadowSampler", D3D_SIT_SAMPLER, D3D_SRV_DIMENSION_UNKNOWN, 2 },
	};
	for (const FExpectedBinding& e : bindings)
	{
		const D3D12_SHADER_INPUT_BIND_DESC b = r.Binding(e.Name);
		EXPECT_EQ(b.Type, e.Type) << e.Name;
		EXPECT_EQ(b.Dimension, e.Dimension) << e.Name;
		EXPECT_EQ(b.BindPoint, e.BindPoint) << e.Name;
		EXPECT_EQ(b.BindCount, 1u) << e.Name;
		EXPECT_EQ(b.Space, 0u) << e.Name;
	}
	// Index 0 is a sampler although Globals is declared first, so binding descriptions are not
	// kept in declaration order; index 6 is one past the six resources and must be refused.
	D3D12_SHADER_INPUT_BIND_DESC first {};
	ASSERT_EQ(r.Reflection->GetResourceBindingDesc(0, &first), S_OK);
	EXPECT_EQ(first.Type, D3D_SIT_SAMPLER);
	EXPECT_EQ(r.Reflection->GetResourceBindingDesc(6, &first), E_INVALIDARG);

	// Signatures.
	struct FExpectedElement
	{
		const char* Semantic;
		UINT Index;
		D3D_NAME SystemValue;
		BYTE Mask;
	};
	// Masks follow the component count: float4 gives 0xF, float2 0x3, float3 0x7.
	const FExpectedElement inputs[] = {
		{ "SV_Position", 0, D3D_NAME_POSITION, 0xF },
		{ "TEXCOORD", 0, D3D_NAME_UNDEFINED, 0x3 },
		{ "NORMAL", 0, D3D_NAME_UNDEFINED, 0x7 },
	};
	for (UINT i = 0; i < 3; ++i)
	{
		D3D12_SIGNATURE_PARAMETER_DESC p {};
		ASSERT_EQ(r.Reflection->GetInputParameterDesc(i, &p), S_OK);
		EXPECT_STREQ(p.SemanticName, inputs[i].Semantic);
		EXPECT_EQ(p.SemanticIndex, inputs[i].Index);
		EXPECT_EQ(p.SystemValueType, inputs[i].SystemValue);
		EXPECT_EQ(p.ComponentType, D3D_REGISTER_COMPONENT_FLOAT32);
		EXPECT_EQ(p.Mask, inputs[i].Mask);
	}
	D3D12_SIGNATURE_PARAMETER_DESC out {};
	ASSERT_EQ(r.Reflection->GetOutputParameterDesc(0, &out), S_OK);
	EXPECT_STREQ(out.SemanticName, "SV_Target");
	EXPECT_EQ(out.SystemValueType, D3D_NAME_TARGET);
	EXPECT_EQ(out.Mask, 0xF);
	EXPECT_EQ(r.Reflection->GetOutputParameterDesc(1, &out), E_INVALIDARG);

	// What the Vulkan side needs: bindings by class base, locations, the comparison use.
	const FShaderContainer container = Parse(compiled.Code);
	// operator[] default-constructs a missing name, so an absent resource shows up as failed field
	// comparisons rather than a crash.
	std::map<std::string, FShaderResourceInfo> byName;
	for (const FShaderResourceInfo& res : container.Resources)
		byName[res.Name] = res;
	// Each binding is the register plus an offset for its class: b1 gives 1, s1 gives 17, t3 gives
	// 99 and t4 gives 100.
	EXPECT_EQ(byName["Globals"].VulkanBinding, 1u);
	EXPECT_EQ(byName["Linear"].VulkanBinding, 17u);
	EXPECT_EQ(byName["Albedo"].VulkanBinding, 99u);
	EXPECT_EQ(byName["ShadowMap"].VulkanBinding, 100u);
	// ShadowMap is flagged because SampleCmp reads it, even though it is also sampled plainly;
	// Albedo is only read through Sample.
	EXPECT_TRUE(byName["ShadowMap"].UsedForComparison);
	EXPECT_FALSE(byName["Albedo"].UsedForComparison);
	// SV_Position gets no location, while TEXCOORD0 and NORMAL take 0 and 1 in declaration order.
	EXPECT_EQ(container.Inputs[0].VulkanLocation, kShaderNoLocation);
	EXPECT_EQ(container.Inputs[1].VulkanLocation, 0u);
	EXPECT_EQ(container.Inputs[2].VulkanLocation, 1u);
	EXPECT_EQ(container.Outputs[0].VulkanLocation, 0u);
	EXPECT_EQ(container.EntryPoint, "main");
}

TEST(D3DCompiler, ValuesAfterArraysMatricesAndStructuresFillTheirLastRegister)
{
	// HLSL packing: an aggregate starts on a register, and what follows an array or a
	// structure fills the rest of its last register when it fits. After a matrix the next
	// value starts on the next register (Vulkan counts the matrix's last register whole).
	const char* const source = R"(
struct S { float2 A; float B[2]; };
cbuffer C : register(b0)
{
	float2 W[2];
	float X;
	float3x3 M;
	float Y;
	S Single;
	float Z;
	S Pair[2];
	float T;
	float4 Q;
};
RWStructuredBuffer<float4> Out : register(u0);
[numthreads(1, 1, 1)] void main()
{
	Out[0] = float4(W[1] + X + M[2].xy + Y + Single.A + Z + Pair[1].B[1] + T, Q.zw);
}
)";
	const FCompileResult compiled = CompileHlsl(source, "main", "cs_5_0", 0x8408);
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	FReflected r(compiled.Code);
	ASSERT_EQ(r.Result, S_OK);
	ID3D12ShaderReflectionConstantBuffer* cb = r.Reflection->GetConstantBufferByName("C");
	D3D12_SHADER_BUFFER_DESC desc {};
	ASSERT_EQ(cb->GetDesc(&desc), S_OK);
	// Trace for 256: W is 16+8 = 24 bytes, so X fits at 24; M starts at 32 and is 44 bytes, ending
	// at 76, yet Y goes to 80; Single starts at 96 and is 36 bytes (A at 0, B on its own register
	// at 16 with 16+4 bytes); Z fills in at 132; Pair at 144 is 48+36 = 84; T fills in at 228; Q
	// needs a whole register, so 240, and the buffer ends at 256.
	EXPECT_EQ(desc.Size, 256u);
	ExpectVariables(cb,
		{
			{ "W", 0, 24, true, D3D_SVC_VECTOR, D3D_SVT_FLOAT, 1, 2, 2 },
			{ "X", 24, 4, true, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 1, 1, 0 },
			{ "M", 32, 44, true, D3D_SVC_MATRIX_ROWS, D3D_SVT_FLOAT, 3, 3, 0 },
			{ "Y", 80, 4, true, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 1, 1, 0 },
			{ "Single", 96, 36, true, D3D_SVC_STRUCT, D3D_SVT_VOID, 1, 12, 0 },
			{ "Z", 132, 4, true, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 1, 1, 0 },
			{ "Pair", 144, 84, true, D3D_SVC_STRUCT, D3D_SVT_VOID, 1, 12, 2 },
			{ "T", 228, 4, true, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 1, 1, 0 },
			{ "Q", 240, 16, true, D3D_SVC_VECTOR, D3D_SVT_FLOAT, 1, 4, 0 },
		});
}

TEST(D3DCompiler, ExtendedStorageFormatsDeclareTheirCapability)
{
	// Formats outside the basic storage set are valid SPIR-V only with their capability;
	// a basic format alone needs none.
	for (const char* format : { "r11g11b10f", "rg16f", "r8" })
	{
		// A and C both use the loop's format while B uses rgba16f, so each run mixes an extended
		// format used twice with a basic one. The raw-string pieces are joined around the format
		// name.
		const std::string source = std::string("[[vk::image_format(\"") + format + R"(")]] RWTexture3D<float3> A : register(u0);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> B : register(u1);
[[vk::image_format(")" + format + R"(")]] RWTexture3D<float3> C : register(u2);
[numthreads(4, 4, 4)] void main(uint3 id : SV_DispatchThreadID) { A[id] = B[id].xyz; C[id] = B[id].zyx; }
)";
		const FCompileResult compiled = CompileHlsl(source.c_str(), "main", "cs_5_0");
		// The format is streamed so a failure names the iteration that broke.
		ASSERT_EQ(compiled.Result, S_OK) << format << compiled.Errors;
		ExpectValidSpirv(compiled.Code);
	}
}

TEST(D3DCompiler, ComputeShaderBuffersImagesAndThreadGroup)
{
	const char* source = R"(
struct Particle { float3 Position; float Life; };
StructuredBuffer<Particle> Particles : register(t0);
RWStructuredBuffer<Particle> Output : register(u1);
[[vk::image_format("rgba8")]] RWTexture2D<float4> Target : register(u2);
RWTexture2D<float4> Accum : register(u3);
RWByteAddressBuffer Raw : register(u4);
AppendStructuredBuffer<Particle> Emitted : register(u5);
cbuffer Params : register(b0, space1) { uint Count; float Time; };

[numthreads(8, 4, 2)]
void Simulate(uint3 id : SV_DispatchThreadID)
{
	Particle p = Particles[id.x];
	p.Life -= Time;
	Output[id.x] = p;
	Target[id.xy] = float4(p.Position, 1);
	Accum[id.xy] += float4(p.Life, 0, 0, 1);
	Raw.Store(id.x * 4, Count);
	if (p.Life > 0)
		Emitted.Append(p);
}
)";
	// Params sits in space1, which the cs_5_1 profile accepts.
	const FCompileResult compiled = CompileHlsl(source, "Simulate", "cs_5_1");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	ExpectValidSpirv(compiled.Code);
	FReflected r(compiled.Code);
	ASSERT_EQ(r.Result, S_OK);

	UINT x = 0, y = 0, z = 0;
	// The call returns the product 8 × 4 × 2 = 64 and writes each dimension.
	EXPECT_EQ(r.Reflection->GetThreadGroupSize(&x, &y, &z), 64u);
	EXPECT_EQ(x, 8u);
	EXPECT_EQ(y, 4u);
	EXPECT_EQ(z, 2u);
	D3D12_SHADER_DESC desc {};
	ASSERT_EQ(r.Reflection->GetDesc(&desc), S_OK);
	EXPECT_EQ(D3D12_SHVER_GET_TYPE(desc.Version), D3D12_SHVER_COMPUTE_SHADER);
	EXPECT_EQ(desc.InputParameters, 0u);
	// Seven resources: Particles, Output, Target, Accum, Raw, Emitted and Params.
	EXPECT_EQ(desc.BoundResources, 7u);

	const D3D12_SHADER_INPUT_BIND_DESC particles = r.Binding("Particles");
	EXPECT_EQ(particles.Type, D3D_SIT_STRUCTURED);
	EXPECT_EQ(particles.BindPoint, 0u);
	EXPECT_EQ(particles.NumSamples, 16u); // the structure stride
	EXPECT_EQ(r.Binding("Output").Type, D3D_SIT_UAV_RWSTRUCTURED);
	EXPECT_EQ(r.Binding("Raw").Type, D3D_SIT_UAV_RWBYTEADDRESS);
	EXPECT_EQ(r.Binding("Emitted").Type, D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER);
	const D3D12_SHADER_INPUT_BIND_DESC target = r.Binding("Target");
	EXPECT_EQ(target.Type, D3D_SIT_UAV_RWTYPED);
	EXPECT_EQ(target.Dimension, D3D_SRV_DIMENSION_TEXTURE2D);
	EXPECT_EQ(target.BindPoint, 2u);
	const D3D12_SHADER_INPUT_BIND_DESC params = r.Binding("Params");
	EXPECT_EQ(params.Space, 1u);
	EXPECT_EQ(params.BindPoint, 0u);

	// As D3D does, each structured buffer also has a constant-buffer record.
	EXPECT_EQ(desc.ConstantBuffers, 4u);
	ID3D12ShaderReflectionConstantBuffer* record = r.Reflection->GetConstantBufferByName("Particles");
	D3D12_SHADER_BUFFER_DESC cb {};
	ASSERT_EQ(record->GetDesc(&cb), S_OK);
	EXPECT_EQ(cb.Type, D3D_CT_RESOURCE_BIND_INFO);
	// Particle is a float3 plus a float, 16 bytes.
	EXPECT_EQ(cb.Size, 16u);
	D3D12_SHADER_VARIABLE_DESC element {};
	ASSERT_EQ(record->GetVariableByIndex(0)->GetDesc(&element), S_OK);
	EXPECT_STREQ(element.Name, "$Element");
	EXPECT_EQ(element.Size, 16u);
	D3D12_SHADER_TYPE_DESC elementType {};
	ASSERT_EQ(record->GetVariableByIndex(0)->GetType()->GetDesc(&elementType), S_OK);
	EXPECT_EQ(elementType.Class, D3D_SVC_STRUCT);
	EXPECT_EQ(elementType.Members, 2u);

	const FShaderContainer container = Parse(compiled.Code);
	std::map<std::string, FShaderResourceInfo> byName;
	for (const FShaderResourceInfo& res : container.Resources)
		byName[res.Name] = res;
	// t0 gives 96, u1 gives 33 and u2 gives 34; Params keeps register 0 and takes set 1 from
	// space1.
	EXPECT_EQ(byName["Particles"].VulkanBinding, 96u);
	EXPECT_EQ(byName["Output"].VulkanBinding, 33u);
	EXPECT_EQ(byName["Target"].VulkanBinding, 34u);
	EXPECT_EQ(byName["Target"].StorageFormat, 37u); // VK_FORMAT_R8G8B8A8_UNORM, declared
	EXPECT_EQ(byName["Accum"].StorageFormat, 0u);   // undeclared: the bound view's format
	// Emitted's counter has its own binding: the counter base plus its register u5.
	EXPECT_EQ(byName["Emitted"].CounterBinding, kShaderBindingBaseUAVCounter + 5);
	EXPECT_EQ(byName["Params"].VulkanSet, 1u);
	EXPECT_EQ(byName["Params"].VulkanBinding, 0u);

	// The SPIR-V declares Target's format (Rgba8 = 4) and leaves Accum's Unknown (0), with the
	// capabilities to read and write it so (StorageImageRead/WriteWithoutFormat = 55, 56).
	std::multiset<uint32_t> imageFormats;
	std::set<uint32_t> capabilities;
	// The loop walks the SPIR-V instruction stream: it skips the five-word header, takes the
	// opcode from the low 16 bits and steps by the word count in the high 16 bits. For OpTypeImage
	// word 8 is the image format; for OpCapability word 1 is the capability.
	for (size_t at = 5; at < container.Spirv.size(); at += container.Spirv[at] >> 16)
		if ((container.Spirv[at] & 0xFFFF) == 25 /* OpTypeImage */)
			imageFormats.insert(container.Spirv[at + 8]);
		else if ((container.Spirv[at] & 0xFFFF) == 17 /* OpCapability */)
			capabilities.insert(container.Spirv[at + 1]);
	// Exactly two image types are expected: one for Target's Rgba8 and one Unknown for Accum.
	EXPECT_EQ(imageFormats, (std::multiset<uint32_t> { 0, 4 }));
	EXPECT_TRUE(capabilities.count(55) && capabilities.count(56));
}

TEST(D3DCompiler, StagesLinkBySemantic)
{
	const char* vertex = R"(
struct VSOut { float4 Pos : SV_Position; float3 Normal : NORMAL; float2 UV : TEXCOORD0; float4 Color : COLOR0; };
VSOut main(float3 p : POSITION) { VSOut o; o.Pos = float4(p, 1); o.Normal = p; o.UV = p.xy; o.Color = p.xyzz; return o; }
)";
	// The pixel shader reads a subset in another order, plus one value nobody writes.
	const char* pixel = R"(
struct PSIn { float4 Pos : SV_Position; float4 Color : COLOR0; float Extra : TEXCOORD5; float2 UV : TEXCOORD0; };
float4 main(PSIn i) : SV_Target { return i.Color * i.UV.x + i.Extra; }
)";
	const FCompileResult vs = CompileHlsl(vertex, "main", "vs_5_0");
	const FCompileResult ps = CompileHlsl(pixel, "main", "ps_5_0");
	ASSERT_EQ(vs.Result, S_OK) << vs.Errors;
	ASSERT_EQ(ps.Result, S_OK) << ps.Errors;
	const FShaderContainer producer = Parse(vs.Code);
	FShaderContainer consumer = Parse(ps.Code);

	// Returns the VulkanLocation of the matching element. A missing element yields
	// kShaderNoLocation - 1, which differs from the built-in marker, so absence can never pass as
	// a built-in.
	auto location = [](const std::vector<FShaderSignatureElement>& elements, const char* semantic, uint32_t index) {
		for (const FShaderSignatureElement& e : elements)
			if (e.SemanticName == semantic && e.SemanticIndex == index)
				return e.VulkanLocation;
		return kShaderNoLocation - 1;
	};
	// Declaration order alone would not line them up.
	ASSERT_NE(location(consumer.Inputs, "COLOR", 0), location(producer.Outputs, "COLOR", 0));

	// MatchInputLocations rewrites the consumer's locations, and its SPIR-V, to follow the
	// producer, which is why consumer is not const.
	ASSERT_TRUE(MatchInputLocations(producer, consumer));
	EXPECT_EQ(location(consumer.Inputs, "COLOR", 0), location(producer.Outputs, "COLOR", 0));
	EXPECT_EQ(location(consumer.Inputs, "TEXCOORD", 0), location(producer.Outputs, "TEXCOORD", 0));
	EXPECT_EQ(location(consumer.Inputs, "TEXCOORD", 5), 3u); // past the producer's three locations
	EXPECT_EQ(location(consumer.Inputs, "SV_Position", 0), kShaderNoLocation);

	// The SPIR-V says the same, and stays valid.
	std::map<uint32_t, uint32_t> decorated;
	// Keys each decorated target id (word 1) to its literal (word 3) for instructions with opcode
	// 71 and word 2 equal to 30. The loop below compares these with each input's location through
	// its SpirvId.
	for (size_t at = 5; at < consumer.Spirv.size(); at += consumer.Spirv[at] >> 16)
		if ((consumer.Spirv[at] & 0xFFFF) == 71 && consumer.Spirv[at + 2] == 30)
			decorated[consumer.Spirv[at + 1]] = consumer.Spirv[at + 3];
	for (const FShaderSignatureElement& e : consumer.Inputs)
	{
		// Built-ins carry no location and have nothing to compare.
		if (e.VulkanLocation != kShaderNoLocation)
		{
			EXPECT_EQ(decorated[e.SpirvId], e.VulkanLocation) << e.SemanticName;
		}
	}
	std::string output;
	EXPECT_EQ(ValidateSpirv(consumer.Spirv, output), 0) << output;
}

TEST(D3DCompiler, TexturesAndSamplersHandedToFunctionsCompileToValidSpirv)
{
	// A texture, a sampler, an element of a texture array and a storage image as arguments,
	// one function called with two textures (as the bloom's blurs are).
	const std::string source = "Texture2D A : register(t0);\nTexture2D B : register(t1);\nTexture2D Layers[2] : register(t2);\n"
							   "SamplerState S : register(s0);\nRWTexture2D<float4> Out : register(u0);\n"
							   "float4 Blur(Texture2D base, SamplerState s, int2 at) {\n"
							   "  float4 sum = base.Load(int3(at, 0));\n"
							   "  for (int i = 1; i < 3; ++i) sum += base.Load(int3(at + i, 0)) + base.SampleLevel(s, float2(i, 0), 0);\n"
							   "  return sum; }\n"
							   "void Put(RWTexture2D<float4> target, uint2 at, float4 value) { target[at] = value; }\n"
							   "[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
							   "  Put(Out, id.xy, Blur(A, S, int2(id.xy)) + Blur(B, S, int2(id.yx)) + Blur(Layers[1], S, int2(0, 0))); }\n";
	const FCompileResult compiled = CompileHlsl(source, "main", "cs_5_0");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	FShaderContainer container;
	ASSERT_TRUE(ParseShaderContainer(compiled.Code.data(), compiled.Code.size(), container));
	std::string output;
	EXPECT_EQ(ValidateSpirv(container.Spirv, output), 0) << output;

	// Vulkan forbids function variables of these types (what newer validators refuse).
	EXPECT_EQ(CountOpaqueLocals(container.Spirv), 0u);

	// Every resource is still there, at its register.
	ID3D12ShaderReflection* reflection = nullptr;
	// The reflection is held as a raw pointer and released by hand at the end.
	ASSERT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12ShaderReflection,
				  reinterpret_cast<void**>(&reflection)),
		S_OK);
	const struct
	{
		const char* Name;
		UINT BindPoint;
	} resources[] = { { "A", 0 }, { "B", 1 }, { "Layers", 2 }, { "S", 0 }, { "Out", 0 } };
	for (const auto& expected : resources)
	{
		D3D12_SHADER_INPUT_BIND_DESC b {};
		ASSERT_EQ(reflection->GetResourceBindingDescByName(expected.Name, &b), S_OK) << expected.Name;
		EXPECT_EQ(b.BindPoint, expected.BindPoint) << expected.Name;
	}
	reflection->Release();
}
