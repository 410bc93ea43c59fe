/*
 * Compiles HLSL or takes given bytecode, reflects it through D3D12 shader reflection and builds a
 * table of named parameters plus a template binding state holding constant buffer contents and
 * per-register used flags. Reflect fills Parameters from bound resources and constant buffer
 * variables, sorts them by name key for FindParameter's binary search, and adds input and output
 * signature entries. Names are interned into a list while reflecting and then packed into one
 * block that every record points into. Callers clone the template with CreateBindingState and
 * write values, resources and samplers into their copy through the Set methods, by key or by
 * index.
 */
#include "RHI/RHIBaseShader.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIReleaseOnExit.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"
#include "ShaderCompiler/D3DCompiler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Both buffer dimensions share one type; any dimension not listed gives FRHIVT_Unknown.
uint32_t TextureDimensionToType(D3D_SRV_DIMENSION dimension)
{
    switch (dimension)
    {
    case D3D_SRV_DIMENSION_BUFFER:
    case D3D_SRV_DIMENSION_BUFFEREX: return FRHIVT_Buffer;
    case D3D_SRV_DIMENSION_TEXTURE1D: return FRHIVT_Texture1D;
    case D3D_SRV_DIMENSION_TEXTURE1DARRAY: return FRHIVT_Texture1DArray;
    case D3D_SRV_DIMENSION_TEXTURE2D: return FRHIVT_Texture2D;
    case D3D_SRV_DIMENSION_TEXTURE2DARRAY: return FRHIVT_Texture2DArray;
    case D3D_SRV_DIMENSION_TEXTURE2DMS: return FRHIVT_Texture2DMS;
    case D3D_SRV_DIMENSION_TEXTURE2DMSARRAY: return FRHIVT_Texture2DMSArray;
    case D3D_SRV_DIMENSION_TEXTURE3D: return FRHIVT_Texture3D;
    case D3D_SRV_DIMENSION_TEXTURECUBE: return FRHIVT_TextureCubemap;
    case D3D_SRV_DIMENSION_TEXTURECUBEARRAY: return FRHIVT_TextureCubemapArray;
    default: return FRHIVT_Unknown;
    }
}

// Only masks filled from the first component count: 0x3 gives 2, 0x7 gives 3, 0xF gives 4; any
// other mask, including 0x1 or a gapped 0x5, counts as 1.
uint8_t MaskToComponents(BYTE mask)
{
    switch (mask)
    {
    case 0x3: return 2;
    case 0x7: return 3;
    case 0xF: return 4;
    default: return 1;
    }
}

uint32_t ComponentTypeToVarType(D3D_REGISTER_COMPONENT_TYPE type)
{
    switch (type)
    {
    case D3D_REGISTER_COMPONENT_UINT32: return FRHIVT_UInt32;
    case D3D_REGISTER_COMPONENT_SINT32: return FRHIVT_Int32;
    case D3D_REGISTER_COMPONENT_FLOAT32: return FRHIVT_Float;
    default: return FRHIVT_Unknown;
    }
}

// A filter of -1 accepts every register space.
bool SpaceMatches(int32_t filter, UINT space)
{
    return filter == -1 || UINT(filter) == space;
}
} // namespace

FRHIBaseShader::FRHIBaseShader(int32_t type, FRHIDevice* device) : FRHIResource(type, device)
{
}

// Both the names still in the interned list and the packed block came from malloc through strdup
// or directly, so both are freed with free.
FRHIBaseShader::~FRHIBaseShader()
{
    for (char* name : InternedNames)
        free(name);
    free(PackedNames);
}

