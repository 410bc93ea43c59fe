#include "ShaderTestSupport.h"

// glslang stores bool as uint in every buffer; the reflection says bool wherever the HLSL did,
// in tbuffers and in the elements of structured buffers as in constant buffers.
TEST(D3DReflect, BoolsOfTbuffersAndStructuredBufferElementsStayBool)
{
	const std::string source = "struct FRecord { bool A; float B; };\n"
							   "StructuredBuffer<bool2> Flags : register(t0);\n"
							   "tbuffer Settings : register(t1) { bool Enabled; float Scale; bool3 Mask; int Count; };\n"
							   "StructuredBuffer<FRecord> Records : register(t2);\n"
							   "StructuredBuffer<uint2> Pairs : register(t3);\n"
							   "RWStructuredBuffer<bool4> Marks : register(u1);\n"
							   "RWStructuredBuffer<float4> Out : register(u0);\n"
							   "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
							   "  const bool on = Flags[id.x].y && Enabled && Mask.z && Records[id.x].A;\n"
							   "  Marks[id.x] = bool4(on, true, false, on);\n"
							   "  Out[id.x] = on ? Scale * Records[id.x].B + Count + Pairs[id.x].x : 0; }\n";
	const FCompileResult compiled = CompileHlsl(source, "main", "cs_5_0");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	const FReflected reflected(compiled.Code);
	ASSERT_EQ(reflected.Result, S_OK);
	ID3D12ShaderReflection* reflection = reflected.Reflection;
	// Elements by their structured buffer's record, tbuffer members by their name alone.
	const struct
	{
		const char* Buffer;
		const char* Name;
		D3D_SHADER_VARIABLE_TYPE Type;
		D3D_SHADER_VARIABLE_CLASS Class;
		UINT Columns;
	} cases[] = {
		{ "Flags", "$Element", D3D_SVT_BOOL, D3D_SVC_VECTOR, 2 },
		{ "Marks", "$Element", D3D_SVT_BOOL, D3D_SVC_VECTOR, 4 },
		{ nullptr, "Enabled", D3D_SVT_BOOL, D3D_SVC_SCALAR, 1 },
		{ nullptr, "Mask", D3D_SVT_BOOL, D3D_SVC_VECTOR, 3 },
		// Beside them, what is not bool keeps its type.
		{ nullptr, "Scale", D3D_SVT_FLOAT, D3D_SVC_SCALAR, 1 },
		{ nullptr, "Count", D3D_SVT_INT, D3D_SVC_SCALAR, 1 },
		{ "Records", "$Element", D3D_SVT_VOID, D3D_SVC_STRUCT, 2 },
		{ "Pairs", "$Element", D3D_SVT_UINT, D3D_SVC_VECTOR, 2 },
	};
	for (const auto& expected : cases)
	{
		const std::string what = std::string(expected.Buffer ? expected.Buffer : "") + " " + expected.Name;
		ID3D12ShaderReflectionVariable* variable = expected.Buffer
			? reflection->GetConstantBufferByName(expected.Buffer)->GetVariableByName(expected.Name)
			: reflection->GetVariableByName(expected.Name);
		D3D12_SHADER_VARIABLE_DESC v {};
		ASSERT_EQ(variable->GetDesc(&v), S_OK) << what;
		D3D12_SHADER_TYPE_DESC type {};
		ASSERT_EQ(variable->GetType()->GetDesc(&type), S_OK) << what;
		EXPECT_EQ(type.Type, expected.Type) << what;
		EXPECT_EQ(type.Class, expected.Class) << what;
		EXPECT_EQ(type.Columns, expected.Columns) << what;
	}

	// The tbuffer and its binding go by the name it was declared with.
	D3D12_SHADER_BUFFER_DESC settings {};
	EXPECT_EQ(reflection->GetConstantBufferByName("Settings")->GetDesc(&settings), S_OK);
	EXPECT_EQ(settings.Type, D3D_CT_TBUFFER);
	EXPECT_EQ(settings.Variables, 4u);
	D3D12_SHADER_INPUT_BIND_DESC binding {};
	EXPECT_EQ(reflection->GetResourceBindingDescByName("Settings", &binding), S_OK);
	EXPECT_EQ(binding.Type, D3D_SIT_TBUFFER);
	EXPECT_EQ(binding.BindPoint, 1u);
}
