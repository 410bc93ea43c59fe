/*
 * Reads and writes one effect parameter's record and its curve block, and edits the parameter's
 * curve by keying, trimming, remapping and baking sampled values. The record (the reading
 * constructor and Save) and the curve block (SaveCurve and LoadCurve) are separate byte layouts,
 * each read back in the order it is written. Integer parameters keep their values in the int32
 * fields but travel through the same byte slots as the float ones, so both readers move the bytes
 * across once the curve type is known. Keying and baking cast the curve to the class its value
 * type names, and any other type, including no curve, is reported fatally.
 */
#include "Player/DemoPlayerEffectParam.h"

#include "Core/Log.h"
#include "SceneManager/SceneIntAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneVectorAnimationCurve.h"

#include <cstring>

// Handed to LogMessage as the source of both fatal reports below, together with the caller's
// __LINE__.
#define DEMO_PLAYER_EFFECT_SOURCE "DemoEffects/Source/Player/DemoPlayerEffect"

namespace
{
// Bytes of a record after its name: flags, curve type, value, default, minimum and maximum,
// IsColor.
constexpr int64_t RecordBytesAfterName = 4 + 1 + 16 + 16 + 8 + 1;
// Bytes of a curve block before the curve's own form: default, value, curve type.
constexpr int64_t CurveBlockHeaderBytes = 16 + 16 + 1;
// The fixed part of a curve's form (Smooth and the key count), four times for a vector curve.
constexpr int64_t KeyedCurveFixedBytes = 1 + 8;

// LoadCurve compares the remaining bytes with this before Curve->Load: a vector curve needs 4 * 9
// = 36 bytes, a scalar or integer curve 9.
int64_t CurveFixedBytes(const FSceneAnimationCurve& curve)
{
    return curve.ValueType == FSAVT_Vector ? 4 * KeyedCurveFixedBytes : KeyedCurveFixedBytes;
}

// Replaces a curve's keys by one linear key per sample (the chosen component), then
// simplifies; the curve's Smooth is switched back afterwards.
template <typename TCurve, typename TSample>
void BakeSamples(TCurve& curve, std::span<const TSample> samples, uint32_t component, int32_t firstFrame,
                 float tolerance)
{
    // Smooth is remembered here because the keys are built and simplified with Smooth off, and it
    // has to be put back at the end.
    const bool smooth = curve.Smooth != 0;
    curve.Clear();
    curve.SetSmooth(false);
    curve.Keys.reserve(samples.size());
    for (size_t index = 0; index < samples.size(); ++index)
    {
        // Sample index i lands on frame firstFrame + i: firstFrame 10 with three samples gives
        // keys at 10, 11 and 12. The sum is taken in 64 bits so that a firstFrame near INT32_MAX
        // cannot overflow before the conversion to float.
        const float frame = float(int64_t(firstFrame) + int64_t(index));
        // Each key takes a single component of its sample, with zero tangents; a scalar or integer
        // curve reads component 0.
        curve.Keys.push_back({frame, samples[index][component], 0.0f, 0.0f});
    }
    // Simplify uses the caller's tolerance, and BakeIntCurve passes 0.
    curve.Simplify(tolerance);
    curve.SetSmooth(smooth);
}
}

std::unique_ptr<FSceneAnimationCurve> CreateDemoPlayerCurve(uint8_t curveType)
{
    switch (curveType)
    {
    case FSAVT_Scalar: return std::make_unique<FSceneScalarAnimationCurve>();
    case FSAVT_Vector: return std::make_unique<FSceneVectorAnimationCurve>();
    case FSAVT_Int: return std::make_unique<FSceneIntAnimationCurve>();
    default: return nullptr;
    }
}

void ReportUnsupportedDemoPlayerCurveType(int32_t line)
{
    LogMessage(FLL_Fatal, DEMO_PLAYER_EFFECT_SOURCE, line, "Unsupported curve type !");
}

void ReportUnknownDemoPlayerCurveType(uint32_t curveType, int32_t line)
{
    LogMessage(FLL_Fatal, DEMO_PLAYER_EFFECT_SOURCE, line, "Unknown curve type: 0x%08X !", curveType);
}

