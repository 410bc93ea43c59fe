/*
 * Reads and writes a scene file's header record: start time, end time and frame rate as three
 * floats, then a 64-bit camera-name count and that many strings. Load empties the name list before
 * reading, so a rejected count leaves it empty.
 */
#include "SceneManager/SceneFileHeader.h"

#include "Filesystem/Archive.h"

namespace
{
// A name takes at least its length word.
constexpr uint64_t MinimumNameBytes = 4;
}

bool FSceneFileHeader::Load(FArchiveRead& archive)
{
    CameraNames.clear();
    uint64_t count = 0;
    archive.ReadValue(StartTime).ReadValue(EndTime).ReadValue(FramesPerSecond);
    if (!archive.ReadCount(count, MinimumNameBytes))
        return false;
    // Names are made for the whole count before any is read. A string that runs short is noticed
    // only by the damage check after the loop.
    CameraNames.resize(size_t(count));
    for (std::string& name : CameraNames)
        archive.ReadString(name);
    return !archive.IsDamaged();
}

void FSceneFileHeader::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(StartTime).WriteValue(EndTime).WriteValue(FramesPerSecond).WriteValue(uint64_t(CameraNames.size()));
    for (const std::string& name : CameraNames)
        archive.WriteString(name);
}
