/*
 * Builds DXIL libraries for ray tracing state objects. CompileLibrary reads an HLSL file through
 * the engine's file system and compiles it with dxcompiler.dll, while IDxcIncludeHandlerImpl
 * serves the includes. It then signs the result with the validator from dxil.dll. An
 * FRHIShadersLibrary copies such bytecode, and Parse walks its container parts with DXC reflection
 * to record one export per distinct function name, renamed with a stage prefix and the library
 * key. RefreshDescription then points the D3D12 library description and subobject at the bytecode
 * and export descriptions, so Parse must run before it, and both must run again after every
 * bytecode change.
 */
#include "RHI/RHIShadersLibrary.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIReleaseOnExit.h"
#include "System/DynamicLibrary.h"

#include <cstdio>
#include <cstring>

namespace
{
// Narrow text in the ANSI code page: every byte is one character.
std::wstring Widen(const char* text)
{
    std::wstring out;
    // Each byte becomes the code point of its unsigned value, so byte 0xE9 widens to U+00E9 rather
    // than to a negative value; a null pointer gives an empty string.
    for (const char* c = text; c && *c; ++c)
        out.push_back(wchar_t(static_cast<unsigned char>(*c)));
    return out;
}

// The reverse of Widen: code points below 256 become one byte each and every other one becomes
// '?', so such names cannot round-trip.
std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (const wchar_t* c = text; c && *c; ++c)
        out.push_back(*c < 256 ? char(*c) : '?');
    return out;
}

// Reads a whole stream into a 16-byte-aligned block for an owning blob; null on failure.
IDxcRefBloob* ReadIntoBlob(FStreamBase* stream)
{
    // The size is taken from the stream before reading, and a negative size counts as failure. The
    // blob returned starts with one reference, which passes to the caller.
    const int64_t size = stream->GetSize();
    if (size < 0)
        return nullptr;
    // One byte more than the content is requested, so an empty stream never asks for a zero-byte
    // block and still yields a blob of size 0.
    void* data = AlignedAlloc(size_t(size) + 1, 16);
    if (!data)
        return nullptr;
    // A short read frees the block here, since the blob that would own it is never made.
    if (size > 0 && stream->Read(data, size) != size)
    {
        AlignedFree(data);
        return nullptr;
    }
    return new IDxcRefBloob(data, uint64_t(size), true);
}

std::string ReadErrorText(IDxcBlobEncoding* errors)
{
    std::string text;
    // Exactly GetBufferSize bytes are copied, so the text need not be terminated; a missing buffer
    // or a zero size gives an empty string.
    if (errors && errors->GetBufferPointer() && errors->GetBufferSize())
        text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    return text;
}

// Loads the module and looks up its DxcCreateInstance export, logging the given fatal message for
// whichever step fails. The module handle is never freed here, so the returned function stays
// callable.
DxcCreateInstanceProc ResolveFactory(const char* moduleName, const char* loadMessage, const char* procMessage)
{
    FModuleHandle module = LoadDynamicLibrary(moduleName);
    if (!module)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", loadMessage);
        return nullptr;
    }
    auto proc = reinterpret_cast<DxcCreateInstanceProc>(GetDynamicLibraryProc(module, "DxcCreateInstance"));
    if (!proc)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", procMessage);
    return proc;
}

HRESULT CreateValidatorInstance(REFCLSID classId, REFIID interfaceId, void** object)
{
    // The static is initialised only on the first call, so the DLL is loaded a single time. A
    // failed lookup is cached as well, and every later call returns E_FAIL without retrying.
    static const DxcCreateInstanceProc create =
        ResolveFactory("dxil.dll", "Cannot load dxil.dll !", "Cannot get proc address [dxil.dll:DxcCreateInstance] !");
    if (!create)
        return E_FAIL;
    return create(classId, interfaceId, object);
}

// Answers IUnknown and IDxcBlob with self plus one added reference. Any other interface clears the
// output and returns E_NOINTERFACE, and a null output slot gives E_POINTER.
HRESULT SharedQueryInterface(IUnknown* self, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(IDxcBlob))
    {
        self->AddRef();
        *object = self;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}
} // namespace

HRESULT CreateDxcInstance(REFCLSID classId, REFIID interfaceId, void** object)
{
    // Uses the same once-only resolution as the validator factory: the first call loads
    // dxcompiler.dll and keeps either its function or its failure for the life of the program.
    static const DxcCreateInstanceProc create = ResolveFactory("dxcompiler.dll", "Cannot load dxcompiler.dll !",
        "Cannot get proc address [dxcompiler.dll:DxcCreateInstance] !");
    if (!create)
        return E_FAIL;
    return create(classId, interfaceId, object);
}