FDemoPlayerEffectParam::FDemoPlayerEffectParam() = default;

FDemoPlayerEffectParam::~FDemoPlayerEffectParam() = default;

FDemoPlayerEffectParam::FDemoPlayerEffectParam(FArchiveRead& archive)
{
    // A parameter read from a record counts as saved, and RebuildTweakableParameters only binds
    // saved parameters back to tweakables by name.
    Saved = 1;
    UserFlag = 0;
    archive.ReadString(Name);
    // The remaining fields take 4 + 1 + 16 + 16 + 8 + 1 = 46 bytes. With fewer left, only the name
    // is read, the fields keep their defaults and Curve stays null, so GetCurveType gives 0.
    if (archive.GetRemaining() < RecordBytesAfterName)
        return;
    uint8_t curveType = 0;
    archive.ReadValue(Flags).ReadValue(curveType);
    archive.ReadBytes(Value, sizeof(Value)).ReadBytes(DefaultValue, sizeof(DefaultValue));
    archive.ReadValue(MinValue).ReadValue(MaxValue).ReadValue(IsColor);

    Curve = CreateDemoPlayerCurve(curveType);
    if (!Curve)
    {
        ReportUnsupportedDemoPlayerCurveType(__LINE__);
        return;
    }
    // An integer record holds IntValue, DefaultIntValue and the integer bounds in the slots of the
    // float fields, which is how Save writes them. Their bytes are therefore moved into the int
    // fields, and the float fields go back to zero and to the range -1 to 1.
    if (curveType == FSAVT_Int)
    {
        // The bytes just read are the integer parameter's own.
        std::memcpy(IntValue, Value, sizeof(IntValue));
        std::memcpy(DefaultIntValue, DefaultValue, sizeof(DefaultIntValue));
        std::memcpy(&MinIntValue, &MinValue, sizeof(MinIntValue));
        std::memcpy(&MaxIntValue, &MaxValue, sizeof(MaxIntValue));
        std::memset(Value, 0, sizeof(Value));
        std::memset(DefaultValue, 0, sizeof(DefaultValue));
        MinValue = -1.0f;
        MaxValue = 1.0f;
    }
}

void FDemoPlayerEffectParam::Save(FArchiveWrite& archive) const
{
    // Both branches write 16 + 16 + 4 + 4 bytes in the same slots, so a reader has to learn the
    // type before it can tell which fields the bytes belong to.
    const uint8_t curveType = GetCurveType();
    archive.WriteString(Name);
    archive.WriteValue(Flags).WriteValue(curveType);
    if (curveType == FSAVT_Int)
    {
        archive.WriteBytes(IntValue, sizeof(IntValue)).WriteBytes(DefaultIntValue, sizeof(DefaultIntValue));
        archive.WriteValue(MinIntValue).WriteValue(MaxIntValue);
    }
    else
    {
        archive.WriteBytes(Value, sizeof(Value)).WriteBytes(DefaultValue, sizeof(DefaultValue));
        archive.WriteValue(MinValue).WriteValue(MaxValue);
    }
    archive.WriteValue(IsColor);
}

void FDemoPlayerEffectParam::SaveCurve(FArchiveWrite& archive) const
{
    // Here the default comes before the current value, the reverse of the record's order, and
    // LoadCurve reads them in this order.
    const uint8_t curveType = GetCurveType();
    if (curveType == FSAVT_Int)
        archive.WriteBytes(DefaultIntValue, sizeof(DefaultIntValue)).WriteBytes(IntValue, sizeof(IntValue));
    else
        archive.WriteBytes(DefaultValue, sizeof(DefaultValue)).WriteBytes(Value, sizeof(Value));
    archive.WriteValue(curveType);
    // Without a curve, the block is only the 33-byte header with type 0.
    if (Curve)
        Curve->Save(archive);
}

