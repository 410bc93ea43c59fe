/*
 * Implements the base effect. Its header fields and parameters form one record, and its parameters
 * live in an id-keyed map that owns them. Curves are evaluated and fades applied on a timeline of
 * 30 frames per second. Save writes the header, then the records of parameters flagged Saved, then
 * a curve block for every parameter. Load reads in that order, so each curve block can find the
 * parameter its record or the subclass constructor made. EndRangeEdit moves keys from the range
 * that BeginRangeEdit stored. The rendering hooks here only evaluate parameters.
 */
#include "Player/DemoPlayerEffect.h"

#include "Player/DemoPlayerEasing.h"
#include "SceneManager/SceneIntAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneVectorAnimationCurve.h"

namespace
{
// Save writes this first in every record; Load stores whatever version it reads into Version and
// does not compare it with this.
constexpr uint32_t RecordVersion = 2;
// Converts seconds to timeline frames here and in FadeFactor: 2.5 s is frame 75.
constexpr float EffectTimelineFramesPerSecond = 30.0f;
constexpr uint32_t FrameMask = 0x7FFFFFFFu;
constexpr uint32_t FrameFlagBit = 0x80000000u;

// Version, type, two frame words, Enabled, fade-in easing and seconds, fade-out easing and
// seconds, route mode, then the record count.
constexpr int64_t HeaderBytes = 4 + 4 + 4 + 4 + 1 + 1 + 4 + 1 + 4 + 1 + 4;
// The least a parameter record takes: id, an empty name, the fixed fields.
constexpr int64_t MinRecordBytes = 4 + 4 + 4 + 1 + 16 + 16 + 8 + 1;
// The least a curve block takes: id, default, value, type, a keyless scalar curve.
constexpr int64_t MinCurveBlockBytes = 4 + 16 + 16 + 1 + 1 + 8;

// The frame keeps its low 31 bits and the flag takes bit 31, so frame 100 with flag 1 packs to
// 0x80000064. Only frames from 0 to 2147483647 come back unchanged after UnpackFrame.
uint32_t PackFrame(int32_t frame, uint8_t flag)
{
    return (uint32_t(frame) & FrameMask) | (flag ? FrameFlagBit : 0u);
}

// The inverse of PackFrame; the frame always comes back non-negative.
void UnpackFrame(uint32_t word, int32_t& frame, uint8_t& flag)
{
    frame = int32_t(word & FrameMask);
    flag = (word & FrameFlagBit) ? 1 : 0;
}

// Four-component keys give the curve a pointer to their four values; the template below serves
// keys with a single Value.
const float* KeyValue(const FDemoPlayerVectorKey& key)
{
    return key.Values;
}

template <typename TKey>
auto KeyValue(const TKey& key)
{
    return key.Value;
}

// A new curve with the creator's keys, set with automatic tangents on a linear curve. The
// scalar and integer creators leave the curve as it is for an empty list; the four-component
// ones switch it to linear for any list given.
template <typename TCurve, typename TKey>
std::unique_ptr<TCurve> MakeKeyedCurve(const std::vector<TKey>* keys, bool switchWhenEmpty)
{
    auto curve = std::make_unique<TCurve>();
    // A null list leaves the new curve without keys and with its default smoothing.
    if (keys && (switchWhenEmpty || !keys->empty()))
    {
        curve->SetSmooth(false);
        for (const TKey& key : *keys)
            curve->SetKey(key.Time, KeyValue(key), true, 0.0f, 0.0f);
    }
    return curve;
}

// The fade factor of a fade that has run for `elapsed` frames.
float FadeFactor(uint8_t easing, float seconds, float elapsed)
{
    // A fade with non-positive or NaN seconds, or with FDPE_None, is no fade at all, so its factor
    // is 1.
    if (!(seconds > 0.0f) || easing == FDPE_None)
        return 1.0f;
    // Frames become a 0-to-1 position. After 30 frames of a 2 s fade, 30 x (1/30) / 2 = 0.5, which
    // FDPE_QuadIn turns into 0.25. From position 1 on the fade is over and the factor stays 1.
    const float position = elapsed * ((1.0f / EffectTimelineFramesPerSecond) / seconds);
    return position < 1.0f ? EvaluateEasing(easing, position) : 1.0f;
}
}

// The other fields keep their in-class defaults. Easing 0 is FDPE_None, so FadeFactor gives 1 and
// nothing fades until an easing is set.
FDemoPlayerEffect::FDemoPlayerEffect(int32_t startFrame, int32_t endFrame, uint32_t typeId)
    : TypeId(typeId), StartFrame(startFrame), EndFrame(endFrame)
{
}

FDemoPlayerEffect::~FDemoPlayerEffect() = default;

