/*
 * Keyed animation curves for float and int32 values. The keys are kept in time order, each with an
 * in and an out tangent. Evaluate finds the segment by binary search, then interpolates either
 * linearly or, when Smooth is set, along a cubic Bezier built from the tangents. The editing calls
 * (SetKey, MoveKeyTime, Trim, Simplify, the removals) keep the order of the keys. They also keep
 * TrackedKeyIndex naming the same key through inserts and erasures. Results are computed as floats
 * and turned back to the value type by truncation toward zero.
 */
#include "SceneManager/SceneKeyedAnimationCurve.h"

#include <cmath>
#include <type_traits>

namespace
{
constexpr float OneThird = 0.33333334f;

// Truncation toward zero that stays defined for every float: out-of-range values saturate
// and a value that is not a number gives 0.
int32_t TruncateToInt32(float value)
{
    // The checks come before the cast, because converting a float outside int32's range is
    // undefined. 2147483648.0f is exactly 2^31, so 3e9 gives INT32_MAX and -3e9 gives INT32_MIN.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

template <typename TValue>
TValue FromFloat(float value)
{
    if constexpr (std::is_same_v<TValue, float>)
        return value;
    else
        return TruncateToInt32(value);
}

// b - a as a float; integer differences are taken exactly before the conversion.
template <typename TValue>
float Difference(TValue a, TValue b)
{
    if constexpr (std::is_same_v<TValue, float>)
        return b - a;
    else
        return float(int64_t(b) - int64_t(a));
}

// |a - b| < tolerance; integers compare against the tolerance truncated to an integer.
template <typename TValue>
bool ValuesClose(TValue a, TValue b, float tolerance)
{
    if constexpr (std::is_same_v<TValue, float>)
        return std::fabs(a - b) < tolerance;
    else
    {
        // A tolerance of 0.9 truncates to 0, so no two int values count as close. A tolerance of
        // 2.5 gives 2, so 7 and 8 are close but 7 and 9 are not.
        const int64_t difference = int64_t(a) - int64_t(b);
        return (difference < 0 ? -difference : difference) < int64_t(TruncateToInt32(tolerance));
    }
}

float Lerp(float a, float b, float u)
{
    return a + (b - a) * u;
}

// The direction (x, y) divided by its length; (0, 0) when it is too short to have one.
void NormaliseDirection(float& x, float& y)
{
    const float squaredLength = x * x + y * y;
    if (squaredLength > SceneCurveKeyTimeEpsilon)
    {
        const float length = std::sqrt(squaredLength);
        x /= length;
        y /= length;
    }
    else
    {
        x = 0.0f;
        y = 0.0f;
    }
}
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::Save(FArchiveWrite& archive) const
{
    // The Smooth byte comes first, then the key vector; Load reads the same order.
    archive.WriteValue(Smooth);
    archive.WriteVector(Keys);
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::Load(FArchiveRead& archive)
{
    Keys.clear();
    // The tracked index names a key of the old list, so it is cleared along with the keys.
    TrackedKeyIndex = -1;
    archive.ReadValue(Smooth);
    archive.ReadVector(Keys);
    TrackedKeyIndex = -1;
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::Clear()
{
    Keys.clear();
    TrackedKeyIndex = -1;
}

template <typename TValue, FSceneAnimationValueType Type>
float TSceneKeyedAnimationCurve<TValue, Type>::Interpolate(const FKey& key, const FKey& nextKey, float time,
                                                            bool smooth)
{
    const float start = float(key.Value);
    const float dt = nextKey.Time - key.Time;
    // Two keys at one time: the segment has no inside, and its start key answers.
    if (dt == 0.0f)
        return start;
    // Linear case: a key (0, 10) and a next key (2, 20) at time 0.5 give u = 0.25 and the value
    // 12.5. An int curve then truncates this to 12.
    const float u = (time - key.Time) / dt;
    const float end = float(nextKey.Value);
    if (!smooth)
        return start + (end - start) * u;

    // The control points lie one third of the segment's duration along each tangent, and the
    // tangent is used as value per unit of time. De Casteljau's steps follow. With start 0, end 3,
    // dt 3 and both tangents 1, p1 = 1 and p2 = 2. At u = 0.5 this gives a, b, c = 0.5, 1.5, 2.5
    // and the result 1.5.
    const float p1 = start + key.OutTangent * dt * OneThird;
    const float p2 = end - nextKey.InTangent * dt * OneThird;
    const float a = Lerp(start, p1, u);
    const float b = Lerp(p1, p2, u);
    const float c = Lerp(p2, end, u);
    return Lerp(Lerp(a, b, u), Lerp(b, c, u), u);
}

template <typename TValue, FSceneAnimationValueType Type>
TValue TSceneKeyedAnimationCurve<TValue, Type>::Evaluate(float time) const
{
    const size_t count = Keys.size();
    if (count == 0)
        return TValue(0);
    // This is written as a negated comparison so that a NaN time also gives the first key.
    if (count == 1 || !(time > Keys[0].Time))
        return Keys[0].Value;
    if (time >= Keys[count - 1].Time)
        return Keys[count - 1].Value;

    // Keys[lo].Time < time holds for lo throughout. For keys at 0, 1, 2 and 3 with time 1.5: mid 1
    // moves lo to 1, mid 2 moves hi to 2, and the segment starts at key 1 with u = 0.5.
    size_t lo = 0;
    size_t hi = count - 1;
    while (hi - lo > 1)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (time > Keys[mid].Time)
            lo = mid;
        else
            hi = mid;
    }
    // A time equal to Keys[hi].Time starts the segment at hi, where u = 0 returns that key's own
    // value.
    size_t start = time >= Keys[hi].Time ? hi : lo;
    // Keys out of order (a damaged file) must not lead past the last segment.
    if (start > count - 2)
        start = count - 2;
    return FromFloat<TValue>(Interpolate(Keys[start], Keys[start + 1], time, Smooth != 0));
}

template <typename TValue, FSceneAnimationValueType Type>
TValue TSceneKeyedAnimationCurve<TValue, Type>::EvaluateSegment(const FKey& key, const FKey& nextKey, float time,
                                                               bool smooth)
{
    // The ends are answered before interpolating, so a time outside the segment, or a NaN time,
    // gives an end key's value.
    if (!(time > key.Time))
        return key.Value;
    if (time >= nextKey.Time)
        return nextKey.Value;
    return FromFloat<TValue>(Interpolate(key, nextKey, time, smooth));
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::ComputeAutoTangents(uint32_t index)
{
    const size_t count = Keys.size();
    if (index >= count)
        return;
    FKey& key = Keys[index];
    // A lone key has no segment to follow, so it gets the placeholder. SetKey looks for the
    // placeholder to fill it in once a second key exists.
    if (count < 2)
    {
        key.InTangent = SceneCurveTangentPlaceholder;
        key.OutTangent = SceneCurveTangentPlaceholder;
        return;
    }

    // An end key takes the direction of its only segment for both tangents. The value stored is
    // twice the atan2 angle of that normalised direction.
    if (index == 0 || index == count - 1)
    {
        const size_t from = index == 0 ? 0 : count - 2;
        float x = Keys[from + 1].Time - Keys[from].Time;
        float y = Difference(Keys[from].Value, Keys[from + 1].Value);
        NormaliseDirection(x, y);
        key.InTangent = key.OutTangent = 2.0f * std::atan2(y, x);
        return;
    }

    // An interior key reads only the segment from the previous key, never the next one. For a
    // segment that is not degenerate, the out and in angles come out equal.
    const FKey& previous = Keys[index - 1];
    float x = key.Time - previous.Time;
    float y = Difference(previous.Value, key.Value);
    NormaliseDirection(x, y);
    key.OutTangent = 2.0f * std::atan2(y, x);
    // The same segment walked backwards; a degenerate one gives atan2(-0, -0) = -pi here.
    float backX = previous.Time - key.Time;
    float backY = Difference(key.Value, previous.Value);
    NormaliseDirection(backX, backY);
    key.InTangent = 2.0f * std::atan2(-backY, -backX);
}

template <typename TValue, FSceneAnimationValueType Type>
uint32_t TSceneKeyedAnimationCurve<TValue, Type>::SetKey(float time, TValue value, bool autoTangents, float inTangent,
                                                        float outTangent)
{
    size_t index = 0;
    for (; index < Keys.size(); ++index)
    {
        FKey& key = Keys[index];
        // A key within epsilon of the time is replaced in place rather than duplicated, and the
        // return value is its existing index.
        if (std::fabs(key.Time - time) < SceneCurveKeyTimeEpsilon)
        {
            key.Value = value;
            if (!Smooth)
                key.InTangent = key.OutTangent = 0.0f;
            else if (autoTangents)
                ComputeAutoTangents(uint32_t(index));
            else
            {
                key.InTangent = inTangent;
                key.OutTangent = outTangent;
            }
            return uint32_t(index);
        }
        // The scan stops at the first later key, so the new key is inserted before it and the list
        // stays sorted.
        if (key.Time > time)
            break;
    }

    const FKey inserted = {time, value, Smooth ? inTangent : 0.0f, Smooth ? outTangent : 0.0f};
    Keys.insert(Keys.begin() + ptrdiff_t(index), inserted);
    // A tracked key at or after the insertion point has moved up by one.
    if (TrackedKeyIndex >= int64_t(index))
        ++TrackedKeyIndex;

    // Only the new key and keys still holding the placeholder are recomputed; the other neighbours
    // keep their tangents. For example, the first key of a curve gets real tangents when the
    // second key arrives.
    if (Smooth && autoTangents)
    {
        ComputeAutoTangents(uint32_t(index));
        for (size_t other = 0; other < Keys.size(); ++other)
            if (Keys[other].InTangent == SceneCurveTangentPlaceholder ||
                Keys[other].OutTangent == SceneCurveTangentPlaceholder)
                ComputeAutoTangents(uint32_t(other));
    }
    return uint32_t(index);
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::SetSmooth(bool smooth)
{
    // Turning smoothing on gives every key auto tangents. Turning it off sets every tangent to
    // zero, so any hand-set tangents are lost.
    if ((Smooth != 0) == smooth)
        return;
    Smooth = smooth ? 1 : 0;
    for (size_t index = 0; index < Keys.size(); ++index)
    {
        if (smooth)
            ComputeAutoTangents(uint32_t(index));
        else
            Keys[index].InTangent = Keys[index].OutTangent = 0.0f;
    }
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::SetKeyValue(uint32_t index, TValue value, bool autoTangents,
                                                         float inTangent, float outTangent)
{
    if (index >= Keys.size())
        return;
    FKey& key = Keys[index];
    key.Value = value;
    // Only this key's tangents change; its neighbours' are left as they are.
    if (!Smooth)
        key.InTangent = key.OutTangent = 0.0f;
    else if (autoTangents)
        ComputeAutoTangents(index);
    else
    {
        key.InTangent = inTangent;
        key.OutTangent = outTangent;
    }
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::MoveKeyTime(uint32_t index, float time)
{
    if (index >= Keys.size())
        return;
    // An end key is bounded on its outer side only by the time itself plus or minus 1, so that
    // side never clamps. For keys at 0, 1 and 2, moving key 1 to 5 gives 2 minus epsilon. When the
    // neighbours are closer than two epsilons, the upper bound is applied last and wins.
    const float lower = index > 0 ? Keys[index - 1].Time + SceneCurveKeyTimeEpsilon : time - 1.0f;
    const float upper = index + 1 < Keys.size() ? Keys[index + 1].Time - SceneCurveKeyTimeEpsilon : time + 1.0f;
    float moved = time;
    if (moved < lower)
        moved = lower;
    if (moved > upper)
        moved = upper;
    Keys[index].Time = moved;
}

template <typename TValue, FSceneAnimationValueType Type>
bool TSceneKeyedAnimationCurve<TValue, Type>::RemoveKeysAtTime(float time)
{
    bool removed = false;
    for (size_t index = 0; index < Keys.size();)
    {
        // After an erase the index stays put, since the next key has moved into that slot.
        if (std::fabs(Keys[index].Time - time) < SceneCurveKeyTimeEpsilon)
        {
            EraseKey(index);
            removed = true;
        }
        else
            ++index;
    }
    return removed;
}

template <typename TValue, FSceneAnimationValueType Type>
bool TSceneKeyedAnimationCurve<TValue, Type>::RemoveKey(uint32_t index)
{
    if (index >= Keys.size())
        return false;
    EraseKey(index);
    return true;
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::Trim(float t0, float t1)
{
    // A reversed range (or one that is not a number) would erase every key; nothing is cut.
    if (Keys.size() < 2 || !(t0 <= t1))
        return;
    // Both values are taken from the untrimmed curve, before any key is added or erased. For
    // example, linear keys (0, 0) and (10, 100) trimmed to [2, 5] become (2, 20) and (5, 50).
    const TValue startValue = Evaluate(t0);
    const TValue endValue = Evaluate(t1);
    if (t0 > Keys.front().Time)
        SetKey(t0, startValue, true, 0.0f, 0.0f);
    if (!(t1 >= Keys.back().Time))
        SetKey(t1, endValue, true, 0.0f, 0.0f);
    while (!Keys.empty() && t0 > Keys.front().Time)
        EraseKey(0);
    while (!Keys.empty() && t1 < Keys.back().Time)
        EraseKey(Keys.size() - 1);
    ClampTrackedKeyIndex();
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::Simplify(float tolerance)
{
    if (Keys.size() < 2)
        return;
    // After an erase the same previous key is compared with the new middle key, so a run of equal
    // values shrinks down to its two end keys.
    for (size_t index = 1; index + 1 < Keys.size();)
    {
        const FKey& previous = Keys[index - 1];
        const FKey& key = Keys[index];
        const FKey& next = Keys[index + 1];
        bool redundant = ValuesClose(previous.Value, key.Value, tolerance) && ValuesClose(next.Value, key.Value, tolerance);
        if (redundant && Smooth)
            redundant = std::fabs(key.InTangent - previous.InTangent) < tolerance &&
                        std::fabs(key.OutTangent - previous.OutTangent) < tolerance &&
                        std::fabs(key.InTangent - next.InTangent) < tolerance &&
                        std::fabs(key.OutTangent - next.OutTangent) < tolerance;
        if (redundant)
            EraseKey(index);
        else
            ++index;
    }
    // Two keys that are still alike collapse to one at their mid time. Values 5, 5, 5 at times 0,
    // 1 and 2 end as a single key (1, 5).
    if (Keys.size() == 2 && ValuesClose(Keys[0].Value, Keys[1].Value, tolerance) &&
        (!Smooth || std::fabs(Keys[0].OutTangent - Keys[1].InTangent) < tolerance))
    {
        Keys[0].Time = (Keys[0].Time + Keys[1].Time) * 0.5f;
        EraseKey(1);
    }
    ClampTrackedKeyIndex();
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::OffsetTimes(float dt)
{
    // A curve with one key or none is left where it is.
    if (Keys.size() < 2)
        return;
    for (FKey& key : Keys)
        key.Time += dt;
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::ScaleValues(float factor)
{
    // Each value goes through float. Int results are truncated toward zero and saturate at the
    // int32 limits.
    for (FKey& key : Keys)
        key.Value = FromFloat<TValue>(float(key.Value) * factor);
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::RemapTimes(float from0, float from1, float to0, float to1)
{
    if (Keys.size() < 2)
        return;
    // Equal lengths are a plain shift; so is a source range of no length, which has no
    // scale to map by.
    if (std::fabs((from1 - from0) - (to1 - to0)) < 0.001f || from1 == from0)
    {
        OffsetTimes(to0 - from0);
        return;
    }
    // A linear map from one range to the other. Mapping [0, 10] to [0, 20] sends a key at 5 to 5 ×
    // 20 / 10 + 0 = 10.
    for (FKey& key : Keys)
        key.Time = (key.Time - from0) * (to1 - to0) / (from1 - from0) + to0;
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::EraseKey(size_t index)
{
    // The tracked index keeps naming its key: an erasure below it moves it down (erasing the
    // tracked key itself leaves the number as it is).
    if (int64_t(index) < int64_t(TrackedKeyIndex))
        --TrackedKeyIndex;
    Keys.erase(Keys.begin() + ptrdiff_t(index));
}

template <typename TValue, FSceneAnimationValueType Type>
void TSceneKeyedAnimationCurve<TValue, Type>::ClampTrackedKeyIndex()
{
    // An index past the end moves to the last key. With no keys left it becomes -1.
    if (int64_t(TrackedKeyIndex) >= int64_t(Keys.size()))
        TrackedKeyIndex = int32_t(Keys.size()) - 1;
}

// The member definitions live in this file, so only these two instantiations can be linked.
template class TSceneKeyedAnimationCurve<float, FSAVT_Scalar>;
template class TSceneKeyedAnimationCurve<int32_t, FSAVT_Int>;
