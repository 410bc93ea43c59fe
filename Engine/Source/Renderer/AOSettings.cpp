/*
 * Stores the four ambient occlusion values as a version word followed by the floats, in one
 * fixed-size block, and reads them back in the same order.
 */
#include "Renderer/AOSettings.h"

#include "Renderer/SettingsArchive.h"

namespace
{
constexpr uint32_t AOArchiveVersion = 1;
}

FAOSettings::FAOSettings() : Distance(10.0f), Coverage(1.0f), Exponent(2.0f), Intensity(0.6f)
{
}

void FAOSettings::Save(FArchiveWrite& archive) const
{
    // The block is 4 + 4 x 4 = 20 bytes, matching ArchiveSize.
    FSettingsBlockWriter<ArchiveSize> block;
    block.Put(AOArchiveVersion).Put(Distance).Put(Coverage).Put(Exponent).Put(Intensity).WriteTo(archive);
}

bool FAOSettings::Load(FArchiveRead& archive)
{
    FSettingsBlockReader<ArchiveSize> block;
    if (!block.ReadFrom(archive))
        return false;
    uint32_t version = 0;
    block.Get(version).Get(Distance).Get(Coverage).Get(Exponent).Get(Intensity);
    return true;
}