void FDemoPlayerEffect::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(RecordVersion).WriteValue(TypeId);
    archive.WriteValue(PackFrame(StartFrame, StartFlag)).WriteValue(PackFrame(EndFrame, EndFlag));
    archive.WriteValue(Enabled).WriteValue(FadeInEasing).WriteValue(FadeInSeconds);
    archive.WriteValue(FadeOutEasing).WriteValue(FadeOutSeconds).WriteValue(RouteMode);

    // Only parameters flagged Saved get a record, so the count is taken first to match the records
    // that follow.
    uint32_t savedCount = 0;
    for (const auto& entry : Parameters)
        savedCount += entry.second->Saved ? 1 : 0;
    archive.WriteValue(savedCount);
    for (const auto& [id, parameter] : Parameters)
    {
        if (!parameter->Saved)
            continue;
        archive.WriteValue(id);
        parameter->Save(archive);
    }

    // Curve blocks cover every parameter, saved or not, so unsaved parameters made by a subclass
    // constructor get their curves back on Load.
    archive.WriteValue(uint32_t(Parameters.size()));
    for (const auto& [id, parameter] : Parameters)
    {
        archive.WriteValue(id);
        parameter->SaveCurve(archive);
    }
}

bool FDemoPlayerEffect::Load(FArchiveRead& archive)
{
    // 32 bytes: every header field and the record count must be present before anything is read.
    if (archive.GetRemaining() < HeaderBytes)
        return false;
    uint32_t typeId = 0;
    uint32_t startWord = 0;
    uint32_t endWord = 0;
    // typeId is read only to keep the stream in step; TypeId keeps the value given to the
    // constructor.
    archive.ReadValue(Version).ReadValue(typeId).ReadValue(startWord).ReadValue(endWord);
    UnpackFrame(startWord, StartFrame, StartFlag);
    UnpackFrame(endWord, EndFrame, EndFlag);
    archive.ReadValue(Enabled).ReadValue(FadeInEasing).ReadValue(FadeInSeconds);
    archive.ReadValue(FadeOutEasing).ReadValue(FadeOutSeconds).ReadValue(RouteMode);

    uint32_t recordCount = 0;
    // ReadCount is given the least record size, 54 bytes; a false result refuses the whole record.
    if (!archive.ReadCount(recordCount, MinRecordBytes))
        return false;
    for (uint32_t index = 0; index < recordCount; ++index)
    {
        uint32_t id = 0;
        archive.ReadValue(id);
        // The parameter reads its own record from the archive; a null Curve afterwards is taken as
        // a refused record.
        auto parameter = std::make_unique<FDemoPlayerEffectParam>(archive);
        if (!parameter->Curve)
            return false;
        // A record already stored under the id is replaced and destroyed.
        Parameters[id] = std::move(parameter);
    }

    uint32_t curveCount = 0;
    // Each curve block takes at least 46 bytes.
    if (!archive.ReadCount(curveCount, MinCurveBlockBytes))
        return false;
    for (uint32_t index = 0; index < curveCount; ++index)
    {
        uint32_t id = 0;
        archive.ReadValue(id);
        // The block fills the curve of the record with this id, whether that record came from this
        // load or from the subclass constructor.
        if (FDemoPlayerEffectParam* parameter = FindParameter(id))
        {
            if (!parameter->LoadCurve(archive))
                return false;
        }
        else
        {
            // No record for the id: the block is read into a throw-away record to stay in step.
            FDemoPlayerEffectParam discarded;
            if (!discarded.LoadCurve(archive))
                return false;
        }
    }
    return true;
}

bool FDemoPlayerEffect::IsAlwaysRendered()
{
    return false;
}

// The base has nothing to create, so it is prepared at once and the renderer goes unused.
void FDemoPlayerEffect::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    Prepared = 1;
}

bool FDemoPlayerEffect::IsPrepared()
{
    return Prepared != 0;
}

void FDemoPlayerEffect::ContinuePrepare()
{
}

bool FDemoPlayerEffect::IsReady()
{
    // The base is always ready, so a caller never has to wait on ContinuePrepare for it.
    return true;
}

void FDemoPlayerEffect::OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
}

void FDemoPlayerEffect::ReleaseResources()
{
}

void FDemoPlayerEffect::Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
                               FComPointer<FPooledRendertarget>& auxiliary1)
{
    // Warmup leaves every keyed parameter holding its curve's frame-0 value before the first
    // Render.
    EvaluateParameters(0.0f);
}

void FDemoPlayerEffect::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                               FComPointer<FPooledRendertarget>& auxiliary0,
                               FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    // Render only evaluates the parameters; frameDelta, the targets and preroll are left to
    // subclasses.
    EvaluateParameters(time);
}

