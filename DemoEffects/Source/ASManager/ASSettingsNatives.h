#pragma once

#include <angelscript.h>

#include <string>

struct FFogSettings;
struct FPostprocessingSettings;

// The natives of the settings records that are more than a field accessor (see ASAccessors.h
// for those). Each takes the record first (asCALL_CDECL_OBJFIRST), GetColorLUT excepted.
namespace ASSettings
{
// Stores the colour lookup's path (a script string, see ASScriptString.h); a path the file
// system cannot take (longer than a virtual file name may be, or made only of separators) is
// refused with false and the path kept.
bool SetColorLUT(FPostprocessingSettings* settings, const void* path);
// "string GetColorLUT() const" through the generic convention: a string returned by value
// from a native would be constructed where the library keeps it, on its stack, which is aligned
// to 4 bytes only.
void GetColorLUT(AngelScript::asIScriptGeneric* generic);
// The switch is exchanged as a float: 0.5 and above turns it on, anything else (NaN
// included) off; it reads back as 1 or 0.
void SetUseDirectionalInscattering(FFogSettings* settings, float v);
float GetUseDirectionalInscattering(const FFogSettings* settings);
} // namespace ASSettings
