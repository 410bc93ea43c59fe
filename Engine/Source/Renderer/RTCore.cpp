/*
 * Reads a compiled shader library from a file and builds a ray-tracing pipeline from it. The
 * constructor creates the library and the top-level structure, then the named shaders. It prepares
 * binding layouts for the ray-generation, miss and hit shader sets, and takes the payload sizes
 * and procedural intersectors from the library's private data. Finally it registers everything
 * with the top-level structure. A non-null TopLevel is the validity flag: each failure path leaves
 * it null, and Invalidate also logs and releases the shaders the structure holds.
 */
#include "Renderer/RTCore.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/FilesystemManager.h"
#include "Renderer/RTDescription.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITopAccStructure.h"

FRTCore::FRTCore(const char* path) : Path(path ? path : ""), PathKey(ComputePathKey(path ? path : ""))
{
    Build();
}

FRTCore::~FRTCore()
{
    // The top-level structure drops its shader references before the core's own pointers to those
    // shaders are reset below.
    if (TopLevel)
        TopLevel->ReleaseShaders();
    Intersectors.clear();
    IntersectorNames.clear();
    HitBindings.Reset();
    ProceduralOcclusionHitShader.Reset();
    ProceduralHitShader.Reset();
    OcclusionHitShader.Reset();
    HitShader.Reset();
    OcclusionAnyHitShader.Reset();
    AnyHitShader.Reset();
    MissBindings.Reset();
    OcclusionMissShader.Reset();
    MissShader.Reset();
    RayGenBindings.Reset();
    RayGenShader.Reset();
    Library.Reset();
    TopLevel.Reset();
}

bool FRTCore::IsValid() const
{
    return TopLevel.Get() != nullptr;
}

void FRTCore::Invalidate(const char* reason)
{
    LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Ray-tracing core \"%s\": %s; the core is not usable", Path.c_str(), reason);
    if (TopLevel)
        TopLevel->ReleaseShaders();
    TopLevel.Reset();
}

