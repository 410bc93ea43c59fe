#pragma once

#include "Filesystem/Archive.h"
#include "SceneManager/SceneAnimationCurve.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// One animatable parameter of a player effect: its value, default and editing bounds, and a
// curve keyed in timeline frames. Curve types: 1 scalar, 2 vector (four components), 5
// integer. Float parameters use the float fields, integer ones the int32 fields; a scalar
// parameter uses only the first component. Minimum and maximum bound editing only.
class FDemoPlayerEffectParam
{
public:
    FDemoPlayerEffectParam();
    // Reads a parameter record. A record the stream cannot hold in full, or one of an
    // unsupported curve type (reported fatally), is left without a curve.
    explicit FDemoPlayerEffectParam(FArchiveRead& archive);
    ~FDemoPlayerEffectParam();
    FDemoPlayerEffectParam(const FDemoPlayerEffectParam&) = delete;
    FDemoPlayerEffectParam& operator=(const FDemoPlayerEffectParam&) = delete;

    // The record: name, flags, curve type, current value, default, minimum and maximum,
    // IsColor.
    void Save(FArchiveWrite& archive) const;
    // The curve block: default, current value, curve type, the curve's own form.
    void SaveCurve(FArchiveWrite& archive) const;
    // Reads a curve block, making the curve when the record has none yet; the record's curve
    // reads the curve's form whatever type the block names. False when the block is cut
    // short or names an unsupported type for a record without a curve (reported fatally):
    // the stream is then out of step.
    bool LoadCurve(FArchiveRead& archive);

    // Keys the scalar curve (first value) or the vector curve (four values) at the frame with
    // automatic tangents.
    void SetKey(float frame, const float* values);
    // Keys the integer curve at the frame with automatic tangents.
    void SetKeyInt(float frame, const int32_t* value);
    // Cuts a keyed curve to the frames and simplifies it with tolerance 0.001.
    void TrimCurve(int32_t startFrame, int32_t endFrame);
    // Moves a keyed curve's key times from the old frame range to the new one.
    void RemapCurve(int32_t oldStart, int32_t oldEnd, int32_t newStart, int32_t newEnd);
    // Replaces the curve's keys by one linear key per sample at firstFrame, firstFrame + 1, ...
    // and simplifies them; Smooth is switched back afterwards.
    void BakeCurve(std::span<const std::array<float, 4>> samples, int32_t firstFrame, float tolerance);
    void BakeIntCurve(std::span<const std::array<int32_t, 4>> samples, int32_t firstFrame);

    // The curve's value type; 0 without a curve.
    uint8_t GetCurveType() const { return Curve ? Curve->ValueType : 0; }
    // A vector curve is keyless only when all four components are.
    bool HasKeys() const { return Curve && !Curve->IsConstant(); }

    std::string Name;
    uint32_t Flags = 1;
    std::unique_ptr<FSceneAnimationCurve> Curve;
    float DefaultValue[4] = {};
    float MinValue = -1.0f;
    float MaxValue = 1.0f;
    int32_t DefaultIntValue[4] = {};
    int32_t MinIntValue = 0;
    int32_t MaxIntValue = 255;
    uint8_t IsColor = 0;
    uint8_t Saved = 0;
    uint8_t UserFlag = 0;
    float Value[4] = {};
    int32_t IntValue[4] = {};
};

// The curve of the given type (1, 2 or 5); null for any other.
std::unique_ptr<FSceneAnimationCurve> CreateDemoPlayerCurve(uint8_t curveType);

// The fatal reports of effect parameters, made in the effect's name.
void ReportUnsupportedDemoPlayerCurveType(int32_t line);
void ReportUnknownDemoPlayerCurveType(uint32_t curveType, int32_t line);
