#pragma once

// Helpers shared by the compiler suites: compile a string, run spirv-val on the result.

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
	char path[] = "/tmp/fws-spirv-XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	const size_t bytes = spirv.size() * 4;
	const bool written = write(fd, spirv.data(), bytes) == ssize_t(bytes);
	close(fd);
	int status = -1;
	if (written)
	{
		const std::string command = std::string("spirv-val --target-env vulkan1.3 ") + path + " 2>&1";
		if (FILE* pipe = popen(command.c_str(), "r"))
		{
			char buffer[512];
			while (fgets(buffer, sizeof buffer, pipe))
				output += buffer;
			status = pclose(pipe);
		}
	}
	unlink(path);
	return status;
}
