// Textures handed to functions, run on the device: the compiler must give the driver a module
// without texture variables (which drivers crash on), and the values the HLSL says.

#include "D3D12/Tests/D3D12TestDevice.h"
#include "ShaderTestSupport.h"

namespace
{
class TextureArguments : public FD3D12Test
{
protected:
	// Compiles `source` (a compute shader reading two float textures at t0 and t1, or an array
	// of two at t0, and writing four floats to u0), checks the module a driver would be given,
	// runs one group over textures holding `first` and `second` (five texels each) and returns
	// what it wrote.
	void Run(const std::string& source, const float (&first)[5], const float (&second)[5], std::vector<float>& written)
	{
		TCom<ID3DBlob> code;
		ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
		FShaderContainer container;
		ASSERT_TRUE(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container));
		// Checked before the driver sees the module: one it cannot take fails here, not in it.
		ASSERT_EQ(CountOpaqueLocals(container.Spirv), 0u);
		std::string output;
		ASSERT_EQ(ValidateSpirv(container.Spirv, output), 0) << output;

		const CD3DX12_DESCRIPTOR_RANGE1 ranges[2] = { { D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0 },
			{ D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0 } };
		CD3DX12_ROOT_PARAMETER1 table;
		table.InitAsDescriptorTable(2, ranges);
		CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
		rootDesc.Init_1_1(1, &table);
		TCom<ID3D12RootSignature> signature;
		TCom<ID3D12PipelineState> pipeline;
		ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
		ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));

		TCom<ID3D12DescriptorHeap> heap;
		ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 3, true, heap));
		const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
		TCom<ID3D12Resource> textures[2], uploads[2], out;
		const float* texels[2] = { first, second };
		for (int i = 0; i < 2; ++i)
		{
			*textures[i].Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_FLOAT, 5, 1, 1, 1));
			*uploads[i].Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, GetRequiredIntermediateSize(textures[i].Get(), 0, 1));
			const D3D12_SUBRESOURCE_DATA data { texels[i], 20, 20 };
			UpdateSubresources(List.Get(), textures[i].Get(), uploads[i].Get(), 0, 0, 1, &data);
			const D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(textures[i].Get(),
				D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
			List->ResourceBarrier(1, &barrier);
			Device->CreateShaderResourceView(textures[i].Get(), nullptr,
				CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), i, increment));
		}
		*out.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
		D3D12_UNORDERED_ACCESS_VIEW_DESC uav {};
		uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
		uav.Buffer.NumElements = 4;
		uav.Buffer.StructureByteStride = 4;
		Device->CreateUnorderedAccessView(out.Get(), nullptr, &uav,
			CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), 2, increment));

		ID3D12DescriptorHeap* heaps[] = { heap.Get() };
		List->SetDescriptorHeaps(1, heaps);
		List->SetComputeRootSignature(signature.Get());
		List->SetPipelineState(pipeline.Get());
		List->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
		List->Dispatch(1, 1, 1);
		const std::vector<uint8_t> bytes = ReadBuffer(out.Get(), 16);
		written.resize(4);
		std::memcpy(written.data(), bytes.data(), 16);
	}
};

const float kFirst[5] = { 0.25f, 0.75f, 0.5f, 0.125f, 1.0f };
const float kSecond[5] = { 0.875f, 0.125f, 0.625f, 0.375f, 0.25f };
} // namespace