// ---- IDxcRefBloob ----

IDxcRefBloob::~IDxcRefBloob()
{
    // Only owned data is freed; borrowed bytes, such as a library's Bytecode, stay with their
    // holder.
    if (Owns)
        AlignedFree(Data);
}

HRESULT IDxcRefBloob::QueryInterface(REFIID riid, void** object)
{
    return SharedQueryInterface(this, riid, object);
}

ULONG IDxcRefBloob::AddRef()
{
    return ULONG(++References);
}

ULONG IDxcRefBloob::Release()
{
    // The atomic decrement returns the new count, so exactly one caller sees zero and deletes. The
    // value returned comes from that result, not from the member after the delete.
    const int32_t left = --References;
    if (left == 0)
        delete this;
    return ULONG(left);
}

// ---- IDxcIncludeHandlerImpl ----

HRESULT IDxcIncludeHandlerImpl::QueryInterface(REFIID riid, void** object)
{
    return SharedQueryInterface(this, riid, object);
}

ULONG IDxcIncludeHandlerImpl::AddRef()
{
    return ULONG(++References);
}

ULONG IDxcIncludeHandlerImpl::Release()
{
    // As in IDxcRefBloob, the caller that brings the count to zero deletes the handler.
    const int32_t left = --References;
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT IDxcIncludeHandlerImpl::LoadSource(LPCWSTR fileName, IDxcBlob** includeSource)
{
    // A null output slot fails at once; otherwise the slot is set to null first, so every later
    // failure leaves it null.
    if (!includeSource)
        return E_FAIL;
    *includeSource = nullptr;
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    if (!fileName || !files)
        return E_FAIL;
    // Next to a file at the root the include is its bare name: a leading separator would read
    // as an absolute name, which the loose-file lookup refuses.
    const std::string parent = FFileSystemManager::GetParentPath(FileName.c_str());
    // For a compiled file "Shaders/Lib.hlsl" whose parent path is "Shaders", the include
    // L"Common.hlsli" opens "Shaders/Common.hlsli". Include names are narrowed, so any character
    // above 255 turns into '?'.
    const std::string path = parent.empty() ? Narrow(fileName) : parent + "/" + Narrow(fileName);
    FComPointer<FStreamBase> stream = files->Open(path.c_str());
    if (!stream)
        return E_FAIL;
    // The blob's single reference is handed to DXC through includeSource. The stream is released
    // when its pointer leaves scope.
    IDxcRefBloob* blob = ReadIntoBlob(stream.Get());
    if (!blob)
        return E_FAIL;
    *includeSource = blob;
    return S_OK;
}

// ---- FRHIShadersLibrary ----

FRHIShadersLibrary::FRHIShadersLibrary(FRHIDevice* device, const void* bytes, uint32_t size, FNameKey libraryKey)
    : FRHIResource(FRHIRT_ShadersLibrary, device), LibraryKey(libraryKey)
{
    // Null bytes or a size of 0 leave Bytecode empty, and Parse still runs on it.
    if (bytes && size)
        Bytecode.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    // Parse fills Exports and ExportDescs before RefreshDescription reads their sizes and
    // addresses.
    Parse();
    RefreshDescription();
}

FRHIShadersLibrary::~FRHIShadersLibrary() = default;

void FRHIShadersLibrary::SetBytecode(const void* bytes, uint32_t size)
{
    // Clearing first matters when the new input is null or empty; without it, the old bytes would
    // stay.
    Bytecode.clear();
    if (bytes && size)
        Bytecode.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    // The assign may move the buffer, so the description is refreshed after every change. Records
    // from the previous bytecode stay in Exports, because Parse only appends.
    Parse();
    RefreshDescription();
}

void FRHIShadersLibrary::RefreshDescription()
{
    // The subobject points at LibraryDesc, which in turn points at Bytecode and ExportDescs, all
    // members of this object. The subobject is therefore valid only while this library lives and
    // until the next SetBytecode.
    LibraryDesc.DXILLibrary.pShaderBytecode = Bytecode.data();
    LibraryDesc.DXILLibrary.BytecodeLength = Bytecode.size();
    LibraryDesc.NumExports = UINT(ExportDescs.size());
    LibraryDesc.pExports = ExportDescs.empty() ? nullptr : ExportDescs.data();
    Subobject.Type = D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY;
    Subobject.pDesc = &LibraryDesc;
}

int32_t FRHIShadersLibrary::StageFromVersion(uint32_t version, const char** prefix)
{
    struct FStage
    {
        const char* Prefix;
        int32_t Type;
    };
    static const FStage stages[] = {
        {"PS", FRHIRT_FragmentShader},
        {"VS", FRHIRT_VertexShader},
        {"GS", FRHIRT_GeometryShader},
        {"HS", FRHIRT_HullShader},
        {"DS", FRHIRT_DomainShader},
        {"CS", FRHIRT_ComputeShader},
        {"UNKNOWN", 0},
        {"RG", FRHIRT_RayGenShader},
        {"RI", FRHIRT_RayIntersectionShader},
        {"RAH", FRHIRT_RayAnyHitShader},
        {"RH", FRHIRT_RayHitShader},
        {"RM", FRHIRT_RayMissShader},
    };
    // The upper 16 bits select the row: 0x00070000 gives index 7, which is "RG" with
    // FRHIRT_RayGenShader. Any index past the last row falls back to row 6, "UNKNOWN" with type 0.
    const uint32_t type = version >> 16;
    const FStage& stage = type < sizeof(stages) / sizeof(stages[0]) ? stages[type] : stages[6];
    if (prefix)
        *prefix = stage.Prefix;
    return stage.Type;
}

std::string FRHIShadersLibrary::ShortenFunctionName(const char* reflectedName)
{
    if (!reflectedName)
        return std::string();
    // "\x01?Name@@..." gives Name; without '?' the name starts at the beginning. Without an
    // at sign after the start, the rest of the name is kept.
    const char* start = strchr(reflectedName, '?');
    start = start ? start + 1 : reflectedName;
    const char* end = strchr(start, '@');
    return end ? std::string(start, end) : std::string(start);
}

void FRHIShadersLibrary::Parse()
{
    FReleaseOnExit<IDxcLibrary> library;
    FReleaseOnExit<IDxcContainerReflection> reflection;
    FReleaseOnExit<IDxcBlobEncoding> blob;
    // The three steps run in order and stop at the first failure. The pinned blob refers to
    // Bytecode without copying it, so Bytecode must stay unchanged while the blob is in use.
    if (FAILED(CreateDxcInstance(CLSID_DxcLibrary, __uuidof(IDxcLibrary), reinterpret_cast<void**>(&library.Object))) ||
        FAILED(CreateDxcInstance(CLSID_DxcContainerReflection, __uuidof(IDxcContainerReflection),
            reinterpret_cast<void**>(&reflection.Object))) ||
        FAILED(library.Object->CreateBlobWithEncodingFromPinned(Bytecode.data(), UINT32(Bytecode.size()), 0, &blob.Object)))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to load library !");
        return;
    }
    // Only the blob is needed from the library object, so it is released now; clearing the pointer
    // leaves nothing for the scope guard.
    library.Object->Release();
    library.Object = nullptr;
    if (FAILED(reflection.Object->Load(blob.Object)))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to load library !");
        return;
    }
    UINT32 partCount = 0;
    reflection.Object->GetPartCount(&partCount);
    for (UINT32 part = 0; part < partCount; ++part)
    {
        UINT32 kind = 0;
        if (FAILED(reflection.Object->GetPartKind(part, &kind)))
            continue;
        // Private data is copied out. When several such parts exist, the last non-empty one wins.
        if (kind == DXC_PART_PRIVATE_DATA)
        {
            FReleaseOnExit<IDxcBlob> content;
            if (SUCCEEDED(reflection.Object->GetPartContent(part, &content.Object)) && content.Object &&
                content.Object->GetBufferPointer() && content.Object->GetBufferSize())
            {
                const uint8_t* bytes = static_cast<const uint8_t*>(content.Object->GetBufferPointer());
                PrivateData.assign(bytes, bytes + content.Object->GetBufferSize());
            }
            continue;
        }
        if (kind != DXC_PART_DXIL)
            continue;
        FReleaseOnExit<ID3D12LibraryReflection> libraryReflection;
        if (FAILED(reflection.Object->GetPartReflection(part, IID_ID3D12LibraryReflection,
                reinterpret_cast<void**>(&libraryReflection.Object))) ||
            !libraryReflection.Object)
            continue;
        D3D12_LIBRARY_DESC libraryDesc{};
        if (FAILED(libraryReflection.Object->GetDesc(&libraryDesc)))
            continue;
        // The export index keeps each half in 16 bits.
        if (part > 0xFFFF)
            break;
        // A part index above 0xFFFF no longer fits the upper half, so the scan stops there.
        // Functions past index 0xFFFF are skipped by this loop bound for the same reason.
        for (UINT function = 0; function < libraryDesc.FunctionCount && function <= 0xFFFF; ++function)
        {
            ID3D12FunctionReflection* functionReflection = libraryReflection.Object->GetFunctionByIndex(INT(function));
            D3D12_FUNCTION_DESC desc{};
            if (!functionReflection || FAILED(functionReflection->GetDesc(&desc)))
                continue;
            const char* reflectedName = desc.Name ? desc.Name : "";
            const char* prefix = nullptr;
            // The stage found here is the one FindExport compares, and the prefix starts the
            // export name.
            const int32_t stage = StageFromVersion(desc.Version, &prefix);
            const std::string functionName = ShortenFunctionName(reflectedName);
            char exportName[256];
            // With prefix "RG" and LibraryKey 0x0000000100000002, the name starts
            // "RG_00000001_00000002_" and is followed by the full reflected name. snprintf cuts it
            // at 255 characters, and every '@' it copies becomes '_'.
            snprintf(exportName, sizeof(exportName), "%s_%08X_%08X_%s", prefix, uint32_t(LibraryKey >> 32),
                uint32_t(LibraryKey & 0xFFFFFFFFu), reflectedName);
            for (char* c = exportName; *c; ++c)
                if (*c == '@')
                    *c = '_';
            // Duplicates are matched on the short name alone, across all parts and earlier parses,
            // whatever their stage.
            bool known = false;
            for (const FRHIShaderLibraryExport& existing : Exports)
                if (existing.FunctionName == functionName)
                    known = true;
            if (known)
                continue; // the first function of a name wins
            FRHIShaderLibraryExport record;
            record.FunctionName = functionName;
            record.Stage = stage;
            // Part 2 with function 3 gives the index 0x00020003.
            record.ExportIndex = (part << 16) | function;
            record.ReflectedName = Widen(reflectedName);
            record.ExportName = Widen(exportName);
            record.FunctionNameW = Widen(functionName.c_str());
            Exports.push_back(std::move(record));
        }
    }
    // Descriptions are rebuilt over every record. Name holds the unique export name and
    // ExportToRename holds the short function name it replaces. Both point into Exports, whose
    // deque storage does not move on append.
    ExportDescs.resize(Exports.size());
    for (size_t i = 0; i < Exports.size(); ++i)
    {
        ExportDescs[i].Name = Exports[i].ExportName.c_str();
        ExportDescs[i].ExportToRename = Exports[i].FunctionNameW.c_str();
        ExportDescs[i].Flags = D3D12_EXPORT_FLAG_NONE;
    }
}

