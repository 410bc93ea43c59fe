#pragma once

#include "Core/MathTypes.h"

#include <cstdint>

class FArchiveRead;
class FArchiveWrite;

// Height fog with optional directional in-scattering, per view. Archive form (89 bytes):
// uint32 version 1, then the members in order, the flag as one byte, vectors as four floats.
struct FFogSettings
{
    static constexpr uint32_t ArchiveSize = 89;

    FFogSettings();
    ~FFogSettings() {}

    void Save(FArchiveWrite& archive) const;
    // False, with the record unchanged, when fewer than ArchiveSize bytes remain. The version
    // word is not examined.
    bool Load(FArchiveRead& archive);

    // The five vectors the fog shaders read, for an eye at the given height: density at the eye
    // and falloff, linear in-scattering colour and opacity, density, height and cut-off, the
    // unit direction (zero stays zero) with the directional switch, and its linear colour and
    // exponent.
    void ComputeShaderVectors(float eyeHeight, FVectorXMV (&vectors)[5]) const;

    float Density;
    alignas(16) FVector4DFloat InscatteringColor;
    float Height;
    float HeightFalloff;
    float MaxOpacity;
    float StartDistance;
    float CutoffDistance;
    uint8_t UseDirectionalInscattering;
    float DirectionalInscatteringExponent;
    float DirectionalInscatteringStartDistance;
    alignas(16) FVector4DFloat DirectionalInscatteringColor;
    alignas(16) FVector4DFloat DirectionalInscatteringDirection;
    float SkylightForce;
};
