/*
 * Wraps a D3D12 ray tracing state object, and gives state object descriptions both a content key
 * and a readable dump. The constructor creates the object through the device's ray tracing
 * interface and keeps its properties interface; the destructor releases both.
 * ComputeStateObjectDescKey feeds an MD5 context with each subobject's index, type and content.
 * HashSubobjectContent recurses through HashStateSubobject, so associations are keyed by their
 * target's content rather than its position. DumpStateObjectDesc formats the same subobject kinds
 * as wide text, then sends it as UTF-8 to the platform debug output.
 */
#include "RHI/RHIStateObject.h"

#include "Core/Log.h"
#include "RHI/RHIDevice.h"
#include "System/DebugOutput.h"

#include <cstdio>
#include <cstring>
#include <string>

FRHIStateObject::FRHIStateObject(FRHIDevice* device, const D3D12_STATE_OBJECT_DESC* desc, FNameKey key)
    : FRHIResource(FRHIRT_StateObject, device), Key(key)
{
    // Without a ray tracing device or a description, the object is still constructed, with both
    // interfaces left null.
    ID3D12Device5* rayDevice = device ? device->GetRayTracingDevice() : nullptr;
    if (!rayDevice || !desc)
        return;
    // A failed creation resets the pointer, so a null StateObject is the only failure signal.
    // Properties is queried only when creation succeeded.
    if (FAILED(rayDevice->CreateStateObject(desc, IID_ID3D12StateObject, reinterpret_cast<void**>(&StateObject))))
        StateObject = nullptr;
    if (StateObject &&
        FAILED(StateObject->QueryInterface(IID_ID3D12StateObjectProperties, reinterpret_cast<void**>(&Properties))))
        Properties = nullptr;
}

FRHIStateObject::~FRHIStateObject()
{
    // Properties was obtained from StateObject, so it is released first.
    if (Properties)
        Properties->Release();
    Properties = nullptr;
    if (StateObject)
        StateObject->Release();
    StateObject = nullptr;
}

