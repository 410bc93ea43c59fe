#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/NameKey.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class FRHIBaseShaderCB;
class FRHIRayAnyHitShader;
class FRHIRayGenShader;
class FRHIRayHitShader;
class FRHIRayIntersectionShader;
class FRHIRayMissShader;
class FRHIShadersLibrary;
class FRHITopAccStructure;

// A ray-tracing pipeline built from one compiled shader library: the ray generation, miss
// and hit shaders it exports, the procedural intersectors its description names, and the
// top-level structure they are registered with. The ray-traced renderer adds its instances
// and hit groups to that structure and dispatches through it. Main thread only.
class FRTCore : public FComRefCounted
{
public:
    using FIntersectorPair = std::pair<FComPointer<FRHIRayIntersectionShader>, FComPointer<FRHIRayIntersectionShader>>;

    // References the hit-group shader set of one pipeline can hold.
    static constexpr uint32_t MaxHitShaderSet = 64;

    // Builds everything; a library that does not open, or lacks one of "RayGeneration",
    // "RayMiss", "RayMissOcclusion", "RayHit" and "RayHitOcclusion", gives an invalid core.
    explicit FRTCore(const char* path);
    ~FRTCore() override;

    bool IsValid() const;
    // Registers the core's own hit groups with the top-level structure again (after the
    // renderer cleared them).
    void RebuildShaderTables();
    // New references to both shaders, or two nulls.
    FIntersectorPair FindIntersector(FNameKey key) const;
    FIntersectorPair FindIntersectorByName(const char* name) const;
    FComPointer<FRHIRayIntersectionShader> CreateIntersectionShader(const char* exportName) const;

    const std::string& GetPath() const { return Path; }
    FNameKey GetPathKey() const { return PathKey; }
    FRHITopAccStructure* GetTopLevel() const { return TopLevel.Get(); }
    const FComPointer<FRHIShadersLibrary>& GetLibrary() const { return Library; }
    const FComPointer<FRHIRayGenShader>& GetRayGenShader() const { return RayGenShader; }
    const FComPointer<FRHIBaseShaderCB>& GetRayGenBindings() const { return RayGenBindings; }
    const FComPointer<FRHIRayMissShader>& GetMissShader() const { return MissShader; }
    const FComPointer<FRHIRayMissShader>& GetOcclusionMissShader() const { return OcclusionMissShader; }
    const FComPointer<FRHIBaseShaderCB>& GetMissBindings() const { return MissBindings; }
    const FComPointer<FRHIRayAnyHitShader>& GetAnyHitShader() const { return AnyHitShader; }
    const FComPointer<FRHIRayAnyHitShader>& GetOcclusionAnyHitShader() const { return OcclusionAnyHitShader; }
    const FComPointer<FRHIRayHitShader>& GetHitShader() const { return HitShader; }
    const FComPointer<FRHIRayHitShader>& GetOcclusionHitShader() const { return OcclusionHitShader; }
    const FComPointer<FRHIRayHitShader>& GetProceduralHitShader() const { return ProceduralHitShader; }
    const FComPointer<FRHIRayHitShader>& GetProceduralOcclusionHitShader() const { return ProceduralOcclusionHitShader; }
    const FComPointer<FRHIBaseShaderCB>& GetHitBindings() const { return HitBindings; }
    // "<none>" first, then the accepted intersectors in the order they were accepted.
    const std::vector<std::string>& GetIntersectorNames() const { return IntersectorNames; }
    const std::map<FNameKey, FIntersectorPair>& GetIntersectors() const { return Intersectors; }
    uint32_t GetPayloadBytes() const { return PayloadBytes; }
    uint32_t GetAttributeBytes() const { return AttributeBytes; }
    uint32_t GetMaxRecursion() const { return MaxRecursion; }

private:
    void Build();
    void Invalidate(const char* reason);

    std::string Path;
    FNameKey PathKey = 0;
    FComPointer<FRHITopAccStructure> TopLevel;
    FComPointer<FRHIShadersLibrary> Library;
    FComPointer<FRHIRayGenShader> RayGenShader;
    FComPointer<FRHIBaseShaderCB> RayGenBindings;
    FComPointer<FRHIRayMissShader> MissShader;
    FComPointer<FRHIRayMissShader> OcclusionMissShader;
    FComPointer<FRHIBaseShaderCB> MissBindings;
    FComPointer<FRHIRayAnyHitShader> AnyHitShader;
    FComPointer<FRHIRayAnyHitShader> OcclusionAnyHitShader;
    FComPointer<FRHIRayHitShader> HitShader;
    FComPointer<FRHIRayHitShader> OcclusionHitShader;
    FComPointer<FRHIRayHitShader> ProceduralHitShader;
    FComPointer<FRHIRayHitShader> ProceduralOcclusionHitShader;
    FComPointer<FRHIBaseShaderCB> HitBindings;
    std::vector<std::string> IntersectorNames;
    std::map<FNameKey, FIntersectorPair> Intersectors;
    uint32_t PayloadBytes = 16;
    uint32_t AttributeBytes = 8;
    uint32_t MaxRecursion = 1;
};
