/*
 * Looks up module and export names in fixed tables built into the program; nothing is loaded from
 * disk. LoadDynamicLibrary compares the name against GModules without regard to case and returns a
 * pointer to the matching entry as the handle. GetDynamicLibraryProc then searches that entry's
 * export array with a case-sensitive compare.
 */
#include "System/DynamicLibrary.h"

#include "ShaderCompiler/DxcApi.h"

#include <cstring>
#include <strings.h>

struct FDynamicLibraryExport
{
	const char* Name;
	FProcAddress Address;
};

struct FDynamicLibrary
{
	const char* Name;
	const FDynamicLibraryExport* Exports;
	size_t ExportCount;
};

namespace
{
// dxcompiler.dll and dxil.dll both export their class factory under this name.
const FDynamicLibraryExport GDxcExports[] = {
	{ "DxcCreateInstance", reinterpret_cast<FProcAddress>(&DxcCreateInstance) },
};

// Both modules point at the same export table, so either handle gives the same DxcCreateInstance
// address.
FDynamicLibrary GModules[] = {
	{ "dxcompiler.dll", GDxcExports, sizeof(GDxcExports) / sizeof(GDxcExports[0]) },
	{ "dxil.dll", GDxcExports, sizeof(GDxcExports) / sizeof(GDxcExports[0]) },
};
} // namespace

FModuleHandle LoadDynamicLibrary(const char* name)
{
	if (name == nullptr)
		return nullptr;
	for (FDynamicLibrary& module : GModules)
		if (strcasecmp(module.Name, name) == 0)
			return &module;
	return nullptr;
}

FProcAddress GetDynamicLibraryProc(FModuleHandle module, const char* exportName)
{
	if (module == nullptr || exportName == nullptr)
		return nullptr;
	for (size_t i = 0; i < module->ExportCount; ++i)
		if (std::strcmp(module->Exports[i].Name, exportName) == 0)
			return module->Exports[i].Address;
	return nullptr;
}
