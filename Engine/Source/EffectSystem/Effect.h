#pragma once

#include "Core/ComRefCounted.h"
#include "Core/ComPointer.h"
#include "Core/NameKey.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tinyxml2
{
class XMLElement;
}

class FEffect;
class FRHIDevice;
class FRHILinkedProgram;
class FRHIRenderstate;
class FRHITextureSampler;

// Where effects come from: the device that builds their objects and the reader of files.
struct FEffectSources
{
    FRHIDevice* Device = nullptr;
    std::function<bool(const char* name, std::vector<uint8_t>& data)> ReadFile;
};

struct FEffectParameter
{
    FEffectParameter() = default;
    FEffectParameter(const FEffectParameter&) = delete;
    FEffectParameter& operator=(const FEffectParameter&) = delete;
    ~FEffectParameter();

    void Read(FEffect* effect, const tinyxml2::XMLElement* element);

    std::string Name;
    FNameKey Key = 0;
    uint32_t Type = 0;
    uint8_t ElementCount = 0;
    uint16_t ArraySize = 1;
    uint32_t ByteSize = 0;
    uint8_t* DefaultValue = nullptr; // inline storage, a heap block of ByteSize bytes, or null
    FComPointer<FRHITextureSampler> Sampler;
    uint8_t InlineStorage[16] = {};
};

class FEffectPass
{
public:
    static constexpr uint32_t VariantCount = 6;

    FEffectPass(FEffect* effect, const tinyxml2::XMLElement* element);

    void Read(const tinyxml2::XMLElement* element);
    bool IsValid() const;
    void Prepare();
    void BeginUse(bool prepare);
    void EndUse();
    // Detaches the pass from its effect (at unload): it no longer counts uses.
    void ReleaseEffect() { Effect = nullptr; }
    FEffect* GetEffect() const { return Effect; }

    const std::string& GetName() const { return Name; }
    FNameKey GetKey() const { return Key; }
    FRHIRenderstate* GetVariant(uint32_t index) const { return index < VariantCount ? Variants[index].Get() : nullptr; }
    FRHIRenderstate* GetReadState() const { return ReadState.Get(); }
    FRHILinkedProgram* GetProgram() const { return Program.Get(); }
    // Instances of a mesh each draw makes (1 as effect files are read).
    uint32_t GetInstanceCount() const { return InstanceCount; }
    void SetInstanceCount(uint32_t count) { InstanceCount = count; }

private:
    std::string Name;
    FNameKey Key = 0;
    FComPointer<FRHIRenderstate> Variants[VariantCount];
    FComPointer<FRHIRenderstate> ReadState;
    FComPointer<FRHILinkedProgram> Program;
    uint32_t InstanceCount = 1;
    // The effect owns its techniques and their passes, so the pass does not keep it alive:
    // whoever holds a pass holds its effect, and an effect nobody holds can age out of the
    // manager's cache.
    FEffect* Effect = nullptr;
    // Set at construction; nothing in the system turns a pass off.
    [[maybe_unused]] uint8_t Enabled = 1;
};

class FEffectTechnique
{
public:
    FEffectTechnique(FEffect* effect, const tinyxml2::XMLElement* element);
    ~FEffectTechnique();

    void Reload(FEffect* effect, const tinyxml2::XMLElement* element);
    bool HasPasses() const { return !Passes.empty(); }
    void PreparePasses();
    void ReleasePasses();
    FEffectPass* FindPass(FNameKey key) const;

    const std::string& GetName() const { return Name; }
    FNameKey GetKey() const { return Key; }
    const std::vector<FEffectPass*>& GetPasses() const { return Passes; }

private:
    void AddPass(FEffect* effect, FEffectPass* pass);

    std::string Name;
    FNameKey Key = 0;
    std::vector<FEffectPass*> Passes;
};

// One effect file: parameters with defaults and techniques of passes.
class FEffect : public FComRefCounted
{
public:
    FEffect(const std::string& name, bool hsVariant, FNameKey key, const FEffectSources& sources);
    ~FEffect() override;

    void Load();
    void Reload();
    void Unload();
    void AddTechnique(FEffectTechnique* technique);
    FEffectTechnique* FindTechnique(FNameKey key) const;
    FEffectParameter* FindParameter(FNameKey key);
    void SortParameters();

    bool IsLoaded() const { return Loaded.load(std::memory_order_acquire) != 0; }
    const std::string& GetName() const { return Name; }
    std::string GetFileName() const;
    FNameKey GetKey() const { return Key; }
    bool IsHSVariant() const { return HSVariant != 0; }
    FRHIDevice* GetDevice() const { return Sources.Device; }
    const std::vector<FEffectTechnique*>& GetTechniques() const { return Techniques; }
    const std::vector<std::unique_ptr<FEffectParameter>>& GetParameters() const { return Parameters; }
    int32_t GetUseCount() const { return UseCounter.load(); }
    void AddUse() { UseCounter.fetch_add(1); }
    void RemoveUse() { UseCounter.fetch_sub(1); }

    int64_t IdleStamp = 0; // kept by the effect manager

private:
    bool ReadDocument(std::vector<uint8_t>& text);

    std::string Name;
    FNameKey Key;
    int32_t HSVariant;
    std::atomic<int32_t> Loaded{0};
    std::vector<FEffectTechnique*> Techniques;
    std::vector<std::unique_ptr<FEffectParameter>> Parameters; // sorted by key
    std::atomic<int32_t> UseCounter{0};
    FEffectSources Sources;
};
