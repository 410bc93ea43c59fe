#pragma once

#include "SceneManager/TweakableParameterInfo.h"

#include <cstdint>
#include <string>

namespace tinyxml2
{
class XMLElement;
}

class FMaterialTweakables;
class FRHIDevice;

// One "Parameter" element of an effect's parameter description: name, UI name and type,
// limits, the 16-byte default value of a numeric type or the file of a texture type. The
// material's description and the shader effect's description read it the same way.
struct FTweakableParameterDeclaration
{
    // False, with nothing read, for an element without a name or of a missing or unknown type.
    // Video textures are a type only where allowVideo is set.
    bool Read(const tinyxml2::XMLElement& element, bool allowVideo);

    // Adds the value, or the texture made on the device (none: the entry stays empty), with
    // its info record.
    void AddTo(FMaterialTweakables& tweakables, FRHIDevice* device) const;

    bool IsTexture() const { return Components == 0; }

    std::string Name;
    std::string UIName;
    FNameKey Key = 0;
    FTweakableUIType UIType = FTUT_None;
    uint32_t VarType = 0;
    // Value components; 0 for textures.
    uint8_t Components = 0;
    bool SRGB = false;
    float Minimum = -1000000.0f;
    float Maximum = 1000000.0f;
    uint8_t Value[16] = {};
    std::string TexturePath;
};