void FDemoPlayerEffect::ReservedOperation1() {}
void FDemoPlayerEffect::ReservedOperation2() {}
void FDemoPlayerEffect::ReservedOperation3() {}
void FDemoPlayerEffect::ReservedOperation4() {}
void FDemoPlayerEffect::ReservedOperation5() {}
void FDemoPlayerEffect::ReservedOperation6() {}
void FDemoPlayerEffect::ReservedOperation7() {}

bool FDemoPlayerEffect::ReplacesTarget(float time)
{
    return false;
}

void FDemoPlayerEffect::RenderOpaque(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                     FComPointer<FPooledRendertarget>& auxiliary0,
                                     FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    // This is a virtual call, so a subclass's Render runs; an effect that needs a different opaque
    // path overrides this method.
    Render(frameDelta, time, target, auxiliary0, auxiliary1, preroll);
}

bool FDemoPlayerEffect::RenderComposited(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                         FComPointer<FPooledRendertarget>& auxiliary0,
                                         FComPointer<FPooledRendertarget>& auxiliary1, bool preroll,
                                         const float (&tint)[4], uint8_t blend)
{
    // A false result tells the caller that nothing was drawn.
    return false;
}

bool FDemoPlayerEffect::GetChangedRect(FRendererRect& rect) const
{
    return false;
}

bool FDemoPlayerEffect::ReplacesTargetOpaque(float time)
{
    return false;
}

bool FDemoPlayerEffect::WritesAuxiliaries() const
{
    // True is the cautious answer: callers must assume that auxiliary0 and auxiliary1 may be
    // written.
    return true;
}

void FDemoPlayerEffect::BeginRangeEdit()
{
    // Changes to StartFrame and EndFrame made during the edit leave the keys alone until
    // EndRangeEdit.
    RangeEditStartFrame = StartFrame;
    RangeEditEndFrame = EndFrame;
    RangeEditing = 1;
}

void FDemoPlayerEffect::EndRangeEdit()
{
    RangeEditing = 0;
    // Keys move only when the range changed. For example, after an edit from 0..100 to 50..150,
    // each parameter's RemapCurve receives both ranges.
    if (StartFrame != RangeEditStartFrame || EndFrame != RangeEditEndFrame)
        for (const auto& entry : Parameters)
            entry.second->RemapCurve(RangeEditStartFrame, RangeEditEndFrame, StartFrame, EndFrame);
    // Cleared, so an EndRangeEdit without a BeginRangeEdit compares against the range 0..0.
    RangeEditStartFrame = 0;
    RangeEditEndFrame = 0;
}

void FDemoPlayerEffect::Reload()
{
}

FDemoPlayerEffectParam* FDemoPlayerEffect::StoreParameter(uint32_t id, const char* name, uint32_t flags, bool saved,
                                                          std::unique_ptr<FSceneAnimationCurve> curve)
{
    auto parameter = std::make_unique<FDemoPlayerEffectParam>();
    // A null name becomes an empty string.
    parameter->Name = name ? name : "";
    parameter->Flags = flags;
    parameter->Saved = saved ? 1 : 0;
    parameter->Curve = std::move(curve);
    // The map owns the record, so this pointer stays valid until the record is replaced or
    // removed.
    FDemoPlayerEffectParam* stored = parameter.get();
    // A record already stored under the id is replaced and destroyed.
    Parameters[id] = std::move(parameter);
    return stored;
}

FDemoPlayerEffectParam* FDemoPlayerEffect::CreateScalarParameter(uint32_t id, const char* name, const float* minMax,
                                                                 float defaultValue, uint32_t flags, bool saved,
                                                                 const std::vector<FDemoPlayerScalarKey>* keys)
{
    FDemoPlayerEffectParam* parameter =
        StoreParameter(id, name, flags, saved, MakeKeyedCurve<FSceneScalarAnimationCurve>(keys, false));
    // A null minMax leaves the record's own minimum and maximum as they are.
    if (minMax)
    {
        parameter->MinValue = minMax[0];
        parameter->MaxValue = minMax[1];
    }
    // Value starts at the default, so an unkeyed parameter reads the default until something sets
    // it.
    parameter->Value[0] = parameter->DefaultValue[0] = defaultValue;
    return parameter;
}

FDemoPlayerEffectParam* FDemoPlayerEffect::CreateColorParameter(uint32_t id, const char* name, const float* minMax,
                                                                const float* defaultValue, uint32_t flags, bool saved,
                                                                const std::vector<FDemoPlayerVectorKey>* keys)
{
    return CreateFourComponentParameter(id, name, minMax, defaultValue, flags, saved, keys, true);
}

FDemoPlayerEffectParam* FDemoPlayerEffect::CreateVectorParameter(uint32_t id, const char* name, const float* minMax,
                                                                 const float* defaultValue, uint32_t flags, bool saved,
                                                                 const std::vector<FDemoPlayerVectorKey>* keys)
{
    return CreateFourComponentParameter(id, name, minMax, defaultValue, flags, saved, keys, false);
}

