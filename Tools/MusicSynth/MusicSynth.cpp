/*
 * Renders a parsed score into interleaved stereo floats at the score's sample rate.
 * RenderMusicScore takes the patterns one at a time. PatternVoices expands each pattern over every
 * section that plays it into timed voices, and RenderVoice adds each voice into a scratch track
 * with the instrument's synthesis routine. ApplyEcho then feeds that track back on itself, and the
 * panned result is summed into the mix. The mix gets a short fade at its end and is scaled so its
 * loudest sample reaches MusicPeakLevel; the oscillator and filter classes keep per-frame state,
 * so each must be advanced exactly once per frame, in order.
 */
#include "MusicSynth/MusicSynth.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr double Rate = double(FMusicScore::SampleRate);
// MIDI note numbers above this are clamped in StepNotes.
constexpr int32_t HighestNote = 120;

// One note or hit: where it starts, how long its key is held, how hard, which pitches.
struct FVoice
{
    int64_t Start = 0;
    // Frames from Start to the end of the last held step; tone voices release after it, while
    // drums ignore it and ring for a fixed length.
    int64_t Gate = 0;
    float Velocity = 1.0f;
    std::vector<int32_t> Notes;
    // Derived in PatternVoices from the pattern index and the absolute step, so the same score
    // always renders the same noise.
    uint32_t Seed = 1;
};

// Left and right channels, both of the length fixed at construction; used for the mix and for the
// per-pattern scratch track.
struct FTrack
{
    std::vector<float> Left;
    std::vector<float> Right;

    explicit FTrack(size_t frames) : Left(frames), Right(frames) {}
    void Clear()
    {
        std::fill(Left.begin(), Left.end(), 0.0f);
        std::fill(Right.begin(), Right.end(), 0.0f);
    }
    int64_t Frames() const { return int64_t(Left.size()); }
};