// Fills CompileErrors whenever the compiler returns messages, warnings included, and replaces
// Bytecode only when code came back; a failed compile leaves the previous bytecode in place.
bool FRHIBaseShader::CompileFromSource(const char* source, const char* entryPoint, const char* prefix, uint32_t shaderModel)
{
    if (!source || !entryPoint || !prefix)
        return false;
    const char* version = "4_0";
    switch (shaderModel)
    {
    case FRHISM_SM50: version = "5_0"; break;
    case FRHISM_SM51: version = "5_1"; break;
    case FRHISM_SM60: version = "6_0"; break;
    case FRHISM_SM61: version = "6_1"; break;
    default: break;
    }
    char target[16];
    // At most three prefix characters are used, so the profile fits 16 bytes: prefix vs_ with
    // FRHISM_SM51 gives vs_5_1, and an unlisted model gives vs_4_0.
    snprintf(target, sizeof(target), "%.3s%s", prefix, version);
    const D3D_SHADER_MACRO macros[] = {{"PLATFORM_HLSL_DX11", "1"}, {"PLATFORM_HLSL_DX12", "1"}, {nullptr, nullptr}};
    // An empty base folder makes includes open by the name given in the source.
    FRHIIncludeHandler includes("");
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT result = D3DCompile(source, strlen(source), "MEMORYFILE", macros, &includes, entryPoint, target,
        D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_PREFER_FLOW_CONTROL | D3DCOMPILE_PACK_MATRIX_ROW_MAJOR, 0, &code, &errors);
    if (errors)
    {
        CompileErrors.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        // Trailing NUL bytes in the error blob are dropped so the string ends with the text.
        while (!CompileErrors.empty() && CompileErrors.back() == '\0')
            CompileErrors.pop_back();
        errors->Release();
    }
    if (code)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
        Bytecode.assign(bytes, bytes + code->GetBufferSize());
        code->Release();
    }
    return SUCCEEDED(result);
}

// Stores the bytes only; reflection is a separate step.
bool FRHIBaseShader::SetBytecode(const void* bytes, size_t count)
{
    if (count == 0 || !bytes)
        return false;
    Bytecode.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    return true;
}

// Returns the root signature part of the bytecode, or null when there is none; the caller releases
// the blob.
ID3DBlob* FRHIBaseShader::GetRootSignaturePart() const
{
    if (Bytecode.empty())
        return nullptr;
    ID3DBlob* part = nullptr;
    if (FAILED(D3DGetBlobPart(Bytecode.data(), Bytecode.size(), D3D_BLOB_ROOT_SIGNATURE, 0, &part)))
        return nullptr;
    return part;
}

// Linear search keeps each distinct text once, so equal names share one pointer; PackNames depends
// on that, because it finds names by pointer comparison.
const char* FRHIBaseShader::InternName(const char* text)
{
    if (!text)
        return nullptr;
    for (char* name : InternedNames)
        if (strcmp(name, text) == 0)
            return name;
    char* copy = strdup(text);
    InternedNames.push_back(copy);
    return copy;
}

// Two passes over the list: the first computes offsets, the second copies each name with its
// terminator. Example: names a and bc get offsets 0 and 2 in a 5-byte block. Every Name and
// SecondName in the three tables is then moved from its list entry to the block before the list
// entries are freed.
void FRHIBaseShader::PackNames()
{
    if (InternedNames.empty())
        return;
    size_t total = 0;
    std::vector<size_t> offsets;
    offsets.reserve(InternedNames.size());
    for (char* name : InternedNames)
    {
        offsets.push_back(total);
        total += strlen(name) + 1;
    }
    char* block = static_cast<char*>(malloc(total));
    for (size_t i = 0; i < InternedNames.size(); ++i)
        memcpy(block + offsets[i], InternedNames[i], strlen(InternedNames[i]) + 1);
    // A pointer that is not one of the list entries is left as it is.
    auto remap = [&](const char*& pointer) {
        if (!pointer)
            return;
        for (size_t i = 0; i < InternedNames.size(); ++i)
            if (pointer == InternedNames[i])
            {
                pointer = block + offsets[i];
                return;
            }
    };
    for (std::vector<FRHIShaderParameter>* table : {&Parameters, &InputSignature, &OutputSignature})
        for (FRHIShaderParameter& parameter : *table)
        {
            remap(parameter.Name);
            remap(parameter.SecondName);
        }
    // Freed only after the remap, since the tables pointed into these strings until then.
    for (char* name : InternedNames)
        free(name);
    InternedNames.clear();
    free(PackedNames);
    PackedNames = block;
}