// Each case used to leave a texture in a variable of its own, which Vulkan forbids and drivers
// crashed on: SPIRV-Tools' inliner takes no function that returns before its end; an array of
// textures handed to a function is copied whole into the callee's variable; a static texture
// is a variable of the module.
TEST_F(TextureArguments, ReachTheDriverAsTheResourcesThemselves)
{
	const std::string out = "RWStructuredBuffer<float> Out : register(u0);\n";
	const std::string both = out + "Texture2D<float> A : register(t0);\nTexture2D<float> B : register(t1);\n";
	const struct
	{
		const char* Name;
		std::string Source;
		float Expected[4];
	} cases[] = {
		{ "returns early", both +
			"float Pick(Texture2D<float> t, int at) {\n"
			"  for (int k = 0; k < 2; ++k) {\n"
			"    const float v = t.Load(int3(at + k, 0, 0));\n"
			"    if (v > 0.5) return v * 2 + k; }\n"
			"  return -1; }\n"
			"[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
			"  Out[id.x] = Pick(A, id.x) + 10 * Pick(B, id.x); }\n",
			// Pick(A, i): 2.5 (0.75 at k = 1), 1.5, -1 (none above 0.5), 3 (1.0 at k = 1);
			// Pick(B, i): 1.75, 2.25 (0.625 at k = 1), 1.25, -1.
			{ 2.5f + 17.5f, 1.5f + 22.5f, -1.0f + 12.5f, 3.0f - 10.0f } },
		{ "array handed on", out +
			"Texture2D<float> Layers[2] : register(t0);\n"
			"float Mix(Texture2D<float> t[2], int at, int pick) {\n"
			"  return t[0].Load(int3(at, 0, 0)) + 10 * t[1].Load(int3(at + 1, 0, 0)) +\n"
			"    100 * t[pick].Load(int3(at, 0, 0)); }\n"
			"[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
			"  Out[id.x] = Mix(Layers, id.x, int(Layers[0].Load(int3(4, 0, 0)))); }\n",
			// first[i] + 10 second[i + 1] + 100 second[i]: the index read at run time (first[4]
			// = 1) is the same in every thread, as an index into resources must be.
			{ 0.25f + 1.25f + 87.5f, 0.75f + 6.25f + 12.5f, 0.5f + 3.75f + 62.5f, 0.125f + 2.5f + 37.5f } },
		{ "static", both +
			"static Texture2D<float> Chosen = B;\n"
			"[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
			"  Out[id.x] = Chosen.Load(int3(id.x, 0, 0)) + 10 * A.Load(int3(id.x + 1, 0, 0)); }\n",
			// second[i] + 10 first[i + 1]
			{ 0.875f + 7.5f, 0.125f + 5.0f, 0.625f + 1.25f, 0.375f + 10.0f } },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.Name);
		std::vector<float> written;
		ASSERT_NO_FATAL_FAILURE(Run(c.Source, kFirst, kSecond, written));
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(written[i], c.Expected[i]) << "thread " << i;
	}
}

// A texture or sampler variable that may name either of two resources has no form Vulkan
// takes: the compile fails at the assignment that makes it so, in the function that holds it,
// and no module reaches a driver.
TEST(TextureVariables, OneAssignedTwiceIsRefusedAtItsFunctionAndLine)
{
	const struct
	{
		const char* Source;
		const char* Where;
	} cases[] = {
		{ "Texture2D A : register(t0);\nTexture2D B : register(t1);\nRWStructuredBuffer<float4> Out : register(u0);\n"
		  "float4 Choose(Texture2D a, Texture2D b, bool c, int2 at)\n"
		  "{\n"
		  "  Texture2D t = a;\n"
		  "  if (c)\n"
		  "    t = b;\n"
		  "  return t.Load(int3(at, 0));\n"
		  "}\n"
		  "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
		  "  Out[id.x] = Choose(A, B, id.x > 1, int2(id.x, 0)); }\n",
			"MEMORYFILE(8): error: in 'Choose': " },
		{ "Texture2D A : register(t0);\nTexture2D B : register(t1);\nRWStructuredBuffer<float4> Out : register(u0);\n"
		  "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
		  "  Texture2D t = A;\n"
		  "  if (id.x > 1) t = B;\n"
		  "  Out[id.x] = t.Load(int3(id.x, 0, 0)); }\n",
			"MEMORYFILE(6): error: in 'main': " },
		// An array of samplers filled element by element.
		{ "Texture2D A : register(t0);\nSamplerState S0 : register(s0);\nSamplerState S1 : register(s1);\n"
		  "RWStructuredBuffer<float4> Out : register(u0);\n"
		  "float4 Both(float2 uv) {\n"
		  "  SamplerState s[2] = { S0, S1 };\n"
		  "  return A.SampleLevel(s[0], uv, 0) + A.SampleLevel(s[1], uv, 0); }\n"
		  "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
		  "  Out[id.x] = Both(float2(id.xy)); }\n",
			"MEMORYFILE(6): error: in 'Both': " },
	};
	for (const auto& c : cases)
	{
		const FCompileResult compiled = CompileHlsl(c.Source, "main", "cs_5_0");
		EXPECT_NE(compiled.Result, S_OK) << c.Where;
		EXPECT_TRUE(compiled.Code.empty()) << c.Where;
		EXPECT_NE(compiled.Errors.find(c.Where), std::string::npos) << compiled.Errors;
	}
}