FDemoPlayerEffectParam* FDemoPlayerEffect::CreateFourComponentParameter(
    uint32_t id, const char* name, const float* minMax, const float* defaultValue, uint32_t flags, bool saved,
    const std::vector<FDemoPlayerVectorKey>* keys, bool isColor)
{
    FDemoPlayerEffectParam* parameter =
        StoreParameter(id, name, flags, saved, MakeKeyedCurve<FSceneVectorAnimationCurve>(keys, true));
    if (minMax)
    {
        parameter->MinValue = minMax[0];
        parameter->MaxValue = minMax[1];
    }
    // A null defaultValue leaves all four components as the record had them.
    for (int component = 0; component < 4 && defaultValue; ++component)
        parameter->Value[component] = parameter->DefaultValue[component] = defaultValue[component];
    // This flag is the only difference between a colour and a vector parameter.
    parameter->IsColor = isColor ? 1 : 0;
    return parameter;
}

FDemoPlayerEffectParam* FDemoPlayerEffect::CreateIntParameter(uint32_t id, const char* name, const int32_t* minMax,
                                                              int32_t defaultValue, uint32_t flags, bool saved,
                                                              const std::vector<FDemoPlayerIntKey>* keys)
{
    FDemoPlayerEffectParam* parameter =
        StoreParameter(id, name, flags, saved, MakeKeyedCurve<FSceneIntAnimationCurve>(keys, false));
    if (minMax)
    {
        parameter->MinIntValue = minMax[0];
        parameter->MaxIntValue = minMax[1];
    }
    parameter->IntValue[0] = parameter->DefaultIntValue[0] = defaultValue;
    return parameter;
}

bool FDemoPlayerEffect::ReadRecordString(FArchiveRead& archive, std::string& value)
{
    return !archive.ReadString(value).IsDamaged();
}

FDemoPlayerEffectParam* FDemoPlayerEffect::FindParameter(uint32_t id) const
{
    const auto found = Parameters.find(id);
    // Returns null when the id is absent; Load relies on this to send a curve block to a
    // throw-away record.
    return found == Parameters.end() ? nullptr : found->second.get();
}

void FDemoPlayerEffect::RemoveParameter(uint32_t id)
{
    Parameters.erase(id);
}

void FDemoPlayerEffect::RemoveSavedParameters()
{
    // Parameters created with saved set to false, such as those a constructor makes, are kept.
    std::erase_if(Parameters, [](const auto& entry) { return entry.second->Saved != 0; });
}

void FDemoPlayerEffect::EvaluateParameters(float time)
{
    // Curves are keyed in timeline frames, so time 2.5 s evaluates at frame 75.
    const float frame = time * EffectTimelineFramesPerSecond;
    for (const auto& entry : Parameters)
    {
        FDemoPlayerEffectParam& parameter = *entry.second;
        // Unkeyed parameters keep whatever Value or IntValue they already hold.
        if (!parameter.HasKeys())
            continue;
        switch (parameter.GetCurveType())
        {
        case FSAVT_Scalar:
            parameter.Value[0] = static_cast<const FSceneScalarAnimationCurve&>(*parameter.Curve).Evaluate(frame);
            break;
        case FSAVT_Vector:
            // Vector curves return four packed floats, which are stored unaligned into
            // Value[0..3].
            _mm_storeu_ps(parameter.Value,
                          static_cast<const FSceneVectorAnimationCurve&>(*parameter.Curve).Evaluate(frame));
            break;
        case FSAVT_Int:
            parameter.IntValue[0] = static_cast<const FSceneIntAnimationCurve&>(*parameter.Curve).Evaluate(frame);
            break;
        default: ReportUnknownDemoPlayerCurveType(parameter.GetCurveType(), __LINE__); break;
        }
    }
}

float FDemoPlayerEffect::ComputeOpacity(float frame) const
{
    // A frame that is not a number lies in no range.
    if (!(frame >= float(StartFrame) && frame <= float(EndFrame)))
        return 0.0f;
    // Fade-in counts frames since StartFrame, and fade-out counts frames left until EndFrame. With
    // range 0..100, a 1 s linear fade-in and frame 15, the fade-in factor is 15/30 = 0.5. The 85
    // frames left are past a 1 s (30-frame) fade-out, which gives 1, so the opacity is 0.5.
    const float fadeIn = FadeFactor(FadeInEasing, FadeInSeconds, frame - float(StartFrame));
    const float fadeOut = FadeFactor(FadeOutEasing, FadeOutSeconds, float(EndFrame) - frame);
    return fadeOut * fadeIn;
}
