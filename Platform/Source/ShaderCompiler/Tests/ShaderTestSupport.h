#pragma once

// Helpers shared by the compiler suites: compile a string, run spirv-val on the result.

#include "Core/Tests/TestDirectory.h"
#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

struct FCompileResult
{
	HRESULT Result = E_FAIL;
	std::vector<uint8_t> Code;
	std::string Errors;
};

inline FCompileResult CompileHlsl(const std::string& source, const char* entry, const char* target,
	UINT flags = 0x8408, ID3DInclude* include = nullptr)
{
	const D3D_SHADER_MACRO macros[] = { { "PLATFORM_HLSL_DX11", "1" }, { "PLATFORM_HLSL_DX12", "1" }, { nullptr, nullptr } };
	ID3DBlob* code = nullptr;
	ID3DBlob* errors = nullptr;
	FCompileResult out;
	out.Result = D3DCompile(source.c_str(), source.size(), "MEMORYFILE", macros, include, entry, target, flags, 0, &code,
		&errors);
	if (code)
	{
		const uint8_t* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
		out.Code.assign(bytes, bytes + code->GetBufferSize());
		code->Release();
	}
	if (errors)
	{
		out.Errors.assign(static_cast<const char*>(errors->GetBufferPointer()));
		errors->Release();
	}
	return out;
}

// Runs spirv-val for Vulkan 1.3 on the words; returns its exit status and output.
inline int ValidateSpirv(const std::vector<uint32_t>& spirv, std::string& output)
{
	const FTestDirectory directory("spirv");
	if (!directory.Write("Shader.spv", spirv.data(), spirv.size() * 4))
		return -1;
	const std::string command = "spirv-val --target-env vulkan1.3 '" + (directory / "Shader.spv") + "' 2>&1";
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe)
		return -1;
	char buffer[512];
	while (fgets(buffer, sizeof buffer, pipe))
		output += buffer;
	return pclose(pipe);
}
