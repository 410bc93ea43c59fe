// Decode throughput of DecodeCRNTexture on textures of the test-side CRN writer.
#include "CRNTestWriter.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "RHI/CRNTexture.h"

#include <benchmark/benchmark.h>

namespace
{
    void DecodeTexture(benchmark::State& state, uint8_t format)
    {
        // state.range(0) is the value given by Arg, 256 or 1024, and it is used as both the width
        // and the height.
        const uint16_t size = uint16_t(state.range(0));
        uint32_t levels = 0;
        // Counts the mip levels down to a 4-pixel side. For 256 that is 256, 128, 64, 32, 16, 8
        // and 4, so 7 levels; for 1024 it is 9 levels.
        for (uint32_t s = size; s >= 4; s /= 2)
            ++levels;
        const std::vector<uint8_t> file = CRNTest::Write(CRNTest::RandomTexture(1, size, size, format, levels));
        // Declared outside the loop so each iteration reuses the same storage. After the loop its
        // size is that of one decode.
        std::vector<uint8_t> blocks;
        for (auto _ : state)
        {
            uint32_t width, height, levelCount;
            bool bc3;
            // A failed decode is reported to the benchmark library instead of being timed as a
            // normal run.
            if (!DecodeCRNTexture(file.data(), uint32_t(file.size()), width, height, levelCount, bc3, blocks))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(blocks.data());
        }
        // Throughput counts the decoded block bytes of each iteration, not the size of the CRN
        // input.
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
    }

    // Format codes 0 and 2 are DXT1 and DXT5, as in the format table of the container tests.
    void BM_DecodeDXT1(benchmark::State& state) { DecodeTexture(state, 0); }
    void BM_DecodeDXT5(benchmark::State& state) { DecodeTexture(state, 2); }
}

BENCHMARK(BM_DecodeDXT1)->Arg(256)->Arg(1024);
BENCHMARK(BM_DecodeDXT5)->Arg(256)->Arg(1024);

const char* const Usage =
    "usage: crn_bench [Google Benchmark flags]\n"
    "Decodes DXT1 and DXT5 CRN textures of 256 and 1024 pixels square, made by the test-side writer,\n"
    "and prints the decode times.\n";

int main(int argc, char** argv)
{
    const int status = BenchCommandLine(argc, argv, Usage);
    // A non-negative status ends the program at once with that value; a negative one lets the
    // benchmarks run.
    if (status >= 0)
        return status;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
