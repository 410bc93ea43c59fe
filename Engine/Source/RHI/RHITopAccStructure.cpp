/*
 * Collects what a DXR ray-tracing pipeline for a top-level acceleration structure needs and builds
 * its state object. The ray-generation shader and two miss shaders are set first, and hit groups
 * are registered under a key hashed from their shader, binding-state and binder pointers;
 * instances refer to hit groups by that key. Each hit group has a regular and an occlusion variant
 * with export names derived from the key, and local root signatures are gathered per signature
 * into export associations. EnsurePipeline builds the state object only while PipelineValid is
 * clear; every change to shaders or hit groups clears it, so the next call rebuilds.
 */
#include "RHI/RHITopAccStructure.h"

#include "Core/Log.h"
#include "Core/NameKey.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIShadersLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

FRHITopAccStructure::FRHITopAccStructure(FRHIDevice* device) : FRHIGPUResource(FRHIRT_TopAccStructure, device)
{
    // Descriptor heaps and constant rings are created in pairs, one for each of the two indices.
    for (uint32_t i = 0; i < 2; ++i)
    {
        ResourceHeaps[i] = std::make_unique<FRHIRayDescriptorHeap>(device, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
            FRHIRayDescriptorHeap::ResourceDescriptors, FRHIRayDescriptorHeap::ResourceCapacity);
        SamplerHeaps[i] = std::make_unique<FRHIRayDescriptorHeap>(device, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER,
            FRHIRayDescriptorHeap::SamplerDescriptors, FRHIRayDescriptorHeap::SamplerCapacity);
        ConstantRings[i] = std::make_unique<FRHIRayConstantRing>(device, FRHIRayConstantRing::DefaultCapacity);
    }
}

FRHITopAccStructure::~FRHITopAccStructure()
{
    // The SRV slot goes back to the device's resource allocator before the rest is released.
    if (SRVIndex)
        Device->GetResourceAllocator().Free(SRVIndex);
    SRVIndex = 0;
    ClearHitGroups();
    for (uint32_t i = 0; i < 2; ++i)
    {
        ResourceHeaps[i].reset();
        SamplerHeaps[i].reset();
        ConstantRings[i].reset();
    }
    ReleaseShaders();
    StateObject.Reset();
    for (uint32_t i = 0; i < 2; ++i)
    {
        ShaderTables[i].Reset();
        InstanceBuffers[i].Reset();
    }
    ScratchBuffer.Reset();
    ResultBuffer.Reset();
}

ID3D12Resource* FRHITopAccStructure::GetResource() const
{
    return ResultBuffer ? ResultBuffer->GetResource() : nullptr;
}

void FRHITopAccStructure::SetRayGenShader(const FComPointer<FRHIRayShaderBase>& shader, const FComPointer<FRHIBaseShaderCB>& bindingState,
    uint32_t maxPayloadBytes, uint32_t maxAttributeBytes, uint32_t maxRecursionDepth)
{
    RayGenShader = shader;
    RayGenBindingState = bindingState;
    MaxPayloadBytes = maxPayloadBytes;
    MaxAttributeBytes = maxAttributeBytes;
    MaxRecursionDepth = maxRecursionDepth;
    // Hit-group shaders prepare their root signatures against RayGenShader, so a new
    // ray-generation shader drops all hit groups and instances, which must be added again.
    PipelineValid = 0;
    ClearHitGroups();
    ClearInstances();
}

void FRHITopAccStructure::SetMissShaders(const FComPointer<FRHIRayShaderBase>& miss, const FComPointer<FRHIRayShaderBase>& occlusionMiss,
    const FComPointer<FRHIBaseShaderCB>& bindingState)
{
    MissShader = miss;
    OcclusionMissShader = occlusionMiss;
    MissBindingState = bindingState;
    PipelineValid = 0;
}

namespace
{
// Key 0x0123456789ABCDEF with prefix "Hit" gives "Hit_01234567_89ABCDEF", 21 characters; each
// ASCII byte is widened to one wchar_t.
std::wstring MakeExportName(const char* prefix, uint64_t key)
{
    char text[32];
    snprintf(text, sizeof(text), "%s_%08X_%08X", prefix, uint32_t(key >> 32), uint32_t(key & 0xFFFFFFFFu));
    return std::wstring(text, text + strlen(text));
}

// The pointer goes into the shader's own string, so it stays valid while the hit group holds that
// shader.
const wchar_t* ExportNameOf(const FComPointer<FRHIRayShaderBase>& shader)
{
    return shader ? shader->GetExportName().c_str() : nullptr;
}
} // namespace

