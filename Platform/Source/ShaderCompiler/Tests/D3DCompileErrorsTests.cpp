/*
 * Compiles HLSL with CompileHlsl for each stage and many profiles, then checks the result code,
 * the error text, the bytecode container and the D3D-style reflection. Each test builds shader
 * source, compiles it, and then either parses the output with ParseShaderContainer and runs
 * ValidateSpirv on its SPIR-V, or opens an ID3D12ShaderReflection with D3DReflect and compares its
 * descriptors with a table of expected values. FTableInclude serves #include requests from an
 * in-memory map and records every request, so the include test can check the order of calls and
 * that each Open is paired with a Close. kTrivial, kPrefixes and kStages are parallel arrays
 * indexed by stage.
 */
#include "ShaderTestSupport.h"

#include <map>

namespace
{
// An include handler over an in-memory file table that records what it was asked.
class FTableInclude final : public ID3DInclude
{
public:
	// File name to contents. Open hands out pointers into these strings, so the map must not
	// change while a compile is running.
	std::map<std::string, std::string> Files;
	// Every requested name in call order, including names that were not found.
	std::vector<std::string> Opened;
	// The parent pointer passed with each request, in the same order as Opened.
	std::vector<const void*> Parents;
	// An entry is added by each successful Open and removed by Close, so an empty map after a
	// compile means every opened file was closed again.
	std::map<const void*, std::string> Handed; // data pointer -> file name, while open
	// Counts calls to Close, whatever pointer was passed.
	int Closed = 0;

