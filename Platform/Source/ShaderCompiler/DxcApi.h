/*
 * Declares the DXC COM interfaces with their interface ids, binds those ids for __uuidof, and
 * gives the class ids, container part kinds and the DxcCreateInstance entry point. A caller passes
 * a class id and an interface id to DxcCreateInstance and gets the object back. Blobs made through
 * IDxcLibrary then feed IDxcCompiler::Compile or IDxcContainerReflection::Load. A compile or
 * validation returns its output blob, status and messages through one IDxcOperationResult.
 */
#pragma once

// The DirectX Shader Compiler interfaces the engine calls, declared with the method order
// and identifiers of Microsoft's dxcapi.h, so code written against DXC builds unchanged.
//
// What stands behind them here (DxcCreateInstance):
// - CLSID_DxcLibrary: blobs over caller memory (CreateBlobWithEncodingFromPinned) and
//   copies; the other methods report E_NOTIMPL.
// - CLSID_DxcContainerReflection: reads a container (DxcContainer.h) and reflects its
//   'DXIL' parts as ID3D12LibraryReflection.
// - CLSID_DxcCompiler and CLSID_DxcValidator: no DXIL compiler or validator exists on this
//   platform; they are reported unavailable (E_NOINTERFACE, null out-pointer).

#include <wsl/winadapter.h>
#include <directx/d3d12shader.h>

// Only declared, because these appear solely as pointer parameters and so need no definition.
struct IMalloc;
struct IStream;

// One macro for Compile or Preprocess, passed in an array together with defineCount.
struct DxcDefine
{
	LPCWSTR Name;
	LPCWSTR Value;
};

// Every blob kind derives from this, so any blob can be passed where an IDxcBlob* is taken.
interface DECLSPEC_UUID("8BA5FB08-5195-40e2-AC58-0D989C3A0102") IDxcBlob : public IUnknown
{
	virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
	virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

// GetEncoding reports in pKnown whether pCodePage means anything; DXC_CP_ACP below is the unknown
// code page.
interface DECLSPEC_UUID("7241d424-2646-4191-97c0-98e96e42fc68") IDxcBlobEncoding : public IDxcBlob
{
	virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* pKnown, UINT32* pCodePage) = 0;
};

interface DECLSPEC_UUID("7f61fc7d-950d-467f-b3e3-3c02fb49187c") IDxcIncludeHandler : public IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR pFilename, IDxcBlob** ppIncludeSource) = 0;
};

// Callers reach methods by vtable slot, so the declaration order is the binary contract:
// reordering or inserting a method breaks code built against the same layout.
interface DECLSPEC_UUID("e5204dc7-d18c-4c3c-bdfb-851673980fe7") IDxcLibrary : public IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE SetMalloc(IMalloc* pMalloc) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* pBlob, UINT32 offset, UINT32 length, IDxcBlob** ppResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateBlobFromFile(LPCWSTR pFileName, UINT32* codePage, IDxcBlobEncoding** pBlobEncoding) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingFromPinned(LPCVOID pText, UINT32 size, UINT32 codePage,
		IDxcBlobEncoding** pBlobEncoding) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingOnHeapCopy(LPCVOID pText, UINT32 size, UINT32 codePage,
		IDxcBlobEncoding** pBlobEncoding) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingOnMalloc(LPCVOID pText, IMalloc* pIMalloc, UINT32 size, UINT32 codePage,
		IDxcBlobEncoding** pBlobEncoding) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateIncludeHandler(IDxcIncludeHandler** ppResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE CreateStreamFromBlobReadOnly(IDxcBlob* pBlob, IStream** ppStream) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetBlobAsUtf8(IDxcBlob* pBlob, IDxcBlobEncoding** pBlobEncoding) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetBlobAsUtf16(IDxcBlob* pBlob, IDxcBlobEncoding** pBlobEncoding) = 0;
};

// GetStatus gives the operation's outcome separately from each method's own return value, so a
// call can succeed while the compile itself failed.
interface DECLSPEC_UUID("CEDB484A-D4E9-445A-B991-CA21CA157DC2") IDxcOperationResult : public IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* pStatus) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** ppResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** ppErrors) = 0;
};

// Arguments and defines arrive as arrays with their counts, and results come back only through the
// IDxcOperationResult.
interface DECLSPEC_UUID("8c210bf3-011f-4422-8d70-6f9acb8db617") IDxcCompiler : public IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* pSource, LPCWSTR pSourceName, LPCWSTR pEntryPoint, LPCWSTR pTargetProfile,
		LPCWSTR* pArguments, UINT32 argCount, const DxcDefine* pDefines, UINT32 defineCount, IDxcIncludeHandler* pIncludeHandler,
		IDxcOperationResult** ppResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE Preprocess(IDxcBlob* pSource, LPCWSTR pSourceName, LPCWSTR* pArguments, UINT32 argCount,
		const DxcDefine* pDefines, UINT32 defineCount, IDxcIncludeHandler* pIncludeHandler, IDxcOperationResult** ppResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE Disassemble(IDxcBlob* pSource, IDxcBlobEncoding** ppDisassembly) = 0;
};

