#pragma once

#include "Core/ComPointer.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneResource.h"

class FRHIDevice;
class FSceneMaterial;
class FSceneRenderableMaterial;

// An object's own parameter overrides as a scene resource: a set whose parent is the
// material's set, saved with its owner and never filed in the scene's database.
class FSceneMaterialTweakables : public FSceneResource
{
public:
    FSceneMaterialTweakables(const FComPointer<FSceneMaterial>& material, FSceneRenderableMaterial* owner);
    // Reads the record; damage leaves what was read (IsDamaged tells).
    FSceneMaterialTweakables(const FComPointer<FSceneMaterial>& material, FSceneRenderableMaterial* owner, FArchiveRead& archive,
        FRHIDevice* device = nullptr);
    ~FSceneMaterialTweakables() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "MaterialTweakables"; }

    bool HasNumericParameter(uint64_t key, uint32_t varType, uint8_t components) const
    {
        return Tweakables->HasNumericParameter(key, varType, components);
    }
    // Each setter tells the owner afterwards, so that it can follow the new content.
    void SetProperty(uint64_t key, uint32_t varType, uint8_t components, uint16_t count, uint32_t size, const void* data);
    void SetTexture(uint64_t key, const FComPointer<FRHITexture>& texture);
    void SetSampler(uint64_t key, const FComPointer<FRHITextureSampler>& sampler);
    // Copies at most size bytes of the value (own, else the material's) into out.
    bool GetValue(uint64_t key, void* out, uint32_t size) const { return Tweakables->GetValue(key, out, size); }
    FComPointer<FRHITexture> GetTexture(uint64_t key) const { return Tweakables->GetTexture(key); }
    FComPointer<FRHITextureSampler> GetSampler(uint64_t key) const { return Tweakables->GetSampler(key); }

    // The owner lets go of its overrides through this: they may live on without it (a script
    // can hold them) and from then on tell no one of their changes.
    static void Disown(FComPointer<FSceneMaterialTweakables>& overrides);

    // The node these override for, told of every change; null once it has let go of them.
    FSceneRenderableMaterial* Owner = nullptr;
    FComPointer<FMaterialTweakables> Tweakables;
};