	HRESULT STDMETHODCALLTYPE Open(D3D_INCLUDE_TYPE type, LPCSTR name, LPCVOID parent, LPCVOID* data, UINT* bytes) override
	{
		// The request is recorded before the lookup, so a failed open still appears in Opened and
		// Parents.
		Opened.push_back(name);
		Parents.push_back(parent);
		auto found = Files.find(name);
		// On a miss the out parameters are left untouched and the failure is reported to the
		// compiler.
		if (found == Files.end())
			return E_FAIL;
		*data = found->second.data();
		*bytes = UINT(found->second.size());
		// Keyed by the same pointer the compiler will later pass to Close.
		Handed[*data] = name;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override
	{
		++Closed;
		// Erasing a pointer that was never handed out does nothing to the map, though Closed still
		// counts the call.
		Handed.erase(data);
		return S_OK;
	}
};

// One minimal shader per stage, each with entry point main, in the order vs, ps, gs, hs, ds, cs.
// kPrefixes and kStages follow the same order, and the tests index all three with the same stage
// number.
const char* const kTrivial[] = {
	// vs
	"float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }",
	// ps
	"float4 main(float4 p : SV_Position) : SV_Target { return p; }",
	// gs
	"struct V { float4 p : SV_Position; };\n"
	"[maxvertexcount(3)] void main(triangle V input[3], inout TriangleStream<V> output)\n"
	"{ for (int i = 0; i < 3; ++i) output.Append(input[i]); }",
	// hs
	"struct CP { float4 p : POSITION; };\n"
	"struct PC { float e[3] : SV_TessFactor; float i : SV_InsideTessFactor; };\n"
	"PC Constants(InputPatch<CP, 3> patch) { PC o; o.e[0] = o.e[1] = o.e[2] = 2; o.i = 2; return o; }\n"
	"[domain(\"tri\")] [partitioning(\"integer\")] [outputtopology(\"triangle_cw\")] [outputcontrolpoints(3)]\n"
	"[patchconstantfunc(\"Constants\")]\n"
	"CP main(InputPatch<CP, 3> patch, uint id : SV_OutputControlPointID) { return patch[id]; }",
	// ds
	"struct CP { float4 p : POSITION; };\n"
	"struct PC { float e[3] : SV_TessFactor; float i : SV_InsideTessFactor; };\n"
	"[domain(\"tri\")] float4 main(PC constants, float3 uvw : SV_DomainLocation, const OutputPatch<CP, 3> patch) : SV_Position\n"
	"{ return patch[0].p * uvw.x + patch[1].p * uvw.y + patch[2].p * uvw.z; }",
	// cs
	"RWBuffer<uint> Out : register(u0);\n[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { Out[id.x] = id.x; }",
};
// Target-profile prefixes: a prefix plus a model such as "5_0" makes a target like "vs_5_0".
const char* const kPrefixes[] = { "vs_", "ps_", "gs_", "hs_", "ds_", "cs_" };
const D3D12_SHADER_VERSION_TYPE kStages[] = { D3D12_SHVER_VERTEX_SHADER, D3D12_SHVER_PIXEL_SHADER,
	D3D12_SHVER_GEOMETRY_SHADER, D3D12_SHVER_HULL_SHADER, D3D12_SHVER_DOMAIN_SHADER, D3D12_SHVER_COMPUTE_SHADER };
} // namespace

TEST(D3DCompile, EveryTargetProfileCompilesToValidSpirv)
{
	// The model strings are always in the form digit, underscore, digit, and the check on
	// ShaderModel below depends on that.
	const char* const models[] = { "4_0", "5_0", "5_1", "6_0", "6_1" };
	// The bound of 6 matches the length of the three parallel arrays.
	for (int stage = 0; stage < 6; ++stage)
	{
		for (const char* model : models)
		{
			const std::string target = std::string(kPrefixes[stage]) + model;
			const FCompileResult compiled = CompileHlsl(kTrivial[stage], "main", target.c_str());
			ASSERT_EQ(compiled.Result, S_OK) << target << "\n" << compiled.Errors;
			FShaderContainer container;
			ASSERT_TRUE(ParseShaderContainer(compiled.Code.data(), compiled.Code.size(), container)) << target;
			EXPECT_EQ(container.Stage, uint32_t(kStages[stage])) << target;
			// ShaderModel packs the major version into the high nibble and the minor into the low
			// one. For example, "5_1" gives (5 << 4) | 1 = 0x51.
			EXPECT_EQ(container.ShaderModel, uint32_t((model[0] - '0') << 4 | (model[2] - '0'))) << target;
			std::string output;
			EXPECT_EQ(ValidateSpirv(container.Spirv, output), 0) << target << "\n" << output;
		}
	}
}

TEST(D3DCompile, BadTargetsAndEntryPointsFail)
{
	// Each of these is expected to be rejected: a model below those tested above, an unknown stage
	// prefix, a model with trailing text, a library profile, and an empty string.
	const char* const targets[] = { "ps_3_0", "xs_5_0", "ps_5_0x", "lib_6_3", "" };
	for (const char* target : targets)
	{
		// kTrivial[1] is the pixel shader, and it compiles under a valid ps target, so only the
		// target can cause the failure.
		const FCompileResult compiled = CompileHlsl(kTrivial[1], "main", target);
		EXPECT_LT(compiled.Result, 0) << target;
		EXPECT_TRUE(compiled.Code.empty()) << target;
		EXPECT_NE(compiled.Errors.find("invalid target"), std::string::npos) << target;
	}
	// A valid target with an entry point that does not exist must also fail with no code, though
	// the wording of the message is not checked here.
	const FCompileResult missing = CompileHlsl(kTrivial[1], "NoSuchEntry", "ps_5_0");
	EXPECT_LT(missing.Result, 0);
	EXPECT_TRUE(missing.Code.empty());
	EXPECT_FALSE(missing.Errors.empty());
}

TEST(D3DCompile, SyntaxErrorLandsInTheErrorBlobWithItsLine)
{
	// undefinedThing is on the third line of the source, which the next check expects as
	// MEMORYFILE(3).
	const std::string source = "float4 main() : SV_Target\n{\n\treturn undefinedThing;\n}\n";
	const FCompileResult compiled = CompileHlsl(source, "main", "ps_5_0");
	EXPECT_LT(compiled.Result, 0);
	EXPECT_TRUE(compiled.Code.empty());
	// Errors are reported against the in-memory source under the name MEMORYFILE, with a 1-based
	// line number.
	EXPECT_NE(compiled.Errors.find("MEMORYFILE(3): error"), std::string::npos) << compiled.Errors;
	EXPECT_NE(compiled.Errors.find("undefinedThing"), std::string::npos) << compiled.Errors;
}

TEST(D3DCompile, MacrosArriveAndRowMajorFlagChangesLayout)
{
	// The #error stops the compile unless PLATFORM_HLSL_DX12 is defined as 1, so a successful
	// compile shows the compiler predefined the macro.
	const std::string source = "#if PLATFORM_HLSL_DX12 != 1\n#error no macro\n#endif\n"
							   "cbuffer C : register(b0) { float4x3 M; float4 Tail; };\n"
							   "float4 main(float4 p : POSITION) : SV_Position { return float4(mul(p, M), 1) + Tail; }\n";
	// Row-major float4x3: four registers, 60 bytes; column-major: three registers, 48 bytes.
	const struct
	{
		UINT Flags;
		D3D_SHADER_VARIABLE_CLASS Class;
		UINT Size;
		UINT TailOffset;
	} cases[] = { { 0x8408, D3D_SVC_MATRIX_ROWS, 60, 64 }, { 0, D3D_SVC_MATRIX_COLUMNS, 48, 48 } };
	// Worked layout. Row-major float4x3 has four rows of three floats, so it takes 3*16 + 12 = 60
	// bytes, and Tail begins at the next register, 64. Column-major has three columns of four
	// floats, so it takes 3*16 = 48 bytes, and Tail starts at 48.
	for (const auto& c : cases)
	{
		// The case table pairs the nonzero Flags value with the row-major result and 0 with the
		// column-major one.
		const FCompileResult compiled = CompileHlsl(source, "main", "vs_5_0", c.Flags);
		ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
		// This test calls D3DReflect directly, so it must release the object itself at the end of
		// each iteration.
		ID3D12ShaderReflection* reflection = nullptr;
		ASSERT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12ShaderReflection,
					  reinterpret_cast<void**>(&reflection)),
			S_OK);
		D3D12_SHADER_VARIABLE_DESC m {}, tail {};
		D3D12_SHADER_TYPE_DESC type {};
		ID3D12ShaderReflectionConstantBuffer* cb = reflection->GetConstantBufferByIndex(0);
		ASSERT_EQ(cb->GetVariableByIndex(0)->GetDesc(&m), S_OK);
		ASSERT_EQ(cb->GetVariableByIndex(0)->GetType()->GetDesc(&type), S_OK);
		ASSERT_EQ(cb->GetVariableByIndex(1)->GetDesc(&tail), S_OK);
		EXPECT_EQ(type.Class, c.Class) << c.Flags;
		// Rows and Columns describe the declared float4x3 whatever the layout; only Class, size
		// and offsets change.
		EXPECT_EQ(type.Rows, 4u);
		EXPECT_EQ(type.Columns, 3u);
		EXPECT_EQ(m.Size, c.Size) << c.Flags;
		EXPECT_EQ(tail.StartOffset, c.TailOffset) << c.Flags;
		reflection->Release();
	}
}