uint64_t FRHITopAccStructure::AddHitGroup(const FComPointer<FRHIBaseShaderCB>& bindingState, const FComPointer<FRHIRayShaderBase>& closestHit,
    const FComPointer<FRHIRayShaderBase>& occlusionClosestHit, const FComPointer<FRHIRayShaderBase>& anyHit,
    const FComPointer<FRHIRayShaderBase>& occlusionAnyHit, const FComPointer<FRHIRayShaderBase>& intersection,
    const FComPointer<FRHIRayShaderBase>& occlusionIntersection, FLocalRootSignatureDataBinder* binder, void* binderData)
{
    // The key comes from pointer identity, not shader content: the same nine pointers always give
    // the same key, and the binder data pointer alone can tell two groups apart.
    const void* pointers[9] = {bindingState.Get(), closestHit.Get(), occlusionClosestHit.Get(), anyHit.Get(), occlusionAnyHit.Get(),
        intersection.Get(), occlusionIntersection.Get(), binder, binderData};
    const uint64_t key = ComputeDataKey(pointers, sizeof(pointers));

    // The global root signature is taken from the ray-generation shader at the first hit group if
    // none is set yet.
    if (!GlobalRootSignature && RayGenShader)
        GlobalRootSignature = RayGenShader->GetGlobalRootSignature();
    // A key already present is returned at once, before the validity checks below.
    if (HitGroups.count(key))
        return key;

    // Errors return 0, so callers cannot tell a failed add from a key that happens to be 0.
    if (!closestHit || !occlusionClosestHit)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Both HitShader and HitShaderOcclusion must be valid !");
        return 0;
    }
    FRHIShadersLibrary* library = closestHit->GetLibrary();
    for (const FComPointer<FRHIRayShaderBase>* shader : {&occlusionClosestHit, &anyHit, &occlusionAnyHit, &intersection, &occlusionIntersection})
    {
        // The library null check sits inside the loop, so a closest-hit shader without a library
        // fails on the first pass; optional shaders must share that library only when present.
        if (!library || (*shader && (*shader)->GetLibrary() != library))
        {
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "All HitGroup shaders must use that same library !");
            return 0;
        }
    }

    auto group = std::make_unique<FRHIHitGroup>();
    group->BindingState = bindingState;
    group->ClosestHit = closestHit;
    group->OcclusionClosestHit = occlusionClosestHit;
    group->AnyHit = anyHit;
    group->OcclusionAnyHit = occlusionAnyHit;
    group->Intersection = intersection;
    group->OcclusionIntersection = occlusionIntersection;
    group->Binder = binder;
    group->BinderData = binderData;
    group->HitExportName = MakeExportName("Hit", key);
    group->OcclusionExportName = MakeExportName("Occ", key);
    // One intersection shader makes both variants procedural; the occlusion intersection shader
    // does not affect the type.
    const D3D12_HIT_GROUP_TYPE type = intersection ? D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE : D3D12_HIT_GROUP_TYPE_TRIANGLES;
    // D3D12_HIT_GROUP_DESC order is export name, type, any-hit, closest-hit, intersection; a null
    // import means the shader is absent.
    group->HitDesc = {group->HitExportName.c_str(), type, ExportNameOf(anyHit), ExportNameOf(closestHit), ExportNameOf(intersection)};
    group->OcclusionDesc = {group->OcclusionExportName.c_str(), type, ExportNameOf(occlusionAnyHit), ExportNameOf(occlusionClosestHit),
        ExportNameOf(occlusionIntersection)};

    for (const FComPointer<FRHIRayShaderBase>* shader :
        {&closestHit, &occlusionClosestHit, &intersection, &occlusionIntersection, &anyHit, &occlusionAnyHit})
    {
        if (!*shader)
            continue;
        // Shaders without a global root signature get theirs prepared against the current
        // ray-generation shader before their bindings are checked.
        if (!(*shader)->GetGlobalRootSignature())
        {
            FComPointer<FRHIBaseShaderCB> none;
            (*shader)->PrepareRootSignatures(none, RayGenShader, nullptr, 0, false);
        }
        if (!(*shader)->HasNoBindings())
            group->HasLocalArguments = 1;
    }
    if (group->HasLocalArguments)
    {
        // Both export names take the closest-hit shader's local root signature and argument size,
        // even when the binding shader is another member of the group.
        AssociateExports(closestHit->GetLocalRootSignature(), group->HitExportName.c_str(), closestHit->GetLocalRootArgumentSize());
        AssociateExports(closestHit->GetLocalRootSignature(), group->OcclusionExportName.c_str(), closestHit->GetLocalRootArgumentSize());
    }

    // The map holds unique_ptr, so HitDesc, OcclusionDesc and the export-name strings they point
    // into keep their addresses while the map grows.
    HitGroups.emplace(key, std::move(group));
    if (std::none_of(Libraries.begin(), Libraries.end(), [library](const FComPointer<FRHIShadersLibrary>& known) { return known.Get() == library; }))
        Libraries.emplace_back(library);
    PipelineValid = 0;
    return key;
}

