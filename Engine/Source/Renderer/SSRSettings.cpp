/*
 * Writes and reads the five members as one fixed 20-byte block, in the same order both ways.
 */
#include "Renderer/SSRSettings.h"

#include "Renderer/SettingsArchive.h"

void FSSRSettings::Save(FArchiveWrite& archive) const
{
    FSettingsBlockWriter<ArchiveSize> block;
    block.Put(Params).Put(IntegerParam).Put(Blend).WriteTo(archive);
}

bool FSSRSettings::Load(FArchiveRead& archive)
{
    FSettingsBlockReader<ArchiveSize> block;
    if (!block.ReadFrom(archive))
        return false;
    block.Get(Params).Get(IntegerParam).Get(Blend);
    return true;
}