TEST(D3DCompile, IncludesGoThroughTheHandler)
{
	FTableInclude include;
	include.Files["Common.hlsli"] = "#include \"Inner/Colors.hlsli\"\nfloat4 Scale(float4 v) { return v * SCALE; }\n";
	include.Files["Inner/Colors.hlsli"] = "#define SCALE 2.0\n";
	const std::string source = "#include \"Common.hlsli\"\n"
							   "float4 main(float4 p : SV_Position) : SV_Target { return Scale(p); }\n";
	// The handler is passed in, so every #include, nested ones too, is resolved by FTableInclude
	// rather than from disk.
	const FCompileResult compiled = CompileHlsl(source, "main", "ps_5_0", 0x8408, &include);
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	// The nested include is requested by the name as written in Common.hlsli, with no path
	// resolution applied.
	ASSERT_EQ(include.Opened, (std::vector<std::string> { "Common.hlsli", "Inner/Colors.hlsli" }));
	// The main file has no parent data; the nested include names the text of its includer.
	EXPECT_EQ(include.Parents[0], nullptr);
	// The parent is the very pointer Open handed out for Common.hlsli, and that pointer stays
	// valid because Files is not changed during the compile.
	EXPECT_EQ(include.Parents[1], include.Files["Common.hlsli"].data());
	EXPECT_EQ(include.Closed, 2);
	// Both files were closed, which matches Closed being 2.
	EXPECT_TRUE(include.Handed.empty());

	// A file the handler cannot open fails the compile, with the name in the message.
	FTableInclude empty;
	// The table is empty, so the first #include misses and the compile stops there.
	const FCompileResult failed = CompileHlsl(source, "main", "ps_5_0", 0x8408, &empty);
	EXPECT_LT(failed.Result, 0);
	EXPECT_NE(failed.Errors.find("Common.hlsli"), std::string::npos) << failed.Errors;
	// Exactly one request shows that the compile does not go on to look for other files after the
	// first failure.
	EXPECT_EQ(empty.Opened.size(), 1u);

	// Without a handler includes are refused.
	const FCompileResult none = CompileHlsl(source, "main", "ps_5_0", 0x8408, nullptr);
	// Only failure is checked here; the message is not.
	EXPECT_LT(none.Result, 0);
}

