// Decoding speed of FStreamDecoderOGG against the reference decoders on a generated
// three-minute stereo Ogg Vorbis file: oggdec (vorbis-tools) run as a process on the same
// file, and vorbisfile's plain ov_read_float loop in this process.

#include "Core/Tests/BenchmarkRatios.h"
#include "Core/Tests/TestDirectory.h"
#include "SoundSystem/StreamDecoderOGG.h"
#include "SoundSystem/Tests/OggTestFiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

using namespace SoundTest;

namespace
{
constexpr long Rate = 44100;
// 180 seconds at 44100 Hz: 7,938,000 frames per channel.
constexpr size_t Frames = size_t(Rate) * 180;

// The file lies in a directory of its own, removed when the program ends.
struct FMusic
{
    // Members are built in declaration order, so Directory exists before Path is formed from it
    // and before the constructor writes the file.
    std::vector<uint8_t> Bytes;
    FTestDirectory Directory{"sound-bench"};
    std::string Path = Directory / "Music.ogg";

    FMusic()
    {
        Bytes = EncodeOgg(MakeSignal(Frames, 2, Rate), 2, Rate, 0.4f);
        Directory.Write("Music.ogg", Bytes.data(), Bytes.size());
    }
};

const FMusic& Music()
{
    // Built on the first call, which each benchmark makes before its timed loop, so the encode
    // happens once per run and is never timed.
    static const FMusic music;
    return music;
}

void BM_FStreamDecoderOGG(benchmark::State& state)
{
    const FMusic& music = Music();
    size_t frames = 0;
    for (auto _ : state)
    {
        std::vector<float> samples;
        uint32_t rate = 0;
        FStreamDecoderOGG::DecodeMemory(music.Bytes.data(), int64_t(music.Bytes.size()), samples, rate);
        // Stereo: two floats per frame. Only the last iteration's count is checked after the loop.
        frames = samples.size() / 2;
        benchmark::DoNotOptimize(samples.data());
    }
    if (frames != Frames)
        state.SkipWithError("wrong sample count");
    state.counters["frames"] = double(frames);
}

void BM_Oggdec(benchmark::State& state)
{
    const FMusic& music = Music();
    // oggdec decodes the same file on disk in a child process started through the shell and throws
    // the samples away; the path is single-quoted for the shell.
    const std::string command = "oggdec -Q -o /dev/null '" + music.Path + "'";
    for (auto _ : state)
    {
        // Any nonzero exit, such as from a missing oggdec, stops this benchmark with an error.
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("oggdec failed");
            break;
        }
    }
}

void BM_VorbisfileReadFloat(benchmark::State& state)
{
    const FMusic& music = Music();
    size_t frames = 0;
    for (auto _ : state)
    {
        OggVorbis_File file;
        FMemorySource source;
        if (!OpenReference(music.Bytes, file, source))
        {
            state.SkipWithError("cannot open");
            break;
        }
        frames = 0;
        for (;;)
        {
            float** pcm = nullptr;
            // No link argument is needed here; a result of 0 or less ends the file.
            const long got = ov_read_float(&file, &pcm, 4096, nullptr);
            if (got <= 0)
                break;
            frames += size_t(got);
            // Touching one sample keeps the read loop from being optimised away.
            benchmark::DoNotOptimize(pcm[0][0]);
        }
        ov_clear(&file);
    }
    state.counters["frames"] = double(frames);
}

// Wall-clock time, since oggdec's work runs in another process.
BENCHMARK(BM_FStreamDecoderOGG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(BenchMinTime(3.0));
BENCHMARK(BM_Oggdec)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(BenchMinTime(3.0));
BENCHMARK(BM_VorbisfileReadFloat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(BenchMinTime(3.0));

} // namespace

const char* const Usage =
    "usage: sound_bench [Google Benchmark flags]\n"
    "Decodes a generated three-minute Ogg Vorbis file with the engine's decoder, with oggdec\n"
    "(vorbis-tools) and with vorbisfile's ov_read_float, and prints the ratios (goal: at most 1.05x\n"
    "oggdec's time).\n";

int main(int argc, char** argv)
{
    // A non-negative status means the command line asked the program to stop with it; a negative
    // one means run the benchmarks.
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    // The reporter is given to the run so the ratios below can be printed from the times it
    // collected.
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_FStreamDecoderOGG", "BM_Oggdec", "(FStreamDecoderOGG / oggdec; goal: at most 1.05x)");
    reporter.PrintRatio("BM_FStreamDecoderOGG", "BM_VorbisfileReadFloat", "(FStreamDecoderOGG / vorbisfile ov_read_float)");
    benchmark::Shutdown();
    return 0;
}
