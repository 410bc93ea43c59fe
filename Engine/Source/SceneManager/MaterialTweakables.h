#pragma once

#include "Renderer/RendererFXParametersInterface.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"
#include "SceneManager/TweakableParameterInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

class FRHIDevice;

// One numeric parameter value: its bytes in the entry's own 16 bytes, or in a block of its
// own when larger.
struct FTweakableValue
{
    FTweakableValue() = default;
    FTweakableValue(const FTweakableValue& other);
    FTweakableValue& operator=(const FTweakableValue& other);
    FTweakableValue(FTweakableValue&&) noexcept = default;
    FTweakableValue& operator=(FTweakableValue&&) noexcept = default;

    // Storage for size bytes, zeroed.
    void Allocate(uint32_t size);
    uint8_t* Data() { return Size <= sizeof(Inline) ? Inline : Block.get(); }
    const uint8_t* Data() const { return Size <= sizeof(Inline) ? Inline : Block.get(); }

    uint64_t Key = 0;
    uint32_t VarType = 0;
    uint8_t Components = 0;
    uint16_t Count = 0;
    uint32_t Size = 0;
    uint8_t Inline[16] = {};
    std::unique_ptr<uint8_t[]> Block;
};

struct FTweakableTexture
{
    uint64_t Key = 0;
    FComPointer<FRHITexture> Texture;
};

struct FTweakableSampler
{
    uint64_t Key = 0;
    FComPointer<FRHITextureSampler> Sampler;
};

// A set of effect-parameter values by name key, with an optional parent set that lookups
// and first writes fall back to, so that a child holds only its overrides. A child keeps its
// parent alive: overrides may outlive the material they were made for (a script can keep
// them past their scene). With hashing on, the lists stay sorted by key and ContentHash
// identifies the content whatever the order it was built in.
class FMaterialTweakables : public FRendererFXParametersInterface
{
public:
    explicit FMaterialTweakables(bool hashing);
    FMaterialTweakables(FMaterialTweakables* parent, bool hashing);
    // Reads the archive form. Textures and samplers are made on the device (the
    // application's when null; without any, entries keep their keys and stay empty). A
    // count or size the rest of the archive cannot hold, an unknown texture kind, or a key
    // that a list (values, textures, samplers) already holds stops the reading: what was read
    // before stays and IsDamaged tells.
    FMaterialTweakables(FArchiveRead& archive, FMaterialTweakables* parent, bool hashing, FRHIDevice* device = nullptr);
    ~FMaterialTweakables() override;

    void Save(FArchiveWrite& archive) const;
    static void WriteValue(FArchiveWrite& archive, const FTweakableValue& value);
    // False (archive marked damaged) when the size is more than the archive still holds.
    static bool ReadValue(FArchiveRead& archive, FTweakableValue& value);

    void AddValue(uint64_t key, uint32_t varType, uint8_t components, uint16_t count, uint32_t size, const void* data,
                  const FTweakableParameterInfo* info);
    void AddTexture(uint64_t key, const FComPointer<FRHITexture>& texture, const FTweakableParameterInfo* info);
    void AddSampler(uint64_t key, const FComPointer<FRHITextureSampler>& sampler, const FTweakableParameterInfo* info);
    // Overwrites the stored value with at most size bytes of data (bytes past them keep their
    // value); a key only the parent has is copied in first.
    void SetValue(uint64_t key, uint32_t varType, uint8_t components, uint16_t count, uint32_t size, const void* data);
    // Copies at most size bytes, without the bool rule.
    void SetRawValue(uint64_t key, const void* data, uint32_t size);
    void SetTexture(uint64_t key, const FComPointer<FRHITexture>& texture);
    void SetSampler(uint64_t key, const FComPointer<FRHITextureSampler>& sampler);
    void RemoveParameter(uint64_t key);

    bool HasNumericParameter(uint64_t key, uint32_t varType, uint8_t components) const;
    // The own value of the key, else the parent's; null when neither has it.
    const FTweakableValue* FindValue(uint64_t key) const;
    bool HasParameter(uint64_t key) const;
    // 0 absent, 1 entry without a texture, else the texture's resource type.
    uint32_t GetTextureType(uint64_t key) const;
    // 0 absent, else 10 (the sampler resource type, also for an entry without one).
    uint32_t GetSamplerType(uint64_t key) const;
    // Orders the infos by the position of their key in order (missing keys count as 0).
    void SortParameterInfos(const std::vector<uint64_t>& order);

    void ApplyToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const override;
    void ApplyToProgram(FRHILinkedProgram* program) const override;
    uint64_t GetParameterInfoCount() const override { return ParameterInfos.size(); }
    const FTweakableParameterInfo* FindParameterInfo(uint64_t key) const override;
    // Null for an index past the end.
    const FTweakableParameterInfo* GetParameterInfo(uint32_t index) const override;
    bool GetValue(uint64_t key, void* out) const override;
    // The same, copying at most size bytes (a stored value may be larger than the caller expects).
    bool GetValue(uint64_t key, void* out, uint32_t size) const override;
    FComPointer<FRHITexture> GetTexture(uint64_t key) const override;
    FComPointer<FRHITextureSampler> GetSampler(uint64_t key) const override;

    bool IsDamaged() const { return Damaged; }

    FComPointer<FMaterialTweakables> Parent;
    std::vector<FTweakableValue> Values;
    std::vector<FTweakableTexture> Textures;
    std::vector<FTweakableSampler> Samplers;
    std::vector<FTweakableParameterInfo> ParameterInfos;
    const uint8_t HashingEnabled;

private:
    void Rebuild();
    FTweakableValue* FindOwnValue(uint64_t key);
    const FTweakableValue* FindOwnValue(uint64_t key) const;
    // The own entry, or a copy of the parent's appended first; null when neither has it.
    FTweakableValue* FindOrInheritValue(uint64_t key);
    bool ReadTexture(FArchiveRead& archive, FRHIDevice* device, FComPointer<FRHITexture>& texture);

    bool Damaged = false;
};