TEST(D3DCompile, RegistersOutsideTheirRangeAreErrors)
{
	const struct
	{
		const char* Declaration;
		const char* Use;
		const char* Register;
	} cases[] = {
		{ "cbuffer C : register(b16) { float4 V; };", "V", "b16" },
		{ "Texture2D T : register(t128); SamplerState S : register(s0);", "T.Sample(S, p.xy)", "t128" },
		{ "Texture2D T : register(t0); SamplerState S : register(s16);", "T.Sample(S, p.xy)", "s16" },
		{ "RWTexture2D<float4> U : register(u64);", "U[uint2(0, 0)]", "u64" },
		{ "Texture2D T[4] : register(t126); SamplerState S : register(s0);", "T[1].Sample(S, p.xy)", "t129" },
	};
	// Each case compiles a pixel shader that uses the out-of-range resource, so the binding cannot
	// be dropped as unused before it is checked.
	for (const auto& c : cases)
	{
		const std::string source = std::string(c.Declaration) +
			"\nfloat4 main(float4 p : SV_Position) : SV_Target { return " + c.Use + "; }\n";
		const FCompileResult compiled = CompileHlsl(source, "main", "ps_5_0");
		EXPECT_LT(compiled.Result, 0) << c.Register;
		EXPECT_TRUE(compiled.Code.empty()) << c.Register;
		// The message names the offending register. For the array at t126 that is t129, the last
		// of its four slots (t126 to t129), one past t127.
		EXPECT_NE(compiled.Errors.find(std::string("register ") + c.Register), std::string::npos)
			<< c.Register << ": " << compiled.Errors;
	}
	// The last register of each class is fine.
	const std::string edge = "cbuffer C : register(b15) { float4 V; };\nTexture2D T : register(t127);\n"
							 "SamplerState S : register(s15);\nRWTexture2D<float4> U : register(u63);\n"
							 "float4 main(float4 p : SV_Position) : SV_Target { U[uint2(0, 0)] = V; return T.Sample(S, p.xy); }\n";
	// b15, t127, s15 and u63 are the highest registers accepted here, one below each failing case
	// above.
	const FCompileResult compiled = CompileHlsl(edge, "main", "ps_5_0");
	EXPECT_EQ(compiled.Result, S_OK) << compiled.Errors;
}