// Rebuilds the parameter table, the template and the signatures from the bytecode; register spaces
// other than registerSpace fail the reflection unless it is -1, and createBuffers is passed on to
// the template.
bool FRHIBaseShader::Reflect(bool createBuffers, int32_t registerSpace)
{
    // Counts are reset first, so any failure reports no bindings.
    ConstantBufferCount = ResourceCount = UAVCount = SamplerCount = 0;
    if (Bytecode.empty())
        return false;
    FReleaseOnExit<ID3D12ShaderReflection> reflection;
    // A library shader's bytecode is its export index: its function reflects through the library.
    ID3D12FunctionReflection* function = nullptr;
    // A failure here returns before any table is touched, so the previous parameters, template and
    // names remain.
    if (Library ? !OpenLibraryReflection(&reflection.Object, &function)
                : FAILED(D3DReflect(Bytecode.data(), Bytecode.size(), __uuidof(ID3D12ShaderReflection),
                      reinterpret_cast<void**>(&reflection.Object))) ||
            !reflection.Object)
        return false;
    // Names of a previous reflection stay valid in the old packed block until the end.
    char* oldBlock = PackedNames;
    PackedNames = nullptr;
    Parameters.clear();
    InputSignature.clear();
    OutputSignature.clear();

    bool ok = true;
    D3D12_SHADER_DESC desc{};
    if (FAILED(reflection.Object->GetDesc(&desc)) || desc.ConstantBuffers >= 4)
        ok = false;
    std::string cbNames[FRHIBaseShaderCB::MaxConstantBuffers];
    uint32_t cbSizes[FRHIBaseShaderCB::MaxConstantBuffers] = {};
    // Flags per register, filled while binding and copied into the template once it exists.
    uint8_t srvUsed[FRHIBaseShaderCB::MaxResources] = {};
    uint8_t uavUsed[FRHIBaseShaderCB::MaxUAVs] = {};
    uint8_t samplerUsed[FRHIBaseShaderCB::MaxSamplers] = {};
    if (ok)
        Parameters.reserve(desc.BoundResources + 4);
    // Each binding must fit the fixed layout: constant buffers b0 to b3, texture and buffer views
    // t0 to t63, samplers s0 to s15, UAVs u0 to u7, each single and in the matching space;
    // anything else fails the whole reflection.
    for (UINT i = 0; ok && i < desc.BoundResources; ++i)
    {
        D3D12_SHADER_INPUT_BIND_DESC bind{};
        if (FAILED(reflection.Object->GetResourceBindingDesc(i, &bind)))
        {
            ok = false;
            break;
        }
        const bool space = SpaceMatches(registerSpace, bind.Space);
        FRHIShaderParameter record;
        record.ElementCount = 0;
        record.OffsetOrRegister = bind.BindPoint;
        switch (bind.Type)
        {
        // Constant buffers add no record; only their name is kept by register so the reflected
        // buffers can be matched to slots later.
        case D3D_SIT_CBUFFER:
            if (bind.BindPoint < 4 && bind.BindCount == 1 && space)
                cbNames[bind.BindPoint] = bind.Name ? bind.Name : "";
            else
                ok = false;
            continue;
        case D3D_SIT_TEXTURE:
            if (bind.BindPoint < 64 && bind.BindCount <= 1 && space && bind.Dimension >= 1 && bind.Dimension <= 11)
            {
                record.Type = TextureDimensionToType(bind.Dimension);
                // A bind count of 0 is an unsized array: it is recorded with ComponentCount 255
                // and sets no used flag for its register.
                if (bind.BindCount == 0)
                    record.ComponentCount = 255;
                else
                    srvUsed[bind.BindPoint] = 1;
            }
            else
                ok = false;
            break;
        case D3D_SIT_SAMPLER:
            if (bind.BindPoint < 16 && bind.BindCount == 1 && space)
            {
                record.Type = FRHIVT_Sampler;
                samplerUsed[bind.BindPoint] = 1;
            }
            else
                ok = false;
            break;
        case D3D_SIT_STRUCTURED:
        case D3D_SIT_BYTEADDRESS:
        case D3D_SIT_RTACCELERATIONSTRUCTURE:
            if (bind.BindPoint < 64 && bind.BindCount == 1 && space)
            {
                record.Type = FRHIVT_Buffer;
                srvUsed[bind.BindPoint] = 1;
            }
            else
                ok = false;
            break;
        case D3D_SIT_UAV_RWTYPED:
        case D3D_SIT_UAV_RWSTRUCTURED:
        case D3D_SIT_UAV_RWBYTEADDRESS:
        case D3D_SIT_UAV_APPEND_STRUCTURED:
        case D3D_SIT_UAV_CONSUME_STRUCTURED:
        case D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER:
            if (bind.BindPoint < 8 && bind.BindCount == 1 && space)
            {
                record.Type = FRHIVT_RWResource;
                uavUsed[bind.BindPoint] = 1;
            }
            else
                ok = false;
            break;
        default: ok = false; break;
        }
        if (!ok)
            break;
        // The interned pointer is later moved into the packed block by PackNames.
        record.Name = InternName(bind.Name ? bind.Name : "");
        record.Key = ComputeNameKey(record.Name);
        Parameters.push_back(record);
    }

    // Constant buffers: the record of a structured UAV carries the UAV's name and is skipped.
    auto describesUAV = [&](const char* name) {
        for (const FRHIShaderParameter& parameter : Parameters)
            if (parameter.Type >= 72 && parameter.Type <= 75 && name && strcmp(parameter.Name, name) == 0)
                return true;
        return false;
    };
    // Returns the register whose constant buffer binding had this name, or -1 when none did.
    auto slotOf = [&](const char* name) -> int32_t {
        for (int32_t j = 0; j < int32_t(FRHIBaseShaderCB::MaxConstantBuffers); ++j)
            if (name && cbNames[j] == name)
                return j;
        return -1;
    };
    // The first pass only gathers sizes, so the template is created with buffers of the right size
    // before the second pass writes default values into them.
    for (UINT i = 0; ok && i < desc.ConstantBuffers; ++i)
    {
        ID3D12ShaderReflectionConstantBuffer* buffer = reflection.Object->GetConstantBufferByIndex(i);
        D3D12_SHADER_BUFFER_DESC bufferDesc{};
        if (!buffer || FAILED(buffer->GetDesc(&bufferDesc)))
        {
            ok = false;
            break;
        }
        if (describesUAV(bufferDesc.Name))
            continue;
        const int32_t slot = slotOf(bufferDesc.Name);
        if (slot >= 0)
            cbSizes[slot] = bufferDesc.Size;
    }
    if (ok)
    {
        Template = MakeComPointer<FRHIBaseShaderCB>(Device.Get(), cbNames, cbSizes, createBuffers);
        memcpy(Template->ResourceUsed, srvUsed, sizeof(srvUsed));
        memcpy(Template->UAVUsed, uavUsed, sizeof(uavUsed));
        memcpy(Template->SamplerUsed, samplerUsed, sizeof(samplerUsed));
    }
    // The second pass turns each used variable of a matched buffer into a record.
    for (UINT i = 0; ok && i < desc.ConstantBuffers; ++i)
    {
        ID3D12ShaderReflectionConstantBuffer* buffer = reflection.Object->GetConstantBufferByIndex(i);
        D3D12_SHADER_BUFFER_DESC bufferDesc{};
        buffer->GetDesc(&bufferDesc);
        if (describesUAV(bufferDesc.Name))
            continue;
        const int32_t slot = slotOf(bufferDesc.Name);
        if (slot < 0)
            continue; // no register of ours describes it
        FRHIBaseShaderCB::FConstantBufferSlot& cb = Template->ConstantBuffers[slot];
        for (UINT v = 0; ok && v < bufferDesc.Variables; ++v)
        {
            ID3D12ShaderReflectionVariable* variable = buffer->GetVariableByIndex(v);
            D3D12_SHADER_VARIABLE_DESC variableDesc{};
            if (!variable || FAILED(variable->GetDesc(&variableDesc)))
            {
                ok = false;
                break;
            }
            // A variable counts as referencing no texture when its start is -1 or when both start
            // and size are 0; variables that reference textures or samplers, and variables the
            // shader does not use, are skipped.
            const bool noTexture = variableDesc.StartTexture == UINT(-1) ||
                (variableDesc.StartTexture == 0 && variableDesc.TextureSize == 0);
            const bool noSampler = variableDesc.StartSampler == UINT(-1) ||
                (variableDesc.StartSampler == 0 && variableDesc.SamplerSize == 0);
            if (!noTexture || !noSampler || !(variableDesc.uFlags & D3D_SVF_USED))
                continue;
            const char* name = variableDesc.Name ? variableDesc.Name : "";
            // A variable whose name matches any record already made, from a resource or from
            // another buffer, fails the whole reflection.
            for (const FRHIShaderParameter& parameter : Parameters)
                if (strcmp(parameter.Name, name) == 0)
                    ok = false;
            if (!ok)
                break;
            FRHIShaderParameter record;
            record.Name = InternName(name);
            record.Key = ComputeNameKey(record.Name);
            record.ElementCount = 1;
            record.ByteSize = variableDesc.Size;
            // For a variable this holds the byte offset inside its buffer; for a resource it holds
            // the register.
            record.OffsetOrRegister = variableDesc.StartOffset;
            record.ConstantBufferSlot = uint8_t(slot);
            // Defaults only where they lie wholly inside the buffer.
            if (variableDesc.DefaultValue && cb.Data && uint64_t(variableDesc.StartOffset) + variableDesc.Size <= cb.Size)
                memcpy(cb.Data + variableDesc.StartOffset, variableDesc.DefaultValue, variableDesc.Size);
            ID3D12ShaderReflectionType* type = variable->GetType();
            D3D12_SHADER_TYPE_DESC typeDesc{};
            if (!type || FAILED(type->GetDesc(&typeDesc)))
            {
                ok = false;
                break;
            }
            // Non-array types report 0 elements and count as 1.
            record.ElementCount = uint16_t(typeDesc.Elements ? typeDesc.Elements : 1);
            // Scalars and vectors of a listed base type take that type with Columns as components,
            // so a float3 becomes Float with 3; matrices other than float4x4, structures and
            // unlisted base types keep the record's initial type.
            if (typeDesc.Class == D3D_SVC_SCALAR || typeDesc.Class == D3D_SVC_VECTOR)
            {
                uint32_t mapped = FRHIVT_Unknown;
                switch (typeDesc.Type)
                {
                case D3D_SVT_BOOL: mapped = FRHIVT_Bool; break;
                case D3D_SVT_INT: mapped = FRHIVT_Int32; break;
                case D3D_SVT_FLOAT: mapped = FRHIVT_Float; break;
                case D3D_SVT_UINT: mapped = FRHIVT_UInt32; break;
                case D3D_SVT_UINT8: mapped = FRHIVT_UInt8; break;
                case D3D_SVT_DOUBLE: mapped = FRHIVT_Double; break;
                default: break;
                }
                if (mapped != FRHIVT_Unknown)
                {
                    record.Type = mapped;
                    record.ComponentCount = uint8_t(typeDesc.Columns);
                }
            }
            else if ((typeDesc.Class == D3D_SVC_MATRIX_ROWS || typeDesc.Class == D3D_SVC_MATRIX_COLUMNS) && typeDesc.Rows == 4 &&
                typeDesc.Columns == 4 && typeDesc.Type == D3D_SVT_FLOAT)
            {
                record.Type = FRHIVT_Matrix4x4;
                record.ComponentCount = 1;
            }
            Parameters.push_back(record);
        }
    }
    if (ok)
    {
        // Sorting by key is what FindParameter's binary search requires; the signature tables are
        // not sorted.
        if (Parameters.size() > 1)
            std::sort(Parameters.begin(), Parameters.end(),
                [](const FRHIShaderParameter& a, const FRHIShaderParameter& b) { return a.Key < b.Key; });
        UpdateUsedCounts();

        // Example: the third output with semantic TEXCOORD1 becomes OUT_02 with second name
        // TEXCOORD and semantic index 1. An element whose description cannot be read is skipped
        // without failing the reflection.
        auto addSignature = [&](std::vector<FRHIShaderParameter>& out, const char* format, UINT index,
                                const D3D12_SIGNATURE_PARAMETER_DESC& element) {
            char name[16];
            snprintf(name, sizeof(name), format, int(index));
            FRHIShaderParameter record;
            record.Name = InternName(name);
            record.Key = ComputeNameKey(record.Name);
            record.SecondName = InternName(element.SemanticName ? element.SemanticName : "");
            record.Type = ComponentTypeToVarType(element.ComponentType);
            record.ComponentCount = MaskToComponents(element.Mask);
            record.ElementCount = 0;
            record.OffsetOrRegister = element.SemanticIndex;
            out.push_back(record);
        };
        for (UINT i = 0; i < desc.InputParameters; ++i)
        {
            D3D12_SIGNATURE_PARAMETER_DESC element{};
            if (SUCCEEDED(reflection.Object->GetInputParameterDesc(i, &element)))
                addSignature(InputSignature, "IN_%02i", i, element);
        }
        for (UINT i = 0; i < desc.OutputParameters; ++i)
        {
            D3D12_SIGNATURE_PARAMETER_DESC element{};
            if (SUCCEEDED(reflection.Object->GetOutputParameterDesc(i, &element)))
                addSignature(OutputSignature, "OUT_%02i", i, element);
        }
        // Only a library shader has a function reflection to add parameters from.
        if (function)
            AppendFunctionParameters(function);
    }
    else
    {
        // On failure no partial table or template survives; the signature tables were already
        // cleared.
        Template = nullptr;
        Parameters.clear();
        ConstantBufferCount = ResourceCount = UAVCount = SamplerCount = 0;
    }
    // Runs on both paths, so the interned list is always emptied into a new block.
    PackNames();
    free(oldBlock);
    return ok;
}

