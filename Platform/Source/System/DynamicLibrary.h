#pragma once

// Run-time module loading with the meaning of LoadLibraryA and GetProcAddress. The modules
// the engine loads by name are built into the program: "dxcompiler.dll" and "dxil.dll"
// (the DirectX Shader Compiler and its validator) resolve to tables giving
// "DxcCreateInstance"; every other name fails, as a missing DLL would.

struct FDynamicLibrary;
typedef FDynamicLibrary* FModuleHandle;
typedef void (*FProcAddress)();

// Null when the module is not known. Names compare without regard to ASCII case, as
// Windows module names do. A handle stays valid for the life of the process.
FModuleHandle LoadDynamicLibrary(const char* name);
// Null for a null handle or an export the module does not have.
FProcAddress GetDynamicLibraryProc(FModuleHandle module, const char* exportName);
