/*
 * Checks that LoadDynamicLibrary gives a handle for exactly the names marked Known, and that each
 * such handle's DxcCreateInstance export builds a library object but refuses the compiler.
 */
#include "ShaderCompiler/DxcApi.h"
#include "System/DynamicLibrary.h"

#include <gtest/gtest.h>

TEST(DynamicLibrary, OnlyTheShaderCompilerModulesResolve)
{
	// Known tells whether a handle is expected: the upper-case name expects one, while the name
	// without extension, the empty name and null do not.
	const struct
	{
		const char* Name;
		bool Known;
	} modules[] = {
		{ "dxcompiler.dll", true },
		{ "dxil.dll", true },
		{ "DXCOMPILER.DLL", true },
		{ "d3dcompiler_47.dll", false },
		{ "dxcompiler", false },
		{ "", false },
		{ nullptr, false },
	};
	for (const auto& module : modules)
	{
		FModuleHandle handle = LoadDynamicLibrary(module.Name);
		EXPECT_EQ(handle != nullptr, module.Known) << (module.Name ? module.Name : "(null)");
		if (!handle)
			continue;
		auto create = reinterpret_cast<DxcCreateInstanceProc>(GetDynamicLibraryProc(handle, "DxcCreateInstance"));
		ASSERT_NE(create, nullptr);
		// The export really creates objects: a library object works, the compiler is absent.
		IDxcLibrary* library = nullptr;
		EXPECT_EQ(create(CLSID_DxcLibrary, __uuidof(IDxcLibrary), reinterpret_cast<void**>(&library)), S_OK);
		ASSERT_NE(library, nullptr);
		library->Release();
		IDxcCompiler* compiler = nullptr;
		// A failing HRESULT is negative, and the out pointer must stay null.
		EXPECT_LT(create(CLSID_DxcCompiler, __uuidof(IDxcCompiler), reinterpret_cast<void**>(&compiler)), 0);
		EXPECT_EQ(compiler, nullptr);
		EXPECT_EQ(GetDynamicLibraryProc(handle, "DxcCreateInstance2"), nullptr);
		EXPECT_EQ(GetDynamicLibraryProc(handle, nullptr), nullptr);
	}
	EXPECT_EQ(GetDynamicLibraryProc(nullptr, "DxcCreateInstance"), nullptr);
}
