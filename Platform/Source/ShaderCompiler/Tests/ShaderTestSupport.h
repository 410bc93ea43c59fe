#pragma once

// Helpers shared by the compiler suites: compile a string, run spirv-val on the result.

#include "Core/Tests/TestDirectory.h"
#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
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

// Owns a reflection object for one compiled shader.
struct FReflected
{
	explicit FReflected(const std::vector<uint8_t>& code)
	{
		Result = D3DReflect(code.data(), code.size(), IID_ID3D12ShaderReflection, reinterpret_cast<void**>(&Reflection));
	}
	~FReflected()
	{
		if (Reflection)
			Reflection->Release();
	}
	D3D12_SHADER_INPUT_BIND_DESC Binding(const char* name) const
	{
		D3D12_SHADER_INPUT_BIND_DESC desc {};
		EXPECT_EQ(Reflection->GetResourceBindingDescByName(name, &desc), S_OK) << name;
		return desc;
	}
	HRESULT Result;
	ID3D12ShaderReflection* Reflection = nullptr;
};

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

// Variables of a function or of private storage whose type is an image, sampler or sampled
// image, or an array of them: Vulkan forbids them (newer validators say so, older ones do not,
// and drivers crash on them), so a module handed to a driver must have none. Read from the
// module's types and variables.
inline size_t CountOpaqueLocals(const std::vector<uint32_t>& spirv)
{
	std::set<uint32_t> opaque;
	std::map<uint32_t, uint32_t> localPointee;
	size_t locals = 0;
	for (size_t at = 5; at < spirv.size();)
	{
		const uint32_t* w = spirv.data() + at;
		const uint32_t words = w[0] >> 16, opcode = w[0] & 0xFFFF;
		if (words == 0 || words > spirv.size() - at)
			return size_t(-1);
		const bool local = words >= 4 && (w[2] == 7 /* Function */ || w[2] == 6 /* Private */);
		if (opcode == 25 /* OpTypeImage */ || opcode == 26 /* OpTypeSampler */ || opcode == 27 /* OpTypeSampledImage */)
			opaque.insert(w[1]);
		else if ((opcode == 28 /* OpTypeArray */ || opcode == 29 /* OpTypeRuntimeArray */) && opaque.count(w[2]))
			opaque.insert(w[1]);
		else if (opcode == 32 /* OpTypePointer */ && local)
			localPointee[w[1]] = w[3];
		else if (opcode == 59 /* OpVariable */ && words >= 4 && (w[3] == 7 || w[3] == 6) && localPointee.count(w[1]) &&
			opaque.count(localPointee[w[1]]))
			++locals;
		at += words;
	}
	return locals;
}
