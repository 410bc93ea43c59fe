/*
 * Checks the text score parser: a full score with comments, bar marks and options, the defaults
 * each instrument brings, chord names with their intervals, and the line and wording of each kind
 * of error. Steps, chords and lengths are compared against values worked out by hand from the
 * score text.
 */
#include "MusicSynth/MusicScore.h"

#include <gtest/gtest.h>

namespace
{
TEST(MusicScore, ReadsTempoPatternsAndSections)
{
    const std::string text = "# a comment line\n"
                             "tempo 96   # trailing comment#\n"
                             "tail 0.5\n"
                             "\n"
                             "pattern beat kick volume=0.8 : x . o . | x . . .\n"
                             "pattern line bass octave=1 pan=-0.5 echo=0.2 : 1 - 5 . 7 8 c 3++\n"
                             "section 2 Am F#maj7 : line beat\n"
                             "section 1 Bb7 : beat\n";
    FMusicScore score;
    FMusicScoreError error;
    ASSERT_TRUE(ParseMusicScore(text, score, error)) << error.Line << ": " << error.Message;
    EXPECT_EQ(score.Tempo, 96.0);
    EXPECT_EQ(score.Tail, 0.5);

    ASSERT_EQ(score.Patterns.size(), 2u);
    // Patterns are kept in the order they are defined.
    const FMusicPattern& beat = score.Patterns[0];
    EXPECT_EQ(beat.Name, "beat");
    EXPECT_EQ(beat.Instrument, FMI_Kick);
    EXPECT_FLOAT_EQ(beat.Volume, 0.8f);
    // The '|' bar mark is not a step: nine tokens give eight steps. 'x' is a hit, 'o' a soft hit,
    // '.' a rest.
    ASSERT_EQ(beat.Steps.size(), 8u);
    EXPECT_EQ(beat.Steps[0].Kind, FMSK_Hit);
    EXPECT_EQ(beat.Steps[1].Kind, FMSK_Rest);
    EXPECT_EQ(beat.Steps[2].Kind, FMSK_SoftHit);

    const FMusicPattern& line = score.Patterns[1];
    EXPECT_EQ(line.Instrument, FMI_Bass);
    EXPECT_EQ(line.Octave, 1);
    EXPECT_FLOAT_EQ(line.Pan, -0.5f);
    EXPECT_FLOAT_EQ(line.Echo, 0.2f);
    ASSERT_EQ(line.Steps.size(), 8u);
    // Tokens '1 - 5 . 7 8 c 3++': the degrees 1, 3, 5, 7 and 8 become 0 to 4, '-' holds, 'c' plays
    // the chord, and each '+' raises one octave.
    const FMusicStepKind kinds[] = {FMSK_Tone, FMSK_Hold, FMSK_Tone, FMSK_Rest, FMSK_Tone, FMSK_Tone, FMSK_Chord, FMSK_Tone};
    const int degrees[] = {0, 0, 2, 0, 3, 4, 0, 1};
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(line.Steps[i].Kind, kinds[i]) << i;
        if (kinds[i] == FMSK_Tone)
        {
            EXPECT_EQ(line.Steps[i].Degree, degrees[i]) << i;
        }
    }
    EXPECT_EQ(line.Steps[7].OctaveUp, 2);

    ASSERT_EQ(score.Sections.size(), 2u);
    EXPECT_EQ(score.Sections[0].Bars, 2);
    ASSERT_EQ(score.Sections[0].Chords.size(), 2u);
    // Roots count semitones up from C: F# is 6, and Bb below is 10.
    EXPECT_EQ(score.Sections[0].Chords[1].Root, 6);
    // Pattern names resolve to indices in definition order: 'line beat' gives {1, 0}.
    EXPECT_EQ(score.Sections[0].Patterns, (std::vector<size_t>{1, 0}));
    EXPECT_EQ(score.Sections[1].Chords[0].Root, 10);

    // 3 bars of 16 steps at 96 beats a minute (0.15625 s a step), then half a second.
    EXPECT_EQ(score.TotalSteps(), 48);
    // 7.5 s at 44100 frames a second is 330750, and the 0.5 s tail adds 22050.
    EXPECT_EQ(score.TotalFrames(), 330750 + 22050);
}

TEST(MusicScore, DefaultsFollowTheInstrument)
{
    FMusicScore score;
    FMusicScoreError error;
    ASSERT_TRUE(ParseMusicScore("pattern b bass : 1\npattern p pluck : 1\npattern q pad : c\nsection 1 C : b p q\n", score, error));
    EXPECT_EQ(score.Tempo, 120.0);
    EXPECT_EQ(score.Tail, 0.0);
    // Unset octaves come from the instrument: bass 2, pluck 4, pad 3.
    EXPECT_EQ(score.Patterns[0].Octave, 2);
    EXPECT_EQ(score.Patterns[1].Octave, 4);
    EXPECT_EQ(score.Patterns[2].Octave, 3);
    EXPECT_FLOAT_EQ(score.Patterns[0].Volume, 1.0f);
    EXPECT_FLOAT_EQ(score.Patterns[0].Pan, 0.0f);
    EXPECT_FLOAT_EQ(score.Patterns[0].Echo, 0.0f);
    // One bar at the default 120 beats a minute: 16 steps of 0.125 s make 2 s, 88200 frames, with
    // no tail.
    EXPECT_EQ(score.TotalFrames(), 88200);
}

