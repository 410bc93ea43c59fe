#include "SceneManager/SceneMaterial.h"

#include "Application/Application.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{
struct FTweakableTypeName
{
    const char* Name;
    FTweakableUIType UIType;
    uint32_t VarType;
    uint8_t Components; // 0 for textures
    bool SRGB;
    const char* DefaultTexture;
};

const FTweakableTypeName TweakableTypes[] = {
    {"Bool", FTUT_Bool, FRHIVT_Bool, 1, false, nullptr},
    {"Float", FTUT_Float, FRHIVT_Float, 1, false, nullptr},
    {"Int", FTUT_Int, FRHIVT_Int32, 1, false, nullptr},
    {"UInt", FTUT_UInt, FRHIVT_UInt32, 1, false, nullptr},
    {"Color3", FTUT_Color3, FRHIVT_Float, 3, false, nullptr},
    {"Color4", FTUT_Color4, FRHIVT_Float, 4, false, nullptr},
    {"Direction", FTUT_Direction, FRHIVT_Float, 4, false, nullptr},
    {"Float4", FTUT_Float4, FRHIVT_Float, 4, false, nullptr},
    {"Texture2D", FTUT_Texture2D, FRHIVT_Texture2D, 0, false, "System/DefaultNormalmap.dds"},
    {"Texture2DsRGB", FTUT_Texture2DsRGB, FRHIVT_Texture2D, 0, true, "System/DefaultAlbedo.dds"},
    {"Texture3D", FTUT_Texture3D, FRHIVT_Texture3D, 0, false, "System/FullBlack.dds"},
    {"Texture3DsRGB", FTUT_Texture3DsRGB, FRHIVT_Texture3D, 0, true, "System/FullBlack.dds"},
    {"TextureCube", FTUT_TextureCube, FRHIVT_TextureCubemap, 0, false, "System/DefaultEnv.dds"},
    {"TextureCubesRGB", FTUT_TextureCubesRGB, FRHIVT_TextureCubemap, 0, true, "System/DefaultEnv.dds"},
};

const FTweakableTypeName* FindTweakableType(const char* name)
{
    if (!name)
        return nullptr;
    for (const FTweakableTypeName& type : TweakableTypes)
        if (strcasecmp(type.Name, name) == 0)
            return &type;
    return nullptr;
}

bool IsIntegerType(FTweakableUIType type)
{
    return type == FTUT_Bool || type == FTUT_Int || type == FTUT_UInt;
}

// "%i" for the integer types, "%f" otherwise; the text's value or the fallback.
float ReadLimit(const tinyxml2::XMLElement* element, const char* attribute, bool integer, float fallback)
{
    const char* text = element->Attribute(attribute);
    if (!text)
        return fallback;
    if (integer)
    {
        int value = 0;
        sscanf(text, "%i", &value);
        return float(value);
    }
    float value = 0.0f;
    sscanf(text, "%f", &value);
    return value;
}

FEffectManager* ApplicationEffects()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetEffectManager() : nullptr;
}

FRHIDevice* ApplicationDevice()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetDevice() : nullptr;
}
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
    archive.ReadString(effectName).ReadValue(HasInstanceID).ReadValue(hsVariant).ReadValue(IsTwoSided);
    AcquireEffect(effectName, hsVariant != 0, effects);
    if (!device && Effect)
        device = Effect->GetDevice();
    Tweakables.Attach(new FMaterialTweakables(archive, nullptr, true, device));
    Damaged = archive.IsDamaged();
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
        effects = ApplicationEffects();
    if (!effects)
        return;
    effects->GetEffect(Effect, path.c_str(), hsVariant);
    if (!Effect)
        effects->GetEffect(Effect, "Shaders/FXDefault.efo", hsVariant);
}

void FSceneMaterial::ReadConfiguration()
{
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
    archive.WriteString(Effect ? Effect->GetName() : std::string());
    archive.WriteValue(HasInstanceID).WriteValue(uint8_t(Effect && Effect->IsHSVariant() ? 1 : 0)).WriteValue(IsTwoSided);
    Tweakables->Save(archive);
}

uint32_t FSceneMaterial::GetInstanceID() const
{
    return HasInstanceID ? uint32_t(NameKey >> 32) ^ uint32_t(NameKey) : 0;
}

uint64_t FSceneMaterial::GetDatabaseKey() const
{
    return (Effect ? Effect->GetKey() : 0) ^ Tweakables->ContentHash;
}

void FSceneMaterial::ReadParameterFile(FSceneMaterial* material, const char* path)
{
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> text;
    if (!material || !files || !files->ReadWholeFile(path, text))
        return;
    material->ReadParameterDescription(reinterpret_cast<const char*>(text.data()), text.size());
}

void FSceneMaterial::ReadParameterDescription(const char* text, size_t length, FRHIDevice* device)
{
    if (!device && Effect)
        device = Effect->GetDevice();
    if (!device)
        device = ApplicationDevice();
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* root = document.FirstChildElement("Effect");
    if (!root)
        return;
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        if (strcmp(element->Name(), "Parameter") != 0)
            continue;
        const char* nameText = element->Attribute("Name");
        const std::string name = nameText ? nameText : "";
        const char* uiNameText = element->Attribute("UIName");
        const std::string uiName = uiNameText ? uiNameText : name;
        const FTweakableTypeName* type = FindTweakableType(element->Attribute("Type"));
        if (name.empty() || !type)
            continue;
        const uint64_t key = ComputeNameKey(name.c_str());
        const char* defaultText = element->Attribute("Default");
        if (type->Components)
        {
            const bool integer = IsIntegerType(type->UIType);
            const float minimum = ReadLimit(element, "VMin", integer, -1000000.0f);
            float maximum = ReadLimit(element, "VMax", integer, 1000000.0f);
            maximum = std::max(maximum, minimum + 0.00006103515625f);
            uint8_t value[16] = {};
            if (defaultText)
            {
                float* floats = reinterpret_cast<float*>(value);
                if (type->Components == 1 && integer)
                {
                    int number = 0;
                    sscanf(defaultText, "%i", &number);
                    const int32_t stored = number;
                    memcpy(value, &stored, 4);
                }
                else if (type->Components == 1)
                    sscanf(defaultText, "%f", &floats[0]);
                else if (type->Components == 3)
                    sscanf(defaultText, "%f,%f,%f", &floats[0], &floats[1], &floats[2]);
                else
                    sscanf(defaultText, "%f,%f,%f,%f", &floats[0], &floats[1], &floats[2], &floats[3]);
            }
            const FTweakableParameterInfo info(name, uiName, type->UIType, minimum, maximum);
            Tweakables->AddValue(key, type->VarType, type->Components, 1, uint32_t(type->Components) * 4, value, &info);
            continue;
        }
        const char* path = defaultText && defaultText[0] ? defaultText : type->DefaultTexture;
        FComPointer<FRHITexture> texture;
        if (device)
        {
            if (type->VarType == FRHIVT_Texture2D)
                texture = device->CreateTexture2DFromFile(path, true, false, type->SRGB, 1);
            else if (type->VarType == FRHIVT_Texture3D)
                texture = device->CreateTexture3DFromFile(path, true, false, type->SRGB);
            else
                texture = device->CreateTextureCubemapFromFile(path, true, false, type->SRGB);
        }
        const FTweakableParameterInfo info(name, uiName, type->UIType, -1000000.0f, 1000000.0f);
        Tweakables->AddTexture(key, texture, &info);
    }
}
