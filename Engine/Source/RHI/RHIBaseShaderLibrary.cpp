// The library road of shader stages and the layout changes used while ray shaders of one set
// are given one parameter layout.

#include "RHI/RHIBaseShader.h"

#include "Core/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
// Presents a library function as a shader reflection, so one reflection pass serves both
// roads. Holds the library reflection that owns the function.
class FFunctionShaderReflection final : public ID3D12ShaderReflection
{
public:
    // Takes over one reference to library, which OpenLibraryReflection obtained; function belongs
    // to that library.
    FFunctionShaderReflection(ID3D12LibraryReflection* library, ID3D12FunctionReflection* function)
        : Library(library), Function(function)
    {
    }
    // ID3D12FunctionReflection is not a COM object and lives as long as its library, so only the
    // library reference is released.
    ~FFunctionShaderReflection() { Library->Release(); }

    // Answers no interface query, itself included; callers use the object only through the methods
    // below.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Atomic count starting at 1 for the creator; the object deletes itself when Release brings it
    // to 0.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --References;
        if (left == 0)
            delete this;
        return left;
    }
    // Fills only the fields a function description shares with a shader description; every other
    // field stays zero, so a reflection pass that reads input or output parameter counts sees 0.
    HRESULT STDMETHODCALLTYPE GetDesc(D3D12_SHADER_DESC* desc) override
    {
        D3D12_FUNCTION_DESC function{};
        if (!desc || FAILED(Function->GetDesc(&function)))
            return E_FAIL;
        memset(desc, 0, sizeof(*desc));
        desc->Version = function.Version;
        desc->Creator = function.Creator;
        desc->ConstantBuffers = function.ConstantBuffers;
        desc->BoundResources = function.BoundResources;
        desc->InstructionCount = function.InstructionCount;
        return S_OK;
    }
    ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByIndex(UINT index) override
    {
        return Function->GetConstantBufferByIndex(index);
    }
    ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByName(LPCSTR name) override
    {
        return Function->GetConstantBufferByName(name);
    }
    HRESULT STDMETHODCALLTYPE GetResourceBindingDesc(UINT index, D3D12_SHADER_INPUT_BIND_DESC* desc) override
    {
        return Function->GetResourceBindingDesc(index, desc);
    }
    // A function has parameters instead of signatures (AppendFunctionParameters).
    HRESULT STDMETHODCALLTYPE GetInputParameterDesc(UINT, D3D12_SIGNATURE_PARAMETER_DESC*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetOutputParameterDesc(UINT, D3D12_SIGNATURE_PARAMETER_DESC*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetPatchConstantParameterDesc(UINT, D3D12_SIGNATURE_PARAMETER_DESC*) override
    {
        return E_INVALIDARG;
    }
    ID3D12ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByName(LPCSTR name) override
    {
        return Function->GetVariableByName(name);
    }
    HRESULT STDMETHODCALLTYPE GetResourceBindingDescByName(LPCSTR name, D3D12_SHADER_INPUT_BIND_DESC* desc) override
    {
        return Function->GetResourceBindingDescByName(name, desc);
    }
    UINT STDMETHODCALLTYPE GetMovInstructionCount() override { return 0; }
    UINT STDMETHODCALLTYPE GetMovcInstructionCount() override { return 0; }
    UINT STDMETHODCALLTYPE GetConversionInstructionCount() override { return 0; }
    UINT STDMETHODCALLTYPE GetBitwiseInstructionCount() override { return 0; }
    D3D_PRIMITIVE STDMETHODCALLTYPE GetGSInputPrimitive() override { return D3D_PRIMITIVE_UNDEFINED; }
    BOOL STDMETHODCALLTYPE IsSampleFrequencyShader() override { return FALSE; }
    UINT STDMETHODCALLTYPE GetNumInterfaceSlots() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetMinFeatureLevel(D3D_FEATURE_LEVEL*) override { return E_NOTIMPL; }
    // A library function has no thread-group size here: each non-null output gets 0 and the total
    // returned is 0.
    UINT STDMETHODCALLTYPE GetThreadGroupSize(UINT* x, UINT* y, UINT* z) override
    {
        for (UINT* value : {x, y, z})
            if (value)
                *value = 0;
        return 0;
    }
    UINT64 STDMETHODCALLTYPE GetRequiresFlags() override { return 0; }

private:
    std::atomic<ULONG> References{1};
    ID3D12LibraryReflection* Library;
    ID3D12FunctionReflection* Function;
};

// True for parameter type values 50 to 65 and 73 to 75; AddParameters marks these in the
// template's resource slots.
bool MarksShaderResource(uint32_t type)
{
    return (type >= 50 && type <= 65) || (type >= 73 && type <= 75);
}
} // namespace