void FRHITopAccStructure::AssociateExports(ID3D12RootSignature* localRootSignature, const wchar_t* exportName, uint32_t localArgumentSize)
{
    // HitLocalArgumentSize is the largest size over all associations, and each export name appears
    // at most once per signature.
    HitLocalArgumentSize = std::max(HitLocalArgumentSize, localArgumentSize);
    std::vector<const wchar_t*>& names = ExportAssociations[localRootSignature];
    for (const wchar_t* name : names)
    {
        if (wcscmp(name, exportName) == 0)
            return;
    }
    names.push_back(exportName);
}

void FRHITopAccStructure::AddLibrary(const FComPointer<FRHIShadersLibrary>& library)
{
    for (const FComPointer<FRHIShadersLibrary>& known : Libraries)
    {
        if (known.Get() == library.Get())
            return;
    }
    Libraries.push_back(library);
}

void FRHITopAccStructure::ClearHitGroups()
{
    HitGroups.clear();
    // Libraries go too; CreatePipeline still adds the ray-generation library when it is missing
    // from the list.
    Libraries.clear();
    ExportAssociations.clear();
    GlobalRootSignature = nullptr;
    HitLocalArgumentSize = MissLocalArgumentSize = RayGenLocalArgumentSize = 0;
    PipelineValid = 0;
}

void FRHITopAccStructure::ReleaseShaders()
{
    PipelineValid = 0;
    RayGenShader.Reset();
    MissShader.Reset();
    OcclusionMissShader.Reset();
    RayGenBindingState.Reset();
    MissBindingState.Reset();
    ClearHitGroups();
    ClearInstances();
    Libraries.clear();
}

// The hit group key is stored without checking that such a group exists.
void FRHITopAccStructure::AddInstance(const FComPointer<FRHIBottomAccStructure>& structure, const FMatrix4X4Float& transform,
    int32_t instanceID, uint8_t instanceMask, uint64_t hitGroupKey, uint8_t flags)
{
    FRHIRayInstance instance;
    instance.Structure = structure;
    instance.Transform = transform;
    instance.InstanceID = instanceID;
    instance.InstanceMask = instanceMask;
    instance.HitGroupKey = hitGroupKey;
    instance.Flags = flags;
    Instances.push_back(std::move(instance));
}

void FRHITopAccStructure::ClearInstances()
{
    Instances.clear();
}

const FRHIHitGroup* FRHITopAccStructure::FindHitGroup(uint64_t key) const
{
    auto found = HitGroups.find(key);
    return found != HitGroups.end() ? found->second.get() : nullptr;
}

void FRHITopAccStructure::EnsurePipeline(const FComPointer<FRHIContext>& context)
{
    if (PipelineValid)
        return;
    FRHIShadersLibrary* library = RayGenShader ? RayGenShader->GetLibrary() : nullptr;
    // All three of ray-generation, miss and occlusion-miss shaders must share one library; on a
    // mismatch PipelineValid stays clear and the old state object is kept.
    if (!library || !MissShader || !OcclusionMissShader || MissShader->GetLibrary() != library ||
        OcclusionMissShader->GetLibrary() != library)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "All RayGen/RayMiss/RayMissOcclusion shaders need to use that same library !");
        return;
    }
    CreatePipeline(context, library);
    PipelineValid = 1;
}