TEST(D3DCompile, VertexSignatureAndUnusedVariables)
{
	const std::string source = "cbuffer C : register(b0) { float4x4 WorldViewProj; float Unused; float3 Offset; bool Flip; };\n"
							   "struct VSIn { float3 Position : POSITION; float2 UV : TEXCOORD0; uint Id : SV_VertexID; };\n"
							   "struct VSOut { float4 Pos : SV_Position; float2 UV : TEXCOORD0; };\n"
							   "VSOut main(VSIn i) { VSOut o; o.Pos = mul(float4(i.Position + Offset, 1), WorldViewProj);\n"
							   "o.UV = i.UV + float(i.Id); if (Flip) o.UV.y = -o.UV.y; return o; }\n";
	const FCompileResult compiled = CompileHlsl(source, "main", "vs_5_0");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	ID3D12ShaderReflection* reflection = nullptr;
	ASSERT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12ShaderReflection,
				  reinterpret_cast<void**>(&reflection)),
		S_OK);
	// Masks follow the declared width: float3 uses xyz (0x7), float2 uses xy (0x3), and a scalar
	// uses x (0x1).
	const struct
	{
		const char* Semantic;
		UINT Index;
		BYTE Mask;
		D3D_REGISTER_COMPONENT_TYPE Type;
		D3D_NAME SystemValue;
	} inputs[] = {
		{ "POSITION", 0, 0x7, D3D_REGISTER_COMPONENT_FLOAT32, D3D_NAME_UNDEFINED },
		{ "TEXCOORD", 0, 0x3, D3D_REGISTER_COMPONENT_FLOAT32, D3D_NAME_UNDEFINED },
		{ "SV_VertexID", 0, 0x1, D3D_REGISTER_COMPONENT_UINT32, D3D_NAME_VERTEX_ID },
	};
	D3D12_SHADER_DESC desc {};
	ASSERT_EQ(reflection->GetDesc(&desc), S_OK);
	// The loop below relies on the inputs being reported in declaration order.
	ASSERT_EQ(desc.InputParameters, 3u);
	for (UINT i = 0; i < 3; ++i)
	{
		D3D12_SIGNATURE_PARAMETER_DESC p {};
		ASSERT_EQ(reflection->GetInputParameterDesc(i, &p), S_OK);
		EXPECT_STREQ(p.SemanticName, inputs[i].Semantic);
		EXPECT_EQ(p.SemanticIndex, inputs[i].Index);
		EXPECT_EQ(p.Mask, inputs[i].Mask) << inputs[i].Semantic;
		EXPECT_EQ(p.ComponentType, inputs[i].Type) << inputs[i].Semantic;
		EXPECT_EQ(p.SystemValueType, inputs[i].SystemValue) << inputs[i].Semantic;
	}
	ASSERT_EQ(desc.OutputParameters, 2u);
	D3D12_SIGNATURE_PARAMETER_DESC out {};
	// Output 1 is TEXCOORD, because SV_Position is declared first in VSOut.
	ASSERT_EQ(reflection->GetOutputParameterDesc(1, &out), S_OK);
	EXPECT_STREQ(out.SemanticName, "TEXCOORD");
	EXPECT_EQ(out.Mask, 0x3);

	ID3D12ShaderReflectionVariable* unused = reflection->GetVariableByName("Unused");
	D3D12_SHADER_VARIABLE_DESC v {};
	ASSERT_EQ(unused->GetDesc(&v), S_OK);
	EXPECT_EQ(v.uFlags & D3D_SVF_USED, 0u);
	// Offsets: WorldViewProj fills bytes 0 to 63, Unused takes 64 to 67, and the float3 Offset
	// fits in the rest of that 16-byte register at 68 to 79.
	ASSERT_EQ(reflection->GetVariableByName("Offset")->GetDesc(&v), S_OK);
	EXPECT_EQ(v.StartOffset, 68u); // packs into the register of Unused
	EXPECT_NE(v.uFlags & D3D_SVF_USED, 0u);
	// bool stays bool in the reflection, though the SPIR-V stores a uint.
	ID3D12ShaderReflectionVariable* flip = reflection->GetVariableByName("Flip");
	ASSERT_EQ(flip->GetDesc(&v), S_OK);
	// Flip does not fit in the register ending at 79, so it starts a new one at 80 and takes 4
	// bytes.
	EXPECT_EQ(v.StartOffset, 80u);
	EXPECT_EQ(v.Size, 4u);
	D3D12_SHADER_TYPE_DESC flipType {};
	ASSERT_EQ(flip->GetType()->GetDesc(&flipType), S_OK);
	EXPECT_EQ(flipType.Type, D3D_SVT_BOOL);
	EXPECT_EQ(flipType.Class, D3D_SVC_SCALAR);
	// Unknown names and indices give objects whose GetDesc fails, as D3D's do.
	EXPECT_EQ(reflection->GetVariableByName("Missing")->GetDesc(&v), E_FAIL);
	D3D12_SHADER_BUFFER_DESC cb {};
	// There is only one constant buffer here, so index 5 is out of range.
	EXPECT_EQ(reflection->GetConstantBufferByIndex(5)->GetDesc(&cb), E_FAIL);
	// A lookup by an unknown name still returns an object that can be chained, and the failure
	// only shows at GetDesc.
	EXPECT_EQ(reflection->GetConstantBufferByName("Missing")->GetVariableByIndex(0)->GetDesc(&v), E_FAIL);
	reflection->Release();
}

