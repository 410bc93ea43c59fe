#pragma once

#include "MusicSynth/MusicScore.h"

#include <vector>

// Plays the score into interleaved stereo float samples at FMusicScore::SampleRate,
// TotalFrames() frames long, its peak brought to MusicPeakLevel. The same score always gives the
// same samples.
std::vector<float> RenderMusicScore(const FMusicScore& score);

constexpr float MusicPeakLevel = 0.89f;
