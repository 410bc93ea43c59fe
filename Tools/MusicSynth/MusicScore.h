#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text score the synthesiser plays. One statement a line; a '#' at the start of a word
// begins a comment:
//
//   tempo <beats per minute>
//   tail <seconds>                       sound left to ring after the last section
//   pattern <name> <instrument> [volume=V] [pan=P] [octave=O] [echo=E] : <steps...>
//   section <bars> <chords...> : <pattern names...>
//
// A bar is 4 beats of 4 steps. Instruments: kick, snare, hihat (drums) and bass, pluck,
// pad (tones). Drum steps: x hit, o soft hit, . rest. Tone steps: a chord tone 1, 3, 5, 7
// (the seventh, or the octave of a triad), 8 (the root an octave up) or c (the whole
// chord), with a '+' for each octave up; '-' holds the note before, '.' is silence.
// '|' may group steps for the eye. A pattern restarts at every section that plays it;
// a section's chords change every bar and repeat when the section is longer.

enum FMusicInstrument : uint8_t
{
    FMI_Kick,
    FMI_Snare,
    FMI_HiHat,
    FMI_Bass,
    FMI_Pluck,
    FMI_Pad,
};

constexpr bool IsDrumInstrument(FMusicInstrument instrument)
{
    return instrument <= FMI_HiHat;
}

enum FMusicStepKind : uint8_t
{
    FMSK_Rest,
    FMSK_Hold,
    FMSK_Hit,
    FMSK_SoftHit,
    FMSK_Tone,
    FMSK_Chord,
};

struct FMusicStep
{
    FMusicStepKind Kind = FMSK_Rest;
    // FMSK_Tone: index into the chord's tones (0 root, 1 third, 2 fifth, 3 seventh, 4 octave).
    uint8_t Degree = 0;
    // Octaves above the pattern's octave.
    uint8_t OctaveUp = 0;
};

struct FMusicPattern
{
    std::string Name;
    FMusicInstrument Instrument = FMI_Kick;
    float Volume = 1.0f;
    float Pan = 0.0f;
    int32_t Octave = 3;
    float Echo = 0.0f;
    std::vector<FMusicStep> Steps;
};

struct FMusicChord
{
    // Pitch class of the root (0 = C) and the tones above it in semitones.
    int32_t Root = 0;
    std::vector<int32_t> Intervals;
};

struct FMusicSection
{
    int32_t Bars = 0;
    std::vector<FMusicChord> Chords;
    // Indices into the score's patterns.
    std::vector<size_t> Patterns;
};

struct FMusicScore
{
    static constexpr int32_t StepsPerBar = 16;
    static constexpr uint32_t SampleRate = 44100;

    double Tempo = 120.0;
    double Tail = 0.0;
    std::vector<FMusicPattern> Patterns;
    std::vector<FMusicSection> Sections;

    double StepSeconds() const { return 60.0 / Tempo / 4.0; }
    int64_t TotalSteps() const;
    // Frame at which a step starts; the length of the music is that of the step after the
    // last, plus the tail.
    int64_t StepFrame(int64_t step) const;
    int64_t TotalFrames() const;
};

struct FMusicScoreError
{
    int32_t Line = 0;
    std::string Message;
};

// Parses the text. On failure returns false and names the first bad line.
bool ParseMusicScore(const std::string& text, FMusicScore& score, FMusicScoreError& error);

// A chord name: root letter A to G, an optional '#' or 'b', then nothing (major), "m",
// "7", "m7", "maj7", "sus2", "sus4" or "dim".
bool ParseMusicChord(const std::string& name, FMusicChord& chord);
