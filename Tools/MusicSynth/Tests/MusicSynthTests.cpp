#include "Core/Tests/TestDirectory.h"
#include "MusicSynth/MusicScore.h"
#include "MusicSynth/MusicSynth.h"
#include "MusicSynth/OggVorbisWriter.h"
#include "MusicSynth/Tests/MusicTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

using namespace MusicTest;

namespace
{
constexpr double Rate = 44100.0;

FMusicScore Parse(const std::string& text)
{
    FMusicScore score;
    FMusicScoreError error;
    EXPECT_TRUE(ParseMusicScore(text, score, error)) << error.Line << ": " << error.Message;
    return score;
}

std::vector<float> Render(const std::string& text)
{
    return RenderMusicScore(Parse(text));
}

bool SilentFrom(const std::vector<float>& samples, size_t firstFrame, size_t endFrame)
{
    return std::all_of(samples.begin() + std::ptrdiff_t(firstFrame * 2), samples.begin() + std::ptrdiff_t(endFrame * 2),
                       [](float value) { return value == 0.0f; });
}

// Runs the tool; returns its exit status (-1 when it did not exit normally) and its stderr.
int RunTool(const std::filesystem::path& score, const std::filesystem::path& output, std::string& messages,
            const std::filesystem::path& directory)
{
    const std::filesystem::path errors = directory / "stderr.txt";
    const std::string command = std::string("'") + FWS_MUSIC_SYNTH + "' '" + score.string() + "' '" + output.string() +
                                "' 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    messages = ReadText(errors);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A note sounds from its step on; nothing before it, and nothing once it has faded.
TEST(MusicSynth, NotesStartAtTheirStepAndEnd)
{
    // Steps of 0.125 s at 120 beats a minute; one bar lasts 2 s.
    const FMusicScore score = Parse("pattern k kick : . . . . . . . . x . . . . . . .\nsection 1 C : k\n");
    const std::vector<float> samples = RenderMusicScore(score);
    ASSERT_EQ(samples.size(), 88200u * 2);
    const size_t hit = size_t(score.StepFrame(8));
    EXPECT_EQ(hit, 44100u);
    EXPECT_TRUE(SilentFrom(samples, 0, hit));
    EXPECT_GT(ChannelRms(samples, 0, hit, 4410), 0.1);
    // The kick lasts 0.8 s.
    EXPECT_GT(ChannelRms(samples, 0, hit + 22050, 4410), 0.0);
    EXPECT_TRUE(SilentFrom(samples, hit + 35280, 88200));
    // Normalised: the loudest sample is the peak level.
    float peak = 0.0f;
    for (float value : samples)
        peak = std::max(peak, std::fabs(value));
    EXPECT_FLOAT_EQ(peak, MusicPeakLevel);
}

// '-' holds a note; '.' lets it go (a bass note releases in 60 ms).
TEST(MusicSynth, HoldsKeepTheNoteSounding)
{
    const std::vector<float> short_ = Render("pattern b bass : 1 . . . . . . . . . . . . . . .\nsection 1 A : b\n");
    const std::vector<float> held = Render("pattern b bass : 1 - - - - - - - . . . . . . . .\nsection 1 A : b\n");
    const size_t stepFrames = 5512;
    // The short note is over after its step and release; the held one sounds on.
    EXPECT_TRUE(SilentFrom(short_, stepFrames + 2700, 88200));
    EXPECT_GT(ChannelRms(held, 0, 4 * stepFrames, stepFrames), 0.05);
    EXPECT_TRUE(SilentFrom(held, 8 * stepFrames + 2700, 88200));
}

// Tones come from the section's chord in the pattern's octave: the bass's 1 is the root,
// 5 the fifth, 8 the root an octave up; chords change every bar.
TEST(MusicSynth, TonesFollowTheChords)
{
    const FMusicScore score = Parse("pattern b bass octave=3 : 1 - - - - - - - 5 - - - - - - -\n"
                                    "pattern o bass octave=3 : 8 - - - - - - - - - - - - - - -\n"
                                    "section 2 Am G : b\nsection 1 C : o\n");
    const std::vector<float> samples = RenderMusicScore(score);
    const size_t window = 16384;
    const struct
    {
        int64_t Step;
        double Expected;
        double Other;
    } notes[] = {
        {0, 220.0, 196.0},       // A3, the root of Am (not G3)
        {8, 329.63, 349.23},     // E4, its fifth (not F4)
        {16, 196.0, 220.0},      // G3, the root of G in the second bar
        {24, 293.66, 329.63},    // D4, its fifth
        {32, 261.63, 130.81},    // C4, the octave above C3
    };
    for (const auto& note : notes)
    {
        const size_t first = size_t(score.StepFrame(note.Step)) + 2048;
        EXPECT_GT(TonePower(samples, note.Expected, Rate, first, window),
                  20.0 * TonePower(samples, note.Other, Rate, first, window))
            << "step " << note.Step;
    }
}

TEST(MusicSynth, PanAndEchoShapeTheStereoImage)
{
    const std::vector<float> left = Render("pattern p pluck pan=-1 : 1 . . . . . . . . . . . . . . .\nsection 1 C : p\n");
    EXPECT_GT(ChannelRms(left, 0, 0, 88200), 0.01);
    EXPECT_EQ(ChannelRms(left, 1, 0, 88200), 0.0);

    // A pluck is over after a step and its 0.12 s release; its echo repeats three steps later.
    const std::string pluck = " : 1 . . . . . . . . . . . . . . .\nsection 1 C : p\n";
    const std::vector<float> dry = Render("pattern p pluck" + pluck);
    const std::vector<float> wet = Render("pattern p pluck echo=0.5" + pluck);
    const size_t echo = 3 * 5512 + 5512 / 2;
    EXPECT_TRUE(SilentFrom(dry, 5512 + 5300, 88200));
    EXPECT_GT(ChannelRms(wet, 1, echo, 2048), 0.01);
    EXPECT_GT(ChannelRms(wet, 0, 2 * echo, 2048), 0.001);
}

TEST(MusicSynth, SameScoreGivesTheSameBytes)
{
    const std::string text = ReadText(std::filesystem::path(FWS_MUSIC_SCORES) / "Startup.score");
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(EncodeOggVorbis(Render(text), 44100, 0.3f, first));
    ASSERT_TRUE(EncodeOggVorbis(Render(text), 44100, 0.3f, second));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

TEST(MusicSynth, EncodedFileDecodesToTheRenderedSamples)
{
    const FMusicScore score = Parse("tail 0.25\npattern b bass : 1 - - 5 - - 8 -\npattern h hihat : x o\nsection 1 Dm : b h\n");
    const std::vector<float> samples = RenderMusicScore(score);
    std::vector<uint8_t> file;
    ASSERT_TRUE(EncodeOggVorbis(samples, 44100, 0.3f, file));
    uint32_t rate = 0;
    const std::vector<float> decoded = EngineDecode(file, rate);
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(decoded.size(), samples.size());
    // Lossy, but close: the difference is far below the signal.
    double difference = 0.0, signal = 0.0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        difference += double(decoded[i] - samples[i]) * double(decoded[i] - samples[i]);
        signal += double(samples[i]) * double(samples[i]);
    }
    EXPECT_LT(difference, signal * 0.05);
}

// The demo's own scores: music of about a minute and forty seconds and a jingle of one to two seconds, decoded
// by the sound system as the demo plays them.
TEST(MusicSynth, DemoScoresMakePlayableMusic)
{
    const struct
    {
        const char* Name;
        double MinSeconds;
        double MaxSeconds;
    } files[] = {{"Music.score", 95.0, 105.0}, {"Startup.score", 1.0, 2.0}};
    for (const auto& entry : files)
    {
        SCOPED_TRACE(entry.Name);
        const FMusicScore score = Parse(ReadText(std::filesystem::path(FWS_MUSIC_SCORES) / entry.Name));
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodeOggVorbis(RenderMusicScore(score), 44100, 0.3f, file));
        uint32_t rate = 0;
        const std::vector<float> decoded = EngineDecode(file, rate);
        EXPECT_EQ(rate, 44100u);
        const size_t frames = decoded.size() / 2;
        EXPECT_EQ(int64_t(frames), score.TotalFrames());
        EXPECT_GE(double(frames) / Rate, entry.MinSeconds);
        EXPECT_LE(double(frames) / Rate, entry.MaxSeconds);

        EXPECT_GT(Rms(decoded), 0.05);
        // No gap: every quarter second from the first half second (the pad fades in) to the
        // end of the last bar (the tail rings out) carries sound on both sides.
        const size_t window = 11025;
        for (size_t first = 22050; first + window <= size_t(score.StepFrame(score.TotalSteps())); first += window)
            for (int channel = 0; channel < 2; ++channel)
                EXPECT_GT(ChannelRms(decoded, channel, first, window), 0.01) << "at " << double(first) / Rate << " s";
        // No clipping: the decoded peak stays near the rendered one.
        const size_t clipped = size_t(std::count_if(decoded.begin(), decoded.end(), [](float v) { return std::fabs(v) >= 0.99f; }));
        EXPECT_EQ(clipped, 0u);
        // Roughly a minute at quality 0.3 stays under a megabyte.
        EXPECT_LT(double(file.size()) / (double(frames) / Rate), 16000.0);
    }
}

TEST(MusicSynthTool, WritesTheSameFileTwice)
{
    FTestDirectory directory("music");
    const std::filesystem::path score = std::filesystem::path(FWS_MUSIC_SCORES) / "Startup.score";
    std::string messages;
    ASSERT_EQ(RunTool(score, directory.Path() / "a" / "Startup.ogg", messages, directory.Get()), 0) << messages;
    ASSERT_EQ(RunTool(score, directory.Path() / "b.ogg", messages, directory.Get()), 0) << messages;
    const std::vector<uint8_t> first = ReadBytes(directory.Path() / "a" / "Startup.ogg");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadBytes(directory.Path() / "b.ogg"));

