#pragma once

#include "SceneManager/SceneResource.h"

#include <cstdint>

// Scene-object type ids of the procedural scene effects, written into scene files.
enum FSceneEffectType : uint32_t
{
    FSRT_AerosolVolume = FSRT_Custom + 1,
    FSRT_ParticleAttractor = FSRT_Custom + 2,
    FSRT_ParticleSystem = FSRT_Custom + 3,
    FSRT_MetaBalls = FSRT_Custom + 5,
    FSRT_ShaderEffect = FSRT_Custom + 6,
    FSRT_RTEffect = FSRT_Custom + 7,
};

// Longest texture or file name a record may carry (the filesystem's path limit).
constexpr uint32_t MaxSceneEffectPathLength = 256;
