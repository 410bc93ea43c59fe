#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FArchiveRead;
class FArchiveWrite;

// Marker words of a scene file.
constexpr uint32_t FSAM_SceneBegin = 0xBAADB00B;
constexpr uint32_t FSAM_Hierarchy = 0xDEADBAAD;
constexpr uint32_t FSAM_SceneEnd = 0xB00BDAAB;

// The header of a scene file: the time range, the frame rate and the names of the scene's
// cameras.
struct FSceneFileHeader
{
    float StartTime = 0.0f;
    float EndTime = 0.0f;
    float FramesPerSecond = 0.0f;
    std::vector<std::string> CameraNames;

    // False when the record is damaged: cut short, or a name count that the rest of the
    // stream cannot hold (no names are made for it then).
    bool Load(FArchiveRead& archive);
    void Save(FArchiveWrite& archive) const;
};