namespace
{
void UpdateU32(FMD5Context& context, uint32_t value)
{
    // The four bytes are hashed in memory order, so keys depend on the machine's byte order.
    context.UpdateBytes(&value, sizeof(value));
}

void HashSubobjectContent(FMD5Context& context, const D3D12_STATE_SUBOBJECT& subobject)
{
    switch (subobject.Type)
    {
    case D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG:
        UpdateU32(context, static_cast<const D3D12_STATE_OBJECT_CONFIG*>(subobject.pDesc)->Flags);
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE:
    {
        // Root signatures are hashed by pointer value. Two descriptions share a key only when they
        // use the same signature object, and an identical signature created anew gives a different
        // key.
        const ID3D12RootSignature* signature = static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(subobject.pDesc)->pGlobalRootSignature;
        context.UpdateBytes(&signature, sizeof(signature));
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE:
    {
        const ID3D12RootSignature* signature = static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(subobject.pDesc)->pLocalRootSignature;
        context.UpdateBytes(&signature, sizeof(signature));
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK:
        UpdateU32(context, static_cast<const D3D12_NODE_MASK*>(subobject.pDesc)->NodeMask);
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY:
    {
        const auto* library = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(subobject.pDesc);
        // The bytecode is hashed by content, so the same library held at another address gives the
        // same key.
        context.UpdateBytes(library->DXILLibrary.pShaderBytecode, library->DXILLibrary.BytecodeLength);
        UpdateU32(context, library->NumExports);
        for (UINT i = 0; i < library->NumExports; ++i)
        {
            // Both names of each export, then its flags, enter the hash in order, so reordering
            // the exports changes the key.
            context.UpdateWideString(library->pExports[i].Name);
            context.UpdateWideString(library->pExports[i].ExportToRename);
            // D3D12_EXPORT_FLAGS names no flag but NONE, so a set bit lies outside the enum's
            // range: the field is read as the integer it is stored as.
            uint32_t exportFlags = 0;
            static_assert(sizeof(exportFlags) == sizeof(library->pExports[i].Flags));
            std::memcpy(&exportFlags, &library->pExports[i].Flags, sizeof(exportFlags));
            UpdateU32(context, exportFlags);
        }
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION:
        // Nothing of the collection itself enters the hash here; only the type written before this
        // call sets it apart.
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Hash of D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION !");
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
    {
        // Keyed by what the associated subobject holds, not by where it lives.
        const auto* association = static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobject.pDesc);
        // The target's type and content go in through HashStateSubobject, and a null target adds
        // nothing.
        HashStateSubobject(context, association->pSubobjectToAssociate);
        UpdateU32(context, association->NumExports);
        for (UINT i = 0; i < association->NumExports; ++i)
            context.UpdateWideString(association->pExports[i]);
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
    {
        const auto* association = static_cast<const D3D12_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobject.pDesc);
        context.UpdateWideString(association->SubobjectToAssociate);
        UpdateU32(context, association->NumExports);
        for (UINT i = 0; i < association->NumExports; ++i)
            context.UpdateWideString(association->pExports[i]);
        break;
    }
    case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG:
        // The config is hashed as its raw struct bytes, which hold the payload and attribute
        // sizes.
        context.UpdateBytes(subobject.pDesc, sizeof(D3D12_RAYTRACING_SHADER_CONFIG));
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG:
        UpdateU32(context, static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG*>(subobject.pDesc)->MaxTraceRecursionDepth);
        break;
    case D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP:
    {
        const auto* group = static_cast<const D3D12_HIT_GROUP_DESC*>(subobject.pDesc);
        context.UpdateWideString(group->HitGroupExport);
        UpdateU32(context, group->Type);
        context.UpdateWideString(group->AnyHitShaderImport);
        context.UpdateWideString(group->ClosestHitShaderImport);
        context.UpdateWideString(group->IntersectionShaderImport);
        break;
    }
    default:
        // An unknown type adds nothing beyond the type value written before this call.
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown subobject type !");
        break;
    }
}
} // namespace

void HashStateSubobject(FMD5Context& context, const D3D12_STATE_SUBOBJECT* subobject)
{
    if (!subobject)
        return;
    // The type goes in before the content, so an association's target is hashed like a top-level
    // subobject, but without its index.
    UpdateU32(context, subobject->Type);
    HashSubobjectContent(context, *subobject);
}

FNameKey ComputeStateObjectDescKey(const D3D12_STATE_OBJECT_DESC& desc)
{
    FMD5Context context;
    // Begin prepares the context before any update; FinishKey ends it and yields the key.
    FMD5Context::Begin(&context);
    UpdateU32(context, desc.Type);
    UpdateU32(context, desc.NumSubobjects);
    for (uint32_t i = 0; i < desc.NumSubobjects; ++i)
    {
        // The index enters the hash, so the same subobjects in another order give another key.
        UpdateU32(context, i);
        UpdateU32(context, desc.pSubobjects[i].Type);
        HashSubobjectContent(context, desc.pSubobjects[i]);
    }
    return context.FinishKey();
}

namespace
{
std::wstring Address(const void* pointer)
{
    wchar_t text[32];
    // Sixteen uppercase hex digits, zero-padded: 0x1A2B prints as 0000000000001A2B.
    swprintf(text, 32, L"%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

std::wstring Name(LPCWSTR name)
{
    // A null name prints as [none], so the dump never reads through it.
    return name ? std::wstring(name) : std::wstring(L"[none]");
}

std::wstring ExportName(LPCWSTR name, LPCWSTR rename)
{
    // With rename L"Main" and name L"RG_x", the line reads "Main --> RG_x"; without a rename, only
    // the name shows.
    return rename ? Name(rename) + L" --> " + Name(name) : Name(name);
}

// The debug stream takes UTF-8.
std::string ToUTF8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
    {
        const uint32_t code = uint32_t(c);
        // U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) gives 0xC3, and 0x80|(0xE9&0x3F) gives
        // 0xA9.
        if (code < 0x80)
            out += char(code);
        else if (code < 0x800)
        {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
        else
        {
            // This branch is reached only where wchar_t holds values from 0x10000 up.
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}
} // namespace

void DumpStateObjectDesc(const D3D12_STATE_OBJECT_DESC& desc)
{
    const std::wstring rule = L"|--------------------------------------------------------------------\n";
    std::wstring text = L"\n";
    text += L"--------------------------------------------------------------------\n";
    text += L"| D3D12 State Object 0x" + Address(&desc) + L": ";
    // Types other than these two add no label, and no line break follows the colon.
    if (desc.Type == D3D12_STATE_OBJECT_TYPE_COLLECTION)
        text += L"Collection\n";
    if (desc.Type == D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE)
        text += L"Raytracing Pipeline\n";

    // Numbers each export under the current subobject, with nameOf mapping an index to the text
    // shown.
    auto exportList = [&text](UINT count, auto nameOf) {
        for (UINT j = 0; j < count; ++j)
            text += L"|  [" + std::to_wstring(j) + L"]: " + nameOf(j) + L"\n";
    };

    for (UINT i = 0; i < desc.NumSubobjects; ++i)
    {
        const D3D12_STATE_SUBOBJECT& subobject = desc.pSubobjects[i];
        text += L"| [" + std::to_wstring(i) + L"]: ";
        switch (subobject.Type)
        {
        case D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG:
            text += L"State Object Config: flags " +
                    std::to_wstring(static_cast<const D3D12_STATE_OBJECT_CONFIG*>(subobject.pDesc)->Flags) + L"\n";
            break;
        case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE:
            text += L"Global Root Signature 0x" +
                    Address(static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(subobject.pDesc)->pGlobalRootSignature) + L"\n";
            break;
        case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE:
            text += L"Local Root Signature 0x" +
                    Address(static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(subobject.pDesc)->pLocalRootSignature) + L"\n";
            break;
        case D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK:
        {
            wchar_t mask[16];
            swprintf(mask, 16, L"%08X", static_cast<const D3D12_NODE_MASK*>(subobject.pDesc)->NodeMask);
            text += L"Node Mask: 0x" + std::wstring(mask) + L"\n";
            break;
        }
        case D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY:
        {
            const auto* library = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(subobject.pDesc);
            text += L"DXIL Library 0x" + Address(library->DXILLibrary.pShaderBytecode) + L", " +
                    std::to_wstring(library->DXILLibrary.BytecodeLength) + L" bytes\n";
            exportList(library->NumExports,
                [library](UINT j) { return ExportName(library->pExports[j].Name, library->pExports[j].ExportToRename); });
            break;
        }
        case D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION:
        {
            const auto* collection = static_cast<const D3D12_EXISTING_COLLECTION_DESC*>(subobject.pDesc);
            text += L"Existing Library 0x" + Address(collection->pExistingCollection) + L"\n";
            exportList(collection->NumExports,
                [collection](UINT j) { return ExportName(collection->pExports[j].Name, collection->pExports[j].ExportToRename); });
            break;
        }
        case D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
        {
            const auto* association = static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobject.pDesc);
            text += L"Subobject to Exports Association (Subobject [";
            // The target is printed as its index in this description, found by pointer difference;
            // a target outside the array prints '?'.
            const ptrdiff_t index = association->pSubobjectToAssociate - desc.pSubobjects;
            text += (index >= 0 && index < ptrdiff_t(desc.NumSubobjects)) ? std::to_wstring(index) : std::wstring(L"?");
            text += L"])\n";
            exportList(association->NumExports, [association](UINT j) { return Name(association->pExports[j]); });
            break;
        }
        case D3D12_STATE_SUBOBJECT_TYPE_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
        {
            const auto* association = static_cast<const D3D12_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobject.pDesc);
            text += L"DXIL Subobjects to Exports Association (" + Name(association->SubobjectToAssociate) + L")\n";
            exportList(association->NumExports, [association](UINT j) { return Name(association->pExports[j]); });
            break;
        }
        case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG:
        {
            const auto* config = static_cast<const D3D12_RAYTRACING_SHADER_CONFIG*>(subobject.pDesc);
            text += L"Raytracing Shader Config\n";
            text += L"|  [0]: Max Payload Size: " + std::to_wstring(config->MaxPayloadSizeInBytes) + L" bytes\n";
            text += L"|  [1]: Max Attribute Size: " + std::to_wstring(config->MaxAttributeSizeInBytes) + L" bytes\n";
            break;
        }
        case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG:
            text += L"Raytracing Pipeline Config\n|  [0]: Max Recursion Depth: " +
                    std::to_wstring(static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG*>(subobject.pDesc)->MaxTraceRecursionDepth) +
                    L"\n";
            break;
        case D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP:
        {
            const auto* group = static_cast<const D3D12_HIT_GROUP_DESC*>(subobject.pDesc);
            text += L"Hit Group (" + Name(group->HitGroupExport) + L")\n";
            text += L"|  [0]: Any Hit Import: " + Name(group->AnyHitShaderImport) + L"\n";
            text += L"|  [1]: Closest Hit Import: " + Name(group->ClosestHitShaderImport) + L"\n";
            text += L"|  [2]: Intersection Import: " + Name(group->IntersectionShaderImport) + L"\n";
            break;
        }
        default:
            text += L"Unknown subobject type " + std::to_wstring(uint32_t(subobject.Type)) + L"\n";
            break;
        }
        text += rule;
    }
    text += L"\n";
    // The whole dump is built first and then sent as one string.
    PlatformDebugOutput(ToUTF8(text).c_str());
}
