#include "ASManager/ASSettingsNatives.h"

#include "ASManager/ASManager.h"
#include "ASManager/ASScriptString.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"

namespace ASSettings
{
bool SetColorLUT(FPostprocessingSettings* settings, const void* scriptString)
{
    const std::string path(ASReadScriptString(scriptString));
    // The renderer keys the path when it loads the lookup, which would end the process for
    // a path that cannot be normalised.
    if (path.find('\0') != std::string::npos || !FASManager::IsUsablePath(path.c_str()))
        return false;
    settings->ColorLUT = path;
    return true;
}

void GetColorLUT(AngelScript::asIScriptGeneric* generic)
{
    const auto* settings = static_cast<const FPostprocessingSettings*>(generic->GetObject());
    // The library copies the string into the return value with its own code.
    generic->SetReturnObject(const_cast<std::string*>(&settings->ColorLUT));
}

void SetUseDirectionalInscattering(FFogSettings* settings, float v)
{
    settings->UseDirectionalInscattering = v >= 0.5f ? 1 : 0;
}

float GetUseDirectionalInscattering(const FFogSettings* settings)
{
    return settings->UseDirectionalInscattering ? 1.0f : 0.0f;
}
} // namespace ASSettings