TEST(D3DCompile, BlobPartsReflectionInputsAndDxc)
{
	const FCompileResult compiled = CompileHlsl(kTrivial[5], "main", "cs_5_0");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;

	// Our bytecode carries no root signature part: absent, as D3D reports it.
	ID3DBlob* part = reinterpret_cast<ID3DBlob*>(0x1);
	// part was set to a non-null value first, so the check after this call shows that the failing
	// call writes nullptr rather than leaving the pointer unchanged.
	EXPECT_EQ(D3DGetBlobPart(compiled.Code.data(), compiled.Code.size(), D3D_BLOB_ROOT_SIGNATURE, 0, &part), E_FAIL);
	EXPECT_EQ(part, nullptr);

	// A [RootSignature] attribute is not compiled into a part: the compile warns and succeeds.
	const FCompileResult attributed = CompileHlsl(std::string("[RootSignature(\"RootFlags(0)\")]\n") + kTrivial[5], "main", "cs_5_0");
	ASSERT_EQ(attributed.Result, S_OK) << attributed.Errors;
	EXPECT_NE(attributed.Errors.find("MEMORYFILE(1): warning"), std::string::npos) << attributed.Errors;
	EXPECT_EQ(D3DGetBlobPart(attributed.Code.data(), attributed.Code.size(), D3D_BLOB_ROOT_SIGNATURE, 0, &part), E_FAIL);

	// Reflection refuses other interfaces and data that is not a container.
	void* object = reinterpret_cast<void*>(0x1);
	// object was also set to a non-null value first, so a refused interface is shown to write
	// nullptr.
	EXPECT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12LibraryReflection, &object), E_NOINTERFACE);
	EXPECT_EQ(object, nullptr);
	// Only a four-byte tag and four zero bytes, too short to be a whole container.
	const uint8_t garbage[] = { 'D', 'X', 'B', 'C', 0, 0, 0, 0 };
	EXPECT_LT(D3DReflect(garbage, sizeof garbage, IID_ID3D12ShaderReflection, &object), 0);
	// Dropping even the last byte of valid bytecode must be rejected.
	EXPECT_LT(D3DReflect(compiled.Code.data(), compiled.Code.size() - 1, IID_ID3D12ShaderReflection, &object), 0);

	// A reflection object answers QueryInterface and outlives the bytes it came from.
	std::vector<uint8_t> copy = compiled.Code;
	ID3D12ShaderReflection* reflection = nullptr;
	ASSERT_EQ(D3DReflect(copy.data(), copy.size(), __uuidof(ID3D12ShaderReflection), reinterpret_cast<void**>(&reflection)), S_OK);
	// Overwriting the source bytes after D3DReflect shows that the reflection keeps its own data;
	// the name lookup below would otherwise read the fill.
	copy.assign(copy.size(), 0xCD);
	D3D12_SHADER_INPUT_BIND_DESC b {};
	ASSERT_EQ(reflection->GetResourceBindingDesc(0, &b), S_OK);
	EXPECT_STREQ(b.Name, "Out");
	EXPECT_EQ(b.Type, D3D_SIT_UAV_RWTYPED);
	EXPECT_EQ(b.Dimension, D3D_SRV_DIMENSION_BUFFER);
	IUnknown* unknown = nullptr;
	ASSERT_EQ(reflection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
	// QueryInterface added a reference, so releasing it leaves 1, and the release after it reaches
	// 0.
	EXPECT_EQ(unknown->Release(), 1u);
	EXPECT_EQ(reflection->Release(), 0u);

	// Blobs.
	ID3DBlob* blob = nullptr;
	ASSERT_EQ(D3DCreateBlob(24, &blob), S_OK);
	EXPECT_EQ(blob->GetBufferSize(), 24u);
	const uint8_t* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
	// The new blob's 24 bytes are all expected to be zero.
	EXPECT_EQ(std::count(bytes, bytes + 24, 0), 24);
	blob->Release();

	// DXC is not available: the caller's failure path runs.
	const GUID anyClass = { 0x73e22d93, 0xe6ce, 0x47f3, { 0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0 } };
	object = reinterpret_cast<void*>(0x1);
	// Any class GUID fails here, and object is set to nullptr, so code that calls this goes down
	// its failure path.
	EXPECT_LT(DxcCreateInstance(anyClass, IID_IUnknown, &object), 0);
	EXPECT_EQ(object, nullptr);
}

TEST(D3DCompile, ResourceArraysReportTheirBindCount)
{
	const std::string source = "Texture2DArray Unbounded[] : register(t5);\nTexture2D Fixed[3] : register(t10);\n"
							   "SamplerState S : register(s0);\ncbuffer C : register(b0) { uint Index; };\n"
							   "float4 main(float4 p : SV_Position) : SV_Target\n"
							   "{ return Unbounded[Index].Sample(S, p.xyz) + Unbounded[2].Sample(S, p.xyz) + Fixed[Index].Sample(S, p.xy); }\n";
	// Profile 5_1 is used here because this source declares an unsized resource array.
	const FCompileResult compiled = CompileHlsl(source, "main", "ps_5_1");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	ID3D12ShaderReflection* reflection = nullptr;
	ASSERT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12ShaderReflection,
				  reinterpret_cast<void**>(&reflection)),
		S_OK);
	D3D12_SHADER_INPUT_BIND_DESC b {};
	ASSERT_EQ(reflection->GetResourceBindingDescByName("Unbounded", &b), S_OK);
	EXPECT_EQ(b.BindPoint, 5u);
	// The unsized array reports a BindCount of 0, even though the shader also indexes it with the
	// constant 2.
	EXPECT_EQ(b.BindCount, 0u);
	EXPECT_EQ(b.Dimension, D3D_SRV_DIMENSION_TEXTURE2DARRAY);
	ASSERT_EQ(reflection->GetResourceBindingDescByName("Fixed", &b), S_OK);
	EXPECT_EQ(b.BindPoint, 10u);
	EXPECT_EQ(b.BindCount, 3u);
	reflection->Release();
	FShaderContainer container;
	// The same output is also checked as a container with valid SPIR-V, not only through
	// reflection.
	ASSERT_TRUE(ParseShaderContainer(compiled.Code.data(), compiled.Code.size(), container));
	std::string output;
	EXPECT_EQ(ValidateSpirv(container.Spirv, output), 0) << output;
}