// Gives the caller its own copy of the template; out stays null when there is no template or the
// copy reports itself invalid.
void FRHIBaseShader::CreateBindingState(FComPointer<FRHIBaseShaderCB>& out) const
{
    out = nullptr;
    if (!Template)
        return;
    FComPointer<FRHIBaseShaderCB> copy = MakeComPointer<FRHIBaseShaderCB>(*Template);
    if (copy->IsValid())
        out = copy;
}

// Restores an existing state's contents to the template's values without reallocating it.
void FRHIBaseShader::ResetBindingState(FComPointer<FRHIBaseShaderCB>& state) const
{
    if (Template && state)
        state->CopyFrom(*Template);
}

// Binary search over key-sorted Parameters, returning -1 when the key is absent. The loop narrows
// low and high while an entry lies between them, then tests both ends. Example: keys 10, 20, 30,
// 40 and key 40: middle 2 holds 30, so low becomes 2, high - low is 1 and the loop ends; low
// fails, high matches and 3 is returned.
int32_t FRHIBaseShader::FindParameter(FNameKey key) const
{
    const size_t count = Parameters.size();
    if (count == 0)
        return -1;
    if (count == 1)
        return Parameters[0].Key == key ? 0 : -1;
    size_t low = 0, high = count - 1;
    size_t middle = count / 2;
    while (high - low >= 2)
    {
        if (Parameters[middle].Key == key)
            return int32_t(middle);
        if (Parameters[middle].Key < key)
            low = middle;
        else
            high = middle;
        middle = low + (high - low) / 2;
    }
    if (Parameters[low].Key == key)
        return int32_t(low);
    if (Parameters[high].Key == key)
        return int32_t(high);
    return -1;
}

