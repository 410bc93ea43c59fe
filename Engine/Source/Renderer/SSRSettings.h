#pragma once

#include <cstdint>

class FArchiveRead;
class FArchiveWrite;

// Screen-space reflections. The first four members go to the shaders bit for bit as
// "IN_SSRParams" (the fourth is an integer), the blend value as "IN_SSRBlends".x. Archive
// form (20 bytes): the five members as stored, no version. The owners set the defaults.
struct FSSRSettings
{
    static constexpr uint32_t ArchiveSize = 20;

    void Save(FArchiveWrite& archive) const;
    // False, with the record unchanged, when fewer than ArchiveSize bytes remain.
    bool Load(FArchiveRead& archive);

    float Params[3] = {0.5f, 2.0f, 8.0f};
    int32_t IntegerParam = 64;
    float Blend = 32.0f;
};
