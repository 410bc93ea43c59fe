#pragma once

// The shader compiler functions of D3DCompiler, over glslang (HLSL to SPIR-V) and
// SPIRV-Cross (reflection). The "bytecode" is our container (ShaderContainer.h).

#include <wsl/winadapter.h>
#include <directx/d3dcommon.h>
#include <directx/d3d12shader.h>

#define D3DCOMPILE_DEBUG (1 << 0)
#define D3DCOMPILE_SKIP_VALIDATION (1 << 1)
#define D3DCOMPILE_SKIP_OPTIMIZATION (1 << 2)
#define D3DCOMPILE_PACK_MATRIX_ROW_MAJOR (1 << 3)
#define D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR (1 << 4)
#define D3DCOMPILE_PARTIAL_PRECISION (1 << 5)
#define D3DCOMPILE_AVOID_FLOW_CONTROL (1 << 9)
#define D3DCOMPILE_PREFER_FLOW_CONTROL (1 << 10)
#define D3DCOMPILE_ENABLE_STRICTNESS (1 << 11)
#define D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY (1 << 12)
#define D3DCOMPILE_IEEE_STRICTNESS (1 << 13)
#define D3DCOMPILE_OPTIMIZATION_LEVEL0 (1 << 14)
#define D3DCOMPILE_OPTIMIZATION_LEVEL1 0
#define D3DCOMPILE_OPTIMIZATION_LEVEL2 ((1 << 14) | (1 << 15))
#define D3DCOMPILE_OPTIMIZATION_LEVEL3 (1 << 15)
#define D3DCOMPILE_WARNINGS_ARE_ERRORS (1 << 18)

// The include handler D3D offers for files beside the source; not supported here (no
// source file path exists for in-memory compiles): includes then fail.
#define D3D_COMPILE_STANDARD_FILE_INCLUDE ((ID3DInclude*)(UINT_PTR)1)

typedef enum D3D_BLOB_PART
{
	D3D_BLOB_INPUT_SIGNATURE_BLOB,
	D3D_BLOB_OUTPUT_SIGNATURE_BLOB,
	D3D_BLOB_INPUT_AND_OUTPUT_SIGNATURE_BLOB,
	D3D_BLOB_PATCH_CONSTANT_SIGNATURE_BLOB,
	D3D_BLOB_ALL_SIGNATURE_BLOB,
	D3D_BLOB_DEBUG_INFO,
	D3D_BLOB_LEGACY_SHADER,
	D3D_BLOB_XNA_PREPASS_SHADER,
	D3D_BLOB_XNA_SHADER,
	D3D_BLOB_PDB,
	D3D_BLOB_PRIVATE_DATA,
	D3D_BLOB_ROOT_SIGNATURE,
	D3D_BLOB_DEBUG_NAME,
	D3D_BLOB_TEST_ALTERNATE_SHADER = 0x8000,
	D3D_BLOB_TEST_COMPILE_DETAILS,
	D3D_BLOB_TEST_COMPILE_PERF,
	D3D_BLOB_TEST_COMPILE_REPORT,
} D3D_BLOB_PART;

// Lets __uuidof / IID_PPV_ARGS name the reflection interfaces.
__CRT_UUID_DECL(ID3D12ShaderReflection, 0x5a58797d, 0xa72c, 0x478d, 0x8b, 0xa2, 0xef, 0xc6, 0xb0, 0xef, 0xe8, 0x8e)

// Compiles HLSL for a target "vs_5_0", "ps_5_1", "cs_6_0", ... ({vs, ps, gs, hs, ds, cs} x
// {4_0, 5_0, 5_1, 6_0, 6_1}). Registers rN, spaceS become descriptor set S, binding
// N + the class base of ShaderContainer.h; a register outside its class range is an error.
HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName, const D3D_SHADER_MACRO* pDefines,
	ID3DInclude* pInclude, LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2, ID3DBlob** ppCode,
	ID3DBlob** ppErrorMsgs);

// Reflection of our bytecode; pInterface must be IID_ID3D12ShaderReflection.
HRESULT WINAPI D3DReflect(LPCVOID pSrcData, SIZE_T SrcDataSize, REFIID pInterface, void** ppReflector);

// Our bytecode carries no parts: every part is reported absent (E_FAIL), as D3D does for a
// part the bytecode lacks.
HRESULT WINAPI D3DGetBlobPart(LPCVOID pSrcData, SIZE_T SrcDataSize, D3D_BLOB_PART Part, UINT Flags, ID3DBlob** ppPart);

HRESULT WINAPI D3DCreateBlob(SIZE_T Size, ID3DBlob** ppBlob);

// DXC (shader model 6 libraries): see DxcApi.h. The compiler and the validator are reported
// unavailable (E_NOINTERFACE, null out-pointer), so callers take their failure path.
HRESULT WINAPI DxcCreateInstance(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