TEST(D3DCompile, BoolMembersOfEveryKindOfConstantBufferStayBool)
{
	// Named and global buffers, a ConstantBuffer<T>, vectors and arrays of bool; a structure
	// holding a bool is a structure, and an int next to the bools stays int.
	const std::string source = "struct FInner { bool B; float F; };\nstruct FParams { bool Enabled; float4 Colour; };\n"
							   "ConstantBuffer<FParams> Params : register(b2);\n"
							   "cbuffer Named : register(b0) { bool2 Mask; bool Choices[3]; FInner Inner; int Count; };\n"
							   "bool GlobalFlag;\n"
							   "float4 main(float4 p : SV_Position) : SV_Target {\n"
							   "  float4 c = Params.Colour * float(Count);\n"
							   "  if (Mask.y || Choices[2] || Inner.B || GlobalFlag || Params.Enabled) c += 1;\n"
							   "  return c; }\n";
	// Each expected name is looked up at the top level of the reflection, whichever buffer it is
	// in, including Enabled inside ConstantBuffer<FParams>.
	const FCompileResult compiled = CompileHlsl(source, "main", "ps_5_0");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	ID3D12ShaderReflection* reflection = nullptr;
	ASSERT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12ShaderReflection,
				  reinterpret_cast<void**>(&reflection)),
		S_OK);
	const struct
	{
		const char* Name;
		D3D_SHADER_VARIABLE_TYPE Type;
		D3D_SHADER_VARIABLE_CLASS Class;
		UINT Columns;
		UINT Elements;
	} cases[] = {
		{ "Mask", D3D_SVT_BOOL, D3D_SVC_VECTOR, 2, 0 },
		{ "Choices", D3D_SVT_BOOL, D3D_SVC_SCALAR, 1, 3 },
		{ "Inner", D3D_SVT_VOID, D3D_SVC_STRUCT, 2, 0 },
		{ "Count", D3D_SVT_INT, D3D_SVC_SCALAR, 1, 0 },
		{ "GlobalFlag", D3D_SVT_BOOL, D3D_SVC_SCALAR, 1, 0 },
		{ "Enabled", D3D_SVT_BOOL, D3D_SVC_SCALAR, 1, 0 },
		{ "Colour", D3D_SVT_FLOAT, D3D_SVC_VECTOR, 4, 0 },
	};
	for (const auto& expected : cases)
	{
		ID3D12ShaderReflectionVariable* variable = reflection->GetVariableByName(expected.Name);
		D3D12_SHADER_VARIABLE_DESC v {};
		ASSERT_EQ(variable->GetDesc(&v), S_OK) << expected.Name;
		D3D12_SHADER_TYPE_DESC type {};
		ASSERT_EQ(variable->GetType()->GetDesc(&type), S_OK) << expected.Name;
		EXPECT_EQ(type.Type, expected.Type) << expected.Name;
		EXPECT_EQ(type.Class, expected.Class) << expected.Name;
		// The structure FInner, with its two members, is expected to report STRUCT with Columns of
		// 2 and a type of VOID, not BOOL.
		EXPECT_EQ(type.Columns, expected.Columns) << expected.Name;
		// Elements is 3 for the array Choices and 0 for every variable that is not an array.
		EXPECT_EQ(type.Elements, expected.Elements) << expected.Name;
	}
	reflection->Release();
}

TEST(D3DCompile, UnsizedResourceArraysOfEveryKindHaveNoBindCount)
{
	// Indexed only by a variable, by constants only, and a buffer of UAVs; a sized array
	// beside them keeps its count, and a local array sized by its initialiser is no resource.
	const std::string source = "Texture2D Dynamic[] : register(t0, space1);\nTexture2D Constant[] : register(t0, space2);\n"
							   "RWBuffer<float> Outputs[] : register(u0, space3);\nTexture2D Sized[4] : register(t4);\n"
							   "SamplerState S : register(s0);\ncbuffer C : register(b0) { uint Index; };\n"
							   "float4 main(float4 p : SV_Position) : SV_Target {\n"
							   "  static const float Weights[] = { 0.25, 0.75 };\n"
							   "  Outputs[Index][0] = Weights[Index & 1];\n"
							   "  return Dynamic[Index].Sample(S, p.xy) + Constant[1].Sample(S, p.xy) + Sized[Index].Sample(S, p.xy); }\n";
	// The successful compile also shows that the local Weights array, sized by its initialiser, is
	// accepted, although it is never looked up as a binding.
	const FCompileResult compiled = CompileHlsl(source, "main", "ps_5_1");
	ASSERT_EQ(compiled.Result, S_OK) << compiled.Errors;
	ID3D12ShaderReflection* reflection = nullptr;
	ASSERT_EQ(D3DReflect(compiled.Code.data(), compiled.Code.size(), IID_ID3D12ShaderReflection,
				  reinterpret_cast<void**>(&reflection)),
		S_OK);
	const struct
	{
		const char* Name;
		UINT Space;
		UINT BindCount;
	} cases[] = { { "Dynamic", 1, 0 }, { "Constant", 2, 0 }, { "Outputs", 3, 0 }, { "Sized", 0, 4 } };
	for (const auto& expected : cases)
	{
		D3D12_SHADER_INPUT_BIND_DESC b {};
		ASSERT_EQ(reflection->GetResourceBindingDescByName(expected.Name, &b), S_OK) << expected.Name;
		EXPECT_EQ(b.Space, expected.Space) << expected.Name;
		// Unsized arrays give 0 whether they are indexed by a variable, by constants only, or are
		// UAV buffers; the sized array keeps its 4, in space 0.
		EXPECT_EQ(b.BindCount, expected.BindCount) << expected.Name;
	}
	reflection->Release();
}

