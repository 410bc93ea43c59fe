#pragma once

#include "Filesystem/Archive.h"
#include "SceneManager/SceneAnimationTrack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a frame falls among a track's keys.
struct FSceneTrackSegment
{
    size_t Key = 0;           // the key whose value is taken, or the first key of the segment
    float Fraction = 0.0f;    // position between Key and Key + 1 when interpolating
    bool Interpolate = false; // false: Key's value as it stands
};

// Longest span of whole frames a curve is sampled over (about 18 minutes at 30 frames per
// second). Reducing a sampled track costs up to the square of its length, and a curve read
// from a file may name any time, so a longer span is not sampled at all.
constexpr uint32_t SceneAnimationMaxSampledFrames = 1u << 15;

// The whole frames from floor(first) to ceil(last), clamped below at 0, that sampling a curve
// covers. False when nothing is to be sampled: an empty or unordered range, a time that is not
// a number, or a span longer than SceneAnimationMaxSampledFrames.
bool GetSceneTrackSampleRange(float firstTime, float lastTime, uint32_t& firstFrame, uint32_t& frameCount);

// How many keys of a baked track a curve takes: a baked track ends with a copy of its last
// key, which is left out; a single key is taken as it is.
inline size_t GetSceneTrackCurveKeyCount(size_t trackKeyCount)
{
    return trackKeyCount <= 1 ? trackKeyCount : trackKeyCount - 1;
}

// Keys at whole frames, kept in the order their producer appends them. The archive form is the
// key vector: uint64 count, then the keys' bytes in one block.
template <typename TKey, FSceneAnimationValueType Type>
class TSceneKeyedAnimationTrack : public FSceneAnimationTrack
{
public:
    explicit TSceneKeyedAnimationTrack(uint32_t reserve = 0) : FSceneAnimationTrack(Type) { Keys.reserve(reserve); }
    // The archive refuses a count that the rest of the stream cannot hold (no keys then).
    explicit TSceneKeyedAnimationTrack(FArchiveRead& archive) : FSceneAnimationTrack(Type) { archive.ReadVector(Keys); }

    bool IsConstant() const override { return Keys.size() < 2; }

    void Save(FArchiveWrite& archive) const { archive.WriteVector(Keys); }

    std::vector<TKey> Keys;

protected:
    // The segment around the frame. Frames are compared as floats, the search runs on the
    // frame's integer part and the fraction uses the whole frame. Needs at least one key.
    FSceneTrackSegment Locate(float frame) const
    {
        const size_t count = Keys.size();
        if (count == 1 || !(frame > float(Keys[0].Frame)))
            return {0, 0.0f, false};
        if (frame >= float(Keys[count - 1].Frame))
            return {count - 1, 0.0f, false};

        // frame lies strictly between two uint32 frames, so its integer part fits.
        const int64_t whole = int64_t(frame);
        size_t lo = 0;
        size_t hi = count - 1;
        while (hi - lo >= 2)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (int64_t(Keys[mid].Frame) < whole)
                lo = mid;
            else
                hi = mid;
        }
        size_t start = int64_t(Keys[hi].Frame) <= whole ? hi : lo;
        // Keys out of order (a damaged file) must not lead past the last segment.
        if (start > count - 2)
            start = count - 2;

        const int64_t span = int64_t(Keys[start + 1].Frame) - int64_t(Keys[start].Frame);
        if (span == 0)
            return {start, 0.0f, false};
        return {start, (frame - float(Keys[start].Frame)) / float(span), true};
    }

    // Erases the inner keys that lie on the line (or arc) between their neighbours, measured by
    // key index. Within(first, last, key, fraction) tells whether key stays close enough to the
    // interpolation of first and last at fraction; Agree(a, b) whether two last keys are one.
    // A track left animated ends with a copy of its last key. True when it stays animated.
    template <typename FWithin, typename FAgree>
    bool ReduceKeys(FWithin within, FAgree agree)
    {
        if (Keys.size() >= 3)
        {
            for (size_t i = 0; i < Keys.size(); ++i)
            {
                size_t accepted = 0;
                for (size_t span = 2; i + span < Keys.size(); ++span)
                {
                    bool inside = true;
                    for (size_t k = 1; k < span && inside; ++k)
                        inside = within(Keys[i].Value, Keys[i + span].Value, Keys[i + k].Value, float(k) / float(span));
                    if (!inside)
                        break;
                    accepted = span;
                }
                if (accepted >= 2)
                    Keys.erase(Keys.begin() + ptrdiff_t(i + 1), Keys.begin() + ptrdiff_t(i + accepted));
            }
        }
        if (Keys.size() == 2 && agree(Keys[0].Value, Keys[1].Value))
            Keys.pop_back();
        if (Keys.size() >= 2)
            Keys.push_back(Keys.back());
        return Keys.size() >= 2;
    }
};

// The frames a curve is sampled over: its keyed range by GetSceneTrackSampleRange.
template <typename TCurve>
bool GetCurveSampleRange(const TCurve& curve, uint32_t& firstFrame, uint32_t& frameCount)
{
    float firstTime = 0.0f;
    float lastTime = 0.0f;
    firstFrame = 0;
    frameCount = 0;
    return curve.GetKeyedTimeRange(firstTime, lastTime) &&
           GetSceneTrackSampleRange(firstTime, lastTime, firstFrame, frameCount);
}

// Replaces a track's keys by samples of a curve at every whole frame of the curve's keyed
// range, then reduces them (the sampling shared by the scalar and the vector track). A keyless
// curve leaves the track empty and gives true; a range that is not sampled leaves it empty and
// gives false.
template <typename TTrack, typename TCurve>
bool SampleCurveIntoTrack(TTrack& track, const TCurve& curve)
{
    track.Keys.clear();
    if (curve.IsConstant())
        return true;
    uint32_t first = 0;
    uint32_t count = 0;
    if (!GetCurveSampleRange(curve, first, count))
        return false;
    track.Keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        track.AddKey(first + i, curve.Evaluate(float(first + i)));
    return track.Reduce();
}

// The track a curve bakes into; null when the curve has no keys or a range that is not sampled.
template <typename TTrack, typename TCurve>
TTrack* BakeCurveToTrack(const TCurve& curve)
{
    uint32_t first = 0;
    uint32_t count = 0;
    return GetCurveSampleRange(curve, first, count) ? new TTrack(curve) : nullptr;
}
