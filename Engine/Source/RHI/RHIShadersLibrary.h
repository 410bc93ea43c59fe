#pragma once

#include "Core/NameKey.h"
#include "RHI/RHIResource.h"
#include "ShaderCompiler/DxcApi.h"

#include <atomic>
#include <deque>
#include <string>
#include <vector>

// Creates a DXC object through "dxcompiler.dll"'s DxcCreateInstance, loaded on first use.
HRESULT CreateDxcInstance(REFCLSID classId, REFIID interfaceId, void** object);

// A DXC blob over bytes the engine holds: owned ones (aligned allocation, freed with the
// blob) or borrowed ones that must outlive it.
class IDxcRefBloob : public IDxcBlob
{
public:
    IDxcRefBloob(void* data, uint64_t size, bool owns) : Data(data), Size(size), Owns(owns ? 1 : 0) {}
    virtual ~IDxcRefBloob();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return Data; }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return SIZE_T(Size); }

private:
    void* Data;
    uint64_t Size;
    std::atomic<int32_t> References{1};
    uint8_t Owns;
};

// Resolves the includes of a library compile through the engine's file system, relative
// to the folder of the compiled file.
class IDxcIncludeHandlerImpl : public IDxcIncludeHandler
{
public:
    explicit IDxcIncludeHandlerImpl(const char* fileName) : FileName(fileName ? fileName : "") {}
    virtual ~IDxcIncludeHandlerImpl() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR fileName, IDxcBlob** includeSource) override;

private:
    std::atomic<int32_t> References{1};
    std::string FileName;
};

struct FRHIShaderLibraryExport
{
    std::string FunctionName;
    int32_t Stage = 0;
    uint32_t ExportIndex = 0; // part index << 16 | function index in the part
    std::wstring ReflectedName;
    std::wstring ExportName;
    std::wstring FunctionNameW;
};

// One compiled DXIL library: its container, the exports of its functions under names unique
// across libraries (they carry the library key) and the subobject that state objects include.
class FRHIShadersLibrary : public FRHIResource
{
public:
    FRHIShadersLibrary(FRHIDevice* device, const void* bytes, uint32_t size, FNameKey libraryKey);
    ~FRHIShadersLibrary() override;

    // Compiles an HLSL library file of the engine's file system and has it validated; the
    // signed container, or empty on any failure.
    static std::vector<uint8_t> CompileLibrary(const char* fileName, const char* targetProfile);

    void SetBytecode(const void* bytes, uint32_t size);
    void Parse();
    // The library reflection of a container part (the caller releases it), or null.
    ID3D12LibraryReflection* GetFunctionReflection(uint32_t partIndex) const;
    // The export index of the first export of that name and stage (size 4, stable for the
    // library's life), or null with the outputs untouched.
    const uint32_t* FindExport(const char* functionName, uint32_t* size, int32_t stage, std::wstring* exportName) const;

    const D3D12_STATE_SUBOBJECT& GetSubobject() const { return Subobject; }
    FNameKey GetLibraryKey() const { return LibraryKey; }
    const std::vector<uint8_t>& GetBytecode() const { return Bytecode; }
    const std::vector<uint8_t>& GetPrivateData() const { return PrivateData; }
    const std::deque<FRHIShaderLibraryExport>& GetExports() const { return Exports; }
    const std::vector<D3D12_EXPORT_DESC>& GetExportDescs() const { return ExportDescs; }

    // "Stage table": the resource type and export-name prefix of a shader version.
    static int32_t StageFromVersion(uint32_t version, const char** prefix);
    // The plain function name of a reflected (decorated) name.
    static std::string ShortenFunctionName(const char* reflectedName);

private:
    void RefreshDescription();

    FNameKey LibraryKey;
    D3D12_DXIL_LIBRARY_DESC LibraryDesc{};
    D3D12_STATE_SUBOBJECT Subobject{};
    std::vector<uint8_t> Bytecode;
    std::vector<uint8_t> PrivateData;
    std::vector<D3D12_EXPORT_DESC> ExportDescs;
    // A deque: the descriptions and FindExport's results point into records, which must
    // never move when later parses append records.
    std::deque<FRHIShaderLibraryExport> Exports;
};
