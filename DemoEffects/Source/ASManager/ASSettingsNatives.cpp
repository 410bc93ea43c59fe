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

// By reference: a string returned by value would be constructed in the script library's
// stack, which is aligned to 4 bytes only; the library copies it from here with its own code.
const std::string& GetColorLUT(const FPostprocessingSettings* settings)
{
    return settings->ColorLUT;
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
