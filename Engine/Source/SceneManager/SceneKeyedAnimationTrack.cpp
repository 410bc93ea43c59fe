/*
 * Works out the whole frames a curve's keyed time range is sampled over, refusing a time that is
 * not a number, a reversed range, or one too long.
 */
#include "SceneManager/SceneKeyedAnimationTrack.h"

#include <cmath>

bool GetSceneTrackSampleRange(float firstTime, float lastTime, uint32_t& firstFrame, uint32_t& frameCount)
{
    firstFrame = 0;
    frameCount = 0;
    if (std::isnan(firstTime) || std::isnan(lastTime))
        return false;
    const double first = std::max(0.0, std::floor(double(firstTime)));
    const double last = std::max(0.0, std::ceil(double(lastTime)));
    // Times 2.3 to 5.1 floor and ceil to frames 2 and 6, so firstFrame is 2 and frameCount is 5; a
    // span of more than SceneAnimationMaxSampledFrames frames gives false.
    if (last < first || last > double(UINT32_MAX) || last - first + 1.0 > double(SceneAnimationMaxSampledFrames))
        return false;
    firstFrame = uint32_t(first);
    frameCount = uint32_t(last - first) + 1;
    return true;
}
