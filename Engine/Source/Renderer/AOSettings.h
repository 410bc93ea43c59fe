#pragma once

#include <cstdint>

class FArchiveRead;
class FArchiveWrite;

// Screen-space ambient occlusion, per view. Archive form (20 bytes): uint32 version 1, then
// the four floats in order.
struct FAOSettings
{
    static constexpr uint32_t ArchiveSize = 20;

    FAOSettings();
    ~FAOSettings() {}

    void Save(FArchiveWrite& archive) const;
    // False, with the record unchanged, when fewer than ArchiveSize bytes remain. The version
    // word is not examined.
    bool Load(FArchiveRead& archive);

    float Distance;
    float Coverage;
    float Exponent;
    float Intensity;
};