ID3D12LibraryReflection* FRHIShadersLibrary::GetFunctionReflection(uint32_t partIndex) const
{
    // The blob borrows Bytecode without owning it. Its own reference is dropped once Load has run,
    // whether Load succeeded or not.
    IDxcRefBloob* blob = new IDxcRefBloob(const_cast<uint8_t*>(Bytecode.data()), Bytecode.size(), false);
    FReleaseOnExit<IDxcContainerReflection> reflection;
    if (FAILED(CreateDxcInstance(CLSID_DxcContainerReflection, __uuidof(IDxcContainerReflection),
            reinterpret_cast<void**>(&reflection.Object))) ||
        FAILED(reflection.Object->Load(blob)))
    {
        blob->Release();
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to load library !");
        return nullptr;
    }
    blob->Release();
    ID3D12LibraryReflection* library = nullptr;
    // On success, the returned interface carries a reference that the caller must release.
    if (FAILED(reflection.Object->GetPartReflection(partIndex, IID_ID3D12LibraryReflection, reinterpret_cast<void**>(&library))))
        return nullptr;
    return library;
}

const uint32_t* FRHIShadersLibrary::FindExport(const char* functionName, uint32_t* size, int32_t stage,
    std::wstring* exportName) const
{
    if (!functionName)
        return nullptr;
    // A linear search in which the first record matching both stage and short name wins. The
    // returned pointer refers into that record, so it stays valid while Exports holds it.
    for (const FRHIShaderLibraryExport& record : Exports)
        if (record.Stage == stage && record.FunctionName == functionName)
        {
            if (size)
                *size = 4;
            if (exportName)
                *exportName = record.ExportName;
            return &record.ExportIndex;
        }
    return nullptr;
}

