#pragma once

#include "Core/ComPointer.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneResource.h"

#include <cstddef>
#include <cstdint>
#include <string>

class FEffect;
class FEffectManager;
class FRHIDevice;

// An effect bound to a parameter set, with the configuration the effect declares for the
// scene renderers (solid or transparent, priority, instancing, vertex components...).
class FSceneMaterial : public FSceneResource
{
public:
    // The effect comes from the effect manager (the application's when null), falling back
    // to "Shaders/FXDefault.efo" when it gives none.
    FSceneMaterial(const std::string& name, const std::string& effectPath, bool hsVariant, FEffectManager* effects = nullptr);
    // Reads the material record. Damage in it leaves the material with what was read
    // (IsDamaged tells).
    explicit FSceneMaterial(FArchiveRead& archive, FEffectManager* effects = nullptr, FRHIDevice* device = nullptr);
    ~FSceneMaterial() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    uint32_t GetInstanceID() const override;
    const char* GetTypeName() const override { return "Material"; }

    // The scene's key for this material: the effect's cache key XOR the parameter hash, with
    // a fixed key XORed in for a two-sided material.
    uint64_t GetDatabaseKey() const;

    // Reads the parameter description (".xml" beside an effect) from the file system into
    // Tweakables. A missing or malformed file adds nothing.
    static void ReadParameterFile(FSceneMaterial* material, const char* path);
    // The same from the text of a description; textures are made on the device (the
    // effect's, else the application's; none: texture entries stay empty).
    void ReadParameterDescription(const char* text, size_t length, FRHIDevice* device = nullptr);

    FComPointer<FEffect> Effect;
    uint8_t HasInstanceID = 0;
    uint8_t IsSolid = 1;
    uint8_t IsTwoSided = 0;
    uint8_t HasInstancing = 0;
    uint8_t NeedsHalfResolution = 0;
    uint8_t HasMainViewTechnique = 0;
    int32_t Priority = 0;
    uint32_t VertexRequest = 0;
    FComPointer<FMaterialTweakables> Tweakables;

private:
    void AcquireEffect(const std::string& path, bool hsVariant, FEffectManager* effects);
    void ReadConfiguration();
};