// Example: a float3 of 12 bytes given 16 bytes by SetVector receives 12; a variable at offset 60
// in a 64-byte buffer receives at most 4. Null data zeroes the same range, and any write marks the
// buffer dirty for upload.
void FRHIBaseShader::SetValueAt(int32_t index, FRHIBaseShaderCB* state, const void* data, uint32_t size) const
{
    if (index < 0 || size_t(index) >= Parameters.size() || !state)
        return;
    // Any variable of a constant buffer takes the bytes, whatever its reflected type (float3x3,
    // structures and min-precision variables have none); resources and samplers take none.
    const FRHIShaderParameter& parameter = Parameters[index];
    if (parameter.ConstantBufferSlot >= FRHIBaseShaderCB::MaxConstantBuffers)
        return;
    FRHIBaseShaderCB::FConstantBufferSlot& slot = state->ConstantBuffers[parameter.ConstantBufferSlot];
    if (!slot.Data || parameter.OffsetOrRegister >= slot.Size)
        return;
    // Never past the variable nor past the buffer.
    uint32_t length = std::min(size, parameter.ByteSize);
    length = std::min(length, slot.Size - parameter.OffsetOrRegister);
    if (data)
        memcpy(slot.Data + parameter.OffsetOrRegister, data, length);
    else
        memset(slot.Data + parameter.OffsetOrRegister, 0, length);
    slot.Dirty = 1;
}