void FRTCore::Build()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FFileSystemManager* files = FApplication::Get() ? FApplication::Get()->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> bytes;
    // A missing device, file system or path, or an unreadable file, returns without logging;
    // TopLevel stays null, so IsValid is false.
    if (!device || !files || Path.empty() || !files->ReadWholeFile(Path.c_str(), bytes))
        return;
    // An empty file is rejected, and the size must fit the uint32_t length that
    // CreateShadersLibrary takes.
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return;
    Library = device->CreateShadersLibrary(bytes.data(), uint32_t(bytes.size()));
    bytes.clear();
    // clear only empties the vector; shrink_to_fit also gives back its capacity.
    bytes.shrink_to_fit();
    TopLevel = device->CreateTopAccStructure();
    if (!Library || !TopLevel)
    {
        // No ray tracing on this device: nothing to report beyond the core being invalid.
        TopLevel.Reset();
        return;
    }

    RayGenShader = device->CreateRayGenShader(Library, "RayGeneration");
    MissShader = device->CreateRayMissShader(Library, "RayMiss");
    OcclusionMissShader = device->CreateRayMissShader(Library, "RayMissOcclusion");
    AnyHitShader = device->CreateRayAnyHitShader(Library, "RayAnyHit");
    OcclusionAnyHitShader = device->CreateRayAnyHitShader(Library, "RayAnyHitOcclusion");
    HitShader = device->CreateRayHitShader(Library, "RayHit");
    OcclusionHitShader = device->CreateRayHitShader(Library, "RayHitOcclusion");
    ProceduralHitShader = device->CreateRayHitShader(Library, "RayHitProcedural");
    ProceduralOcclusionHitShader = device->CreateRayHitShader(Library, "RayHitOcclusionProcedural");
    // Root signatures and hit groups cannot be made without these.
    if (!RayGenShader || !MissShader || !OcclusionMissShader || !HitShader || !OcclusionHitShader)
        return Invalidate("the library lacks one of RayGeneration, RayMiss, RayMissOcclusion, RayHit and RayHitOcclusion");

    RayGenShader->PrepareRootSignatures(RayGenBindings, nullptr, nullptr, 0, true);
    FRHIRayShaderBase* missSet[] = {OcclusionMissShader.Get()};
    MissShader->PrepareRootSignatures(MissBindings, RayGenShader, missSet, 1, true);

    // The occlusion hit shader always takes slot 0, and each optional shader the library exports
    // follows it. With all four optionals present, 5 of the 64 slots are used, leaving room for 29
    // intersector pairs (5 + 58 = 63).
    FRHIRayShaderBase* hitSet[MaxHitShaderSet] = {};
    uint32_t hitSetSize = 0;
    hitSet[hitSetSize++] = OcclusionHitShader.Get();
    for (FRHIRayShaderBase* optional :
        {static_cast<FRHIRayShaderBase*>(AnyHitShader.Get()), static_cast<FRHIRayShaderBase*>(OcclusionAnyHitShader.Get()),
            static_cast<FRHIRayShaderBase*>(ProceduralHitShader.Get()),
            static_cast<FRHIRayShaderBase*>(ProceduralOcclusionHitShader.Get())})
        if (optional)
            hitSet[hitSetSize++] = optional;

    // Without private data, settings keeps its own defaults. Those defaults, not the member
    // initialisers, then overwrite PayloadBytes, AttributeBytes and MaxRecursion.
    FRTCoreSettings settings;
    const std::vector<uint8_t>& privateData = Library->GetPrivateData();
    if (!privateData.empty())
    {
        FRTDescription description;
        description.Parse(reinterpret_cast<const char*>(privateData.data()), privateData.size());
        description.ReadCoreSettings(settings, Path.c_str());
    }
    PayloadBytes = settings.PayloadBytes;
    AttributeBytes = settings.AttributeBytes;
    MaxRecursion = settings.MaxRecursion;

    // The placeholder puts accepted intersector names at index 1 onward.
    IntersectorNames.push_back("<none>");
    for (const FRTCoreSettings::FIntersector& item : settings.Intersectors)
    {
        FComPointer<FRHIRayIntersectionShader> intersection = device->CreateRayIntersectionShader(Library, item.Intersection.c_str());
        FComPointer<FRHIRayIntersectionShader> occlusion = device->CreateRayIntersectionShader(Library, item.OcclusionIntersection.c_str());
        // An intersector lacking either export is skipped silently; only one refused for lack of
        // slots is logged.
        if (!intersection || !occlusion)
            continue;
        if (hitSetSize + 2 > MaxHitShaderSet)
        {
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
                "Ray-tracing core \"%s\": intersector \"%s\" refused: the hit shaders of one pipeline hold at most %u shaders", Path.c_str(),
                item.Name.c_str(), MaxHitShaderSet);
            continue;
        }
        hitSet[hitSetSize++] = intersection.Get();
        hitSet[hitSetSize++] = occlusion.Get();
        // When two names give the same key, emplace keeps the first pair. Both names are still
        // listed, and both pairs still take hit-set slots.
        Intersectors.emplace(ComputeNameKey(item.Name.c_str(), item.Name.size()), FIntersectorPair(intersection, occlusion));
        IntersectorNames.push_back(item.Name);
    }

    HitShader->PrepareRootSignatures(HitBindings, RayGenShader, hitSet, hitSetSize, true);
    // These three bindings are checked only here, after all three sets are prepared, so one
    // Invalidate covers a failure in any of them.
    if (!RayGenBindings || !MissBindings || !HitBindings)
        return Invalidate("its shaders do not share one binding layout per shader set");
    TopLevel->SetRayGenShader(RayGenShader, RayGenBindings, PayloadBytes, AttributeBytes, MaxRecursion);
    TopLevel->SetMissShaders(MissShader, OcclusionMissShader, MissBindings);
    RebuildShaderTables();
}

void FRTCore::RebuildShaderTables()
{
    if (!TopLevel)
        return;
    // The base hit group is always added first. Procedural groups follow, one per intersector in
    // key order, and only when both procedural hit shaders exist; otherwise accepted intersectors
    // get no hit group.
    TopLevel->AddHitGroup(HitBindings, HitShader, OcclusionHitShader, AnyHitShader, OcclusionAnyHitShader, nullptr, nullptr, nullptr, nullptr);
    if (!ProceduralHitShader || !ProceduralOcclusionHitShader)
        return;
    for (const auto& [key, pair] : Intersectors)
        TopLevel->AddHitGroup(HitBindings, ProceduralHitShader, ProceduralOcclusionHitShader, nullptr, nullptr, pair.first, pair.second,
            nullptr, nullptr);
}

FRTCore::FIntersectorPair FRTCore::FindIntersector(FNameKey key) const
{
    const auto found = Intersectors.find(key);
    // Returns a copy of the stored pair, so the caller gets its own references; an unknown key
    // gives two nulls.
    return found == Intersectors.end() ? FIntersectorPair() : found->second;
}

FRTCore::FIntersectorPair FRTCore::FindIntersectorByName(const char* name) const
{
    return FindIntersector(ComputeNameKey(name ? name : ""));
}

FComPointer<FRHIRayIntersectionShader> FRTCore::CreateIntersectionShader(const char* exportName) const
{
    FRHIDevice* device = FApplication::CurrentDevice();
    // Gives null when there is no current device, or when Build returned before creating the
    // library.
    return device && Library ? device->CreateRayIntersectionShader(Library, exportName) : nullptr;
}
