#include "Renderer/FogSettings.h"

#include "Renderer/SettingsArchive.h"

namespace
{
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