    // What the tool writes is the library's encoding at quality 0.3.
    std::vector<uint8_t> expected;
    ASSERT_TRUE(EncodeOggVorbis(Render(ReadText(score)), 44100, 0.3f, expected));
    EXPECT_EQ(first, expected);
}

TEST(MusicSynthTool, BadLineIsReportedAndNothingIsWritten)
{
    FTestDirectory directory("music");
    const std::filesystem::path score = directory.Path() / "Bad.score";
    std::ofstream(score) << "tempo 120\npattern k kick : x . . .\nsection 2 Am : k kick\n";
    const std::filesystem::path output = directory.Path() / "Bad.ogg";
    std::string messages;
    EXPECT_EQ(RunTool(score, output, messages, directory.Get()), 1);
    EXPECT_NE(messages.find(score.string() + ":3: unknown pattern 'kick'"), std::string::npos) << messages;
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(output.string() + ".tmp"));

    EXPECT_EQ(RunTool(directory.Path() / "Missing.score", output, messages, directory.Get()), 1);
    EXPECT_NE(messages.find("cannot read"), std::string::npos) << messages;
    EXPECT_FALSE(std::filesystem::exists(output));
}
} // namespace

// The tests have no application: the sound system opens its memory streams through this
// manager.
FFileSystemManager* GetSoundSystemFileSystem()
{
    static FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    return manager.Get();
}
