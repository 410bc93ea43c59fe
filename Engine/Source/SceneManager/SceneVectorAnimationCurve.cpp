/*
 * A four-lane animation curve that forwards each edit, query and archive step to four scalar
 * curves, one per lane. Whole-curve operations loop over all components, while single-component
 * edits first check the index and do nothing for one past 3. Conversion to a track bakes the keyed
 * range; conversion from a track rebuilds all four components as linear keys at the track frames.
 */
#include "SceneManager/SceneVectorAnimationCurve.h"

FSceneVectorAnimationCurve::FSceneVectorAnimationCurve(FArchiveRead& archive) : FSceneAnimationCurve(FSAVT_Vector)
{
    Load(archive);
}

FSceneVectorAnimationCurve::FSceneVectorAnimationCurve(std::span<const FSceneVectorTrackKey> trackKeys)
    : FSceneAnimationCurve(FSAVT_Vector)
{
    SetFromTrack(trackKeys);
}

bool FSceneVectorAnimationCurve::IsConstant() const
{
    // One non-constant component is enough to make the curve non-constant.
    for (const FSceneScalarAnimationCurve& component : Components)
        if (!component.IsConstant())
            return false;
    return true;
}

void FSceneVectorAnimationCurve::Save(FArchiveWrite& archive) const
{
    // Save and Load walk the components in the same order, so the four forms are read back exactly
    // as they were written.
    for (const FSceneScalarAnimationCurve& component : Components)
        component.Save(archive);
}

void FSceneVectorAnimationCurve::Load(FArchiveRead& archive)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.Load(archive);
}

void FSceneVectorAnimationCurve::Trim(float t0, float t1)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.Trim(t0, t1);
}

void FSceneVectorAnimationCurve::Simplify(float tolerance)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.Simplify(tolerance);
}

void FSceneVectorAnimationCurve::OffsetTimes(float dt)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.OffsetTimes(dt);
}

void FSceneVectorAnimationCurve::ScaleValues(float factor)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.ScaleValues(factor);
}

void FSceneVectorAnimationCurve::RemapTimes(float from0, float from1, float to0, float to1)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.RemapTimes(from0, from1, to0, to1);
}

void FSceneVectorAnimationCurve::Clear()
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.Clear();
}

FVectorXMV FSceneVectorAnimationCurve::Evaluate(float time) const
{
    // Each lane is evaluated on its own, so lanes with different key times still blend
    // independently.
    return _mm_setr_ps(Components[0].Evaluate(time), Components[1].Evaluate(time), Components[2].Evaluate(time),
                       Components[3].Evaluate(time));
}

void FSceneVectorAnimationCurve::SetKey(float time, const float values[4], bool autoTangents, float inTangent,
                                        float outTangent)
{
    for (uint32_t component = 0; component < ComponentCount; ++component)
        Components[component].SetKey(time, values[component], autoTangents, inTangent, outTangent);
}

void FSceneVectorAnimationCurve::SetSmooth(bool smooth)
{
    for (FSceneScalarAnimationCurve& component : Components)
        component.SetSmooth(smooth);
}

uint32_t FSceneVectorAnimationCurve::SetComponentKey(uint32_t component, float time, float value, bool autoTangents,
                                                     float inTangent, float outTangent)
{
    // An out-of-range component gives 0 and leaves the curve unchanged.
    if (component >= ComponentCount)
        return 0;
    return Components[component].SetKey(time, value, autoTangents, inTangent, outTangent);
}

void FSceneVectorAnimationCurve::SetKeyValue(uint32_t component, uint32_t index, float value, bool autoTangents,
                                             float inTangent, float outTangent)
{
    if (component < ComponentCount)
        Components[component].SetKeyValue(index, value, autoTangents, inTangent, outTangent);
}

void FSceneVectorAnimationCurve::MoveKeyTime(uint32_t component, uint32_t index, float time)
{
    if (component < ComponentCount)
        Components[component].MoveKeyTime(index, time);
}

bool FSceneVectorAnimationCurve::RemoveKeysAtTime(uint32_t component, float time)
{
    // The bounds check runs first, so an invalid component never indexes Components and yields
    // false.
    return component < ComponentCount && Components[component].RemoveKeysAtTime(time);
}

bool FSceneVectorAnimationCurve::RemoveKey(uint32_t component, uint32_t index)
{
    return component < ComponentCount && Components[component].RemoveKey(index);
}

bool FSceneVectorAnimationCurve::GetKeyedTimeRange(float& firstTime, float& lastTime) const
{
    bool found = false;
    for (const FSceneScalarAnimationCurve& component : Components)
    {
        if (component.Keys.empty())
            continue;
        const float first = component.Keys.front().Time;
        const float last = component.Keys.back().Time;
        // The first keyed component sets both bounds outright, ignoring what the caller passed in;
        // later ones only widen them. With x keyed from 2 to 10 and y keyed from 0 to 5, the range
        // is 0 to 10.
        firstTime = found && firstTime < first ? firstTime : first;
        lastTime = found && lastTime > last ? lastTime : last;
        found = true;
    }
    // Without any keyed component, both outputs are left untouched.
    return found;
}

FSceneVectorAnimationTrack* FSceneVectorAnimationCurve::ToTrack() const
{
    return BakeCurveToTrack<FSceneVectorAnimationTrack>(*this);
}

void FSceneVectorAnimationCurve::SetFromTrack(std::span<const FSceneVectorTrackKey> trackKeys)
{
    for (FSceneScalarAnimationCurve& component : Components)
    {
        // Every component is cleared and made linear before any key is added, and reserves room
        // for the full track size.
        component.Clear();
        component.Smooth = 0;
        component.Keys.reserve(trackKeys.size());
    }
    const size_t count = GetSceneTrackCurveKeyCount(trackKeys.size());
    for (size_t index = 0; index < count; ++index)
    {
        const FVector4DFloat& value = trackKeys[index].Value;
        // The packed value is split into x, y, z and w, so each lane's curve gets its own value at
        // the shared frame time.
        const float values[ComponentCount] = {value.x, value.y, value.z, value.w};
        SetKey(float(trackKeys[index].Frame), values, true, 0.0f, 0.0f);
    }
}
