/*
 * Builds and stores the description of one tweakable parameter. The field constructor derives
 * NameKey from the name. The archive constructor and Save read and write the same fields in one
 * fixed order, so the two must change together.
 */
#include "SceneManager/TweakableParameterInfo.h"

FTweakableParameterInfo::FTweakableParameterInfo(const std::string& name, const std::string& uiName, int32_t uiType,
                                                 float minimum, float maximum)
    : NameKey(ComputeNameKey(name.c_str())), Name(name), UIName(uiName), UIType(uiType), Minimum(minimum), Maximum(maximum)
{
}

FTweakableParameterInfo::FTweakableParameterInfo(FArchiveRead& archive)
{
    archive.ReadValue(NameKey).ReadString(Name).ReadString(UIName).ReadValue(UIType).ReadValue(Minimum).ReadValue(Maximum);
}

void FTweakableParameterInfo::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(NameKey).WriteString(Name).WriteString(UIName).WriteValue(UIType).WriteValue(Minimum).WriteValue(Maximum);
}
