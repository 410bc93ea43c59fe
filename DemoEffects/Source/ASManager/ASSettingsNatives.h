#pragma once

#include <string>

struct FFogSettings;
struct FPostprocessingSettings;

// The natives of the settings records that are more than a field accessor (see ASAccessors.h
// for those). Each takes the record first (asCALL_CDECL_OBJFIRST).
namespace ASSettings
{
// Stores the colour lookup's path (a script string, see ASScriptString.h); a path the file
// system cannot take (longer than a virtual file name may be, or made only of separators) is
// refused with false and the path kept.
bool SetColorLUT(FPostprocessingSettings* settings, const void* path);
const std::string& GetColorLUT(const FPostprocessingSettings* settings);
// The switch is exchanged as a float: 0.5 and above turns it on, anything else (NaN
// included) off; it reads back as 1 or 0.
void SetUseDirectionalInscattering(FFogSettings* settings, float v);
float GetUseDirectionalInscattering(const FFogSettings* settings);
} // namespace ASSettings
