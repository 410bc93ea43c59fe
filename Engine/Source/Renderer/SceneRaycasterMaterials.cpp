/*
 * Fills one row of the uber-material table per mesh instance. The instance's effect is matched by
 * key against a fixed table of 14 known effects, which gives a row layout family and starting
 * flags. The instance's tweakable parameters then supply colours, factors and texture slots.
 * Textures become positions in the frame's material texture list through AddMaterialTexture, so
 * rows hold indices rather than resources. WriteUberMaterialRow also tells the caller whether the
 * material can skip any-hit processing. WriteProceduralMaterialRow writes the default-family
 * layout for instances without an effect, and both writers start from the same default row.
 */
#include "Renderer/SceneRaycaster.h"

#include "Core/Log.h"
#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"

#include <algorithm>
#include <cstring>

namespace
{
// Bits OR-ed into the flags word, the second 32-bit word of texel 0.
enum FUberMaterialFlags : uint32_t
{
    FUMF_Blended = 0x1,
    FUMF_Additive = 0x2,
    FUMF_FullyRough = 0x4,
    FUMF_OpacityFromAlbedoAlpha = 0x8,
    FUMF_TwoSided = 0x10,
    FUMF_AlphaTested = 0x20,
};

// Written as the first word of texel 0; the switch in WriteUberMaterialRow maps each EFamily to
// one of these values.
enum FUberShadingModel : uint32_t
{
    FUSM_PBRDebug = 0,
    FUSM_Unlit = 1,
    FUSM_Default = 2,
    FUSM_MetalRoughnessOcclusion = 3,
};

enum class EFamily
{
    Default,
    MRO,
    PBRDebug,
    Unlit,
};

// One known effect: its path key, the family whose row layout it uses and the flags it starts
// with.
struct FMaterialEffect
{
    FNameKey Key;
    EFamily Family;
    uint32_t Flags;
};

struct FMaterialKeys
{
    // Lookup is by exact key, so an instance whose effect is not listed here keeps the default
    // row.
    FMaterialEffect Effects[14] = {
        {ComputePathKey("Shaders/FXDefault.efo"), EFamily::Default, 0},
        {ComputePathKey("Shaders/FXDefaultATest.efo"), EFamily::Default, FUMF_AlphaTested},
        {ComputePathKey("Shaders/FXDefaultBlend.efo"), EFamily::Default, FUMF_Blended},
        {ComputePathKey("Shaders/FXDefaultFullyRough.efo"), EFamily::Default, FUMF_FullyRough},
        {ComputePathKey("Shaders/FXDefaultFullyRoughATest.efo"), EFamily::Default, FUMF_AlphaTested},
        {ComputePathKey("Shaders/FXDefaultFullyRoughBlend.efo"), EFamily::Default, FUMF_Blended | FUMF_FullyRough},
        {ComputePathKey("Shaders/FXDefaultMRO.efo"), EFamily::MRO, 0},
        {ComputePathKey("Shaders/FXDefaultMROATest.efo"), EFamily::MRO, FUMF_AlphaTested},
        {ComputePathKey("Shaders/FXDefaultMROBlend.efo"), EFamily::MRO, FUMF_Blended},
        {ComputePathKey("Shaders/FXPBRDebug.efo"), EFamily::PBRDebug, 0},
        {ComputePathKey("Shaders/FXUnlit.efo"), EFamily::Unlit, 0},
        {ComputePathKey("Shaders/FXUnlitATest.efo"), EFamily::Unlit, FUMF_AlphaTested},
        {ComputePathKey("Shaders/FXUnlitBlend.efo"), EFamily::Unlit, FUMF_Blended},
        {ComputePathKey("Shaders/FXUnlitBlendAdd.efo"), EFamily::Unlit, FUMF_Additive},
    };
    FNameKey AlbedoTint = ComputeNameKey("IN_AlbedoTint");
    FNameKey AlbedoColor = ComputeNameKey("IN_AlbedoColor");
    FNameKey SolidEmission = ComputeNameKey("IN_SolidEmission");
    FNameKey MRFactors = ComputeNameKey("IN_MRFactors");
    FNameKey MRSFactors = ComputeNameKey("IN_MRSFactors");
    FNameKey EmissionSaturation = ComputeNameKey("IN_SolidEmissionSaturation");
    FNameKey EmissionPower = ComputeNameKey("IN_SolidEmissionPower");
    FNameKey EmissionMultiplier = ComputeNameKey("IN_SolidEmissionMultiplier");
    FNameKey OpacityFromAlbedoAlpha = ComputeNameKey("IN_OpacityFromAlbedoAlpha");
    FNameKey TextureSlots[3] = {ComputeNameKey("IN_TextureSlot0"), ComputeNameKey("IN_TextureSlot1"), ComputeNameKey("IN_TextureSlot2")};
};

// Built once on first use, so the keys are hashed once rather than for every row.
const FMaterialKeys& MaterialKeys()
{
    static const FMaterialKeys keys;
    return keys;
}

// A texel is 4 floats (16 bytes), so a row of UberMaterialRowTexels texels spans 128 bytes and
// index must stay below 8.
float* Texel(void* row, uint32_t index)
{
    return static_cast<float*>(row) + 4 * index;
}

void SetTexel(void* row, uint32_t index, float x, float y, float z, float w)
{
    const float values[4] = {x, y, z, w};
    memcpy(Texel(row, index), values, 16);
}

void SetWords(void* row, uint32_t index, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    // Stores the raw 32-bit patterns rather than float conversions, because texel 0 holds integer
    // words (shading model, flags, id).
    const uint32_t values[4] = {x, y, z, w};
    memcpy(Texel(row, index), values, 16);
}

// Texel 1: the texture indices of the slots, as floats like every texel after the first.
void SetTextureIndex(void* row, uint32_t lane, uint32_t index)
{
    // Every index up to MaxMaterialTextures is an exact integer in a float.
    Texel(row, 1)[lane] = float(index);
}

void WriteDefaults(void* row)
{
    // Zeroes all 8 texels first, so any texel a family never writes stays 0: texel 4 outside
    // Unlit, and lane 2 of texel 1 outside MRO.
    memset(row, 0, FSceneRaycaster::UberMaterialRowTexels * 16);
    SetTexel(row, 2, 0.75f, 0.75f, 0.75f, 0.0f);
    SetTexel(row, 5, 0.0f, 1.0f, 0.5f, 0.75f);
}
} // namespace