TEST(D3DCompile, ImageFormatAttributeMistakesAreErrors)
{
	const struct
	{
		const char* Declaration;
		const char* Message;
	} cases[] = {
		{ "[[vk::image_format(\"rgba9\")]] RWTexture2D<float4> U : register(u0);", "unknown format 'rgba9'" },
		{ "[[vk::image_format(rgba8)]] RWTexture2D<float4> U : register(u0);", "quoted format name" },
		{ "[[vk::image_format(\"rgba8\") RWTexture2D<float4> U : register(u0);", "not closed" },
		{ "RWTexture2D<float4> U : register(u0); [[vk::image_format(\"rgba8\")]] static const float K = 1;",
			"must precede a RWTexture" },
	};
	for (const auto& c : cases)
	{
		// The compute body writes U, so in the last case U must still be declared even though the
		// attribute is misplaced.
		const std::string source = std::string(c.Declaration) +
			"\n[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { U[id.xy] = 1; }\n";
		// Each case must fail with the message fragment from its table entry.
		const FCompileResult compiled = CompileHlsl(source, "main", "cs_5_0");
		EXPECT_LT(compiled.Result, 0) << c.Declaration;
		EXPECT_NE(compiled.Errors.find(c.Message), std::string::npos) << c.Declaration << "\n" << compiled.Errors;
	}
}

TEST(D3DCompile, ConstructsTheFrontEndCannotTranslateAreErrors)
{
	// An element of an array of structured buffers, indexed in a loop: glslang either refuses
	// the indexing or, handed to a function, writes SPIR-V no driver may run. So it does for
	// any structured buffer handed to a function.
	const char* const sources[] = {
		"RWStructuredBuffer<float> B : register(u0);\n"
		"void Write(RWStructuredBuffer<float> b, uint at) { b[at] = 1; }\n"
		"[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { Write(B, id.x); }\n",
		"RWStructuredBuffer<float> B[3] : register(u0);\n"
		"[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)\n"
		"{ for (uint i = 0; i < 3; ++i) B[i][id.x] = i; }\n",
		"RWStructuredBuffer<float> B[3] : register(u0);\n"
		"void Write(RWStructuredBuffer<float> b, uint at, float v) { b[at] = v; }\n"
		"[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)\n"
		"{ for (uint i = 0; i < 3; ++i) Write(B[i], id.x, i); }\n",
	};
	for (const char* source : sources)
	{
		// Each source must fail with no code, whether the front end refuses it or it is handed to
		// a function.
		const FCompileResult compiled = CompileHlsl(source, "main", "cs_5_0");
		EXPECT_LT(compiled.Result, 0) << source;
		EXPECT_TRUE(compiled.Code.empty()) << source;
		// Only the word "error" is required, because the wording differs between these constructs.
		EXPECT_NE(compiled.Errors.find("error"), std::string::npos) << source << "\n" << compiled.Errors;
	}
	// An array of storage textures indexed in a loop is fine.
	const FCompileResult textures = CompileHlsl("RWTexture2D<float> T[3] : register(u0);\n"
												"[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)\n"
												"{ for (uint i = 0; i < 3; ++i) T[i][id.xy] = i; }\n",
		"main", "cs_5_0");
	// The same loop over an array of storage textures compiles, so the failures above apply only
	// to structured buffers.
	EXPECT_EQ(textures.Result, S_OK) << textures.Errors;
}