bool FDemoPlayerEffectParam::LoadCurve(FArchiveRead& archive)
{
    // CurveBlockHeaderBytes is 33: two arrays of four floats and the type byte.
    if (archive.GetRemaining() < CurveBlockHeaderBytes)
        return false;
    uint8_t curveType = 0;
    archive.ReadBytes(DefaultValue, sizeof(DefaultValue)).ReadBytes(Value, sizeof(Value)).ReadValue(curveType);
    // A parameter that already has a curve keeps it. The block's type byte then only decides
    // whether the values are moved into the int fields.
    if (!Curve)
    {
        Curve = CreateDemoPlayerCurve(curveType);
        if (!Curve)
        {
            ReportUnsupportedDemoPlayerCurveType(__LINE__);
            return false;
        }
    }
    if (curveType == FSAVT_Int)
    {
        std::memcpy(DefaultIntValue, DefaultValue, sizeof(DefaultIntValue));
        std::memcpy(IntValue, Value, sizeof(IntValue));
        std::memset(DefaultValue, 0, sizeof(DefaultValue));
        std::memset(Value, 0, sizeof(Value));
    }
    // Only the curve's fixed part is checked here; reading whatever keys follow it is left to
    // Curve->Load.
    if (archive.GetRemaining() < CurveFixedBytes(*Curve))
        return false;
    Curve->Load(archive);
    return true;
}

void FDemoPlayerEffectParam::SetKey(float frame, const float* values)
{
    switch (GetCurveType())
    {
    case FSAVT_Scalar: static_cast<FSceneScalarAnimationCurve&>(*Curve).SetKey(frame, values[0], true, 0.0f, 0.0f); break;
    case FSAVT_Vector: static_cast<FSceneVectorAnimationCurve&>(*Curve).SetKey(frame, values, true, 0.0f, 0.0f); break;
    // An integer curve, or no curve at all (GetCurveType gives 0), takes this branch, so Curve is
    // not dereferenced when it is null.
    default: ReportUnknownDemoPlayerCurveType(GetCurveType(), __LINE__); break;
    }
}

void FDemoPlayerEffectParam::SetKeyInt(float frame, const int32_t* value)
{
    if (GetCurveType() == FSAVT_Int)
        static_cast<FSceneIntAnimationCurve&>(*Curve).SetKey(frame, *value, true, 0.0f, 0.0f);
    else
        ReportUnknownDemoPlayerCurveType(GetCurveType(), __LINE__);
}

void FDemoPlayerEffectParam::TrimCurve(int32_t startFrame, int32_t endFrame)
{
    // HasKeys is false for a null Curve as well as for a constant one.
    if (!HasKeys())
        return;
    Curve->Trim(float(startFrame), float(endFrame));
    Curve->Simplify(0.001f);
}

void FDemoPlayerEffectParam::RemapCurve(int32_t oldStart, int32_t oldEnd, int32_t newStart, int32_t newEnd)
{
    // An unchanged frame range leaves the keys untouched.
    if (!HasKeys() || (oldStart == newStart && oldEnd == newEnd))
        return;
    Curve->RemapTimes(float(oldStart), float(oldEnd), float(newStart), float(newEnd));
}

void FDemoPlayerEffectParam::BakeCurve(std::span<const std::array<float, 4>> samples, int32_t firstFrame, float tolerance)
{
    switch (GetCurveType())
    {
    case FSAVT_Scalar:
        BakeSamples(static_cast<FSceneScalarAnimationCurve&>(*Curve), samples, 0, firstFrame, tolerance);
        break;
    case FSAVT_Vector:
        // Each component of the vector curve is a keyed curve of its own. It is baked from the
        // matching column of the samples and gets its own Smooth back.
        for (uint32_t component = 0; component < FSceneVectorAnimationCurve::ComponentCount; ++component)
            BakeSamples(static_cast<FSceneVectorAnimationCurve&>(*Curve).Components[component], samples, component,
                        firstFrame, tolerance);
        break;
    default: ReportUnknownDemoPlayerCurveType(GetCurveType(), __LINE__); break;
    }
}

void FDemoPlayerEffectParam::BakeIntCurve(std::span<const std::array<int32_t, 4>> samples, int32_t firstFrame)
{
    // Integer samples are baked with tolerance 0.
    if (GetCurveType() == FSAVT_Int)
        BakeSamples(static_cast<FSceneIntAnimationCurve&>(*Curve), samples, 0, firstFrame, 0.0f);
    else
        ReportUnknownDemoPlayerCurveType(GetCurveType(), __LINE__);
}
