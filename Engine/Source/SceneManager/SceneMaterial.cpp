/*
 * Builds a material either from an effect path or from an archive record. Either way the effect
 * comes from an effect manager, with "Shaders/FXDefault.efo" as the fallback, and the effect's
 * CFG_ parameters are then copied into the flags the scene renderers read. Save writes the same
 * fields, in the same order, that the archive constructor reads back. An XML parameter description
 * adds parameter declarations to the Tweakables set, using the device that the effect or the
 * application provides.
 */
#include "SceneManager/SceneMaterial.h"

#include "Application/Application.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"
#include "SceneManager/TweakableParameterDeclaration.h"

#include <tinyxml2.h>

#include <cstring>
#include <vector>

namespace
{
}

FSceneMaterial::FSceneMaterial(const std::string& name, const std::string& effectPath, bool hsVariant, FEffectManager* effects)
    : FSceneResource(name, FSRT_Material)
{
    Tweakables.Attach(new FMaterialTweakables(true));
    AcquireEffect(effectPath, hsVariant, effects);
    if (Effect)
    {
        ReadConfiguration();
        HasMainViewTechnique = Effect->FindTechnique(ComputeNameKey("MainViewRendering")) ? 1 : 0;
    }
}

FSceneMaterial::FSceneMaterial(FArchiveRead& archive, FEffectManager* effects, FRHIDevice* device)
    : FSceneResource(archive, FSRT_Material, "")
{
    std::string effectName;
    uint8_t hsVariant = 0;
    // The order must match Save: effect name, HasInstanceID, HS-variant byte, IsTwoSided. The
    // Tweakables record follows them in the archive.
    archive.ReadString(effectName).ReadValue(HasInstanceID).ReadValue(hsVariant).ReadValue(IsTwoSided);
    AcquireEffect(effectName, hsVariant != 0, effects);
    // With no device given, the effect's device is used. Without an effect, device may stay null
    // for the parameter read.
    if (!device && Effect)
        device = Effect->GetDevice();
    Tweakables.Attach(new FMaterialTweakables(archive, nullptr, true, device));
    // Damage is taken after the parameter record is read, so a break inside the parameter set also
    // counts.
    Damaged = archive.IsDamaged();
    // Without an effect the configuration fields keep their defaults: solid, priority 0, no vertex
    // request.
    if (Effect)
        ReadConfiguration();
}

FSceneMaterial::~FSceneMaterial()
{
    Tweakables.Reset();
    Effect.Reset();
}

void FSceneMaterial::AcquireEffect(const std::string& path, bool hsVariant, FEffectManager* effects)
{
    if (!effects)
        effects = FApplication::CurrentEffectManager();
    if (!effects)
        return;
    // If the requested effect cannot be had, the default effect is tried. If that also fails,
    // Effect stays null. Without any effect manager nothing is requested at all.
    effects->GetEffect(Effect, path.c_str(), hsVariant);
    if (!Effect)
        effects->GetEffect(Effect, "Shaders/FXDefault.efo", hsVariant);
}

void FSceneMaterial::ReadConfiguration()
{
    // A missing parameter leaves the field untouched. A parameter that is present but has no
    // default, or fewer than 4 bytes of one, applies 0. Otherwise the first 4 bytes are read as an
    // int32, so a CFG_Priority default of 5 gives Priority 5.
    auto read = [&](const char* name, auto apply) {
        const FEffectParameter* parameter = Effect->FindParameter(ComputeNameKey(name));
        if (!parameter)
            return;
        int32_t value = 0;
        if (parameter->DefaultValue && parameter->ByteSize >= 4)
            memcpy(&value, parameter->DefaultValue, 4);
        apply(value);
    };
    read("CFG_IsSolid", [&](int32_t value) { IsSolid = value != 0; });
    read("CFG_Priority", [&](int32_t value) { Priority = value; });
    read("CFG_VertexRequest", [&](int32_t value) { VertexRequest = uint32_t(value); });
    read("CFG_HasInstancing", [&](int32_t value) { HasInstancing = value != 0; });
    read("CFG_NeedsHalfResolution", [&](int32_t value) { NeedsHalfResolution = value != 0; });
}

void FSceneMaterial::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneResource::Save(archive, recursive);
    // An empty name is written when there is no effect. Reading it back asks the manager for that
    // empty path, and the default effect is used if the manager gives nothing.
    archive.WriteString(Effect ? Effect->GetName() : std::string());
    // The HS flag comes from the effect actually held, so a fallback effect's flag is the one
    // saved.
    archive.WriteValue(HasInstanceID).WriteValue(uint8_t(Effect && Effect->IsHSVariant() ? 1 : 0)).WriteValue(IsTwoSided);
    Tweakables->Save(archive);
}

uint32_t FSceneMaterial::GetInstanceID() const
{
    // Folds the 64-bit name key into 32 bits by XORing its halves: NameKey 0x0000000100000002
    // gives 1 ^ 2 = 3. Materials without an instance ID give 0.
    return HasInstanceID ? uint32_t(NameKey >> 32) ^ uint32_t(NameKey) : 0;
}

uint64_t FSceneMaterial::GetDatabaseKey() const
{
    // Two-sided drawing is the material's own, not a parameter's: without it in the key, two
    // materials differing only there would share one entry, and a loaded mesh would get the
    // other's.
    static const uint64_t TwoSidedKey = ComputeNameKey("TwoSided");
    return (Effect ? Effect->GetKey() : 0) ^ Tweakables->ContentHash ^ (IsTwoSided ? TwoSidedKey : 0);
}

void FSceneMaterial::ReadParameterFile(FSceneMaterial* material, const char* path)
{
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> text;
    // A null material, a missing application or file system, or a failed read all add nothing.
    if (!material || !files || !files->ReadWholeFile(path, text))
        return;
    // The buffer is not null-terminated, so the length is passed along with it.
    material->ReadParameterDescription(reinterpret_cast<const char*>(text.data()), text.size());
}

void FSceneMaterial::ReadParameterDescription(const char* text, size_t length, FRHIDevice* device)
{
    if (!device && Effect)
        device = Effect->GetDevice();
    if (!device)
        device = FApplication::CurrentDevice();
    // Entities are processed and whitespace is preserved, so text values reach the declarations as
    // written.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* root = document.FirstChildElement("Effect");
    if (!root)
        return;
    // Only direct children of <Effect> named "Parameter" count. A declaration that fails to read
    // is skipped and the rest still go in.
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        if (strcmp(element->Name(), "Parameter") != 0)
            continue;
        FTweakableParameterDeclaration declaration;
        if (declaration.Read(*element, false))
            declaration.AddTo(*Tweakables, device);
    }
}