void FRHIBaseShader::SetFloat(FNameKey key, FRHIBaseShaderCB* state, float value) const
{
    // Four bytes are offered; the variable's own size still limits the copy.
    SetValueAt(FindParameter(key), state, &value, 4);
}

void FRHIBaseShader::SetInt(FNameKey key, FRHIBaseShaderCB* state, int32_t value) const
{
    SetValueAt(FindParameter(key), state, &value, 4);
}

void FRHIBaseShader::SetVector(FNameKey key, FRHIBaseShaderCB* state, const float value[4]) const
{
    // A null array is ignored instead of zeroing the variable.
    if (value)
        SetValueAt(FindParameter(key), state, value, 16);
}

void FRHIBaseShader::SetIntVector(FNameKey key, FRHIBaseShaderCB* state, const int32_t value[4]) const
{
    if (value)
        SetValueAt(FindParameter(key), state, value, 16);
}

// View types go to Resources and RW resources to UAVs, each by register; constant buffer variables
// and samplers are ignored. A null resource clears the slot.
void FRHIBaseShader::SetResourceAt(int32_t index, FRHIBaseShaderCB* state, FRHIResource* resource) const
{
    if (index < 0 || size_t(index) >= Parameters.size() || !state)
        return;
    const FRHIShaderParameter& parameter = Parameters[index];
    const uint32_t reg = parameter.OffsetOrRegister;
    if (IsShaderResourceType(parameter.Type))
    {
        if (reg < FRHIBaseShaderCB::MaxResources)
            state->Resources[reg] = resource;
    }
    else if (parameter.Type == FRHIVT_RWResource)
    {
        if (reg < FRHIBaseShaderCB::MaxUAVs)
            state->UAVs[reg] = resource;
    }
}

