#pragma once

#include "Core/NameKey.h"
#include "Filesystem/Archive.h"

#include <cstdint>
#include <string>

// How a parameter is shown and edited; also fixes its value type (see the material's
// parameter description reader).
enum FTweakableUIType : int32_t
{
    FTUT_None = 0,
    FTUT_Bool = 1,
    FTUT_Float = 2,
    FTUT_Int = 3,
    FTUT_UInt = 4,
    FTUT_Color3 = 5,
    FTUT_Color4 = 6,
    FTUT_Direction = 7,
    FTUT_Float4 = 8,
    FTUT_Texture2D = 9,
    FTUT_Texture2DsRGB = 10,
    FTUT_Texture3D = 11,
    FTUT_Texture3DsRGB = 12,
    FTUT_TextureCube = 13,
    FTUT_TextureCubesRGB = 14,
    // Fed by a video decoder; only shader effects declare it.
    FTUT_TextureVideo = 15,
};

// The description of one tweakable parameter. Archive form: uint64 name key, string name,
// string UI name, uint32 UI type, float minimum, float maximum.
struct FTweakableParameterInfo
{
    FTweakableParameterInfo() = default;
    FTweakableParameterInfo(const std::string& name, const std::string& uiName, int32_t uiType, float minimum, float maximum);
    explicit FTweakableParameterInfo(FArchiveRead& archive);

    void Save(FArchiveWrite& archive) const;

    FNameKey NameKey = 0;
    std::string Name;
    std::string UIName;
    int32_t UIType = FTUT_None;
    float Minimum = 0.0f;
    float Maximum = 0.0f;
};