// With a null library or an export that FindExport cannot locate, the shader is left without
// bytecode. The bytecode stored is the export's index words, which OpenLibraryReflection decodes;
// a failed reflection after that logs the caller's message as fatal.
void FRHIBaseShader::ConstructFromLibrary(FRHIShadersLibrary* library, const char* exportName, const char* message)
{
    Library = library;
    if (!library)
        return;
    uint32_t size = 0;
    const uint32_t* index = library->FindExport(exportName, &size, GetType(), &ExportName);
    if (!index)
        return;
    if (SetBytecode(index, size) && !Reflect(true, 0))
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", message);
}

// The first 4 bytes of Bytecode hold the export index: the high 16 bits choose the library
// reflection, the low 16 the function in it, e.g. 0x00020005 gives library 2, function 5. On
// success the caller owns *reflection, which holds the library reference; *function stays valid
// only while that reflection lives.
bool FRHIBaseShader::OpenLibraryReflection(ID3D12ShaderReflection** reflection, ID3D12FunctionReflection** function) const
{
    *reflection = nullptr;
    *function = nullptr;
    if (!Library || Bytecode.size() < 4)
        return false;
    uint32_t exportIndex = 0;
    memcpy(&exportIndex, Bytecode.data(), 4);
    ID3D12LibraryReflection* library = Library->GetFunctionReflection(exportIndex >> 16);
    if (!library)
        return false;
    ID3D12FunctionReflection* found = library->GetFunctionByIndex(INT(exportIndex & 0xFFFF));
    D3D12_FUNCTION_DESC desc{};
    if (!found || FAILED(found->GetDesc(&desc)))
    {
        // The library reference from GetFunctionReflection is dropped here because no wrapper
        // takes it over.
        library->Release();
        return false;
    }
    *reflection = new FFunctionShaderReflection(library, found);
    *function = found;
    return true;
}

// Each function parameter becomes an InputSignature record with its name and semantic interned (a
// null name counts as empty), its key computed from the name, and no type, size, register or
// constant-buffer slot.
void FRHIBaseShader::AppendFunctionParameters(ID3D12FunctionReflection* function)
{
    D3D12_FUNCTION_DESC desc{};
    if (FAILED(function->GetDesc(&desc)))
        return;
    for (INT i = 0; i < desc.FunctionParameterCount; ++i)
    {
        ID3D12FunctionParameterReflection* parameter = function->GetFunctionParameter(i);
        D3D12_PARAMETER_DESC parameterDesc{};
        if (!parameter || FAILED(parameter->GetDesc(&parameterDesc)))
            continue;
        FRHIShaderParameter record;
        record.Name = InternName(parameterDesc.Name ? parameterDesc.Name : "");
        record.Key = ComputeNameKey(record.Name);
        record.SecondName = InternName(parameterDesc.SemanticName ? parameterDesc.SemanticName : "");
        record.Type = FRHIVT_Unknown;
        record.ComponentCount = 0;
        record.ElementCount = 0;
        record.ByteSize = 0;
        record.OffsetOrRegister = 0xFFFFFFFFu;
        record.ConstantBufferSlot = 255;
        InputSignature.push_back(record);
    }
}

// Each count is one past the highest used index, not the number of used slots: ResourceUsed set at
// 0 and 5 gives ResourceCount 6. Without a template every count is 0.
void FRHIBaseShader::UpdateUsedCounts()
{
    ConstantBufferCount = ResourceCount = UAVCount = SamplerCount = 0;
    if (!Template)
        return;
    for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxConstantBuffers; ++j)
        if (Template->ConstantBuffers[j].Size)
            ConstantBufferCount = j + 1;
    for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxResources; ++j)
        if (Template->ResourceUsed[j])
            ResourceCount = j + 1;
    for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxUAVs; ++j)
        if (Template->UAVUsed[j])
            UAVCount = j + 1;
    for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxSamplers; ++j)
        if (Template->SamplerUsed[j])
            SamplerCount = j + 1;
}