class FNoise
{
public:
    // An xorshift state of zero would stay zero forever, so a zero seed is replaced by a fixed
    // non-zero value.
    explicit FNoise(uint32_t seed) : State(seed ? seed : 0x9E3779B9u) {}
    // Uniform in [-1, 1).
    float Next()
    {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        // Keeps the top 24 bits, which a float holds exactly, and maps 0..2^24-1 onto [-1, 1).
        return float(State >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    uint32_t State;
};

double NoteFrequency(int32_t note)
{
    // MIDI numbering: note 69 is 440 Hz and each semitone is a factor of 2^(1/12), so note 57
    // gives 220 Hz.
    return 440.0 * std::pow(2.0, double(note - 69) / 12.0);
}

// Band-limited sawtooth (polyBLEP), so high notes do not alias into noise.
class FSaw
{
public:
    // Phase runs over [0, 1); Step is the phase advanced per frame, so 441 Hz gives 0.01.
    FSaw(double frequency, double phase) : Phase(phase), Step(frequency / Rate) {}
    float Next()
    {
        double value = 2.0 * Phase - 1.0;
        // Within one Step on either side of the wrap, the two polyBLEP polynomial halves smooth
        // the ramp's jump; elsewhere the value is the plain ramp from -1 to 1.
        if (Phase < Step)
        {
            const double t = Phase / Step;
            value -= t + t - t * t - 1.0;
        }
        else if (Phase > 1.0 - Step)
        {
            const double t = (Phase - 1.0) / Step;
            value -= t * t + t + t + 1.0;
        }
        Phase += Step;
        if (Phase >= 1.0)
            Phase -= 1.0;
        return float(value);
    }

private:
    double Phase;
    double Step;
};

// State-variable low-pass (Chamberlin); cutoff kept well below the rate where it is stable.
class FLowPass
{
public:
    explicit FLowPass(float damping) : Damping(damping) {}
    float Process(float input, double cutoff)
    {
        // The cutoff is clamped to 20..7000 Hz; at 7000 Hz, f is 2 sin(pi * 7000 / 44100), about
        // 0.96.
        const float f = float(2.0 * std::sin(Pi * std::clamp(cutoff, 20.0, 7000.0) / Rate));
        // Low is advanced from the previous Band before high is computed, and reordering these
        // three updates changes the response. Damping scales the band-pass feedback: lower values
        // resonate more.
        Low += f * Band;
        const float high = input - Low - Damping * Band;
        Band += f * high;
        return Low;
    }

private:
    float Damping;
    float Low = 0.0f;
    float Band = 0.0f;
};

// One-pole high-pass: what is left of the input above the cutoff.
class FHighPass
{
public:
    // The coefficient of a one-pole low-pass at the cutoff; Process subtracts that low-pass output
    // from the input.
    explicit FHighPass(double cutoff) : Coefficient(float(1.0 - std::exp(-2.0 * Pi * cutoff / Rate))) {}
    float Process(float input)
    {
        Low += Coefficient * (input - Low);
        return input - Low;
    }

private:
    float Coefficient;
    float Low = 0.0f;
};

// Multiplier per frame that decays by e in the given number of seconds.
float DecayPerFrame(double seconds)
{
    // After seconds * Rate frames, the product of these multipliers is 1/e; for 0.16 s that is
    // 7056 frames.
    return float(std::exp(-1.0 / (seconds * Rate)));
}

// Release after the key: 1 while held, then a quadratic fall to 0 over the release.
float ReleaseLevel(int64_t frame, int64_t gate, int64_t release)
{
    if (frame < gate)
        return 1.0f;
    // With a release of 100 frames, 50 frames after the gate left is 0.5, giving a level of 0.25.
    const float left = 1.0f - float(frame - gate) / float(release);
    return left > 0.0f ? left * left : 0.0f;
}

void Add(FTrack& track, int64_t frame, float left, float right)
{
    // There is no bounds check; each renderer keeps frame below Frames() by looping only up to
    // VoiceEnd.
    track.Left[size_t(frame)] += left;
    track.Right[size_t(frame)] += right;
}

int64_t VoiceEnd(const FTrack& track, const FVoice& voice, int64_t length)
{
    // Clamps the voice's span to the end of the track, so a note near the end is cut off rather
    // than written out of range.
    return std::min(track.Frames(), voice.Start + length);
}

void RenderKick(const FVoice& voice, FTrack& track)
{
    // Long enough for the body to die away: cutting it earlier clicks.
    const int64_t end = VoiceEnd(track, voice, int64_t(0.8 * Rate));
    FNoise noise(voice.Seed);
    const float bodyDecay = DecayPerFrame(0.16);
    const float clickDecay = DecayPerFrame(0.003);
    const float sweepDecay = DecayPerFrame(0.035);
    float body = voice.Velocity, click = 0.35f * voice.Velocity, sweep = 1.0f;
    double phase = 0.0;
    for (int64_t frame = voice.Start; frame < end; ++frame)
    {
        // sweep falls from 1 towards 0, bending the pitch from 164 Hz down to 44 Hz; phase is
        // accumulated rather than computed from time, because the frequency changes every frame.
        const double frequency = 44.0 + 120.0 * sweep;
        phase += frequency / Rate;
        // A 1 ms linear ramp (44.1 frames) softens the sine's onset; the noise click is added
        // without it.
        const float attack = std::min(1.0f, float(frame - voice.Start) / float(0.001 * Rate));
        const float sample = body * attack * float(std::sin(2.0 * Pi * phase)) + click * noise.Next();
        Add(track, frame, sample, sample);
        body *= bodyDecay;
        click *= clickDecay;
        sweep *= sweepDecay;
    }
}

void RenderSnare(const FVoice& voice, FTrack& track)
{
    const int64_t end = VoiceEnd(track, voice, int64_t(0.35 * Rate));
    FNoise noise(voice.Seed);
    FHighPass highPass(1200.0);
    const float toneDecay = DecayPerFrame(0.045);
    const float noiseDecay = DecayPerFrame(0.075);
    float tone = 0.55f * voice.Velocity, rattle = 0.8f * voice.Velocity;
    for (int64_t frame = voice.Start; frame < end; ++frame)
    {
        const double t = double(frame - voice.Start) / Rate;
        // A fixed 185 Hz sine body under noise high-passed at 1200 Hz; the noise decays more
        // slowly, so the rattle outlasts the tone.
        const float sample = tone * float(std::sin(2.0 * Pi * 185.0 * t)) + rattle * highPass.Process(noise.Next());
        Add(track, frame, sample, sample);
        tone *= toneDecay;
        rattle *= noiseDecay;
    }
}

void RenderHiHat(const FVoice& voice, FTrack& track)
{
    const int64_t end = VoiceEnd(track, voice, int64_t(0.15 * Rate));
    FNoise noise(voice.Seed);
    // Two identical high-passes in series steepen the cut below 6500 Hz; soft hits also decay
    // faster, as well as starting at half level.
    FHighPass first(6500.0), second(6500.0);
    const float decay = DecayPerFrame(voice.Velocity < 1.0f ? 0.018 : 0.03);
    float level = voice.Velocity;
    for (int64_t frame = voice.Start; frame < end; ++frame)
    {
        const float sample = level * second.Process(first.Process(noise.Next()));
        Add(track, frame, sample, sample);
        level *= decay;
    }
}

void RenderBass(const FVoice& voice, FTrack& track)
{
    const int64_t release = int64_t(0.06 * Rate);
    // Tone voices last for the gate plus their release, unlike the drums' fixed lengths.
    const int64_t end = VoiceEnd(track, voice, voice.Gate + release);
    const int64_t attack = int64_t(0.004 * Rate);
    // Only the first note is used, so a chord step sounds its first interval, which is 0 (the
    // root) in every quality of ParseMusicChord's table.
    const double frequency = NoteFrequency(voice.Notes[0]);
    // Two saws detuned 0.35% either way and started half a cycle apart beat slowly against each
    // other; a sine at the plain frequency adds the sub under them.
    FSaw low(frequency * 0.9965, 0.0), high(frequency * 1.0035, 0.5);
    FLowPass filter(0.7f);
    const float sweepDecay = DecayPerFrame(0.09);
    float sweep = voice.Velocity;
    double subPhase = 0.0;
    for (int64_t frame = voice.Start; frame < end; ++frame)
    {
        const int64_t at = frame - voice.Start;
        subPhase += frequency / Rate;
        const float raw = 0.5f * (low.Next() + high.Next()) + 0.6f * float(std::sin(2.0 * Pi * subPhase));
        const float level = std::min(1.0f, float(at) / float(attack)) * ReleaseLevel(at, voice.Gate, release);
        // The cutoff starts at 160 + 1300 * sweep Hz (1460 Hz at velocity 1) and closes towards
        // 160 Hz over a 0.09 s decay.
        const float sample = 0.7f * voice.Velocity * level * filter.Process(raw, 160.0 + 1300.0 * sweep);
        Add(track, frame, sample, sample);
        sweep *= sweepDecay;
    }
}

void RenderPluck(const FVoice& voice, FTrack& track)
{
    const int64_t release = int64_t(0.12 * Rate);
    const int64_t end = VoiceEnd(track, voice, voice.Gate + release);
    // Dividing by the square root of the note count scales a three-note chord by about 0.58, so
    // the summed level grows with the root of the count rather than linearly.
    const float gain = voice.Velocity / std::sqrt(float(voice.Notes.size()));
    std::vector<FSaw> saws;
    for (int32_t note : voice.Notes)
    {
        const double frequency = NoteFrequency(note);
        saws.emplace_back(frequency * 0.998, 0.0);
        saws.emplace_back(frequency * 1.002, 0.25);
    }
    FLowPass filter(0.5f);
    const float sweepDecay = DecayPerFrame(0.07);
    const float levelDecay = DecayPerFrame(0.35);
    float sweep = 1.0f, level = gain * 0.5f;
    for (int64_t frame = voice.Start; frame < end; ++frame)
    {
        const int64_t at = frame - voice.Start;
        float raw = 0.0f;
        for (FSaw& saw : saws)
            raw += saw.Next();
        const float attack = std::min(1.0f, float(at) / float(0.002 * Rate));
        const float sample = attack * level * ReleaseLevel(at, voice.Gate, release) * filter.Process(raw, 350.0 + 4500.0 * sweep);
        Add(track, frame, sample, sample);
        sweep *= sweepDecay;
        // level decays from the start whatever the gate, so long holds fade anyway; the release
        // only ends the note sooner.
        level *= levelDecay;
    }
}

// Four slightly detuned saws a tone, two to each side, under a slowly moving filter.
void RenderPad(const FVoice& voice, FTrack& track)
{
    const int64_t attack = int64_t(0.6 * Rate);
    const int64_t release = int64_t(1.2 * Rate);
    const int64_t end = VoiceEnd(track, voice, voice.Gate + release);
    static const double Detune[] = {-11.0, -4.0, 4.0, 11.0};
    FNoise phases(voice.Seed);
    std::vector<FSaw> left, right;
    for (int32_t note : voice.Notes)
        for (int32_t i = 0; i < 4; ++i)
        {
            // Detune is in cents. Odd indices go right, so -11 and +4 cents sound left and -4 and
            // +11 sound right; the voice's noise spreads the start phases over [0, 1) so the
            // stacked saws are not in step.
            const double frequency = NoteFrequency(note) * std::pow(2.0, Detune[i] / 1200.0);
            (i % 2 ? right : left).emplace_back(frequency, 0.5 + 0.5 * double(phases.Next()));
        }
    FLowPass filterLeft(0.9f), filterRight(0.9f);
    const float gain = 0.35f * voice.Velocity / std::sqrt(float(voice.Notes.size()));
    for (int64_t frame = voice.Start; frame < end; ++frame)
    {
        const int64_t at = frame - voice.Start;
        // Uses absolute time rather than time since the voice started, so every pad voice follows
        // the same 0.13 Hz cutoff sweep.
        const double t = double(frame) / Rate;
        const double cutoff = 1100.0 + 450.0 * std::sin(2.0 * Pi * 0.13 * t);
        float rawLeft = 0.0f, rawRight = 0.0f;
        for (FSaw& saw : left)
            rawLeft += saw.Next();
        for (FSaw& saw : right)
            rawRight += saw.Next();
        const float rise = std::min(1.0f, float(at) / float(attack));
        // The squared rise gives a slow swell over 0.6 s, and the release lasts 1.2 s after the
        // gate.
        const float level = gain * rise * rise * ReleaseLevel(at, voice.Gate, release);
        Add(track, frame, level * filterLeft.Process(rawLeft, cutoff), level * filterRight.Process(rawRight, cutoff));
    }
}

void RenderVoice(FMusicInstrument instrument, const FVoice& voice, FTrack& track)
{
    switch (instrument)
    {
    case FMI_Kick:
        RenderKick(voice, track);
        break;
    case FMI_Snare:
        RenderSnare(voice, track);
        break;
    case FMI_HiHat:
        RenderHiHat(voice, track);
        break;
    case FMI_Bass:
        RenderBass(voice, track);
        break;
    case FMI_Pluck:
        RenderPluck(voice, track);
        break;
    case FMI_Pad:
        RenderPad(voice, track);
        break;
    }
}

// Ping-pong echo: each repeat crosses to the other side, a little darker than the last.
void ApplyEcho(FTrack& track, int64_t delay, float feedback)
{
    // Zero feedback (the pattern's default echo) or a non-positive delay leaves the track
    // unchanged.
    if (feedback <= 0.0f || delay <= 0)
        return;
    float darkLeft = 0.0f, darkRight = 0.0f;
    const float smoothing = 0.35f;
    for (int64_t frame = delay; frame < track.Frames(); ++frame)
    {
        // Reads frame - delay, which already had echo added, so each repeat feeds back again: it
        // is scaled by feedback once more, switches sides and passes through the one-pole
        // smoothing again, which darkens it.
        darkLeft += smoothing * (track.Right[size_t(frame - delay)] - darkLeft);
        darkRight += smoothing * (track.Left[size_t(frame - delay)] - darkRight);
        track.Left[size_t(frame)] += feedback * darkLeft;
        track.Right[size_t(frame)] += feedback * darkRight;
    }
}

std::vector<int32_t> StepNotes(const FMusicPattern& pattern, const FMusicStep& step, const FMusicChord& chord)
{
    // MIDI number of the root in the pattern's octave: octave 3 with chord root C gives 12 * 4 + 0
    // = 48, with 12 more for each '+'.
    const int32_t root = 12 * (pattern.Octave + 1) + chord.Root + 12 * int32_t(step.OctaveUp);
    std::vector<int32_t> notes;
    if (step.Kind == FMSK_Chord)
    {
        for (int32_t interval : chord.Intervals)
            notes.push_back(root + interval);
    }
    else if (step.Degree < 3)
    {
        // Degrees 0 to 2 are root, third and fifth, which every quality in the chord table has.
        notes.push_back(root + chord.Intervals[step.Degree]);
    }
    else if (step.Degree == 3 && chord.Intervals.size() > 3)
    {
        notes.push_back(root + chord.Intervals[3]);
    }
    else
    {
        // Degree 4, or a seventh asked of a three-tone chord, plays the root an octave up.
        notes.push_back(root + 12);
    }
    for (int32_t& note : notes)
        note = std::min(note, HighestNote);
    return notes;
}

// Every note and hit the pattern plays over the whole score.
std::vector<FVoice> PatternVoices(const FMusicScore& score, size_t patternIndex)
{
    const FMusicPattern& pattern = score.Patterns[patternIndex];
    const int64_t patternSteps = int64_t(pattern.Steps.size());
    std::vector<FVoice> voices;
    int64_t sectionStart = 0;
    for (const FMusicSection& section : score.Sections)
    {
        const int64_t steps = int64_t(section.Bars) * FMusicScore::StepsPerBar;
        if (std::find(section.Patterns.begin(), section.Patterns.end(), patternIndex) != section.Patterns.end())
        {
            // i restarts at 0 in each section, so the pattern begins afresh there and wraps by i %
            // patternSteps within it.
            for (int64_t i = 0; i < steps; ++i)
            {
                const FMusicStep& step = pattern.Steps[size_t(i % patternSteps)];
                if (step.Kind == FMSK_Rest || step.Kind == FMSK_Hold)
                    continue;
                int64_t length = 1;
                // Counts the hold steps that follow, wrapping around the pattern but never past
                // the section's end; steps "1 - - ." give a length of 3.
                while (i + length < steps && pattern.Steps[size_t((i + length) % patternSteps)].Kind == FMSK_Hold)
                    ++length;
                FVoice voice;
                voice.Start = score.StepFrame(sectionStart + i);
                // The gate runs to the start of the step after the last hold, taken as a
                // difference of rounded frames.
                voice.Gate = score.StepFrame(sectionStart + i + length) - voice.Start;
                voice.Velocity = step.Kind == FMSK_SoftHit ? 0.5f : 1.0f;
                // Unsigned arithmetic that wraps on overflow; it only has to differ between voices
                // and repeat from run to run.
                voice.Seed = uint32_t(patternIndex * 7919u + uint64_t(sectionStart + i) * 2654435761u + 1u);
                if (!IsDrumInstrument(pattern.Instrument))
                {
                    // Chords change every 16 steps and cycle: with 2 chords over 4 bars, bars 0
                    // and 2 use the first and bars 1 and 3 the second.
                    const FMusicChord& chord = section.Chords[size_t(i / FMusicScore::StepsPerBar) % section.Chords.size()];
                    voice.Notes = StepNotes(pattern, step, chord);
                }
                voices.push_back(std::move(voice));
            }
        }
        sectionStart += steps;
    }
    return voices;
}
} // namespace

std::vector<float> RenderMusicScore(const FMusicScore& score)
{
    const int64_t frames = score.TotalFrames();
    // track is one scratch buffer reused for every pattern and cleared before each one is rendered
    // into it.
    FTrack mix{size_t(frames)}, track{size_t(frames)};
    for (size_t index = 0; index < score.Patterns.size(); ++index)
    {
        const FMusicPattern& pattern = score.Patterns[index];
        const std::vector<FVoice> voices = PatternVoices(score, index);
        // Patterns that no section plays, or that only rest, produce no voices and add nothing.
        if (voices.empty())
            continue;
        track.Clear();
        for (const FVoice& voice : voices)
            RenderVoice(pattern.Instrument, voice, track);
        // A dotted eighth: three steps.
        ApplyEcho(track, score.StepFrame(3), pattern.Echo);
        // Pan -1 keeps the left at full volume and silences the right; pan 0.5 gives half volume
        // on the left and full volume on the right.
        const float left = pattern.Volume * std::min(1.0f, 1.0f - pattern.Pan);
        const float right = pattern.Volume * std::min(1.0f, 1.0f + pattern.Pan);
        for (int64_t frame = 0; frame < frames; ++frame)
        {
            mix.Left[size_t(frame)] += left * track.Left[size_t(frame)];
            mix.Right[size_t(frame)] += right * track.Right[size_t(frame)];
        }
    }

    // The last 20 ms fade out, so whatever still rings does not end in a click.
    const int64_t fade = std::min<int64_t>(frames, int64_t(0.02 * Rate));
    for (int64_t i = 0; i < fade; ++i)
    {
        // i = 0 is the last frame and gets level 0; the level rises linearly going backwards.
        const float level = float(i) / float(fade);
        mix.Left[size_t(frames - 1 - i)] *= level;
        mix.Right[size_t(frames - 1 - i)] *= level;
    }

    float peak = 0.0f;
    for (int64_t frame = 0; frame < frames; ++frame)
        peak = std::max({peak, std::fabs(mix.Left[size_t(frame)]), std::fabs(mix.Right[size_t(frame)])});
    // Scales the loudest sample of either channel to MusicPeakLevel; an all-silent mix gets a gain
    // of 0 and stays silent.
    const float gain = peak > 0.0f ? MusicPeakLevel / peak : 0.0f;
    // Interleaved as left then right for each frame.
    std::vector<float> samples(size_t(frames) * 2);
    for (int64_t frame = 0; frame < frames; ++frame)
    {
        samples[size_t(frame) * 2] = gain * mix.Left[size_t(frame)];
        samples[size_t(frame) * 2 + 1] = gain * mix.Right[size_t(frame)];
    }
    return samples;
}