TEST(MusicScore, ChordNames)
{
    const struct
    {
        const char* Name;
        int32_t Root;
        std::vector<int32_t> Intervals;
    } cases[] = {
        {"C", 0, {0, 4, 7}},          {"Am", 9, {0, 3, 7}},      {"G7", 7, {0, 4, 7, 10}},
        {"Dm7", 2, {0, 3, 7, 10}},    {"F#maj7", 6, {0, 4, 7, 11}}, {"Bbsus2", 10, {0, 2, 7}},
        {"Esus4", 4, {0, 5, 7}},      {"Bdim", 11, {0, 3, 6}},   {"Cb", 11, {0, 4, 7}},
    };
    // Sharps and flats shift the letter's semitone with wrap-around, so Cb is 11; the suffix picks
    // the intervals above the root.
    for (const auto& c : cases)
    {
        FMusicChord chord;
        ASSERT_TRUE(ParseMusicChord(c.Name, chord)) << c.Name;
        EXPECT_EQ(chord.Root, c.Root) << c.Name;
        EXPECT_EQ(chord.Intervals, c.Intervals) << c.Name;
    }
    // Rejects the empty name, unknown letters, lower case, unknown suffixes, doubled accidentals
    // and trailing text.
    for (const char* bad : {"", "H", "a", "Amaj", "C##", "Cm9", "E#m x"})
    {
        FMusicChord chord;
        EXPECT_FALSE(ParseMusicChord(bad, chord)) << bad;
    }
}

// Every kind of mistake names its line; the message says what is wrong.
TEST(MusicScore, MistakesNameTheirLine)
{
    const std::string good = "tempo 120\npattern k kick : x . . .\n";
    const struct
    {
        std::string Text;
        int32_t Line;
        const char* Message;
    } cases[] = {
        {good + "sectoin 1 C : k\n", 3, "unknown statement 'sectoin'"},
        {"tempo fast\n", 1, "tempo needs"},
        {"tempo 120 130\n", 1, "tempo needs"},
        {"tempo 10\n", 1, "tempo needs"},
        {"tempo nan\n", 1, "tempo needs"},
        {"\n\ntail -1\n", 3, "tail needs"},
        {good + "pattern k snare : x\n", 3, "defined twice"},
        {good + "pattern g guitar : x\n", 3, "unknown instrument 'guitar'"},
        {good + "pattern s snare : x - x\n", 3, "bad step '-'"},
        {good + "pattern b bass : 1 x\n", 3, "bad step 'x'"},
        {good + "pattern b bass : 1 2\n", 3, "bad step '2'"},
        {good + "pattern b bass : 1 +\n", 3, "bad step '+'"},
        {good + "pattern b bass : 1+-\n", 3, "bad step '1+-'"},
        {good + "pattern b bass : - 1\n", 3, "cannot start with a hold"},
        {good + "pattern b bass 1 5\n", 3, "expected option=value"},
        {good + "pattern b bass volume=2\n", 3, "needs ':'"},
        {good + "pattern b bass volume=9 : 1\n", 3, "bad option 'volume=9'"},
        {good + "pattern b bass octave=2.5 : 1\n", 3, "bad option 'octave=2.5'"},
        {good + "pattern b bass colour=red : 1\n", 3, "bad option 'colour=red'"},
        {good + "pattern b bass :\n", 3, "1 to 256 steps"},
        {good + "pattern b bass : | |\n", 3, "1 to 256 steps"},
        {good + "pattern\n", 3, "pattern needs"},
        {good + "section 0 C : k\n", 3, "whole number of bars"},
        {good + "section 1.5 C : k\n", 3, "whole number of bars"},
        {good + "section 65 C : k\n", 3, "whole number of bars"},
        {good + "section 1 H : k\n", 3, "bad chord 'H'"},
        {good + "section 1 C k\n", 3, "bad chord 'k'"},
        {good + "section 1 : k\n", 3, "section needs chords"},
        {good + "section 1 C : k snare\n", 3, "unknown pattern 'snare'"},
        {good + "\n# only comments\n", 4, "no section"},
        {"", 0, "no section"},
        // 10 sections of 64 bars at 120 beats a minute: 1280 seconds.
        {good + std::string(5, '\n') + "section 64 C : k\nsection 64 C : k\nsection 64 C : k\nsection 64 C : k\nsection 64 C : k\n",
         12, "longer than 600 seconds"},
        {good + "section 64 C : k\nsection 64 C : k\ntempo 40\n", 5, "longer than 600 seconds"},
    };
    for (const auto& c : cases)
    {
        FMusicScore score;
        FMusicScoreError error;
        EXPECT_FALSE(ParseMusicScore(c.Text, score, error)) << c.Text;
        EXPECT_EQ(error.Line, c.Line) << c.Text;
        // A substring match, so messages may say more than the listed words.
        EXPECT_NE(error.Message.find(c.Message), std::string::npos) << c.Text << " -> " << error.Message;
    }
}
} // namespace