// Only the constant-buffer count is recomputed, by the same highest-index-plus-one rule. Returns
// the template so the caller can work on it, or null with a count of 0 when there is none.
FRHIBaseShaderCB* FRHIBaseShader::AddConstantBuffers(
    const FRHIBaseShaderCB::FConstantBufferSlot slots[FRHIBaseShaderCB::MaxConstantBuffers], bool createBuffers)
{
    ConstantBufferCount = 0;
    if (!Template)
        return nullptr;
    Template->AddConstantBuffers(slots, createBuffers);
    for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxConstantBuffers; ++j)
        if (Template->ConstantBuffers[j].Size)
            ConstantBufferCount = j + 1;
    return Template.Get();
}

// Keeps only descriptions whose key is not already a parameter and not earlier in the same list.
// Pointers into parameters stay valid because the vector is not changed during the call.
void FRHIBaseShader::AddParameters(const std::vector<FRHIShaderParameterDesc>& parameters)
{
    std::vector<const FRHIShaderParameterDesc*> added;
    for (const FRHIShaderParameterDesc& parameter : parameters)
        if (FindParameter(parameter.Key) < 0)
        {
            // A key twice in the list is added once.
            bool listed = false;
            for (const FRHIShaderParameterDesc* other : added)
                listed = listed || other->Key == parameter.Key;
            if (!listed)
                added.push_back(&parameter);
        }
    // With nothing new, the packed names and counts are left untouched.
    if (added.empty())
        return;

    // Every name moves back into the interned list, so the packed block can go.
    for (std::vector<FRHIShaderParameter>* table : {&Parameters, &InputSignature, &OutputSignature})
        for (FRHIShaderParameter& record : *table)
        {
            record.Name = InternName(record.Name);
            record.SecondName = InternName(record.SecondName);
        }
    // Safe to free only after the loop above, since names may have pointed into this block.
    free(PackedNames);
    PackedNames = nullptr;

    for (const FRHIShaderParameterDesc* parameter : added)
    {
        FRHIShaderParameter record;
        // An empty name or second name becomes null rather than an interned empty string.
        record.Name = parameter->Name.empty() ? nullptr : InternName(parameter->Name.c_str());
        record.SecondName = parameter->SecondName.empty() ? nullptr : InternName(parameter->SecondName.c_str());
        record.Key = parameter->Key;
        record.Type = parameter->Type;
        record.ComponentCount = parameter->ComponentCount;
        record.ElementCount = parameter->ElementCount;
        record.ByteSize = parameter->ByteSize;
        record.OffsetOrRegister = parameter->OffsetOrRegister;
        record.ConstantBufferSlot = parameter->ConstantBufferSlot;
        Parameters.push_back(record);
        // Only register-bound parameters (slot 255) mark template slots; the register number is
        // read from OffsetOrRegister.
        if (record.ConstantBufferSlot != 255 || !Template)
            continue;
        const uint32_t slot = record.OffsetOrRegister;
        // The order of tests matters: types 73 to 75 are caught here as resources, so only 72 and
        // values above 75 reach the UAV branch. A register past the end of its table is recorded
        // in Parameters but marks nothing.
        if (MarksShaderResource(record.Type))
        {
            if (slot < FRHIBaseShaderCB::MaxResources)
                Template->ResourceUsed[slot] = 1;
        }
        else if (record.Type > 71)
        {
            if (slot < FRHIBaseShaderCB::MaxUAVs)
                Template->UAVUsed[slot] = 1;
        }
        else if (IsSamplerType(record.Type))
        {
            if (slot < FRHIBaseShaderCB::MaxSamplers)
                Template->SamplerUsed[slot] = 1;
        }
    }
    // Parameters are kept sorted by Key after the new records are appended.
    if (Parameters.size() > 1)
        std::sort(Parameters.begin(), Parameters.end(),
            [](const FRHIShaderParameter& a, const FRHIShaderParameter& b) { return a.Key < b.Key; });
    // UpdateUsedCounts recomputes every count from the template; restoring the constant-buffer
    // count keeps its earlier value, so only the resource, UAV and sampler counts change here.
    const uint32_t constantBuffers = ConstantBufferCount;
    UpdateUsedCounts();
    ConstantBufferCount = constantBuffers;
    // Repacks all interned names into a new block, replacing the one freed above.
    PackNames();
}