std::vector<uint8_t> FRHIShadersLibrary::CompileLibrary(const char* fileName, const char* targetProfile)
{
    std::vector<uint8_t> output;
    FReleaseOnExit<IDxcCompiler> compiler;
    // Each early return gives an empty vector, which callers read as failure.
    if (FAILED(CreateDxcInstance(CLSID_DxcCompiler, __uuidof(IDxcCompiler), reinterpret_cast<void**>(&compiler.Object))) ||
        !compiler.Object)
        return output;
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    if (!files || !fileName)
        return output;
    FReleaseOnExit<IDxcRefBloob> source;
    {
        // The stream lives only in this block, so it is released before compiling.
        FComPointer<FStreamBase> stream = files->Open(fileName);
        if (!stream)
            return output;
        source.Object = ReadIntoBlob(stream.Get());
    }
    if (!source.Object)
        return output;
    const std::wstring wideName = Widen(fileName);
    const std::wstring wideProfile = Widen(targetProfile);
    FReleaseOnExit<IDxcIncludeHandlerImpl> includes;
    // The handler takes the compiled file's name so that includes resolve next to that file. Its
    // initial reference belongs to the scope guard.
    includes.Object = new IDxcIncludeHandlerImpl(fileName);
    LPCWSTR arguments[] = {L"/auto-binding-space 0", L"/O3", L"/Gfp", L"/Zpr"};
    const DxcDefine defines[] = {{L"PLATFORM_HLSL_DX11", L"1"}, {L"PLATFORM_HLSL_DX12", L"1"}};
    FReleaseOnExit<IDxcOperationResult> result;
    // The argument and define counts, 4 and 2, must match the arrays above.
    if (FAILED(compiler.Object->Compile(source.Object, wideName.c_str(), L"", wideProfile.c_str(), arguments, 4, defines, 2,
            includes.Object, &result.Object)) ||
        !result.Object)
        return output;
    HRESULT status = E_FAIL;
    // A Compile call that succeeds can still report a failed compile through this status, and the
    // status alone decides whether any bytecode is taken.
    result.Object->GetStatus(&status);
    FReleaseOnExit<IDxcBlobEncoding> errors;
    result.Object->GetErrorBuffer(&errors.Object);
    (void)ReadErrorText(errors.Object); // warnings and errors are not reported
    if (FAILED(status))
        return output;
    FReleaseOnExit<IDxcBlob> code;
    if (SUCCEEDED(result.Object->GetResult(&code.Object)) && code.Object && code.Object->GetBufferSize())
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(code.Object->GetBufferPointer());
        // The bytes are copied so that they outlive the result blob, which its scope guard
        // releases.
        output.assign(bytes, bytes + code.Object->GetBufferSize());
    }
    if (output.empty())
        return output;

    // Validation signs the container; an unsigned one is of no use to the runtime.
    FReleaseOnExit<IDxcValidator> validator;
    FReleaseOnExit<IDxcOperationResult> validation;
    // This blob borrows output's buffer, so output must not reallocate while the blob is alive.
    IDxcRefBloob* unsignedBlob = new IDxcRefBloob(output.data(), output.size(), false);
    HRESULT validated = E_FAIL;
    if (SUCCEEDED(CreateValidatorInstance(CLSID_DxcValidator, __uuidof(IDxcValidator), reinterpret_cast<void**>(&validator.Object))) &&
        validator.Object)
        validated = validator.Object->Validate(unsignedBlob, 0, &validation.Object);
    if (SUCCEEDED(validated) && validation.Object)
    {
        FReleaseOnExit<IDxcBlob> signedBlob;
        if (SUCCEEDED(validation.Object->GetResult(&signedBlob.Object)) && signedBlob.Object && signedBlob.Object->GetBufferSize())
        {
            const uint8_t* bytes = static_cast<const uint8_t*>(signedBlob.Object->GetBufferPointer());
            std::vector<uint8_t> signedBytes(bytes, bytes + signedBlob.Object->GetBufferSize());
            // The borrowed blob is released before the swap, because the swap hands output's old
            // buffer to signedBytes, which frees it at the end of this block.
            unsignedBlob->Release();
            unsignedBlob = nullptr;
            output.swap(signedBytes);
        }
    }
    else
    {
        // A validator that cannot be loaded, or a failed Validate call, clears output, so this
        // branch never returns unsigned bytes.
        if (validation.Object)
        {
            FReleaseOnExit<IDxcBlobEncoding> validationErrors;
            validation.Object->GetErrorBuffer(&validationErrors.Object);
            (void)ReadErrorText(validationErrors.Object);
        }
        output.clear();
    }
    // When no signed copy replaced output, the borrowed blob is released here instead.
    if (unsignedBlob)
        unsignedBlob->Release();
    return output;
}