void FRHIBaseShader::SetResource(FNameKey key, FRHIBaseShaderCB* state, FRHIResource* resource) const
{
    SetResourceAt(FindParameter(key), state, resource);
}

// Only sampler parameters within the sampler limit take the sampler; a null sampler clears the
// slot.
void FRHIBaseShader::SetSamplerAt(int32_t index, FRHIBaseShaderCB* state, FRHITextureSampler* sampler) const
{
    if (index < 0 || size_t(index) >= Parameters.size() || !state)
        return;
    const FRHIShaderParameter& parameter = Parameters[index];
    if (IsSamplerType(parameter.Type) && parameter.OffsetOrRegister < FRHIBaseShaderCB::MaxSamplers)
        state->Samplers[parameter.OffsetOrRegister] = sampler;
}

void FRHIBaseShader::SetSampler(FNameKey key, FRHIBaseShaderCB* state, FRHITextureSampler* sampler) const
{
    SetSamplerAt(FindParameter(key), state, sampler);
}

// The key must exist but its type is not checked; the whole unbound list is replaced by at most
// MaxUnboundResources entries, and null resources empties it.
void FRHIBaseShader::SetResourceArray(FNameKey key, FRHIBaseShaderCB* state, FRHIResource* const* resources, uint32_t count) const
{
    if (!state || FindParameter(key) < 0)
        return;
    count = std::min(count, FRHIBaseShaderCB::MaxUnboundResources);
    if (!resources)
        count = 0;
    state->UnboundResources.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        state->UnboundResources[i] = resources[i];
}

