/*
 * Keeps an object's parameter overrides as a set whose parent is the material's set, saved after
 * the base resource record. Each setter writes into the set first and then tells Owner, so the
 * owner can recompute whatever depends on the content. Disown cuts that link before the owner
 * drops its reference, after which any holder of the overrides can still use them without reaching
 * the former owner.
 */
#include "SceneManager/SceneMaterialTweakables.h"

#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneRenderableMaterial.h"

namespace
{
// With no material the override set has no parent, so lookups see only its own values.
FMaterialTweakables* ParentOf(const FComPointer<FSceneMaterial>& material)
{
    return material ? material->Tweakables.Get() : nullptr;
}
} // namespace

FSceneMaterialTweakables::FSceneMaterialTweakables(const FComPointer<FSceneMaterial>& material, FSceneRenderableMaterial* owner)
    : FSceneResource("", FSRT_MeterialTweakable), Owner(owner),
      Tweakables(MakeComPointer<FMaterialTweakables>(ParentOf(material), true))
{
}

FSceneMaterialTweakables::FSceneMaterialTweakables(const FComPointer<FSceneMaterial>& material, FSceneRenderableMaterial* owner,
    FArchiveRead& archive, FRHIDevice* device)
    : FSceneResource(archive, FSRT_MeterialTweakable, ""), Owner(owner)
{
    Tweakables = MakeComPointer<FMaterialTweakables>(archive, ParentOf(material), true, device);
    // Damage already flagged by the base record is kept, and damage from the parameter set or the
    // archive is added to it.
    Damaged = Damaged || Tweakables->IsDamaged() || archive.IsDamaged();
}

FSceneMaterialTweakables::~FSceneMaterialTweakables() = default;

void FSceneMaterialTweakables::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneResource::Save(archive, recursive);
    Tweakables->Save(archive);
}

void FSceneMaterialTweakables::Disown(FComPointer<FSceneMaterialTweakables>& overrides)
{
    // Owner is cleared before this reference goes, so a set kept alive elsewhere no longer calls
    // into an owner that may be gone.
    if (overrides)
        overrides->Owner = nullptr;
    overrides = nullptr;
}

void FSceneMaterialTweakables::SetProperty(uint64_t key, uint32_t varType, uint8_t components, uint16_t count, uint32_t size,
    const void* data)
{
    Tweakables->SetValue(key, varType, components, count, size, data);
    // Owner is told only after the value is stored, so its recomputation sees the new content.
    if (Owner)
        Owner->OnTweakablesChanged();
}

void FSceneMaterialTweakables::SetTexture(uint64_t key, const FComPointer<FRHITexture>& texture)
{
    Tweakables->SetTexture(key, texture);
    if (Owner)
        Owner->OnTweakablesChanged();
}

void FSceneMaterialTweakables::SetSampler(uint64_t key, const FComPointer<FRHITextureSampler>& sampler)
{
    Tweakables->SetSampler(key, sampler);
    if (Owner)
        Owner->OnTweakablesChanged();
}
