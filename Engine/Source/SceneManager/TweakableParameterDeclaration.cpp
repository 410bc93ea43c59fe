/*
 * Reads one tweakable parameter from an XML element and turns it into an entry of a material's
 * tweakables. Read looks up the element's Type in a fixed table of names. Each row gives the UI
 * type, the device variable type, the component count and the sRGB flag. Read then fills in the
 * limits and either a 16-byte default value or a texture path. AddTo hands a numeric value
 * straight to the tweakables, or asks the device to load the texture path as a 2D, 3D or cube
 * texture; it relies on the fields a successful Read has set.
 */
#include "SceneManager/TweakableParameterDeclaration.h"

#include "Core/NumberText.h"
#include "RHI/RHIDevice.h"
#include "SceneManager/MaterialTweakables.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{
// One row of the type table: the XML name and what a parameter of that name becomes. Components is
// 0 exactly for the texture rows, which is what IsTexture tests. DefaultTexture is the file used
// when a texture parameter gives no Default.
struct FTweakableTypeName
{
    const char* Name;
    FTweakableUIType UIType;
    uint32_t VarType;
    uint8_t Components; // 0 for textures
    bool SRGB;
    const char* DefaultTexture;
};

// Searched in order by FindTweakableType; every name differs from the others even ignoring case,
// so at most one row can match.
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
    {"TextureVideo", FTUT_TextureVideo, FRHIVT_Texture2D, 0, true, "System/DefaultAlbedo.dds"},
};

// The lookup ignores case, so "float" and "FLOAT" both find the Float row. A TextureVideo match
// yields null unless allowVideo is set, which Read treats exactly like an unknown type.
const FTweakableTypeName* FindTweakableType(const char* name, bool allowVideo)
{
    if (!name)
        return nullptr;
    for (const FTweakableTypeName& type : TweakableTypes)
        if (strcasecmp(type.Name, name) == 0)
            return type.UIType != FTUT_TextureVideo || allowVideo ? &type : nullptr;
    return nullptr;
}

// Bool counts as an integer type, so its limits and default are read as whole numbers.
bool IsIntegerType(FTweakableUIType type)
{
    return type == FTUT_Bool || type == FTUT_Int || type == FTUT_UInt;
}

// "%i" for the integer types, "%f" otherwise; the text's value or the fallback.
float ReadLimit(const tinyxml2::XMLElement& element, const char* attribute, bool integer, float fallback)
{
    const char* text = element.Attribute(attribute);
    if (!text)
        return fallback;
    // Limits of the integer types are scanned as whole numbers and then stored as float.
    if (integer)
    {
        int value = 0;
        ScanNumbers(text, "%i", &value);
        return float(value);
    }
    float value = 0.0f;
    ScanNumbers(text, "%f", &value);
    return value;
}
}

bool FTweakableParameterDeclaration::Read(const tinyxml2::XMLElement& element, bool allowVideo)
{
    const char* nameText = element.Attribute("Name");
    const FTweakableTypeName* type = FindTweakableType(element.Attribute("Type"), allowVideo);
    // Nothing is assigned before this check, so a rejected element leaves the declaration as it
    // was.
    if (!nameText || !nameText[0] || !type)
        return false;
    Name = nameText;
    const char* uiNameText = element.Attribute("UIName");
    // Without a UIName the UI shows the parameter's own name.
    UIName = uiNameText ? uiNameText : Name;
    // Key is derived from Name alone, so two parameters with the same name get the same key.
    Key = ComputeNameKey(Name.c_str());
    UIType = type->UIType;
    VarType = type->VarType;
    Components = type->Components;
    SRGB = type->SRGB;
    // Value is cleared first, so a missing Default, or one with fewer numbers than components,
    // leaves zeros in the unread slots.
    std::memset(Value, 0, sizeof(Value));
    const char* defaultText = element.Attribute("Default");
    if (IsTexture())
    {
        // Texture parameters get the widest limits and no numeric value. An empty or absent
        // Default falls back to the table's file: a Texture2DsRGB without Default loads
        // "System/DefaultAlbedo.dds".
        Minimum = -1000000.0f;
        Maximum = 1000000.0f;
        TexturePath = defaultText && defaultText[0] ? defaultText : type->DefaultTexture;
        return true;
    }
    const bool integer = IsIntegerType(UIType);
    Minimum = ReadLimit(element, "VMin", integer, -1000000.0f);
    // Maximum is kept strictly above Minimum by a small margin. VMin=5 with VMax=2 gives a Maximum
    // just above 5, and equal limits are nudged the same way.
    Maximum = std::max(ReadLimit(element, "VMax", integer, 1000000.0f), Minimum + 0.00006103515625f);
    TexturePath.clear();
    if (defaultText)
    {
        float floats[4] = {};
        // A single integer value is stored as a 32-bit int in the first 4 bytes, not as a float; a
        // Bool default of "1" becomes the int 1.
        if (Components == 1 && integer)
        {
            int number = 0;
            ScanNumbers(defaultText, "%i", &number);
            const int32_t stored = number;
            std::memcpy(Value, &stored, 4);
            return true;
        }
        // Float types parse as many comma-separated numbers as they have components. Direction and
        // Float4 both take four, as in "0,1,0,0".
        if (Components == 1)
            ScanNumbers(defaultText, "%f", &floats[0]);
        else if (Components == 3)
            ScanNumbers(defaultText, "%f,%f,%f", &floats[0], &floats[1], &floats[2]);
        else
            ScanNumbers(defaultText, "%f,%f,%f,%f", &floats[0], &floats[1], &floats[2], &floats[3]);
        // All 16 bytes are copied, so a Float or Color3 value carries zeros after its components.
        std::memcpy(Value, floats, sizeof(floats));
    }
    return true;
}

// The info record is built from the declaration's own fields, and its address goes to the
// tweakables for either kind of entry.
void FTweakableParameterDeclaration::AddTo(FMaterialTweakables& tweakables, FRHIDevice* device) const
{
    const FTweakableParameterInfo info(Name, UIName, UIType, Minimum, Maximum);
    if (!IsTexture())
    {
        // One element of Components values, 4 bytes each: a Color3 passes 12 bytes from Value.
        tweakables.AddValue(Key, VarType, Components, 1, uint32_t(Components) * 4, Value, &info);
        return;
    }
    FComPointer<FRHITexture> texture;
    // VarType picks the loader. A texture row's VarType is one of three texture types, so the last
    // branch is the cube map.
    if (device)
    {
        if (VarType == FRHIVT_Texture2D)
            texture = device->CreateTexture2DFromFile(TexturePath.c_str(), true, false, SRGB, 1);
        else if (VarType == FRHIVT_Texture3D)
            texture = device->CreateTexture3DFromFile(TexturePath.c_str(), true, false, SRGB);
        else
            texture = device->CreateTextureCubemapFromFile(TexturePath.c_str(), true, false, SRGB);
    }
    tweakables.AddTexture(Key, texture, &info);
}