uint32_t FSceneRaycaster::AddMaterialTexture(const FComPointer<FRHITexture>& texture)
{
    // Null maps to 0 without touching the list.
    if (!texture)
        return 0;
    // The linear search keeps one entry per texture, so a texture used by several rows gets the
    // same index each time.
    for (size_t i = 0; i < MaterialTextures.size(); ++i)
        if (MaterialTextures[i].Get() == texture.Get())
            return uint32_t(i);
    // The shaders' texture array holds no more: later textures read as the black default.
    if (MaterialTextures.size() >= MaxMaterialTextures)
    {
        // The flag limits the error to one report while it stays set, but 0 is still returned on
        // every overflowing call.
        if (!MaterialTexturesFull)
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__,
                "Ray-traced scene: more than %u material textures in one frame; the others are shown black", MaxMaterialTextures);
        MaterialTexturesFull = true;
        return 0;
    }
    // For example, with 3 entries already present a new texture becomes entry 3.
    MaterialTextures.push_back(texture);
    return uint32_t(MaterialTextures.size() - 1);
}

bool FSceneRaycaster::WriteUberMaterialRow(void* row, const FRendererMeshInstance& instance)
{
    // Defaults come first, so both early returns below leave a complete row and report the
    // material as opaque.
    WriteDefaults(row);
    if (!instance.Effect || !instance.Tweakables)
        return true;
    const FMaterialKeys& keys = MaterialKeys();
    const FRendererFXParametersInterface& parameters = *instance.Tweakables;
    // HS variants are told apart by XOR with FEffectManager::HSVariantKey before matching the
    // table.
    const FNameKey effectKey = instance.Effect->GetKey() ^ (instance.Effect->IsHSVariant() ? FEffectManager::HSVariantKey : 0);
    const FMaterialEffect* effect = nullptr;
    for (const FMaterialEffect& candidate : keys.Effects)
        if (candidate.Key == effectKey)
            effect = &candidate;
    if (!effect)
        return true;

    const uint32_t id = parameters.GetInstanceID();
    uint32_t flags = effect->Flags;
    if (parameters.IsTwoSided())
        flags |= FUMF_TwoSided;
    // PBRDebug keeps only the two-sided bit, so its rows are never blended or alpha-tested and the
    // function returns true for them.
    if (effect->Family == EFamily::PBRDebug)
        flags &= FUMF_TwoSided;
    // Opacity from albedo alpha is read only for blended or additive materials. For example,
    // one-sided FXUnlitBlendAdd with a non-zero IN_OpacityFromAlbedoAlpha ends with flags 0x2 |
    // 0x8 = 0xA.
    if (flags & (FUMF_Blended | FUMF_Additive))
    {
        uint32_t fromAlpha = 0;
        parameters.GetValue(keys.OpacityFromAlbedoAlpha, &fromAlpha, 4);
        if (fromAlpha != 0)
            flags |= FUMF_OpacityFromAlbedoAlpha;
    }

    switch (effect->Family)
    {
    case EFamily::Default:
    case EFamily::MRO:
        // Texel 0 holds the shading model, the flags, the parameters' instance ID and 0.
        SetWords(row, 0, effect->Family == EFamily::MRO ? FUSM_MetalRoughnessOcclusion : FUSM_Default, flags, id, 0);
        // A white tint and (1, 0, 1, 0) factors replace the grey defaults for these two families
        // as presets, which the parameter reads below may overwrite.
        SetTexel(row, 2, 1.0f, 1.0f, 1.0f, 1.0f);
        SetTexel(row, 5, 1.0f, 0.0f, 1.0f, 0.0f);
        parameters.GetValue(keys.AlbedoTint, Texel(row, 2), 16);
        parameters.GetValue(keys.SolidEmission, Texel(row, 3), 16);
        parameters.GetValue(keys.MRFactors, Texel(row, 5), 16);
        // Both families read slots 0 and 1; only MRO reads slot 2, and for Default lane 2 of texel
        // 1 stays 0.
        SetTextureIndex(row, 0, AddMaterialTexture(parameters.GetTexture(keys.TextureSlots[0])));
        SetTextureIndex(row, 1, AddMaterialTexture(parameters.GetTexture(keys.TextureSlots[1])));
        if (effect->Family == EFamily::MRO)
            SetTextureIndex(row, 2, AddMaterialTexture(parameters.GetTexture(keys.TextureSlots[2])));
        break;
    case EFamily::PBRDebug:
        SetWords(row, 0, FUSM_PBRDebug, flags, id, 0);
        // PBRDebug reads IN_AlbedoColor and IN_MRSFactors over the WriteDefaults presets and
        // records no textures.
        parameters.GetValue(keys.AlbedoColor, Texel(row, 2), 16);
        parameters.GetValue(keys.SolidEmission, Texel(row, 3), 16);
        parameters.GetValue(keys.MRSFactors, Texel(row, 5), 16);
        break;
    case EFamily::Unlit:
        SetWords(row, 0, FUSM_Unlit, flags, id, 0);
        // Saturation, power and multiplier each go into one lane of texel 4, which is preset to
        // (1, 1, 1, 0).
        SetTexel(row, 4, 1.0f, 1.0f, 1.0f, 0.0f);
        parameters.GetValue(keys.SolidEmission, Texel(row, 3), 16);
        parameters.GetValue(keys.EmissionSaturation, Texel(row, 4) + 0, 4);
        parameters.GetValue(keys.EmissionPower, Texel(row, 4) + 1, 4);
        parameters.GetValue(keys.EmissionMultiplier, Texel(row, 4) + 2, 4);
        SetTextureIndex(row, 0, AddMaterialTexture(parameters.GetTexture(keys.TextureSlots[0])));
        break;
    }
    // For example, FXDefaultATest gives flags 0x20 and returns false, while FXDefault on a
    // two-sided instance gives 0x10 and returns true.
    return (flags & (FUMF_Blended | FUMF_Additive | FUMF_AlphaTested)) == 0;
}

