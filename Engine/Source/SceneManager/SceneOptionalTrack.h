#pragma once

#include "Filesystem/Archive.h"

#include <cstdint>
#include <memory>

// An animation track a record may or may not carry: a presence byte (0 or 1), then the track's
// own record when present. A damaged archive leaves the track as it was.
template <typename TTrack>
void ReadOptionalTrack(FArchiveRead& archive, std::unique_ptr<TTrack>& track)
{
    uint8_t present = 0;
    archive.ReadValue(present);
    if (present && !archive.IsDamaged())
        track = std::make_unique<TTrack>(archive);
}

template <typename TTrack>
void WriteOptionalTrack(FArchiveWrite& archive, const std::unique_ptr<TTrack>& track)
{
    archive.WriteValue(uint8_t(track ? 1 : 0));
    if (track)
        track->Save(archive);
}
