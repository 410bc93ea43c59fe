/*
 * Builds the name, name key and type shared by every scene object, and reads and writes the record
 * that starts each object's archive form.
 */
#include "SceneManager/SceneResource.h"

FSceneResource::FSceneResource(const std::string& name, uint32_t type)
    : Name(name), NameKey(ComputeNameKey(Name.c_str())), Type(type)
{
}

FSceneResource::FSceneResource(FArchiveRead& archive, uint32_t type, const std::string& nameOverride) : Type(type)
{
    uint32_t storedType = 0;
    uint32_t marker = 0;
    // Type and marker are read only to move past them.
    archive.ReadValue(storedType).ReadValue(marker).ReadString(Name);
    if (!nameOverride.empty())
        Name = nameOverride;
    NameKey = ComputeNameKey(Name.c_str());
    Damaged = archive.IsDamaged();
}

void FSceneResource::Save(FArchiveWrite& archive, bool) const
{
    archive.WriteValue(Type).WriteValue(FSAM_Resource).WriteString(Name);
}