void FRHITopAccStructure::CreatePipeline(const FComPointer<FRHIContext>&, FRHIShadersLibrary* rayGenLibrary)
{
    const bool rayGenBindings = RayGenShader && !RayGenShader->HasNoBindings();
    const bool missBindings =
        (MissShader && !MissShader->HasNoBindings()) || (OcclusionMissShader && !OcclusionMissShader->HasNoBindings());

    // Associations point at subobjects, at root-signature records and into the export-name
    // list, so every array holds all it will ever hold before the first pointer is taken.
    const size_t associations = ExportAssociations.size();
    // One local signature per association entry, plus one each for the ray-generation shader and
    // the two miss shaders.
    const size_t localSignatures = associations + 3;
    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
    // Libraries plus a possible ray-generation library, two hit-group subobjects per group, two
    // per local signature, then shader config, its association, pipeline config and global root
    // signature; reserving this avoids reallocation, which would leave dangling pointers.
    subobjects.reserve(Libraries.size() + 1 + 2 * HitGroups.size() + 2 * localSignatures + 4);
    std::vector<const wchar_t*> exportNames;
    // Two names per hit group plus the ray-generation shader and two miss shaders; the
    // shader-config association points into this array.
    exportNames.reserve(2 * HitGroups.size() + 3);
    std::vector<D3D12_LOCAL_ROOT_SIGNATURE> signatures;
    signatures.reserve(localSignatures);
    std::vector<D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION> associationRecords;
    // One record per local signature plus one for the shader config.
    associationRecords.reserve(localSignatures + 1);

    bool rayGenLibraryListed = false;
    for (const FComPointer<FRHIShadersLibrary>& library : Libraries)
    {
        subobjects.push_back(library->GetSubobject());
        rayGenLibraryListed |= library.Get() == rayGenLibrary;
    }
    // The ray-generation library is added only when no hit group already brought it in.
    if (rayGenLibrary && !rayGenLibraryListed)
        subobjects.push_back(rayGenLibrary->GetSubobject());

    for (const auto& [key, group] : HitGroups)
    {
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group->HitDesc});
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group->OcclusionDesc});
        exportNames.push_back(group->HitExportName.c_str());
        exportNames.push_back(group->OcclusionExportName.c_str());
    }

    // The association is pushed after its local-root-signature subobject, so &subobjects.back() is
    // that subobject; these pointers stay valid only because of the reserves above.
    auto associateLocal = [&](ID3D12RootSignature* signature, const wchar_t* const* names, size_t count) {
        signatures.push_back({signature});
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &signatures.back()});
        associationRecords.push_back({&subobjects.back(), UINT(count), const_cast<LPCWSTR*>(names)});
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &associationRecords.back()});
    };
    for (const auto& [signature, names] : ExportAssociations)
        associateLocal(signature, names.data(), names.size());

    if (RayGenShader)
    {
        // The name is pushed before the association so &exportNames.back() points at it.
        exportNames.push_back(RayGenShader->GetExportName().c_str());
        RayGenLocalArgumentSize = 0;
        if (rayGenBindings)
        {
            RayGenLocalArgumentSize = RayGenShader->GetLocalRootArgumentSize();
            associateLocal(RayGenShader->GetLocalRootSignature(), &exportNames.back(), 1);
        }
    }

    MissLocalArgumentSize = 0;
    // Without miss bindings the miss names only join the shader-config association, not any local
    // root signature.
    if (!missBindings)
    {
        for (const FComPointer<FRHIRayShaderBase>* shader : {&MissShader, &OcclusionMissShader})
        {
            if (*shader)
                exportNames.push_back((*shader)->GetExportName().c_str());
        }
    }
    else
    {
        for (const FComPointer<FRHIRayShaderBase>* shader : {&MissShader, &OcclusionMissShader})
        {
            if (!*shader)
                continue;
            if (!(*shader)->GetGlobalRootSignature())
            {
                FComPointer<FRHIBaseShaderCB> none;
                (*shader)->PrepareRootSignatures(none, RayGenShader, nullptr, 0, false);
            }
            exportNames.push_back((*shader)->GetExportName().c_str());
            associateLocal((*shader)->GetLocalRootSignature(), &exportNames.back(), 1);
        }
        // The miss argument size comes from the regular miss shader only.
        MissLocalArgumentSize = MissShader ? MissShader->GetLocalRootArgumentSize() : 0;
    }

    const D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{MaxPayloadBytes, MaxAttributeBytes};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    // The shader config is tied to every name gathered: both hit-group variants, the
    // ray-generation shader and the miss shaders.
    associationRecords.push_back({&subobjects.back(), UINT(exportNames.size()), exportNames.data()});
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &associationRecords.back()});

    const D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{MaxRecursionDepth};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

    if (!GlobalRootSignature && RayGenShader)
        GlobalRootSignature = RayGenShader->GetGlobalRootSignature();
    const D3D12_GLOBAL_ROOT_SIGNATURE global{GlobalRootSignature};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global});

    // shaderConfig, pipelineConfig and global are locals that subobjects point to, so the state
    // object must be created before they go out of scope.
    const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(subobjects.size()), subobjects.data()};
    StateObject = Device->CreateStateObject(&desc);
}
