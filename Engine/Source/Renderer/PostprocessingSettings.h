#pragma once

#include "Core/MathTypes.h"

#include <cstdint>
#include <string>

class FArchiveRead;
class FArchiveWrite;

// What the post-processing chain does with a rendered image: tonemapping, grading, blooms,
// flares, depth of field, sharpening, Kuwahara and the colour lookup. A plain value, copied by
// assignment; fields take any value (script setters clamp on their side).
struct FPostprocessingSettings
{
    static constexpr uint32_t ArchiveVersion = 10;
    // The identity lookup every renderer holds first; also what pass-through runs use.
    static constexpr const char* DefaultColorLUTPath = "\\system\\defaultcolorlockup.dds";

    FPostprocessingSettings();
    ~FPostprocessingSettings() {}

    // Fills TonemapperCurve from the tonemapper fields (zeros unless Tonemapper is 5); finite
    // for any field values.
    void PrepareTonemapperCurve();

    // Reads versions up to ArchiveVersion; fields newer than the stored version keep their
    // values. False, with the record unchanged and a warning logged, for a newer version, a
    // stream that ends inside the record or a lookup path's length that does not fit in what
    // remains. Stored booleans read as 0 or 1.
    bool Load(FArchiveRead& archive);
    // Writes the current version.
    void Save(FArchiveWrite& archive) const;

    uint8_t PassThruOnly;
    int32_t Tonemapper;
    float ExposureCtrl;
    float BloomClamp;
    float ChromaticAberration;
    float ChromaticFlares;
    uint32_t ChromaticFlaresTID;
    float ChromaticFlaresThreshold;
    float SharpenMask;
    float KuwaharaFactor;
    int32_t KuwaharaRadius;
    float DOFFocalDistance;
    uint8_t DOFDistanceFromCamera;
    float DOFFocalRegion;
    float DOFNearTransitionRegion;
    float DOFFarTransitionRegion;
    float DOFScale;
    uint8_t DOFHexaBlur;
    float DOFBokehThreshold;
    float DOFBokehSpriteScale;
    float DOFBokehIntensity;
    float BloomIntensity;
    uint8_t FFTBloom;
    uint32_t FFTBloomKernelID;
    FVector4DFloat FFTBloomKernelTint;
    FVector4DFloat FFTBloomColor;
    FVector4DFloat FFTBloomKernelOffAndSize;
    float FFTBloomKernelDistanceExp;
    float FFTBloomKernelDistanceExpClampMin;
    float FFTBloomKernelDistanceExpScale;
    uint8_t FFTBloomKernelImageUseLuminanceAsRGB;
    FVector4DFloat LargeBloomColor;
    FVector4DFloat SmallBloomColor;
    float DirectionalBloomIntensity;
    FVector3DFloat DirectionalBloomCenter;
    FVector4DFloat DirectionalBloomColor;
    uint32_t DirectionalBloomSteps;
    float TonemapperContrast;
    float TonemapperShoulder;
    float TonemapperHDRMax;
    float TonemapperMidIn;
    float TonemapperMidOut;
    FVector3DFloat TonemapperSaturation;
    FVector3DFloat TonemapperCrosstalk;
    FVector3DFloat TonemapperCrosstalkSaturation;
    float ShadowEnd;
    float HighlightStart;
    float RangeSoftness;
    float GlobalSaturation, GlobalContrast, GlobalGain, GlobalHue;
    float ShadowsSaturation, ShadowsContrast, ShadowsGain, ShadowsHue;
    float MidsSaturation, MidsContrast, MidsGain, MidsHue;
    float HighsSaturation, HighsContrast, HighsGain, HighsHue;
    float ContrastPivot;
    std::string ColorLUT;
    // Derived, never stored; not set by the constructor.
    FVector4DFloat TonemapperCurve[4];
};