interface DECLSPEC_UUID("A6E82BD2-1FD7-4826-9811-2857E797F49A") IDxcValidator : public IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE Validate(IDxcBlob* pShader, UINT32 Flags, IDxcOperationResult** ppResult) = 0;
};

// After Load, parts are indexed from 0 to GetPartCount minus 1. FindFirstPartKind maps a kind such
// as DXC_PART_DXIL to that index for GetPartContent or GetPartReflection.
interface DECLSPEC_UUID("d2c21b26-8350-4bdc-976a-331ce6f4c54c") IDxcContainerReflection : public IUnknown
{
	virtual HRESULT STDMETHODCALLTYPE Load(IDxcBlob* pContainer) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetPartCount(UINT32* pResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetPartKind(UINT32 idx, UINT32* pResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetPartContent(UINT32 idx, IDxcBlob** ppResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE FindFirstPartKind(UINT32 kind, UINT32* pResult) = 0;
	virtual HRESULT STDMETHODCALLTYPE GetPartReflection(UINT32 idx, REFIID iid, void** ppvObject) = 0;
};

// Each id here must equal the DECLSPEC_UUID string on its interface, since __uuidof and
// IID_PPV_ARGS read these. ID3D12LibraryReflection is added for GetPartReflection.
__CRT_UUID_DECL(IDxcBlob, 0x8BA5FB08, 0x5195, 0x40e2, 0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02)
__CRT_UUID_DECL(IDxcBlobEncoding, 0x7241d424, 0x2646, 0x4191, 0x97, 0xc0, 0x98, 0xe9, 0x6e, 0x42, 0xfc, 0x68)
__CRT_UUID_DECL(IDxcIncludeHandler, 0x7f61fc7d, 0x950d, 0x467f, 0xb3, 0xe3, 0x3c, 0x02, 0xfb, 0x49, 0x18, 0x7c)
__CRT_UUID_DECL(IDxcLibrary, 0xe5204dc7, 0xd18c, 0x4c3c, 0xbd, 0xfb, 0x85, 0x16, 0x73, 0x98, 0x0f, 0xe7)
__CRT_UUID_DECL(IDxcOperationResult, 0xCEDB484A, 0xD4E9, 0x445A, 0xB9, 0x91, 0xCA, 0x21, 0xCA, 0x15, 0x7D, 0xC2)
__CRT_UUID_DECL(IDxcCompiler, 0x8c210bf3, 0x011f, 0x4422, 0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17)
__CRT_UUID_DECL(IDxcValidator, 0xA6E82BD2, 0x1FD7, 0x4826, 0x98, 0x11, 0x28, 0x57, 0xE7, 0x97, 0xF4, 0x9A)
__CRT_UUID_DECL(IDxcContainerReflection, 0xd2c21b26, 0x8350, 0x4bdc, 0x97, 0x6a, 0x33, 0x1c, 0xe6, 0xf4, 0xc5, 0x4c)
__CRT_UUID_DECL(ID3D12LibraryReflection, 0x8e349d19, 0x54db, 0x4a56, 0x9d, 0xc9, 0x11, 0x9d, 0x87, 0xbd, 0xb8, 0x04)

// Class identifiers.
constexpr CLSID CLSID_DxcCompiler = { 0x73e22d93, 0xe6ce, 0x47f3, { 0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0 } };
// constexpr at namespace scope gives each translation unit its own copy, so including this header
// in many files needs no separate definition.
constexpr CLSID CLSID_DxcLinker = { 0xef6a8087, 0xb0ea, 0x4d56, { 0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06 } };
constexpr CLSID CLSID_DxcLibrary = { 0x6245d6af, 0x66e0, 0x48fd, { 0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c } };
constexpr CLSID CLSID_DxcValidator = { 0x8ca3e215, 0xf728, 0x4cf3, { 0x8c, 0xdd, 0x88, 0xaf, 0x91, 0x75, 0x87, 0xa1 } };
constexpr CLSID CLSID_DxcContainerReflection = { 0xb9f54489, 0x55b8, 0x400c, { 0xba, 0x3a, 0x16, 0x75, 0xe4, 0x72, 0x8b, 0x91 } };

// Part kinds of a container (four characters read as a little-endian integer).
constexpr UINT32 DXC_PART_DXIL = 0x4C495844;            // 'DXIL'
// Worked example: 'P' is 0x50 in the low byte and 'V' is 0x56 in the high byte, giving 0x56495250.
constexpr UINT32 DXC_PART_PRIVATE_DATA = 0x56495250;    // 'PRIV'
constexpr UINT32 DXC_PART_ROOT_SIGNATURE = 0x30535452;  // 'RTS0'

// Code page 0: the bytes' encoding is not known.
constexpr UINT32 DXC_CP_ACP = 0;

// rclsid picks the class and riid the interface; the object is returned in *ppv.
HRESULT WINAPI DxcCreateInstance(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// Pointer type with the same signature, for code that holds the entry point as a function pointer.
typedef HRESULT(WINAPI* DxcCreateInstanceProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