void FSceneRaycaster::WriteProceduralMaterialRow(void* row, const FRendererMeshInstance& instance)
{
    // The row's ID comes from the instance's MaterialInstanceID, not from the parameters, and its
    // flags are always 0. Without Tweakables the row stays all defaults, with a zero texel 0.
    WriteDefaults(row);
    if (!instance.Tweakables)
        return;
    const FMaterialKeys& keys = MaterialKeys();
    const FRendererFXParametersInterface& parameters = *instance.Tweakables;
    SetWords(row, 0, FUSM_Default, 0, instance.MaterialInstanceID, 0);
    SetTexel(row, 2, 1.0f, 1.0f, 1.0f, 1.0f);
    SetTexel(row, 5, 1.0f, 0.0f, 1.0f, 0.0f);
    parameters.GetValue(keys.AlbedoTint, Texel(row, 2), 16);
    parameters.GetValue(keys.SolidEmission, Texel(row, 3), 16);
    parameters.GetValue(keys.MRFactors, Texel(row, 5), 16);
    // Only slots 0 and 1 are read, so lane 2 of texel 1 stays 0.
    SetTextureIndex(row, 0, AddMaterialTexture(parameters.GetTexture(keys.TextureSlots[0])));
    SetTextureIndex(row, 1, AddMaterialTexture(parameters.GetTexture(keys.TextureSlots[1])));
}
