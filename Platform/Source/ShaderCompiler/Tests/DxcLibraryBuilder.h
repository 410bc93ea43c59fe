#pragma once

// Builds shader-library containers (DxcContainer.h) for tests: each function's body is HLSL
// compiled by our D3DCompile (any stage serves as the stand-in body; its resources and
// constant buffers become the function's), under a reflected name and a shader version.

#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/DxcApi.h"
#include "ShaderCompiler/DxcContainer.h"

#include <cstdint>
#include <string>
#include <vector>

// D3D12_SHADER_VERSION_TYPE values of the ray-tracing stages.
enum : uint32_t
{
	kLibraryStagePixel = 0,
	kLibraryStageVertex = 1,
	kLibraryStageGeometry = 2,
	kLibraryStageHull = 3,
	kLibraryStageDomain = 4,
	kLibraryStageCompute = 5,
	kLibraryStageLibrary = 6,
	kLibraryStageRayGeneration = 7,
	kLibraryStageIntersection = 8,
	kLibraryStageAnyHit = 9,
	kLibraryStageClosestHit = 10,
	kLibraryStageMiss = 11,
};

class FDxcLibraryBuilder
{
public:
	// Adds a function of the given stage (version = stage << 16 | 6.3) to the current part.
	// Empty HLSL gives a function without resources. Returns false when the HLSL fails to compile.
	bool AddFunction(const std::string& reflectedName, uint32_t stage, const std::string& hlsl = std::string(),
		const char* target = "cs_5_0", const char* entry = "main",
		const std::vector<FDxcLibraryParameter>& parameters = {})
	{
		return AddFunctionWithVersion(reflectedName, (stage << 16) | 0x63, hlsl, target, entry, parameters);
	}

	bool AddFunctionWithVersion(const std::string& reflectedName, uint32_t version, const std::string& hlsl = std::string(),
		const char* target = "cs_5_0", const char* entry = "main", const std::vector<FDxcLibraryParameter>& parameters = {})
	{
		FDxcLibraryFunction function;
		function.Version = version;
		function.Name = reflectedName;
		function.Parameters = parameters;
		if (!hlsl.empty())
		{
			ID3DBlob* code = nullptr;
			ID3DBlob* errors = nullptr;
			const HRESULT result = D3DCompile(hlsl.c_str(), hlsl.size(), "MEMORYFILE", nullptr, nullptr, entry, target,
				0x8408, 0, &code, &errors);
			if (errors)
			{
				Errors += static_cast<const char*>(errors->GetBufferPointer());
				errors->Release();
			}
			if (FAILED(result) || !code)
				return false;
			const uint8_t* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
			function.Shader.assign(bytes, bytes + code->GetBufferSize());
			code->Release();
		}
		if (Parts.empty() || Parts.back().Kind != DXC_PART_DXIL)
			Parts.push_back({ DXC_PART_DXIL, {} });
		Functions.resize(Parts.size());
		Functions.back().push_back(std::move(function));
		return true;
	}

	// Starts a new library part: later functions go into it.
	void NewLibraryPart()
	{
		Parts.push_back({ DXC_PART_DXIL, {} });
		Functions.resize(Parts.size());
	}

	void AddPart(uint32_t kind, const std::vector<uint8_t>& bytes)
	{
		Parts.push_back({ kind, bytes });
		Functions.resize(Parts.size());
	}

	std::vector<uint8_t> Build() const
	{
		std::vector<FDxcContainerPartData> parts = Parts;
		for (size_t i = 0; i < parts.size(); ++i)
			if (parts[i].Kind == DXC_PART_DXIL && i < Functions.size())
				parts[i].Bytes = WriteDxcLibraryPart(Functions[i]);
		return WriteDxcContainer(parts);
	}

	std::string Errors;

private:
	std::vector<FDxcContainerPartData> Parts;
	std::vector<std::vector<FDxcLibraryFunction>> Functions;
};