// Appends seven root parameters for one stage: root constant buffer views for b0 to b3, then
// one-range descriptor tables for views, UAVs and samplers, sized 64, 8 and 16 to match the limits
// Reflect enforces. The tables point at the caller's range variables, so those must outlive every
// use of the parameters. A space of -1 maps to 0.
void AppendStageRootParameters(std::vector<D3D12_ROOT_PARAMETER1>& parameters, D3D12_DESCRIPTOR_RANGE1& srvRange,
    D3D12_DESCRIPTOR_RANGE1& uavRange, D3D12_DESCRIPTOR_RANGE1& samplerRange, D3D12_SHADER_VISIBILITY visibility,
    int32_t registerSpace)
{
    const UINT space = registerSpace == -1 ? 0 : UINT(registerSpace);
    parameters.reserve(parameters.size() + 8);
    for (UINT b = 0; b < 4; ++b)
    {
        D3D12_ROOT_PARAMETER1 parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
        parameter.Descriptor = {b, space, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE};
        parameter.ShaderVisibility = visibility;
        parameters.push_back(parameter);
    }
    srvRange = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 64, 0, space,
        D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE,
        D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
    uavRange = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 8, 0, space,
        D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
    samplerRange = {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 16, 0, space, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE,
        D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
    for (D3D12_DESCRIPTOR_RANGE1* range : {&srvRange, &uavRange, &samplerRange})
    {
        D3D12_ROOT_PARAMETER1 parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        parameter.DescriptorTable = {1, range};
        parameter.ShaderVisibility = visibility;
        parameters.push_back(parameter);
    }
}

// Empty or null bytecode is rejected silently; only a reflection failure of accepted bytecode is
// logged fatal with the stage message.
void FRHIBaseShader::ConstructFromBytecode(const void* bytes, size_t size, const char* message)
{
    if (SetBytecode(bytes, size) && !Reflect(true, 0))
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", message);
}

// A compile failure is not logged here; its messages stay in CompileErrors. Reflection always uses
// space 0 with buffers created.
void FRHIBaseShader::ConstructFromSource(const char* source, const char* entryPoint, uint32_t shaderModel, const char* prefix,
    const char* message)
{
    if (CompileFromSource(source, entryPoint, prefix, shaderModel) && !Reflect(true, 0))
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", message);
}

// Defines three constructors per stage class, from source, bytecode or a library export; the
// prefix gives the profile, so ps_ with FRHISM_SM50 compiles for ps_5_0.
#define FWS_DEFINE_SHADER_STAGE(ClassName, TypeId, Prefix, Message)                                                   \
    ClassName::ClassName(FRHIDevice* device, const char* source, const char* entryPoint, uint32_t shaderModel)        \
        : FRHIBaseShader(TypeId, device)                                                                              \
    {                                                                                                                 \
        ConstructFromSource(source, entryPoint, shaderModel, Prefix, Message);                                        \
    }                                                                                                                 \
    ClassName::ClassName(FRHIDevice* device, const void* bytes, size_t size) : FRHIBaseShader(TypeId, device)        \
    {                                                                                                                 \
        ConstructFromBytecode(bytes, size, Message);                                                                  \
    }                                                                                                                 \
    ClassName::ClassName(FRHIDevice* device, FRHIShadersLibrary* library, const char* exportName)                     \
        : FRHIBaseShader(TypeId, device)                                                                              \
    {                                                                                                                 \
        ConstructFromLibrary(library, exportName, Message);                                                           \
    }

FWS_DEFINE_SHADER_STAGE(FRHIVertexShader, FRHIRT_VertexShader, "vs_", "Cannot reflect VertexShader !")
FWS_DEFINE_SHADER_STAGE(FRHIFragmentShader, FRHIRT_FragmentShader, "ps_", "Cannot reflect FragmentShader !")
FWS_DEFINE_SHADER_STAGE(FRHIGeometryShader, FRHIRT_GeometryShader, "gs_", "Cannot reflect GeometryShader !")
FWS_DEFINE_SHADER_STAGE(FRHIDomainShader, FRHIRT_DomainShader, "ds_", "Cannot reflect DomainShader !")
FWS_DEFINE_SHADER_STAGE(FRHIHullShader, FRHIRT_HullShader, "hs_", "Cannot reflect HullShader !")

HRESULT FRHIIncludeHandler::Open(D3D_INCLUDE_TYPE, LPCSTR fileName, LPCVOID, LPCVOID* data, UINT* byteCount)
{
    if (!fileName || !data || !byteCount)
        return E_FAIL;
    *data = nullptr;
    *byteCount = 0;
    char path[512];
    // Without a base folder the name is used alone: a leading separator would read as an
    // absolute name, which the loose-file lookup refuses.
    const int length = BaseFolder.empty() ? snprintf(path, sizeof(path), "%s", fileName)
                                          : snprintf(path, sizeof(path), "%s\\%s", BaseFolder.c_str(), fileName);
    // A name that does not fit would open another file.
    if (length < 0 || size_t(length) >= sizeof(path))
        return E_FAIL;
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    if (!files)
        return E_FAIL;
    FComPointer<FStreamBase> stream = files->Open(path);
    if (!stream)
        return E_FAIL;
    const int64_t size = stream->GetSize();
    // The size must fit the UINT byte count handed back to the compiler.
    if (size < 0 || uint64_t(size) >= UINT32_MAX)
        return E_FAIL;
    // One byte beyond the file holds a terminator, which the returned byte count leaves out.
    char* text = new (std::nothrow) char[size_t(size) + 1];
    if (!text)
        return E_FAIL;
    // A short read fails the include and frees the buffer.
    if (size > 0 && stream->Read(text, size) != size)
    {
        delete[] text;
        return E_FAIL;
    }
    text[size] = 0;
    *data = text;
    *byteCount = UINT(size);
    return S_OK;
}

HRESULT FRHIIncludeHandler::Close(LPCVOID data)
{
    // Matches the new[] in Open.
    delete[] static_cast<const char*>(data);
    return S_OK;
}
