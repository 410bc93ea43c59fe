/*
 * Keeps one view's height-fog parameters, moves them to and from a fixed-size archive block, and
 * turns them into the five vectors the fog shaders read. Save and Load walk the same fields in the
 * same order through the block writer and reader, so a new field must go into both at the same
 * position, with ArchiveSize grown to match. ComputeShaderVectors derives everything on each call,
 * converting the sRGB colours to linear and normalising the direction.
 */
#include "Renderer/FogSettings.h"

#include "Core/MathVector.h"

#include "Renderer/RendererLightTableRow.h"
#include "Renderer/SettingsArchive.h"

#include <algorithm>
#include <cmath>

namespace
{
// Fills the first four bytes of every saved block; Load reads it into a local and then discards
// it.
constexpr uint32_t FogArchiveVersion = 1;
}

FFogSettings::FFogSettings()
    : Density(0.01f),
      InscatteringColor(0.6f, 0.6f, 0.7f, 0.0f),
      Height(0.0f),
      HeightFalloff(0.2f),
      MaxOpacity(0.0f),
      StartDistance(0.0f),
      CutoffDistance(0.0f),
      UseDirectionalInscattering(0),
      DirectionalInscatteringExponent(4.0f),
      DirectionalInscatteringStartDistance(1000.0f),
      DirectionalInscatteringColor(0.6f, 0.7f, 0.5f, 0.0f),
      DirectionalInscatteringDirection(0.0f, -1.0f, 0.0f, 0.0f),
      SkylightForce(0.1f)
{
}

void FFogSettings::Save(FArchiveWrite& archive) const
{
    FSettingsBlockWriter<ArchiveSize> block;
    // The order of these Put calls is the archive layout; Load's Get calls must follow it exactly.
    block.Put(FogArchiveVersion).Put(Density).Put(InscatteringColor).Put(Height).Put(HeightFalloff).Put(MaxOpacity);
    block.Put(StartDistance).Put(CutoffDistance).Put(UseDirectionalInscattering).Put(DirectionalInscatteringExponent);
    block.Put(DirectionalInscatteringStartDistance).Put(DirectionalInscatteringColor).Put(DirectionalInscatteringDirection);
    block.Put(SkylightForce).WriteTo(archive);
}

bool FFogSettings::Load(FArchiveRead& archive)
{
    FSettingsBlockReader<ArchiveSize> block;
    if (!block.ReadFrom(archive))
        return false;
    uint32_t version = 0;
    block.Get(version).Get(Density).Get(InscatteringColor).Get(Height).Get(HeightFalloff).Get(MaxOpacity);
    block.Get(StartDistance).Get(CutoffDistance).Get(UseDirectionalInscattering).Get(DirectionalInscatteringExponent);
    block.Get(DirectionalInscatteringStartDistance).Get(DirectionalInscatteringColor).Get(DirectionalInscatteringDirection);
    block.Get(SkylightForce);
    return true;
}

void FFogSettings::ComputeShaderVectors(float eyeHeight, FVectorXMV (&vectors)[5]) const
{
    // The density at the eye: with Density 0.01, Height 0, falloff 0.2 and the eye at 10, exp2(-2)
    // gives 0.01 * 0.25 = 0.0025. The start distance is raised to at least 0.01.
    vectors[0] = VectorSet(Density * std::exp2((Height - eyeHeight) * HeightFalloff), HeightFalloff, 0.0f, std::max(StartDistance, 0.01f));
    // The w component is 1 - MaxOpacity, so the default MaxOpacity 0 gives 1.
    vectors[1] = VectorSet(LightTableSRGBToLinear(InscatteringColor.x), LightTableSRGBToLinear(InscatteringColor.y),
        LightTableSRGBToLinear(InscatteringColor.z), 1.0f - MaxOpacity);
    vectors[2] = VectorSet(Density, Height, 0.0f, CutoffDistance);
    // A zero direction stays zero; an infinite one gives NaN.
    const FVector4DFloat& d = DirectionalInscatteringDirection;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float scale = length > 0.0f ? 1.0f / length : 0.0f;
    // Any nonzero flag byte sets w to 1.
    vectors[3] = VectorSet(d.x * scale, d.y * scale, d.z * scale, UseDirectionalInscattering ? 1.0f : 0.0f);
    vectors[4] = VectorSet(LightTableSRGBToLinear(DirectionalInscatteringColor.x), LightTableSRGBToLinear(DirectionalInscatteringColor.y),
        LightTableSRGBToLinear(DirectionalInscatteringColor.z), DirectionalInscatteringExponent);
}
