// Links the demo's data archive and reads the music from it as the demo does.
#include "Filesystem/FilesystemManager.h"
#include "MusicSynth/Tests/MusicTestSupport.h"

#include <gtest/gtest.h>

using namespace MusicTest;

namespace
{
FComPointer<FFileSystemManager>& Manager()
{
    static FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    return manager;
}

// The generated files are packed as the tool wrote them, and the sound system plays them.
TEST(MusicArchive, DataExeHoldsTheGeneratedMusic)
{
    ASSERT_TRUE(Manager()->Mount("Data.exe"));
    const struct
    {
        const char* Name;
        double MinSeconds;
        double MaxSeconds;
    } files[] = {{"Music/Music.ogg", 95.0, 105.0}, {"Music/Startup.ogg", 1.0, 2.0}};
    for (const auto& entry : files)
    {
        SCOPED_TRACE(entry.Name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(Manager()->ReadWholeFile(entry.Name, bytes));
        EXPECT_EQ(bytes, ReadBytes(std::filesystem::path(FWS_GENERATED_DATA_DIR) / entry.Name));
        uint32_t rate = 0;
        const std::vector<float> samples = EngineDecode(bytes, rate);
        EXPECT_EQ(rate, 44100u);
        EXPECT_GE(double(samples.size()) / 2.0 / 44100.0, entry.MinSeconds);
        EXPECT_LE(double(samples.size()) / 2.0 / 44100.0, entry.MaxSeconds);
        EXPECT_GT(Rms(samples), 0.05);
    }
    // The scores are sources of the build, not data of the demo.
    EXPECT_EQ(Manager()->GetArchiveMap().count(ComputePathKey("music/music.ogg")), 1u);
    for (const char* source : {"sources/music/music.score", "sources/music/startup.score"})
        EXPECT_EQ(Manager()->GetArchiveMap().count(ComputePathKey(source)), 0u) << source;
}
} // namespace

FFileSystemManager* GetSoundSystemFileSystem()
{
    return Manager().Get();
}
