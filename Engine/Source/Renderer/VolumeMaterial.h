#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Renderer/RendererFXParametersInterface.h"

#include <cstdint>

class FEffect;
class FRendererMeshInterface;
struct FRendererMeshInstance;

// The parameter object of a volume renderer: the scene renderer reaches the owner's material
// values and textures through it. It offers no parameter lookup of its own.
template <typename TOwner>
class FVolumeMaterialParams : public FRendererFXParametersInterface
{
public:
    explicit FVolumeMaterialParams(const TOwner* owner) : Owner(owner) {}
    void ApplyToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const override
    {
        Owner->ApplyParametersToShader(shader, state);
    }
    void ApplyToProgram(FRHILinkedProgram* program) const override { Owner->ApplyParametersToProgram(program); }
    uint64_t GetParameterInfoCount() const override { return 0; }
    const FTweakableParameterInfo* FindParameterInfo(uint64_t) const override { return nullptr; }
    const FTweakableParameterInfo* GetParameterInfo(uint32_t) const override { return nullptr; }
    bool GetValue(uint64_t, void*) const override { return false; }
    FComPointer<FRHITexture> GetTexture(uint64_t) const override { return nullptr; }
    FComPointer<FRHITextureSampler> GetSampler(uint64_t) const override { return nullptr; }

private:
    // Not counted: the renderer holds this object, and every record that holds it also holds
    // the renderer as its mesh.
    const TOwner* Owner;
};

// What the soft and hard volume renderers share in drawing their cube -1..+1: the effect
// named at construction with its configuration ("CFG_IsSolid", "CFG_Priority",
// "CFG_NeedsHalfResolution"), and the record of the scene renderer's list.
class FVolumeMaterial
{
public:
    // The cache hands out an empty effect for a file it cannot load: without a technique there
    // is nothing to draw with, and the effect counts as missing.
    void Load(const char* effectName);
    void Reset();

    // Fills the record with the cube under the world matrix, the effect, the parameters and the
    // mesh. False, with the record untouched and one log line naming the kind of volume ever,
    // while the effect is missing: the object is then not drawn.
    bool FillMeshInstance(FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& world, FRendererFXParametersInterface* parameters,
        FRendererMeshInterface* mesh, bool castsShadows, const char* kind);

    FEffect* GetEffect() const { return Effect.Get(); }
    int32_t GetPriority() const { return Priority; }
    bool IsSolid() const { return Solid != 0; }

private:
    FComPointer<FEffect> Effect;
    int32_t Priority = 0;
    uint8_t Solid = 1;
    uint8_t HalfResolution = 0;
    bool MissingEffectReported = false;
};
